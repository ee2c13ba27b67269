// The conversion engine: which C type may meet which SQL type, what SQL_C_DEFAULT stands for, and
// the conversions of result values into application buffers and of application values into the
// forms a parameter needs. The connection and statement values it reads come in a context, so the
// engine runs without a server.
#pragma once

#include "basecls.h"
#include "basestr.h"

class CodePageConverterSet;

// Extra C types: the unterminated text of a value in the application (8001) or wide (8002) page.
constexpr int32_t BASE_C_APP_TEXT = 8001;
constexpr int32_t BASE_C_WIDE_TEXT = 8002;
constexpr int32_t BASE_ARD_TYPE = -99;

// Messages of the engine.
constexpr uint16_t CVT_MSG_COLUMN_PAIR = 6010;
constexpr uint16_t CVT_MSG_PARAMETER_PAIR = 6011;
constexpr uint16_t CVT_MSG_BINARY_LENGTH = 6050;
constexpr uint16_t CVT_MSG_COLUMN_SUFFIX = 6072;

// WORKAROUNDS bits the engine reads.
constexpr uint32_t CVT_WA_TRIM_FRACTION_ZEROS = 0x10000;
constexpr uint32_t CVT_WA_NARROW_DEFAULTS = 0x1000000;
constexpr uint32_t CVT_WA2_OLD_DATE_CODES = 0x800;

// What the engine needs of the connection and the statement.
struct BaseCvtContext {
    BaseConvContext numbers; // rounding, double precision, timestamp truncation
    CodePageConverterSet *converters = nullptr;
    int64_t appCodePage = CP_UTF8;     // SQL_C_CHAR data
    int32_t appMaxBytes = 4;           // its maximum bytes per character
    int64_t wideCodePage = CP_UTF16LE; // SQL_C_WCHAR data
    int32_t odbcVersion = 3;           // 2 or 3
    int32_t getDataLength = 0;         // GETDATALENGTH
    uint32_t workarounds = 0;
    uint32_t workarounds2 = 0;
    int32_t usePositiveScale = 1;
    int32_t doubleTextWidth = 22;
    int32_t columnSizeAsCharacter = 0;
    // Driver flags (the Greenplum connection leaves them off).
    int32_t leapSeconds = 0;
    int32_t signedYears = 0;
    int32_t extendedCharTypes = 0;
    int32_t timeWithFraction = 0;
    int32_t ignoreBlankPadding = 0;
    int32_t ignoreZeroBytes = 0;
    // SQL types whose raw server bytes are what SQL_C_BINARY gets; null: none.
    int (*passesUnchanged)(void *owner, int32_t sqlType) = nullptr;
    void *owner = nullptr;
};

// Makes the engine convert through the converter set, also for the number readers' text in
// EBCDIC pages.
void bindConverterSet(BaseCvtContext *ctx, CodePageConverterSet *set);

// The chunk state of SQLGetData for the current column, and the converted copy of a character
// value kept across its calls.
struct BaseCvtChunks {
    BaseCvtChunks() = default;
    ~BaseCvtChunks();
    BaseCvtChunks(const BaseCvtChunks &) = delete;
    BaseCvtChunks &operator=(const BaseCvtChunks &) = delete;

    // Before the first chunk of a column.
    void startColumn();
    // After a chunk: moves the offset by the source bytes that chunk used.
    void advanceChunk() { offset += advance; }

    XUSIZE_T offset = 0;
    // Set by a chunk that delivered the end of the value: the next SQLGetData is SQL_NO_DATA.
    int32_t finished = 0;
    char *buffer = nullptr;
    XUSIZE_T capacity = 0;
    XUSSIZE_T convertedLength = -1;
    XUSIZE_T advance = 0;
};

// A column or parameter as the engine sees it.
struct BaseCvtColumn {
    int32_t sqlType;
    int64_t columnSize;    // the length for length types, else the precision
    int32_t decimalDigits; // scale, fraction precision
    int32_t unsignedFlag;
    int64_t codePage; // of its character data
};

int isLengthType(int32_t sqlType);
int isCharacterType(int32_t sqlType);
// A C type that ODBC defines (SQL_C_DEFAULT included).
int isKnownCType(int32_t cType);
// The ODBC 2 date codes 9, 10, 11 as 91, 92, 93.
int32_t modernDateType(int32_t type);

// 0 when the pair is allowed, else 1 after posting 07006.
int checkColumnConversion(int32_t column, int32_t sqlType, int32_t cType);
int checkParameterConversion(int32_t parameter, int32_t cType, int32_t sqlType);
int32_t defaultCTypeForSqlType(int32_t sqlType, int narrowDefaults);
// Value class of a C type for a column or parameter with the unsigned flag; -1 for the types
// without one (character data is class 1).
int32_t valueClassOfCType(int32_t cType, int unsignedFlag);
// Value class of an SQL type (0 raw bytes).
int32_t valueClassOfSqlType(const BaseCvtContext *ctx, int32_t sqlType, int unsignedFlag);

// A result value into the application's buffer. chunks: the SQLGetData state, or null for a
// fetch. 0, or 1 after posting.
int convertColumnToC(const BaseCvtContext *ctx, BaseCvtChunks *chunks, const BaseCvtColumn &column,
                     int32_t cType, BaseOutString &out, const void *src, XUSIZE_T srcLength,
                     int32_t srcClass);
// convertColumnToC with every diagnostic it posts naming column N (message 6072).
int convertColumnValue(const BaseCvtContext *ctx, BaseCvtChunks *chunks, int32_t columnNumber,
                       const BaseCvtColumn &column, int32_t cType, BaseOutString &out, const void *src,
                       XUSIZE_T srcLength, int32_t srcClass);
// An output parameter's value: srcLength -1 is NULL. Diagnostics are left for the caller to tag.
int storeOutputParameter(const BaseCvtContext *ctx, const BaseCvtColumn &parameter, int32_t cType,
                         BaseOutString &out, const void *src, XUSSIZE_T srcLength, int32_t srcClass);

// An application value of cType into the form an SQL type needs: target class and code page,
// target buffer of `capacity` bytes (precision for decimal forms and packed decimals). With no out
// length and a text target, a terminator is written behind the value. numericScale: the scale of
// an SQL_C_NUMERIC value (the application record's for a parameter, -1: the structure's own).
// parameterNumber 0 for a result column. 0, or 1 after posting.
int convertParameterToSql(const BaseCvtContext *ctx, int32_t cType, const BaseCvtColumn &target,
                          const void *value, XUSIZE_T length, int32_t targetClass, int64_t targetCodePage,
                          void *buffer, XUSIZE_T *outLength, XUSIZE_T capacity, int32_t numericScale,
                          int32_t parameterNumber);
// Chooses the class from the column's SQL type and converts into it.
int convertToColumnClass(const BaseCvtContext *ctx, const BaseCvtColumn &column, int32_t cType,
                         const void *value, XUSIZE_T length, void *buffer, int32_t *outClass,
                         XUSIZE_T *outLength, XUSIZE_T capacity);
