/*
 * Converts narrow text to UTF-16 in a freshly allocated buffer and hands that buffer to an
 * XuStringW. Both converters finish through adopt, which runs only after success, so a failed
 * conversion leaves the target string as it was.
 */
#include "xunarrow.h"

#include <cstring>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "xuerror.h"
#include "xumemory.h"

namespace {
// Takes over buffer, which must have room for length + 1 units. The old text is freed only if the
// string owned it.
int adopt(XuStringW &out, char16_t *buffer, XUSIZE_T capacity, XUSIZE_T length) {
    buffer[length] = 0;
    if (out.ownsBuffer)
        ramFree(out.text);
    out.text = buffer;
    out.capacity = capacity;
    out.length = length;
    out.ownsBuffer = 1;
    return 0;
}
} // namespace

int convertNarrowText(XuStringW &out, const char *text, XUSIZE_T n, XuTextKind kind) {
    if (!text)
        n = 0;
    // One unit per byte is enough for UTF-8 too: a 3-byte character makes one unit, a 4-byte
    // character two.
    auto *buffer = static_cast<char16_t *>(ramAlloc((n + 1) * sizeof(char16_t)));
    if (!buffer)
        return 1;
    if (kind == XU_KIND_UNITS) {
        for (XUSIZE_T i = 0; i < n; ++i)
            buffer[i] = static_cast<unsigned char>(text[i]);
        return adopt(out, buffer, n + 1, n);
    }
    // The system code page of this platform is the locale's, UTF-8 in practice.
    UErrorCode status = U_ZERO_ERROR;
    int32_t produced = 0;
    if (n > INT32_MAX) {
        ramFree(buffer);
        reportOutOfMemory();
        return 1;
    }
    u_strFromUTF8(reinterpret_cast<UChar *>(buffer), static_cast<int32_t>(n), &produced, text,
                  static_cast<int32_t>(n), &status);
    if (U_FAILURE(status)) {
        ramFree(buffer);
        postError(2737)->setSqlState("01004")->internalCode = 4;
        return 1;
    }
    return adopt(out, buffer, n + 1, static_cast<XUSIZE_T>(produced));
}

int convertWithConverter(XuStringW &out, const char *text, XUSIZE_T n, UConverter *converter) {
    if (!converter || n > INT32_MAX / 2)
        return 1;
    if (!text)
        n = 0;
    UErrorCode status = U_ZERO_ERROR;
    // This first call only measures. Overflow is its normal result with no room given, so it is
    // not treated as a failure.
    int32_t need = ucnv_toUChars(converter, nullptr, 0, text, static_cast<int32_t>(n), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return 1;
    auto *buffer = static_cast<char16_t *>(ramAlloc((static_cast<XUSIZE_T>(need) + 1) * sizeof(char16_t)));
    if (!buffer)
        return 1;
    // The overflow status must be cleared, because ICU functions do nothing when entered with a
    // failure status.
    status = U_ZERO_ERROR;
    int32_t produced = ucnv_toUChars(converter, reinterpret_cast<UChar *>(buffer), need + 1, text,
                                     static_cast<int32_t>(n), &status);
    if (U_FAILURE(status)) {
        ramFree(buffer);
        return 1;
    }
    return adopt(out, buffer, static_cast<XUSIZE_T>(need) + 1, static_cast<XUSIZE_T>(produced));
}
