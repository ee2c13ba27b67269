/*
 * Converts character data between code pages, into a caller's buffer or a new one.
 * convertTextToBuffer and convertText first try the cheap ways: text of the same page is copied,
 * UTF-16 of the other byte order is swapped, and a leading run of ASCII is copied by
 * copyAsciiPrefix. ICU converts what remains, in pumpToNarrow through UTF-16 chunks from a
 * PivotReader, in pumpToWide straight into the target. Both pumps continue from res->written, so
 * the prefix must be copied before they run. The converters come from the set and keep state
 * between calls, so they are reset before and after use.
 */
#include "basechar.h"

#include <cstring>
#include <unicode/ucnv.h>

#include "krwchar.h"
#include "ucnvconv.h"
#include "xuerror.h"
#include "xumemory.h"

namespace {

constexpr int64_t kUtf8 = 106;
constexpr int64_t kUtf16Be = 1013;
constexpr int64_t kUtf16Le = 1014;
constexpr int64_t kUtf16 = 1015;
// Counted in UTF-16 units, so the reader's buffer takes 512 bytes.
constexpr XUSIZE_T kPivotUnits = 256;
// Counted in bytes; pumpToWide halves it to 128 units.
constexpr XUSIZE_T kScratchBytes = 256;

// The signed number is compared, so a negative page never counts as UTF-16.
bool isUtf16(int64_t cp) { return cp == kUtf16Be || cp == kUtf16Le || cp == kUtf16; }
// kUtf16 without a byte order falls on the little-endian side, in line with sameFamily.
bool isBigEndian(int64_t cp) { return cp == kUtf16Be; }
int64_t pageOf(int64_t cp) { return cp < 0 ? -cp : cp; }

// Works byte by byte, so p may be unaligned: the bytes 20 AC give 0x20AC when bigEndian is set and
// 0xAC20 when not.
inline char16_t loadUnit(const unsigned char *p, bool bigEndian) {
    return bigEndian ? char16_t(p[0] << 8 | p[1]) : char16_t(p[1] << 8 | p[0]);
}
inline void storeUnit(unsigned char *p, char16_t u, bool bigEndian) {
    if (bigEndian) {
        p[0] = (unsigned char)(u >> 8);
        p[1] = (unsigned char)u;
    } else {
        p[0] = (unsigned char)u;
        p[1] = (unsigned char)(u >> 8);
    }
}

// The substitution warning of a converter of the set, once per conversion.
void reportSubstitutions(CodePageConverterSet *set) {
    // The flag lives in the shared context. pumpToNarrow clears it before converting, and clearing
    // it again here keeps one conversion from being reported twice.
    if (set->context.substitutionSeen) {
        set->context.substitutionSeen = 0;
        postWarning(MSG_CONV_ILLEGAL)->setInternalCode(2)->setSqlState("01000");
    }
}

// Source text as UTF-16 (native order) in chunks: UTF-16LE used directly when aligned, UTF-16BE
// swapped, other pages decoded by their converter.
class PivotReader {
public:
    // n is the length of the whole source, not of the part after start. Only a source that is not
    // UTF-16 needs a converter, and 1 is returned when the set cannot supply it.
    int init(CodePageConverterSet *set, int64_t cp, const char *src, XUSIZE_T n, XUSIZE_T start) {
        src_ = reinterpret_cast<const unsigned char *>(src);
        n_ = n;
        pos_ = start;
        utf16_ = isUtf16(cp);
        bigEndian_ = isBigEndian(cp);
        if (utf16_) {
            // An odd last byte forms no unit and is ignored: 5 bytes count as 4.
            n_ &= ~XUSIZE_T(1);
            return 0;
        }
        if (set->getConverter(pageOf(cp), &conv_))
            return 1;
        ucnv_resetToUnicode(conv_);
        return 0;
    }
    // All bytes may be consumed while ICU still holds decoded units that did not fit buf_;
    // pending_ keeps the reader open until they are delivered.
    bool done() const { return pos_ >= n_ && !pending_; }
    XUSIZE_T position() const { return pos_; }
    // The next chunk; *count 0 at the end. ICU's error code (failures only).
    int32_t next(const char16_t **units, XUSIZE_T *count) {
        *count = 0;
        if (utf16_) {
            XUSIZE_T left = (n_ - pos_) / 2;
            if (!left)
                return 0;
            // Aligned little-endian text is handed out in place as one chunk, so *units then
            // points into the caller's source. This relies on the host being little-endian too.
            if (!bigEndian_ && (reinterpret_cast<uintptr_t>(src_ + pos_) & 1) == 0) {
                *units = reinterpret_cast<const char16_t *>(src_ + pos_);
                *count = left;
                pos_ = n_;
                return 0;
            }
            // Swapped or unaligned text goes through buf_, at most 256 units a time, and each
            // chunk is valid only until the next call. A surrogate pair may be split between two
            // chunks; the encoding converter keeps the first half until the second arrives.
            XUSIZE_T k = left < kPivotUnits ? left : kPivotUnits;
            for (XUSIZE_T i = 0; i < k; ++i)
                buf_[i] = loadUnit(src_ + pos_ + 2 * i, bigEndian_);
            pos_ += 2 * k;
            *units = buf_;
            *count = k;
            return 0;
        }
        if (done())
            return 0;
        UChar *t = buf_;
        const char *s = reinterpret_cast<const char *>(src_ + pos_);
        UErrorCode error = U_ZERO_ERROR;
        // Flush is true on every call because the whole remaining source is passed each time. On
        // overflow ICU keeps the surplus units and writes them first on the next call.
        ucnv_toUnicode(conv_, &t, buf_ + kPivotUnits, &s, reinterpret_cast<const char *>(src_ + n_), nullptr,
                       true, &error);
        pos_ = XUSIZE_T(reinterpret_cast<const unsigned char *>(s) - src_);
        // A full buf_ is no failure, it only means that another chunk follows.
        pending_ = error == U_BUFFER_OVERFLOW_ERROR;
        *units = buf_;
        *count = XUSIZE_T(t - buf_);
        // After a real error the converter is reset at once, so the broken sequence cannot leak
        // into its next use.
        if (U_FAILURE(error) && error != U_BUFFER_OVERFLOW_ERROR) {
            ucnv_resetToUnicode(conv_);
            return error;
        }
        return 0;
    }
    void finish() {
        // A UTF-16 source has no converter, hence the null test.
        if (conv_)
            ucnv_resetToUnicode(conv_);
    }

private:
    const unsigned char *src_ = nullptr;
    XUSIZE_T n_ = 0;
    // Byte offset from src_, compared with n_, which is the end offset and not a remaining count.
    XUSIZE_T pos_ = 0;
    bool utf16_ = false;
    bool bigEndian_ = false;
    bool pending_ = false;
    UConverter *conv_ = nullptr;
    char16_t buf_[kPivotUnits];
};

// End of the last whole character of a narrow text of the page.
XUSIZE_T completeLength(CodePageConverterSet *set, int64_t cp, const char *text, XUSIZE_T n) {
    if (n == 0)
        return 0;
    if (isUtf16(cp)) {
        // Half a unit goes first, then a high surrogate whose low half is beyond the cut. With n 7
        // the length becomes 6, and 4 if the unit at bytes 4 and 5 is 0xD83D.
        n &= ~XUSIZE_T(1);
        if (n >= 2) {
            char16_t last = loadUnit(reinterpret_cast<const unsigned char *>(text) + n - 2, isBigEndian(cp));
            if (last >= 0xD800 && last <= 0xDBFF)
                n -= 2;
        }
        return n;
    }
    if (pageOf(cp) == kUtf8)
        return utf8CompleteLength(text, n);
    UConverter *conv;
    if (set->getConverter(pageOf(cp), &conv))
        return n;
    int maxSize = ucnv_getMaxCharSize(conv);
    int minSize = ucnv_getMinCharSize(conv);
    // Characters of a fixed width need no scan: at 2 bytes each, a length of 7 is cut to 6.
    if (maxSize == minSize)
        return n - n % XUSIZE_T(maxSize);
    XUSIZE_T complete = n;
    // Where the boundary cannot be determined, the length is returned uncut.
    if (mbcsCompleteLength(nullptr, conv, pageOf(cp), text, n, &complete))
        return n;
    return complete;
}

bool isBlankByte(unsigned char b, int64_t cp) { return b == (cp < 0 ? 0x40 : 0x20); }

// Outcome of a pivot conversion into a narrow or UTF-16 target.
struct PumpResult {
    XUSIZE_T written = 0;   // bytes in the target, cut back to a character boundary
    XUSIZE_T total = 0;     // bytes of the whole text (counted when asked)
    bool truncated = false; // text beyond the target
    bool nonBlankCut = false;
};

// Both flags let a pump run on after the target is full. PUMP_COUNT goes to the end of the source
// for the total, PUMP_BLANKS only until a cut character turns out not to be a blank. With neither
// flag the pump stops at the first overflow.
enum PumpFlags { PUMP_COUNT = 1, PUMP_BLANKS = 2 };

// Converts src from byte `start` (all earlier bytes are ASCII already written) into dst[written..
// room) of a narrow page. 0, or 1 after posting an ICU error.
int pumpToNarrow(CodePageConverterSet *set, int64_t srcCp, const char *src, XUSIZE_T n, XUSIZE_T start,
                 int64_t dstCp, char *dst, XUSIZE_T room, int flags, PumpResult *res) {
    UConverter *out;
    if (set->getConverter(pageOf(dstCp), &out))
        return 1;
    PivotReader reader;
    if (reader.init(set, srcCp, src, n, start))
        return 1;
    ucnv_resetFromUnicode(out);
    set->context.substitutionSeen = 0;
    char scratch[kScratchBytes];
    // Output continues behind the ASCII prefix that copyAsciiPrefix has written.
    char *target = dst + res->written;
    char *limit = dst + room;
    bool inScratch = false;
    // Bytes produced beyond the target; they are added to the total but never kept.
    XUSIZE_T extra = 0;
    int32_t failure = 0;
    for (;;) {
        const char16_t *units = nullptr;
        XUSIZE_T count = 0;
        failure = reader.next(&units, &count);
        if (failure)
            break;
        // Asked after next(), which moves the reader on. ICU takes it as the flush flag, so an
        // unfinished surrogate counts as an error only at the end of the text.
        bool last = reader.done();
        const UChar *s = units;
        const UChar *end = units + count;
        // Repeats on the same chunk until its units are used up; each overflow only changes where
        // the output goes.
        for (;;) {
            UErrorCode error = U_ZERO_ERROR;
            char *before = target;
            ucnv_fromUnicode(out, &target, limit, &s, end, nullptr, last, &error);
            if (inScratch) {
                // Scratch output is text that was cut from the target, so one byte other than the
                // blank of the page makes the cut a real loss.
                for (char *p = before; p < target; ++p)
                    if (!isBlankByte((unsigned char)*p, dstCp))
                        res->nonBlankCut = true;
                extra += XUSIZE_T(target - before);
            }
            if (error == U_BUFFER_OVERFLOW_ERROR) {
                if (!inScratch) {
                    res->truncated = true;
                    // Must be recorded before target is pointed at scratch. The target may now end
                    // inside a character, whose remaining bytes ICU holds and writes to scratch
                    // first.
                    res->written = XUSIZE_T(target - dst);
                    if (!(flags & (PUMP_COUNT | PUMP_BLANKS)))
                        goto stop;
                    inScratch = true;
                } else if (!(flags & PUMP_COUNT) && res->nonBlankCut) {
                    goto stop;
                }
                target = scratch;
                limit = scratch + kScratchBytes;
                continue;
            }
            if (U_FAILURE(error)) {
                failure = error;
                goto stop;
            }
            // These bytes have been checked and counted, so the next chunk may overwrite them.
            if (inScratch) {
                target = scratch;
                limit = scratch + kScratchBytes;
            }
            break;
        }
        // An empty chunk ends the loop as well, so it cannot spin without progress.
        if (last || count == 0)
            break;
    }
stop:
    // The early exits can leave a converter in the middle of a character, so both directions are
    // reset on every path from here.
    reader.finish();
    // After a truncation, written is already set and target may point into scratch, where the
    // subtraction would be meaningless.
    if (!inScratch && !res->truncated)
        res->written = XUSIZE_T(target - dst);
    ucnv_resetFromUnicode(out);
    if (failure) {
        if (postIcuError(failure))
            return 1;
    }
    if (res->truncated) {
        // Takes back a character cut in two. For UTF-8 with room 4, "ab" and the bytes E2 82 AC,
        // written is 4 and the third byte has gone to scratch, so extra is 1 when counting. The
        // cut goes back to 2, extra becomes 3 and the total 5.
        XUSIZE_T whole = completeLength(set, dstCp, dst, res->written);
        if (whole < res->written)
            res->nonBlankCut = true; // a multi-byte character never is the blank
        extra += res->written - whole;
        res->written = whole;
    }
    // The length of the whole text only under PUMP_COUNT; otherwise it covers just what was
    // converted before the loop stopped.
    res->total = res->written + extra;
    reportSubstitutions(set);
    return 0;
}

// Narrow text from byte `start` into UTF-16 units at dst (capacity `units`, written so far in
// res->written bytes). 0, or 1 after posting.
int pumpToWide(CodePageConverterSet *set, int64_t srcCp, const char *src, XUSIZE_T n, XUSIZE_T start,
               int64_t dstCp, char *dst, XUSIZE_T units, int flags, PumpResult *res) {
    // No PivotReader is needed, since the decoded units are themselves the output. Note the
    // measures: the capacity is in units, res->written in bytes.
    UConverter *in;
    if (set->getConverter(pageOf(srcCp), &in))
        return 1;
    ucnv_resetToUnicode(in);
    bool bigEndian = isBigEndian(dstCp);
    // ICU writes units in native order; a big-endian target is swapped once at the end.
    UChar *target = reinterpret_cast<UChar *>(dst) + res->written / 2;
    UChar *base = target - res->written / 2;
    UChar *limit = reinterpret_cast<UChar *>(dst) + units;
    UChar scratch[kScratchBytes / 2];
    bool inScratch = false;
    XUSIZE_T extraUnits = 0;
    const char *s = src + start;
    const char *end = src + n;
    int32_t failure = 0;
    XUSIZE_T writtenUnits = 0;
    for (;;) {
        UErrorCode error = U_ZERO_ERROR;
        UChar *before = target;
        // The whole remaining source is given with flush set, and s moves on, so a repeat after an
        // overflow resumes where the last call stopped.
        ucnv_toUnicode(in, &target, limit, &s, end, nullptr, true, &error);
        if (inScratch) {
            // Scratch holds UTF-16 in native order, so the blank is 0x20 even when the source is
            // an EBCDIC page.
            for (UChar *p = before; p < target; ++p)
                if (*p != 0x20)
                    res->nonBlankCut = true;
            extraUnits += XUSIZE_T(target - before);
        }
        if (error == U_BUFFER_OVERFLOW_ERROR) {
            if (!inScratch) {
                res->truncated = true;
                // Taken before target moves to scratch, as base no longer relates to it
                // afterwards.
                writtenUnits = XUSIZE_T(target - base);
                if (!(flags & (PUMP_COUNT | PUMP_BLANKS)))
                    break;
                inScratch = true;
            } else if (!(flags & PUMP_COUNT) && res->nonBlankCut) {
                break;
            }
            target = scratch;
            limit = scratch + kScratchBytes / 2;
            continue;
        }
        if (U_FAILURE(error))
            failure = error;
        break;
    }
    if (!res->truncated)
        writtenUnits = XUSIZE_T(target - base);
    ucnv_resetToUnicode(in);
    if (failure && postIcuError(failure))
        return 1;
    // A pair cut in two loses its high half.
    if (res->truncated && writtenUnits) {
        // Read before the swap below, while the converted units are still in native order. With 3
        // units of room, "ab" and a surrogate pair, the third unit is the high half, so 2 units
        // remain and 4 bytes are reported.
        char16_t lastUnit = base[writtenUnits - 1];
        if (lastUnit >= 0xD800 && lastUnit <= 0xDBFF) {
            --writtenUnits;
            ++extraUnits;
            res->nonBlankCut = true;
        }
    }
    // storeUnit has already put the prefix in the target's byte order, so only the units after it
    // are swapped. res->written must still hold the prefix length here, and is updated afterwards.
    if (bigEndian)
        krCopyByteSwapped(base + res->written / 2, base + res->written / 2, writtenUnits - res->written / 2);
    res->written = writtenUnits * 2;
    res->total = res->written + 2 * extraUnits;
    return 0;
}

// Byte length of the ASCII prefix of src that fits `room` output units, copied or widened.
XUSIZE_T copyAsciiPrefix(int64_t srcCp, const char *src, XUSIZE_T n, int64_t dstCp, char *dst,
                         XUSIZE_T roomBytes, XUSIZE_T *written) {
    *written = 0;
    // In a negative page the bytes below 0x80 are not ASCII, so nothing is copied and the
    // converter gets the whole text.
    if (srcCp < 0 || dstCp < 0)
        return 0;
    const auto *s = reinterpret_cast<const unsigned char *>(src);
    auto *d = reinterpret_cast<unsigned char *>(dst);
    if (isUtf16(srcCp)) {
        if (isUtf16(dstCp))
            return 0;
        bool be = isBigEndian(srcCp);
        XUSIZE_T i = 0;
        // The result counts source bytes while *written counts output bytes: three ASCII units
        // return 6 with 3 written.
        for (; i + 1 < n && i / 2 < roomBytes; i += 2) {
            char16_t u = loadUnit(s + i, be);
            if (u >= 0x80)
                break;
            d[i / 2] = (unsigned char)u;
        }
        *written = i / 2;
        return i;
    }
    if (isUtf16(dstCp)) {
        bool be = isBigEndian(dstCp);
        // Each byte becomes one unit, so it is copied only if two more output bytes fit.
        XUSIZE_T i = 0;
        for (; i < n && 2 * i + 2 <= roomBytes && s[i] < 0x80; ++i)
            storeUnit(d + 2 * i, s[i], be);
        *written = 2 * i;
        return i;
    }
    XUSIZE_T limit = n < roomBytes ? n : roomBytes;
    XUSIZE_T i = 0;
    // Tests eight bytes at once for a set high bit, with memcpy because the pointers may be
    // unaligned. A block holding a non-ASCII byte is left to the loop below, which copies up to
    // that byte.
    for (; i + 8 <= limit; i += 8) {
        uint64_t word;
        std::memcpy(&word, s + i, 8);
        if (word & 0x8080808080808080ull)
            break;
        std::memcpy(d + i, &word, 8);
    }
    for (; i < limit && s[i] < 0x80; ++i)
        d[i] = s[i];
    *written = i;
    return i;
}

// Whole converted length of a text (no output kept).
int countConverted(CodePageConverterSet *set, int64_t srcCp, const char *text, XUSIZE_T n, int64_t dstCp,
                   XUSIZE_T *total) {
    char scratch[kScratchBytes];
    PumpResult res;
    *total = 0;
    // The pumps get a capacity of 0, so the first output overflows and everything is counted
    // through their own scratch space. Two UTF-16 forms need no conversion, as a swap keeps the
    // length.
    if (isUtf16(dstCp)) {
        if (isUtf16(srcCp)) {
            *total = n & ~XUSIZE_T(1);
            return 0;
        }
        if (pumpToWide(set, srcCp, text, n, 0, dstCp, scratch, 0, PUMP_COUNT, &res))
            return 1;
    } else if (pumpToNarrow(set, srcCp, text, n, 0, dstCp, scratch, 0, PUMP_COUNT, &res)) {
        return 1;
    }
    *total = res.total;
    return 0;
}

// Plain or swapped copy of UTF-16 units.
void copyUnits(const char *src, XUSIZE_T bytes, char *dst, bool swap) {
    if (!swap) {
        std::memcpy(dst, src, bytes);
        return;
    }
    // Swapping by bytes works at any alignment; an odd last byte is not copied.
    for (XUSIZE_T i = 0; i + 1 < bytes; i += 2) {
        dst[i] = src[i + 1];
        dst[i + 1] = src[i];
    }
}

// Tells whether the bytes can be taken over unchanged. The sign counts, so a page and its negative
// are different.
bool sameFamily(int64_t a, int64_t b) {
    if (a == b)
        return true;
    // UTF-16 without byte order is little-endian here.
    return (a == kUtf16 && b == kUtf16Le) || (a == kUtf16Le && b == kUtf16);
}

} // namespace

// Without a set, a page that is not UTF-16 gets 1. The result is at least 1, and
// convertTextToBuffer subtracts it from the buffer length.
uint32_t codePageTerminatorWidth(CodePageConverterSet *set, int64_t cp) {
    if (isUtf16(cp))
        return 2;
    int64_t page = pageOf(cp);
    // ASCII-based pages whose smallest character is a byte need no converter to tell.
    if (page == kUtf8 || (page >= 3 && page <= 12) || (page >= 2250 && page <= 2258) || page == 17 ||
        page == 2024 || !set)
        return 1;
    int32_t w = set->minCharSize(pageOf(cp));
    return w > 0 ? uint32_t(w) : 1;
}

int convertTextToBuffer(int64_t srcCp, const char *text, XUSIZE_T n, int64_t dstCp, char *buffer,
                        XUSSIZE_T bufferLength, int wantTotal, XUSIZE_T *total, int *truncated,
                        CodePageConverterSet *set) {
    if (!text)
        n = 0;
    XUSIZE_T dummyTotal;
    int dummyTrunc;
    // Both results are optional; locals take their place so the code below can write them without
    // tests.
    if (!total)
        total = &dummyTotal;
    if (!truncated)
        truncated = &dummyTrunc;
    *truncated = 0;
    *total = 0;
    uint32_t w = codePageTerminatorWidth(set, dstCp);
    bool same = sameFamily(srcCp, dstCp);
    // Not even the terminator fits. The bytes present are zeroed, none if the length is zero or
    // negative, and the call reports truncation even for an empty text.
    if (bufferLength < XUSSIZE_T(w)) {
        *truncated = 1;
        for (XUSSIZE_T i = 0; i < bufferLength && i < XUSSIZE_T(w); ++i)
            buffer[i] = 0;
        if (wantTotal) {
            if (same)
                *total = n;
            else if (countConverted(set, srcCp, text, n, dstCp, total))
                return 1;
        }
        return 0;
    }
    // The terminator is set aside first, so each path below may fill room completely and still
    // append it.
    XUSIZE_T room = XUSIZE_T(bufferLength) - w;
    XUSIZE_T written = 0;
    if (same) {
        if (n > room) {
            *truncated = 1;
            written = completeLength(set, srcCp, text, room);
        } else {
            written = n;
        }
        std::memcpy(buffer, text, written);
        std::memset(buffer + written, 0, w);
        *total = wantTotal ? n : written;
        return 0;
    }
    if (isUtf16(srcCp) && isUtf16(dstCp)) {
        XUSIZE_T bytes = n & ~XUSIZE_T(1);
        // An odd room is rounded down to whole units: a buffer of 9 bytes leaves room 7, of which
        // 6 are used.
        XUSIZE_T fit = room & ~XUSIZE_T(1);
        if (bytes > fit) {
            *truncated = 1;
            written = fit;
            if (fit >= 2) {
                char16_t last =
                    loadUnit(reinterpret_cast<const unsigned char *>(text) + fit - 2, isBigEndian(srcCp));
                if (last >= 0xD800 && last <= 0xDBFF)
                    written -= 2;
            }
        } else {
            written = bytes;
        }
        // sameFamily has failed for two UTF-16 pages, so their byte orders differ and a swap is
        // needed.
        copyUnits(text, written, buffer, true);
        std::memset(buffer + written, 0, w);
        *total = wantTotal ? bytes : written;
        return 0;
    }
    PumpResult res;
    XUSIZE_T start;
    if (isUtf16(dstCp)) {
        // A buffer of 3 bytes or fewer takes only the terminator.
        XUSIZE_T units = bufferLength > 3 ? (XUSIZE_T(bufferLength) - 2) / 2 : 0;
        start = copyAsciiPrefix(srcCp, text, n, dstCp, buffer, units * 2, &res.written);
        if (start < n) {
            // The buffer is full and source text is left, so the cut is certain and the rest needs
            // only counting. For "abcdef" into 10 bytes there are 4 units: 8 bytes are written,
            // the rest counts 4, and the total is 12.
            if (units == 0 || res.written == units * 2) {
                res.truncated = true;
                res.total = res.written;
                if (wantTotal) {
                    XUSIZE_T rest;
                    if (countConverted(set, srcCp, text + start, n - start, dstCp, &rest))
                        return 1;
                    res.total += rest;
                }
            } else if (pumpToWide(set, srcCp, text, n, start, dstCp, buffer, units,
                                  wantTotal ? PUMP_COUNT : 0, &res)) {
                return 1;
            }
        } else {
            res.total = res.written;
        }
    } else {
        start = copyAsciiPrefix(srcCp, text, n, dstCp, buffer, room, &res.written);
        // A single byte left of a UTF-16 source is no whole unit, so the text counts as finished.
        bool srcDone = start >= n || (isUtf16(srcCp) && start + 1 >= n);
        if (!srcDone) {
            if (pumpToNarrow(set, srcCp, text, n, start, dstCp, buffer, room, wantTotal ? PUMP_COUNT : 0,
                             &res))
                return 1;
        } else {
            res.total = res.written;
        }
    }
    // Placed behind the text actually kept, which may end before room when a character was cut
    // back.
    std::memset(buffer + res.written, 0, w);
    *truncated = res.truncated;
    *total = wantTotal ? res.total : res.written;
    return 0;
}

// outLength and truncated must not be null, since they are written without a test.
int convertText(int64_t srcCp, const char *text, XUSIZE_T n, int64_t dstCp, char *buffer, XUSIZE_T capacity,
                XUSIZE_T *outLength, int *truncated, CodePageConverterSet *set, int blankCheck) {
    if (!text)
        n = 0;
    *truncated = 0;
    *outLength = 0;
    if (sameFamily(srcCp, dstCp) || (isUtf16(srcCp) && isUtf16(dstCp))) {
        bool swap = !sameFamily(srcCp, dstCp);
        XUSIZE_T bytes = swap ? n & ~XUSIZE_T(1) : n;
        XUSIZE_T fit = bytes;
        if (bytes > capacity) {
            fit = isUtf16(srcCp) ? capacity & ~XUSIZE_T(1) : capacity;
            // Without blankCheck the cut counts at once and the scans are skipped. With it they
            // run to the first character that is not a blank: for "ab  " into 2 bytes *truncated
            // stays 0, for "ab c" it becomes 1.
            bool cut = !blankCheck;
            const auto *s = reinterpret_cast<const unsigned char *>(text);
            if (blankCheck) {
                if (isUtf16(srcCp)) {
                    for (XUSIZE_T i = fit; i + 1 < bytes && !cut; i += 2)
                        cut = loadUnit(s + i, isBigEndian(srcCp)) != 0x20;
                } else {
                    for (XUSIZE_T i = fit; i < bytes && !cut; ++i)
                        cut = !isBlankByte(s[i], srcCp);
                }
            }
            *truncated = cut;
        }
        copyUnits(text, fit, buffer, swap);
        *outLength = fit;
        return 0;
    }
    PumpResult res;
    int flags = blankCheck ? PUMP_BLANKS : 0;
    XUSIZE_T start;
    if (isUtf16(dstCp)) {
        XUSIZE_T units = capacity / 2;
        start = copyAsciiPrefix(srcCp, text, n, dstCp, buffer, units * 2, &res.written);
        if (start < n) {
            if (res.written == units * 2) {
                // Full with ASCII: the rest must be blanks.
                bool cut = !blankCheck;
                // Also reached when the capacity is below 2 and no unit fits. The source may then
                // be an EBCDIC page, so its own blank is used.
                for (XUSIZE_T i = start; i < n && !cut; ++i)
                    cut = !isBlankByte((unsigned char)text[i], srcCp);
                res.truncated = true;
                res.nonBlankCut = cut;
            } else if (pumpToWide(set, srcCp, text, n, start, dstCp, buffer, units, flags, &res)) {
                return 1;
            }
        }
    } else {
        start = copyAsciiPrefix(srcCp, text, n, dstCp, buffer, capacity, &res.written);
        bool srcDone = start >= n || (isUtf16(srcCp) && start + 1 >= n);
        if (!srcDone) {
            // ASCII has filled the target and text remains, so the answer is known without a
            // converter. With blankCheck the pump has to look at the rest.
            if (res.written == capacity && start > 0 && !blankCheck) {
                res.truncated = true;
                res.nonBlankCut = true;
            } else if (pumpToNarrow(set, srcCp, text, n, start, dstCp, buffer, capacity, flags, &res)) {
                return 1;
            }
        }
    }
    *outLength = res.written;
    *truncated = res.truncated && (!blankCheck || res.nonBlankCut);
    return 0;
}

int wideToCodePage(const BaseTextPages *pages, const char16_t *text, XUSSIZE_T units, int64_t dstCp,
                   char **out, XUSIZE_T *outLength, int32_t maxBytes, uint32_t w) {
    *out = nullptr;
    *outLength = 0;
    XUSIZE_T n = 0;
    if (text) {
        // -3 is SQL_NTS, a zero-terminated text. Other negative lengths and a null text give an
        // empty result.
        if (units == -3)
            n = krWcslen(text);
        else if (units > 0)
            n = XUSIZE_T(units);
    }
    // maxBytes must cover the longest output of one UTF-16 unit, because the truncated flag is not
    // looked at afterwards. 3 units at 4 bytes with a terminator of 1 take 13 bytes.
    XUSIZE_T size = n * XUSIZE_T(maxBytes > 0 ? maxBytes : 1) + w;
    char *buffer = static_cast<char *>(ramAlloc(size ? size : 1));
    if (!buffer)
        return 1;
    int truncated = 0;
    if (convertText(kUtf16Le, reinterpret_cast<const char *>(text), n * 2, dstCp, buffer, size - w, outLength,
                    &truncated, pages->converters, 0)) {
        ramFree(buffer);
        *outLength = 0;
        return 1;
    }
    // convertText does not terminate; its capacity was size - w, so these w bytes are free.
    std::memset(buffer + *outLength, 0, w);
    *out = buffer;
    return 0;
}

int wideToAppCodePage(const BaseTextPages *pages, const char16_t *text, XUSSIZE_T units, char **out,
                      XUSIZE_T *outLength) {
    if (pages->appStringMode == 2)
        return wideToCodePage(pages, text, units, kUtf16Le, out, outLength, 2, 2);
    // 3 bytes per unit are enough for UTF-8: a character of 4 bytes takes two units.
    if (pages->appStringMode == 3)
        return wideToCodePage(pages, text, units, kUtf8, out, outLength, 3, 1);
    return wideToCodePage(pages, text, units, pages->appCodePage, out, outLength, pages->appMaxBytes,
                          codePageTerminatorWidth(pages->converters, pages->appCodePage));
}

int codePageToWide(const BaseTextPages *pages, int64_t srcCp, const char *text, XUSSIZE_T length,
                   char16_t **out, XUSIZE_T *outUnits) {
    *out = nullptr;
    *outUnits = 0;
    XUSIZE_T n = 0;
    if (text) {
        // krWcslen counts units, hence the doubling to bytes.
        if (length == -3)
            n = isUtf16(srcCp) ? 2 * krWcslen(reinterpret_cast<const char16_t *>(text)) : std::strlen(text);
        else if (length > 0)
            n = XUSIZE_T(length);
    }
    // One unit per source byte and a terminating unit: 5 bytes of text allocate 12.
    auto *buffer = static_cast<char16_t *>(ramAlloc(2 * n + 2));
    if (!buffer)
        return 1;
    XUSIZE_T bytes = 0;
    int truncated = 0;
    if (convertText(srcCp, text, n, kUtf16Le, reinterpret_cast<char *>(buffer), 2 * n, &bytes, &truncated,
                    pages->converters, 0)) {
        ramFree(buffer);
        return 1;
    }
    // The division drops the half unit of an odd-length UTF-16LE text, and the terminator
    // overwrites it.
    XUSIZE_T units = bytes / 2;
    buffer[units] = 0;
    *out = buffer;
    *outUnits = units < n ? units : n;
    return 0;
}

int appCodePageToWide(const BaseTextPages *pages, const char *text, XUSSIZE_T length, char16_t **out,
                      XUSIZE_T *outUnits) {
    // The same choice by mode as in wideToAppCodePage, so both directions agree on the page.
    int64_t cp = pages->appStringMode == 2   ? kUtf16Le
                 : pages->appStringMode == 3 ? kUtf8
                                             : pages->appCodePage;
    return codePageToWide(pages, cp, text, length, out, outUnits);
}
