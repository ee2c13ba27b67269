#include "xutextw.h"

#include <cstring>

#include <unicode/uchar.h>

#include "xuerror.h"
#include "xustrcmp.h"
#include "xutxtcnv.h"

namespace {
inline bool isSeparatorW(char16_t u) { return u == u'\\' || u == u'/'; }

inline UChar32 combine(char16_t high, char16_t low) {
    return 0x10000 + ((UChar32(high) - 0xD800) << 10) + (UChar32(low) - 0xDC00);
}

// Code point and unit count of the character at p within `room` units (room >= 1).
inline UChar32 codePointAt(const char16_t *p, XUSIZE_T room, XUSIZE_T *units) {
    if (isHighSurrogate(p[0]) && room > 1 && isLowSurrogate(p[1])) {
        *units = 2;
        return combine(p[0], p[1]);
    }
    *units = 1;
    return p[0];
}

inline XUSIZE_T charUnitsN(const char16_t *p, XUSIZE_T room) {
    return (isHighSurrogate(p[0]) && room > 1 && isLowSurrogate(p[1])) ? 2 : 1;
}

// Terminated text: the unit after a high surrogate exists (it may be the terminator).
inline UChar32 codePointAtTerminated(const char16_t *p, XUSIZE_T *units) {
    return codePointAt(p, isHighSurrogate(p[0]) ? 2 : 1, units);
}

inline char16_t swap16(char16_t u) { return char16_t((u >> 8) | (u << 8)); }

// Maps one character in place; a mapping that would change the unit count is not applied.
template <UChar32 (*Map)(UChar32)> XUSIZE_T mapAt(char16_t *p, XUSIZE_T room) {
    XUSIZE_T units;
    UChar32 c = codePointAt(p, room, &units);
    UChar32 m = Map(c);
    if (m == c)
        return units;
    if (units == 1 && m < 0x10000) {
        p[0] = char16_t(m);
    } else if (units == 2 && m >= 0x10000) {
        p[0] = char16_t(0xD800 + ((m - 0x10000) >> 10));
        p[1] = char16_t(0xDC00 + ((m - 0x10000) & 0x3FF));
    }
    return units;
}

UChar32 upper(UChar32 c) { return u_toupper(c); }
UChar32 lower(UChar32 c) { return u_tolower(c); }

// Case-insensitive match of the m pattern units against the text from t, within tn units; the
// text also ends at a NUL.
bool matchNoCase(const char16_t *t, XUSIZE_T tn, const char16_t *p, XUSIZE_T m) {
    XUSIZE_T i = 0, j = 0;
    while (j < m) {
        if (i >= tn || !t[i])
            return false;
        XUSIZE_T lt, lp;
        UChar32 a = codePointAt(t + i, tn - i, &lt);
        UChar32 b = codePointAt(p + j, m - j, &lp);
        if (a != b && u_toupper(a) != u_toupper(b))
            return false;
        i += lt, j += lp;
    }
    return true;
}

const char16_t *findStringNoCaseImpl(const char16_t *text, XUSIZE_T n, const char16_t *pattern, XUSIZE_T m) {
    XUSIZE_T firstUnits;
    UChar32 first = codePointAt(pattern, m, &firstUnits);
    UChar32 firstUpper = u_toupper(first);
    for (XUSIZE_T i = 0; i < n && text[i];) {
        XUSIZE_T units;
        UChar32 c = codePointAt(text + i, n - i, &units);
        if (c == first && m <= n - i) {
            XUSIZE_T k = 0;
            while (k < m && text[i + k] == pattern[k])
                ++k;
            if (k == m)
                return text + i;
        }
        if ((c == firstUpper || u_toupper(c) == firstUpper) &&
            matchNoCase(text + i + units, n - i - units, pattern + firstUnits, m - firstUnits))
            return text + i;
        i += units;
    }
    return nullptr;
}
} // namespace

const char16_t *nextCharW(const char16_t *p) {
    return p + (isHighSurrogate(p[0]) && isLowSurrogate(p[1]) ? 2 : 1);
}

XUSIZE_T nextCharIndexW(const char16_t *text, XUSIZE_T i) { return XUSIZE_T(nextCharW(text + i) - text); }

const char16_t *prevCharW(const char16_t *start, const char16_t *p) {
    if (p <= start)
        return start;
    if (p - 1 > start && isLowSurrogate(p[-1]) && isHighSurrogate(p[-2]))
        return p - 2;
    return p - 1;
}

XUSIZE_T prevCharIndexW(const char16_t *text, XUSIZE_T i) {
    return i ? XUSIZE_T(prevCharW(text, text + i) - text) : 0;
}

XUSIZE_T prevCharIndexUncheckedW(const char16_t *text, XUSIZE_T i) { return prevCharIndexW(text, i); }

XUSIZE_T charCountW(const char16_t *text) {
    XUSIZE_T count = 0;
    for (const char16_t *p = text; *p; p = nextCharW(p))
        ++count;
    return count;
}

int isSpaceCharW(const char16_t *p) {
    XUSIZE_T units;
    return u_isWhitespace(codePointAtTerminated(p, &units)) ? 1 : 0;
}

int isSpaceCharSwappedW(const char16_t *p) {
    char16_t u[2] = {swap16(p[0]), 0};
    if (isHighSurrogate(u[0]))
        u[1] = swap16(p[1]);
    return isSpaceCharW(u);
}

int isAlphaW(const char16_t *p) {
    XUSIZE_T units;
    return u_isalpha(codePointAtTerminated(p, &units)) ? 1 : 0;
}

int isAlnumW(const char16_t *p) { return (*p >= u'0' && *p <= u'9') || isAlphaW(p); }

const char16_t *skipSpacesW(const char16_t *text) {
    if (!text)
        return nullptr;
    while (*text && isSpaceCharW(text))
        text = nextCharW(text);
    return text;
}

void toUpperW(char16_t *text) {
    for (char16_t *p = text; *p;)
        p += mapAt<upper>(p, isHighSurrogate(*p) ? 2 : 1);
}

void toLowerW(char16_t *text) {
    for (char16_t *p = text; *p;)
        p += mapAt<lower>(p, isHighSurrogate(*p) ? 2 : 1);
}

void toUpperNW(char16_t *text, XUSIZE_T n) {
    for (XUSIZE_T i = 0; i < n;)
        i += mapAt<upper>(text + i, n - i);
}

XUSIZE_T strLenW(const char16_t *text) {
    const char16_t *p = text;
    while (*p)
        ++p;
    return XUSIZE_T(p - text);
}

const char16_t *findCharW(const char16_t *text, char16_t unit) {
    if (!text || !unit)
        return nullptr;
    for (const char16_t *p = text; *p; p = nextCharW(p))
        if (*p == unit)
            return p;
    return nullptr;
}

const char16_t *findCharNW(const char16_t *text, XUSIZE_T n, char16_t unit) {
    if (!text)
        return nullptr;
    for (XUSIZE_T i = 0; i < n;) {
        // A pair that would cross the count ends the search.
        if (isHighSurrogate(text[i]) && i + 1 >= n)
            return nullptr;
        if (text[i] == unit)
            return text + i;
        i += charUnitsN(text + i, n - i);
    }
    return nullptr;
}

const char16_t *findLastCharNW(const char16_t *text, XUSIZE_T n, char16_t unit) {
    if (!text)
        return nullptr;
    for (XUSIZE_T i = n; i > 0;) {
        i = (i > 1 && isLowSurrogate(text[i - 1]) && isHighSurrogate(text[i - 2])) ? i - 2 : i - 1;
        if (text[i] == unit)
            return text + i;
    }
    return nullptr;
}

const char16_t *findExtensionDotNW(const char16_t *text, XUSIZE_T n) {
    if (!text)
        return nullptr;
    for (XUSIZE_T i = n; i > 0; --i) {
        if (text[i - 1] == u'.')
            return text + i - 1;
        if (isSeparatorW(text[i - 1]))
            return nullptr;
    }
    return nullptr;
}

const char16_t *findAnyOfNW(const char16_t *text, XUSIZE_T n, const char *set) {
    if (!text || !set)
        return nullptr;
    for (XUSIZE_T i = 0; i < n; i += charUnitsN(text + i, n - i))
        for (const char *s = set; *s; ++s)
            if (text[i] == static_cast<unsigned char>(*s))
                return text + i;
    return nullptr;
}

const char16_t *findStringW(const char16_t *text, const char16_t *pattern, XUSIZE_T m) {
    if (!text || !pattern || m == 0)
        return nullptr;
    if (m == 1)
        return findCharW(text, pattern[0]);
    for (const char16_t *p = text; *p; p = nextCharW(p)) {
        XUSIZE_T k = 0;
        while (k < m && p[k] && p[k] == pattern[k])
            ++k;
        if (k == m)
            return p;
    }
    return nullptr;
}

const char16_t *findStringNW(const char16_t *text, XUSIZE_T n, const char16_t *pattern, XUSIZE_T m) {
    if (!text || !pattern || m == 0 || m > n)
        return nullptr;
    if (m == 1)
        return findCharNW(text, n, pattern[0]);
    for (XUSIZE_T i = 0; i + m <= n; i += charUnitsN(text + i, n - i))
        if (std::memcmp(text + i, pattern, m * sizeof(char16_t)) == 0)
            return text + i;
    return nullptr;
}

const char16_t *findCharNoCaseNW(const char16_t *text, XUSIZE_T n, char16_t unit) {
    if (!text)
        return nullptr;
    UChar32 target = u_toupper(unit);
    for (XUSIZE_T i = 0; i < n && text[i];) {
        XUSIZE_T units;
        UChar32 c = codePointAt(text + i, n - i, &units);
        if (text[i] == unit || c == target || u_toupper(c) == target)
            return text + i;
        i += units;
    }
    return nullptr;
}

const char16_t *findCharNoCaseW(const char16_t *text, char16_t unit) {
    return findCharNoCaseNW(text, ~XUSIZE_T(0), unit);
}

const char16_t *findStringNoCaseNW(const char16_t *text, XUSIZE_T n, const char16_t *pattern, XUSIZE_T m) {
    if (!text || !pattern || m == 0)
        return nullptr;
    if (m == 1)
        return findCharNoCaseNW(text, n, pattern[0]);
    return findStringNoCaseImpl(text, n, pattern, m);
}

const char16_t *findStringNoCaseW(const char16_t *text, const char16_t *pattern, XUSIZE_T m) {
    return findStringNoCaseNW(text, ~XUSIZE_T(0), pattern, m);
}

const char16_t *findCharOutsideQuotesW(const char16_t *text, char16_t target, char16_t q1, char16_t q2,
                                       char16_t q3) {
    if (!text)
        return nullptr;
    char16_t open = 0;
    for (const char16_t *p = text; *p; p = nextCharW(p)) {
        if (open) {
            if (*p == open)
                open = 0;
        } else if (*p == target) {
            return p;
        } else if (*p == q1 || *p == q2 || *p == q3) {
            open = *p;
        }
    }
    return nullptr;
}

int bosSplitPathNameW(char16_t *path, char16_t *name, char16_t *extension, int report) {
    extension[0] = 0;
    XUSIZE_T n = strLenW(path);
    char16_t *start = path;
    for (XUSIZE_T i = n; i > 0; --i)
        if (isSeparatorW(path[i - 1])) {
            start = path + i;
            break;
        }
    if (start == path && n >= 2 && !isHighSurrogate(path[0]) && path[1] == u':')
        start = path + 2;

    if (char16_t *dot = findCharW(start, u'.')) {
        *dot = 0;
        strCopyBoundedW(extension, 4, dot + 1);
    }
    int result = 0;
    XUSIZE_T len = strLenW(start);
    if (len > 128) {
        if (report) {
            postError(1524)->addTextW(start);
            result = 1;
        }
        len = isHighSurrogate(start[127]) ? 127 : 128;
    }
    std::memcpy(name, start, len * sizeof(char16_t));
    name[len] = 0;
    *start = 0;
    return result;
}
