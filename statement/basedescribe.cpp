// The result description: SQLNumResultCols, SQLDescribeColW and SQLColAttributeW over the IRD,
// the default precisions of described columns and the size functions of SQL types.
#include "basedsc.h"
#include "basefetch.h"
#include "basestmt.h"

namespace {

constexpr uint16_t kErrNoResult = 16;
constexpr uint64_t kWaNameUnnamedColumns = 0x40;

bool isCharOrBinary(int32_t t) { return isLengthType(t); }

bool hasText(const char16_t *t) { return t && t[0]; }

XUSIZE_T unitsOf(const char16_t *t) {
    XUSIZE_T n = 0;
    if (t)
        while (t[n])
            ++n;
    return n;
}

// A column counts as unnamed if both its base column name and its name are missing or empty.
bool isUnnamed(const BaseIRDRecord *r) { return !hasText(r->baseColumnName) && !hasText(r->name); }

int16_t odbc2DateType(int16_t t) {
    // The ODBC 3 codes 91, 92 and 93 become the ODBC 2 codes 9, 10 and 11; other types pass
    // unchanged.
    return t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP ? int16_t(t - 82) : t;
}

// "C" and the column number, for the columns that have no name.
XUSIZE_T generatedName(uint16_t column, char16_t *out) {
    char digits[8];
    int n = 0;
    // Digits are collected from the last to the first and then written back in reverse: 12 gives
    // "C12". The largest column number, 65535, needs seven units with the "C" and the terminator,
    // so the callers' arrays of eight are enough.
    do {
        digits[n++] = char('0' + column % 10);
        column = uint16_t(column / 10);
    } while (column);
    XUSIZE_T k = 0;
    out[k++] = u'C';
    while (n)
        out[k++] = char16_t(digits[--n]);
    out[k] = 0;
    return k;
}

// A text answer in UTF-16 with its length in bytes or characters.
void writeText(const char16_t *text, void *buffer, int64_t bufferBytes, SQLSMALLINT *length, int inBytes) {
    int64_t units = 0;
    // The capacity is in bytes, while units counts UTF-16 units; inBytes doubles the latter for
    // callers that report bytes. A null text is written as an empty one.
    BaseOutString out(buffer, bufferBytes, &units, nullptr, 2);
    out.writeWideText(text ? text : u"", unitsOf(text));
    if (length)
        *length = SQLSMALLINT(inBytes ? units * 2 : units);
}

} // namespace

int BaseStatement::ensureDescribed(SQLSMALLINT *visibleColumns) {
    // Describes a prepared statement at the first request. The flag is set after success, so a
    // failed attempt is repeated by the next call, and the default precisions are filled in once
    // for each description.
    if (state == kStatePrepared && !(flags1 & kDescribed)) {
        if (describeResult())
            return 1;
        flags1 |= kDescribed;
        setDefaultColumnPrecisions();
    }
    *visibleColumns = SQLSMALLINT(resultColumns - hiddenColumnCount);
    return 0;
}

int BaseStatement::setDefaultColumnPrecisions() {
    const bool binary = connection->reportBinaryPrecision != 0;
    // Starts at 1, which leaves record 0 alone, and stops at the end of the records if there are
    // fewer than resultColumns suggests.
    for (uint16_t c = 1; c <= resultColumns && c < ird->records.count; ++c) {
        BaseRecord *r = ird->record(c);
        switch (r->type) {
        case SQL_INTEGER:
        case SQL_TYPE_DATE:
            r->precision = 10;
            break;
        case SQL_SMALLINT:
            r->precision = 5;
            break;
        case SQL_FLOAT:
        case SQL_DOUBLE:
            // The same type measured in bits or in decimal digits, as the connection asks: 53 or
            // 15 here, 24 or 7 for SQL_REAL.
            r->precision = binary ? 53 : 15;
            break;
        case SQL_REAL:
            r->precision = binary ? 24 : 7;
            break;
        case SQL_GUID:
            r->precision = 36;
            break;
        case SQL_BIT:
            r->precision = 1;
            break;
        case SQL_TINYINT:
            r->precision = 3;
            break;
        case SQL_BIGINT:
            // The largest unsigned value, 18446744073709551615, has 20 digits; the signed range
            // needs 19.
            r->precision = (r->flags & BaseRecord::kUnsigned) ? 20 : 19;
            break;
        // These types keep their described precision but leave the switch with break, so that
        // their scale is still set to 0 below. The default case uses continue and keeps both.
        case 0:
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_WCHAR:
        case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR:
        case SQL_LONGVARCHAR:
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
            break;
        default:
            continue; // precision and scale as described
        }
        r->scale = 0;
    }
    return 0;
}

int BaseStatement::describeName(uint16_t column, const char16_t **name, XUSIZE_T *units, char16_t *scratch) {
    // The returned name points into the record or into scratch, so it is valid while both are.
    // scratch needs eight units for a generated name.
    const auto *r = static_cast<const BaseIRDRecord *>(ird->record(column));
    *name = r->name ? r->name : u"";
    // Generated names appear if the connection has the workaround bit set; otherwise an unnamed
    // column yields an empty string of length 0.
    if ((connection->workarounds & kWaNameUnnamedColumns) && isUnnamed(r)) {
        *units = generatedName(column, scratch);
        *name = scratch;
        return 0;
    }
    *units = unitsOf(*name);
    return 0;
}

SQLRETURN BaseStatement::numResultCols(SQLSMALLINT *count) {
    // exitApi is also called after a failed enterApi, and each return below goes through it; keep
    // the two paired when adding a return.
    if (enterApi(kApiNumResultCols))
        return exitApi(SQL_ERROR);
    // Without a place for the answer the call succeeds and does not trigger the description.
    if (!count)
        return exitApi(SQL_SUCCESS);
    SQLSMALLINT visible = 0;
    if (ensureDescribed(&visible))
        return exitApi(SQL_ERROR);
    *count = visible;
    return exitApi(SQL_SUCCESS);
}

SQLRETURN BaseStatement::describeCol(SQLUSMALLINT column, SQLWCHAR *name, SQLSMALLINT bufferLength,
                                     SQLSMALLINT *nameLength, SQLSMALLINT *dataType, SQLULEN *columnSize,
                                     SQLSMALLINT *decimalDigits, SQLSMALLINT *nullable) {
    if (enterApi(kApiDescribeCol))
        return exitApi(SQL_ERROR);
    SQLSMALLINT visible = 0;
    if (ensureDescribed(&visible))
        return exitApi(SQL_ERROR);
    // Tested before the column number, so a statement without a result gets this error and not the
    // one for a bad index.
    if (resultColumns == 0) {
        postErrorCode(kErrNoResult);
        return exitApi(SQL_ERROR);
    }
    // Hidden columns lie above visible and are refused like numbers that do not exist. Column 0 is
    // not caught by the first test, so it reaches record 0 if there is one.
    if (column > visible || column >= ird->records.count) {
        postErrorCode(kErrInvalidDescriptorIndex);
        return exitApi(SQL_ERROR);
    }
    const auto *r = static_cast<const BaseIRDRecord *>(ird->record(column));
    char16_t scratch[8];
    const char16_t *text = nullptr;
    XUSIZE_T units = 0;
    describeName(column, &text, &units, scratch);
    int64_t written = 0;
    // bufferLength counts characters here and is doubled to bytes; a negative value is treated as
    // no room.
    BaseOutString out(name, int64_t(bufferLength < 0 ? 0 : bufferLength) * 2, &written, nullptr, 2);
    out.writeWideText(text, units);
    if (nameLength)
        *nameLength = SQLSMALLINT(written);
    bool odbc2 = connection->environment && connection->environment->isOdbc2();
    if (dataType)
        *dataType = odbc2 ? odbc2DateType(r->type) : r->type;
    // Character and binary columns report their length, or the precision if the length is 0; other
    // types report the precision.
    if (columnSize)
        *columnSize = SQLULEN(isCharOrBinary(r->type) && r->length != 0 ? r->length : r->precision);
    // Timestamps with minute or hour precision carry a negative scale, which is shown to the
    // application as 0.
    if (decimalDigits)
        *decimalDigits = r->datetimeIntervalCode == 3 && r->scale < 0 ? 0 : r->scale;
    if (nullable)
        *nullable = r->nullable;
    return exitApi(SQL_SUCCESS);
}

SQLRETURN BaseStatement::colAttribute(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                                      SQLSMALLINT bufferLength, SQLSMALLINT *length, SQLLEN *numeric) {
    if (enterApi(kApiColAttribute))
        return exitApi(SQL_ERROR);
    SQLSMALLINT visible = 0;
    if (ensureDescribed(&visible))
        return exitApi(SQL_ERROR);
    if (resultColumns == 0) {
        postErrorCode(kErrNoResult);
        return exitApi(SQL_ERROR);
    }
    // Stores a numeric answer if the caller gave a place for it, and yields SQL_SUCCESS either
    // way, so it can serve directly as the return code.
    auto number = [numeric](int64_t v) {
        if (numeric)
            *numeric = SQLLEN(v);
        return SQL_SUCCESS;
    };
    // Answered before the column check, since the count does not depend on a column number.
    if (field == SQL_DESC_COUNT)
        return exitApi(number(visible));
    if (column > visible || column >= ird->records.count) {
        postErrorCode(kErrInvalidDescriptorIndex);
        return exitApi(SQL_ERROR);
    }
    bool odbc2 = connection->environment && connection->environment->isOdbc2();
    // Under ODBC 2 this request is redirected to case 1902, which answers from field1902 instead
    // of verboseType.
    if (odbc2 && field == SQL_DESC_TYPE)
        field = 1902;
    auto *r = static_cast<BaseIRDRecord *>(ird->record(column));
    const int16_t t = r->type;
    auto textAnswer = [&](const char16_t *value) {
        // Unlike in describeCol, bufferLength is already in bytes here, and the length is reported
        // in bytes too.
        writeText(value, text, bufferLength < 0 ? 0 : bufferLength, length, 1);
        return SQL_SUCCESS;
    };
    // The same rule as in describeCol: a negative timestamp scale is reported as 0.
    const int16_t scale = t == SQL_TYPE_TIMESTAMP && r->scale < 0 ? 0 : r->scale;
    SQLRETURN rc = SQL_SUCCESS;
    switch (field) {
    case SQL_DESC_CONCISE_TYPE:
        rc = number(odbc2 ? odbc2DateType(t) : t);
        break;
    case SQL_COLUMN_LENGTH: {
        int64_t v;
        if (isCharOrBinary(t)) {
            v = r->octetLength;
        } else {
            v = octetLengthForType(t, r->precision, r->scale, 0);
            // The length of a decimal includes a place for the sign. Precision 10 with scale 2
            // gives 12, and 11 if the column is unsigned or has no sign place.
            if ((t == SQL_NUMERIC || t == SQL_DECIMAL) &&
                (r->flags & (BaseRecord::kUnsigned | BaseRecord::kNoSignPlace)))
                --v;
        }
        rc = number(v);
        break;
    }
    case SQL_COLUMN_PRECISION:
        // Reports the length as it stands; the fallback to the precision for a length of 0 exists
        // in describeCol alone.
        rc = number(isCharOrBinary(t) ? r->length : r->precision);
        break;
    case SQL_COLUMN_SCALE:
    case SQL_DESC_SCALE:
        rc = number(scale);
        break;
    case SQL_DESC_DISPLAY_SIZE:
        rc = number(r->displaySize());
        break;
    case SQL_DESC_UNSIGNED:
        // Numeric types answer by their flag; non-numeric types have no sign and count as
        // unsigned.
        rc = number(((t >= 2 && t <= 8) || t == SQL_TINYINT || t == SQL_BIGINT)
                        ? (r->flags & BaseRecord::kUnsigned ? 1 : 0)
                        : 1);
        break;
    case SQL_DESC_FIXED_PREC_SCALE:
        rc = number((r->flags & BaseRecord::kFixedPrecScale) ? 1 : 0);
        break;
    case SQL_DESC_UPDATABLE:
        // An unnamed column has no base column to write to. The change stays in the record, which
        // is why r is not const here.
        if (isUnnamed(r))
            r->updatable = SQL_ATTR_READONLY;
        rc = number(r->updatable);
        break;
    case SQL_DESC_AUTO_UNIQUE_VALUE:
        rc = number((r->flags & BaseRecord::kAutoUnique) ? 1 : 0);
        break;
    case SQL_DESC_CASE_SENSITIVE:
        rc = number((r->flags & BaseRecord::kCaseSensitive) ? 1 : 0);
        break;
    case SQL_DESC_SEARCHABLE:
        rc = number(r->searchable);
        break;
    case SQL_DESC_TYPE_NAME:
        rc = textAnswer(r->typeName);
        break;
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
        rc = textAnswer(r->tableName);
        break;
    case SQL_DESC_SCHEMA_NAME:
        rc = textAnswer(r->schemaName);
        break;
    case SQL_DESC_CATALOG_NAME:
        rc = textAnswer(r->catalogName);
        break;
    case SQL_DESC_LABEL:
        rc = textAnswer(r->label ? r->label : r->name);
        break;
    case SQL_DESC_BASE_COLUMN_NAME:
        rc = textAnswer(r->baseColumnName);
        break;
    case SQL_DESC_LITERAL_PREFIX:
        rc = textAnswer(r->literalPrefix);
        break;
    case SQL_DESC_LITERAL_SUFFIX:
        rc = textAnswer(r->literalSuffix);
        break;
    case SQL_DESC_LOCAL_TYPE_NAME:
        rc = textAnswer(r->localTypeName ? r->localTypeName : r->typeName);
        break;
    case SQL_DESC_NUM_PREC_RADIX:
        // Exact numbers (2 to 5, and bit, tinyint and bigint at -7 to -5) count decimal digits,
        // the floating types 6 to 8 count bits, and the rest answer 0.
        rc = number((t >= 2 && t <= 5) || (t >= -7 && t <= -5) ? 10 : (t >= 6 && t <= 8) ? 2 : 0);
        break;
    case SQL_DESC_TYPE:
        rc = number(r->verboseType());
        break;
    case SQL_DESC_LENGTH: {
        int64_t v = 0;
        // Character, date-time and interval types report their display size, as do the types from
        // -11 to -7; the binary types -4 to -2 report their length. Other types, such as integers,
        // answer 0.
        if (t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || (t >= 91 && t <= 93) ||
            (t >= 101 && t <= 113) || (t >= -11 && t <= -7))
            v = r->displaySize();
        else if (t >= -4 && t <= -2)
            v = r->length;
        rc = number(v);
        break;
    }
    case SQL_DESC_PRECISION:
        rc = number(r->precision);
        break;
    case SQL_DESC_NULLABLE:
        rc = number(r->nullable);
        break;
    case SQL_DESC_NAME: {
        char16_t scratch[8];
        // The name first, then the base column name, and a generated name if both are empty and
        // the workaround is on. The array lives until textAnswer has copied from it.
        const char16_t *name = hasText(r->name)             ? r->name
                               : hasText(r->baseColumnName) ? r->baseColumnName
                                                            : u"";
        if (!hasText(name) && (connection->workarounds & kWaNameUnnamedColumns)) {
            generatedName(column, scratch);
            name = scratch;
        }
        rc = textAnswer(name);
        break;
    }
    case SQL_DESC_UNNAMED:
        rc = number(isUnnamed(r) ? SQL_UNNAMED : SQL_NAMED);
        break;
    case SQL_DESC_OCTET_LENGTH:
        rc = number(r->octetLength);
        break;
    case 1902:
        rc = number(r->field1902 ? 1 : 0);
        break;
    case 1903:
        // A code page can be stored as a negative number; the application sees its absolute value.
        rc = number(r->codePage < 0 ? -r->codePage : r->codePage);
        break;
    default: {
        // Fields not handled above go to the extended lookup, which returns the length as a 32-bit
        // integer. It is narrowed and handed on after success alone.
        SQLINTEGER extended = 0;
        if (extendedColumnAttribute(column, field, text, bufferLength, &extended, numeric))
            return exitApi(SQL_ERROR);
        if (length)
            *length = SQLSMALLINT(extended);
        break;
    }
    }
    return exitApi(rc);
}

// --- size functions of SQL types ------------------------------------------------------------------

int64_t octetLengthForType(int16_t t, int64_t n, int16_t scale, int64_t given) {
    // For types with a length, n is that length and already the answer.
    if (isLengthType(t) || t == -150)
        return n;
    switch (t) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        if (given != 0)
            return given;
        // Room for digits, sign and point as text: precision 5, scale 2 gives 7 ("-123.45"). A
        // negative scale adds zeros instead of a point: precision 5, scale -2 gives 8
        // ("-1234500").
        return scale <= 0 ? n - scale + 1 : n + 2;
    case SQL_INTEGER:
    case SQL_REAL:
        return 4;
    case SQL_SMALLINT:
        return 2;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_BIGINT:
        return 8;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
        return 6;
    case SQL_TYPE_TIMESTAMP:
        return 16;
    case SQL_BIT:
    case SQL_TINYINT:
        return 1;
    default:
        if (t >= 101 && t <= 113)
            return 28;
        // An unknown type keeps the length the caller supplied.
        return given;
    }
}

int16_t decimalDigitsForType(int16_t t, int16_t scale) {
    switch (t) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
    case SQL_TYPE_DATE:
    case -95:
    case -96:
    case -97:
    case SQL_GUID:
        // kNoTypeValue says that decimal digits do not apply to the type, as opposed to 0, which
        // the integer types below report.
        return kNoTypeValue;
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_BIGINT:
        return 0;
    default:
        // Catches the remaining character and binary types from -10 to -1. Bigint, tinyint and bit
        // lie inside that range but have a digit count of 0.
        if (t >= -10 && t <= -1 && t != SQL_BIGINT && t != SQL_TINYINT && t != SQL_BIT && t != -5)
            return kNoTypeValue;
        return scale;
    }
}

int16_t numPrecRadixForType(int16_t t, int16_t given, int binaryPrecision) {
    switch (t) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case -95:
    case -96:
    case -97:
        return kNoTypeValue;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
        // The caller chooses between bits and decimal digits, and the radix has to agree with the
        // precision reported for these types.
        return binaryPrecision ? 2 : 10;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_BIGINT:
        return 10;
    default:
        // The ranges cover the wide character types with the GUID (-11 to -8) and the long and
        // binary types (-4 to -1), which have no radix. Types not listed keep the given value.
        if ((t >= -11 && t <= -8) || (t >= -4 && t <= -1))
            return kNoTypeValue;
        return given;
    }
}
