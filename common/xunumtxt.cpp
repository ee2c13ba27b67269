/*
 * Formats integers as decimal text and parses them back, for narrow and UTF-16 text, terminated or
 * counted. Formatting runs through formatUnsigned and formatSigned, which write no terminator; the
 * ToText functions add one. Parsing has a silent core that returns a ParseResult, and postParse or
 * postParseW turns a failure into a posted error and a return of 1. The two cores differ in what
 * they accept: the wide one refuses a text without digits, while the narrow one reads it as 0.
 */
#include "xunumtxt.h"

#include <unicode/uchar.h>

#include "xuerror.h"
#include "xumemory.h"
#include "xustringw.h"
#include "xutext.h"

namespace {

// The failure values double as the message numbers given to postError.
enum ParseResult { kParsed = 0, kOutOfRange = 2701, kNotANumber = 2702 };

// Digits of value into the end of buf (21 characters); returns the first digit.
inline char *digitsOf(uint64_t value, char *end) {
    char *p = end;
    // The body runs before the test, so 0 still yields one digit.
    do {
        *--p = char('0' + value % 10);
        value /= 10;
    } while (value);
    return p;
}

// Big-endian output puts the character in the high byte: '7' (0x37) becomes 0x3700, which a
// little-endian machine stores as the bytes 00 37.
template <typename Ch, bool BigEndian> inline Ch unitOf(char c) {
    return BigEndian ? Ch(char16_t(c) << 8) : Ch(static_cast<unsigned char>(c));
}

template <typename Ch, bool BigEndian> uint16_t formatUnsigned(Ch *dst, XUSIZE_T room, uint64_t value) {
    char buf[24];
    char *end = buf + sizeof buf;
    char *p = digitsOf(value, end);
    XUSIZE_T n = XUSIZE_T(end - p);
    // All or nothing: 1234 with room for 3 writes nothing and returns 0. A real number always has
    // a digit, so 0 can only mean that it did not fit.
    if (n > room)
        return 0;
    for (XUSIZE_T i = 0; i < n; ++i)
        dst[i] = unitOf<Ch, BigEndian>(p[i]);
    return uint16_t(n);
}

template <typename Ch, bool BigEndian> uint16_t formatSigned(Ch *dst, XUSIZE_T room, int64_t value) {
    if (value >= 0)
        return formatUnsigned<Ch, BigEndian>(dst, room, uint64_t(value));
    if (room < 2)
        return 0;
    // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude
    // 9223372036854775808 has no signed form.
    uint64_t magnitude = 0 - uint64_t(value);
    // The digits go in first and the sign only after they fit, so dst is untouched on failure.
    uint16_t n = formatUnsigned<Ch, BigEndian>(dst + 1, room - 1, magnitude);
    if (!n)
        return 0;
    dst[0] = unitOf<Ch, BigEndian>('-');
    return uint16_t(n + 1);
}

// Passed as n for terminated text. Only then does a zero unit end the text; in counted text it is
// an ordinary character and makes the number invalid.
constexpr XUSIZE_T kTerminated = ~XUSIZE_T(0);

inline bool atEndW(const char16_t *t, XUSIZE_T i, XUSIZE_T n) {
    // The length is tested first, so counted text is not read past its end.
    return i >= n || (n == kTerminated && !t[i]);
}

inline XUSIZE_T skipWhiteW(const char16_t *t, XUSIZE_T i, XUSIZE_T n) {
    while (!atEndW(t, i, n)) {
        UChar32 c = t[i];
        XUSIZE_T units = 1;
        // A pair is joined before the test: D835 DFCE gives 0x10000 + (0x35 << 10) + 0x3CE =
        // 0x1D7CE. The end check keeps a lead unit at the end of the text from reading beyond it,
        // and an unpaired one is tested as it stands.
        if ((c & 0xFC00) == 0xD800 && !atEndW(t, i + 1, n) && (t[i + 1] & 0xFC00) == 0xDC00) {
            c = 0x10000 + ((c - 0xD800) << 10) + (t[i + 1] - 0xDC00);
            units = 2;
        }
        if (!u_isWhitespace(c))
            break;
        i += units;
    }
    return i;
}

// The unsigned UTF-16 parse: one '+' as the first unit, blanks, digits, blanks, end.
ParseResult parseUnsignedW(const char16_t *t, XUSIZE_T n, uint64_t max, uint64_t *value) {
    XUSIZE_T i = 0;
    // The sign is looked for before blanks are skipped, so "+ 12" is 12 but " +12" is not a
    // number.
    if (!atEndW(t, i, n) && t[i] == u'+')
        ++i;
    i = skipWhiteW(t, i, n);
    if (atEndW(t, i, n))
        return kNotANumber;
    uint64_t v = 0;
    for (; !atEndW(t, i, n) && t[i] >= u'0' && t[i] <= u'9'; ++i) {
        unsigned d = unsigned(t[i] - u'0');
        // Tested before multiplying, so v never wraps. With max 4294967295 and v at 429496729, a
        // next digit of 5 is accepted and 6 is out of range. This returns at once, so whatever
        // follows the digits is not examined.
        if (v > max / 10 || (v == max / 10 && d > max % 10))
            return kOutOfRange;
        v = v * 10 + d;
    }
    i = skipWhiteW(t, i, n);
    if (!atEndW(t, i, n))
        return kNotANumber;
    *value = v;
    return kParsed;
}

int postParseW(ParseResult r, const char16_t *text, XUSIZE_T n) {
    if (r == kParsed)
        return 0;
    // The rejected text goes into the record, as a counted piece when it has no terminator to rely
    // on.
    XuError *record = postError(uint16_t(r));
    if (n == kTerminated)
        record->addTextW(text);
    else
        record->addSubStringW(XuSubStringW(text, n));
    return 1;
}

inline bool atEnd(const char *t, XUSIZE_T i, XUSIZE_T n) { return i >= n || (n == kTerminated && !t[i]); }

// Blanks (the two-byte full-width space as one) and, when asked, '+' signs in any mix.
XUSIZE_T skipBlanks(const char *t, XUSIZE_T i, XUSIZE_T n, bool signs) {
    while (!atEnd(t, i, n)) {
        // With signs on, "+ +5" is skipped up to the 5; the wide parse takes a single plus.
        if (signs && t[i] == '+') {
            ++i;
        } else if ((static_cast<unsigned char>(t[i]) < 0x80 || i + 1 < n) && isSpaceChar(t + i)) {
            // A lead byte last in counted text is no blank: its second byte is not read.
            i += static_cast<unsigned char>(t[i]) < 0x80 ? 1 : 2;
        } else {
            break;
        }
    }
    return i;
}

// The unsigned narrow parse from i: digits, blanks, end. An empty rest is 0.
ParseResult parseUnsigned(const char *t, XUSIZE_T i, XUSIZE_T n, uint64_t max, uint64_t *value) {
    uint64_t v = 0;
    for (; !atEnd(t, i, n) && t[i] >= '0' && t[i] <= '9'; ++i) {
        unsigned d = unsigned(t[i] - '0');
        // Same overflow test as in parseUnsignedW, made before v grows.
        if (v > max / 10 || (v == max / 10 && d > max % 10))
            return kOutOfRange;
        v = v * 10 + d;
    }
    i = skipBlanks(t, i, n, false);
    if (!atEnd(t, i, n))
        return kNotANumber;
    *value = v;
    return kParsed;
}

int postParse(ParseResult r, const char *text, XUSIZE_T n) {
    if (r == kParsed)
        return 0;
    XuError *record = postError(uint16_t(r));
    if (n == kTerminated) {
        // addText gets no length, so counted text is copied to gain a terminator. If that copy
        // fails, the error stays posted without the text.
        record->addText(text);
    } else if (char *copy = dupNarrowN(text, n)) {
        record->addText(copy);
        ramFree(copy);
    }
    return 1;
}

template <typename T> int parseNarrowUnsigned(const char *text, XUSIZE_T n, uint64_t max, T *value) {
    XUSIZE_T start = skipBlanks(text, 0, n, true);
    uint64_t v = 0;
    ParseResult r = parseUnsigned(text, start, n, max, &v);
    // For terminated text the error shows what follows the skipped blanks and signs; for counted
    // text it shows the whole input.
    if (r != kParsed)
        return n == kTerminated ? postParse(r, text + start, kTerminated) : postParse(r, text, n);
    // A null value pointer makes this a pure check of the text.
    if (value)
        *value = T(v);
    return 0;
}

constexpr uint64_t kInt64Max = 9223372036854775807ULL;

} // namespace

uint16_t formatUInt32(char *dst, XUSIZE_T room, uint32_t v) {
    return formatUnsigned<char, false>(dst, room, v);
}
uint16_t formatInt32(char *dst, XUSIZE_T room, int32_t v) { return formatSigned<char, false>(dst, room, v); }
uint16_t formatUInt32W(char16_t *dst, XUSIZE_T room, uint32_t v) {
    return formatUnsigned<char16_t, false>(dst, room, v);
}
uint16_t formatInt32W(char16_t *dst, XUSIZE_T room, int32_t v) {
    return formatSigned<char16_t, false>(dst, room, v);
}
uint16_t formatUInt32WBigEndian(char16_t *dst, XUSIZE_T room, uint32_t v) {
    return formatUnsigned<char16_t, true>(dst, room, v);
}
uint16_t formatInt32WBigEndian(char16_t *dst, XUSIZE_T room, int32_t v) {
    return formatSigned<char16_t, true>(dst, room, v);
}
uint16_t formatUInt64(char *dst, XUSIZE_T room, uint64_t v) {
    return formatUnsigned<char, false>(dst, room, v);
}
uint16_t formatInt64(char *dst, XUSIZE_T room, int64_t v) { return formatSigned<char, false>(dst, room, v); }
uint16_t formatUInt64W(char16_t *dst, XUSIZE_T room, uint64_t v) {
    return formatUnsigned<char16_t, false>(dst, room, v);
}
uint16_t formatInt64W(char16_t *dst, XUSIZE_T room, int64_t v) {
    return formatSigned<char16_t, false>(dst, room, v);
}
uint16_t formatUInt64WBigEndian(char16_t *dst, XUSIZE_T room, uint64_t v) {
    return formatUnsigned<char16_t, true>(dst, room, v);
}
uint16_t formatInt64WBigEndian(char16_t *dst, XUSIZE_T room, int64_t v) {
    return formatSigned<char16_t, true>(dst, room, v);
}

// The 32 is not a check of the caller's buffer. dst needs 11 units for the longest value, ten
// digits and the terminator; the 64-bit versions below need 21.
XUSIZE_T uint32ToTextW(char16_t *dst, uint32_t v) {
    uint16_t n = formatUInt32W(dst, 32, v);
    dst[n] = 0;
    return n;
}
XUSIZE_T uint64ToTextW(char16_t *dst, uint64_t v) {
    uint16_t n = formatUInt64W(dst, 32, v);
    dst[n] = 0;
    return n;
}
XUSIZE_T int64ToTextW(char16_t *dst, int64_t v) {
    uint16_t n = formatInt64W(dst, 32, v);
    dst[n] = 0;
    return n;
}
XUSIZE_T uint64ToText(char *dst, uint64_t v) {
    uint16_t n = formatUInt64(dst, 32, v);
    dst[n] = 0;
    return n;
}
XUSIZE_T int64ToText(char *dst, int64_t v) {
    uint16_t n = formatInt64(dst, 32, v);
    dst[n] = 0;
    return n;
}

int parseUInt64W(const char16_t *text, uint64_t *value) {
    return postParseW(parseUnsignedW(text, kTerminated, ~uint64_t(0), value), text, kTerminated);
}

int parseUInt64NW(const char16_t *text, XUSIZE_T n, uint64_t *value) {
    return postParseW(parseUnsignedW(text, n, ~uint64_t(0), value), text, n);
}

int parseInt64W(const char16_t *text, int64_t *value) {
    // Blanks are skipped before the sign is looked for, so " +5" is accepted here though
    // parseUInt64W refuses it.
    XUSIZE_T i = skipWhiteW(text, 0, kTerminated);
    bool negative = text[i] == u'-';
    const char16_t *rest = negative ? text + i + 1 : text + i;
    uint64_t magnitude = 0;
    if (postParseW(parseUnsignedW(rest, kTerminated, ~uint64_t(0), &magnitude), rest, kTerminated))
        return 1;
    // The negative side reaches one further: 9223372036854775808 is valid only after a minus.
    if (magnitude > kInt64Max + (negative ? 1 : 0))
        return postParseW(kOutOfRange, text, kTerminated);
    *value = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    return 0;
}

int parseUInt32W(const char16_t *text, uint32_t *value) {
    // Parsed into a local, so the caller's value changes only on success.
    uint64_t v = 0;
    if (postParseW(parseUnsignedW(text, kTerminated, 0xFFFFFFFFu, &v), text, kTerminated))
        return 1;
    *value = uint32_t(v);
    return 0;
}

int parseUInt16W(const char16_t *text, uint16_t *value) {
    uint64_t v = 0;
    ParseResult r = parseUnsignedW(text, kTerminated, ~uint64_t(0), &v);
    // The range is judged after the whole text has parsed, so "70000" is out of range but "70000x"
    // is not a number.
    if (r == kParsed && v > 0xFFFF)
        r = kOutOfRange;
    if (postParseW(r, text, kTerminated))
        return 1;
    *value = uint16_t(v);
    return 0;
}

int parseUInt16NW(const char16_t *text, XUSIZE_T n, uint16_t *value) {
    uint64_t v = 0;
    ParseResult r = parseUnsignedW(text, n, ~uint64_t(0), &v);
    if (r == kParsed && v > 0xFFFF)
        r = kOutOfRange;
    if (postParseW(r, text, n))
        return 1;
    *value = uint16_t(v);
    return 0;
}

int parseUInt64(const char *text, uint64_t *value) {
    return parseNarrowUnsigned(text, kTerminated, ~uint64_t(0), value);
}

int parseInt64(const char *text, int64_t *value) {
    // Signs are not skipped here, so that a minus after the blanks is found; a plus is left to
    // parseNarrowUnsigned.
    XUSIZE_T i = skipBlanks(text, 0, kTerminated, false);
    bool negative = text[i] == '-';
    const char *rest = negative ? text + i + 1 : text + i;
    uint64_t magnitude = 0;
    if (parseNarrowUnsigned(rest, kTerminated, ~uint64_t(0), &magnitude))
        return 1;
    // The same one-sided limit as in parseInt64W, but the error shows the text after the minus.
    if (magnitude > kInt64Max + (negative ? 1 : 0))
        return postParse(kOutOfRange, rest, kTerminated);
    *value = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    return 0;
}

int parseUInt32(const char *text, uint32_t *value) {
    XUSIZE_T i = skipBlanks(text, 0, kTerminated, false);
    // The parse below would refuse a minus as well; this branch leaves the sign out of the posted
    // text.
    if (text[i] == '-')
        return postParse(kNotANumber, text + i + 1, kTerminated);
    return parseNarrowUnsigned(text, kTerminated, 0xFFFFFFFFu, value);
}

int parseUInt16(const char *text, uint16_t *value) {
    uint64_t v = 0;
    XUSIZE_T start = skipBlanks(text, 0, kTerminated, true);
    ParseResult r = parseUnsigned(text, start, kTerminated, ~uint64_t(0), &v);
    if (r == kParsed && v > 0xFFFF)
        r = kOutOfRange;
    // The error shows the whole text, including the blanks and signs skipped above.
    if (postParse(r, text, kTerminated))
        return 1;
    *value = uint16_t(v);
    return 0;
}

// A 16-bit n can never equal kTerminated, so the text is always taken as counted. With n of 0 the
// result is 0.
int parseUInt32N(const char *text, uint16_t n, uint32_t *value) {
    return parseNarrowUnsigned(text, n, 0xFFFFFFFFu, value);
}

int parseUInt64N(const char *text, uint16_t n, uint64_t *value) {
    return parseNarrowUnsigned(text, n, ~uint64_t(0), value);
}

int parseUInt16N(const char *text, uint16_t n, uint16_t *value) {
    // The limit goes into the parse itself, so "70000x" is out of range here, unlike in
    // parseUInt16.
    return parseNarrowUnsigned(text, n, 0xFFFF, value);
}

int parseInt32N(const char *text, uint16_t n, int32_t *value) {
    // Plus signs are not skipped, so "+5" is not a number here.
    XUSIZE_T i = skipBlanks(text, 0, n, false);
    bool negative = i < n && text[i] == '-';
    if (negative)
        ++i;
    uint64_t magnitude = 0;
    ParseResult r = parseUnsigned(text, i, n, 0xFFFFFFFFu, &magnitude);
    // The parse allows the full unsigned range, and this narrows it: 2147483648 is valid only
    // after a minus.
    if (r == kParsed && magnitude > 2147483647ULL + (negative ? 1 : 0))
        r = kOutOfRange;
    // The posted text starts after the blanks and the minus, so its length shrinks by the same i.
    if (postParse(r, text + i, n - i))
        return 1;
    *value = negative ? int32_t(0 - int64_t(magnitude)) : int32_t(magnitude);
    return 0;
}
