/*
 * Compares narrow and UTF-16 texts, either exactly or without regard to case. The case-insensitive
 * functions all run through two loops, compareNoCaseW and compareNoCaseNarrow, which serve both
 * counted and NUL-terminated texts by means of a special count. The exact functions have loops of
 * their own or use the C library.
 */
#include "xustrcmp.h"

#include <cstring>

#include <unicode/uchar.h>

#include "xuansi.h"
#include "xutextw.h"

namespace {
inline int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Units in code point order: surrogates (supplementary characters) above U+E000-U+FFFF.
inline int fixForCodePointOrder(char16_t u) {
    // Swaps the two top ranges: U+E000-U+FFFF moves down to 0xD800-0xF7FF and surrogates move up
    // to 0xF800-0xFFFF.
    if (u >= 0xE000)
        return u - 0x800;
    if (u >= 0xD800)
        return u + 0x2000;
    return u;
}

inline UChar32 nextCodePoint(const char16_t *p, XUSIZE_T room, XUSIZE_T *units) {
    // The room test keeps p[1] from being read past a counted text. An unpaired surrogate is
    // returned as a single unit.
    if (isHighSurrogate(p[0]) && room > 1 && isLowSurrogate(p[1])) {
        *units = 2;
        // For example 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        return 0x10000 + ((UChar32(p[0]) - 0xD800) << 10) + (UChar32(p[1]) - 0xDC00);
    }
    *units = 1;
    return p[0];
}

// The largest count value, so the i >= n test does not end a terminated text and n - i stays
// large; the NUL test ends it instead.
constexpr XUSIZE_T kTerminated = ~XUSIZE_T(0);

// Case-insensitive order of two UTF-16 texts; a count of kTerminated means up to the NUL.
int compareNoCaseW(const char16_t *a, XUSIZE_T n, const char16_t *b, XUSIZE_T m) {
    XUSIZE_T i = 0, j = 0;
    for (;;) {
        bool endA = i >= n || (n == kTerminated && !a[i]);
        bool endB = j >= m || (m == kTerminated && !b[j]);
        // Whichever text ends first sorts first, so "ab" comes before "ABC"; both ending together
        // means equal.
        if (endA || endB)
            return endA && endB ? 0 : endA ? -1 : 1;
        XUSIZE_T la, lb;
        UChar32 ca = nextCodePoint(a + i, n - i, &la);
        UChar32 cb = nextCodePoint(b + j, m - j, &lb);
        // Equal code points skip the upper-casing. Otherwise the order is that of the upper-case
        // code points, one character mapped to one character.
        if (ca != cb) {
            UChar32 ua = u_toupper(ca), ub = u_toupper(cb);
            if (ua != ub)
                return ua < ub ? -1 : 1;
        }
        // The two positions advance separately, as the characters just compared may differ in unit
        // count.
        i += la, j += lb;
    }
}

// Case-insensitive narrow order: a multi-byte character of the ANSI page is compared exactly.
int compareNoCaseNarrow(const char *a, XUSIZE_T n, const char *b, XUSIZE_T m) {
    const auto *pa = reinterpret_cast<const unsigned char *>(a);
    const auto *pb = reinterpret_cast<const unsigned char *>(b);
    XUSIZE_T i = 0;
    for (;;) {
        bool endA = i >= n || (n == kTerminated && !pa[i]);
        bool endB = i >= m || (m == kTerminated && !pb[i]);
        if (endA || endB)
            return endA && endB ? 0 : endA ? -1 : 1;
        // One index serves both texts, since everything before it matched byte for byte or by
        // single-byte case. The character length is taken from a.
        XUSIZE_T len = ansiIsLeadByte(pa[i]) ? ansiCharLengthN(a + i, n - i) : 1;
        if (len > 1) {
            for (XUSIZE_T k = 0; k < len; ++k, ++i) {
                // The second text ends inside the character, so the first is longer and sorts
                // after it.
                if (i >= m || (m == kTerminated && !pb[i]))
                    return 1;
                if (pa[i] != pb[i])
                    return pa[i] < pb[i] ? -1 : 1;
            }
            continue;
        }
        if (pa[i] != pb[i]) {
            unsigned char ua = ansiUpperByte(pa[i]), ub = ansiUpperByte(pb[i]);
            if (ua != ub)
                return ua < ub ? -1 : 1;
        }
        ++i;
    }
}
} // namespace

int strCompare(const char *a, const char *b) { return sign(std::strcmp(a, b)); }

int16_t strCompareNN(const char *a, XUSIZE_T n, const char *b, XUSIZE_T m) {
    XUSIZE_T k = n < m ? n : m;
    // memcmp compares bytes as unsigned values and is not called for an empty common part; only a
    // tie there lets the lengths decide.
    int r = k ? std::memcmp(a, b, k) : 0;
    if (r)
        return int16_t(sign(r));
    return int16_t(n < m ? -1 : n > m ? 1 : 0);
}

int strCompareNoCase(const char *a, const char *b) {
    return compareNoCaseNarrow(a, kTerminated, b, kTerminated);
}

int strCompareNoCaseNN(const char *a, XUSIZE_T n, const char *b, XUSIZE_T m) {
    return compareNoCaseNarrow(a, n, b, m);
}

int strEqualNoCaseNN(const char *a, XUSIZE_T n, const char *b, XUSIZE_T m) {
    return n == m && compareNoCaseNarrow(a, n, b, m) == 0;
}

int strCompareW(const char16_t *a, const char16_t *b) {
    // Testing only a for the NUL is enough: if b ends first, its NUL differs from *a and stops the
    // loop.
    while (*a && *a == *b)
        ++a, ++b;
    return *a < *b ? -1 : *a > *b ? 1 : 0;
}

int strCompareNNW(const char16_t *a, XUSIZE_T n, const char16_t *b, XUSIZE_T m) {
    XUSIZE_T k = n < m ? n : m;
    for (XUSIZE_T i = 0; i < k; ++i)
        if (a[i] != b[i]) {
            int ua = a[i], ub = b[i];
            // Below 0xD800 raw order is already code point order, so the adjustment matters only
            // when both units are above. For example 0xFFFD becomes 0xF7FD and 0xD83D becomes
            // 0xF83D, which puts the supplementary character last.
            if (ua >= 0xD800 && ub >= 0xD800)
                ua = fixForCodePointOrder(a[i]), ub = fixForCodePointOrder(b[i]);
            return ua < ub ? -1 : 1;
        }
    return n < m ? -1 : n > m ? 1 : 0;
}

int strEqualW(const char16_t *a, const char16_t *b) {
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

int strEqualNW(const char16_t *a, XUSIZE_T n, const char16_t *b) {
    for (XUSIZE_T i = 0; i < n; ++i)
        if (!a[i] || a[i] != b[i])
            return 0;
    // All n units matched, so b must end exactly here; otherwise a is only a prefix of it.
    return b[n] == 0;
}

int strEqualToNW(const char16_t *a, const char16_t *b, XUSIZE_T n) { return strEqualNW(b, n, a); }

int memEqualW(const char16_t *a, const char16_t *b, XUSIZE_T n) {
    // A zero count is equal without touching either pointer.
    return !n || std::memcmp(a, b, n * sizeof(char16_t)) == 0;
}

int strEqualNoCaseW(const char16_t *a, const char16_t *b) {
    return compareNoCaseW(a, kTerminated, b, kTerminated) == 0;
}

int strEqualNoCaseNW(const char16_t *a, XUSIZE_T n, const char16_t *b) {
    return compareNoCaseW(a, n, b, kTerminated) == 0;
}

int strEqualNoCaseToNW(const char16_t *a, const char16_t *b, XUSIZE_T n) { return strEqualNoCaseNW(b, n, a); }

int strEqualNoCaseNNW(const char16_t *a, XUSIZE_T n, const char16_t *b, XUSIZE_T m) {
    // Different counts are rejected before any text is read.
    return n == m && compareNoCaseW(a, n, b, m) == 0;
}

int strCompareNoCaseNW(const char16_t *a, XUSIZE_T n, const char16_t *b) {
    return compareNoCaseW(a, n, b, kTerminated);
}

int strCompareNoCaseNNW(const char16_t *a, XUSIZE_T n, const char16_t *b, XUSIZE_T m) {
    return compareNoCaseW(a, n, b, m);
}
