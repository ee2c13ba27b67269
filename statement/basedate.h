// Date, time and timestamp values: their text forms both ways and the conversions among them.
#pragma once

#include "basecls.h"

int validateDate(int32_t year, int32_t month, int32_t day, int signedYears);

// Readers; each returns 0, or 1 after posting 22018 (ODBC 3) or 22008 (ODBC 2).
int parseDateText(const char *text, XUSIZE_T length, DATE_STRUCT *out, int signedYears, int32_t flags);
// out is a TIME_STRUCT (class 16) or a BaseTimeFraction (class 25).
int parseTimeText(const char *text, XUSIZE_T length, void *out, int32_t targetClass, int32_t largestSecond,
                  int32_t flags, int report);
int parseTimestampText(const char *text, XUSIZE_T length, TIMESTAMP_STRUCT *out, int32_t largestSecond,
                       int signedYears, int32_t flags, int longTextCheck);
int looksLikeTime(const char *text, XUSIZE_T length);
int looksLikeTimestamp(const char *text, XUSIZE_T length);

// Digit writers: leading zeros, or asterisks when the value does not fit.
void writeTwoDigits(char *dst, int64_t value);
void writeThreeDigits(char *dst, int64_t value);
void writeFourDigits(char *dst, int64_t value);
void writeNineDigits(char *dst, int64_t value);

// Text forms; return the characters written (dst needs 40 bytes).
XUSIZE_T formatDateText(const DATE_STRUCT *d, char *dst);
XUSIZE_T formatTimeText(uint16_t hour, uint16_t minute, uint16_t second, uint32_t fraction, int32_t precision,
                        char *dst);
// Sets *truncated when fraction digits beyond the precision are not zero; fitRoom is the room the
// caller has (trailing fraction zeros are dropped when the text is longer).
XUSIZE_T formatTimestampText(const TIMESTAMP_STRUCT *ts, int32_t precision, XUSSIZE_T fitRoom, char *dst,
                             int *truncated);

// Converts among date (15), time (16), timestamp (17), time with fraction (25) and text (1); other
// number classes go through convertValue. precision: digits of the fraction (-2 minute and -4
// hour precision). Returns 0, or 1 after posting a diagnostic.
int convertDateTime(const BaseConvContext *ctx, int32_t srcClass, int64_t srcCodePage, const void *src,
                    XUSIZE_T srcLength, int32_t dstClass, int64_t dstCodePage, void *dst, XUSIZE_T *outLength,
                    XUSSIZE_T capacity, int32_t precision, int32_t truncMode, int32_t largestSecond,
                    int signedYears, int32_t flags);
