// The value converter: every numeric conversion between value classes, with ODBC's range checks,
// fractional truncation and SQLSTATEs.
#pragma once

#include "basenum.h"

// Converts a value of srcClass into dstClass.
// capacity: for text the buffer size in bytes; for packed decimal and decimal form the precision.
// scale: digits after the point for packed decimal, decimal form and text padding.
// outLength: bytes written (1008 for a decimal form); not written on failure.
// Returns 0, or 1 after posting a diagnostic.
int convertValue(const BaseConvContext *ctx, int32_t srcClass, int64_t srcCodePage, const void *src,
                 XUSIZE_T srcLength, int32_t dstClass, int64_t dstCodePage, void *dst, XUSIZE_T *outLength,
                 XUSSIZE_T capacity, int32_t scale, int32_t truncMode, int32_t flags);

// Size in bytes of a fixed-size value class (0 for text, decimal form and packed decimal).
XUSIZE_T valueClassSize(int32_t valueClass);
