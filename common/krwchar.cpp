/*
 * Converts text between UTF-16, UTF-8 and code pages through ICU, and maps ICU's error codes to
 * result codes and posted diagnostics. A converter comes from openCodePageConverter, which can put
 * substitutionCallback on it; krFromUnicode and krToUnicode then feed it text in pieces ICU
 * accepts and return a ConversionResult without posting anything. Posting is a separate step, done
 * by postConversionResult. The callback and its installer share a ConversionCallbackContext, which
 * has to live as long as the converter. The two length functions at the end find where text can be
 * cut without splitting a character.
 */
#include "krwchar.h"

#include <unicode/ustring.h>

#include <cstdio>
#include <cstring>

#include "codepage.h"
#include "xuerror.h"
#include "xutextw.h"

namespace {

// ICU refuses spans longer than these (bytes and UTF-16 units); longer texts go in pieces.
constexpr XUSIZE_T kIcuMaxBytes = 0x7fffffff;
// Half the byte limit, because a unit has two bytes: 0x3fffffff units are 0x7ffffffe bytes, which
// still fits a signed 32-bit count.
constexpr XUSIZE_T kIcuMaxUnits = 0x3fffffff;
// Units of a big-endian source swapped at a time on the stack.
constexpr XUSIZE_T kSwapChunk = 256;

// Internal error codes whose string resources hold the SQLSTATEs.
constexpr uint16_t kCodeTruncated = 4; // 01004
constexpr uint16_t kCodeWarning = 2;   // 01000
constexpr uint16_t kCodeGeneral = 60;  // HY000
constexpr uint16_t kMsgGeneral = 4;

// The operands are promoted to int, so the cast is what drops the excess bits: 0x1234 gives
// 0x123412, cut to 0x3412.
inline uint16_t swap16(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }

// Returns 0 where postErrorCode returns 1, so a caller can return either result directly as its
// own "is an error" flag.
int postWarningCode(uint16_t message, const char *state, uint16_t code) {
    postWarning(message)->setSqlState(state)->setInternalCode(code);
    return 0;
}

int postErrorCode(uint16_t message) {
    postError(message)->setSqlState("HY000")->setInternalCode(kCodeGeneral);
    return 1;
}

void postNoConverterData(int64_t codePage) {
    char number[24];
    std::snprintf(number, sizeof number, "%lld", static_cast<long long>(codePage));
    postError(MSG_CONV_NO_DATA)->appendText(number)->setSqlState("HY000")->setInternalCode(kCodeGeneral);
}

} // namespace

XUSIZE_T krWcslen(const char16_t *text) { return strLenW(text); }

// Swaps four units per step when both pointers are 8-byte aligned, then finishes the remaining
// units singly. Each word is read completely before it is written, which is why dst may equal src;
// buffers that overlap at an offset have no such guarantee.
void krCopyByteSwapped(char16_t *dst, const char16_t *src, XUSIZE_T units) {
    XUSIZE_T i = 0;
    if ((reinterpret_cast<uintptr_t>(dst) & 7) == 0 && (reinterpret_cast<uintptr_t>(src) & 7) == 0) {
        for (; i + 4 <= units; i += 4) {
            uint64_t w;
            std::memcpy(&w, src + i, 8);
            // The masks move each byte only within its own 16-bit lane, so the units keep their
            // places and the result is the same on either host byte order.
            w = ((w & 0x00FF00FF00FF00FFull) << 8) | ((w >> 8) & 0x00FF00FF00FF00FFull);
            std::memcpy(dst + i, &w, 8);
        }
    }
    for (; i < units; ++i)
        dst[i] = swap16(src[i]);
}

ConversionResult icuErrorToResult(int32_t icuError) {
    switch (icuError) {
    case U_BUFFER_OVERFLOW_ERROR:
    case U_STRING_NOT_TERMINATED_WARNING:
        return CONV_TRUNCATED;
    case U_ILLEGAL_CHAR_FOUND:
        return CONV_ILLEGAL_INPUT;
    case U_INVALID_TABLE_FORMAT:
    case U_INVALID_TABLE_FILE:
        return CONV_BAD_TABLE;
    case U_FILE_ACCESS_ERROR:
        return CONV_NO_DATA;
    default:
        // ICU's warnings are negative and its failures positive, so an unlisted warning still
        // counts as done and an unlisted failure becomes CONV_FAILED.
        return icuError > U_ZERO_ERROR ? CONV_FAILED : CONV_DONE;
    }
}

// Loops over pieces of the source with one converter, whose state carries over from piece to
// piece. That state is what lets a surrogate pair fall across two pieces of 256 units. Only the
// last piece is passed with flush set. An empty source still makes one flushing call, but src must
// not be null.
ConversionResult krFromUnicode(char *dst, XUSIZE_T dstBytes, const char16_t *src, XUSIZE_T srcUnits,
                               XUSIZE_T *bytesWritten, XUSIZE_T *unitsRead, UConverter *converter,
                               int srcBigEndian) {
    // The counts are cleared before the arguments are checked, so a caller that gets CONV_FAILED
    // here reads 0 and not an old value.
    if (bytesWritten)
        *bytesWritten = 0;
    if (unitsRead)
        *unitsRead = 0;
    if (!dst || !dstBytes || !src || !converter)
        return CONV_FAILED;
    char *target = dst;
    // The target span has the same ICU limit as the source, so any part of dst beyond it stays
    // unused.
    char *targetLimit = dst + (dstBytes < kIcuMaxBytes ? dstBytes : kIcuMaxBytes);
    UErrorCode error = U_ZERO_ERROR;
    XUSIZE_T done = 0;
    char16_t swapped[kSwapChunk];
    const XUSIZE_T chunk = srcBigEndian ? kSwapChunk : kIcuMaxUnits;
    for (;;) {
        XUSIZE_T n = srcUnits - done < chunk ? srcUnits - done : chunk;
        const UChar *piece = src + done;
        if (srcBigEndian) {
            krCopyByteSwapped(swapped, src + done, n);
            piece = swapped;
        }
        const UChar *s = piece;
        bool last = done + n == srcUnits;
        ucnv_fromUnicode(converter, &target, targetLimit, &s, piece + n, nullptr, last, &error);
        // ICU advances s within piece, which may be the swap buffer, so progress is added as a
        // distance and not measured from src. With 600 big-endian units the pieces are 256, 256
        // and 88.
        done += static_cast<XUSIZE_T>(s - piece);
        if (last || U_FAILURE(error))
            break;
    }
    XUSIZE_T written = static_cast<XUSIZE_T>(target - dst);
    // The NUL is not counted in bytesWritten, and output that fills dst exactly has none, so
    // callers should rely on the count.
    if (written < dstBytes)
        dst[written] = 0;
    if (bytesWritten)
        *bytesWritten = written;
    if (unitsRead)
        *unitsRead = done;
    if (error == U_STRING_NOT_TERMINATED_WARNING)
        return CONV_TRUNCATED;
    return error > U_ZERO_ERROR ? icuErrorToResult(error) : CONV_DONE;
}

// Works like krFromUnicode in the other direction, but reads the source in place, as bytes need no
// swapping. A multibyte character split between two pieces is held in the converter until the next
// call.
ConversionResult krToUnicode(char16_t *dst, XUSIZE_T dstUnits, const char *src, XUSIZE_T srcBytes,
                             XUSIZE_T *unitsWritten, XUSIZE_T *bytesRead, UConverter *converter,
                             int bigEndianOutput) {
    if (unitsWritten)
        *unitsWritten = 0;
    if (bytesRead)
        *bytesRead = 0;
    if (!dst || !dstUnits || !src || !converter)
        return CONV_FAILED;
    UChar *target = dst;
    UChar *targetLimit = dst + (dstUnits < kIcuMaxUnits ? dstUnits : kIcuMaxUnits);
    UErrorCode error = U_ZERO_ERROR;
    XUSIZE_T done = 0;
    for (;;) {
        XUSIZE_T n = srcBytes - done < kIcuMaxBytes ? srcBytes - done : kIcuMaxBytes;
        const char *s = src + done;
        bool last = done + n == srcBytes;
        ucnv_toUnicode(converter, &target, targetLimit, &s, src + done + n, nullptr, last, &error);
        done = static_cast<XUSIZE_T>(s - src);
        if (last || U_FAILURE(error))
            break;
    }
    XUSIZE_T written = static_cast<XUSIZE_T>(target - dst);
    if (unitsWritten)
        *unitsWritten = written;
    if (bytesRead)
        *bytesRead = done;
    if (error == U_STRING_NOT_TERMINATED_WARNING)
        return CONV_TRUNCATED;
    ConversionResult result = error > U_ZERO_ERROR ? icuErrorToResult(error) : CONV_DONE;
    // Relies on the numeric order of the results: 0 to 2 leave usable output, also when it was cut
    // short, so it is terminated and put in the requested byte order. From CONV_FAILED up, dst is
    // left as ICU wrote it.
    if (result <= CONV_ILLEGAL_INPUT) {
        if (written < dstUnits)
            dst[written] = 0;
        if (bigEndianOutput && written)
            krCopyByteSwapped(dst, dst, written);
    }
    return result;
}

// Needs no converter, as ICU has a direct UTF-8 function. That function takes the whole source in
// one call with 32-bit lengths, so a longer source is refused here and not split into pieces.
ConversionResult krFromUtf8(char16_t *dst, XUSIZE_T dstUnits, const char *src, XUSSIZE_T srcBytes,
                            XUSIZE_T *unitsWritten, int bigEndianOutput) {
    if (unitsWritten)
        *unitsWritten = 0;
    if (!dst || !dstUnits || !src || (srcBytes < 0 && srcBytes != -3) ||
        srcBytes > static_cast<XUSSIZE_T>(kIcuMaxBytes))
        return CONV_FAILED;
    int32_t capacity = static_cast<int32_t>(dstUnits < kIcuMaxUnits ? dstUnits : kIcuMaxUnits);
    int32_t length = 0;
    UErrorCode error = U_ZERO_ERROR;
    // ICU marks a terminated source with -1, while callers of this function use -3. The length it
    // returns is the full need even on overflow: a text of 10 units and a dst of 4 give 10.
    u_strFromUTF8(dst, capacity, &length, src, srcBytes == -3 ? -1 : static_cast<int32_t>(srcBytes), &error);
    if (unitsWritten)
        *unitsWritten = static_cast<XUSIZE_T>(length);
    if (error > U_ZERO_ERROR)
        return icuErrorToResult(error);
    // This warning is negative, so the failure test above lets it through. It means the text took
    // up all of dst and left no room for the NUL.
    if (error == U_STRING_NOT_TERMINATED_WARNING)
        return CONV_TRUNCATED;
    if (length < capacity)
        dst[length] = 0;
    if (bigEndianOutput)
        krCopyByteSwapped(dst, dst, static_cast<XUSIZE_T>(length < capacity ? length : capacity));
    return CONV_DONE;
}

// ICU calls this with the error already set for a character it cannot convert. The conversion goes
// on only if the error is cleared, which is left to the previous callback; this function just
// records the event in the context or returns early.
void substitutionCallback(const void *context, UConverterFromUnicodeArgs *args, const UChar *units,
                          int32_t length, UChar32 codePoint, UConverterCallbackReason reason,
                          UErrorCode *error) {
    auto *ctx = static_cast<ConversionCallbackContext *>(const_cast<void *>(context));
    // Reset, close and clone are notices about the converter and not about a character, so they
    // must not set substitutionSeen. They are still passed on to the previous callback.
    if (reason != UCNV_RESET && reason != UCNV_CLOSE && reason != UCNV_CLONE) {
        // Mode 1 leaves ICU's error set, so the conversion stops at the character.
        if (ctx->reportMode == CONV_REPORT_ERROR)
            return;
        // Nothing here clears the flag again, so whoever reuses a context has to reset it before
        // the next conversion.
        if (ctx->reportMode != CONV_REPORT_IGNORE)
            ctx->substitutionSeen = 1;
    }
    if (ctx->previous)
        ctx->previous(ctx->previousContext, args, units, length, codePoint, reason, error);
}

int postIcuError(int32_t icuError) {
    // Success and ICU's warnings (negative codes) are no failure.
    if (icuError <= U_ZERO_ERROR)
        return 0;
    switch (icuError) {
    case U_BUFFER_OVERFLOW_ERROR:
        return postWarningCode(MSG_CONV_TRUNCATED, "01004", kCodeTruncated);
    case U_ILLEGAL_CHAR_FOUND:
        return postWarningCode(MSG_CONV_ILLEGAL, "01000", kCodeWarning);
    case U_FILE_ACCESS_ERROR:
        return postErrorCode(MSG_CONV_NO_DATA);
    case U_INVALID_TABLE_FORMAT:
    case U_INVALID_TABLE_FILE:
        return postErrorCode(MSG_CONV_BAD_TABLE);
    default:
        return postErrorCode(MSG_CONV_FAILED);
    }
}

int postConversionResult(ConversionResult result) {
    switch (result) {
    case CONV_DONE:
        return 0;
    case CONV_TRUNCATED:
        return postWarningCode(MSG_CONV_TRUNCATED, "01004", kCodeTruncated);
    case CONV_ILLEGAL_INPUT:
        return postWarningCode(MSG_CONV_ILLEGAL, "01000", kCodeWarning);
    case CONV_BAD_TABLE:
        return postErrorCode(MSG_CONV_BAD_TABLE);
    case CONV_NO_DATA:
        return postErrorCode(MSG_CONV_NO_DATA);
    default:
        return postErrorCode(MSG_CONV_FAILED);
    }
}

// ICU keeps the context pointer and also calls the callback on closing, so the context may be
// freed only after ucnv_close. Install a context once per converter: a second time would save
// substitutionCallback as its own predecessor, and it would call itself without end.
int32_t installSubstitutionCallback(UConverter *converter, ConversionCallbackContext *context) {
    UErrorCode error = U_ZERO_ERROR;
    UConverterFromUCallback previous = nullptr;
    const void *previousContext = nullptr;
    ucnv_setFromUCallBack(converter, substitutionCallback, context, &previous, &previousContext, &error);
    if (U_SUCCESS(error)) {
        context->previous = previous;
        context->previousContext = previousContext;
    }
    // Warnings are folded into 0, so the caller can treat a non-zero value as failure.
    return error > U_ZERO_ERROR ? error : U_ZERO_ERROR;
}

UConverter *openCodePageConverter(int64_t codePage, ConversionCallbackContext *context, int fallback,
                                  int forSet) {
    // A number without a converter name must not silently convert through ICU's default.
    const char *name = codePage ? codePageToIcuName(codePage) : nullptr;
    if (codePage && !name) {
        postNoConverterData(codePage);
        return nullptr;
    }
    UErrorCode error = U_ZERO_ERROR;
    UConverter *converter = ucnv_open(name, &error);
    if (U_FAILURE(error) || !converter) {
        if (error == U_FILE_ACCESS_ERROR)
            postNoConverterData(codePage);
        else
            postIcuError(U_FAILURE(error) ? error : U_INTERNAL_PROGRAM_ERROR);
        return nullptr;
    }
    if (context) {
        int32_t status = installSubstitutionCallback(converter, context);
        if (status) {
            if (forSet) {
                postError(kMsgGeneral)
                    ->appendText(" Unable to set callback")
                    ->setSqlState("HY000")
                    ->setInternalCode(kCodeGeneral);
            } else {
                postIcuError(status);
            }
            // The converter is not yet known to the caller, so it has to be closed here; the
            // context stays the caller's.
            ucnv_close(converter);
            return nullptr;
        }
    }
    if (fallback)
        ucnv_setFallback(converter, true);
    return converter;
}

// Finds the incomplete tail by converting the text into a scratch buffer and asking the converter
// how many bytes it still holds. For one letter followed by a lone lead byte of a two-byte
// character, n is 2, pending is 1 and *complete becomes 1.
int mbcsCompleteLength(XuPu8Cache *, UConverter *converter, int64_t, const char *text, XUSIZE_T n,
                       XUSIZE_T *complete) {
    *complete = 0;
    // Tested before the pointers, so empty text succeeds even without a converter.
    if (n == 0)
        return 0;
    if (!converter || !text)
        return 1;
    // With one byte per character, each position is a boundary and no walk is needed.
    if (ucnv_getMaxCharSize(converter) == 1) {
        *complete = n;
        return 0;
    }
    // A lead byte can also be a trail byte (Shift_JIS, GBK), so only a walk from the start
    // finds the last boundary; the converter does the walk and keeps back what is incomplete.
    ucnv_resetToUnicode(converter);
    UChar scratch[256];
    const char *s = text;
    const char *end = text + n;
    UErrorCode error = U_ZERO_ERROR;
    while (s < end) {
        UChar *target = scratch;
        const char *limit = end - s > static_cast<ptrdiff_t>(kIcuMaxBytes) ? s + kIcuMaxBytes : end;
        error = U_ZERO_ERROR;
        // Flush is false so that an incomplete tail stays pending and is not treated as bad input.
        // A full scratch buffer is expected: the output is thrown away, and the next round
        // continues from s.
        ucnv_toUnicode(converter, &target, scratch + 256, &s, limit, nullptr, false, &error);
        if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error))
            break;
    }
    int32_t pending = 0;
    if (U_SUCCESS(error) || error == U_BUFFER_OVERFLOW_ERROR) {
        error = U_ZERO_ERROR;
        pending = ucnv_toUCountPending(converter, &error);
    }
    // Drops the held bytes, which would otherwise be put in front of the next text this converter
    // reads.
    ucnv_resetToUnicode(converter);
    if (U_FAILURE(error) || pending < 0)
        return 1;
    *complete = n - static_cast<XUSIZE_T>(pending);
    return 0;
}

// Looks only at the last four bytes, the longest UTF-8 sequence. For 61 E2 82 it steps back to E2,
// which needs 3 bytes but has 2, and returns 1.
XUSIZE_T utf8CompleteLength(const char *text, XUSIZE_T n) {
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    // Find the start of the last character, at most three continuation bytes back.
    XUSIZE_T i = n;
    for (int back = 0; i > 0 && back < 4; ++back) {
        unsigned char b = p[--i];
        if ((b & 0xC0) != 0x80) {
            XUSIZE_T need = b < 0x80             ? 1
                            : (b & 0xE0) == 0xC0 ? 2
                            : (b & 0xF0) == 0xE0 ? 3
                            : (b & 0xF8) == 0xF0 ? 4
                                                 : 1;
            // A byte that is no valid lead has a need of 1 and is kept, as is a run of four
            // continuation bytes below: malformed text is not shortened, only an unfinished
            // character is.
            return n - i < need ? i : n;
        }
    }
    return n;
}
