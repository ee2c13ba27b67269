// Narrow text primitives: stepping by characters of a code-page kind, classes, byte copies,
// compares and searches.
#pragma once

#include "xutypes.h"

int bosSplitPathName(char *path, char *name, char *extension, int report);

int isDbcsLeadByte(const char *p);
int isDbcsLeadByteAt(const char *text, XUSIZE_T i);
XUSIZE_T charLength(const char *p, XuTextKind kind);
const char *nextChar(const char *p, XuTextKind kind);
XUSIZE_T nextCharIndex(const char *text, XUSIZE_T i, XuTextKind kind);
const char *prevChar(const char *start, const char *p, XuTextKind kind);
XUSIZE_T prevCharIndex(const char *text, XUSIZE_T i, XuTextKind kind);
const char *lastChar(const char *text, XuTextKind kind);
int isSpaceChar(const char *p);
int isSpaceCharAt(const char *text, XUSIZE_T i);
const char *skipSpaces(const char *text, XuTextKind kind);
int isAlphaChar(const char *p, XuTextKind kind);
int isAlnumChar(const char *p, XuTextKind kind);

// Bytes in the character at p within `room` bytes (room >= 1); used by counted walks.
XUSIZE_T charLengthN(const char *p, XUSIZE_T room, XuTextKind kind);

XUSIZE_T strLen(const char *text);
char *strCopy(char *dst, const char *src);
char *strAppend(char *dst, const char *src);
void copyBytes(void *dst, const void *src, XUSIZE_T n);
void copyBytesBackward(void *dst, const void *src, XUSIZE_T n);
void swapBytes(void *a, void *b, XUSIZE_T n);
int compareBytes(const void *a, const void *b, XUSIZE_T n);
int equalBytes(const void *a, const void *b, XUSIZE_T n);
void fillBytes(void *p, int value, XUSIZE_T n);
// Also the wipe of credential buffers: never optimised away.
void zeroBytes(void *p, XUSIZE_T n);
void zeroInt32s(void *p, XUSIZE_T n);

const char *findChar(const char *text, char byte, XuTextKind kind);
const char *findLastChar(const char *text, char byte, XuTextKind kind);
const char *findString(const char *text, const char *pattern, XuTextKind kind);
const char *findStringN(const char *text, XUSIZE_T n, const char *pattern, XUSIZE_T m, XuTextKind kind);
const char *findStringNoCase(const char *text, const char *pattern, XuTextKind kind);
const char *findStringNoCaseN(const char *text, XUSIZE_T n, const char *pattern, XUSIZE_T m, XuTextKind kind);

// Non-const forms for callers that edit at the hit.
inline char *findChar(char *text, char byte, XuTextKind kind) {
    return const_cast<char *>(findChar(static_cast<const char *>(text), byte, kind));
}
inline char *findLastChar(char *text, char byte, XuTextKind kind) {
    return const_cast<char *>(findLastChar(static_cast<const char *>(text), byte, kind));
}
inline char *findString(char *text, const char *pattern, XuTextKind kind) {
    return const_cast<char *>(findString(static_cast<const char *>(text), pattern, kind));
}
