// Comparison of narrow and UTF-16 texts, exact and case-insensitive. Ordering functions give
// -1, 0 or 1; equality functions 1 or 0. N marks a counted text; a proper prefix sorts first.
#pragma once

#include "xutypes.h"

int strCompare(const char *a, const char *b);
int16_t strCompareNN(const char *a, XUSIZE_T n, const char *b, XUSIZE_T m);
int strCompareNoCase(const char *a, const char *b);
int strCompareNoCaseNN(const char *a, XUSIZE_T n, const char *b, XUSIZE_T m);
int strEqualNoCaseNN(const char *a, XUSIZE_T n, const char *b, XUSIZE_T m);

int strCompareW(const char16_t *a, const char16_t *b);
int strCompareNNW(const char16_t *a, XUSIZE_T n, const char16_t *b, XUSIZE_T m);
int strEqualW(const char16_t *a, const char16_t *b);
int strEqualNW(const char16_t *a, XUSIZE_T n, const char16_t *b);
int strEqualToNW(const char16_t *a, const char16_t *b, XUSIZE_T n);
int memEqualW(const char16_t *a, const char16_t *b, XUSIZE_T n);
int strEqualNoCaseW(const char16_t *a, const char16_t *b);
int strEqualNoCaseNW(const char16_t *a, XUSIZE_T n, const char16_t *b);
int strEqualNoCaseToNW(const char16_t *a, const char16_t *b, XUSIZE_T n);
int strEqualNoCaseNNW(const char16_t *a, XUSIZE_T n, const char16_t *b, XUSIZE_T m);
int strCompareNoCaseNW(const char16_t *a, XUSIZE_T n, const char16_t *b);
int strCompareNoCaseNNW(const char16_t *a, XUSIZE_T n, const char16_t *b, XUSIZE_T m);
