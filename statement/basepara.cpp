/*
 * Implements the parameter rules behind SQLBindParameter, SQLParamData and SQLPutData on plain
 * structures. A binding goes through checkBindParameter, which may alter its type codes and
 * direction, then setParameterDescription, which turns it into a record, and validateParameter,
 * which completes that record before a value is sent. Data at execution arrives through
 * putDataPiece, which either sends it through the callback or gathers it in a BasePutDataBuffer
 * that finishPutData sends. The accumulated length and the state number carry the progress from
 * one call to the next. Checks return 0, or 1 once a diagnostic is posted.
 */
#include "basecvt.h"
#include "basepara.h"

#include <cstdio>
#include <cstring>

#include "baseerr.h"
#include "xuerror.h"
#include "xumemory.h"

namespace {

// Returns 1 so that a check can post its code and leave in one statement.
int fail(uint16_t code) {
    postErrorCode(code);
    return 1;
}


// The ODBC interval codes run without gaps from 101 to 113 and have the same numbers as SQL types
// and as C types, so one test serves both.
bool isIntervalType(int32_t t) { return t >= 101 && t <= 113; }

// Digits that the leading field of an interval type leaves of its column size.
int64_t intervalPrecision(int32_t sqlType, int64_t cs, int32_t d) {
    // The column size of an interval counts the characters of its text form. Taking away
    // separators, trailing fields and fraction leaves the leading field: DAY TO SECOND with size
    // 18 and 6 fraction digits gives 18 - 16 = 2.
    switch (sqlType) {
    case SQL_INTERVAL_SECOND:
        // The extra 1 is the decimal point, which exists only with a fraction: size 9 with 6
        // digits gives 9 - 7 = 2.
        return cs - (d > 0 ? d + 1 : 0);
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_HOUR_TO_MINUTE:
        // Three characters follow the leading field here: one separator and a two-digit field.
        return cs - 3;
    case SQL_INTERVAL_DAY_TO_MINUTE:
        return cs - 6;
    case SQL_INTERVAL_DAY_TO_SECOND:
        return cs - (d > 0 ? d + 10 : 9);
    case SQL_INTERVAL_HOUR_TO_SECOND:
        return cs - (d > 0 ? d + 7 : 6);
    case SQL_INTERVAL_MINUTE_TO_SECOND:
        return cs - (d > 0 ? d + 4 : 3);
    default:
        return cs; // the single-field intervals YEAR to MINUTE
    }
}

// Gives the fixed size of the C type's ODBC structure or number, whatever buffer length was bound.
// Character, binary and other unlisted types have no size of their own and keep the current value.
int64_t cTypeOctetLength(int32_t cType, int64_t current) {
    switch (cType) {
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
        return 1;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
        return 2;
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_FLOAT:
        return 4;
    case SQL_C_DOUBLE:
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
        return 8;
    case SQL_C_NUMERIC:
        // The size of SQL_NUMERIC_STRUCT: precision, scale and sign take one byte each and the
        // value takes 16.
        return 19;
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
        return 6;
    case SQL_C_TYPE_TIMESTAMP:
        return 16;
    default:
        return isIntervalType(cType) ? 28 : current;
    }
}

} // namespace

int isParamCharType(const BaseParamRules &rules, int32_t t) {
    switch (t) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
        return 1;
    case -95:
    case -96:
    case -97:
        // These codes count as character types only on a connection with the capability bit, so
        // the default size and the zero length check depend on it too.
        return (rules.capabilities & PARAM_CAP_GRAPHIC_TYPES) != 0;
    default:
        return 0;
    }
}

int isParamBinaryType(int32_t t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }

int isParamLongType(int32_t t) {
    return t == SQL_LONGVARCHAR || t == SQL_WLONGVARCHAR || t == SQL_LONGVARBINARY;
}

int isValidParamCType(int32_t c) { return isKnownCType(c); }

int isCharBinaryCType(int32_t c) { return c == SQL_C_CHAR || c == SQL_C_WCHAR || c == SQL_C_BINARY; }

int64_t terminatedLength(int32_t cType, const void *data, int wideUnits) {
    if (cType == SQL_C_WCHAR && wideUnits) {
        const char16_t *w = static_cast<const char16_t *>(data);
        int64_t n = 0;
        // Counts 16-bit units up to the terminator, so the two units of u"ab" give 4 bytes. The
        // data must hold a terminator, as nothing else bounds the loop.
        while (w[n])
            ++n;
        return 2 * n;
    }
    return int64_t(std::strlen(static_cast<const char *>(data)));
}

int isValidParamSqlType(int32_t t) {
    switch (t) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
    case SQL_BIGINT:
    case SQL_TINYINT:
    case SQL_BIT:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_GUID:
    case -95:
    case -96:
    case -97:
    case -150:
        return 1;
    default:
        // Interval types are accepted by range instead of being listed one by one.
        return isIntervalType(t);
    }
}

int16_t bindTypeForVersion(int32_t odbcVersion, int16_t type) {
    return odbcVersion == 2 ? int16_t(modernDateType(type)) : type;
}

int checkBindParameter(const BaseParamRules &rules, BaseParamBinding *b, int32_t *asInput) {
    *asInput = 0;
    if (b->number < 1)
        return fail(PARAM_E_BAD_INDEX);
    // The date codes must be mapped before the type checks below, because isValidParamSqlType
    // lists only the newer ones. The workaround bit asks for the same mapping without an ODBC 2
    // application.
    const int old = rules.odbcVersion == 2 || (rules.workarounds2 & CVT_WA2_OLD_DATE_CODES);
    b->cType = bindTypeForVersion(old ? 2 : 3, b->cType);
    b->sqlType = bindTypeForVersion(old ? 2 : 3, b->sqlType);
    if (b->ioType != SQL_PARAM_INPUT && b->ioType != SQL_PARAM_INPUT_OUTPUT && b->ioType != SQL_PARAM_OUTPUT)
        return fail(PARAM_E_PARAM_TYPE);
    if (!isValidParamCType(b->cType))
        return fail(PARAM_E_C_TYPE);
    if (!isValidParamSqlType(b->sqlType))
        return fail(PARAM_E_SQL_TYPE);
    // The default is resolved for the length and pointer checks only. The binding keeps
    // SQL_C_DEFAULT, which validateParameter resolves later in the record.
    const int32_t effectiveC =
        b->cType == SQL_C_DEFAULT ? defaultCTypeForSqlType(b->sqlType, rules.narrowDefaults) : b->cType;
    // A negative length matters only where the buffer length is used, that is for character and
    // binary data. SQL_SETPARAM_VALUE_MAX is negative as well but is a marker handled further
    // down.
    if (b->bufferLength < 0 && b->bufferLength != SQL_SETPARAM_VALUE_MAX && isCharBinaryCType(effectiveC))
        return fail(PARAM_E_LENGTH);
    // Without a value pointer the length pointer can still announce a null or data at execution;
    // with neither there is nothing to read.
    if (!b->value && !b->lengthPtr && b->ioType != SQL_PARAM_OUTPUT)
        return fail(PARAM_E_NULL_POINTER);
    // Refuses more decimal digits than digits, such as size 5 with 7 decimals. A size of 0 means
    // none was given and passes, and the 40/20 workaround ignores both numbers anyway.
    if ((b->sqlType == SQL_NUMERIC || b->sqlType == SQL_DECIMAL) &&
        !(rules.workarounds & PARAM_WA_DECIMAL_40_20) && b->columnSize > 0 && b->decimalDigits > 0 &&
        uint64_t(b->decimalDigits) > b->columnSize)
        return fail(PARAM_E_PRECISION);
    if ((b->ioType == SQL_PARAM_OUTPUT || b->ioType == SQL_PARAM_INPUT_OUTPUT) && b->bufferLength > 0 &&
        !b->value && isCharBinaryCType(effectiveC))
        return fail(PARAM_E_NULL_POINTER);
    // This length marks a bind that is input by definition, so it also bypasses the output support
    // test in the other branch.
    if (b->bufferLength == SQL_SETPARAM_VALUE_MAX) {
        b->ioType = SQL_PARAM_INPUT;
    } else if (b->ioType != SQL_PARAM_INPUT && !(rules.flags1 & PARAM_F1_OUTPUT_PARAMS)) {
        // Without output support an input-output parameter is still useful as input. A pure output
        // parameter is refused unless it is number 1 and the connection takes that one as a return
        // value.
        if (b->ioType == SQL_PARAM_INPUT_OUTPUT)
            *asInput = 1;
        else if (!(b->number == 1 && (rules.flags1 & PARAM_F1_RETURN_VALUE_PARAM)))
            return fail(PARAM_E_PARAM_TYPE);
    }
    return 0;
}

void setParameterDescription(const BaseParamRules &rules, int32_t asInput, const BaseParamBinding &b,
                             BaseParamDescription *r) {
    const int32_t t = b.sqlType;
    // The signed copy lets a column size with all bits set compare equal to -1, the unknown size
    // tested below.
    int64_t cs = int64_t(b.columnSize);
    const int32_t d = b.decimalDigits;
    r->sqlType = int16_t(t);
    r->intervalCode = 0;
    r->intervalPrecision = 0;
    if (t == SQL_TYPE_DATE || t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP) {
        // Turns 91, 92 and 93 into the subcodes 1, 2 and 3. The interval branch does the same with
        // a base of 100, so 110 becomes 10.
        r->intervalCode = int16_t(t - 90);
    } else if (isIntervalType(t)) {
        r->intervalCode = int16_t(t - 100);
        r->intervalPrecision = intervalPrecision(t, cs, d);
    }
    r->length = 0;
    int64_t precision = 0, scale = 0;
    if (t == SQL_NUMERIC || t == SQL_DECIMAL) {
        // This workaround outranks the bound size and digits; the next one replaces only a missing
        // size.
        if (rules.workarounds & PARAM_WA_DECIMAL_40_20) {
            precision = 40;
            scale = 20;
        } else if (cs == 0 && (rules.workarounds & PARAM_WA_DEFAULT_SIZES)) {
            precision = 15;
        } else {
            precision = cs;
            scale = d;
        }
    } else if (t == SQL_TYPE_TIME) {
        precision = cs;
        scale = d;
    } else if (t == SQL_TYPE_TIMESTAMP) {
        if (rules.workarounds2 & PARAM_WA2_TIMESTAMP_FROM_TYPES) {
            // When the type table had no timestamp row, 19 and 0 describe a timestamp without
            // fraction.
            precision = rules.timestampRowFound ? rules.timestampRowSize : 19;
            scale = rules.timestampRowFound ? rules.timestampRowScale : 0;
        } else {
            precision = cs;
            scale = d;
        }
    } else {
        // Size substitutes are for short character and binary types. Long types keep the bound
        // size, so a 0 there still means no limit for data at execution.
        if (isParamCharType(rules, t) || t == SQL_BINARY || t == SQL_VARBINARY) {
            if (cs == 0 && (rules.workarounds & PARAM_WA_DEFAULT_SIZES))
                cs = 256;
            else if (cs == -1 && (rules.workarounds & PARAM_WA_UNKNOWN_SIZES))
                cs = 2000;
        }
        // Only this branch stores a length; decimal, time and timestamp types leave it 0 and are
        // described by precision and scale.
        r->length = cs;
        precision = cs;
        scale = d;
    }
    r->precision = r->savedPrecision = int16_t(precision);
    r->scale = r->savedScale = int16_t(scale);
    // The limit of SQLPutData for long data: the column size, 0 for none given.
    r->longDataLength = isParamLongType(t) && cs > 0 ? cs : 0;
    r->paramType = b.ioType;
    // paramType keeps the direction of the binding, while effectiveType is the one to act on: an
    // input-output parameter taken as input has SQL_PARAM_INPUT there.
    r->inputOutputAsInput = asInput;
    r->effectiveType = asInput ? int16_t(SQL_PARAM_INPUT) : b.ioType;
    // A new binding discards the earlier result, since the checks depend on the types and sizes
    // just written.
    r->validated = 0;

    r->cType = r->conciseCType = b.cType;
    r->cIntervalCode = 0;
    if (b.cType >= SQL_C_TYPE_DATE && b.cType <= SQL_C_TYPE_TIMESTAMP)
        r->cIntervalCode = int16_t(b.cType - 90);
    else if (isIntervalType(b.cType))
        r->cIntervalCode = int16_t(b.cType - 100);
    r->data = b.value;
    r->octetLength = b.bufferLength;
    r->cPrecision = int16_t(b.bufferLength);
    r->cScale = b.decimalDigits;
    r->octetLengthPtr = b.lengthPtr;
    r->indicatorPtr = b.lengthPtr;
}

// Besides checking, this completes the record: it resolves the default C type, overwrites sizes
// that the SQL type fixes and derives missing timestamp scales. It expects a record filled by
// setParameterDescription.
int validateParameter(const BaseParamRules &rules, int32_t number, BaseParamDescription *r, int32_t nullCheck,
                      int64_t indicator) {
    r->validated = 1;
    if (r->cType == SQL_C_DEFAULT) {
        r->cType = r->conciseCType = int16_t(defaultCTypeForSqlType(r->sqlType, rules.narrowDefaults));
    } else if (checkParameterConversion(number, r->cType, r->sqlType)) {
        return 1;
    }
    const bool binaryPrecision = rules.reportBinaryPrecision != 0;
    // For these types the bound column size and digits have no say: a SQL_SMALLINT bound with size
    // 30 still ends up with length 2, precision 5 and scale 0.
    auto fixed = [r](int64_t length, int16_t precision) {
        r->length = length;
        r->precision = r->savedPrecision = precision;
        r->scale = r->savedScale = 0;
    };
    switch (r->sqlType) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        if (r->scale < 0 && !(rules.flags1 & PARAM_F1_NEGATIVE_SCALES)) {
            postErrorCodeMessage(PARAM_E_DESCRIPTOR, PARAM_MSG_NEGATIVE_SCALE)->addSigned(number);
            return 1;
        }
        // A zero here means the application gave no column size and the default size workaround,
        // which would have stored 15, is off.
        if (r->precision == 0) {
            postErrorCodeMessage(PARAM_E_PRECISION, PARAM_MSG_ZERO_PRECISION)->addSigned(number);
            return 1;
        }
        break;
    case SQL_INTEGER:
        fixed(8, 10);
        break;
    case SQL_SMALLINT:
        fixed(2, 5);
        break;
    case SQL_REAL:
        fixed(4, binaryPrecision ? 24 : 7);
        break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        fixed(8, binaryPrecision ? 53 : 15);
        break;
    case SQL_BIGINT:
        fixed(8, 20);
        break;
    case SQL_TINYINT:
        fixed(1, 3);
        break;
    case SQL_BIT:
        fixed(1, 1);
        break;
    case SQL_GUID:
        fixed(16, 36);
        break;
    case SQL_TYPE_TIMESTAMP: {
        const int32_t p = r->precision, s = r->scale;
        if (s < 0)
            return fail(PARAM_E_DESCRIPTOR);
        // With no scale given, it is derived from the text length. 19 is a timestamp to the
        // second, 16 stops at the minute and 13 at the hour; from 21 on, the digits after the
        // point count, so 23 gives 23 - 20 = 3. Length 20 would be a point without digits and is
        // refused.
        if (s == 0) {
            if (p == 13)
                r->scale = -4;
            else if (p == 16)
                r->scale = -2;
            else if (p >= 21 && p <= 29)
                r->scale = int16_t(p - 20);
            else if (p != 19) {
                postErrorCodeMessage(PARAM_E_PRECISION, PARAM_MSG_TS_PRECISION)
                    ->addSigned(number)
                    ->addSigned(p);
                return 1;
            }
            // A -4 or -2 stored here would fail the negative scale test above if the same record
            // were checked again, so it has to be bound anew before another check.
            r->savedScale = r->scale;
        } else if (p != s + 20 || s > 9) {
            postErrorCodeMessage(PARAM_E_DESCRIPTOR, PARAM_MSG_TS_SCALE)
                ->addSigned(number)
                ->addSigned(p)
                ->addSigned(s);
            return 1;
        }
        break;
    }
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_LONGVARBINARY:
        if (!(rules.flags1 & PARAM_F1_IGNORE_LIMITS)) {
            const int64_t limit =
                r->sqlType == SQL_LONGVARBINARY ? rules.maxBinaryLiteral : rules.maxCharLiteral;
            // Exceeding the literal limit only shortens the described length and warns.
            // longDataLength stays as bound, so SQLPutData keeps its own limit.
            if (limit && r->length > limit) {
                r->length = limit;
                postWarningCodeMessage(PARAM_W_GENERAL, PARAM_MSG_LITERAL_LIMIT)->addSigned(number);
            }
        }
        break;
    default:
        // A zero length is acceptable only when the current row is known to be null, because then
        // no data needs the size.
        if ((isParamCharType(rules, r->sqlType) || r->sqlType == SQL_BINARY || r->sqlType == SQL_VARBINARY) &&
            r->length == 0 && !(nullCheck && indicator == SQL_NULL_DATA)) {
            postErrorCodeMessage(PARAM_E_PRECISION, PARAM_MSG_ZERO_PRECISION)->addSigned(number);
            return 1;
        }
        break;
    }
    // Reached only when the checks passed; a fixed-size C type now gets its true size in place of
    // the bound buffer length.
    r->octetLength = cTypeOctetLength(r->cType, r->octetLength);
    return 0;
}

BasePutDataBuffer::~BasePutDataBuffer() { release(); }

// Leaves the buffer as newly constructed, so it can be filled or released again. Clearing the
// length also drops a remembered null.
void BasePutDataBuffer::release() {
    freeIfNotNull(data);
    data = nullptr;
    capacity = 0;
    accumulated = 0;
}

int checkParamDataState(int32_t state) {
    // After SQLParamData has named a parameter the state is MUST_PUT, which fails here: at least
    // one piece has to come before moving on.
    return state == PARAM_STATE_NEED_DATA || state == PARAM_STATE_CAN_PUT ? 0 : fail(PARAM_E_SEQUENCE);
}

int checkPutDataState(int32_t state) {
    return state == PARAM_STATE_MUST_PUT || state == PARAM_STATE_CAN_PUT ? 0 : fail(PARAM_E_SEQUENCE);
}

// The result is in the same unit as the lengths given to SQLPutData, and INT64_MAX stands for no
// limit.
int64_t putDataLimit(const BaseParamRules &rules, const BasePutDataTarget &t) {
    const bool hexText = t.cType == SQL_C_CHAR || t.cType == SQL_C_WCHAR;
    auto unlimitedIfZero = [](int64_t n) { return n > 0 ? n : INT64_MAX; };
    switch (t.sqlType) {
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
        return unlimitedIfZero(t.longDataLength);
    case SQL_LONGVARBINARY:
        if (t.longDataLength <= 0)
            return INT64_MAX;
        // Character data for a binary column is hexadecimal, two digits a byte, so 100 bytes allow
        // a length of 200. The comparison keeps the doubling from overflowing.
        return hexText && t.longDataLength <= INT64_MAX / 2 ? 2 * t.longDataLength : t.longDataLength;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
        // Unlike the long types, a length of 0 here is a real limit of 0.
        return t.length;
    case SQL_BINARY:
    case SQL_VARBINARY:
        return hexText && t.length <= INT64_MAX / 2 ? 2 * t.length : t.length;
    case -95:
    case -96:
    case -97:
        return (rules.capabilities & PARAM_CAP_GRAPHIC_TYPES) ? t.length : 4096;
    default:
        return 4096;
    }
}

namespace {

int sendRefused(int32_t number) {
    replaceRefusalText(number);
    return 1;
}

// Room for `needed` bytes, grown geometrically but never beyond the limit.
int reserve(BasePutDataBuffer *b, XUSIZE_T needed, int64_t limit) {
    if (needed <= b->capacity)
        return 0;
    XUSIZE_T room = b->capacity ? b->capacity * 2 : 4096;
    if (room < needed)
        room = needed;
    // The limit cuts the doubled size but not below what is needed: capacity 4096, needed 5000 and
    // limit 6000 first give 8192, then 6000.
    if (limit > 0 && uint64_t(limit) < room)
        room = XUSIZE_T(limit) > needed ? XUSIZE_T(limit) : needed;
    void *p = ramRealloc(b->data, room);
    if (!p)
        return 1; // the allocator posted out of memory
    // Pointer and capacity change together and only after success, so a failed request leaves the
    // buffer's fields as they were.
    b->data = static_cast<char *>(p);
    b->capacity = room;
    return 0;
}

} // namespace

// The state is advanced only on the successful paths, so after an error the parameter still waits
// for the same kind of call. MUST_PUT means no piece has come yet, CAN_PUT that at least one has.
int putDataPiece(const BaseParamRules &rules, const BasePutDataTarget &t, BasePutDataBuffer *buffer,
                 int32_t *state, const void *data, int64_t length, BaseSendParameterFn send, void *owner) {
    if (checkPutDataState(*state))
        return 1;
    const bool canPut = *state == PARAM_STATE_CAN_PUT;
    if (!canPut)
        buffer->accumulated = 0; // the first piece of this parameter
    // Null is a whole value: it can neither follow a piece nor be followed by one.
    if (canPut && (length == SQL_NULL_DATA || buffer->accumulated == SQL_NULL_DATA))
        return fail(PARAM_E_NULL_PIECES);
    const bool charBinary = isCharBinaryCType(t.cType);
    if (length < 0 && length != SQL_NULL_DATA) {
        if (length != SQL_NTS || !charBinary || !data) {
            // The message's insert is a text.
            char number[24];
            std::snprintf(number, sizeof number, "%d", int(t.number));
            postErrorCodeMessage(PARAM_E_LENGTH, PARAM_MSG_BAD_LENGTH)->addText(number);
            return 1;
        }
        length = terminatedLength(t.cType, data, 1);
    }
    if (!data && length > 0)
        return fail(PARAM_E_NULL_POINTER);
    // A fixed-size value has to come in one call and is sent at once, so a second call for it is
    // an error and finishPutData has nothing left to do.
    if (!charBinary) {
        if (canPut)
            return fail(PARAM_E_PIECES);
        if (send(owner, t.number, length == SQL_NULL_DATA ? nullptr : data, length, 0))
            return sendRefused(t.number);
        buffer->accumulated = length == SQL_NULL_DATA ? SQL_NULL_DATA : length;
        *state = PARAM_STATE_CAN_PUT;
        return 0;
    }
    // A character or binary null is only remembered here; finishPutData sends it.
    if (length == SQL_NULL_DATA) {
        buffer->accumulated = SQL_NULL_DATA;
        *state = PARAM_STATE_CAN_PUT;
        return 0;
    }
    const int64_t limit = putDataLimit(rules, t);
    // Comparing with the room left avoids the sum of both lengths, which could overflow. With
    // limit 10 and 8 already put, a piece of 5 is too long and may be cut to 2.
    if (length > limit - buffer->accumulated) {
        if (rules.odbcVersion != 2 || (rules.flags2 & PARAM_F2_STRICT_PUT_DATA))
            return fail(PARAM_E_RIGHT_TRUNC);
        postWarningCode(PARAM_W_TRUNCATED);
        length = limit > buffer->accumulated ? limit - buffer->accumulated : 0;
    }
    if ((rules.flags1 & PARAM_F1_STREAMS_LONG_DATA) && isParamLongType(t.sqlType)) {
        // Streamed pieces bypass the buffer, but their lengths are still added up below so that
        // the limit covers the whole value. An empty piece is sent too, as it may be the one that
        // opens the stream.
        if (send(owner, t.number, data, length, canPut ? 2 : 1))
            return sendRefused(t.number);
    } else if (length) {
        if (reserve(buffer, XUSIZE_T(buffer->accumulated + length), limit))
            return 1;
        std::memcpy(buffer->data + buffer->accumulated, data, XUSIZE_T(length));
    }
    buffer->accumulated += length;
    *state = PARAM_STATE_CAN_PUT;
    return 0;
}

int finishPutData(const BaseParamRules &rules, const BasePutDataTarget &t, BasePutDataBuffer *buffer,
                  BaseSendParameterFn send, void *owner) {
    if (!isCharBinaryCType(t.cType))
        return 0; // sent when it was put
    int rc;
    // Null is tested first, even for streamed types: it can only have come as the sole piece, so
    // no stream was opened that mode 3 would have to end.
    if (buffer->accumulated == SQL_NULL_DATA)
        rc = send(owner, t.number, nullptr, SQL_NULL_DATA, 0);
    else if ((rules.flags1 & PARAM_F1_STREAMS_LONG_DATA) && isParamLongType(t.sqlType))
        rc = send(owner, t.number, nullptr, 0, 3);
    else
        rc = send(owner, t.number, buffer->data ? buffer->data : "", buffer->accumulated, 0);
    return rc ? sendRefused(t.number) : 0;
}

void replaceRefusalText(int32_t number) {
    XuErrorList *list = currentErrorList();
    XuError *last = list ? list->last() : nullptr;
    // With no diagnostic to replace, or a static one, everything stays as it is.
    if (!last || last->isStatic())
        return;
    // Code, severity, native error and SQLSTATE are copied out first because discardLast removes
    // the object they come from. The array holds the five characters of the state and a
    // terminator.
    const uint16_t code = last->internalCode;
    const int warning = last->isWarning();
    const int64_t native = last->nativeError;
    char16_t state[6];
    last->sqlState(state);
    list->discardLast();
    // The new diagnostic differs from the discarded one in its text and number; putting native
    // error and state back keeps what the application tests for.
    XuError *e = postDiagnostic(code, PARAM_MSG_VALUE_REFUSED, warning);
    e->nativeError = native;
    e->setSqlStateW(state)->addSigned(number);
}

int64_t appCodePageForCType(int64_t appCodePage, int64_t wideCodePage, int32_t cType) {
    return cType == SQL_C_CHAR ? appCodePage : cType == SQL_C_WCHAR ? wideCodePage : 0;
}
