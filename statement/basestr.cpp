/*
 * Adapts texts and buffers handed over by the application to ODBC's length conventions. The input
 * classes work out the length once, in the constructor, and keep pointing at the caller's memory.
 * The output class reports the length of a value before it copies anything, so the caller learns
 * the full size even without a buffer or when the value is cut. A cut value is a warning, not a
 * failure. A NULL goes through the separate indicator if there is one and otherwise through the
 * length pointer.
 */
#include "basestr.h"

#include <cstring>

#include "baseerr.h"
#include "baseinfo.h"
#include "xuerror.h"
#include "xumemory.h"

namespace {

constexpr int32_t kCChar = 1;
constexpr int32_t kCWChar = -8;
constexpr int64_t kUtf16Le = 1014;

void postTruncated() {
    postWarning(defaultMessageOfCode(BASESTR_W_TRUNCATED))->setInternalCode(BASESTR_W_TRUNCATED);
}

XUSIZE_T wideLength(const char16_t *text) {
    XUSIZE_T n = 0;
    while (text[n])
        ++n;
    return n;
}

// Zeroes at most three bytes and never more than width or the buffer allows, except that the first
// byte is written unconditionally. Callers must therefore make sure that bufferLength is at least
// 1.
void zeroPrefix(unsigned char *p, int64_t bufferLength, uint32_t width) {
    p[0] = 0;
    if (bufferLength >= 2 && width > 1)
        p[1] = 0;
    if (bufferLength > 2 && width > 2)
        p[2] = 0;
}

} // namespace

// Only BASE_SQL_NTS has the text measured. Any other negative length counts as 0, and a null text
// has length 0 whatever n says.
BaseInStringW::BaseInStringW(const char16_t *t, XUSSIZE_T n) : givenLength(n) {
    ownsBuffer = 0;
    capacity = 0;
    text = const_cast<char16_t *>(t);
    if (!t)
        length = 0;
    else if (n == BASE_SQL_NTS)
        length = wideLength(t);
    else
        length = n < 0 ? 0 : XUSIZE_T(n);
}

BaseInStringW::~BaseInStringW() = default;

const char16_t *BaseInStringW::terminatedText() {
    if (!text)
        return u"";
    if (!ownsBuffer) {
        // A text given with SQL_NTS already ends in a terminator; the application's buffer is
        // never written.
        if (givenLength == BASE_SQL_NTS)
            return text;
        // One unit more than the length, for the terminator. The copy is kept in text, so a second
        // call finds ownsBuffer set and does not copy again.
        char16_t *copy = static_cast<char16_t *>(ramAlloc((length + 1) * sizeof(char16_t)));
        if (!copy)
            return nullptr;
        std::memcpy(copy, text, length * sizeof(char16_t));
        text = copy;
        capacity = length + 1;
        ownsBuffer = 1;
    }
    text[length] = 0;
    return text;
}

BaseInString::BaseInString(const char *t, XUSSIZE_T n) : givenLength(n) {
    ownsBuffer = 0;
    capacity = 0;
    text = const_cast<char *>(t);
    if (!t)
        length = 0;
    else if (n == BASE_SQL_NTS)
        length = std::strlen(t);
    else
        length = n < 0 ? 0 : XUSIZE_T(n);
}

BaseInString::~BaseInString() {
    // Forget the application's buffer so that the base frees only an owned copy.
    if (!ownsBuffer) {
        text = nullptr;
        ownsBuffer = 1;
    }
}

BaseOutString::BaseOutString(void *b, int16_t n, int16_t *len) : buffer(b), bufferLength(n), length16(len) {}

BaseOutString::BaseOutString(void *b, int16_t n, int16_t *len, uint32_t w)
    : buffer(b), bufferLength(n), length16(len), terminatorWidth(w) {}

// An indicator at the length's own address must be dropped: setLength would otherwise store the
// length and then overwrite it with 0. A NULL is then reported through the length pointer.
BaseOutString::BaseOutString(void *b, int64_t n, int32_t *len, int32_t *ind)
    : buffer(b), bufferLength(n), length32(len), indicator32(ind == len ? nullptr : ind) {}

BaseOutString::BaseOutString(void *b, int64_t n, int64_t *len, int64_t *ind)
    : buffer(b), bufferLength(n), length64(len), indicator64(ind == len ? nullptr : ind) {}

BaseOutString::BaseOutString(void *b, int64_t n, int64_t *len, int64_t *ind, uint32_t w)
    : buffer(b), bufferLength(n), length64(len), indicator64(ind == len ? nullptr : ind), terminatorWidth(w) {
}

BaseOutString::~BaseOutString() = default;

// The constructors set at most one of the three length pointers, so the order of the tests does
// not matter.
void BaseOutString::storeLength(int64_t n) {
    if (length32)
        *length32 = int32_t(n);
    else if (length16)
        *length16 = int16_t(n);
    else if (length64)
        *length64 = n;
}

void BaseOutString::setLength(int64_t n) {
    storeLength(n);
    if (indicator32)
        *indicator32 = 0;
    else if (indicator64)
        *indicator64 = 0;
}

// With a separate indicator the length is left untouched. The buffer, if any, gets a terminator,
// so that a caller who ignores the indicator reads an empty text.
int BaseOutString::writeNull(uint32_t width) {
    if (indicator32)
        *indicator32 = int32_t(BASE_NULL_DATA);
    else if (indicator64)
        *indicator64 = BASE_NULL_DATA;
    else if (length16 || length32 || length64)
        storeLength(BASE_NULL_DATA);
    else {
        postError(defaultMessageOfCode(BASESTR_E_INDICATOR))->setInternalCode(BASESTR_E_INDICATOR);
        return 1;
    }
    if (buffer && bufferLength > 0)
        zeroPrefix(static_cast<unsigned char *>(buffer), bufferLength, width);
    return 0;
}

void BaseOutString::writeWideText(const char16_t *text, XUSIZE_T units) {
    setLength(int64_t(units));
    if (buffer && putWideText(text, units, buffer, bufferLength))
        postTruncated();
}

void BaseOutString::copyOut(const void *data, XUSIZE_T n, int swap) {
    auto *out = static_cast<unsigned char *>(buffer);
    if (!swap) {
        std::memcpy(out, data, n);
        return;
    }
    const auto *in = static_cast<const unsigned char *>(data);
    XUSIZE_T i = 0;
    // Swaps whole pairs, and an odd last byte is copied unchanged: 12 34 56 becomes 34 12 56.
    // Source and buffer must not overlap.
    for (; i + 1 < n; i += 2) {
        out[i] = in[i + 1];
        out[i + 1] = in[i];
    }
    if (i < n)
        out[i] = in[i];
}

// With n = 10, width 2 and a buffer of 8 bytes, the reported length is 10, six bytes of data and
// two zeros are written, and the truncation warning is posted.
void BaseOutString::writeRawBytes(const void *data, XUSIZE_T n, int terminate, uint32_t width, int swap) {
    uint32_t w = terminate ? width : 0;
    setLength(int64_t(n));
    if (!buffer)
        return;
    if (bufferLength <= 0) {
        // Only an empty value without a terminator fits into no space, so it alone gets no
        // warning.
        if (n + w > 0)
            postTruncated();
        return;
    }
    auto *out = static_cast<unsigned char *>(buffer);
    XUSIZE_T size = XUSIZE_T(bufferLength);
    if (n + w <= size) {
        copyOut(data, n, swap);
        std::memset(out + n, 0, w);
        return;
    }
    postTruncated();
    // The terminator itself does not fit, for example width 2 in a buffer of one byte. The data is
    // dropped and the available bytes are zeroed; size - w below would wrap around.
    if (size < w) {
        zeroPrefix(out, bufferLength, w);
        return;
    }
    copyOut(data, size - w, swap);
    std::memset(out + size - w, 0, w);
}

void BaseOutString::writeBytes(const void *data, XUSIZE_T n, int terminate, uint32_t width) {
    writeRawBytes(data, n, terminate, width, 0);
}

void BaseOutString::terminateAt(XUSSIZE_T n, uint32_t width) {
    if (!buffer)
        return;
    XUSSIZE_T w = width > 3 ? 3 : width;
    // Moves the terminator back to the end of the buffer: n = 20 and w = 2 in 10 bytes clear bytes
    // 8 and 9. If even the terminator is too wide, it is shortened to the buffer and starts at 0.
    if (bufferLength > 0 && n + w > bufferLength) {
        n = bufferLength - w;
        if (n < 0) {
            n = 0;
            w = bufferLength;
        }
    }
    if (bufferLength <= 0 && n + w > bufferLength)
        return;
    std::memset(static_cast<unsigned char *>(buffer) + n, 0, XUSIZE_T(w));
}

// Leaves space for the terminator of character types: 10 bytes hold 8 bytes of wide text when
// terminatorWidth is 2, and a buffer of 2 bytes holds none. Other types use the whole buffer.
XUSSIZE_T BaseOutString::room(int32_t cType) const {
    if (bufferLength <= 0)
        return 0;
    if (cType == kCChar)
        return bufferLength - 1;
    if (cType == kCWChar) {
        if (terminatorWidth == 2)
            return bufferLength < 3 ? 0 : bufferLength - 2;
        return bufferLength - 1;
    }
    return bufferLength;
}

// The caller must keep row within the bound array. The -1 for a missing pointer equals
// BASE_NULL_DATA, so the two cases look the same.
int64_t BaseOutString::lengthAt(XUSIZE_T row) const {
    if (length16)
        return length16[row];
    if (length32)
        return length32[row];
    if (length64)
        return length64[row];
    return -1;
}

uint32_t terminatorWidthForCType(int64_t wideCodePage, int32_t cType) {
    if (cType == kCChar)
        return 1;
    if (cType == kCWChar)
        return wideCodePage == kUtf16Le ? 2 : 1;
    return 0;
}
