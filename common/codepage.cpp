/*
 * Translates between code-page numbers and names by binary search in static tables, and reads the
 * application code page and data source name out of a connection string. The public look-ups share
 * three search routines and differ in the table they use and the answer they give for a missing
 * row. parseAppCodePage walks the string one segment at a time, recognises keys with
 * matchKeywordW, reads numbers with parseKeywordValueW and maps the older ones through
 * codePageFromLegacy. No state is kept between calls. The searches depend on each table being
 * sorted upwards by its key.
 */
#include "codepage.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "xumemory.h"

namespace {

inline unsigned char foldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Skips white space by code points, so a surrogate pair is tested as one character.
const char16_t *skipWhiteSpaceW(const char16_t *p, const char16_t *end) {
    while (p < end) {
        UChar32 c = *p;
        const char16_t *q = p + 1;
        if (U16_IS_LEAD(c) && q < end && U16_IS_TRAIL(*q)) {
            c = U16_GET_SUPPLEMENTARY(c, *q);
            ++q;
        }
        if (!u_isWhitespace(c))
            break;
        p = q;
    }
    return p;
}

const char16_t *skipSegment(const char16_t *p, const char16_t *end) {
    while (p < end && *p != u';')
        ++p;
    return p < end ? p + 1 : end;
}

// Both spellings must have the same length, because matchKeywordW steps through them together and
// stops at the end of the upper one.
struct AppCodePageKey {
    const char *upper;
    const char *lower;
    int kind; // 0 taken as given, 1 legacy number
};

// No key is a prefix of another, so the order of the rows does not change which one matches.
const AppCodePageKey kAppCodePageKeys[] = {
    {"IANAAPPCODEPAGE", "ianaappcodepage", 0},
    {"IACP", "iacp", 0},
    {"APPCODEPAGE", "appcodepage", 1},
    {"ACP", "acp", 1},
};

} // namespace

// Bytes are compared as unsigned, so those above 127 sort after ASCII. The text tables must be
// sorted in this same order or lookupTextToNumber misses rows.
int compareNoCaseAscii(const char *a, const char *b) {
    const auto *x = reinterpret_cast<const unsigned char *>(a);
    const auto *y = reinterpret_cast<const unsigned char *>(b);
    for (;; ++x, ++y) {
        int d = foldAscii(*x) - foldAscii(*y);
        // A zero difference with *x at its end means both texts ended together; a shorter b has
        // already given a non-zero difference.
        if (d || !*x)
            return d;
    }
}

const char *lookupNumberToText(const CodePageNumberText *table, XUSIZE_T rows, int64_t key) {
    XUSIZE_T low = 0, high = rows;
    while (low < high) {
        // The candidates are the rows from low up to but not including high; with 5 rows the first
        // probe is row 2. Adding half the distance avoids the overflow that low + high could have.
        XUSIZE_T middle = low + (high - low) / 2;
        if (key < table[middle].number)
            high = middle;
        else if (key > table[middle].number)
            low = middle + 1;
        else
            return table[middle].text;
    }
    return nullptr;
}

int lookupTextToNumber(const CodePageTextNumber *table, XUSIZE_T rows, const char *key, int64_t *value) {
    XUSIZE_T low = 0, high = rows;
    // A null key skips the search and counts as not found. *value is written only on a hit, so
    // callers may read it only after a return of 1.
    while (key && low < high) {
        XUSIZE_T middle = low + (high - low) / 2;
        int d = compareNoCaseAscii(key, table[middle].text);
        if (d < 0)
            high = middle;
        else if (d > 0)
            low = middle + 1;
        else {
            *value = table[middle].number;
            return 1;
        }
    }
    return 0;
}

int lookupNumberToNumber(const CodePageNumberNumber *table, XUSIZE_T rows, int64_t key, int64_t *value) {
    XUSIZE_T low = 0, high = rows;
    while (low < high) {
        XUSIZE_T middle = low + (high - low) / 2;
        if (key < table[middle].key)
            high = middle;
        else if (key > table[middle].key)
            low = middle + 1;
        else {
            *value = table[middle].value;
            return 1;
        }
    }
    return 0;
}

const char *codePageToIcuName(int64_t codePage) {
    return lookupNumberToText(kCodePageIcuNames, kCodePageIcuNameCount, codePage);
}

int64_t codePageFromName(const char *name) {
    int64_t number;
    // The second search runs only when the first fails, so a name present in both tables gets its
    // number from kCharsetNames.
    if (lookupTextToNumber(kCharsetNames, kCharsetNameCount, name, &number) ||
        lookupTextToNumber(kCodePageAliases, kCodePageAliasCount, name, &number))
        return number;
    return CP_UNKNOWN_NAME;
}

const char *codePageToMimeName(int64_t codePage) {
    const char *name = lookupNumberToText(kCodePageMimeNames, kCodePageMimeNameCount, codePage);
    return name ? name : codePageToIcuName(codePage);
}

int64_t codePageFromLegacy(int64_t legacy) {
    int64_t number;
    return lookupNumberToNumber(kLegacyCodePages, kLegacyCodePageCount, legacy, &number) ? number : CP_NONE;
}

int64_t codePageFromWindows(int64_t windowsCodePage) {
    int64_t number;
    return lookupNumberToNumber(kWindowsCodePages, kWindowsCodePageCount, windowsCodePage, &number) ? number
                                                                                                    : CP_NONE;
}

const char16_t *matchKeywordW(const char16_t *text, const char16_t *end, const char *upper,
                              const char *lower) {
    // Each unit is tested against both spellings on its own, so mixed case such as "AppCodePage"
    // matches. What follows the keyword is not looked at here: "ACPX" matches "ACP", and
    // parseKeywordValueW then refuses the "X".
    for (; *upper; ++upper, ++lower, ++text) {
        if (text >= end)
            return nullptr;
        char16_t c = *text;
        if (c != static_cast<unsigned char>(*upper) && c != static_cast<unsigned char>(*lower))
            return nullptr;
    }
    return text;
}

// *next is set only once the value has been reached. On the early CP_NONE returns it keeps what
// the caller stored there, which is why parseAppCodePage presets it to the end of the keyword.
int64_t parseKeywordValueW(const char16_t *p, const char16_t *end, const char16_t **next) {
    p = skipWhiteSpaceW(p, end);
    if (p >= end || *p != u'=')
        return CP_NONE;
    p = skipWhiteSpaceW(p + 1, end);
    if (p >= end)
        return CP_NONE;
    int negative = 0;
    if (*p == u'-') {
        negative = 1;
        ++p;
    }
    // Clamped rather than wrapped: a huge number names no code page either way.
    uint64_t value = 0;
    for (; p < end && *p >= u'0' && *p <= u'9'; ++p) {
        uint64_t digit = *p - u'0';
        // The test runs before multiplying, so nothing overflows: after 922337203685477580 a 7
        // still fits and gives INT64_MAX, while an 8 is clamped to it. The smallest negated result
        // is -INT64_MAX, which stays distinct from CP_NONE.
        value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
    }
    *next = p;
    int64_t number = static_cast<int64_t>(value);
    return negative ? -number : number;
}

int64_t parseAppCodePage(const char16_t *text, XUSIZE_T n, char16_t **dsn) {
    int64_t result = CP_NONE;
    if (!text)
        return result;
    int haveDsn = dsn && *dsn;
    const char16_t *p = text;
    const char16_t *end = text + n;
    while (p < end) {
        if (U16_IS_LEAD(*p) && p + 1 < end && U16_IS_TRAIL(p[1]))
            p += 2;
        p = skipWhiteSpaceW(p, end);
        const char16_t *after = nullptr;
        int kind = -1;
        for (const AppCodePageKey &key : kAppCodePageKeys) {
            after = matchKeywordW(p, end, key.upper, key.lower);
            if (after) {
                kind = key.kind;
                break;
            }
        }
        if (kind >= 0) {
            const char16_t *next = after;
            int64_t value = parseKeywordValueW(after, end, &next);
            if (kind == 0) {
                // A number under one of these keys ends the walk at once, so a DSN further on is
                // not read. Legacy keys only set result, which a later key can replace:
                // "ACP=1;IACP=106" gives 106.
                if (value != CP_NONE)
                    return value;
                result = CP_NONE;
            } else {
                result = value != CP_NONE ? codePageFromLegacy(value) : CP_NONE;
            }
            p = skipSegment(next, end);
            continue;
        }
        if (!haveDsn && dsn && (after = matchKeywordW(p, end, "DSN", "dsn")) != nullptr) {
            const char16_t *q = skipWhiteSpaceW(after, end);
            if (q >= end)
                return result;
            if (*q == u'=') {
                q = skipWhiteSpaceW(q + 1, end);
                if (q >= end)
                    return result;
                const char16_t *valueEnd = q;
                while (valueEnd < end && *valueEnd != u';')
                    ++valueEnd;
                // An empty value leaves haveDsn at 0, so a later DSN segment can still supply the
                // name.
                if (valueEnd > q) {
                    // Out of memory is recorded by the helper; the walk goes on without a name.
                    *dsn = dupWideN(q, static_cast<XUSIZE_T>(valueEnd - q));
                    haveDsn = *dsn != nullptr;
                }
                // Stays on the ";" itself, since skipSegment below steps over it.
                p = valueEnd;
            }
        }
        p = skipSegment(p, end);
    }
    return result;
}
