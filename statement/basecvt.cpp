/*
 * Decides which pairs of SQL and C types may be converted, maps both kinds of type to the engine's
 * value classes, and wraps convertColumnToC for fetched columns and output parameters. The two
 * check functions bring ODBC 2 date types to their ODBC 3 numbers, consult the pair rules and post
 * an error for a refused pair. convertColumnValue and storeOutputParameter do not run these
 * checks, so a caller that needs them makes them first. bindConverterSet has to run before a
 * conversion that relies on the converter set or the UTF-8 hook of the context.
 */
#include "basecvt.h"

#include "basechar.h"

#include "basecvti.h"
#include "baseintv.h"
#include "xuerror.h"
#include "xumemory.h"
#include "xumsg.h"

namespace {

// Text of an EBCDIC page to UTF-8 (toUtf8 1) or back, for the number, date and GUID readers.
int convertUtf8Hook(void *owner, int toUtf8, int64_t codePage, const char *src, XUSIZE_T n, char *dst,
                    XUSIZE_T room, XUSIZE_T *written) {
    // owner is the set stored by bindConverterSet. The page number is negated on its way to
    // convertText, so 500 becomes -500, the form that marks an EBCDIC page.
    auto *set = static_cast<CodePageConverterSet *>(owner);
    int truncated = 0;
    if (toUtf8)
        return convertText(-codePage, src, n, CP_UTF8, dst, room, written, &truncated, set, 0);
    return convertText(CP_UTF8, src, n, -codePage, dst, room, written, &truncated, set, 0);
}

} // namespace

// The set is stored twice, as converters and as the owner passed to the hook, and both must name
// the same one. Only the pointer is kept, so the set has to live as long as the context is used.
void bindConverterSet(BaseCvtContext *ctx, CodePageConverterSet *set) {
    ctx->converters = set;
    ctx->numbers.convertUtf8 = convertUtf8Hook;
    ctx->numbers.owner = set;
}

// The buffer is released with ramFree, so it must come from the matching allocator.
BaseCvtChunks::~BaseCvtChunks() { ramFree(buffer); }

// Resets the progress of a value read in pieces, and has to run before another column is read with
// the same object. The buffer is left alone. -1 as convertedLength stays distinct from a real
// length of 0.
void BaseCvtChunks::startColumn() {
    offset = 0;
    finished = 0;
    convertedLength = -1;
    advance = 0;
}

int isLengthType(int32_t t) {
    switch (t) {
    case -97:
    case -96:
    case -95:
    case SQL_WLONGVARCHAR:
    case SQL_WVARCHAR:
    case SQL_WCHAR:
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY:
    case SQL_BINARY:
    case SQL_LONGVARCHAR:
    case SQL_CHAR:
    case SQL_VARCHAR:
        return 1;
    default:
        return 0;
    }
}

// Defined by exclusion: a type added to isLengthType counts as a character type unless it is also
// ruled out here.
int isCharacterType(int32_t t) {
    return isLengthType(t) && t != SQL_LONGVARBINARY && t != SQL_VARBINARY && t != SQL_BINARY;
}

// The ODBC 2 date codes 9, 10 and 11 are not listed and give 0, unless modernDateType has mapped
// them first.
int isKnownCType(int32_t c) {
    switch (c) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE:
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
    case SQL_C_BINARY:
    case SQL_C_NUMERIC:
    case SQL_C_GUID:
    case SQL_C_DEFAULT:
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
    case SQL_C_TYPE_TIMESTAMP:
        return 1;
    default:
        return c >= SQL_C_INTERVAL_YEAR && c <= SQL_C_INTERVAL_MINUTE_TO_SECOND;
    }
}

// Maps 9, 10 and 11 to 91, 92 and 93. SQL and C types share these numbers, so it serves both.
int32_t modernDateType(int32_t t) {
    switch (t) {
    case SQL_DATE:
        return SQL_TYPE_DATE;
    case SQL_TIME:
        return SQL_TYPE_TIME;
    case SQL_TIMESTAMP:
        return SQL_TYPE_TIMESTAMP;
    default:
        return t;
    }
}

namespace {

bool isExactNumeric(int32_t t) {
    return t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_INTEGER || t == SQL_SMALLINT ||
           t == SQL_TINYINT || t == SQL_BIGINT;
}
bool isApproxOrBit(int32_t t) { return t == SQL_FLOAT || t == SQL_REAL || t == SQL_DOUBLE || t == SQL_BIT; }
bool isIntegerCType(int32_t c) {
    // The ranges are the C types with explicit sign: -28 to -25 are the tiny and big integers, -18
    // to -15 the long and short ones.
    return c == SQL_C_LONG || c == SQL_C_SHORT || c == SQL_C_TINYINT || (c >= -28 && c <= -25) ||
           (c >= -18 && c <= -15);
}
bool isNumberCType(int32_t c) {
    return isIntegerCType(c) || c == SQL_C_NUMERIC || c == SQL_C_FLOAT || c == SQL_C_DOUBLE || c == SQL_C_BIT;
}
// 101 is year, 102 month and 107 year to month. The other intervals count days and smaller units,
// and the two families never convert into each other.
bool isYearMonth(int32_t t) { return t == 101 || t == 102 || t == 107; }
bool isDayTime(int32_t t) { return (t >= 103 && t <= 106) || (t >= 108 && t <= 113); }
// Intervals of one field, the only ones that pair with numbers, since a single number can hold
// them.
bool isSingleField(int32_t t) { return t >= 101 && t <= 106; }
// Character types, the extended ones and type -150 take every C type.
bool takesAll(int32_t t) { return isCharacterType(t) || t == -150; }

// Expects both types in their ODBC 3 form. The general cases come first, so the later tests deal
// only with specific C types.
bool columnPairAllowed(int32_t sqlType, int32_t c) {
    if (c == SQL_C_CHAR || c == SQL_C_WCHAR || c == SQL_C_BINARY || c == SQL_C_DEFAULT || c == BASE_ARD_TYPE)
        return true;
    if (takesAll(sqlType))
        return true;
    if (isExactNumeric(sqlType))
        return isNumberCType(c) || isSingleField(c);
    if (isApproxOrBit(sqlType))
        return isNumberCType(c);
    switch (sqlType) {
    case SQL_TYPE_DATE:
        return c == SQL_C_TYPE_DATE || c == SQL_C_TYPE_TIMESTAMP;
    case SQL_TYPE_TIME:
        return c == SQL_C_TYPE_TIME || c == SQL_C_TYPE_TIMESTAMP;
    case SQL_TYPE_TIMESTAMP:
        return c == SQL_C_TYPE_DATE || c == SQL_C_TYPE_TIME || c == SQL_C_TYPE_TIMESTAMP;
    case SQL_GUID:
        return c == SQL_C_GUID;
    default:
        break;
    }
    // A single-field interval may be read as an integer or SQL_C_NUMERIC, but not as float, double
    // or bit. So 101 into SQL_C_LONG passes, while 107 into SQL_C_LONG is refused.
    if (sqlType == 101 || sqlType == 102)
        return c == SQL_C_NUMERIC || isIntegerCType(c) || isYearMonth(c);
    if (sqlType >= 103 && sqlType <= 106)
        return c == SQL_C_NUMERIC || isIntegerCType(c) || isDayTime(c);
    if (sqlType == 107)
        return isYearMonth(c);
    if (sqlType >= 108 && sqlType <= 113)
        return isDayTime(c);
    return false;
}

// Not a mirror of columnPairAllowed: here the C type is the source, and BASE_ARD_TYPE has no
// special case.
bool parameterPairAllowed(int32_t c, int32_t sqlType) {
    if (takesAll(sqlType))
        return true;
    if (c == SQL_C_CHAR || c == SQL_C_WCHAR || c == SQL_C_BINARY || c == SQL_C_DEFAULT)
        return true;
    // SQL_NUMERIC to SQL_DOUBLE covers 2 to 8; bit, tinyint and bigint have negative codes and are
    // tested apart.
    bool numericRange = (sqlType >= SQL_NUMERIC && sqlType <= SQL_DOUBLE) || sqlType == SQL_BIT ||
                        sqlType == SQL_TINYINT || sqlType == SQL_BIGINT;
    if (c == SQL_C_NUMERIC || isIntegerCType(c))
        return numericRange || isSingleField(sqlType);
    if (c == SQL_C_FLOAT || c == SQL_C_DOUBLE || c == SQL_C_BIT)
        return numericRange;
    switch (c) {
    case SQL_C_TYPE_DATE:
        return sqlType == SQL_TYPE_DATE || sqlType == SQL_TYPE_TIMESTAMP;
    case SQL_C_TYPE_TIME:
        return sqlType == SQL_TYPE_TIME || sqlType == SQL_TYPE_TIMESTAMP;
    case SQL_C_TYPE_TIMESTAMP:
        return sqlType == SQL_TYPE_DATE || sqlType == SQL_TYPE_TIME || sqlType == SQL_TYPE_TIMESTAMP;
    case SQL_C_GUID:
        return sqlType == SQL_GUID;
    default:
        break;
    }
    // An interval source goes to exact numbers only, so 101 into SQL_FLOAT is refused.
    if (c == 101 || c == 102)
        return isExactNumeric(sqlType) || isYearMonth(sqlType);
    if (c >= 103 && c <= 106)
        return isExactNumeric(sqlType) || isDayTime(sqlType);
    if (c == 107)
        return isYearMonth(sqlType);
    if (c >= 108 && c <= 113)
        return isDayTime(sqlType);
    return false;
}

} // namespace

int checkColumnConversion(int32_t column, int32_t sqlType, int32_t cType) {
    if (columnPairAllowed(modernDateType(sqlType), modernDateType(cType)))
        return 0;
    // The message gets the types as the caller passed them, not the mapped ones: SQL_DATE is
    // reported as 9.
    postConvError(CVT_E_RESTRICTED, CVT_MSG_COLUMN_PAIR)
        ->addSigned(column)
        ->addSigned(sqlType)
        ->addSigned(cType);
    return 1;
}

int checkParameterConversion(int32_t parameter, int32_t cType, int32_t sqlType) {
    if (parameterPairAllowed(modernDateType(cType), modernDateType(sqlType)))
        return 0;
    // The inserts follow the direction of the conversion, so the C type comes before the SQL type
    // here.
    postConvError(CVT_E_RESTRICTED, CVT_MSG_PARAMETER_PAIR)
        ->addSigned(parameter)
        ->addSigned(cType)
        ->addSigned(sqlType);
    return 1;
}

int32_t defaultCTypeForSqlType(int32_t t, int narrowDefaults) {
    switch (t) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_REAL:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_GUID:
    case SQL_BIT:
    case SQL_TINYINT:
        // For these types the SQL code is also a valid C code, such as 4 for SQL_INTEGER and
        // SQL_C_LONG.
        return t;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return SQL_C_DOUBLE;
    case SQL_BIGINT:
        return SQL_C_SBIGINT;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return SQL_C_BINARY;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
        return narrowDefaults ? SQL_C_CHAR : SQL_C_WCHAR;
    default:
        // Intervals keep their number; decimals, narrow text and unknown types become SQL_C_CHAR.
        // Date types are expected in ODBC 3 form, as 9 would also end here.
        return t >= 101 && t <= 113 ? t : SQL_C_CHAR;
    }
}

// u chooses the unsigned class for the plain long, short and tinyint codes only; codes with
// explicit sign ignore it. -1 means that no class fits, as for SQL_C_BINARY, SQL_C_DEFAULT and the
// intervals, and must not be confused with VC_RAW, which is 0.
int32_t valueClassOfCType(int32_t c, int u) {
    switch (c) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
        return VC_TEXT;
    case SQL_C_NUMERIC:
        return VC_DECIMAL;
    case SQL_C_LONG:
        return u ? VC_ULONG : VC_LONG;
    case SQL_C_SHORT:
        return u ? VC_USHORT : VC_SHORT;
    case SQL_C_TINYINT:
        return u ? VC_UTINY : VC_TINY;
    case SQL_C_FLOAT:
        return VC_REAL;
    case SQL_C_DOUBLE:
        return VC_DOUBLE;
    case SQL_C_TYPE_DATE:
        return VC_DATE;
    case SQL_C_TYPE_TIME:
        return VC_TIME;
    case SQL_C_TYPE_TIMESTAMP:
        return VC_TIMESTAMP;
    case SQL_C_UTINYINT:
        return VC_UTINY;
    case SQL_C_STINYINT:
        return VC_TINY;
    case SQL_C_USHORT:
        return VC_USHORT;
    case SQL_C_SSHORT:
        return VC_SHORT;
    case SQL_C_ULONG:
        return VC_ULONG;
    case SQL_C_SLONG:
        return VC_LONG;
    case SQL_C_UBIGINT:
        return VC_UBIGINT;
    case SQL_C_SBIGINT:
        return VC_BIGINT;
    case SQL_C_BIT:
        return VC_BIT;
    case SQL_C_GUID:
        return VC_GUID;
    default:
        return -1;
    }
}

int32_t valueClassOfSqlType(const BaseCvtContext *ctx, int32_t t, int u) {
    switch (modernDateType(t)) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        return VC_DECIMAL;
    case SQL_INTEGER:
        return u ? VC_ULONG : VC_LONG;
    case SQL_SMALLINT:
        return u ? VC_USHORT : VC_SHORT;
    case SQL_TINYINT:
        return u ? VC_UTINY : VC_TINY;
    case SQL_BIGINT:
        return u ? VC_UBIGINT : VC_BIGINT;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return VC_DOUBLE;
    case SQL_REAL:
        return VC_REAL;
    case SQL_TYPE_DATE:
        return VC_DATE;
    case SQL_TYPE_TIME:
        return VC_TIME;
    case SQL_TYPE_TIMESTAMP:
        return VC_TIMESTAMP;
    case SQL_GUID:
        return VC_GUID;
    case SQL_BIT:
        return VC_BIT;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return VC_RAW;
    case -95:
    case -96:
    case -97:
        // The only use of ctx, which may be null; these types are then raw bytes.
        return ctx && ctx->extendedCharTypes ? VC_TEXT : VC_RAW;
    default:
        // Character, interval and driver types travel as text.
        return VC_TEXT;
    }
}

int convertColumnValue(const BaseCvtContext *ctx, BaseCvtChunks *chunks, int32_t columnNumber,
                       const BaseCvtColumn &column, int32_t cType, BaseOutString &out, const void *src,
                       XUSIZE_T srcLength, int32_t srcClass) {
    XuErrorList *list = currentErrorList();
    // The count before the conversion separates older records from those it posts. Only records
    // from this index on are changed, so diagnostics of other columns keep their own number.
    XUSIZE_T before = list ? list->count : 0;
    int rc = convertColumnToC(ctx, chunks, column, cType, out, src, srcLength, srcClass);
    if (list && list->count > before) {
        char16_t suffix[128];
        XUSIZE_T n = loadMessageText(suffix, CVT_MSG_COLUMN_SUFFIX, 128);
        for (XUSIZE_T i = before; i < list->count; ++i) {
            XuError *record = list->recordAt(i);
            // A frozen record is left entirely as it is, without even a column number.
            if (record->isFrozen())
                continue;
            record->columnNumber = columnNumber;
            // If the suffix text could not be loaded, the record still has its column number but
            // its message stays unchanged.
            if (n) {
                // The order matters: the suffix is appended, the inserts are restarted, and only
                // then is the column number added, as it belongs to the suffix.
                record->appendTextW(suffix);
                record->text.restartInserts();
                record->addSigned(columnNumber);
            }
        }
    }
    return rc;
}

int storeOutputParameter(const BaseCvtContext *ctx, const BaseCvtColumn &parameter, int32_t cType,
                         BaseOutString &out, const void *src, XUSSIZE_T srcLength, int32_t srcClass) {
    // No data pointer: the value is not wanted.
    if (!out.buffer)
        return 0;
    // -1 is SQL_NULL_DATA. It has to be caught before the cast below, which would turn it into a
    // huge unsigned length.
    if (srcLength == -1)
        return out.writeNull(terminatorWidthForCType(ctx->wideCodePage, cType));
    // An output parameter is delivered in one call, so no chunk state is passed.
    return convertColumnToC(ctx, nullptr, parameter, cType, out, src, XUSIZE_T(srcLength), srcClass);
}
