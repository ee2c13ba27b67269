// Decimal text to and from integers. Formatters write no terminator and return the characters
// written, or 0 when the text does not fit in `room`; parsers return 0, or 1 after posting
// 2701 (out of range) or 2702 (not a number).
#pragma once

#include "xutypes.h"

uint16_t formatUInt32(char *dst, XUSIZE_T room, uint32_t value);
uint16_t formatInt32(char *dst, XUSIZE_T room, int32_t value);
uint16_t formatUInt32W(char16_t *dst, XUSIZE_T room, uint32_t value);
uint16_t formatInt32W(char16_t *dst, XUSIZE_T room, int32_t value);
uint16_t formatUInt32WBigEndian(char16_t *dst, XUSIZE_T room, uint32_t value);
uint16_t formatInt32WBigEndian(char16_t *dst, XUSIZE_T room, int32_t value);
uint16_t formatUInt64(char *dst, XUSIZE_T room, uint64_t value);
uint16_t formatInt64(char *dst, XUSIZE_T room, int64_t value);
uint16_t formatUInt64W(char16_t *dst, XUSIZE_T room, uint64_t value);
uint16_t formatInt64W(char16_t *dst, XUSIZE_T room, int64_t value);
uint16_t formatUInt64WBigEndian(char16_t *dst, XUSIZE_T room, uint64_t value);
uint16_t formatInt64WBigEndian(char16_t *dst, XUSIZE_T room, int64_t value);

// Terminated forms; dst needs room for 32 characters. Return the length.
XUSIZE_T uint32ToTextW(char16_t *dst, uint32_t value);
XUSIZE_T uint64ToTextW(char16_t *dst, uint64_t value);
XUSIZE_T int64ToTextW(char16_t *dst, int64_t value);
XUSIZE_T uint64ToText(char *dst, uint64_t value);
XUSIZE_T int64ToText(char *dst, int64_t value);

int parseUInt64W(const char16_t *text, uint64_t *value);
int parseUInt64NW(const char16_t *text, XUSIZE_T n, uint64_t *value);
int parseInt64W(const char16_t *text, int64_t *value);
int parseUInt32W(const char16_t *text, uint32_t *value);
int parseUInt16W(const char16_t *text, uint16_t *value);
int parseUInt16NW(const char16_t *text, XUSIZE_T n, uint16_t *value);
int parseUInt64(const char *text, uint64_t *value);
int parseInt64(const char *text, int64_t *value);
int parseUInt32(const char *text, uint32_t *value);
int parseUInt16(const char *text, uint16_t *value);
int parseUInt32N(const char *text, uint16_t n, uint32_t *value);
int parseUInt64N(const char *text, uint16_t n, uint64_t *value);
int parseUInt16N(const char *text, uint16_t n, uint16_t *value);
int parseInt32N(const char *text, uint16_t n, int32_t *value);
