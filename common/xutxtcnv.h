// Text conversion helpers: hexadecimal text, bounded and widening/narrowing copies, quoting,
// trimming, and the upper-cased keyword key.
#pragma once

#include "xutypes.h"

class XuSubStringW;

// The value of a hexadecimal digit (a character code or UTF-16 unit); -1 for any other.
int hexDigitValue(unsigned c);
int uint64ToHex(char *dst, uint64_t value, int minDigits);
XUSIZE_T bytesToHex(char *dst, const void *src, XUSIZE_T n);
XUSIZE_T bytesToHexW(char16_t *dst, const void *src, XUSIZE_T n);
int hexToBytes(void *dst, const char *src, XUSIZE_T n);
int hexToBytesW(void *dst, const char16_t *src, XUSIZE_T n);

// size is the room of dst including the terminator; each returns the terminator written.
char *strCopyBounded(char *dst, XUSIZE_T size, const char *src);
char *strCopyBoundedN(char *dst, XUSIZE_T size, const char *src, XUSIZE_T n);
char *strCopyN(char *dst, const char *src, XUSIZE_T n);
char16_t *strCopyW(char16_t *dst, const char16_t *src);
char16_t *strCopyBoundedW(char16_t *dst, XUSIZE_T size, const char16_t *src);
char16_t *strCopyNW(char16_t *dst, const char16_t *src, XUSIZE_T n);
char16_t *copyNarrowToWide(char16_t *dst, const char *src);
char16_t *copyNarrowToWideN(char16_t *dst, const char *src, XUSIZE_T n);
char16_t *copyBigEndianToWideN(char16_t *dst, const void *src, XUSIZE_T n);
char *copyWideToNarrow(char *dst, const char16_t *src);
char *copyWideToNarrowBounded(char *dst, XUSIZE_T size, const char16_t *src, XUSIZE_T n);

// Quoting; each returns the units written before the terminator.
XUSIZE_T quoteCopyW(char16_t *dst, const char16_t *src, XUSIZE_T n, char16_t quote);
XUSIZE_T unquoteCopyW(char16_t *dst, const char16_t *src, XUSIZE_T n);
XUSIZE_T unquoteW(char16_t *text, XUSIZE_T n, char16_t quote);

XUSIZE_T trimmedLengthW(const char16_t *text, XUSIZE_T n);
XUSIZE_T trimmedLengthWBigEndian(const char16_t *text, XUSIZE_T n);
XUSIZE_T trimW(char16_t *text);

// Case-insensitive key for repeated lookups in tables of upper-case words.
struct XuUpperKeyW {
    XuUpperKeyW() = default;
    explicit XuUpperKeyW(const XuSubStringW *key);

    char16_t firstChar();
    int compare(const char16_t *word, XUSIZE_T n);
    int equals(const char16_t *word, XUSIZE_T n);

    const XuSubStringW *key = nullptr;
    char16_t cache[24] = {};
    XUSIZE_T keyLength = 0;
    int32_t cached = 0;
};
