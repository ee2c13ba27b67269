// SQL LIKE matching of search patterns and the compares used to sort catalog rows.
#pragma once

#include <cstdint>

// 1 when the value matches the pattern. anyString and anyChar are the wildcards ("%", "_"),
// escape makes the next pattern character literal (0 for none).
int likeMatchW(const char16_t *value, uint64_t valueLength, const char16_t *pattern, uint64_t patternLength,
               char16_t anyString, char16_t anyChar, char16_t escape, int exactCase, int noTrim);
// One character at each position (a surrogate pair is one), equal exactly or, without
// exactCase, after upper-casing both.
int likeCharEqualW(const char16_t *value, const char16_t *pattern, int exactCase);

// Terminated UTF-16 texts in code-point order: negative, 0 or positive.
int compareCodePointOrder(const char16_t *a, const char16_t *b);
// Counted narrow texts by the collation of the process's locale: negative, 0 or positive.
int compareCountedTextA(const char *a, uint64_t lengthA, const char *b, uint64_t lengthB);
