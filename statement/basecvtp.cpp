// Application values into the forms parameters (and positioned updates of columns) need.
#include <cstring>

#include "basechar.h"
#include "basecvt.h"
#include "basecvti.h"
#include "basedate.h"
#include "baseguid.h"
#include "baseintv.h"
#include "basevalc.h"
#include "xuerror.h"

using namespace basecvt;

namespace {

constexpr int32_t VC_INTERVAL = -2; // an interval structure read as it is
// Bounds the working buffers. toBinaryType decodes hexadecimal digits into one of this size when
// the target is text, so more than 1100 kept bytes end there in CVT_E_RANGE.
constexpr XUSIZE_T kLocal = 1100;

// The application value after reading it by its C type.
struct Source {
    int32_t cls = VC_TEXT;
    // For VC_TEXT this is the code page of the data. For VC_INTERVAL it carries the interval index
    // that readValue got from intervalTypeIndex, and toInterval reads it back as such.
    int64_t codePage = 0;
    // May point at the application's memory, or at decimal or local of this same object. A copied
    // Source would still point into the one it was copied from, which is why the steps hand a
    // Source on by reference or pointer.
    const void *data = nullptr;
    XUSIZE_T length = 0;
    BaseDecimal decimal;
    // Takes text made on the way: the interval literal in readValue, the unquoted date text in
    // toDateTime.
    unsigned char local[kLocal];
};

// The fixed settings of one conversion, filled once by convertParameterToSql and passed to each
// step as const. The column is held by reference and must outlive it.
struct Param {
    const BaseCvtContext *ctx;
    const BaseCvtColumn &col;
    int32_t sqlType;
    int32_t targetClass;
    int64_t targetCp;
    void *buffer;
    // May be null. Then finish marks the end of text with a terminator and reports no length for
    // the other classes.
    XUSIZE_T *outLength;
    XUSIZE_T capacity; // for text: data bytes (a terminator goes behind when there is no out length)
    int32_t flags;
};

bool odbc3(const Param &p) { return p.ctx->odbcVersion != 2; }

// The last step of a successful conversion; n counts the data bytes written. The terminator goes
// behind them, which fits because convertParameterToSql took its width off the capacity
// beforehand. With an out length no terminator is written, so the receiver has to go by the
// length.
void finish(const Param &p, XUSIZE_T n) {
    if (p.outLength) {
        *p.outLength = n;
    } else if (p.targetClass == VC_TEXT && p.buffer) {
        std::memset(static_cast<char *>(p.buffer) + n, 0, isUtf16(p.targetCp) ? 2 : 1);
    }
}

// Character data cut: 22001 for ODBC 3, warning 01004 for ODBC 2.
int textCut(const Param &p) {
    // The result tells the caller whether to stop: 1 drops the value, 0 lets it go on with the
    // shortened text.
    if (odbc3(p)) {
        postConvError(CVT_E_RIGHT_TRUNC);
        return 1;
    }
    postConvWarning(CVT_W_TRUNCATED);
    return 0;
}

// A date or time error: 22007 kept for an ODBC 3 application and a non-character type, else 22008.
int dateTimeError(const Param &p, bool replace) {
    if (odbc3(p) && !isCharacterType(p.sqlType))
        return 1;
    // With replace set, the caller must have a diagnostic already posted. It is taken back first
    // so that the application sees one error for the value, not two.
    if (replace)
        discardLastDiagnostic();
    postConvError(CVT_E_DATE_OVERFLOW);
    return 1;
}

// Hours run to 23 and minutes to 59. The second may reach 61 when the context allows leap seconds,
// so 23:59:60 passes there and fails otherwise. The error is posted before dateTimeError is called
// because that function either keeps it or replaces it.
int checkTime(const Param &p, unsigned hour, unsigned minute, unsigned second) {
    if (hour <= 23 && minute <= 59 && int(second) <= largestSecond(p.ctx))
        return 0;
    postConvError(CVT_E_DATETIME);
    return dateTimeError(p, true);
}

// Gives the class and the exact byte count a binary value must have for the SQL type. Zero means
// that the type has no fixed size, and readBinary then skips the length check.
XUSIZE_T fixedSqlSize(const Param &p, int32_t *cls) {
    const BaseCvtColumn &c = p.col;
    switch (p.sqlType) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        *cls = VC_PACKED;
        // Packed decimal holds two digits a byte with the sign in the last half byte: a column
        // size of 5 gives 5 / 2 + 1 = 3 bytes, and 4 gives 3 as well.
        return XUSIZE_T(c.columnSize / 2 + 1);
    case SQL_INTEGER:
        *cls = c.unsignedFlag ? VC_ULONG : VC_LONG;
        return 4;
    case SQL_SMALLINT:
        *cls = c.unsignedFlag ? VC_USHORT : VC_SHORT;
        return 2;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        *cls = VC_DOUBLE;
        return 8;
    case SQL_REAL:
        *cls = VC_REAL;
        return 4;
    case SQL_TYPE_DATE:
        *cls = VC_DATE;
        return 6;
    case SQL_TYPE_TIME:
        *cls = VC_TIME;
        return 6;
    case SQL_TYPE_TIMESTAMP:
        *cls = VC_TIMESTAMP;
        return 16;
    case SQL_GUID:
        *cls = VC_GUID;
        return 16;
    case SQL_BIT:
    case SQL_TINYINT:
        *cls = p.sqlType == SQL_BIT ? VC_BIT : c.unsignedFlag ? VC_UTINY : VC_TINY;
        return 1;
    case SQL_BIGINT:
        *cls = c.unsignedFlag ? VC_UBIGINT : VC_BIGINT;
        return 8;
    default:
        *cls = VC_RAW;
        return 0;
    }
}

// SQL_C_BINARY: the bytes are taken by the SQL type.
int readBinary(const Param &p, const void *value, XUSIZE_T n, Source *s) {
    const BaseCvtContext *ctx = p.ctx;
    // The types -95 to -97 count as character types here just when the context enables them;
    // otherwise their bytes go on to the checks below.
    bool charType =
        isCharacterType(p.sqlType) && (p.sqlType > -95 || p.sqlType < -97 || ctx->extendedCharTypes);
    s->data = value;
    s->length = n;
    // The owner can ask for the bytes to go through untouched, and the callback itself may be
    // null. The length must then equal the capacity, except for a VC_DECIMAL target, where a
    // shorter value is accepted too.
    if (ctx->passesUnchanged && ctx->passesUnchanged(ctx->owner, p.sqlType)) {
        if (n > p.capacity || (p.targetClass != VC_DECIMAL && n != p.capacity)) {
            postConvError(CVT_E_RANGE, CVT_MSG_BINARY_LENGTH)->addUnsigned(p.capacity)->addUnsigned(n);
            return 1;
        }
        s->cls = VC_RAW;
        return 0;
    }
    if (charType) {
        s->cls = VC_TEXT;
        // Binary data for a character column is taken to be in the column's code page already, not
        // in that of the application.
        s->codePage = p.col.codePage;
        return 0;
    }
    if (p.sqlType == SQL_BINARY || p.sqlType == SQL_VARBINARY || p.sqlType == SQL_LONGVARBINARY) {
        s->cls = VC_RAW;
        return 0;
    }
    int32_t cls;
    XUSIZE_T size = fixedSqlSize(p, &cls);
    if (!size) {
        s->cls = VC_RAW; // intervals and driver types: the bytes as they are
        return 0;
    }
    // A fixed-size value is read directly as its class later on, so a shorter or longer one is
    // refused: an SQL_INTEGER needs 4 bytes, and 3 or 5 give CVT_E_RANGE.
    if (n != size) {
        postConvError(CVT_E_RANGE, CVT_MSG_BINARY_LENGTH)->addUnsigned(size)->addUnsigned(n);
        return 1;
    }
    s->cls = cls;
    return 0;
}

// Step 1: the application value by its C type.
int readValue(const Param &p, int32_t cType, const void *value, XUSIZE_T n, int32_t numericScale, Source *s) {
    // Data and length start out as the application's own, without a copy. The cases below change
    // them where the value has to be rebuilt, so the application's memory must stay valid until
    // the conversion ends.
    const BaseCvtContext *ctx = p.ctx;
    s->data = value;
    s->length = n;
    switch (cType) {
    case SQL_C_CHAR:
        s->cls = VC_TEXT;
        s->codePage = ctx->appCodePage;
        return 0;
    case SQL_C_WCHAR:
        s->cls = VC_TEXT;
        s->codePage = ctx->wideCodePage;
        return 0;
    case SQL_C_NUMERIC: {
        SQL_NUMERIC_STRUCT num;
        // Copied into a local structure before its fields are read, so the application's pointer
        // need not be aligned. The date, time and interval cases do the same.
        std::memcpy(&num, value, sizeof num);
        // A scale of zero or more from the caller wins over the one in the structure; a negative
        // one, such as the -1 of convertToColumnClass, leaves the structure's scale in force.
        numericStructToDecimal(&num, numericScale >= 0 ? numericScale : num.scale, &s->decimal);
        s->cls = VC_DECIMAL;
        s->data = &s->decimal;
        s->length = BASE_DECIMAL_LENGTH;
        return 0;
    }
    case SQL_C_TYPE_DATE: {
        DATE_STRUCT d;
        std::memcpy(&d, value, sizeof d);
        if (validateDate(d.year, d.month, d.day, ctx->signedYears))
            return dateTimeError(p, true);
        s->cls = VC_DATE;
        return 0;
    }
    case SQL_C_TYPE_TIME: {
        TIME_STRUCT t;
        std::memcpy(&t, value, sizeof t);
        if (checkTime(p, t.hour, t.minute, t.second))
            return 1;
        s->cls = VC_TIME;
        return 0;
    }
    case SQL_C_TYPE_TIMESTAMP: {
        TIMESTAMP_STRUCT ts;
        std::memcpy(&ts, value, sizeof ts);
        if (validateDate(ts.year, ts.month, ts.day, ctx->signedYears))
            return 1;
        if (checkTime(p, ts.hour, ts.minute, ts.second))
            return 1;
        // The fraction counts billionths of a second, so 999999999 is the largest that stays below
        // a full second.
        if (ts.fraction > 999999999) {
            postConvError(CVT_E_DATETIME);
            return dateTimeError(p, true);
        }
        s->cls = VC_TIMESTAMP;
        return 0;
    }
    case SQL_C_BINARY:
        return readBinary(p, value, n, s);
    default:
        break;
    }
    if (int code = intervalTypeIndex(cType)) {
        SQL_INTERVAL_STRUCT iv;
        std::memcpy(&iv, value, sizeof iv);
        // For these SQL types the interval becomes literal text at once, and the later steps see
        // ordinary text. For others it stays a structure, which toInterval can convert between
        // interval types.
        switch (p.sqlType) {
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_LONGVARCHAR:
        case SQL_NUMERIC:
        case SQL_DECIMAL:
        case SQL_INTEGER:
        case SQL_SMALLINT:
        case SQL_TINYINT:
        case SQL_BIGINT:
        case -95:
        case -96:
        case -97: {
            // Leaves the inner switch, so without the extended types the value is kept as
            // VC_INTERVAL.
            if (p.sqlType <= -95 && p.sqlType >= -97 && !ctx->extendedCharTypes)
                break;
            XUSIZE_T len = 0;
            if (formatIntervalLiteral(code, &iv, reinterpret_cast<char *>(s->local), &len,
                                      int32_t(p.col.columnSize), p.col.decimalDigits))
                return 1;
            s->cls = VC_TEXT;
            s->codePage = CP_UTF8;
            s->data = s->local;
            s->length = len;
            return 0;
        }
        default:
            break;
        }
        s->cls = VC_INTERVAL;
        s->codePage = code;
        return 0;
    }
    int32_t cls = valueClassOfCType(cType, p.col.unsignedFlag);
    // A negative class means that the C type has no value class, so the conversion is refused
    // before a target is looked at.
    if (cls < 0) {
        postConvError(CVT_E_RESTRICTED);
        return 1;
    }
    s->cls = cls;
    return 0;
}

// Text of a code page as ASCII with the part between its first two quotes, when it has them.
int asciiUnquoted(const Param &p, const Source &s, char *dst, XUSIZE_T room, XUSIZE_T *n) {
    // The text is first brought into dst as single bytes, so the quote search can work bytewise
    // whatever the source code page.
    if (takeAsciiText(&p.ctx->numbers, s.codePage, static_cast<const char *>(s.data), s.length, dst, room, n,
                      '*'))
        return 1;
    const char *q1 = static_cast<const char *>(std::memchr(dst, '\'', *n));
    if (q1) {
        // The search covers just the bytes behind the first quote. From {d '2024-01-15'} the
        // result is 2024-01-15; with one quote or none the text stays whole.
        const char *q2 = static_cast<const char *>(std::memchr(q1 + 1, '\'', XUSIZE_T(dst + *n - q1 - 1)));
        if (q2) {
            XUSIZE_T len = XUSIZE_T(q2 - q1 - 1);
            // The part moves towards the front of the same buffer and may overlap itself, so
            // memcpy would not do.
            std::memmove(dst, q1 + 1, len);
            *n = len;
        }
    }
    return 0;
}

// The whole UTF-16 unit is compared, not its low byte alone: 0x0141 ends in the byte of the letter
// A but is refused. Empty text passes.
bool hexDigitsValid(const unsigned char *text, XUSIZE_T chars, int unit, bool be) {
    for (XUSIZE_T i = 0; i < chars; ++i) {
        unsigned c = unit == 1 ? text[i]
                     : be      ? unsigned(text[2 * i]) << 8 | text[2 * i + 1]
                               : unsigned(text[2 * i + 1]) << 8 | text[2 * i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Turns a character limit into bytes and holds it to the buffer: 24 characters of UTF-16 need 48
// bytes, but a capacity of 40 gives 40.
int textCapacityBytes(const Param &p, XUSIZE_T chars) {
    XUSIZE_T bytes = chars * (isUtf16(p.targetCp) ? 2 : 1);
    return int(bytes < p.capacity ? bytes : p.capacity);
}

// A value of class cls written into the target class, with the parameter truncation rules.
int valueTo(const Param &p, const Source &s, int32_t cls, XUSSIZE_T capacity, int32_t scale) {
    // What capacity means depends on the class: bytes for text, but the column's precision when
    // toNumeric asks for VC_PACKED. After a failure finish is not reached, so the out length is
    // not set here.
    XUSIZE_T len = 0;
    if (convertValue(&p.ctx->numbers, s.cls, s.codePage, s.data, s.length, cls, p.targetCp, p.buffer, &len,
                     capacity, scale, CVT_TRUNC_PARAM, p.flags))
        return 1;
    finish(p, len);
    return 0;
}

int toCharacter(const Param &p, const Source &s) {
    const BaseCvtContext *ctx = p.ctx;
    if (p.targetClass != VC_TEXT) {
        postConvError(CVT_E_GENERAL);
        return 1;
    }
    switch (s.cls) {
    case VC_TEXT:
    case VC_RAW: {
        XUSIZE_T limit = p.capacity;
        XUSIZE_T sizeBytes = XUSIZE_T(p.col.columnSize) * (isUtf16(p.targetCp) ? 2 : 1);
        // Unless the context has columnSizeAsCharacter set, the column size limits the code units:
        // size 10 in UTF-16 allows 20 bytes, even in a larger buffer. With the setting on, or with
        // a size of zero, the capacity alone is the limit.
        if (!ctx->columnSizeAsCharacter && p.col.columnSize > 0 && sizeBytes < limit)
            limit = sizeBytes;
        XUSIZE_T len = 0;
        int truncated = 0;
        // Raw bytes are treated as text already in the target code page, so source and target code
        // page are the same for them.
        int64_t srcCp = s.cls == VC_RAW ? p.targetCp : s.codePage;
        if (convertText(srcCp, static_cast<const char *>(s.data), s.length, p.targetCp,
                        static_cast<char *>(p.buffer), limit, &len, &truncated, ctx->converters,
                        ctx->ignoreBlankPadding))
            return 1;
        // convertText reports a cut through truncated and not as a failure, which leaves the
        // choice between error and warning to textCut.
        if (truncated && textCut(p))
            return 1;
        finish(p, len);
        return 0;
    }
    case VC_DATE:
    case VC_TIME:
    case VC_TIMESTAMP:
    case VC_TIMEFRAC: {
        XUSIZE_T len = 0;
        if (convertDateTime(&ctx->numbers, s.cls, 0, s.data, s.length, VC_TEXT, p.targetCp, p.buffer, &len,
                            XUSSIZE_T(p.capacity), 9, CVT_TRUNC_PARAM, largestSecond(ctx), ctx->signedYears,
                            p.flags))
            return 1;
        finish(p, len);
        return 0;
    }
    case VC_GUID: {
        XUSIZE_T unit = isUtf16(p.targetCp) ? 2 : 1;
        // A GUID is written in full or not at all, so the room is checked before anything is
        // formatted.
        if (p.capacity < BASE_GUID_TEXT_LENGTH * unit) {
            // ODBC 2 is warned, and there is still no value to send.
            textCut(p);
            return 1;
        }
        SQLGUID g;
        std::memcpy(&g, s.data, sizeof g);
        char text[40];
        formatGuidText(&g, text);
        XUSIZE_T len = 0;
        if (placeAsciiText(&ctx->numbers, text, BASE_GUID_TEXT_LENGTH, p.targetCp, p.buffer, p.capacity,
                           &len))
            return 1;
        finish(p, len);
        return 0;
    }
    case VC_INTERVAL:
        postConvError(CVT_E_GENERAL);
        return 1;
    default: {
        // Numbers: text within the column size.
        XUSIZE_T chars = p.col.columnSize > 0 ? XUSIZE_T(p.col.columnSize) : p.capacity;
        // A column size of zero falls back to the capacity. textCapacityBytes then holds the limit
        // to the buffer, so the doubling for UTF-16 cannot pass its end.
        return valueTo(p, s, VC_TEXT, textCapacityBytes(p, chars), p.col.decimalDigits);
    }
    }
}

// A packed target is converted directly. For the others the value first becomes a decimal with the
// column's precision and scale, so that those limits apply whichever form is sent, and only then
// takes the target class.
int toNumeric(const Param &p, const Source &s) {
    const BaseCvtContext *ctx = p.ctx;
    if (p.targetClass == VC_PACKED)
        return valueTo(p, s, VC_PACKED, XUSSIZE_T(p.col.columnSize), p.col.decimalDigits);
    BaseDecimal d;
    // Set before the conversion: 0 goes with the column's scale, while viaOwnClass sets 1 to keep
    // the digits of a float.
    d.scientific = 0;
    XUSIZE_T len = 0;
    if (convertValue(&ctx->numbers, s.cls, s.codePage, s.data, s.length, VC_DECIMAL, 0, &d, &len,
                     XUSSIZE_T(p.col.columnSize), p.col.decimalDigits, CVT_TRUNC_PARAM, p.flags))
        return 1;
    if (p.targetClass == VC_DECIMAL) {
        std::memcpy(p.buffer, &d, sizeof d);
        finish(p, BASE_DECIMAL_LENGTH);
        return 0;
    }
    Source scaled;
    scaled.cls = VC_DECIMAL;
    scaled.data = &d;
    scaled.length = BASE_DECIMAL_LENGTH;
    XUSSIZE_T cap = p.targetClass == VC_TEXT ? textCapacityBytes(p, 256) : XUSSIZE_T(p.capacity);
    return valueTo(p, scaled, p.targetClass, cap, p.col.decimalDigits);
}

// Converts first to the class of the SQL type and then to the target, so range and truncation are
// judged by the column's type. A value for an SQL_SMALLINT sent as text thus has to fit that type
// before its digits are written.
int viaOwnClass(const Param &p, const Source &s, int32_t own, XUSIZE_T textChars) {
    const BaseCvtContext *ctx = p.ctx;
    unsigned char value[16];
    XUSIZE_T len = 0;
    if (convertValue(&ctx->numbers, s.cls, s.codePage, s.data, s.length, own, 0, value, &len, 0, 0,
                     CVT_TRUNC_PARAM, p.flags))
        return 1;
    Source mid;
    mid.cls = own;
    mid.data = value;
    mid.length = len;
    if (p.targetClass == own) {
        // The length is not compared with the capacity here: the caller must supply a buffer that
        // holds a value of this class, at most 8 bytes.
        std::memcpy(p.buffer, value, len);
        finish(p, len);
        return 0;
    }
    if (p.targetClass == VC_DECIMAL && (own == VC_DOUBLE || own == VC_REAL)) {
        // Unscaled: the form keeps the digits of the float.
        BaseDecimal *d = static_cast<BaseDecimal *>(p.buffer);
        // Written into the caller's buffer before valueTo runs, because the conversion fills that
        // same decimal.
        d->scientific = 1;
    }
    XUSSIZE_T cap = p.targetClass == VC_TEXT ? textCapacityBytes(p, textChars) : XUSSIZE_T(p.capacity);
    return valueTo(p, mid, p.targetClass, cap, p.targetClass == VC_TEXT ? 0 : p.col.decimalDigits);
}

int toDateTime(const Param &p, const Source &s) {
    const BaseCvtContext *ctx = p.ctx;
    // The kind follows the SQL type, not the application's value. A time keeps its fraction if the
    // context or the target class asks for it.
    int32_t kind = p.sqlType == SQL_TYPE_DATE ? VC_DATE
                   : p.sqlType == SQL_TYPE_TIME
                       ? (ctx->timeWithFraction || p.targetClass == VC_TIMEFRAC ? VC_TIMEFRAC : VC_TIME)
                       : VC_TIMESTAMP;
    Source in;
    // A pointer chooses between the caller's Source and the local one, so neither is copied and
    // data keeps pointing at the right storage.
    const Source *src = &s;
    if (s.cls == VC_TEXT) {
        XUSIZE_T n = 0;
        char *text = reinterpret_cast<char *>(in.local);
        if (asciiUnquoted(p, s, text, 64, &n))
            return 1;
        // A timestamp text given for a time keeps its time part.
        if (kind != VC_DATE && kind != VC_TIMESTAMP && n >= 19 && text[10] == ' ') {
            // In 2024-01-15 10:30:00 the blank is at index 10 and the time starts at 11, so
            // 10:30:00 moves to the front and its 8 characters are kept. A fraction behind the
            // seconds is dropped.
            std::memmove(text, text + 11, 8);
            n = 8;
        }
        in.cls = VC_TEXT;
        in.codePage = CP_UTF8;
        in.data = text;
        in.length = n;
        src = &in;
    }
    unsigned char value[16];
    XUSIZE_T len = 0;
    // A timestamp is held to the column's decimal digits; dates and times pass 9 here.
    int32_t precision = p.sqlType == SQL_TYPE_TIMESTAMP ? p.col.decimalDigits : 9;
    // The value is converted to its own kind first, even when text is to be sent, so the checks of
    // that kind run before anything reaches the caller's buffer.
    if (convertDateTime(&ctx->numbers, src->cls, src->codePage, src->data, src->length, kind, 0, value, &len,
                        sizeof value, precision, CVT_TRUNC_PARAM, largestSecond(ctx), ctx->signedYears,
                        p.flags))
        return 1;
    if (p.targetClass == kind) {
        std::memcpy(p.buffer, value, len);
        finish(p, len);
        return 0;
    }
    XUSIZE_T out = 0;
    int rc;
    // The range test relies on the date and time classes having adjoining numbers from VC_DATE to
    // VC_TIMEFRAC.
    if (p.targetClass == VC_TEXT || (p.targetClass >= VC_DATE && p.targetClass <= VC_TIMEFRAC))
        rc = convertDateTime(&ctx->numbers, kind, 0, value, len, p.targetClass, p.targetCp, p.buffer, &out,
                             p.targetClass == VC_TEXT ? textCapacityBytes(p, 256) : XUSSIZE_T(p.capacity), 9,
                             CVT_TRUNC_PARAM, largestSecond(ctx), ctx->signedYears, p.flags);
    else
        rc = convertValue(&ctx->numbers, kind, 0, value, len, p.targetClass, p.targetCp, p.buffer, &out,
                          XUSSIZE_T(p.capacity), p.col.decimalDigits, CVT_TRUNC_PARAM, p.flags);
    if (rc)
        return 1;
    finish(p, out);
    return 0;
}

// Used for interval and GUID text. Unlike toCharacter it does not apply the column size, and it
// passes 0 in place of the context's setting for blank padding.
int copyTextTo(const Param &p, const char *text, XUSIZE_T n, int64_t srcCp) {
    XUSIZE_T len = 0;
    int truncated = 0;
    if (convertText(srcCp, text, n, p.targetCp, static_cast<char *>(p.buffer), p.capacity, &len, &truncated,
                    p.ctx->converters, 0))
        return 1;
    if (truncated && textCut(p))
        return 1;
    finish(p, len);
    return 0;
}

int toInterval(const Param &p, const Source &s) {
    int code = intervalTypeIndex(p.sqlType);
    if (s.cls == VC_TEXT) {
        char text[kLocal];
        XUSIZE_T n = 0;
        // Of INTERVAL '3' DAY just the 3 is sent on; text without a pair of quotes is sent whole.
        if (asciiUnquoted(p, s, text, sizeof text, &n))
            return 1;
        return copyTextTo(p, text, n, CP_UTF8);
    }
    if (s.cls == VC_INTERVAL) {
        SQL_INTERVAL_STRUCT iv, conv;
        std::memcpy(&iv, s.data, sizeof iv);
        std::memset(&conv, 0, sizeof conv);
        if (convertInterval(int(s.codePage), &iv, code, &conv)) {
            XuErrorList *list = currentErrorList();
            // The general error is added when the list holds none yet, so a more exact one from
            // the conversion is not joined by a second.
            if (!list || !list->hasErrors())
                postConvError(CVT_E_RESTRICTED);
            return 1;
        }
        char text[BASE_INTERVAL_TEXT_MAX];
        XUSIZE_T n = 0;
        // The converted structure is formatted with the column's size and digits, then copied as
        // text whatever the target class, because copyTextTo writes characters.
        if (formatIntervalLiteral(code, &conv, text, &n, int32_t(p.col.columnSize), p.col.decimalDigits))
            return 1;
        return copyTextTo(p, text, n, CP_UTF8);
    }
    if (isNumberClass(s.cls) || s.cls == VC_DOUBLE || s.cls == VC_REAL) {
        XUSSIZE_T cap = p.targetClass == VC_TEXT ? textCapacityBytes(p, 256) : XUSSIZE_T(p.capacity);
        return valueTo(p, s, p.targetClass, cap, p.col.decimalDigits);
    }
    postConvError(CVT_E_RESTRICTED);
    return 1;
}

int toGuid(const Param &p, const Source &s) {
    if (s.cls == VC_GUID) {
        if (p.targetClass == VC_GUID) {
            std::memcpy(p.buffer, s.data, 16);
            finish(p, 16);
            return 0;
        }
        // With a text target this formats the GUID; for other classes toCharacter posts
        // CVT_E_GENERAL.
        return toCharacter(p, s);
    }
    if (s.cls != VC_TEXT) {
        postConvError(CVT_E_RESTRICTED);
        return 1;
    }
    // Text sent as text is copied without being parsed, so its form is not checked here.
    if (p.targetClass == VC_TEXT)
        return copyTextTo(p, static_cast<const char *>(s.data), s.length, s.codePage);
    SQLGUID g;
    int rc;
    if (s.codePage == CP_UTF16LE || s.codePage == CP_UTF16) {
        char16_t units[64];
        // Holds the copy to the 64 units of the array. An odd last byte is left out by the
        // division.
        XUSIZE_T k = s.length / 2 < 64 ? s.length / 2 : 64;
        std::memcpy(units, s.data, 2 * k);
        rc = parseGuidTextW(units, k, &g);
    } else {
        char text[80];
        XUSIZE_T k = 0;
        if (takeAsciiText(&p.ctx->numbers, s.codePage, static_cast<const char *>(s.data), s.length, text,
                          sizeof text, &k, '*'))
            return 1;
        rc = parseGuidText(text, k, &g);
    }
    if (rc)
        return 1;
    std::memcpy(p.buffer, &g, sizeof g);
    finish(p, sizeof g);
    return 0;
}

int toBinaryType(const Param &p, const Source &s) {
    const BaseCvtContext *ctx = p.ctx;
    XUSIZE_T limit = p.col.columnSize > 0 ? XUSIZE_T(p.col.columnSize) : p.capacity;
    bool textTarget = p.targetClass == VC_TEXT;
    XUSIZE_T unit = isUtf16(p.targetCp) ? 2 : 1;
    // As text each byte takes two digits, so a capacity of 40 bytes holds 20 bytes of data in a
    // single-byte code page and 10 in UTF-16.
    XUSIZE_T room = textTarget ? p.capacity / (2 * unit) : p.capacity;
    if (room < limit)
        limit = room;
    if (s.cls == VC_TEXT) {
        // Hexadecimal digits into bytes, cut to the limit.
        int utf16 = isUtf16(s.codePage);
        bool be = s.codePage == CP_UTF16BE;
        XUSIZE_T chars = utf16 ? s.length / 2 : s.length;
        XUSIZE_T bytes = chars / 2;
        XUSIZE_T keep = bytes < limit ? bytes : limit;
        const auto *text = static_cast<const unsigned char *>(s.data);
        unsigned char *dst = static_cast<unsigned char *>(p.buffer);
        unsigned char local[kLocal];
        // Binary targets are decoded straight into the caller's buffer. A text target needs the
        // bytes in between, as writeHex produces the digits from them.
        unsigned char *work = textTarget ? (keep <= sizeof local ? local : nullptr) : dst;
        if (!work) {
            postConvError(CVT_E_RANGE);
            return 1;
        }
        // A bad digit anywhere is 22018, also beyond the limit.
        if (chars % 2 || !hexDigitsValid(text, chars, utf16 ? 2 : 1, be)) {
            postConvError(CVT_E_CHAR_VALUE);
            return 1;
        }
        // The result can be ignored because the digits were checked above. That check comes first
        // so that bad text leaves the buffer untouched.
        readHex(text, 2 * keep, utf16 ? 2 : 1, be, work);
        if (bytes > keep) {
            bool onlyZeros = ctx->ignoreZeroBytes;
            XUSIZE_T step = utf16 ? 2 : 1;
            // Looks at the dropped digits only. With 0A0B00 and a limit of 2 bytes, keep is 2 and
            // the scan starts at the fifth digit; both are 0, so with ignoreZeroBytes nothing is
            // reported. The low byte is enough in UTF-16, since each unit is known to be a digit.
            for (XUSIZE_T i = 2 * keep * step; onlyZeros && i < chars * step; i += step)
                onlyZeros = text[i + (be ? 1 : 0)] == '0';
            if (!onlyZeros && textCut(p))
                return 1;
        }
        if (textTarget) {
            writeHex(work, keep, dst, int(unit), p.targetCp == CP_UTF16BE);
            finish(p, keep * 2 * unit);
        } else {
            finish(p, keep);
        }
        return 0;
    }
    if (s.cls != VC_RAW) {
        postConvError(CVT_E_RESTRICTED);
        return 1;
    }
    XUSIZE_T keep = s.length < limit ? s.length : limit;
    if (s.length > keep) {
        bool onlyZeros = ctx->ignoreZeroBytes;
        // The same rule for raw data: the cut goes unreported when ignoreZeroBytes is set and each
        // dropped byte is zero.
        for (XUSIZE_T i = keep; onlyZeros && i < s.length; ++i)
            onlyZeros = static_cast<const unsigned char *>(s.data)[i] == 0;
        if (!onlyZeros)
            postConvWarning(CVT_W_FRACTION);
    }
    if (textTarget) {
        writeHex(static_cast<const unsigned char *>(s.data), keep, static_cast<unsigned char *>(p.buffer),
                 int(unit), p.targetCp == CP_UTF16BE);
        finish(p, keep * 2 * unit);
    } else {
        std::memcpy(p.buffer, s.data, keep);
        finish(p, keep);
    }
    return 0;
}

} // namespace

// Converts in two steps: readValue classifies the application's value by its C type, then a
// function chosen by the SQL type writes it in the target class. Zero means success and 1 an
// error. Since the value is not copied first, it should not share memory with the buffer.
int convertParameterToSql(const BaseCvtContext *ctx, int32_t cType, const BaseCvtColumn &target,
                          const void *value, XUSIZE_T length, int32_t targetClass, int64_t targetCp,
                          void *buffer, XUSIZE_T *outLength, XUSIZE_T capacity, int32_t numericScale,
                          int32_t parameterNumber) {
    (void)parameterNumber;
    // An ODBC 2 application, or one with the workaround set, uses the old date codes 9 to 11. They
    // are translated before readValue, which knows the newer codes alone. The column's type is
    // translated in every case.
    if ((ctx->odbcVersion == 2 || (ctx->workarounds2 & CVT_WA2_OLD_DATE_CODES)) && cType >= 9 && cType <= 11)
        cType = modernDateType(cType);
    int32_t sqlType = modernDateType(target.sqlType);
    // Must follow the translation of the SQL type, as the default C type is derived from it.
    if (cType == SQL_C_DEFAULT)
        cType = defaultCTypeForSqlType(sqlType, 0);
    if (!outLength && targetClass == VC_TEXT) {
        // Room for the terminator behind the value.
        XUSIZE_T w = isUtf16(targetCp) ? 2 : 1;
        // A UTF-16 buffer of 20 bytes leaves 18 for data. The comparison keeps the unsigned
        // subtraction from wrapping round to a huge capacity. This has to come before Param is
        // built, which takes the reduced value.
        capacity = capacity > w ? capacity - w : 0;
    }
    Param p{ctx, target, sqlType, targetClass, targetCp, buffer, outLength, capacity, parameterFlags(ctx)};
    Source source;
    Source *s = &source;
    int rc = readValue(p, cType, value, length, numericScale, s);
    if (!rc) {
        bool extendedAsChar = sqlType >= -97 && sqlType <= -95 && ctx->extendedCharTypes;
        switch (sqlType) {
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_LONGVARCHAR:
        case SQL_WCHAR:
        case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR:
            rc = toCharacter(p, *s);
            break;
        case SQL_NUMERIC:
        case SQL_DECIMAL:
            rc = toNumeric(p, *s);
            break;
        case SQL_INTEGER:
        case SQL_SMALLINT:
        case SQL_BIT:
        case SQL_TINYINT:
        case SQL_BIGINT:
            rc = viaOwnClass(p, *s, valueClassOfSqlType(ctx, sqlType, target.unsignedFlag), 256);
            break;
        case SQL_FLOAT:
        case SQL_DOUBLE:
            rc = viaOwnClass(p, *s, VC_DOUBLE, 24);
            break;
        case SQL_REAL:
            rc = viaOwnClass(p, *s, VC_REAL, 15);
            break;
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIME:
        case SQL_TYPE_TIMESTAMP:
            rc = toDateTime(p, *s);
            break;
        case SQL_GUID:
            rc = toGuid(p, *s);
            break;
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
            rc = toBinaryType(p, *s);
            break;
        default:
            if (extendedAsChar)
                rc = toCharacter(p, *s);
            else if (sqlType >= 101 && sqlType <= 113) {
                if (s->cls == VC_PACKED || s->cls == VC_DECIMAL) {
                    if (sqlType <= 106)
                        rc = valueTo(p, *s, targetClass, XUSSIZE_T(capacity), target.decimalDigits);
                    else
                        rc = toInterval(p, *s);
                } else {
                    rc = toInterval(p, *s);
                }
            }
            break;
        }
    }
    return rc;
}

int convertToColumnClass(const BaseCvtContext *ctx, const BaseCvtColumn &column, int32_t cType,
                         const void *value, XUSIZE_T length, void *buffer, int32_t *outClass,
                         XUSIZE_T *outLength, XUSIZE_T capacity) {
    int32_t cls = valueClassOfSqlType(ctx, column.sqlType, column.unsignedFlag);
    // Set before the conversion, so the caller learns the class even when the value is refused.
    if (outClass)
        *outClass = cls;
    // The column's own class becomes the target. Its code page matters for text alone, so the
    // other classes get 0.
    return convertParameterToSql(ctx, cType, column, value, length, cls, cls == VC_TEXT ? column.codePage : 0,
                                 buffer, outLength, capacity, -1, 0);
}
