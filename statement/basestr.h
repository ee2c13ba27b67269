// Application texts and buffers with ODBC's length conventions: input texts given with a length
// or SQL_NTS, and output buffers with their length and indicator pointers.
#pragma once

#include "xustring.h"
#include "xustringw.h"

constexpr int64_t BASE_SQL_NTS = -3;
constexpr int64_t BASE_NULL_DATA = -1;

// Internal codes of the writers.
constexpr uint16_t BASESTR_W_TRUNCATED = 4;  // 01004
constexpr uint16_t BASESTR_E_INDICATOR = 33; // 22002

// A view of application UTF-16 text; the application's buffer is never written or freed.
class BaseInStringW : public XuStringW {
public:
    BaseInStringW(const char16_t *text, XUSSIZE_T length);
    ~BaseInStringW() override;
    BaseInStringW(const BaseInStringW &) = delete;
    BaseInStringW &operator=(const BaseInStringW &) = delete;

    // The text with a terminator behind its length: a counted text is copied into an owned buffer
    // first. Null only when that copy cannot be allocated.
    const char16_t *terminatedText();

    XUSSIZE_T givenLength;
};

// The narrow twin; lengths in bytes.
class BaseInString : public XuString {
public:
    BaseInString(const char *text, XUSSIZE_T length);
    ~BaseInString() override;
    BaseInString(const BaseInString &) = delete;
    BaseInString &operator=(const BaseInString &) = delete;

    XUSSIZE_T givenLength;
};

// One application output buffer with its length pointer (16, 32 or 64 bits) and an optional
// separate indicator. Every length reported is the full length of the value.
class BaseOutString {
public:
    // SQLSMALLINT lengths.
    BaseOutString(void *buffer, int16_t bufferLength, int16_t *length);
    BaseOutString(void *buffer, int16_t bufferLength, int16_t *length, uint32_t terminatorWidth);
    // SQLINTEGER lengths.
    BaseOutString(void *buffer, int64_t bufferLength, int32_t *length, int32_t *indicator);
    // SQLLEN lengths; an indicator at the length's address is dropped.
    BaseOutString(void *buffer, int64_t bufferLength, int64_t *length, int64_t *indicator);
    BaseOutString(void *buffer, int64_t bufferLength, int64_t *length, int64_t *indicator,
                  uint32_t terminatorWidth);
    virtual ~BaseOutString();

    // 0, or 1 after posting 22002 when there is neither an indicator nor a length pointer.
    int writeNull(uint32_t width);
    // Length reported in units.
    void writeWideText(const char16_t *text, XUSIZE_T units);
    void writeBytes(const void *data, XUSIZE_T n, int terminate, uint32_t width);
    // writeBytes with the copied data byte-swapped unit by unit when swap is set.
    void writeRawBytes(const void *data, XUSIZE_T n, int terminate, uint32_t width, int swap);
    void terminateAt(XUSSIZE_T n, uint32_t width);
    // Bytes available for data of the C type.
    XUSSIZE_T room(int32_t cType) const;
    // Element `row` of the bound length array, or -1 without a length pointer.
    int64_t lengthAt(XUSIZE_T row) const;
    // The length of a value that is not NULL, and 0 through a separate indicator.
    void setLength(int64_t n);

    void *buffer;
    int64_t bufferLength;
    int16_t *length16 = nullptr;
    int32_t *length32 = nullptr;
    int64_t *length64 = nullptr;
    int32_t *indicator32 = nullptr;
    int64_t *indicator64 = nullptr;
    uint32_t terminatorWidth = 1;

private:
    void storeLength(int64_t n);
    void copyOut(const void *data, XUSIZE_T n, int swap);
};

// Terminator bytes a value of the C type gets: 1 for SQL_C_CHAR, for SQL_C_WCHAR 2 when the wide
// code page is UTF-16LE and else 1, 0 for the other types.
uint32_t terminatorWidthForCType(int64_t wideCodePage, int32_t cType);
