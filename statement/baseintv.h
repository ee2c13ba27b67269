// Interval values: ODBC interval literals both ways and conversions between interval types.
#pragma once

#include "basecls.h"

// 1-13 for the interval types 101-113, 0 for any other type.
int intervalTypeIndex(int32_t type);
// Field mask (year 32, month 16, day 8, hour 4, minute 2, second 1) and kind (1 year-month,
// 2 day-time) of an interval index; mask 0 for an unknown index.
int intervalFields(int index, int *kind);

// Reads the literal between the first two quotes of text as interval code (1-13). 0, or 1 after
// posting 22015 (a field out of range) or 22018.
int parseIntervalText(int code, const char *text, XUSIZE_T length, SQL_INTERVAL_STRUCT *out);
// Writes "INTERVAL '...' qualifier" (dst needs BASE_INTERVAL_TEXT_MAX bytes). columnSize gives the
// leading precision. 0, or 1 after posting 22015 (or HY000 for an unknown code).
constexpr XUSIZE_T BASE_INTERVAL_TEXT_MAX = 128;
int formatIntervalLiteral(int code, const SQL_INTERVAL_STRUCT *iv, char *dst, XUSIZE_T *outLength,
                          int32_t columnSize, int32_t secondsPrecision);
// Converts between interval codes of the same kind. 0; 1 without a diagnostic for different
// kinds; 1 after posting 22015 when the leading field leaves 32 bits. A remainder that the target
// cannot hold posts 01S07.
int convertInterval(int srcCode, const SQL_INTERVAL_STRUCT *src, int dstCode, SQL_INTERVAL_STRUCT *dst);
