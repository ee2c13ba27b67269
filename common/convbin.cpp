/*
 * Carries binary data from a source to a sink: XuBinaryConverter writes hexadecimal digits or a
 * plain copy, XuBinaryConverterInput turns digits back into bytes or copies. Both read blocks
 * through XuBinaryPump::nextBlock, fill an output area and pass it on with handOver. The area is
 * lent by the sink when lends_ is set, otherwise it is a buffer owned by the converter. A lent
 * area that is not extendable ends the convert call when it is full; block_, left_ and more_ keep
 * the reading position for the next call. Streams must be bound with setSourceAndSink before
 * convert runs.
 */
#include "convbin.h"

#include "tfilsink.h"
#include "tfilsrc.h"
#include "xutxtcnv.h"

#include <cstring>

namespace {

constexpr int64_t kOwnBufferSize = 16384;

} // namespace

XuBinaryPump::~XuBinaryPump() { streamFree(own_); }

int XuBinaryPump::nextBlock() {
    const char *b = nullptr;
    if (source_->nextBlock(&b, &left_, &more_))
        return 1;
    block_ = reinterpret_cast<const unsigned char *>(b);
    return 0;
}

// ---- output side -------------------------------------------------------------------------------------

int XuBinaryConverter::open() {
    final_ = 0;
    startSource();
    lends_ = sink_ ? sink_->lendsBuffers() : 0;
    if (sink_ && !lends_) {
        if (!own_ && !(own_ = static_cast<char *>(streamAlloc(kOwnBufferSize))))
            return 1;
        terminate_ = 0;
    }
    return 0;
}

int XuBinaryConverter::prepareOutput() {
    cursor_ = 0;
    if (lends_)
        return sink_->getBuffer(&out_, &room_, &extendable_);
    if (!own_ && !(own_ = static_cast<char *>(streamAlloc(kOwnBufferSize))))
        return 1;
    out_ = own_;
    room_ = kOwnBufferSize;
    // The own buffer counts as extendable because each write empties it for reuse.
    extendable_ = 1;
    return 0;
}

int XuBinaryConverter::setSourceAndSink(XuDataSource *source, XuDataSink *sink, int32_t widthMode,
                                        int32_t terminate) {
    replaceStreams(source, sink);
    widthMode_ = widthMode;
    terminate_ = terminate;
    startSource();
    // lends_ must be known before prepareOutput, which chooses between the lent and the own buffer
    // by it.
    lends_ = sink_->lendsBuffers();
    if (!lends_)
        terminate_ = 0; // an own buffer is written on, never terminated
    return prepareOutput();
}

int XuBinaryConverter::reposition() {
    if (source_->rewind() || sink_->reset())
        return 1;
    startSource();
    final_ = 0;
    return prepareOutput();
}

int XuBinaryConverter::setLimit(int64_t bytes, int64_t characters) {
    int64_t n = characters != -1 ? characters : bytes;
    // The limit is kept in output bytes: 10 source bytes become 40 in wide hexadecimal. perByte
    // depends on widthMode_, so the streams must be bound first.
    remaining_ = n == -1 ? -1 : n * perByte();
    return 0;
}

void XuBinaryConverter::emit(char *dst, const unsigned char *src, int64_t n) const {
    if (widthMode_ == kCopy) {
        if (n > 0)
            std::memcpy(dst, src, std::size_t(n));
    } else if (widthMode_ == kHexNarrow) {
        bytesToHex(dst, src, XUSIZE_T(n));
    } else {
        // Through an aligned stretch and memcpy: an application buffer need not be 2-byte aligned.
        char16_t units[128];
        // 64 source bytes give 128 digits, which just fill units and take 256 bytes of output;
        // hence the offset of 4 * i.
        for (int64_t i = 0; i < n; i += 64) {
            XUSIZE_T take = XUSIZE_T(n - i < 64 ? n - i : 64);
            std::memcpy(dst + 4 * i, units, bytesToHexW(units, src + i, take));
        }
    }
}

// Terminates when due and gives the output to the sink.
int XuBinaryConverter::handOver(int32_t moreFollows) {
    if (!lends_) {
        int rc = sink_->write(out_, cursor_, moreFollows);
        cursor_ = 0;
        return rc;
    }
    // Only a fixed lent buffer is terminated. The zero lies past cursor_ and is not part of the
    // committed count.
    if (terminate_ && !extendable_ && room_ > cursor_) {
        out_[cursor_] = 0;
        if (widthMode_ == kHexWide && room_ > cursor_ + 1)
            out_[cursor_ + 1] = 0;
    }
    int rc = sink_->commit(cursor_, moreFollows);
    cursor_ = 0;
    // New room is fetched here only for an extendable sink with data still to come; for a fixed
    // buffer the next convert call does it.
    if (rc == 0 && extendable_ && moreFollows)
        rc = prepareOutput();
    return rc;
}

int XuBinaryConverter::convert() {
    // The previous call committed its fixed buffer, so a new one is needed before anything is
    // written.
    if (lends_ && !extendable_ && cursor_ == 0 && prepareOutput())
        return 1;
    const int64_t per = perByte();
    // Room kept for the terminator. With 10 bytes of narrow hexadecimal, 9 are usable, so 4 source
    // bytes fit: 8 digits and the zero.
    const int64_t reserve = terminate_ && lends_ && !extendable_ ? (widthMode_ == kHexWide ? 2 : 1) : 0;
    for (;;) {
        if (left_ == 0 && more_) {
            if (nextBlock())
                return 1;
            continue;
        }
        int64_t limit = room_ - reserve;
        int64_t fit = limit > cursor_ ? (limit - cursor_) / per : 0;
        int64_t n = left_ < fit ? left_ : fit;
        if (n > 0) {
            emit(out_ + cursor_, block_, n);
            cursor_ += n * per;
            block_ += n;
            left_ -= n;
            lowerRemaining(n * per);
        }
        // Also reached when nothing was produced, so the sink is told about the end of an empty
        // value too.
        if (left_ == 0 && !more_)
            return handOver(0);
        if (left_ == 0)
            continue;
        // The output is full.
        if (!lends_ || !extendable_) {
            if (handOver(1))
                return 1;
            if (!lends_)
                continue;
            // Success with data left: the unread part of the block stays in block_ and left_, and
            // the next call goes on from there.
            return 0;
        }
        if (cursor_ == 0) {
            // The lent room cannot take one whole unit: give the sink the unit to split itself.
            char unit[4];
            emit(unit, block_, 1);
            ++block_;
            --left_;
            lowerRemaining(per);
            if (sink_->write(unit, per, left_ > 0 || more_) || prepareOutput())
                return 1;
            continue;
        }
        if (handOver(1))
            return 1;
    }
}

// Reads the source to its end into newSink as raw bytes, then binds newSource, made from that
// sink, to the old sink. The hexadecimal width is set aside during the first pass and applied only
// when the spooled data is read, otherwise the digits would be encoded twice.
int XuBinaryConverter::spool(XuTmpFileSink *newSink, XuTmpFileSource *newSource, XuDataSource **oldSource) {
    XuDataSink *oldSink = sink_;
    int32_t oldWidth = widthMode_, oldTerminate = terminate_, oldLends = lends_;
    sink_ = newSink;
    widthMode_ = kCopy;
    terminate_ = 0;
    lends_ = newSink->lendsBuffers();
    int64_t oldRemaining = remaining_;
    remaining_ = -1;
    if (prepareOutput() || convert()) {
        sink_ = oldSink;
        widthMode_ = oldWidth;
        terminate_ = oldTerminate;
        lends_ = oldLends;
        remaining_ = oldRemaining;
        return 1;
    }
    remaining_ = newSink->total();
    if (newSink->toSource(newSource))
        return 1;
    *oldSource = source_;
    // The caller now holds the old source and the spool sink, so both pointers are cleared before
    // the rebind and replaceStreams meets no previous stream.
    source_ = nullptr;
    sink_ = nullptr; // the spool sink stays with the caller
    sourceKept_ = 0;
    int64_t raw = remaining_;
    if (setSourceAndSink(newSource, oldSink, oldWidth, oldTerminate))
        return 1;
    remaining_ = raw;
    return 0;
}

// ---- input side --------------------------------------------------------------------------------------

int XuBinaryConverterInput::open() {
    final_ = 0;
    startSource();
    lends_ = sink_ ? sink_->lendsBuffers() : 0;
    return 0;
}

int XuBinaryConverterInput::prepareOutput() {
    cursor_ = 0;
    if (lends_)
        return sink_->getBuffer(&out_, &room_, &extendable_);
    // A plain copy to a sink that lends nothing needs no output area, because convert passes the
    // source's blocks straight to write.
    out_ = nullptr;
    room_ = 0;
    extendable_ = 1;
    if (widthMode_ == 0)
        return 0;
    if (!own_ && !(own_ = static_cast<char *>(streamAlloc(kOwnBufferSize))))
        return 1;
    out_ = own_;
    room_ = kOwnBufferSize;
    return 0;
}

int XuBinaryConverterInput::setSourceAndSink(XuDataSource *source, XuDataSink *sink, int32_t widthMode) {
    replaceStreams(source, sink);
    widthMode_ = widthMode;
    startSource();
    carryCount_ = 0;
    lends_ = sink_->lendsBuffers();
    return prepareOutput();
}

int XuBinaryConverterInput::rewind() {
    startSource();
    return source_->rewind();
}

int XuBinaryConverterInput::reposition() {
    if (rewind() || sink_->reset())
        return 1;
    // A restarted value must not begin with digits from the abandoned pass; rewind alone keeps
    // them, since it continues the same value.
    carryCount_ = 0;
    final_ = 0;
    return prepareOutput();
}

int XuBinaryConverterInput::reportOddDigit() {
    // Cleared first so that the same leftover digits are not reported a second time by
    // commitOutput.
    carryCount_ = 0;
    streamPostError(kMsgHexOddDigit, kCodeInvalidCharValue, "22018");
    markInvalidCharacterValue();
    return 1;
}

int XuBinaryConverterInput::handOver(int32_t moreFollows) {
    int rc = lends_ ? sink_->commit(cursor_, moreFollows) : sink_->write(out_, cursor_, moreFollows);
    cursor_ = 0;
    return rc;
}

// A full output: handed over; an extendable sink lends fresh room, a fixed one ends the call (1 returned
// through *stop).
int XuBinaryConverterInput::full() {
    if (handOver(1))
        return 1;
    // 2 tells convert to return success and wait for its next call, while 1 is an error.
    if (lends_ && !extendable_)
        return 2;
    return lends_ ? sink_->getBuffer(&out_, &room_, &extendable_) : 0;
}

int XuBinaryConverterInput::decode(unsigned char *dst, const unsigned char *src, int64_t pairs) {
    if (widthMode_ == 1) {
        if (hexToBytes(dst, reinterpret_cast<const char *>(src), XUSIZE_T(pairs * 2))) {
            markInvalidCharacterValue();
            return 1;
        }
        return 0;
    }
    // Copied unit by unit: the data need not be 2-byte aligned.
    for (int64_t i = 0; i < pairs; ++i) {
        char16_t u[2];
        std::memcpy(u, src + 4 * i, 4);
        if (hexToBytesW(dst + i, u, 2)) {
            markInvalidCharacterValue();
            return 1;
        }
    }
    return 0;
}

int XuBinaryConverterInput::convert() {
    // With cursor_ above 0 the lent buffer still holds output of an earlier piece, which must be
    // continued rather than replaced.
    if (lends_ && cursor_ == 0 && prepareOutput())
        return 1;
    if (widthMode_ == 0 && !lends_) {
        for (;;) {
            if (nextBlock())
                return 1;
            // The last block of a piece is not the end of the value until final_ is set, so the
            // sink is told that more follows.
            if (sink_->write(block_, left_, more_ || !final_))
                return 1;
            left_ = 0;
            if (!more_)
                return 0;
        }
    }
    // Input bytes for one output byte. In wide mode a pair is two UTF-16 units, hence 4.
    const int64_t pair = widthMode_ == 0 ? 1 : widthMode_ == 1 ? 2 : 4;
    for (;;) {
        if (left_ == 0 && more_) {
            if (nextBlock())
                return 1;
            continue;
        }
        if (left_ == 0)
            break;
        // Checked before the carried digits are decoded, because that step writes one byte without
        // a test of its own.
        if (cursor_ == room_) {
            int rc = full();
            if (rc)
                return rc == 2 ? 0 : 1;
            continue;
        }
        unsigned char *dst = reinterpret_cast<unsigned char *>(out_) + cursor_;
        if (carryCount_ > 0) {
            // Completes a pair cut by a block boundary: after 3 of 4 wide bytes, one byte of the
            // next block is taken. If the block is too short, the loop fetches another.
            while (carryCount_ < pair && left_ > 0) {
                carry_[carryCount_++] = *block_++;
                --left_;
            }
            if (carryCount_ < pair)
                continue;
            if (decode(dst, carry_, 1))
                return 1;
            carryCount_ = 0;
            ++cursor_;
            continue;
        }
        int64_t pairs = left_ / pair;
        if (pairs > room_ - cursor_)
            pairs = room_ - cursor_;
        if (pairs > 0) {
            if (widthMode_ == 0)
                std::memcpy(dst, block_, std::size_t(pairs));
            else if (decode(dst, block_, pairs))
                return 1;
            cursor_ += pairs;
            block_ += pairs * pair;
            left_ -= pairs * pair;
        }
        if (left_ > 0 && left_ < pair) {
            // An incomplete pair at the end of a block waits for the next block or piece.
            std::memcpy(carry_, block_, std::size_t(left_));
            carryCount_ = int32_t(left_);
            block_ += left_;
            left_ = 0;
        }
    }
    // The source is used up.
    if (!final_)
        return 0;
    // Nothing can complete the pair now. While final_ is unset the function has already returned,
    // and both the carry and the partial output wait.
    if (carryCount_ > 0)
        return reportOddDigit();
    return handOver(0);
}

int XuBinaryConverterInput::commitOutput() {
    int rc = 0;
    if (carryCount_ > 0)
        rc = reportOddDigit();
    if (final_)
        return rc;
    // A plain copy has already written its blocks with more to follow, so an empty write marks the
    // end. Or-ing in rc keeps an odd-digit error even when the sink succeeds.
    if (widthMode_ == 0 && !lends_)
        return sink_->write(nullptr, 0, 0) | rc;
    return handOver(0) | rc;
}
