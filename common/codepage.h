// Code-page numbers and their names: ICU converter names, character-set (IANA) names, the
// numbers of the older AppCodePage setting and Windows code pages, and the application code
// page keys of a connection string.
#pragma once

#include "codepagetables.h"
#include "xutypes.h"

// IANA MIB numbers where IANA has one; 2,000,000,000 + n for IBM or Windows page n without one.
constexpr int64_t CP_US_ASCII = 3;
constexpr int64_t CP_ISO_8859_1 = 4;
constexpr int64_t CP_SHIFT_JIS = 17;
constexpr int64_t CP_UTF8 = 106;
constexpr int64_t CP_UTF16BE = 1013;
constexpr int64_t CP_UTF16LE = 1014;
constexpr int64_t CP_UTF16 = 1015; // opens the little-endian converter
constexpr int64_t CP_WINDOWS_1252 = 2252;
// Answer of codePageFromName for a name no table holds; its row has no converter name.
constexpr int64_t CP_UNKNOWN_NAME = 2000000000;
// No code page found (legacy, Windows and connection-string look-ups).
constexpr int64_t CP_NONE = INT64_MIN;

// The ICU converter name of a number, or null (also for CP_UNKNOWN_NAME).
const char *codePageToIcuName(int64_t codePage);
// Preferred names first, then aliases, ASCII case ignored; CP_UNKNOWN_NAME when neither has it.
int64_t codePageFromName(const char *name);
// The MIME name, else the converter name, else null.
const char *codePageToMimeName(int64_t codePage);
// A number of the older AppCodePage setting; CP_NONE when it has no row.
int64_t codePageFromLegacy(int64_t legacy);
// A Windows code page (1252, 65001 ...); CP_NONE when it has no row.
int64_t codePageFromWindows(int64_t windowsCodePage);

// The application code page named in a connection string of n units (IANAAppCodePage/IACP taken
// as given, AppCodePage/ACP through the legacy table), or CP_NONE. When *dsn is null on entry,
// the first non-empty DSN value is handed back in a new terminated buffer (ramFree it).
int64_t parseAppCodePage(const char16_t *text, XUSIZE_T n, char16_t **dsn);

// Binary searches over the tables.
const char *lookupNumberToText(const CodePageNumberText *table, XUSIZE_T rows, int64_t key);
// 1 and the number in *value when a row has the name (ASCII case ignored), else 0.
int lookupTextToNumber(const CodePageTextNumber *table, XUSIZE_T rows, const char *key, int64_t *value);
int lookupNumberToNumber(const CodePageNumberNumber *table, XUSIZE_T rows, int64_t key, int64_t *value);

// Byte difference at the first position where the texts differ with A-Z folded to a-z.
int compareNoCaseAscii(const char *a, const char *b);
// Past the keyword when text (before end) starts with it, each unit matching the upper or the
// lower spelling; else null.
const char16_t *matchKeywordW(const char16_t *text, const char16_t *end, const char *upper,
                              const char *lower);
// "= [-]digits" with white space around the "="; the number (0 without digits) and *next past
// the digits, or CP_NONE when the end or another unit comes in place of "=" or the value.
int64_t parseKeywordValueW(const char16_t *p, const char16_t *end, const char16_t **next);
