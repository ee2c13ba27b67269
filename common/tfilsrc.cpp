/*
 * Serves stored bytes to readers, either copied out by read or lent block by block by nextBlock.
 * Its own data arrives through append and must be closed with finishWriting before the first read;
 * a borrowed source instead gets its fields set by the sink's toSource. position_ counts bytes for
 * read and blocksLent_ counts blocks for nextBlock, yet both share buffer_ as a one-block cache of
 * the file, so a lent block lasts only until another is loaded. After the lender withdraws,
 * checkLender makes reads fail.
 */
#include "tfilsrc.h"

#include "tfilsink.h"
#include "xutmpio.h"

#include <cstring>

XuTmpFileSource::~XuTmpFileSource() { release(); }

int XuTmpFileSource::release() {
    if (borrowed_) {
        // The lender must forget this source, or its next detachBorrower would call into an object
        // that may be gone.
        if (lender_ && lender_->borrower_ == this)
            lender_->borrower_ = nullptr;
        buffer_ = nullptr;
        fd_ = -1;
        borrowed_ = 0;
    } else {
        streamFree(buffer_);
        buffer_ = nullptr;
        tmpFileClose(&fd_);
    }
    lender_ = nullptr;
    lenderGone_ = 0;
    length_ = position_ = blocksLent_ = 0;
    bufferBlock_ = -1;
    return 0;
}

void XuTmpFileSource::lenderReleased() {
    // The pointers are dropped, not freed, since the sink owns block and file. lenderGone_ stays
    // set until release, so reads report an error and not a plain end of data.
    buffer_ = nullptr;
    fd_ = -1;
    lender_ = nullptr;
    lenderGone_ = 1;
    bufferBlock_ = -1;
}

int XuTmpFileSource::checkLender() {
    return lenderGone_ ? streamPostError(kMsgStreamReleased, kCodeGeneral) : 0;
}

int XuTmpFileSource::open() {
    position_ = blocksLent_ = 0;
    return 0;
}

int XuTmpFileSource::rewind() {
    position_ = blocksLent_ = 0;
    return checkLender();
}

int XuTmpFileSource::loadBlock(int64_t index) {
    if (bufferBlock_ == index)
        return 0;
    int64_t start = index * blockSize_;
    int64_t n = length_ - start < blockSize_ ? length_ - start : blockSize_;
    // Cleared before the read, so that a failed read that left buffer_ half overwritten is not
    // taken for a cached block later.
    bufferBlock_ = -1;
    if (tmpFileReadExact(fd_, start, buffer_, std::size_t(n)))
        return 1;
    bufferBlock_ = index;
    return 0;
}

int XuTmpFileSource::nextBlock(const char **block, int64_t *length, int32_t *moreFollows) {
    *block = nullptr;
    *length = 0;
    *moreFollows = 0;
    if (checkLender())
        return 1;
    // The end is reported as success with a null block; empty data ends here at once.
    if (blocksLent_ * blockSize_ >= length_)
        return 0;
    if (fd_ < 0 || length_ <= blockSize_) {
        ++blocksLent_;
        *block = buffer_;
        *length = length_;
        return 0;
    }
    if (loadBlock(blocksLent_))
        return 1;
    int64_t start = blocksLent_ * blockSize_;
    ++blocksLent_;
    *block = buffer_;
    *length = length_ - start < blockSize_ ? length_ - start : blockSize_;
    *moreFollows = start + *length < length_;
    return 0;
}

int XuTmpFileSource::read(void *buffer, int64_t maximum, int64_t *copied, int32_t *moreFollows) {
    *copied = 0;
    *moreFollows = 0;
    if (checkLender())
        return 1;
    if (position_ >= length_)
        return 0;
    int64_t n = maximum < length_ - position_ ? maximum : length_ - position_;
    char *out = static_cast<char *>(buffer);
    if (fd_ < 0 || length_ <= blockSize_) {
        if (n > 0)
            std::memcpy(out, buffer_ + position_, std::size_t(n));
    } else {
        for (int64_t done = 0; done < n;) {
            // With blocks of 4, reading 5 bytes from position 3 takes one byte from block 0 at
            // offset 3, then four from block 1 at offset 0.
            int64_t index = (position_ + done) / blockSize_, at = (position_ + done) % blockSize_;
            if (loadBlock(index))
                return 1;
            int64_t k = blockSize_ - at < n - done ? blockSize_ - at : n - done;
            std::memcpy(out + done, buffer_ + at, std::size_t(k));
            done += k;
        }
    }
    position_ += n;
    *copied = n;
    *moreFollows = position_ < length_;
    return 0;
}

void XuTmpFileSource::clear() {
    if (borrowed_) {
        release();
        return;
    }
    tmpFileClose(&fd_);
    length_ = position_ = blocksLent_ = 0;
    bufferBlock_ = -1;
}

int XuTmpFileSource::append(const void *data, int64_t length) {
    if (borrowed_ || lenderGone_)
        release();
    if (!buffer_ && !(buffer_ = static_cast<char *>(streamAlloc(std::size_t(blockSize_ ? blockSize_ : 1)))))
        return 1;
    if (blockSize_ == 0)
        blockSize_ = 1;
    const char *p = static_cast<const char *>(data);
    bufferBlock_ = -1;
    // While appending, the position is the fill count of the buffer.
    while (length > blockSize_ - position_) {
        if (fd_ < 0) {
            char name[261];
            if (tmpFileCreate(&fd_, name))
                return 1;
        }
        // The file holds only whole blocks here, so the buffered bytes belong at length_ -
        // position_: with 10 bytes stored and 2 of them buffered, the next write goes to 8.
        int64_t fileAt = length_ - position_;
        if (position_ == 0) {
            if (tmpFileWriteAt(fd_, fileAt, p, std::size_t(blockSize_)))
                return 1;
            p += blockSize_;
            length -= blockSize_;
            length_ += blockSize_;
        } else {
            int64_t k = blockSize_ - position_;
            std::memcpy(buffer_ + position_, p, std::size_t(k));
            if (tmpFileWriteAt(fd_, fileAt, buffer_, std::size_t(blockSize_)))
                return 1;
            p += k;
            length -= k;
            length_ += k;
            position_ = 0;
        }
    }
    if (length > 0)
        std::memcpy(buffer_ + position_, p, std::size_t(length));
    position_ += length;
    length_ += length;
    return 0;
}

int XuTmpFileSource::finishWriting() {
    // The buffered tail goes to the file too, since loadBlock takes its data from there once a
    // file exists.
    if (fd_ >= 0 && !borrowed_ && position_ > 0) {
        if (tmpFileWriteAt(fd_, length_ - position_, buffer_, std::size_t(position_)))
            return 1;
    }
    // A store that never spilled keeps its data in the buffer alone.
    return rewind();
}
