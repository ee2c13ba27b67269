// Numbers and their text forms: the decimal form, the number grammar, the text writer, float text,
// and the mantissa of the ODBC numeric structure.
#pragma once

#include "basecls.h"

// The engine's exact intermediate for numbers: value = 0.d1d2...dn x 10^exponent.
struct BaseDecimal {
    int16_t exponent; // digits before the decimal point; may be 0, negative or above digitCount
    uint16_t digitCount;
    int16_t negative;
    int16_t scientific; // came from an exponent or a float: exponent notation when plain does not fit
    char digits[1000];  // ASCII digits
};
static_assert(sizeof(BaseDecimal) == 1008);
constexpr XUSIZE_T BASE_DECIMAL_LENGTH = 1008;
constexpr int BASE_DECIMAL_DIGITS = 1000;

// Leading and trailing zeros dropped; no digits becomes "0", exponent 1, positive.
void normaliseDecimal(BaseDecimal *d);
// The characters used by an optional sign and at least one digit; the value fits 16 bits signed.
// 0 when there is no digit or it does not fit.
int parseExponent(const char *text, XUSIZE_T length, int16_t *value);

// Number text of a code page into a decimal form. 0, or 1 after posting 22018 (22003 when the
// exponent leaves the 16-bit range).
int parseNumberText(const BaseConvContext *ctx, int64_t codePage, const char *text, XUSIZE_T length,
                    BaseDecimal *out);

// Outcome of the text writer: characters written, the length of the form in full (larger when
// cut), and whether digits were dropped.
struct BaseTextResult {
    XUSIZE_T length;
    XUSIZE_T fullLength;
    int cut;
};

// Decimal form (normalised) to ASCII text within capacity characters at dst. 0, or 1 when the
// whole digits do not fit (the caller posts the range error).
int writeDecimalText(const BaseDecimal *d, XUSSIZE_T capacity, int32_t scale, char *dst, BaseTextResult *res);

// Floating-point value as text within capacity bytes of a narrow or UTF-16 buffer: the shortest
// text that reads back as the same value (class 13 at float width). Returns 0 with written 1, or
// 0 with written 0 and the value left in scratch (out length 1008) when no form fits; 1 after
// posting 22003 when the text of an infinity or NaN does not fit.
int formatFloatText(const BaseConvContext *ctx, double value, int32_t valueClass, void *buffer,
                    XUSSIZE_T capacity, XUSIZE_T *outLength, int64_t codePage, BaseDecimal *scratch,
                    int *written);

// Plain decimal text of an integer (sign and magnitude) into dst (21 bytes); returns the length.
int formatIntegerAscii(int negative, uint64_t magnitude, char *dst);

// Significant digits of a double (rounded to nearest) as a decimal form, scientific flag set.
void doubleToDecimal(double value, int digits, BaseDecimal *out);

// The 16-byte little-endian mantissa in decimal without leading zeros; returns the digits.
int mantissaToDigits(const unsigned char *mantissa, char *text);
// Digits into the mantissa; 0, or 1 after posting 22003 (message 6071) at 2^128 or more.
int digitsToMantissa(const char *digits, int count, unsigned char *mantissa);
uint32_t digitsToUInt32(const char *digits, int count);
uint64_t digitsToUInt64(const char *digits, int count);

// Decimal form into the numeric structure (precision, scale and sign derived from the value).
// 0, or 1 after posting 22003 (message 6071); dropped digits post 01S07.
int decimalToNumericStruct(const BaseDecimal *d, int usePositiveScale, SQL_NUMERIC_STRUCT *out);
// The numeric structure's value with the given scale as a decimal form.
void numericStructToDecimal(const SQL_NUMERIC_STRUCT *num, int32_t scale, BaseDecimal *out);

// ASCII text into the target code page (narrow, UTF-16LE/BE, or UTF-8 converted for a negative
// code page). Returns 0 and the bytes written, or 1 after a diagnostic.
int placeAsciiText(const BaseConvContext *ctx, const char *ascii, XUSIZE_T n, int64_t codePage, void *dst,
                   XUSIZE_T room, XUSIZE_T *bytes);
// Text of a code page into ASCII bytes (at most room), for the readers of numbers, dates and
// GUIDs. UTF-16 units above 127 become nonAscii (0: the text is refused). Returns 0 and the
// length, or 1 (refused, or a diagnostic of the code-page hook).
int takeAsciiText(const BaseConvContext *ctx, int64_t codePage, const char *src, XUSIZE_T n, char *dst,
                  XUSIZE_T room, XUSIZE_T *length, char nonAscii);
