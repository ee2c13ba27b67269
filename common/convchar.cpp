/*
 * Converts character data between code pages through a UTF-16 pivot buffer, or copies it when both
 * pages are the same. pump alternates emit, which encodes pivot units into the output, with
 * refill, which decodes source blocks into the pivot; deliver hands the output to the sink.
 * bindStreams has to come first, as it sets up converters, streams and output. The pivot range,
 * block position, carried bytes and flush flags survive between calls, so convert resumes after a
 * full fixed buffer or a finished piece of input. XuSimpleCharConverter uses no pivot and copies
 * text into a memory sink.
 */
#include "convchar.h"

#include "icucache.h"
#include "tfilsink.h"
#include "tfilsrc.h"

#include <cstring>
#include <unicode/ucnv.h>

namespace {

constexpr int64_t kPivotUnits = 8192;
constexpr int64_t kOwnSize = 4096;
constexpr int64_t kScratchSize = 16384;

inline bool isUtf16(int32_t cp) { return cp == 1013 || cp == 1014 || cp == 1015; }
inline bool isLead(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool isTrail(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The driver's wide data is little-endian: the unmarked UTF-16 form is read and written as UTF-16LE.
inline int64_t icuCodePage(int32_t cp) { return cp == 1015 ? 1014 : cp; }

// A converter for the page from the owner's cache, or opened for this converter alone (then with the
// substitution callback reporting into `own` when the report mode asks for it).
UConverter *acquire(IcuConverterCache *cache, int32_t cp, ConversionCallbackContext *own, bool withCallback,
                    int32_t *cached, ConversionCallbackContext **context) {
    *context = nullptr;
    // *cached records where the converter came from, and release depends on it to choose between
    // giving it back and closing it.
    if (cache) {
        *cached = 1;
        return cache->take(icuCodePage(cp), context);
    }
    *cached = 0;
    return openCodePageConverter(icuCodePage(cp), withCallback && own->reportMode != 0 ? own : nullptr, 0, 0);
}

void release(IcuConverterCache *cache, int32_t cp, UConverter **c, int32_t cached,
             ConversionCallbackContext **context) {
    if (!*c)
        return;
    if (cached && cache) {
        // Both directions are reset before the converter goes back, so that the next user does not
        // inherit half a character or a shift state.
        ucnv_resetToUnicode(*c);
        ucnv_resetFromUnicode(*c);
        cache->giveBack(icuCodePage(cp), *c, *context);
    } else {
        ucnv_close(*c);
    }
    *c = nullptr;
    *context = nullptr;
}

} // namespace

// Returns how many bytes at the end of the text belong to a character that is cut off. UTF-16,
// UTF-8 and fixed-width pages are settled by looking at the bytes; other pages need cnv, and
// without it the answer is 0.
int64_t incompleteTail(int32_t cp, uint16_t maxSize, uint16_t minSize, UConverter *cnv, const char *text,
                       int64_t n, int32_t *icuError) {
    *icuError = 0;
    const auto *t = reinterpret_cast<const unsigned char *>(text);
    if (n <= 0)
        return 0;
    if (isUtf16(cp)) {
        // An odd byte is always incomplete, and a lead surrogate before it adds its own two bytes.
        // For 7 bytes, tail starts at 1 and m is 6; a lead in bytes 4 and 5 makes the answer 3.
        int64_t tail = n % 2, m = n - tail;
        if (m >= 2) {
            char16_t u = cp == 1013 ? char16_t(t[m - 2] << 8 | t[m - 1]) : char16_t(t[m - 1] << 8 | t[m - 2]);
            if (isLead(u))
                tail += 2;
        }
        return tail;
    }
    if (cp == 106) {
        int64_t k = 0;
        // Steps back over continuation bytes to the lead byte. Text ending in E2 82 gives k = 1
        // and need = 3, so 2 bytes are cut off; ending in E2 82 AC gives k = 2, and the character
        // is whole.
        while (k < 3 && k < n && (t[n - 1 - k] & 0xC0) == 0x80)
            ++k;
        if (k == n)
            return 0; // continuation bytes only: not a character start we can find
        unsigned lead = t[n - 1 - k];
        int64_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        return k + 1 < need ? k + 1 : 0;
    }
    if (maxSize == minSize && maxSize > 0)
        return n % maxSize;
    if (!cnv)
        return 0;
    // Run the text through the code page's decoder: what it still holds is an incomplete character.
    UChar units[1024];
    const char *s = text, *end = text + n;
    UErrorCode e = U_ZERO_ERROR;
    // State from earlier use would be counted as pending, so the decoder starts clean. It is reset
    // again at the end because the bytes it then holds will be supplied once more by the caller.
    ucnv_resetToUnicode(cnv);
    for (;;) {
        UChar *target = units;
        e = U_ZERO_ERROR;
        ucnv_toUnicode(cnv, &target, units + 1024, &s, end, nullptr, false, &e);
        // The decoded units are thrown away. Overflow only means that units is full, and the loop
        // goes on from where s stopped.
        if (e != U_BUFFER_OVERFLOW_ERROR)
            break;
    }
    int64_t pending = 0;
    // Malformed text is not an incomplete character: the cut stays where it is and no error is
    // returned.
    if (e == U_INVALID_CHAR_FOUND || e == U_TRUNCATED_CHAR_FOUND || e == U_ILLEGAL_CHAR_FOUND) {
        pending = 0;
    } else if (U_FAILURE(e)) {
        *icuError = e;
    } else {
        UErrorCode e2 = U_ZERO_ERROR;
        pending = ucnv_toUCountPending(cnv, &e2);
        if (U_FAILURE(e2) || pending < 0)
            pending = 0;
    }
    ucnv_resetToUnicode(cnv);
    return pending > 8 ? 8 : pending > n ? n : pending;
}

// ---- the shared pump ----------------------------------------------------------------------------------

XuCharPump::~XuCharPump() {
    closeConverters();
    streamFree(pivot_);
    streamFree(own_);
    streamFree(scratch_);
}

int XuCharPump::closeConverters() {
    release(cache_, fromCp_, &toU_, toUCached_, &toUContext_);
    release(cache_, toCp_, &fromU_, fromUCached_, &fromUContext_);
    toUUsed_ = fromUUsed_ = 0;
    return 0;
}

int XuCharPump::postPending() { return streamPostError(kMsgConversion, kCodeGeneral, "HY000"); }

void XuCharPump::noteSubstitution() {
    // One flag covers the whole call, so several substitutions lead to a single warning. Clearing
    // it lets the next call warn again.
    if (callback_.substitutionSeen) {
        callback_.substitutionSeen = 0;
        streamPostWarning(kMsgSubstitution, kCodeSubstitution, "01000");
    }
}

void XuCharPump::resetState() {
    if (toU_)
        ucnv_resetToUnicode(toU_);
    if (fromU_)
        ucnv_resetFromUnicode(fromU_);
    toUUsed_ = fromUUsed_ = 0;
    pivStart_ = pivEnd_ = 0;
    // An empty block together with more_ = 1 makes the next read fetch from the source.
    blk_ = blkEnd_ = nullptr;
    more_ = 1;
    toUFlushed_ = fromUFlushed_ = 0;
    carryCount_ = 0;
    pendingError_ = 0;
}

int XuCharPump::bindConverters(int32_t from, int32_t to, bool needSizes) {
    // Must run before the page numbers change, because release hands each converter back to the
    // cache under the page it was taken for.
    if (fromCp_ != from || toCp_ != to)
        closeConverters();
    fromCp_ = from;
    toCp_ = to;
    if (!pivot_ && !(pivot_ = static_cast<char16_t *>(streamAlloc(kPivotUnits * sizeof(char16_t)))))
        return 1;
    if (from == to)
        release(cache_, from, &toU_, toUCached_, &toUContext_);
    if (from != to && !toU_ &&
        !(toU_ = acquire(cache_, from, &callback_, false, &toUCached_, &toUContext_))) {
        // Forgetting the source page makes the next bind see a change and start from closed
        // converters instead of a half-finished pair.
        fromCp_ = 0;
        return 1;
    }
    maxSize_ = minSize_ = 1;
    // emitUtf16 writes the bytes itself, so a UTF-16 target needs no encoder.
    if (isUtf16(to)) {
        maxSize_ = minSize_ = 2;
        release(cache_, to, &fromU_, fromUCached_, &fromUContext_);
        return 0;
    }
    // Without needSizes a copy treats the text as plain bytes, and both sizes stay 1.
    if (from == to && !needSizes) {
        release(cache_, to, &fromU_, fromUCached_, &fromUContext_);
        return 0;
    }
    // Set before acquire, which reads the report mode to decide whether a newly opened converter
    // gets the callback.
    callback_.reportMode = reportMode_;
    if (!fromU_ && !(fromU_ = acquire(cache_, to, &callback_, true, &fromUCached_, &fromUContext_))) {
        fromCp_ = 0;
        return 1;
    }
    maxSize_ = uint16_t(ucnv_getMaxCharSize(fromU_));
    minSize_ = uint16_t(ucnv_getMinCharSize(fromU_));
    // A copy in a fixed-width page (or UTF-8, cut by its byte rules) finds boundaries without a converter.
    if (from == to && (maxSize_ == minSize_ || to == 106))
        release(cache_, to, &fromU_, fromUCached_, &fromUContext_);
    return 0;
}

int64_t XuCharPump::limitFor(int64_t room) const {
    // Keeps one smallest character free for the terminator in a fixed buffer: room 10 with
    // minSize_ 2 leaves 8, and room 2 leaves 0.
    if (terminate_ && lends_ && !extendable_)
        return room > minSize_ ? room - minSize_ : 0;
    return room;
}

int XuCharPump::prepareOutput() {
    cursor_ = 0;
    if (lends_) {
        if (sink_->getBuffer(&out_, &room_, &extendable_))
            return 1;
    } else {
        if (!own_ && !(own_ = static_cast<char *>(streamAlloc(kOwnSize))))
            return 1;
        out_ = own_;
        room_ = kOwnSize;
        extendable_ = 1;
    }
    limit_ = limitFor(room_);
    return 0;
}

int XuCharPump::nextBlock() {
    const char *b = nullptr;
    int64_t n = 0;
    if (source_->nextBlock(&b, &n, &more_))
        return 1;
    blk_ = b;
    blkEnd_ = b ? b + n : b;
    return 0;
}

void XuCharPump::terminate() {
    if (room_ > cursor_) {
        out_[cursor_] = 0;
        if (minSize_ > 1 && room_ > cursor_ + 1)
            out_[cursor_ + 1] = 0;
    }
}

int XuCharPump::deliver(int32_t moreFollows, bool *endCall) {
    // Counted before the branches below set cursor_ back to 0.
    lowerRemaining(cursor_);
    int rc;
    if (!lends_) {
        rc = sink_->write(out_, cursor_, moreFollows);
        cursor_ = 0;
        *endCall = !moreFollows;
        return rc;
    }
    // A fixed buffer ends the call whether or not more follows, since the caller has to supply the
    // next one. The own buffer and an extendable one end it only with the last data.
    if (!extendable_) {
        if (terminate_)
            terminate();
        rc = sink_->commit(cursor_, moreFollows);
        cursor_ = 0;
        *endCall = true;
        return rc;
    }
    rc = sink_->commit(cursor_, moreFollows);
    cursor_ = 0;
    *endCall = !moreFollows;
    if (rc == 0 && moreFollows)
        rc = prepareOutput();
    return rc;
}

void XuCharPump::cutToBoundary() {
    int32_t err = 0;
    // If the output ends in the UTF-8 bytes E2 82, these two move to carry_ and cursor_ drops by
    // 2. copyPath then puts them at the front of the next buffer, so the character arrives whole.
    int64_t tail = incompleteTail(toCp_, maxSize_, minSize_, fromU_, out_, cursor_, &err);
    if (err) {
        pendingError_ = err;
        return;
    }
    if (tail > 8)
        tail = 8;
    std::memcpy(carry_, out_ + cursor_ - tail, std::size_t(tail));
    carryCount_ = int32_t(tail);
    cursor_ -= tail;
}

// Same code page: a copy, cut back to a character boundary when the output is a fixed buffer.
int XuCharPump::copyPath() {
    bool end = false;
    if (!lends_) {
        for (;;) {
            if (nextBlock())
                return 1;
            // On the input side the end of a piece is not the end of the value, so more is
            // reported until final_ is set.
            int32_t more = inputSide_ ? (more_ || !final_) : more_;
            if (sink_->write(blk_, blkEnd_ - blk_, more))
                return 1;
            blk_ = blkEnd_;
            if (!more_)
                return 0;
        }
    }
    const bool fixed = !extendable_;
    // Bytes carried from the last cut come before anything new from the source. If they do not
    // fit, the buffer is delivered without them and they wait for the next call.
    if (carryCount_ > 0) {
        if (carryCount_ > limit_ - cursor_)
            return deliver(1, &end);
        std::memcpy(out_ + cursor_, carry_, std::size_t(carryCount_));
        cursor_ += carryCount_;
        carryCount_ = 0;
    }
    for (;;) {
        if (blk_ == blkEnd_ && more_) {
            if (nextBlock())
                return 1;
            continue;
        }
        int64_t n = blkEnd_ - blk_;
        if (n > limit_ - cursor_)
            n = limit_ - cursor_;
        if (n > 0) {
            std::memcpy(out_ + cursor_, blk_, std::size_t(n));
            cursor_ += n;
            blk_ += n;
        }
        if (blk_ == blkEnd_ && !more_) {
            if (inputSide_ && !final_)
                return 0; // the partial output waits for the next piece
            return deliver(0, &end);
        }
        if (blk_ == blkEnd_)
            continue;
        // Only a fixed buffer on the output side must end on a whole character. Elsewhere
        // consecutive chunks join up, and a character may be split between them.
        if (fixed && !inputSide_) {
            cutToBoundary();
            if (pendingError_) {
                postPending();
                return 1;
            }
        }
        if (deliver(1, &end))
            return 1;
        if (end)
            return 0;
    }
}

int XuCharPump::refill(bool flushAllowed) {
    // Unread units move to the front, so that a lead surrogate left by emit is followed directly
    // by the trail decoded next, and the rest of the pivot becomes free.
    if (pivStart_ > 0) {
        std::memmove(pivot_, pivot_ + pivStart_, std::size_t(pivEnd_ - pivStart_) * sizeof(char16_t));
        pivEnd_ -= pivStart_;
        pivStart_ = 0;
    }
    for (;;) {
        if (blk_ == blkEnd_ && more_) {
            if (nextBlock())
                return 1;
            continue;
        }
        bool last = !more_ && blk_ == blkEnd_;
        // With the source used up, only the flush remains. It runs once, and on the input side
        // only when the final piece has been given.
        if (last && (!flushAllowed || toUFlushed_))
            return 0;
        UChar *target = reinterpret_cast<UChar *>(pivot_ + pivEnd_);
        const char *s = blk_;
        UErrorCode e = U_ZERO_ERROR;
        // The final call has no input left and sets the flush argument, which makes the decoder
        // settle an unfinished character it still holds.
        ucnv_toUnicode(toU_, &target, reinterpret_cast<UChar *>(pivot_ + kPivotUnits), &s, blkEnd_, nullptr,
                       last, &e);
        pivEnd_ = reinterpret_cast<char16_t *>(target) - pivot_;
        blk_ = s;
        toUUsed_ = 1;
        // The pivot is full. The decoder keeps its surplus units for the next call, and blk_
        // already points past the bytes it consumed.
        if (e == U_BUFFER_OVERFLOW_ERROR)
            return 0;
        if (U_FAILURE(e)) {
            ucnv_resetToUnicode(toU_);
            // convertPiece checks this first, so later calls fail as well until the state is
            // reset.
            pendingError_ = e;
            postIcuError(e);
            return 1;
        }
        if (last) {
            toUFlushed_ = 1;
            return 0;
        }
        // Returns as soon as emit has something to do. A block that ended inside its first
        // character yields no units, and then the next one is read.
        if (pivEnd_ > pivStart_ || pivEnd_ == kPivotUnits)
            return 0;
    }
}

XuCharPump::Emit XuCharPump::emitUtf16() {
    const bool fixed = lends_ && !extendable_;
    const bool be = toCp_ == 1013;
    while (pivStart_ < pivEnd_) {
        char16_t u = pivot_[pivStart_];
        int64_t units = 1;
        // A lead at the end of the pivot waits while its trail can still arrive. A lead that turns
        // out to be unpaired is written as a single unit.
        if (isLead(u)) {
            if (pivStart_ + 1 < pivEnd_) {
                if (isTrail(pivot_[pivStart_ + 1]))
                    units = 2;
            } else if (!sourceDone()) {
                return kEmitNeedInput; // its trail may still come
            }
        }
        char bytes[4];
        for (int64_t i = 0; i < units; ++i) {
            char16_t v = pivot_[pivStart_ + i];
            bytes[2 * i] = char(be ? v >> 8 : v & 0xFF);
            bytes[2 * i + 1] = char(be ? v & 0xFF : v >> 8);
        }
        int64_t need = units * 2;
        if (limit_ - cursor_ < need) {
            if (fixed || cursor_ > 0 || !lends_)
                return kEmitFull;
            // Lent room too small for one character: the sink's write splits it itself.
            if (sink_->write(bytes, need, 1) || prepareOutput())
                return kEmitError;
            // These bytes bypass deliver, which otherwise does the counting.
            lowerRemaining(need);
            pivStart_ += units;
            continue;
        }
        std::memcpy(out_ + cursor_, bytes, std::size_t(need));
        cursor_ += need;
        pivStart_ += units;
    }
    // There is no encoder state to flush here, but pump tests this flag before it ends the value.
    fromUFlushed_ = 1;
    return kEmitDone;
}

XuCharPump::Emit XuCharPump::emitIcu(bool flushAllowed) {
    const bool fixed = lends_ && !extendable_;
    // Only the fixed path uses the scratch buffer: it measures a character there before placing
    // it, since ICU would otherwise write part of one and hold back the rest.
    if (fixed && !scratch_ && !(scratch_ = static_cast<char *>(streamAlloc(kScratchSize))))
        return kEmitError;
    auto fail = [this](UErrorCode e) {
        ucnv_resetFromUnicode(fromU_);
        pendingError_ = e;
        postIcuError(e);
        return kEmitError;
    };
    for (;;) {
        const UChar *s = reinterpret_cast<const UChar *>(pivot_ + pivStart_);
        const UChar *pivotEnd = reinterpret_cast<const UChar *>(pivot_ + pivEnd_);
        UErrorCode e = U_ZERO_ERROR;
        if (pivStart_ == pivEnd_) {
            // The pivot is empty, so only the encoder's own closing bytes can be left, such as the
            // return to the initial shift state in a stateful page. They are requested once, at
            // the very end of the value.
            if (!sourceDone() || fromUFlushed_ || !flushAllowed)
                return kEmitDone;
            char *t = fixed ? scratch_ : out_ + cursor_;
            char *tEnd = fixed ? scratch_ + kScratchSize : out_ + limit_;
            ucnv_fromUnicode(fromU_, &t, tEnd, &s, s, nullptr, true, &e);
            if (e == U_BUFFER_OVERFLOW_ERROR)
                return kEmitFull;
            if (U_FAILURE(e))
                return fail(e);
            if (fixed) {
                int64_t len = t - scratch_;
                if (len > limit_ - cursor_)
                    return kEmitFull; // nothing consumed: the flush runs again next call
                std::memcpy(out_ + cursor_, scratch_, std::size_t(len));
                cursor_ += len;
            } else {
                cursor_ = t - out_;
            }
            fromUFlushed_ = 1;
            return kEmitDone;
        }
        fromUFlushed_ = 0;
        if (!fixed) {
            bool flush = flushAllowed && sourceDone();
            char *t = out_ + cursor_;
            ucnv_fromUnicode(fromU_, &t, out_ + limit_, &s, pivotEnd, nullptr, flush, &e);
            // Taken over before the result is tested, because an overflow is normal here: ICU has
            // consumed the units and puts out the bytes that did not fit at the next call.
            cursor_ = t - out_;
            pivStart_ = reinterpret_cast<const char16_t *>(s) - pivot_;
            fromUUsed_ = 1;
            if (e == U_BUFFER_OVERFLOW_ERROR)
                return kEmitFull;
            if (U_FAILURE(e))
                return fail(e);
            if (flush)
                fromUFlushed_ = 1;
            if (pivStart_ == pivEnd_)
                return kEmitDone;
            continue;
        }
        // A fixed buffer takes whole characters only: in bulk while they surely fit, then one at a time.
        int64_t units = pivEnd_ - pivStart_;
        // Units that fit even if each takes the largest size: 100 free bytes and maxSize_ 3 give
        // 33 units, at most 99 bytes. This conversion therefore cannot overflow.
        int64_t chunk = (limit_ - cursor_) / (maxSize_ ? maxSize_ : 1);
        if (chunk > units)
            chunk = units;
        // A chunk must not end between the halves of a surrogate pair, or the encoder would keep
        // the lead while pivStart_ has already moved past it.
        if (chunk > 0 && isLead(pivot_[pivStart_ + chunk - 1]) && (chunk < units || !sourceDone()))
            --chunk;
        if (chunk > 0) {
            char *t = out_ + cursor_;
            ucnv_fromUnicode(fromU_, &t, out_ + limit_, &s, s + chunk, nullptr, false, &e);
            if (U_FAILURE(e))
                return fail(e);
            cursor_ = t - out_;
            pivStart_ = reinterpret_cast<const char16_t *>(s) - pivot_;
            continue;
        }
        int64_t n = 1;
        if (isLead(pivot_[pivStart_])) {
            if (pivStart_ + 1 < pivEnd_) {
                if (isTrail(pivot_[pivStart_ + 1]))
                    n = 2;
            } else if (!sourceDone()) {
                return kEmitNeedInput;
            }
        }
        char *t = scratch_;
        // Flushing makes the encoder put out everything for this one character, so len is its full
        // size. pivStart_ advances only after the copy; with 2 bytes free, a 3-byte character
        // stays in the pivot.
        ucnv_fromUnicode(fromU_, &t, scratch_ + kScratchSize, &s, s + n, nullptr, true, &e);
        if (U_FAILURE(e))
            return fail(e);
        int64_t len = t - scratch_;
        if (len > limit_ - cursor_)
            return kEmitFull; // the character is taken again by the next call
        std::memcpy(out_ + cursor_, scratch_, std::size_t(len));
        cursor_ += len;
        pivStart_ += n;
    }
}

XuCharPump::Emit XuCharPump::emit(bool flushAllowed) {
    return isUtf16(toCp_) ? emitUtf16() : emitIcu(flushAllowed);
}

int XuCharPump::pump(bool flushAllowed) {
    bool end = false;
    for (;;) {
        // Emitting comes first because the pivot may still hold units from a call that ended on a
        // full buffer.
        Emit r = emit(flushAllowed);
        if (r == kEmitError)
            return 1;
        if (r == kEmitFull) {
            if (deliver(1, &end))
                return 1;
            if (end)
                return 0;
            continue;
        }
        bool exhausted = !more_ && blk_ == blkEnd_;
        // All four conditions are needed: units in the pivot, unread source data or an encoder not
        // yet flushed could still add output after the end was announced.
        if (r == kEmitDone && pivotEmpty() && sourceDone() && fromUFlushed_)
            return deliver(0, &end);
        if (exhausted && !flushAllowed)
            return 0; // input side: the partial output and any pending character wait for the next piece
        if (refill(flushAllowed))
            return 1;
    }
}

int XuCharPump::bindStreams(XuDataSource *source, XuDataSink *sink, int32_t from, int32_t to,
                            bool needSizes) {
    // Converters come first: if they cannot be opened, the streams bound before remain in place.
    // prepareOutput comes last because it needs the sink and the character sizes found here.
    if (bindConverters(from, to, needSizes))
        return 1;
    replaceStreams(source, sink);
    resetState();
    final_ = 0;
    sourceKept_ = 0;
    lends_ = sink_->lendsBuffers();
    return prepareOutput();
}

int XuCharPump::convertPiece(bool flushAllowed) {
    if (pendingError_)
        return postPending();
    // The last call delivered its fixed buffer, so a new one is fetched. On the input side a
    // partly filled buffer has cursor_ above 0 and is continued.
    if (lends_ && !extendable_ && cursor_ == 0 && prepareOutput())
        return 1;
    int rc = fromCp_ == toCp_ ? copyPath() : pump(flushAllowed);
    // Runs after a failed conversion too, so substitutions made before the error are still
    // reported.
    noteSubstitution();
    return rc;
}

int XuCharPump::open() {
    more_ = 1;
    if (!pivot_ && !(pivot_ = static_cast<char16_t *>(streamAlloc(kPivotUnits * sizeof(char16_t)))))
        return 1;
    if (sink_) {
        lends_ = sink_->lendsBuffers();
        return prepareOutput();
    }
    return 0;
}

// ---- output converter ---------------------------------------------------------------------------------

int XuCharConverter::rebind(XuDataSource *source, XuDataSink *sink, int32_t from, int32_t to,
                            int32_t terminate) {
    pendingError_ = 0;
    // Set before bindStreams, whose prepareOutput reserves the terminator's room according to it.
    // A terminated output also asks for the character sizes.
    terminate_ = terminate;
    return bindStreams(source, sink, from, to, terminate != 0);
}

int XuCharConverter::convert() { return convertPiece(true); }

int XuCharConverter::reposition() {
    if (source_->rewind() || sink_->reset())
        return 1;
    resetState();
    return prepareOutput();
}

int XuCharConverter::spool(XuTmpFileSink *newSink, XuTmpFileSource *newSource, XuDataSource **oldSource) {
    XuDataSink *oldSink = sink_;
    int32_t oldTerminate = terminate_, oldLends = lends_;
    // The whole value is converted into the temporary sink first, without terminators. On failure
    // the old sink is put back.
    sink_ = newSink;
    terminate_ = 0;
    lends_ = newSink->lendsBuffers();
    if (prepareOutput() || (fromCp_ == toCp_ ? copyPath() : pump(true))) {
        sink_ = oldSink;
        terminate_ = oldTerminate;
        lends_ = oldLends;
        return 1;
    }
    noteSubstitution();
    int64_t total = newSink->total();
    if (newSink->toSource(newSource)) {
        sink_ = oldSink;
        return 1;
    }
    *oldSource = source_;
    // The caller owns the old source from here on, so it must not be treated as the stream being
    // replaced in the rebind.
    source_ = nullptr;
    sink_ = nullptr; // the spool sink stays with the caller
    int32_t to = toCp_;
    // The spooled data is in the target page already. Binding that page on both sides selects the
    // copy path, so nothing is converted twice.
    if (rebind(newSource, oldSink, to, to, oldTerminate))
        return 1;
    remaining_ = total;
    return 0;
}

int XuCharConverter::setLimit(int64_t bytes, int64_t characters) {
    remaining_ = -1;
    if (bytes == -1 && characters == -1)
        return 0;
    int64_t tMax = isUtf16(toCp_) ? 2 : maxSize_, tMin = isUtf16(toCp_) ? 2 : minSize_;
    if (fromU_ && !isUtf16(toCp_)) {
        tMax = ucnv_getMaxCharSize(fromU_);
        tMin = ucnv_getMinCharSize(fromU_);
    }
    if (fromCp_ == toCp_) {
        // A copy keeps its byte count. A character count can be turned into bytes only when all
        // characters of the page have one size.
        remaining_ = bytes != -1 ? bytes : tMax == tMin ? characters * tMax : -1;
        return 0;
    }
    int64_t chars = characters;
    if (chars == -1) {
        // Finds the source's bytes per character, with 0 for a variable width. 20 bytes of a
        // one-byte page are 20 characters, which make 40 bytes of UTF-16. If either side varies,
        // remaining_ stays -1 for unknown.
        int64_t width = isUtf16(fromCp_) ? 2 : 0;
        if (!width && toU_ && ucnv_getMaxCharSize(toU_) == ucnv_getMinCharSize(toU_))
            width = ucnv_getMaxCharSize(toU_);
        if (!width)
            return 0;
        chars = bytes / width;
    }
    if (tMax == tMin)
        remaining_ = chars * tMax;
    return 0;
}

// ---- input converter ----------------------------------------------------------------------------------

int XuCharConverterInput::rebind(XuDataSource *source, XuDataSink *sink, int32_t from, int32_t to) {
    pendingError_ = 0;
    terminate_ = 0;
    return bindStreams(source, sink, from, to, false);
}

int XuCharConverterInput::rewind() {
    // The pivot, the decoder's state and cursor_ are left alone, so a character split between two
    // pieces is completed by the second. reposition drops them through resetState.
    more_ = 1;
    blk_ = blkEnd_ = nullptr;
    toUFlushed_ = 0;
    fromUFlushed_ = 0;
    return source_->rewind();
}

int XuCharConverterInput::reposition() {
    if (rewind() || sink_->reset())
        return 1;
    resetState();
    return prepareOutput();
}

int XuCharConverterInput::convert() { return convertPiece(final_ != 0); }

int XuCharConverterInput::commitOutput() {
    // With final_ set, convert has already delivered the end of the data.
    if (final_)
        return 0;
    int rc = 0;
    // A character still incomplete at the end of the data is reported, not dropped.
    UErrorCode e = U_ZERO_ERROR;
    // An unfinished character can sit in two places: as a lead surrogate in the pivot or as bytes
    // held inside the decoder.
    if (fromCp_ != toCp_ && (pivEnd_ > pivStart_ || (toU_ && ucnv_toUCountPending(toU_, &e) > 0))) {
        rc = streamPostError(kMsgConversion, kCodeGeneral, "HY000");
    }
    bool end;
    // The copy path has written its blocks directly, so only an empty closing write is due. In
    // both returns rc keeps the conversion error when the sink succeeds.
    if (!lends_ && fromCp_ == toCp_)
        return sink_->write(nullptr, 0, 0) | rc;
    return deliver(0, &end) | rc;
}

// ---- simple converter ---------------------------------------------------------------------------------

XuSimpleCharConverter::~XuSimpleCharConverter() { closeConverters(); }

int XuSimpleCharConverter::closeConverters() {
    release(cache_, codePage_, &cnv_, cnvCached_, &cnvContext_);
    return 0;
}

int XuSimpleCharConverter::open() {
    pendingError_ = 0;
    text_ = textEnd_ = nullptr;
    return 0;
}

int XuSimpleCharConverter::setup(XuDataSink *sink, int32_t codePage, int32_t terminate) {
    replaceStreams(source_, sink);
    if (codePage != codePage_)
        closeConverters();
    codePage_ = codePage;
    terminate_ = terminate;
    pendingError_ = 0;
    maxSize_ = minSize_ = 1;
    if (isUtf16(codePage)) {
        maxSize_ = minSize_ = 2;
        return 0;
    }
    // Only terminated output is cut at character boundaries, so otherwise no converter is needed
    // and both sizes stay 1.
    if (!terminate)
        return 0;
    // The text is in its target page already: the converter only finds character boundaries.
    ConversionCallbackContext none = {0, 0, nullptr, nullptr};
    // The local context only fills the parameter: with withCallback false, acquire does not pass
    // it on, so it need not outlive this call.
    if (!cnv_ && !(cnv_ = acquire(cache_, codePage, &none, false, &cnvCached_, &cnvContext_)))
        return 1;
    maxSize_ = uint16_t(ucnv_getMaxCharSize(cnv_));
    minSize_ = uint16_t(ucnv_getMinCharSize(cnv_));
    // The sizes have been read, and incompleteTail handles fixed-width pages and UTF-8 without a
    // converter.
    if (maxSize_ == minSize_ || codePage == 106)
        closeConverters();
    return 0;
}

int XuSimpleCharConverter::convert() {
    if (pendingError_) {
        return streamPostError(kMsgConversion, kCodeGeneral, "HY000");
    }
    // The cast is unchecked, so setup must have been given an XuMemorySink. Output is added behind
    // what the sink already holds.
    auto *sink = static_cast<XuMemorySink *>(sink_);
    char *out = sink->buffer() + sink->used();
    int64_t room = sink->capacity() - sink->used();
    int64_t limit = terminate_ ? (room > minSize_ ? room - minSize_ : 0) : room;
    int64_t n = textEnd_ - text_;
    int32_t truncated = 0;
    if (n > limit) {
        n = limit;
        truncated = 1;
        if (terminate_) {
            int32_t err = 0;
            // Example in UTF-8: room 8 gives limit 7. If those 7 bytes end in E2 82, 2 are taken
            // off, 5 are copied and the zero goes to out[5]. The next call starts again at the E2.
            n -= incompleteTail(codePage_, maxSize_, minSize_, cnv_, text_, n, &err);
            if (err) {
                pendingError_ = err;
                return streamPostError(kMsgConversion, kCodeGeneral, "HY000");
            }
        }
    }
    if (n > 0)
        std::memcpy(out, text_, std::size_t(n));
    if (terminate_ && room > n) {
        out[n] = 0;
        if (minSize_ > 1 && room > n + 1)
            out[n + 1] = 0;
    }
    text_ += n;
    sink->setUsed(sink->used() + n);
    sink->setTruncated(truncated);
    // After a truncation the count drops by what was copied; once everything has been copied,
    // nothing remains, whatever the earlier count was.
    if (truncated)
        lowerRemaining(n);
    else
        remaining_ = 0;
    return 0;
}
