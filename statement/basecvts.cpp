/*
 * Delivers one long value piece by piece. start picks a character or binary converter and computes
 * the total output length where the source length gives it; nextChunk then lends the caller's
 * buffer to sink_ and runs the converter once. Binding the source waits for the first call with a
 * usable buffer, so the source must still be valid then. start has to succeed before nextChunk,
 * and it resets the counters for a new column.
 */
#include "basecvts.h"

#include "convbin.h"
#include "convchar.h"
#include "xuerror.h"

namespace {

constexpr int64_t kNoTotal = -4; // SQL_NO_TOTAL
constexpr int kNoData = 100;

bool isBinaryType(int32_t t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }

} // namespace

BaseCvtStream::~BaseCvtStream() { delete converter_; }

int BaseCvtStream::start(const BaseCvtContext *ctx, const BaseCvtColumn &col, int32_t cType,
                         XuDataSource *source, int64_t sourceLength, IcuConverterCache *cache) {
    delete converter_;
    converter_ = nullptr;
    sink_.setKept(1);
    cType_ = cType;
    delivered_ = 0;
    chunks_ = 0;
    done_ = 0;
    total_ = -1;
    source_ = source;
    bool wide = cType == SQL_C_WCHAR;
    int64_t target = wide ? ctx->wideCodePage : ctx->appCodePage;
    if (isCharacterType(col.sqlType) && cType != SQL_C_BINARY) {
        if (cType != SQL_C_CHAR && cType != SQL_C_WCHAR) {
            postConvError(CVT_E_RESTRICTED);
            return 1;
        }
        auto *conv = new XuCharConverter(cache, 0);
        if (!conv)
            return 1;
        converter_ = conv;
        text_ = 1;
        fromCp_ = int32_t(col.codePage);
        toCp_ = int32_t(target);
        terminate_ = 1;
        // With equal code pages the output has the source's length; otherwise the total stays -1
        // and the length is reported as kNoTotal while more follows.
        if (col.codePage == target && sourceLength >= 0)
            total_ = sourceLength;
        return conv->open();
    }
    int32_t mode;
    if (cType == SQL_C_BINARY)
        mode = XuBinaryConverter::kCopy;
    else if (isBinaryType(col.sqlType) && (cType == SQL_C_CHAR || cType == SQL_C_WCHAR))
        mode = wide && isUtf16CodePage(target) ? XuBinaryConverter::kHexWide : XuBinaryConverter::kHexNarrow;
    else {
        postConvError(CVT_E_RESTRICTED);
        return 1;
    }
    auto *conv = new XuBinaryConverter;
    if (!conv)
        return 1;
    converter_ = conv;
    text_ = 0;
    terminate_ = cType != SQL_C_BINARY;
    // Ten source bytes give 10 raw bytes, 20 narrow hexadecimal bytes, or 40 wide ones (two digits
    // of two bytes each).
    if (sourceLength >= 0)
        total_ = sourceLength * (mode == XuBinaryConverter::kCopy        ? 1
                                 : mode == XuBinaryConverter::kHexNarrow ? 2
                                                                         : 4);
    mode_ = mode;
    return 0;
}

int BaseCvtStream::nextChunk(BaseOutString &out) {
    if (!converter_) {
        postConvError(CVT_E_GENERAL);
        return 1;
    }
    if (done_)
        return kNoData;
    // Leaves chunks_ and delivered_ alone, so a later call with a real buffer still starts at the
    // same place.
    if (!out.buffer || out.bufferLength <= 0) {
        // Lengths only: nothing is taken from the value.
        out.setLength(total_ >= 0 ? total_ - delivered_ : kNoTotal);
        if (out.buffer)
            postConvWarning(CVT_W_TRUNCATED);
        return 0;
    }
    sink_.setBuffer(out.buffer, out.bufferLength);
    if (chunks_ == 0) {
        // Bound on the first chunk, when the sink has the application's buffer.
        if (text_) {
            int rc = static_cast<XuCharConverter *>(converter_)
                         ->rebind(source_, &sink_, fromCp_, toCp_, terminate_);
            // Set before rc is looked at, so that the source stays the caller's after a failed
            // bind too.
            converter_->setSourceKept(1);
            if (rc)
                return 1;
        } else {
            auto *conv = static_cast<XuBinaryConverter *>(converter_);
            int rc = conv->setSourceAndSink(source_, &sink_, mode_, terminate_);
            conv->setSourceKept(1);
            if (rc || conv->open())
                return 1;
            conv->setFinal(1);
        }
    }
    if (converter_->convert())
        return 1;
    ++chunks_;
    int64_t used = sink_.used();
    bool more = sink_.truncated() != 0;
    // Uses delivered_ before this chunk is added: a total of 100 cut into chunks of 40 reports
    // 100, 60 and 20.
    out.setLength(total_ >= 0 ? total_ - delivered_ : more ? kNoTotal : used);
    delivered_ += used;
    if (more)
        postConvWarning(CVT_W_TRUNCATED);
    else
        done_ = 1;
    return 0;
}
