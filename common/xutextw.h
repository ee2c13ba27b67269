// UTF-16 text primitives: stepping by whole characters (a surrogate pair is one), classes, case
// mapping with ICU and searches.
#pragma once

#include "xutypes.h"

inline bool isHighSurrogate(char16_t u) { return (u & 0xFC00) == 0xD800; }
inline bool isLowSurrogate(char16_t u) { return (u & 0xFC00) == 0xDC00; }

int bosSplitPathNameW(char16_t *path, char16_t *name, char16_t *extension, int report);

// A high surrogate is taken with the unit after it only when that unit is a low surrogate, so
// stepping never passes a terminator.
const char16_t *nextCharW(const char16_t *p);
XUSIZE_T nextCharIndexW(const char16_t *text, XUSIZE_T i);
const char16_t *prevCharW(const char16_t *start, const char16_t *p);
XUSIZE_T prevCharIndexW(const char16_t *text, XUSIZE_T i);
XUSIZE_T prevCharIndexUncheckedW(const char16_t *text, XUSIZE_T i);
XUSIZE_T charCountW(const char16_t *text);
int isSpaceCharW(const char16_t *p);
int isSpaceCharSwappedW(const char16_t *p);
int isAlphaW(const char16_t *p);
int isAlnumW(const char16_t *p);
const char16_t *skipSpacesW(const char16_t *text);

void toUpperW(char16_t *text);
void toLowerW(char16_t *text);
void toUpperNW(char16_t *text, XUSIZE_T n);

XUSIZE_T strLenW(const char16_t *text);

const char16_t *findCharW(const char16_t *text, char16_t unit);
const char16_t *findCharNW(const char16_t *text, XUSIZE_T n, char16_t unit);
const char16_t *findLastCharNW(const char16_t *text, XUSIZE_T n, char16_t unit);
const char16_t *findExtensionDotNW(const char16_t *text, XUSIZE_T n);
const char16_t *findAnyOfNW(const char16_t *text, XUSIZE_T n, const char *set);
const char16_t *findStringW(const char16_t *text, const char16_t *pattern, XUSIZE_T m);
const char16_t *findStringNW(const char16_t *text, XUSIZE_T n, const char16_t *pattern, XUSIZE_T m);
const char16_t *findCharNoCaseW(const char16_t *text, char16_t unit);
const char16_t *findCharNoCaseNW(const char16_t *text, XUSIZE_T n, char16_t unit);
const char16_t *findStringNoCaseW(const char16_t *text, const char16_t *pattern, XUSIZE_T m);
const char16_t *findStringNoCaseNW(const char16_t *text, XUSIZE_T n, const char16_t *pattern, XUSIZE_T m);
const char16_t *findCharOutsideQuotesW(const char16_t *text, char16_t target, char16_t q1, char16_t q2,
                                       char16_t q3);

// Non-const forms for callers that edit at the hit.
inline char16_t *findCharW(char16_t *text, char16_t unit) {
    return const_cast<char16_t *>(findCharW(static_cast<const char16_t *>(text), unit));
}
inline char16_t *findCharNW(char16_t *text, XUSIZE_T n, char16_t unit) {
    return const_cast<char16_t *>(findCharNW(static_cast<const char16_t *>(text), n, unit));
}
inline char16_t *findLastCharNW(char16_t *text, XUSIZE_T n, char16_t unit) {
    return const_cast<char16_t *>(findLastCharNW(static_cast<const char16_t *>(text), n, unit));
}
