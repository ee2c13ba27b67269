/*
 * Turns one value of a source class into a target class by way of a working form. The entry point
 * reads the source into a sign and magnitude, a double, or a decimal of digits and exponent, and
 * hands it to the writer for that form. The writers pass a value on to one another when another
 * form suits the target better, so a double bound for an integer ends in the integer writer.
 * Between the writers a result of 1 is passed up as it is, without a second diagnostic. The
 * target's limits are tested before dropped digits are reported, because that report may post a
 * warning.
 */
#include "basevalc.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "basedate.h"
#include "xudate.h"
#include "xumemory.h"

namespace {

// Day numbers of 0001-01-01 and 9999-12-31, the range the calendar helpers are exact for.
constexpr int64_t kFirstDay = 1721426;
// Both ends are valid days; the span is 3652059 days, which is 9999 years of 365 days plus 2424
// leap days.
constexpr int64_t kLastDay = 5373484;

// The arguments of one convertValue call. outLength is never null here, since convertValue puts a
// local in its place, and capacity counts bytes for text but digits of precision for packed
// decimal and decimal form.
struct Conv {
    const BaseConvContext *ctx;
    int32_t srcClass;
    int32_t dstClass;
    int64_t dstCodePage;
    void *dst;
    XUSIZE_T *outLength;
    XUSSIZE_T capacity;
    int32_t scale;
    int32_t truncMode;
    int32_t flags;
};

bool isOdbc2(const Conv &c) { return (c.flags & CVF_ODBC2) != 0; }
// The ODBC 2 flag wins: with both flags set, a parameter is treated by the ODBC 2 rules.
bool isOdbc3Parameter(const Conv &c) { return !isOdbc2(c) && (c.flags & CVF_PARAMETER) != 0; }

// Returns 1 so that a writer can post and fail in one statement.
int rangeError() {
    postConvError(CVT_E_RANGE);
    return 1;
}

// Text that cannot hold its whole digits.
int textRangeError(const Conv &c) {
    postConvError(isOdbc3Parameter(c) ? CVT_E_RIGHT_TRUNC : CVT_E_RANGE);
    return 1;
}

// Fractional truncation by the truncation mode; 1 when it is an error.
int reportTruncation(const Conv &c, bool digitsDropped) {
    // The silent mode is tested first, so it also keeps ODBC 2 callers from getting a warning.
    if (c.truncMode == CVT_TRUNC_SILENT)
        return 0;
    if (c.truncMode == CVT_TRUNC_WARN || isOdbc2(c)) {
        postConvWarning(CVT_W_FRACTION);
        return 0;
    }
    // Left here are the stricter modes outside ODBC 2. The conditional binds looser than the ||,
    // so any of the three tests selects right truncation. With such a mode 1.5 into a VC_LONG is a
    // range error when it comes from writeDouble, which passes false, and a right truncation when
    // it comes from writeDecimal, which passes true.
    postConvError(digitsDropped || c.dstClass == VC_BIT || c.dstClass == VC_TEXT ? CVT_E_RIGHT_TRUNC
                                                                                 : CVT_E_RANGE);
    return 1;
}

// Capacity is in bytes and a UTF-16 character of this ASCII text takes two, so 9 bytes have room
// for 4 characters.
XUSSIZE_T textRoom(const Conv &c) { return isUtf16CodePage(c.dstCodePage) ? c.capacity / 2 : c.capacity; }

// ASCII text of at most textRoom characters into the target buffer.
int placeText(const Conv &c, const char *ascii, XUSIZE_T n, XUSIZE_T *bytes) {
    return placeAsciiText(c.ctx, ascii, n, c.dstCodePage, c.dst, XUSIZE_T(c.capacity), bytes);
}

// Copies bytes instead of assigning through a typed pointer, because the caller's buffer need not
// be aligned for T. load does the same for the source.
template <typename T> void store(void *dst, T v) { memcpy(dst, &v, sizeof v); }
template <typename T> T load(const void *src) {
    T v;
    memcpy(&v, src, sizeof v);
    return v;
}

// Declared early because writeInteger and writeDecimal call each other. The calls cannot go round
// in circles: writeInteger passes on packed and decimal form targets alone, and writeDecimal never
// sends those two back.
int writeDecimal(const Conv &c, BaseDecimal *d);

// The integer table: whether a value fits an integer, bit, date or time target.
bool integerFits(int32_t dstClass, bool negative, uint64_t mag) {
    if (mag == 0)
        return true;
    switch (dstClass) {
    case VC_BIT:
        return !negative && mag <= 1;
    case VC_TINY:
        return mag <= (negative ? 128u : 127u);
    case VC_UTINY:
        return !negative && mag <= 255;
    case VC_SHORT:
        return mag <= (negative ? 32768u : 32767u);
    case VC_USHORT:
        return !negative && mag <= 65535;
    case VC_LONG:
        return mag <= (negative ? 2147483648u : 2147483647u);
    case VC_ULONG:
        return !negative && mag <= 4294967295u;
    case VC_BIGINT:
        // The negative side reaches one further than the positive: 9223372036854775808 passes with
        // a minus sign and fails without one.
        return mag <= (uint64_t(1) << 63) - (negative ? 0 : 1);
    case VC_UBIGINT:
        return !negative;
    case VC_DATE:
    case VC_TIMESTAMP:
        return !negative && mag >= uint64_t(kFirstDay) && mag <= uint64_t(kLastDay);
    case VC_TIME:
        return !negative && mag <= 86399;
    default:
        return true;
    }
}

// Date and time targets from a day number or seconds.
int writeDayNumber(const Conv &c, int64_t day, uint32_t seconds, uint32_t fraction) {
    // Tested on the 64-bit value, before the cast to uint32_t below could wrap a negative or huge
    // day into a plausible one. The caller sets the output length.
    if (day < kFirstDay || day > kLastDay)
        return rangeError();
    uint16_t y, m, dd;
    dateFromDayNumber(uint32_t(day), &y, &m, &dd);
    if (c.dstClass == VC_DATE) {
        DATE_STRUCT v{SQLSMALLINT(y), m, dd};
        store(c.dst, v);
    } else {
        // Seconds are counted from midnight and must be below 86400: 45296 gives 12 hours, 754 %
        // 60 = 34 minutes and 56 seconds. The fraction is in nanoseconds.
        TIMESTAMP_STRUCT v{SQLSMALLINT(y),
                           m,
                           dd,
                           SQLUSMALLINT(seconds / 3600),
                           SQLUSMALLINT(seconds / 60 % 60),
                           SQLUSMALLINT(seconds % 60),
                           fraction};
        store(c.dst, v);
    }
    return 0;
}

// Integer working form (sign and magnitude) into the target.
int writeInteger(const Conv &c, bool negative, uint64_t mag) {
    // There is no negative zero in this form; clearing the sign lets zero through the unsigned
    // targets and keeps a minus out of the text.
    if (mag == 0)
        negative = false;
    // Negates in unsigned arithmetic, so that a magnitude of 2^63 becomes the smallest int64_t
    // without a signed overflow. The signed value means something only after the range test of its
    // target has passed.
    const int64_t sv = negative ? int64_t(~mag + 1) : int64_t(mag);
    // Takes the largest magnitude allowed below zero and above it. Unsigned targets pass 0 as the
    // first limit, which refuses each negative value, as zero has lost its sign above.
    auto fits = [&](uint64_t negLimit, uint64_t posLimit) {
        return negative ? mag <= negLimit : mag <= posLimit;
    };
    switch (c.dstClass) {
    case VC_TEXT: {
        char text[24];
        int len = formatIntegerAscii(negative, mag, text);
        // Whole digits are never cut: text that is too long is an error whatever the truncation
        // mode.
        if (len > textRoom(c))
            return textRangeError(c);
        XUSIZE_T bytes = 0;
        if (placeText(c, text, XUSIZE_T(len), &bytes))
            return 1;
        *c.outLength = bytes;
        // Returns here because the length of text depends on the value, while the code after the
        // switch sets the fixed size of the class.
        return 0;
    }
    case VC_BIT:
        if (!fits(0, 1))
            return rangeError();
        store<uint8_t>(c.dst, uint8_t(mag));
        break;
    case VC_TINY:
        if (!fits(128, 127))
            return rangeError();
        store<int8_t>(c.dst, int8_t(sv));
        break;
    case VC_UTINY:
        if (!fits(0, 255))
            return rangeError();
        store<uint8_t>(c.dst, uint8_t(mag));
        break;
    case VC_SHORT:
        if (!fits(32768, 32767))
            return rangeError();
        store<int16_t>(c.dst, int16_t(sv));
        break;
    case VC_USHORT:
        if (!fits(0, 65535))
            return rangeError();
        store<uint16_t>(c.dst, uint16_t(mag));
        break;
    case VC_LONG:
        if (!fits(2147483648u, 2147483647u))
            return rangeError();
        store<int32_t>(c.dst, int32_t(sv));
        break;
    case VC_ULONG:
        if (!fits(0, 4294967295u))
            return rangeError();
        store<uint32_t>(c.dst, uint32_t(mag));
        break;
    case VC_BIGINT:
        if (!fits(uint64_t(1) << 63, (uint64_t(1) << 63) - 1))
            return rangeError();
        store<int64_t>(c.dst, sv);
        break;
    case VC_UBIGINT:
        if (negative)
            return rangeError();
        store<uint64_t>(c.dst, mag);
        break;
    case VC_REAL:
        store<float>(c.dst, negative ? -float(mag) : float(mag));
        break;
    case VC_DOUBLE:
        store<double>(c.dst, negative ? -double(mag) : double(mag));
        break;
    case VC_DATE:
    case VC_TIMESTAMP:
        // A first bound that keeps the cast to int64_t exact; writeDayNumber then applies the
        // narrower calendar range.
        if (negative || mag > 2147483647u)
            return rangeError();
        if (writeDayNumber(c, int64_t(mag), 0, 0))
            return 1;
        break;
    case VC_TIME: {
        // 86399 is 23:59:59, the last second of a day.
        if (negative || mag > 86399)
            return rangeError();
        TIME_STRUCT v{SQLUSMALLINT(mag / 3600), SQLUSMALLINT(mag / 60 % 60), SQLUSMALLINT(mag % 60)};
        store(c.dst, v);
        break;
    }
    case VC_PACKED:
    case VC_DECIMAL: {
        BaseDecimal d;
        int n = formatIntegerAscii(0, mag, d.digits);
        d.digitCount = uint16_t(n);
        // The exponent counts the digits before the decimal point, so an integer has as many as it
        // has digits: 1200 is "1200" with exponent 4. The sign is kept apart, which is why the
        // digits are formatted without one.
        d.exponent = int16_t(n);
        d.negative = negative;
        d.scientific = 0;
        normaliseDecimal(&d);
        // writeDecimal sets the output length itself, so the common ending is skipped.
        return writeDecimal(c, &d);
    }
    default:
        postConvError(CVT_E_GENERAL);
        return 1;
    }
    *c.outLength = valueClassSize(c.dstClass);
    return 0;
}

int writeDecimalAsText(const Conv &c, const BaseDecimal *d) {
    const XUSSIZE_T room = textRoom(c);
    char local[1100];
    // For a negative target code page the ASCII text is built in a buffer of its own and then
    // placed. Otherwise it is built in the target itself, and placeText gets the same address as
    // source and destination.
    char *text = c.dstCodePage < 0 ? local : static_cast<char *>(c.dst);
    // The heap is used only when the room exceeds the 1100 bytes on the stack.
    if (c.dstCodePage < 0 && room > XUSSIZE_T(sizeof local)) {
        text = static_cast<char *>(ramAlloc(XUSIZE_T(room)));
        if (!text)
            return 1;
    }
    BaseTextResult res;
    int rc = writeDecimalText(d, room, c.scale, text, &res);
    // From here on 1 means that the text did not fit and still needs its diagnostic, and 2 means
    // that the failing step has dealt with that. Keeping them apart avoids posting twice.
    if (rc == 0 && res.cut && reportTruncation(c, true))
        rc = 2;
    XUSIZE_T bytes = 0;
    if (rc == 0)
        rc = placeText(c, text, res.length, &bytes) ? 2 : 0;
    // Freed ahead of the returns below, so that the failing paths release it too.
    if (text != local && text != c.dst)
        ramFree(text);
    if (rc == 1)
        return textRangeError(c);
    if (rc)
        return 1;
    // After a silent cut the caller learns the length the whole text would have had, in bytes: 10
    // characters cut to 4 in UTF-16 give 20. In the other cases it gets the bytes placed.
    const XUSIZE_T unit = isUtf16CodePage(c.dstCodePage) ? 2 : 1;
    *c.outLength =
        res.cut && c.truncMode == CVT_TRUNC_SILENT && c.dstCodePage >= 0 ? res.fullLength * unit : bytes;
    return 0;
}

int writeDouble(const Conv &c, double v) {
    switch (c.dstClass) {
    case VC_TEXT: {
        // A precision set in the context applies to finite values from a double source. Floats,
        // infinities and NaN take the general formatter below.
        if (c.ctx && c.ctx->doubleToStringPrecision && c.srcClass == VC_DOUBLE && std::isfinite(v)) {
            BaseDecimal d;
            doubleToDecimal(v, c.ctx->doubleToStringPrecision, &d);
            return writeDecimalAsText(c, &d);
        }
        BaseDecimal scratch;
        int written = 0;
        XUSIZE_T len = 0;
        if (formatFloatText(c.ctx, v, c.srcClass == VC_REAL ? VC_REAL : VC_DOUBLE, c.dst, c.capacity, &len,
                            c.dstCodePage, &scratch, &written))
            return 1;
        // With written left at 0 the formatter has put the number into scratch instead of the
        // target, and the decimal writer lays it out with scale and truncation.
        if (!written)
            return writeDecimalAsText(c, &scratch);
        *c.outLength = len;
        return 0;
    }
    case VC_BIT:
    case VC_UTINY:
    case VC_USHORT:
    case VC_ULONG:
    case VC_TIME:
    case VC_TINY:
    case VC_SHORT:
    case VC_LONG:
    case VC_DATE:
    case VC_BIGINT:
    case VC_UBIGINT: {
        // Has to come before the truncation, which would turn -0.4 into 0 and let it pass as a
        // bit.
        if (c.dstClass == VC_BIT && v < 0)
            return rangeError();
        const double t = std::trunc(v);
        bool ok;
        // A coarse range that makes the cast to uint64_t below well defined. NaN fails every one
        // of these comparisons and so ends as a range error, as do the infinities.
        switch (c.dstClass) {
        case VC_TINY:
        case VC_SHORT:
        case VC_LONG:
        case VC_DATE:
            ok = t >= -2147483648.0 && t <= 2147483647.0;
            break;
        case VC_BIGINT:
            // The upper bound is exclusive because the largest int64_t has no exact double: it
            // would round to 2^63, which is already too large. The unsigned case does the same
            // with 2^64.
            ok = t >= -9223372036854775808.0 && t < 9223372036854775808.0;
            break;
        case VC_UBIGINT:
            ok = t >= 0 && t < 18446744073709551616.0;
            break;
        default:
            ok = t >= 0 && t <= 4294967295.0;
        }
        if (!ok)
            return rangeError();
        // Narrows the coarse range to the real target, so 300 for a VC_TINY is refused before any
        // truncation is reported.
        if (!integerFits(c.dstClass, t < 0, uint64_t(std::fabs(t))))
            return rangeError();
        // A lost fraction is reported under ODBC 2, for results, for text sources and for bits. In
        // the remaining cases it is dropped without a word.
        if (t != v &&
            (isOdbc2(c) || (c.flags & CVF_RESULT) || c.srcClass == VC_TEXT || c.dstClass == VC_BIT) &&
            reportTruncation(c, false))
            return 1;
        const bool negative = t < 0;
        const uint64_t mag = uint64_t(std::fabs(t)); // below 2^64 by the range check
        return writeInteger(c, negative, mag);
    }
    case VC_REAL:
        // The limit is the largest float. Infinities and NaN pass, since float can hold them; a
        // finite double beyond the limit must not turn into an infinity.
        if (std::isfinite(v) && std::fabs(v) > 3.4028234663852886e38)
            return rangeError();
        store<float>(c.dst, float(v));
        break;
    case VC_DOUBLE:
        store<double>(c.dst, v);
        break;
    case VC_TIMESTAMP: {
        if (!std::isfinite(v))
            return rangeError();
        // The whole part is the day and the rest is the time since midnight, in units of 8.64e13
        // nanoseconds a day: 2451545.75 is 2000-01-01 18:00:00.
        const double day = std::floor(v);
        if (day < double(kFirstDay) || day > double(kLastDay))
            return rangeError();
        int64_t ns = std::llround((v - day) * 8.64e13);
        int64_t dayNumber = int64_t(day);
        // Rounding can reach a full day, which would show as hour 24. It is carried to the next
        // day instead, and writeDayNumber refuses the carry past the last day.
        if (ns >= 86400000000000LL) {
            ns -= 86400000000000LL;
            ++dayNumber;
        }
        if (writeDayNumber(c, dayNumber, uint32_t(ns / 1000000000), uint32_t(ns % 1000000000)))
            return 1;
        break;
    }
    case VC_PACKED:
    case VC_DECIMAL: {
        if (!std::isfinite(v))
            return rangeError();
        BaseDecimal d;
        // Works with 7 significant digits from a float and 15 from a double, and one more of each
        // when the target precision is 38.
        int digits = c.srcClass == VC_REAL ? 7 : 15;
        if (c.capacity == 38)
            ++digits;
        doubleToDecimal(v, digits, &d);
        normaliseDecimal(&d);
        d.scientific = 0;
        return writeDecimal(c, &d);
    }
    default:
        postConvError(CVT_E_GENERAL);
        return 1;
    }
    *c.outLength = valueClassSize(c.dstClass);
    return 0;
}

// Integer digits of a decimal form as a magnitude; false when there are more than `maxDigits` of
// them or the magnitude passes `limit`.
bool integerPart(const BaseDecimal *d, int maxDigits, uint64_t limit, uint64_t *mag) {
    const int e = d->exponent;
    // With no digits before the point, as in 0.05, the integer part is zero whatever digits
    // follow.
    if (e <= 0) {
        *mag = 0;
        return true;
    }
    if (e > maxDigits)
        return false;
    uint64_t v = 0;
    for (int i = 0; i < e; ++i) {
        // Places past the stored digits are zeros: digits "12" with exponent 4 read as 1200.
        unsigned digit = i < d->digitCount ? unsigned(d->digits[i] - '0') : 0;
        // Tests before multiplying, so v never overflows. With the limit 4294967295 and v at
        // 429496729, a next digit of 5 passes, as 4294967290 / 10 is 429496729, while 6 gives 428
        // at the end of that quotient's place and fails.
        if (v > (limit - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    *mag = v;
    return true;
}

int writePacked(const Conv &c, const BaseDecimal *d) {
    const int p = int(c.capacity), s = c.scale;
    // Here capacity is the precision. A scale above it would leave less than no room for whole
    // digits.
    if (p < 1 || p > 999 || s > p)
        return rangeError();
    const int n = d->digitCount, e = d->exponent;
    const bool zero = n == 1 && d->digits[0] == '0';
    // Precision 5 with scale 2 leaves 3 whole digits, so 1234 is refused. Zero is exempt because
    // its exponent says nothing about its size.
    if (!zero && e > p - s)
        return rangeError();
    // The last half byte holds the sign, so the digits fill an odd number of them. Precisions 4
    // and 5 both use 5 in 3 bytes, and for 4 the first one stays zero.
    const int nibbles = p % 2 ? p : p + 1;
    const XUSIZE_T bytes = XUSIZE_T(p + 2) / 2;
    unsigned char *out = static_cast<unsigned char *>(c.dst);
    memset(out, 0, bytes);
    bool dropped = false, anyDigit = false;
    for (int i = 0; i < n && !zero; ++i) {
        const int power = e - 1 - i; // place of the digit
        // Digits below the scale are cut, not rounded, and only a nonzero one counts as a loss.
        if (power < -s) {
            dropped = dropped || d->digits[i] != '0';
            continue;
        }
        // Counts half bytes from the left, high half first. For 123.45 with precision 5 and scale
        // 2 the 1 has power 2 and lands at 0, the 5 has power -2 and lands at 4, giving the bytes
        // 12 34 5C.
        const int nib = nibbles - s - 1 - power;
        const unsigned digit = unsigned(d->digits[i] - '0');
        anyDigit = anyDigit || digit;
        out[nib / 2] |= static_cast<unsigned char>(nib % 2 ? digit : digit << 4);
    }
    // The minus sign needs a nonzero digit in the result, so -0.001 at scale 2 is written as a
    // positive zero.
    out[bytes - 1] |= (d->negative && anyDigit) ? 0x0D : 0x0C;
    // Outside ODBC 2 the dropped digits go unreported here.
    if (dropped && isOdbc2(c) && reportTruncation(c, true))
        return 1;
    *c.outLength = bytes;
    return 0;
}

int writeDecimalForm(const Conv &c, BaseDecimal *d) {
    BaseDecimal *out = static_cast<BaseDecimal *>(c.dst);
    // Reads the target before writing to it, so the caller must have set this field beforehand.
    // Nonzero asks for the value as it is, with neither precision nor scale applied. The copy
    // takes the 8 bytes ahead of the digits and the digits in use.
    if (out->scientific) {
        memcpy(out, d, 8 + d->digitCount);
        *c.outLength = BASE_DECIMAL_LENGTH;
        return 0;
    }
    const int p = int(c.capacity), s = c.scale;
    int n = d->digitCount;
    bool zero = n == 1 && d->digits[0] == '0';
    bool cut = false;
    if (!zero && (s >= 0 || c.truncMode != CVT_TRUNC_PARAM)) {
        // How many leading digits survive the scale: 12.345 has exponent 2, so scale 2 keeps 4 of
        // its 5 digits. Zero or less means that all of them lie below the last place.
        const int keep = d->exponent + s; // digits up to the scale
        // A negative scale takes multiples of its power of ten and nothing else. At scale -2
        // digits "12" with exponent 4 pass, while "125" with exponent 4 has a digit too many and
        // is an error, not a rounding.
        if (s < 0 && (d->exponent <= -s || n > keep))
            return rangeError();
        if (keep < n) {
            cut = true;
            // Rounds halves away from zero, and only in rounding mode 1. With keep below zero the
            // first dropped place is an implied 0, so there is nothing to round up.
            const bool roundUp = c.ctx && c.ctx->roundingMode == 1 && keep >= 0 && d->digits[keep] >= '5';
            n = keep > 0 ? keep : 0;
            if (roundUp) {
                // Skips the nines that the carry turns into zeros; they are dropped by shortening
                // n. 1.29 at scale 1 becomes 1.3.
                int i = n - 1;
                while (i >= 0 && d->digits[i] == '9')
                    --i;
                // All kept digits were nines, or none were kept: 9.99 at scale 1 becomes a single
                // 1 with exponent 2, which is 10.
                if (i < 0) {
                    d->digits[0] = '1';
                    n = 1;
                    ++d->exponent;
                } else {
                    ++d->digits[i];
                    n = i + 1;
                }
            }
            // Nothing is left, as for 0.004 at scale 2. The zero gets the one form the tests here
            // know, a single '0', and loses its sign.
            if (n == 0) {
                zero = true;
                d->digits[0] = '0';
                n = 1;
                d->exponent = 1;
                d->negative = 0;
            }
            d->digitCount = uint16_t(n);
            normaliseDecimal(d);
            n = d->digitCount;
            zero = n == 1 && d->digits[0] == '0';
        }
    }
    // Tested after rounding, because a carry can add a whole digit: 99.95 with precision 3 and
    // scale 1 becomes 100.0, which no longer fits.
    if (!zero && d->exponent > p - s)
        return rangeError();
    if (cut && reportTruncation(c, true))
        return 1;
    d->scientific = 0;
    // Copies only the digits in use, although the reported length is that of the full form. The
    // bytes after them keep what the target held.
    memcpy(out, d, 8 + n);
    *c.outLength = BASE_DECIMAL_LENGTH;
    return 0;
}

int writeDecimal(const Conv &c, BaseDecimal *d) {
    const int n = d->digitCount, e = d->exponent;
    // More digits than places before the point means a fraction: 1.5 is "15" with exponent 1.
    const bool hasFraction = n > e;
    switch (c.dstClass) {
    case VC_TEXT:
        return writeDecimalAsText(c, d);
    case VC_BIGINT:
    case VC_UBIGINT: {
        uint64_t mag = 0;
        if (!integerPart(d, 20, ~uint64_t(0), &mag))
            return rangeError();
        const bool negative = d->negative && mag != 0;
        // The test precedes the truncation report, and -0.5 passes for the unsigned target because
        // its magnitude is already 0.
        if (c.dstClass == VC_UBIGINT ? negative : mag > (uint64_t(1) << 63) - (negative ? 0 : 1))
            return rangeError();
        if (hasFraction && ((c.flags & CVF_RESULT) || c.srcClass == VC_TEXT) && reportTruncation(c, true))
            return 1;
        return writeInteger(c, negative, mag);
    }
    case VC_BIT:
    case VC_TINY:
    case VC_UTINY:
    case VC_SHORT:
    case VC_USHORT:
    case VC_LONG:
    case VC_ULONG:
    case VC_DATE:
    case VC_TIME: {
        uint64_t mag = 0;
        // These targets need no more than 32 bits, so ten digits and that limit suffice;
        // integerFits then applies the exact range.
        if (!integerPart(d, 10, 4294967295u, &mag))
            return rangeError();
        const bool zero = n == 1 && d->digits[0] == '0';
        // ODBC: a negative value is out of range for a bit, even above -1.
        if (c.dstClass == VC_BIT && d->negative && !zero)
            return rangeError();
        const bool negative = d->negative && mag != 0;
        if (negative && mag > 2147483648u)
            return rangeError();
        // The range of the target before the warning, so that a failure posts one record.
        if (!integerFits(c.dstClass, negative, mag))
            return rangeError();
        if (hasFraction && reportTruncation(c, true))
            return 1;
        return writeInteger(c, negative, mag);
    }
    case VC_TIMESTAMP:
        // A whole day number goes through the integer path without becoming a double. Below ten
        // digits integerPart cannot fail, so its result is not looked at.
        if (!hasFraction && e < 10) {
            uint64_t mag = 0;
            integerPart(d, 10, ~uint64_t(0), &mag);
            return writeInteger(c, d->negative && mag, mag);
        }
        [[fallthrough]];
    case VC_REAL:
    case VC_DOUBLE: {
        // The largest double, about 1.8e308, has 309 digits before the point, so anything longer
        // overflows without being parsed.
        if (e > 309)
            return rangeError();
        char text[1010];
        memcpy(text, d->digits, n);
        int len = n;
        text[len++] = 'e';
        // The digits are read as an integer and the power of ten makes up for it: 1.5 becomes
        // "15e-1".
        len += formatIntegerAscii(e - n < 0, uint64_t(std::abs(e - n)), text + len);
        double v = 0;
        // Parses straight to float; going through double would round twice and could miss the
        // nearest float.
        if (c.dstClass == VC_REAL) {
            float f = 0;
            std::from_chars_result r = std::from_chars(text, text + len, f);
            if (r.ec == std::errc::result_out_of_range) {
                // from_chars gives the same error for too large and too small. A positive exponent
                // tells an overflow, which is refused; otherwise the value is too close to zero
                // and becomes 0.
                if (e > 0)
                    return rangeError();
                f = 0;
            }
            store<float>(c.dst, d->negative ? -f : f);
            *c.outLength = sizeof(float);
            return 0;
        }
        std::from_chars_result r = std::from_chars(text, text + len, v);
        if (r.ec == std::errc::result_out_of_range) {
            if (e > 0)
                return rangeError();
            v = 0;
        }
        return writeDouble(c, d->negative ? -v : v);
    }
    case VC_PACKED:
        return writePacked(c, d);
    case VC_DECIMAL:
        return writeDecimalForm(c, d);
    default:
        postConvError(CVT_E_GENERAL);
        return 1;
    }
}

int readPacked(const unsigned char *src, XUSIZE_T n, int32_t scale, BaseDecimal *d) {
    if (n == 0 || n > 500) {
        postConvError(CVT_E_CHAR_VALUE);
        return 1;
    }
    int k = 0;
    // Each byte holds two digits, high half first, except that the last half is the sign: 500
    // bytes give 999 digits.
    for (XUSIZE_T i = 0; i < 2 * n - 1; ++i) {
        unsigned nib = i % 2 ? src[i / 2] & 0x0F : src[i / 2] >> 4;
        if (nib > 9) {
            postConvError(CVT_E_CHAR_VALUE);
            return 1;
        }
        d->digits[k++] = char('0' + nib);
    }
    d->digitCount = uint16_t(k);
    // The bytes 12 34 5C with scale 2 give five digits and exponent 3, which is 123.45.
    d->exponent = int16_t(k - scale);
    // Only D is negative. Every other sign half byte is taken as positive, without an error.
    d->negative = (src[n - 1] & 0x0F) == 0x0D;
    d->scientific = 0;
    normaliseDecimal(d);
    return 0;
}

// Plain integer text, the common case of integer columns, read without a decimal form.
bool plainInteger(const char *text, XUSIZE_T n, bool *negative, uint64_t *mag) {
    // False is not an error: the caller falls back to the full parser, which covers blanks, points
    // and exponents. The magnitude is set only on success.
    if (n == 0 || n > 20)
        return false;
    XUSIZE_T i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (i == n || n - i > 19) // 19 digits never overflow
        return false;
    *negative = text[0] == '-';
    uint64_t v = 0;
    for (; i < n; ++i) {
        // A character below '0' wraps to a huge unsigned number, so one comparison rejects both
        // sides.
        const unsigned digit = unsigned(static_cast<unsigned char>(text[i])) - '0';
        if (digit > 9)
            return false;
        v = v * 10 + digit;
    }
    *mag = v;
    return true;
}

// The server writes float infinities and NaN as words: 1 Infinity, 2 -Infinity, 3 NaN, 0 none.
int specialFloatWord(int64_t codePage, const char *text, XUSIZE_T n) {
    char buffer[16];
    XUSIZE_T len = 0;
    if (codePage < 0)
        return 0;
    if (isUtf16CodePage(codePage)) {
        const bool big = codePage == CP_UTF16BE;
        for (XUSIZE_T i = 0; i + 1 < n; i += 2) {
            const unsigned u = big ? unsigned(uint8_t(text[i])) << 8 | uint8_t(text[i + 1])
                                   : unsigned(uint8_t(text[i])) | unsigned(uint8_t(text[i + 1])) << 8;
            // Blanks are skipped wherever they stand, not only at the ends.
            if (u == ' ')
                continue;
            if (u >= 128 || len == sizeof buffer)
                return 0;
            buffer[len++] = char(u);
        }
    } else {
        for (XUSIZE_T i = 0; i < n; ++i) {
            if (text[i] == ' ')
                continue;
            if (len == sizeof buffer)
                return 0;
            buffer[len++] = text[i];
        }
    }
    auto is = [&](const char *word) {
        const XUSIZE_T w = strlen(word);
        if (w != len)
            return false;
        // The words are given in lower case, and setting bit 0x20 folds the letters of the text to
        // match.
        for (XUSIZE_T i = 0; i < w; ++i)
            if ((buffer[i] | 0x20) != word[i] && buffer[i] != word[i])
                return false;
        return true;
    };
    return is("infinity") ? 1 : is("-infinity") ? 2 : is("nan") ? 3 : 0;
}

// First character that is not a blank is a letter, or a sign followed by one.
bool mayBeWord(int64_t codePage, const char *text, XUSIZE_T n) {
    const XUSIZE_T step = isUtf16CodePage(codePage) ? 2 : 1;
    // The byte of a character that holds its ASCII value: the second one in big-endian UTF-16.
    const XUSIZE_T at = codePage == CP_UTF16BE ? 1 : 0;
    XUSIZE_T i = 0;
    while (i + step <= n && text[i + at] == ' ')
        i += step;
    if (i + step <= n && text[i + at] == '-')
        i += step;
    if (i + step > n)
        return false;
    // A cheap filter that keeps ordinary numbers away from the word comparison. A hit proves
    // nothing yet; specialFloatWord decides.
    const char c = char(text[i + at] | 0x20);
    return c == 'i' || c == 'n';
}

} // namespace

XUSIZE_T valueClassSize(int32_t valueClass) {
    switch (valueClass) {
    case VC_BIT:
    case VC_TINY:
    case VC_UTINY:
        return 1;
    case VC_SHORT:
    case VC_USHORT:
        return 2;
    case VC_LONG:
    case VC_ULONG:
    case VC_REAL:
        return 4;
    case VC_BIGINT:
    case VC_UBIGINT:
    case VC_DOUBLE:
        return 8;
    case VC_DATE:
    case VC_TIME:
        return 6;
    case VC_TIMESTAMP:
    case VC_GUID:
        return 16;
    case VC_TIMEFRAC:
        return 12;
    case VC_DECIMAL:
        return BASE_DECIMAL_LENGTH;
    // Zero means no fixed size, as for text and packed decimal, whose lengths their writers set.
    default:
        return 0;
    }
}

int convertValue(const BaseConvContext *ctx, int32_t srcClass, int64_t srcCodePage, const void *src,
                 XUSIZE_T srcLength, int32_t dstClass, int64_t dstCodePage, void *dst, XUSIZE_T *outLength,
                 XUSSIZE_T capacity, int32_t scale, int32_t truncMode, int32_t flags) {
    // Stands in for a missing outLength, so that the writers need no null test.
    XUSIZE_T ignored = 0;
    const Conv c{ctx,      srcClass, dstClass,  dstCodePage, dst, outLength ? outLength : &ignored,
                 capacity, scale,    truncMode, flags};
    switch (srcClass) {
    case VC_TEXT: {
        // The shortcut relies on the integer classes lying between VC_BIT and VC_UBIGINT in value,
        // and on digits being single bytes. Text that it does not take goes on to the parser
        // below.
        if (dstClass >= VC_BIT && dstClass <= VC_UBIGINT && srcCodePage >= 0 &&
            !isUtf16CodePage(srcCodePage)) {
            bool negative = false;
            uint64_t mag = 0;
            if (plainInteger(static_cast<const char *>(src), srcLength, &negative, &mag))
                return writeInteger(c, negative, mag);
        }
        if (srcLength && mayBeWord(srcCodePage, static_cast<const char *>(src), srcLength)) {
            if (int word = specialFloatWord(srcCodePage, static_cast<const char *>(src), srcLength)) {
                const double v = word == 1   ? HUGE_VAL
                                 : word == 2 ? -HUGE_VAL
                                             : std::numeric_limits<double>::quiet_NaN();
                if (dstClass == VC_REAL) {
                    store<float>(dst, float(v));
                    *c.outLength = sizeof(float);
                    return 0;
                }
                // Infinity and NaN exist in floats and text only; every other target gets a range
                // error.
                if (dstClass == VC_DOUBLE || dstClass == VC_TEXT)
                    return writeDouble(c, v);
                return rangeError();
            }
        }
        BaseDecimal d;
        if (parseNumberText(ctx, srcCodePage, static_cast<const char *>(src), srcLength, &d))
            return 1;
        normaliseDecimal(&d);
        return writeDecimal(c, &d);
    }
    case VC_BIT: {
        uint8_t b = load<uint8_t>(src);
        if (b > 1) {
            postConvError(CVT_E_CHAR_VALUE);
            return 1;
        }
        return writeInteger(c, false, b);
    }
    case VC_TINY: {
        int8_t v = load<int8_t>(src);
        // Widened before negating, so that -128 gives 128, which int8_t cannot hold.
        return writeInteger(c, v < 0, uint64_t(v < 0 ? -int64_t(v) : v));
    }
    case VC_UTINY:
        return writeInteger(c, false, load<uint8_t>(src));
    case VC_SHORT: {
        int16_t v = load<int16_t>(src);
        return writeInteger(c, v < 0, uint64_t(v < 0 ? -int64_t(v) : v));
    }
    case VC_USHORT:
        return writeInteger(c, false, load<uint16_t>(src));
    case VC_LONG: {
        int32_t v = load<int32_t>(src);
        return writeInteger(c, v < 0, uint64_t(v < 0 ? -int64_t(v) : v));
    }
    case VC_ULONG:
        return writeInteger(c, false, load<uint32_t>(src));
    case VC_BIGINT: {
        int64_t v = load<int64_t>(src);
        // Negated as unsigned, because the smallest int64_t has no positive counterpart: it gives
        // 2^63.
        return writeInteger(c, v < 0, v < 0 ? ~uint64_t(v) + 1 : uint64_t(v));
    }
    case VC_UBIGINT:
        return writeInteger(c, false, load<uint64_t>(src));
    case VC_PACKED: {
        BaseDecimal d;
        // The one scale of the call describes the packed source here and the target as well.
        if (readPacked(static_cast<const unsigned char *>(src), srcLength, scale, &d))
            return 1;
        return writeDecimal(c, &d);
    }
    case VC_DECIMAL: {
        BaseDecimal d;
        const BaseDecimal *s = static_cast<const BaseDecimal *>(src);
        // Limits the count before the copy, so that a wrong one cannot run past d. Only the digits
        // in use are read, so the source need not be a full-size form.
        const int n = s->digitCount > BASE_DECIMAL_DIGITS ? BASE_DECIMAL_DIGITS : s->digitCount;
        memcpy(&d, s, 8 + XUSIZE_T(n));
        d.digitCount = uint16_t(n);
        normaliseDecimal(&d);
        return writeDecimal(c, &d);
    }
    case VC_REAL: {
        float f = load<float>(src);
        // Copied as it is, without the detour through double and its range test.
        if (dstClass == VC_REAL) {
            store<float>(dst, f);
            *c.outLength = sizeof f;
            return 0;
        }
        return writeDouble(c, double(f));
    }
    case VC_DOUBLE:
        return writeDouble(c, load<double>(src));
    case VC_DATE: {
        DATE_STRUCT v = load<DATE_STRUCT>(src);
        // The calendar helpers index tables by month: never hand them a date that is not one.
        if (validateDate(v.year, v.month, v.day, 0))
            return 1;
        uint32_t day = dayNumberFromDate(uint16_t(v.year), v.month, v.day);
        return writeInteger(c, false, day);
    }
    case VC_TIME: {
        TIME_STRUCT v = load<TIME_STRUCT>(src);
        // The fields are not checked here. A time target is still bounded, since writeInteger
        // refuses more than 86399 seconds.
        return writeInteger(c, false, uint64_t(v.hour) * 3600 + v.minute * 60 + v.second);
    }
    case VC_TIMEFRAC: {
        BaseTimeFraction v = load<BaseTimeFraction>(src);
        const uint64_t seconds = uint64_t(v.hour) * 3600 + v.minute * 60 + v.second;
        // Whole seconds stay an exact integer. Only a fraction, in nanoseconds, needs a double:
        // 01:00:00 and 500000000 give 3600.5.
        if (v.fraction == 0)
            return writeInteger(c, false, seconds);
        return writeDouble(c, double(seconds) + v.fraction / 1e9);
    }
    case VC_TIMESTAMP: {
        TIMESTAMP_STRUCT v = load<TIMESTAMP_STRUCT>(src);
        if (validateDate(v.year, v.month, v.day, 0))
            return 1;
        uint32_t day = dayNumberFromDate(uint16_t(v.year), v.month, v.day);
        // Midnight keeps the plain day number. Any other time becomes a fraction of the day, so
        // 18:00:00 adds 64800 / 86400 = 0.75, the reverse of what writeDouble does for a
        // timestamp.
        if (v.hour == 0 && v.minute == 0 && v.second == 0 && v.fraction == 0)
            return writeInteger(c, false, day);
        return writeDouble(c, day + (v.hour * 3600.0 + v.minute * 60.0 + v.second) / 86400.0 +
                                  v.fraction / 8.64e13);
    }
    default:
        postConvError(CVT_E_GENERAL);
        return 1;
    }
}
