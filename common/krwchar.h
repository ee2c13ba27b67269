// Thin wrappers over ICU converters: UTF-16 to and from a code page, UTF-8 to UTF-16, the
// from-Unicode substitution callback, and the diagnostics of conversion results.
#pragma once

#include <unicode/ucnv.h>

#include "xutypes.h"

typedef int32_t ConversionResult;
constexpr ConversionResult CONV_DONE = 0;
constexpr ConversionResult CONV_TRUNCATED = 1;     // warning 2735, 01004
constexpr ConversionResult CONV_ILLEGAL_INPUT = 2; // illegal input or a reported substitution: 2736, 01000
constexpr ConversionResult CONV_FAILED = 4;        // error 2737 (also a null pointer or zero size)
constexpr ConversionResult CONV_BAD_TABLE = 5;     // error 2738
constexpr ConversionResult CONV_NO_DATA = 6;       // error 2739: the converter's data cannot be found

// ReportCodepageConversionErrors.
constexpr int32_t CONV_REPORT_IGNORE = 0;
constexpr int32_t CONV_REPORT_ERROR = 1;
constexpr int32_t CONV_REPORT_WARNING = 2;

constexpr uint16_t MSG_CONV_TRUNCATED = 2735;
constexpr uint16_t MSG_CONV_ILLEGAL = 2736;
constexpr uint16_t MSG_CONV_FAILED = 2737;
constexpr uint16_t MSG_CONV_BAD_TABLE = 2738;
constexpr uint16_t MSG_CONV_NO_DATA = 2739;

// Given to ICU with substitutionCallback.
struct ConversionCallbackContext {
    int32_t reportMode;
    int32_t substitutionSeen;
    UConverterFromUCallback previous;
    const void *previousContext;
};

XUSIZE_T krWcslen(const char16_t *text);
// dst and src may be the same buffer.
void krCopyByteSwapped(char16_t *dst, const char16_t *src, XUSIZE_T units);
// For ICU codes other than success and the not-terminated warning.
ConversionResult icuErrorToResult(int32_t icuError);

// UTF-16 to the converter's page, flushed. A big-endian source is read through a swap buffer;
// the caller's text is never changed. A NUL byte follows output that did not fill dst.
ConversionResult krFromUnicode(char *dst, XUSIZE_T dstBytes, const char16_t *src, XUSIZE_T srcUnits,
                               XUSIZE_T *bytesWritten, XUSIZE_T *unitsRead, UConverter *converter,
                               int srcBigEndian);
// The converter's page to UTF-16, flushed; a NUL unit follows the output when there is room.
ConversionResult krToUnicode(char16_t *dst, XUSIZE_T dstUnits, const char *src, XUSIZE_T srcBytes,
                             XUSIZE_T *unitsWritten, XUSIZE_T *bytesRead, UConverter *converter,
                             int bigEndianOutput);
// UTF-8 to UTF-16; srcBytes -3 for a terminated source. *unitsWritten is the full length the
// text needs (it may exceed dstUnits when the result is 1; no more than dstUnits are written).
ConversionResult krFromUtf8(char16_t *dst, XUSIZE_T dstUnits, const char *src, XUSSIZE_T srcBytes,
                            XUSIZE_T *unitsWritten, int bigEndianOutput);

// Reports or refuses substitutions by the context's report mode, then defers to the callback it
// replaced.
void substitutionCallback(const void *context, UConverterFromUnicodeArgs *args, const UChar *units,
                          int32_t length, UChar32 codePoint, UConverterCallbackReason reason,
                          UErrorCode *error);

// Post the diagnostic of an ICU code or a conversion result to the current error list: 1 for
// an error, 0 otherwise.
int postIcuError(int32_t icuError);
int postConversionResult(ConversionResult result);

// Opens the converter of a code page (0 opens ICU's default converter). A page without a
// converter name, or one this ICU lacks, posts 2739 with the number. With a context, the
// substitution callback is installed; a failure there posts (forSet: message 4 with " Unable to
// set callback"), closes the converter and gives null. The caller owns the context.
UConverter *openCodePageConverter(int64_t codePage, ConversionCallbackContext *context, int fallback,
                                  int forSet);
// Installs substitutionCallback with context; the ICU code.
int32_t installSubstitutionCallback(UConverter *converter, ConversionCallbackContext *context);

class XuPu8Cache;

// Length of the text that ends on a whole character of the converter's page; 0 or 1 without a
// diagnostic (1: the converter cannot decide).
int mbcsCompleteLength(XuPu8Cache *leadBytes, UConverter *converter, int64_t codePage, const char *text,
                       XUSIZE_T n, XUSIZE_T *complete);
// Length of UTF-8 text without an incomplete last character.
XUSIZE_T utf8CompleteLength(const char *text, XUSIZE_T n);
