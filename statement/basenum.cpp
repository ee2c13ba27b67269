/*
 * Converts numbers between text, doubles, integers, the decimal form and the 16-byte mantissa of
 * SQL_NUMERIC_STRUCT. Text coming in is reduced to ASCII by takeAsciiText where its code page
 * needs it, then read by parseNumberText into a BaseDecimal; text going out is laid out in ASCII
 * first, and formatFloatText passes its result to placeAsciiText for the target code page. In a
 * BaseDecimal, digitCount minus exponent is the number of fraction digits, and the writers and the
 * structure conversion expect zero as the single digit 0 and no surplus zeros elsewhere, which the
 * parser and normaliseDecimal deliver. A negative code page selects the UTF-8 hook of the context.
 * Nothing is kept between calls; results and scratch space belong to the caller.
 */
#include "basenum.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <unicode/uchar.h>

#include "baseerr.h"
#include "xuerror.h"
#include "xumemory.h"

// A message number of 0 picks the default message of the code. The internal code is set on the
// record after posting, and the same record is returned so that a caller can add to it.
XuError *postConvError(uint16_t code, uint16_t messageNumber) {
    XuError *record = postError(messageNumber ? messageNumber : defaultMessageOfCode(code));
    record->setInternalCode(code);
    return record;
}

// For conversions that go on with a reduced result: decimalToNumericStruct posts this when it
// drops digits and still returns 0.
XuError *postConvWarning(uint16_t code, uint16_t messageNumber) {
    XuError *record = postWarning(messageNumber ? messageNumber : defaultMessageOfCode(code));
    record->setInternalCode(code);
    return record;
}

namespace {

// Shift_JIS and its Windows form write the full-width blank as 0x81 0x40.
bool hasFullWidthBlank(int64_t codePage) {
    return codePage == 17 || codePage == 2024 || codePage == 2000000932;
}

// Bytes of the blank at p (0 when there is none).
inline int blankAt(const unsigned char *p, const unsigned char *end, bool fullWidth) {
    // Reads a byte at once, so p must be below end; the callers' loops test that first.
    unsigned char c = *p;
    if (c == ' ' || (c >= '\t' && c <= '\r'))
        return 1;
    // The length test keeps a lone 0x81 at the end of the text from causing a read past it.
    if (fullWidth && c == 0x81 && end - p >= 2 && p[1] == 0x40)
        return 2;
    return 0;
}

// Assembling the unit from single bytes needs no alignment and gives the same result on any host
// byte order.
inline char16_t unitAt(const unsigned char *p, bool bigEndian) {
    return bigEndian ? char16_t(p[0] << 8 | p[1]) : char16_t(p[0] | p[1] << 8);
}

} // namespace

// The two failures differ: 1 means a unit was refused and nothing has been posted, 2 means the
// hook failed or is absent. parseNumberText depends on this, posting its own error for 1 but not
// for 2.
int takeAsciiText(const BaseConvContext *ctx, int64_t codePage, const char *src, XUSIZE_T n, char *dst,
                  XUSIZE_T room, XUSIZE_T *length, char nonAscii) {
    if (codePage < 0) {
        if (!ctx || !ctx->convertUtf8) {
            postConvError(CVT_E_GENERAL);
            return 2;
        }
        return ctx->convertUtf8(ctx->owner, 1, -codePage, src, n, dst, room, length) ? 2 : 0;
    }
    if (!isUtf16CodePage(codePage)) {
        XUSIZE_T k = n < room ? n : room;
        memcpy(dst, src, k);
        *length = k;
        return 0;
    }
    bool big = codePage == CP_UTF16BE;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(src);
    XUSIZE_T units = n / 2, first = 0;
    // Blanks are skipped before room is applied, so padding in front of the value does not use up
    // the output space. An odd last byte is ignored because units is n / 2.
    while (first < units && u_isWhitespace(unitAt(p + 2 * first, big)))
        ++first;
    // Comparing the remaining count with room, rather than adding first, picks the end of the
    // stretch that fits; trailing blanks are then trimmed from that stretch.
    XUSIZE_T last = units - first > room ? first + room : units;
    while (last > first && u_isWhitespace(unitAt(p + 2 * (last - 1), big)))
        --last;
    XUSIZE_T k = 0;
    for (XUSIZE_T i = first; i < last; ++i) {
        char16_t u = unitAt(p + 2 * i, big);
        if (u >= 128) {
            if (!nonAscii)
                return 1;
            u = static_cast<unsigned char>(nonAscii);
        }
        dst[k++] = static_cast<char>(u);
    }
    *length = k;
    return 0;
}

// The hook receives room, but the narrow and UTF-16 branches write n or 2n bytes without testing
// it. The caller must have checked the space, as formatFloatText does by counting characters
// first.
int placeAsciiText(const BaseConvContext *ctx, const char *ascii, XUSIZE_T n, int64_t codePage, void *dst,
                   XUSIZE_T room, XUSIZE_T *bytes) {
    unsigned char *out = static_cast<unsigned char *>(dst);
    if (codePage < 0) {
        if (!ctx || !ctx->convertUtf8) {
            postConvError(CVT_E_GENERAL);
            return 1;
        }
        return ctx->convertUtf8(ctx->owner, 0, -codePage, ascii, n, static_cast<char *>(dst), room, bytes);
    }
    if (!isUtf16CodePage(codePage)) {
        // The source may overlap the target, hence memmove; text already in place needs no copy.
        if (ascii != dst)
            memmove(out, ascii, n);
        *bytes = n;
        return 0;
    }
    // Widened from the end, so the ASCII text may already sit at the start of dst.
    bool big = codePage == CP_UTF16BE;
    for (XUSIZE_T i = n; i-- > 0;) {
        // The byte is read before either write because at i = 0 the source byte is itself
        // overwritten. At i = 1 bytes 2 and 3 are written, leaving the unread byte 0 intact.
        unsigned char c = static_cast<unsigned char>(ascii[i]);
        out[2 * i + (big ? 1 : 0)] = c;
        out[2 * i + (big ? 0 : 1)] = 0;
    }
    *bytes = 2 * n;
    return 0;
}

// Blanks among the outer digits count as zeros. Trailing zeros can go without touching the
// exponent, while each leading zero lowers it by one: "00120" with exponent 5 becomes "12" with
// exponent 3, still 120.
void normaliseDecimal(BaseDecimal *d) {
    int n = d->digitCount > BASE_DECIMAL_DIGITS ? BASE_DECIMAL_DIGITS : d->digitCount;
    int lead = 0;
    while (lead < n && (d->digits[lead] == '0' || d->digits[lead] == ' '))
        ++lead;
    while (n > lead && (d->digits[n - 1] == '0' || d->digits[n - 1] == ' '))
        --n;
    int32_t exponent = int32_t(d->exponent) - lead;
    // An exponent too small for 16 bits is treated as underflow and gives zero, like a number with
    // no digits left. The subtraction above is done in 32 bits so that this test sees the true
    // value.
    if (n == lead || exponent < INT16_MIN) {
        d->digits[0] = '0';
        d->digitCount = 1;
        d->exponent = 1;
        d->negative = 0;
        return;
    }
    if (lead)
        memmove(d->digits, d->digits + lead, n - lead);
    d->digitCount = uint16_t(n - lead);
    d->exponent = int16_t(exponent);
    d->negative = d->negative ? 1 : 0;
}

// Reads from the start of the text and leaves whatever follows the digits to the caller. Since
// success consumes at least one digit, 0 is free to mean failure.
int parseExponent(const char *text, XUSIZE_T length, int16_t *value) {
    XUSIZE_T i = 0;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    XUSIZE_T start = i;
    int32_t v = 0;
    // The negative side reaches one further, so -32768 is accepted and 32768 is not.
    const int32_t limit = negative ? 32768 : 32767;
    while (i < length && text[i] >= '0' && text[i] <= '9') {
        v = v * 10 + (text[i] - '0');
        // Testing after each digit keeps v small enough that a long run of digits cannot overflow
        // 32 bits.
        if (v > limit)
            return 0;
        ++i;
    }
    if (i == start)
        return 0;
    *value = int16_t(negative ? -v : v);
    return int(i);
}

// Accepts blanks, a sign, more blanks, digits with at most one point, an exponent and closing
// blanks. The result already has no surplus zeros, so it needs no normalising. On failure, digits
// of out may have been overwritten.
int parseNumberText(const BaseConvContext *ctx, int64_t codePage, const char *text, XUSIZE_T length,
                    BaseDecimal *out) {
    char buffer[1024];
    if (codePage < 0 || isUtf16CodePage(codePage)) {
        XUSIZE_T n = 0;
        int rc = takeAsciiText(ctx, codePage, text, length, buffer, sizeof buffer, &n, 0);
        if (rc == 2)
            return 1;
        if (rc == 1) {
            postConvError(CVT_E_CHAR_VALUE);
            return 1;
        }
        text = buffer;
        length = n;
    }
    const bool fullWidth = codePage >= 0 && hasFullWidthBlank(codePage);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *end = p + length;
    int b;
    while (p < end && (b = blankAt(p, end, fullWidth)) != 0)
        p += b;
    // Empty or blank text is an error, not zero.
    if (p == end) {
        postConvError(CVT_E_CHAR_VALUE);
        return 1;
    }
    int negative = 0;
    if (*p == '+' || *p == '-') {
        negative = *p++ == '-';
        while (p < end && (b = blankAt(p, end, fullWidth)) != 0)
            p += b;
    }
    // exponent counts the places before the point, going negative for zeros right after it. "1200"
    // gives digits "12" and exponent 4; "0.0120" gives "12" and exponent -1, that is 0.12 x 10^-1.
    int32_t exponent = 0;
    int count = 0, pendingZeros = 0;
    bool seenDigit = false, seenPoint = false, significant = false;
    for (; p < end; ++p) {
        unsigned char c = *p;
        if (c >= '0' && c <= '9') {
            seenDigit = true;
            if (c == '0') {
                if (!significant) {
                    if (seenPoint)
                        --exponent;
                } else {
                    // Zeros after a significant digit are held back until another non-zero digit
                    // proves they are needed. Trailing zeros are therefore neither stored nor
                    // counted against the digit limit.
                    ++pendingZeros;
                    if (!seenPoint)
                        ++exponent;
                }
                continue;
            }
            // The held zeros are included in the test because the next lines store them together
            // with this digit.
            if (count + pendingZeros + 1 > BASE_DECIMAL_DIGITS) {
                postConvError(CVT_E_CHAR_VALUE);
                return 1;
            }
            memset(out->digits + count, '0', pendingZeros);
            count += pendingZeros;
            pendingZeros = 0;
            out->digits[count++] = char(c);
            significant = true;
            if (!seenPoint)
                ++exponent;
        } else if (c == '.' && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    int scientific = 0;
    if (seenDigit && p < end && (*p == 'e' || *p == 'E')) {
        int16_t e = 0;
        int used = parseExponent(reinterpret_cast<const char *>(p + 1), XUSIZE_T(end - p - 1), &e);
        // An E without a usable exponent, as in "5e", refuses the whole text.
        if (!used) {
            postConvError(CVT_E_CHAR_VALUE);
            return 1;
        }
        p += 1 + used;
        // The sum stays in 32 bits and is range-checked further down. "1.5e3" has exponent 1 from
        // its digits and 3 from the text, giving "15" with exponent 4.
        exponent += e;
        scientific = 1;
    }
    while (p < end && (b = blankAt(p, end, fullWidth)) != 0)
        p += b;
    // Catches text without digits, such as "." or "+", and anything left over, such as the second
    // point of "1.2.3".
    if (!seenDigit || p != end) {
        postConvError(CVT_E_CHAR_VALUE);
        return 1;
    }
    out->scientific = int16_t(scientific);
    // Zero is settled before the range check, so "0.0e-32768" is zero and not a range error, and
    // "-0" loses its sign.
    if (count == 0) {
        out->digits[0] = '0';
        out->digitCount = 1;
        out->exponent = 1;
        out->negative = 0;
        return 0;
    }
    if (exponent > INT16_MAX || exponent < INT16_MIN) {
        postConvError(CVT_E_RANGE);
        return 1;
    }
    out->digitCount = uint16_t(count);
    out->exponent = int16_t(exponent);
    out->negative = int16_t(negative);
    return 0;
}

namespace {

// The plain form, at most limit characters; the decimal point and the scale padding only where
// they carry a digit.
XUSIZE_T writePlain(const BaseDecimal *d, char *dst, XUSSIZE_T limit, int32_t scale, bool pad, bool sign) {
    XUSSIZE_T k = 0;
    const int n = d->digitCount, e = d->exponent;
    // Zero takes no sign. Padding needs room for the point and one digit, so scale 2 gives "0.00"
    // with limit 4 but just "0" with limit 1.
    if (n == 1 && d->digits[0] == '0') {
        if (limit >= 1)
            dst[k++] = '0';
        if (pad && scale > 0 && limit - k >= 2) {
            dst[k++] = '.';
            for (int i = 0; i < scale && k < limit; ++i)
                dst[k++] = '0';
        }
        return XUSIZE_T(k);
    }
    if (d->negative && sign && k < limit)
        dst[k++] = '-';
    // Places beyond the stored digits are zeros: "12" with exponent 4 is written as 1200. With an
    // exponent of 0 or less nothing is written here, so one half appears as ".5".
    for (int i = 0; i < e && k < limit; ++i)
        dst[k++] = i < n ? d->digits[i] : '0';
    const bool hasFraction = n > e;
    if (!hasFraction && !(pad && scale > 0))
        return XUSIZE_T(k);
    if (!hasFraction && limit - k < 2)
        return XUSIZE_T(k);
    if (k < limit)
        dst[k++] = '.';
    // Counts all fraction digits, including the zeros between the point and the first stored
    // digit, so that padding stops exactly at scale: "125" with exponent 1 and scale 4 gives
    // 1.2500.
    int written = 0;
    if (hasFraction) {
        for (int i = e; i < 0 && k < limit; ++i, ++written)
            dst[k++] = '0';
        for (int i = e > 0 ? e : 0; i < n && k < limit; ++i, ++written)
            dst[k++] = d->digits[i];
    }
    if (pad)
        for (; written < scale && k < limit; ++written)
            dst[k++] = '0';
    return XUSIZE_T(k);
}

// Exponent form with `kept` digits (a point follows the first digit when pointAlways or more
// digits follow).
XUSIZE_T writeExponentForm(const BaseDecimal *d, int kept, bool pointAlways, char *dst) {
    // Has no limit of its own; callers compute the length beforehand. The exponent written is one
    // less than the stored one because a digit moves in front of the point: "15" with exponent 21
    // becomes 1.5E20.
    XUSIZE_T k = 0;
    if (d->negative)
        dst[k++] = '-';
    dst[k++] = d->digits[0];
    if (kept > 1 || pointAlways)
        dst[k++] = '.';
    for (int i = 1; i < kept; ++i)
        dst[k++] = d->digits[i];
    dst[k++] = 'E';
    k += XUSIZE_T(
        formatIntegerAscii(d->exponent - 1 < 0, uint64_t(std::abs(int32_t(d->exponent) - 1)), dst + k));
    return k;
}

// Must agree with what formatIntegerAscii writes for e - 1: a minus sign if needed, no plus sign
// and no padding. The length tests before writeExponentForm rest on it.
int exponentLength(int32_t e) {
    int32_t v = e - 1;
    int len = v < 0 ? 1 : 0;
    uint32_t m = uint32_t(v < 0 ? -v : v);
    do {
        ++len;
        m /= 10;
    } while (m);
    return len;
}

} // namespace

// Digits come out lowest first and are reversed into dst. Zero still yields one digit, and no
// terminator is written.
int formatIntegerAscii(int negative, uint64_t magnitude, char *dst) {
    char tmp[24];
    int k = 0;
    do {
        tmp[k++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    int len = 0;
    if (negative)
        dst[len++] = '-';
    while (k)
        dst[len++] = tmp[--k];
    return len;
}

// Prefers the full plain form. If that is too long, a value not flagged scientific has its plain
// fraction cut, while a flagged one tries the full exponent form before anything is cut. Cuts
// truncate without rounding. Zeros added for scale are not part of fullLength and do not count as
// cut.
int writeDecimalText(const BaseDecimal *d, XUSSIZE_T capacity, int32_t scale, char *dst,
                     BaseTextResult *res) {
    const int n = d->digitCount, e = d->exponent;
    const bool zero = n == 1 && d->digits[0] == '0';
    const int sign = d->negative && !zero ? 1 : 0;
    const bool hasFraction = n > e;
    const int intDigits = e > 0 ? e : 0;
    // Counts sign, digits, point and the zeros after the point: -12.5 takes 1 + 3 + 1 = 5, and
    // .0012 takes 2 + 1 + 2 = 5.
    const XUSSIZE_T plain = zero ? 1 : sign + (hasFraction ? n + 1 + (e < 0 ? -e : 0) : e);
    res->cut = 0;
    if (plain <= capacity) {
        res->length = res->fullLength = writePlain(d, dst, capacity, scale, !d->scientific, capacity > 1);
        return 0;
    }
    // Whole digits must always fit: a cut drops fraction digits only.
    const XUSSIZE_T wholeRoom = sign + (intDigits > 0 ? intDigits : 1);
    // With exponent 1 the other form would merely append E0, so it is cut as plain text too:
    // 1.23456 in 4 characters gives 1.23 with fullLength 7.
    if (!d->scientific || e == 1) {
        if (capacity < wholeRoom)
            return 1;
        res->length = writePlain(d, dst, capacity, scale, false, true);
        res->fullLength = XUSIZE_T(plain);
        res->cut = 1;
        return 0;
    }
    const int expLen = exponentLength(e);
    const XUSSIZE_T sci = sign + (n > 1 ? n + 1 : 1) + 1 + expLen;
    if (sci <= capacity) {
        res->length = res->fullLength = writeExponentForm(d, n, false, dst);
        return 0;
    }
    if (plain < sci && capacity >= wholeRoom) {
        res->length = writePlain(d, dst, capacity, scale, false, true);
        res->fullLength = XUSIZE_T(plain);
        res->cut = 1;
        return 0;
    }
    // Each missing character costs one digit, and the first digit has to stay.
    if (sci - capacity >= n)
        return 1;
    // The 3 stands for the first digit, the point and the E. For 1.23456E-10 in 8 characters, 1 +
    // 8 - 0 - 3 - 3 keeps 3 digits: 1.23E-10.
    const int kept = 1 + int(capacity - sign - 3 - expLen);
    // Digits of the whole part must not be dropped in exponent form either.
    if (e > 0 && kept < (n < e ? n : e))
        return 1;
    res->length = writeExponentForm(d, kept, true, dst);
    res->fullLength = XUSIZE_T(plain < sci ? plain : sci);
    res->cut = 1;
    return 0;
}

namespace {

// Digits and decimal exponent (value = 0.digits x 10^exponent) of a finite non-zero value, from
// the scientific text of to_chars.
int digitsOfScientific(const char *text, const char *end, char *digits, int *exponent) {
    int n = 0;
    const char *p = text;
    for (; p < end && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            digits[n++] = *p;
    int e10 = 0;
    // from_chars accepts a minus but not a plus, so a plus is stepped over. "1.25e+02" yields
    // digits "125" and exponent 3.
    if (p < end)
        std::from_chars(p + 1 + (p[1] == '+'), end, e10);
    while (n > 1 && digits[n - 1] == '0')
        --n;
    *exponent = e10 + 1;
    return n;
}

int shortestDigits(double value, int32_t valueClass, char *digits, int *exponent) {
    // Without a precision, to_chars gives the shortest text that reads back equal. The float cast
    // matters for VC_REAL: 0.1 stored as a float gives one digit, where its double value would
    // give a long tail.
    char text[64];
    std::to_chars_result r =
        valueClass == VC_REAL
            ? std::to_chars(text, text + sizeof text, std::fabs(float(value)), std::chars_format::scientific)
            : std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific);
    return digitsOfScientific(text, r.ptr, digits, exponent);
}

} // namespace

// digits is clamped to 1 through 17. NaN and infinity come out as plain zero, so a caller that
// must tell them apart has to test first. 1234.5 at 3 digits gives "123" with exponent 4, that is
// 1230.
void doubleToDecimal(double value, int digits, BaseDecimal *out) {
    char text[64];
    if (digits < 1)
        digits = 1;
    if (digits > 17)
        digits = 17;
    out->scientific = 1;
    if (value == 0 || !std::isfinite(value)) {
        out->digits[0] = '0';
        out->digitCount = 1;
        out->exponent = 1;
        out->negative = 0;
        return;
    }
    std::to_chars_result r =
        std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific, digits - 1);
    int e = 0;
    out->digitCount = uint16_t(digitsOfScientific(text, r.ptr, out->digits, &e));
    out->exponent = int16_t(e);
    out->negative = value < 0;
}

int formatFloatText(const BaseConvContext *ctx, double value, int32_t valueClass, void *buffer,
                    XUSSIZE_T capacity, XUSIZE_T *outLength, int64_t codePage, BaseDecimal *scratch,
                    int *written) {
    *written = 0;
    // room counts characters, capacity counts bytes; a UTF-16 character takes two.
    const XUSSIZE_T room = isUtf16CodePage(codePage) ? capacity / 2 : capacity;
    // Large enough for any plain form of a double: the smallest, 5e-324, needs a point, 323 zeros
    // and one digit.
    char text[400];
    XUSIZE_T len = 0;
    if (!std::isfinite(value)) {
        const char *word = std::isnan(value) ? "NaN" : value < 0 ? "-Infinity" : "Infinity";
        len = strlen(word);
        if (XUSSIZE_T(len) > room) {
            postConvError(CVT_E_RANGE);
            return 1;
        }
        memcpy(text, word, len);
    } else if (value == 0) {
        // Negative zero keeps its sign here, as "-0".
        len = std::signbit(value) ? 2 : 1;
        memcpy(text, "-0", 2);
        if (len == 1)
            text[0] = '0';
    } else {
        char digits[32];
        int e = 0;
        const int n = shortestDigits(value, valueClass, digits, &e);
        const int sign = value < 0 ? 1 : 0;
        // The cases in order are a whole number such as 123, a mixed one such as 12.5, a pure
        // fraction such as .05, and a whole number with zeros to add such as 1200.
        XUSSIZE_T plain = e == n           ? sign + n
                          : e > 0 && e < n ? sign + n + 1
                          : e <= 0         ? sign + 1 - e + n
                                           : sign + e;
        if (plain <= room) {
            if (sign)
                text[len++] = '-';
            if (e <= 0) {
                text[len++] = '.';
                for (int i = e; i < 0; ++i)
                    text[len++] = '0';
                for (int i = 0; i < n; ++i)
                    text[len++] = digits[i];
            } else {
                for (int i = 0; i < e; ++i) {
                    if (i == n)
                        break;
                    text[len++] = digits[i];
                }
                if (e < n) {
                    text[len++] = '.';
                    for (int i = e; i < n; ++i)
                        text[len++] = digits[i];
                } else {
                    for (int i = n; i < e; ++i)
                        text[len++] = '0';
                }
            }
        } else {
            // Filled before the length test because it serves twice: as input to
            // writeExponentForm, and as the value handed back when that form does not fit either.
            scratch->exponent = int16_t(e);
            scratch->digitCount = uint16_t(n);
            scratch->negative = int16_t(sign);
            scratch->scientific = 1;
            memcpy(scratch->digits, digits, n);
            const XUSSIZE_T sci = sign + (n > 1 ? n + 1 : 1) + 1 + exponentLength(e);
            if (sci > room) {
                *outLength = BASE_DECIMAL_LENGTH;
                return 0;
            }
            len = writeExponentForm(scratch, n, false, text);
        }
    }
    // Other values were measured above. "-0" with room for one character also lands here and is
    // handed over as positive zero.
    if (XUSSIZE_T(len) > room) {
        // Zero in a buffer too small: the text writer decides.
        scratch->exponent = 1;
        scratch->digitCount = 1;
        scratch->negative = 0;
        scratch->scientific = 1;
        scratch->digits[0] = '0';
        *outLength = BASE_DECIMAL_LENGTH;
        return 0;
    }
    XUSIZE_T bytes = 0;
    if (placeAsciiText(ctx, text, len, codePage, buffer, XUSIZE_T(capacity), &bytes))
        return 1;
    *outLength = bytes;
    *written = 1;
    return 0;
}

// Has no overflow check: up to 9 digits are sure to fit, the limit digitsToMantissa observes.
uint32_t digitsToUInt32(const char *digits, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i)
        v = v * 10 + uint32_t(digits[i] - '0');
    return v;
}

// Unchecked as well; digitsToMantissa uses it up to 18 digits.
uint64_t digitsToUInt64(const char *digits, int count) {
    uint64_t v = 0;
    for (int i = 0; i < count; ++i)
        v = v * 10 + uint64_t(digits[i] - '0');
    return v;
}

// Builds the value from byte 15, the most significant, downwards. The text can reach 39 digits and
// is not terminated.
int mantissaToDigits(const unsigned char *mantissa, char *text) {
    unsigned __int128 v = 0;
    for (int i = 15; i >= 0; --i)
        v = v << 8 | mantissa[i];
    char tmp[40];
    int k = 0;
    do {
        tmp[k++] = char('0' + int(v % 10));
        v /= 10;
    } while (v);
    for (int i = 0; i < k; ++i)
        text[i] = tmp[k - 1 - i];
    return k;
}

int digitsToMantissa(const char *digits, int count, unsigned char *mantissa) {
    unsigned __int128 v = 0;
    if (count <= 9) {
        v = digitsToUInt32(digits, count);
    } else if (count <= 18) {
        v = digitsToUInt64(digits, count);
    } else {
        const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
        for (int i = 0; i < count; ++i) {
            unsigned d = unsigned(digits[i] - '0');
            // Tested before multiplying, since the product could wrap past 128 bits unnoticed. On
            // this failure the mantissa is left untouched.
            if (v > (max - d) / 10) {
                postConvError(CVT_E_RANGE, CVT_MSG_OUT_OF_RANGE);
                return 1;
            }
            v = v * 10 + d;
        }
    }
    // Lowest byte first: 300 is stored as 0x2C, 0x01 and zeros.
    for (int i = 0; i < 16; ++i) {
        mantissa[i] = static_cast<unsigned char>(v);
        v >>= 8;
    }
    return 0;
}

namespace {
// This is 2^128 - 1. Between digit strings of equal length, byte order is numeric order, so memcmp
// can decide; the argument must hold at least 39 digits.
const char kMaxMantissa[] = "340282366920938463463374607431768211455";

// 1 when the 39 digits exceed the largest mantissa.
bool aboveMaxMantissa(const char *digits) { return memcmp(digits, kMaxMantissa, 39) > 0; }
} // namespace

// s is the scale, the fraction digits of the value, and is negative when zeros are missing at the
// end. 1200, held as "12", becomes mantissa 12 with scale -2, or mantissa 1200 with scale 0 when
// usePositiveScale is set. Digits that do not fit are truncated, not rounded.
int decimalToNumericStruct(const BaseDecimal *d, int usePositiveScale, SQL_NUMERIC_STRUCT *out) {
    char digits[40];
    const int n = d->digitCount, e = d->exponent;
    int s = n - e;
    int count = n, precision = n;
    // Cleared first so that the early returns for zero leave a zero mantissa.
    memset(out->val, 0, sizeof out->val);
    out->sign = d->negative ? 0 : 1;
    if (n == 1 && d->digits[0] == '0') {
        out->precision = 1;
        out->scale = 0;
        out->sign = 1;
        return 0;
    }
    if (usePositiveScale && s < 0) {
        // Checked before the zeros are written out, which also keeps them within the 40 bytes of
        // digits.
        if (e > 39) {
            postConvError(CVT_E_RANGE, CVT_MSG_OUT_OF_RANGE);
            return 1;
        }
        memcpy(digits, d->digits, n);
        memset(digits + n, '0', e - n);
        count = precision = e;
        if (count == 39 && aboveMaxMantissa(digits)) {
            postConvError(CVT_E_RANGE, CVT_MSG_OUT_OF_RANGE);
            return 1;
        }
        s = 0;
    } else if (n < s) {
        // z is the number of zeros between the point and the first digit. They count towards
        // precision: .0012 has z = 2 and becomes mantissa 12 with precision and scale 4.
        const int z = s - n;
        if (z >= 39) {
            out->precision = 1;
            out->scale = 0;
            out->sign = 1;
            postConvWarning(CVT_W_FRACTION);
            return 0;
        }
        // Zeros and digits together are held to 39 places: 30 digits behind 20 zeros keep 19 and
        // get scale 39.
        count = n < 39 - z ? n : 39 - z;
        if (count < n)
            postConvWarning(CVT_W_FRACTION);
        memcpy(digits, d->digits, count);
        precision = s = z + count;
    } else if (n > 38) {
        // Whole digits cannot be dropped, so a whole part above the largest mantissa is an error,
        // whatever the fraction.
        if (e > 39 || (e == 39 && aboveMaxMantissa(d->digits))) {
            postConvError(CVT_E_RANGE, CVT_MSG_OUT_OF_RANGE);
            return 1;
        }
        count = 39;
        s = 39 - e;
        // 39 digits fit only up to the largest mantissa; otherwise one more fraction digit goes.
        // With 45 digits and exponent 5 the scale is 34, or 33 if the digits start with 9.
        if (aboveMaxMantissa(d->digits)) {
            count = 38;
            --s;
            if (s < 0) {
                postConvError(CVT_E_RANGE, CVT_MSG_OUT_OF_RANGE);
                return 1;
            }
        }
        memcpy(digits, d->digits, count);
        precision = count;
        if (count < n)
            postConvWarning(CVT_W_FRACTION);
    } else {
        memcpy(digits, d->digits, n);
    }
    // The scale field is one signed byte. Without usePositiveScale, 1E200 would need scale -200
    // and is refused.
    if (s < -128 || s > 127) {
        postConvError(CVT_E_RANGE, CVT_MSG_OUT_OF_RANGE);
        return 1;
    }
    if (digitsToMantissa(digits, count, out->val))
        return 1;
    out->precision = SQLCHAR(precision);
    out->scale = SQLSCHAR(s);
    return 0;
}

// The scale comes from the argument, not from the structure. Mantissa 12345 with scale 2 gets
// exponent 3, that is 123.45.
void numericStructToDecimal(const SQL_NUMERIC_STRUCT *num, int32_t scale, BaseDecimal *out) {
    int n = mantissaToDigits(num->val, out->digits);
    out->digitCount = uint16_t(n);
    out->exponent = int16_t(n - scale);
    out->negative = num->sign == 0;
    out->scientific = 0;
    // Removes trailing zeros of the mantissa and the sign of a zero, giving the form the text
    // writer expects.
    normaliseDecimal(out);
}
