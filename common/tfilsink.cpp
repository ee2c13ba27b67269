/*
 * Collects written bytes in one heap block and moves them to a temporary file once they no longer
 * fit. Data enters through write, or through getBuffer followed by commit, and flushBlock appends
 * the block at fileBytes_, so the file holds the older bytes and the block the newest fill_ bytes.
 * toSource then lends block and file to a reader without copying. The calls write, getBuffer, open
 * and release first cut that loan through detachBorrower.
 */
#include "tfilsink.h"

#include "tfilsrc.h"
#include "xutmpio.h"

#include <cstring>

XuTmpFileSink::~XuTmpFileSink() { release(); }

void XuTmpFileSink::detachBorrower() {
    if (borrower_) {
        borrower_->lenderReleased();
        borrower_ = nullptr;
    }
}

int XuTmpFileSink::release() {
    detachBorrower();
    streamFree(block_);
    block_ = nullptr;
    tmpFileClose(&fd_);
    name_[0] = 0;
    fill_ = total_ = fileBytes_ = 0;
    return 0;
}

// Empty again; a file that holds earlier data is cut, so new data never follows stale bytes.
int XuTmpFileSink::open() {
    detachBorrower();
    fill_ = total_ = 0;
    if (fd_ >= 0 && fileBytes_ > 0) {
        fileBytes_ = 0;
        if (tmpFileTruncate(fd_, 0))
            return 1;
    }
    return 0;
}

int XuTmpFileSink::discard() { return open(); }

int XuTmpFileSink::ensureBlock() {
    if (!block_) {
        // At least one byte, since the loop in write could never use up its input with a block of
        // size 0.
        if (blockSize_ <= 0)
            blockSize_ = 1;
        block_ = static_cast<char *>(streamAlloc(std::size_t(blockSize_)));
        if (!block_)
            return 1;
    }
    return 0;
}

int XuTmpFileSink::ensureFile() { return fd_ >= 0 ? 0 : tmpFileCreate(&fd_, name_); }

int XuTmpFileSink::flushBlock() {
    if (fill_ == 0)
        return 0;
    if (ensureFile() || tmpFileWriteAt(fd_, fileBytes_, block_, std::size_t(fill_)))
        return 1;
    fileBytes_ += fill_;
    fill_ = 0;
    return 0;
}

int XuTmpFileSink::write(const void *data, int64_t n, int32_t moreFollows) {
    detachBorrower();
    if (ensureBlock())
        return 1;
    total_ += n;
    const char *p = static_cast<const char *>(data);
    // Strictly greater, so data that exactly fills the block stays in memory. With a block of 4,
    // fill_ 3 and 6 bytes to write, one byte completes the block, four go straight to the file and
    // one is left for the code below.
    while (n > blockSize_ - fill_) {
        if (ensureFile())
            return 1;
        if (fill_ > 0) {
            int64_t k = blockSize_ - fill_;
            std::memcpy(block_ + fill_, p, std::size_t(k));
            fill_ = blockSize_;
            p += k;
            n -= k;
            if (flushBlock())
                return 1;
        } else {
            // A whole block straight from the caller's data, without a copy.
            if (tmpFileWriteAt(fd_, fileBytes_, p, std::size_t(blockSize_)))
                return 1;
            fileBytes_ += blockSize_;
            p += blockSize_;
            n -= blockSize_;
        }
    }
    if (fd_ >= 0 && !moreFollows && fill_ == 0) {
        if (n > 0 && tmpFileWriteAt(fd_, fileBytes_, p, std::size_t(n)))
            return 1;
        fileBytes_ += n;
        return 0;
    }
    if (n > 0)
        std::memcpy(block_ + fill_, p, std::size_t(n));
    fill_ += n;
    if (!moreFollows && fd_ >= 0)
        return flushBlock();
    return 0;
}

int XuTmpFileSink::getBuffer(char **buffer, int64_t *room, int32_t *extendable) {
    detachBorrower();
    if (ensureBlock())
        return 1;
    if (fill_ == blockSize_ && flushBlock())
        return 1;
    *buffer = block_ + fill_;
    *room = blockSize_ - fill_;
    *extendable = 1;
    return 0;
}

int XuTmpFileSink::commit(int64_t n, int32_t moreFollows) {
    // The caller has already put n bytes at the pointer from getBuffer, so only the counts move; n
    // must stay within the room reported there.
    fill_ += n;
    total_ += n;
    if (!moreFollows && fd_ >= 0)
        return flushBlock();
    return 0;
}

int XuTmpFileSink::toSource(XuTmpFileSource *source) {
    // Frees what the source owned before its pointers are overwritten.
    source->release();
    detachBorrower();
    if (total_ > blockSize_) {
        // Data that is still in the block joins the file, so the source finds it all there.
        if (flushBlock())
            return 1;
        source->buffer_ = block_;
        source->fd_ = fd_;
    } else {
        if (ensureBlock())
            return 1;
        source->buffer_ = block_;
        source->fd_ = -1;
    }
    source->length_ = total_;
    source->blockSize_ = blockSize_;
    source->position_ = source->blocksLent_ = 0;
    source->bufferBlock_ = -1;
    source->borrowed_ = 1;
    source->lender_ = this;
    borrower_ = source;
    return 0;
}
