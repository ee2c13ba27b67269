/*
 * Converts and copies text in caller-supplied buffers: bytes to and from hexadecimal, narrow to
 * and from UTF-16, quoted to and from plain. Nothing here allocates, so the caller must size dst,
 * and only the bounded copies check that size. XuUpperKeyW stands apart: it holds a search key and
 * upper-cases it once, on first need, so that many comparisons with upper-case words become plain
 * unit comparisons.
 */
#include "xutxtcnv.h"

#include <cstring>

#include <unicode/uchar.h>

#include "xuerror.h"
#include "xustrcmp.h"
#include "xustringw.h"
#include "xutextw.h"

namespace {
const char kHexDigits[] = "0123456789ABCDEF";

// n counts digits, not bytes. Even positions set the high half of a byte and odd ones add the low
// half, so "4A" gives 0x4 << 4, then | 0xA, which is 0x4A. With an odd n the last byte keeps a
// zero low half. On a bad digit the bytes before it are already written.
template <typename Ch> int hexToBytesImpl(void *dst, const Ch *src, XUSIZE_T n) {
    auto *out = static_cast<unsigned char *>(dst);
    for (XUSIZE_T k = 0; k < n; ++k) {
        int v = hexDigitValue(static_cast<unsigned>(src[k]));
        if (v < 0) {
            // The character is named in the message; one that cannot be shown as it is reads "?".
            unsigned c = static_cast<unsigned>(src[k]);
            char16_t shown[2] = {char16_t(c >= 0x20 && c < 0x7F ? c : '?'), 0};
            postError(2708)->addTextW(shown);
            return 1;
        }
        if (k % 2 == 0)
            out[k / 2] = static_cast<unsigned char>(v << 4);
        else
            out[k / 2] = static_cast<unsigned char>(out[k / 2] | v);
    }
    return 0;
}

inline char16_t swap16(char16_t u) { return char16_t((u >> 8) | (u << 8)); }

// Drops white space from the end only. A surrogate pair is joined into one character before the
// test and removed as a whole, so the length returned never cuts a pair in two. Swapped reads
// units stored in the other byte order without changing them.
template <bool Swapped> XUSIZE_T trimmedLength(const char16_t *text, XUSIZE_T n) {
    auto unit = [&](XUSIZE_T i) { return Swapped ? swap16(text[i]) : text[i]; };
    while (n > 0) {
        XUSIZE_T units = 1;
        UChar32 c = unit(n - 1);
        if (isLowSurrogate(char16_t(c)) && n > 1 && isHighSurrogate(unit(n - 2))) {
            c = 0x10000 + ((UChar32(unit(n - 2)) - 0xD800) << 10) + (c - 0xDC00);
            units = 2;
        }
        if (!u_isWhitespace(c))
            break;
        n -= units;
    }
    return n;
}
} // namespace

int hexDigitValue(unsigned c) {
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    return -1;
}

// Writes at least one digit and at most 16, so dst needs up to 17 bytes with the terminator. The
// value 0x1F with minDigits 4 has two digits, is widened to four and gives "001F".
int uint64ToHex(char *dst, uint64_t value, int minDigits) {
    int digits = 1;
    for (uint64_t v = value >> 4; v; v >>= 4)
        ++digits;
    if (minDigits > 16)
        minDigits = 16;
    if (digits < minDigits)
        digits = minDigits;
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        dst[i] = kHexDigits[value & 0xF];
    dst[digits] = 0;
    return digits;
}

// Writes no terminator; dst must hold 2 * n characters.
XUSIZE_T bytesToHex(char *dst, const void *src, XUSIZE_T n) {
    const auto *in = static_cast<const unsigned char *>(src);
    // From the end, so that dst may be src.
    for (XUSIZE_T i = n; i > 0; --i) {
        unsigned char b = in[i - 1];
        dst[2 * i - 1] = kHexDigits[b & 0xF];
        dst[2 * i - 2] = kHexDigits[b >> 4];
    }
    return 2 * n;
}

XUSIZE_T bytesToHexW(char16_t *dst, const void *src, XUSIZE_T n) {
    const auto *in = static_cast<const unsigned char *>(src);
    for (XUSIZE_T i = n; i > 0; --i) {
        unsigned char b = in[i - 1];
        dst[2 * i - 1] = char16_t(kHexDigits[b & 0xF]);
        dst[2 * i - 2] = char16_t(kHexDigits[b >> 4]);
    }
    // The result is in bytes, not units: n bytes become 2 * n units of two bytes.
    return 4 * n;
}

int hexToBytes(void *dst, const char *src, XUSIZE_T n) { return hexToBytesImpl(dst, src, n); }
int hexToBytesW(void *dst, const char16_t *src, XUSIZE_T n) { return hexToBytesImpl(dst, src, n); }

char *strCopyBounded(char *dst, XUSIZE_T size, const char *src) {
    if (size == 0)
        return dst;
    XUSIZE_T k = 0;
    while (k + 1 < size && src[k]) {
        dst[k] = src[k];
        ++k;
    }
    dst[k] = 0;
    return dst + k;
}

// Copies exactly n characters, cut to size - 1, without stopping at a zero. memmove lets the two
// ranges overlap.
char *strCopyBoundedN(char *dst, XUSIZE_T size, const char *src, XUSIZE_T n) {
    if (size == 0)
        return dst;
    XUSIZE_T k = n < size - 1 ? n : size - 1;
    std::memmove(dst, src, k);
    dst[k] = 0;
    return dst + k;
}

char *strCopyN(char *dst, const char *src, XUSIZE_T n) {
    std::memmove(dst, src, n);
    dst[n] = 0;
    return dst + n;
}

char16_t *strCopyW(char16_t *dst, const char16_t *src) {
    XUSIZE_T n = strLenW(src);
    std::memmove(dst, src, (n + 1) * sizeof(char16_t));
    return dst + n;
}

char16_t *strCopyBoundedW(char16_t *dst, XUSIZE_T size, const char16_t *src) {
    if (size == 0)
        return dst;
    XUSIZE_T k = 0;
    while (k + 1 < size && src[k]) {
        dst[k] = src[k];
        ++k;
    }
    // A cut may fall inside a surrogate pair; the high half left at the end is dropped so that the
    // copy does not end in half a character.
    if (k > 0 && isHighSurrogate(dst[k - 1]))
        --k;
    dst[k] = 0;
    return dst + k;
}

char16_t *strCopyNW(char16_t *dst, const char16_t *src, XUSIZE_T n) {
    std::memmove(dst, src, n * sizeof(char16_t));
    dst[n] = 0;
    return dst + n;
}

// Each byte becomes the unit of the same value, with no code page applied. The unsigned cast
// prevents sign extension: 0xE9 becomes 0x00E9, not 0xFFE9.
char16_t *copyNarrowToWide(char16_t *dst, const char *src) {
    while (*src)
        *dst++ = static_cast<unsigned char>(*src++);
    *dst = 0;
    return dst;
}

char16_t *copyNarrowToWideN(char16_t *dst, const char *src, XUSIZE_T n) {
    for (XUSIZE_T i = 0; i < n; ++i)
        dst[i] = static_cast<unsigned char>(src[i]);
    dst[n] = 0;
    return dst + n;
}

char16_t *copyBigEndianToWideN(char16_t *dst, const void *src, XUSIZE_T n) {
    const auto *in = static_cast<const unsigned char *>(src);
    // Building each unit from two bytes works on any host byte order and needs no alignment of
    // src.
    for (XUSIZE_T i = 0; i < n; ++i)
        dst[i] = char16_t((in[2 * i] << 8) | in[2 * i + 1]);
    dst[n] = 0;
    return dst + n;
}

// Keeps only the low byte of each unit, so text above 0xFF is lost: 0x20AC becomes 0xAC.
char *copyWideToNarrow(char *dst, const char16_t *src) {
    while (*src)
        *dst++ = static_cast<char>(*src++ & 0xFF);
    *dst = 0;
    return dst;
}

char *copyWideToNarrowBounded(char *dst, XUSIZE_T size, const char16_t *src, XUSIZE_T n) {
    if (size == 0)
        return dst;
    XUSIZE_T k = n < size - 1 ? n : size - 1;
    for (XUSIZE_T i = 0; i < k; ++i)
        dst[i] = static_cast<char>(src[i] & 0xFF);
    dst[k] = 0;
    return dst + k;
}

// In the worst case every unit is a quote, so dst needs 2 * n + 3 units: the doubled text, two
// outer quotes and the terminator. With a double quote as quote, a"b becomes "a""b" and 6 is
// returned.
XUSIZE_T quoteCopyW(char16_t *dst, const char16_t *src, XUSIZE_T n, char16_t quote) {
    XUSIZE_T o = 0;
    dst[o++] = quote;
    for (XUSIZE_T i = 0; i < n; ++i) {
        char16_t u = src[i];
        if (isHighSurrogate(u)) {
            if (i + 1 >= n)
                continue; // cannot make a character
            if (isLowSurrogate(src[i + 1])) {
                dst[o++] = u;
                dst[o++] = src[++i];
                continue;
            }
        }
        if (u == quote)
            dst[o++] = quote;
        dst[o++] = u;
    }
    dst[o++] = quote;
    dst[o] = 0;
    return o;
}

// Takes the first unit as the quote, whatever it is, and drops the last one unchecked; the caller
// must know the text is quoted. The seven units 'it''s' give it's, length 4.
XUSIZE_T unquoteCopyW(char16_t *dst, const char16_t *src, XUSIZE_T n) {
    if (n < 2) {
        dst[0] = 0;
        return 0;
    }
    char16_t quote = src[0];
    XUSIZE_T o = 0;
    for (XUSIZE_T i = 1; i < n - 1; ++i) {
        char16_t u = src[i];
        if (u == quote)
            ++i; // a quote and the unit after it stand for one quote
        dst[o++] = u;
    }
    dst[o] = 0;
    return o;
}

// Works in place, since the write index stays behind the read index. Text not enclosed in quote is
// left as it is, and a single quote inside is kept.
XUSIZE_T unquoteW(char16_t *text, XUSIZE_T n, char16_t quote) {
    if (n < 2 || text[0] != quote || text[n - 1] != quote)
        return n;
    XUSIZE_T o = 0;
    for (XUSIZE_T i = 1; i < n - 1;) {
        if (text[i] == quote && i + 1 < n - 1 && text[i + 1] == quote) {
            text[o++] = quote;
            i += 2;
        } else {
            text[o++] = text[i++];
        }
    }
    text[o] = 0;
    return o;
}

XUSIZE_T trimmedLengthW(const char16_t *text, XUSIZE_T n) { return trimmedLength<false>(text, n); }
XUSIZE_T trimmedLengthWBigEndian(const char16_t *text, XUSIZE_T n) { return trimmedLength<true>(text, n); }

XUSIZE_T trimW(char16_t *text) {
    XUSIZE_T n = trimmedLengthW(text, strLenW(text));
    text[n] = 0;
    return n;
}

// Only the pointer to the key is kept, so the key must outlive this object.
XuUpperKeyW::XuUpperKeyW(const XuSubStringW *k) : key(k), keyLength(k ? k->length : 0) {}

namespace {
// Needs a key of at most 24 units, the size of cache; callers check this first.
void fillCache(XuUpperKeyW &k) {
    std::memcpy(k.cache, k.key->text, k.keyLength * sizeof(char16_t));
    toUpperNW(k.cache, k.keyLength);
    k.cached = 1;
}
} // namespace

char16_t XuUpperKeyW::firstChar() {
    if (keyLength == 0)
        return 0;
    if (cached)
        return cache[0];
    if (keyLength <= 24) {
        fillCache(*this);
        return cache[0];
    }
    UChar32 c = key->text[0];
    // For a long key only this one unit is prepared and cached stays 0, so compare and equals
    // still read the whole key. Half of a surrogate pair has no upper case of its own and is kept.
    cache[0] = isHighSurrogate(char16_t(c)) ? char16_t(c) : char16_t(u_toupper(c));
    return cache[0];
}

int XuUpperKeyW::compare(const char16_t *word, XUSIZE_T n) {
    if (!cached && keyLength > 24)
        return strCompareNoCaseNNW(key->text, keyLength, word, n);
    if (!cached)
        fillCache(*this);
    return strCompareNNW(cache, keyLength, word, n);
}

int XuUpperKeyW::equals(const char16_t *word, XUSIZE_T n) {
    if (n != keyLength)
        return 0;
    if (!cached) {
        // An exact match answers without upper-casing the key at all.
        if (memEqualW(key->text, word, n))
            return 1;
        if (keyLength > 24)
            return strEqualNoCaseNNW(key->text, keyLength, word, n);
        fillCache(*this);
    }
    return memEqualW(cache, word, n);
}
