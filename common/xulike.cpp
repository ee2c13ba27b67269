/*
 * Matches UTF-16 text against patterns with an any-string wildcard, an any-character wildcard and
 * an escape, and compares texts for ordering. likeMatchW walks value and pattern together by whole
 * characters; on a mismatch it returns to the latest any-string wildcard and lets that take one
 * character more. The ordering functions return a negative, zero or positive number.
 */
#include "xulike.h"

#include <cstring>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "xumemory.h"
#include "xutxtcnv.h"

namespace {

bool isHigh(char16_t u) { return (u & 0xFC00) == 0xD800; }
bool isLow(char16_t u) { return (u & 0xFC00) == 0xDC00; }

// Units of the character at i of a counted text: a pair counts only when both halves lie inside.
uint64_t charUnits(const char16_t *t, uint64_t i, uint64_t n) {
    return isHigh(t[i]) && i + 1 < n && isLow(t[i + 1]) ? 2 : 1;
}

UChar32 codePoint(const char16_t *t, uint64_t i, uint64_t n) {
    // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (charUnits(t, i, n) == 2)
        return 0x10000 + ((UChar32(t[i]) - 0xD800) << 10) + (UChar32(t[i + 1]) - 0xDC00);
    return t[i];
}

bool charEqual(const char16_t *v, uint64_t vi, uint64_t vn, const char16_t *p, uint64_t pi, uint64_t pn,
               int exactCase) {
    UChar32 a = codePoint(v, vi, vn), b = codePoint(p, pi, pn);
    // u_toupper maps one code point to one, so a letter never equals a capital form of two
    // letters.
    return a == b || (!exactCase && u_toupper(a) == u_toupper(b));
}

} // namespace

int likeCharEqualW(const char16_t *value, const char16_t *pattern, int exactCase) {
    // Both positions hold at least one unit; a pair is read when its second half follows.
    uint64_t vn = isHigh(value[0]) ? 2 : 1, pn = isHigh(pattern[0]) ? 2 : 1;
    return charEqual(value, 0, vn, pattern, 0, pn, exactCase) ? 1 : 0;
}

int likeMatchW(const char16_t *value, uint64_t vn, const char16_t *pattern, uint64_t pn, char16_t anyString,
               char16_t anyChar, char16_t escape, int exactCase, int noTrim) {
    if (!value)
        vn = 0;
    if (!pattern)
        pn = 0;
    if (!noTrim) {
        vn = vn ? trimmedLengthW(value, vn) : 0;
        pn = pn ? trimmedLengthW(pattern, pn) : 0;
    }
    uint64_t v = 0, p = 0;
    // One return point is enough: a later any-string wildcard can absorb whatever an earlier one
    // might have taken.
    bool haveBack = false;
    uint64_t backP = 0, backV = 0;
    for (;;) {
        if (v >= vn)
            break;
        bool matched = false;
        if (p < pn && pattern[p] == anyString) {
            while (p < pn && pattern[p] == anyString)
                ++p;
            bool ran = true;
            while (p < pn && pattern[p] == anyChar) {
                if (v >= vn) {
                    ran = false;
                    break;
                }
                v += charUnits(value, v, vn);
                ++p;
            }
            // Too few characters are left for the any-character wildcards, and a later start would
            // leave fewer still.
            if (!ran)
                return 0;
            if (p >= pn)
                return 1;
            haveBack = true;
            backP = p;
            backV = v;
            continue;
        }
        if (p < pn && pattern[p] == anyChar) {
            v += charUnits(value, v, vn);
            ++p;
            continue;
        }
        if (p < pn && escape != 0 && pattern[p] == escape) {
            if (p + 1 < pn) {
                // The escaped character is compared exactly, whatever exactCase says. An escape
                // that ends the pattern matches nothing.
                matched = charEqual(value, v, vn, pattern, p + 1, pn, 1);
                if (matched) {
                    v += charUnits(value, v, vn);
                    p += 1 + charUnits(pattern, p + 1, pn);
                    continue;
                }
            }
        } else if (p < pn) {
            matched = charEqual(value, v, vn, pattern, p, pn, exactCase);
            if (matched) {
                v += charUnits(value, v, vn);
                p += charUnits(pattern, p, pn);
                continue;
            }
        }
        if (!haveBack)
            return 0;
        // For value aab and pattern %ab, with % as anyString, the try at 0 fails on the second a;
        // the retry at 1 matches ab.
        backV += charUnits(value, backV, vn);
        if (backV > vn)
            return 0;
        v = backV;
        p = backP;
    }
    // The value is used up. Any-string wildcards may match nothing, but anything else left in the
    // pattern fails.
    while (p < pn && pattern[p] == anyString)
        ++p;
    return p >= pn ? 1 : 0;
}

int compareCodePointOrder(const char16_t *a, const char16_t *b) {
    // Surrogate pairs sort after U+E000 to U+FFFF here; a comparison of plain units would put them
    // before.
    return u_strcmpCodePointOrder(reinterpret_cast<const UChar *>(a), reinterpret_cast<const UChar *>(b));
}

int compareCountedTextA(const char *a, uint64_t na, const char *b, uint64_t nb) {
    char stackA[512], stackB[512];
    // strcoll needs terminated text; up to 511 bytes fit the stack buffer with their terminator.
    char *ta = na < sizeof stackA ? stackA : static_cast<char *>(ramAlloc(na + 1));
    char *tb = nb < sizeof stackB ? stackB : static_cast<char *>(ramAlloc(nb + 1));
    int result = 0;
    if (ta && tb) {
        memcpy(ta, a, na);
        ta[na] = 0;
        memcpy(tb, b, nb);
        tb[nb] = 0;
        result = strcoll(ta, tb);
    } else {
        // Out of memory (reported): fall back to the byte order, which is still consistent.
        uint64_t n = na < nb ? na : nb;
        // When the common part is equal the shorter text comes first, ab before abc.
        result = memcmp(a, b, n);
        if (result == 0)
            result = na < nb ? -1 : na > nb ? 1 : 0;
    }
    if (ta != stackA)
        ramFree(ta);
    if (tb != stackB)
        ramFree(tb);
    return result;
}
