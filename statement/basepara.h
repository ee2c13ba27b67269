// Parameters: the checks of SQLBindParameter, the description it writes into the parameter's
// application and implementation records, the checks made before a value is sent, and the steps
// of data at execution (SQLParamData, SQLPutData). The rules work on plain values so that the
// statement and its tests share them; the statement copies them into its descriptor records.
#pragma once

#include "basecvt.h"

class XuErrorList;

// Internal codes posted here.
enum BaseParamCode : uint16_t {
    PARAM_W_GENERAL = 2,       // 01000
    PARAM_W_TRUNCATED = 4,     // 01004
    PARAM_E_BAD_INDEX = 19,    // 07009
    PARAM_E_RIGHT_TRUNC = 32,  // 22001
    PARAM_E_PIECES = 34,       // a fixed-size value put in pieces
    PARAM_E_C_TYPE = 62,       // HY003
    PARAM_E_SQL_TYPE = 63,     // HY004
    PARAM_E_NULL_POINTER = 66, // HY009
    PARAM_E_SEQUENCE = 67,     // HY010
    PARAM_E_NULL_PIECES = 77,  // HY020
    PARAM_E_DESCRIPTOR = 78,   // HY021
    PARAM_E_LENGTH = 82,       // HY090
    PARAM_E_PRECISION = 94,    // HY104
    PARAM_E_PARAM_TYPE = 95,   // HY105
};

// Messages of the parameter operations.
enum : uint16_t {
    PARAM_MSG_BAD_LENGTH = 6001,
    PARAM_MSG_VALUE_REFUSED = 6044,
    PARAM_MSG_ZERO_PRECISION = 6053,
    PARAM_MSG_TS_PRECISION = 6054,
    PARAM_MSG_TS_SCALE = 6055,
    PARAM_MSG_NEGATIVE_SCALE = 6056,
    PARAM_MSG_LITERAL_LIMIT = 6076,
};

// Statement states of data at execution.
enum BaseDataAtExecState : int32_t {
    PARAM_STATE_NEED_DATA = 2,
    PARAM_STATE_MUST_PUT = 3,
    PARAM_STATE_CAN_PUT = 4,
};

// Bits of the connection's words that the rules read.
constexpr uint32_t PARAM_F1_IGNORE_LIMITS = 1u << 13;
constexpr uint32_t PARAM_F1_OUTPUT_PARAMS = 1u << 15;
constexpr uint32_t PARAM_F1_STREAMS_LONG_DATA = 1u << 16;
constexpr uint32_t PARAM_F1_NEGATIVE_SCALES = 1u << 21;
constexpr uint32_t PARAM_F1_RETURN_VALUE_PARAM = 1u << 24;
constexpr uint32_t PARAM_F2_STRICT_PUT_DATA = 1u << 5;
constexpr uint32_t PARAM_CAP_GRAPHIC_TYPES = 1u << 3;
constexpr uint32_t PARAM_CAP_FLOAT_EXPONENT = 1u << 4;
constexpr uint64_t PARAM_WA_DECIMAL_40_20 = 0x80000;
constexpr uint64_t PARAM_WA_DEFAULT_SIZES = 0x100000;
constexpr uint64_t PARAM_WA_UNKNOWN_SIZES = 0x200000;
constexpr uint64_t PARAM_WA_NO_SERVER_PREPARE = 0x20000000;
constexpr uint64_t PARAM_WA2_TIMESTAMP_FROM_TYPES = 0x2;

// What the rules need of the connection and the statement.
struct BaseParamRules {
    int32_t odbcVersion = 3;
    uint32_t flags1 = 0;       // the connection's first flag word
    uint32_t flags2 = 0;       // its second flag word
    uint32_t capabilities = 0; // its driver-capability word
    uint64_t workarounds = 0;
    uint64_t workarounds2 = 0;
    int32_t narrowDefaults = 0; // SQL_C_DEFAULT of wide types is SQL_C_CHAR
    int32_t reportBinaryPrecision = 1;
    // SQLGetInfo 108 and 112; 0 no limit.
    int64_t maxCharLiteral = 0;
    int64_t maxBinaryLiteral = 0;
    // The first type-table row of SQL type 93 or 11 (WORKAROUNDS2 bit 1); found 0: none.
    int32_t timestampRowFound = 0;
    int64_t timestampRowSize = 0;
    int16_t timestampRowScale = 0;
};

// SQLBindParameter's arguments as the application gave them.
struct BaseParamBinding {
    int32_t number;
    int16_t ioType;
    int16_t cType;
    int16_t sqlType;
    uint64_t columnSize;
    int16_t decimalDigits;
    void *value;
    int64_t bufferLength;
    int64_t *lengthPtr;
};

// The parameter fields of one APD and one IPD record.
struct BaseParamDescription {
    // IPD record.
    int16_t sqlType = 0;
    int16_t intervalCode = 0;
    int64_t intervalPrecision = 0;
    int64_t length = 0; // also the column size
    int16_t precision = 0;
    int16_t scale = 0;
    int16_t savedPrecision = 0;
    int16_t savedScale = 0;
    int16_t paramType = SQL_PARAM_INPUT;
    int16_t effectiveType = SQL_PARAM_INPUT;
    int32_t inputOutputAsInput = 0;
    int32_t validated = 0;
    int64_t longDataLength = 0;
    // APD record.
    int16_t cType = SQL_C_DEFAULT;
    int16_t conciseCType = SQL_C_DEFAULT;
    int16_t cIntervalCode = 0;
    void *data = nullptr;
    int64_t octetLength = 0;
    int16_t cPrecision = 0;
    int16_t cScale = 0;
    int64_t *octetLengthPtr = nullptr;
    int64_t *indicatorPtr = nullptr;
};

int isParamCharType(const BaseParamRules &rules, int32_t sqlType);
int isParamBinaryType(int32_t sqlType);
int isParamLongType(int32_t sqlType);
int isValidParamCType(int32_t cType);
int isValidParamSqlType(int32_t sqlType);
// The C types whose data may be given as SQL_NTS: SQL_C_CHAR, SQL_C_WCHAR and SQL_C_BINARY.
int isCharBinaryCType(int32_t cType);
// Bytes before the terminator of SQL_NTS data: for SQL_C_WCHAR with wideUnits set, twice the
// UTF-16 units; otherwise the bytes before the first zero byte.
int64_t terminatedLength(int32_t cType, const void *data, int wideUnits);
// The ODBC 2 date codes 9, 10, 11 as 91, 92, 93 for an ODBC 2 application.
int16_t bindTypeForVersion(int32_t odbcVersion, int16_t type);

// The argument checks of SQLBindParameter before any record is touched, and the handling of
// output parameters (steps 2 and 3): *asInput is set when an input-output parameter is bound as
// input; *binding may have its ioType changed. 0, or 1 after posting.
int checkBindParameter(const BaseParamRules &rules, BaseParamBinding *binding, int32_t *asInput);

// The description SQLBindParameter writes (setParameterDescription) into *out.
void setParameterDescription(const BaseParamRules &rules, int32_t asInput, const BaseParamBinding &binding,
                             BaseParamDescription *out);

// The checks before a parameter is sent; `indicator` is the length/indicator value of the current
// parameter row (ignored unless nullCheck is set). 0, or 1 after posting.
int validateParameter(const BaseParamRules &rules, int32_t number, BaseParamDescription *record,
                      int32_t nullCheck, int64_t indicator);

// Whether a length/indicator value asks for data at execution.
inline int isDataAtExec(int64_t indicator) {
    return indicator == SQL_DATA_AT_EXEC || indicator <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

// Sends one value or piece to the database layer (mode 0 whole value, 1 first piece, 2 next
// piece, 3 end); 0, or non-zero after posting.
typedef int (*BaseSendParameterFn)(void *owner, int32_t number, const void *data, int64_t length, int mode);

// The data put for one parameter: the accumulated length (-1 after SQL_NULL_DATA) and the buffer.
class BasePutDataBuffer {
public:
    BasePutDataBuffer() = default;
    ~BasePutDataBuffer();
    BasePutDataBuffer(const BasePutDataBuffer &) = delete;
    BasePutDataBuffer &operator=(const BasePutDataBuffer &) = delete;

    // Before the first piece of a parameter.
    void reset() { accumulated = 0; }
    void release();

    char *data = nullptr;
    XUSIZE_T capacity = 0;
    int64_t accumulated = 0;
};

// What SQLPutData knows of the parameter whose data is put.
struct BasePutDataTarget {
    int32_t number;
    int32_t cType; // SQL_C_DEFAULT already resolved
    int32_t sqlType;
    int64_t length;         // IPD length
    int64_t longDataLength; // the limit of long types
};

// State checks of SQLParamData (2 or 4) and SQLPutData (3 or 4); 0, or 1 after posting HY010.
int checkParamDataState(int32_t state);
int checkPutDataState(int32_t state);

// The limit SQLPutData applies to character and binary data.
int64_t putDataLimit(const BaseParamRules &rules, const BasePutDataTarget &target);

// One SQLPutData call in state 3 or 4: checks, length of SQL_NTS data, the limit, then buffers the
// piece or sends it (streamed long data, fixed-size values). *state becomes 4 on success.
// 0, 1 after posting an error; a cut piece (ODBC 2) posts 01004 and returns 0.
int putDataPiece(const BaseParamRules &rules, const BasePutDataTarget &target, BasePutDataBuffer *buffer,
                 int32_t *state, const void *data, int64_t length, BaseSendParameterFn send, void *owner);

// The end of a put value at the next SQLParamData (state 4): a character or binary value goes to
// the database layer as a whole, or its stream is ended. 0, or 1 after posting (the refusal's
// text replaced by message 6044).
int finishPutData(const BaseParamRules &rules, const BasePutDataTarget &target, BasePutDataBuffer *buffer,
                  BaseSendParameterFn send, void *owner);

// Replaces the text of the last diagnostic of the current list by message 6044 (parameter N).
void replaceRefusalText(int32_t number);

// The code page of a C type's character data: the application's for SQL_C_CHAR, the wide one for
// SQL_C_WCHAR, 0 for the others.
int64_t appCodePageForCType(int64_t appCodePage, int64_t wideCodePage, int32_t cType);
