/*
 * Returns stored bytes from one memory block or from a list of equal-size blocks. read copies from
 * the current position and advances it, while nextBlock lends the stored memory itself and leaves
 * that position alone. For the list, open also zeroes the length, so setLength has to come after
 * it; rewind keeps the length and the blocks.
 */
#include "xudatasource.h"

#include <cstring>

void XuMemorySource::setData(const void *data, int64_t length, bool ownsData) {
    // The old data is freed first if owned, so the new pointer must not refer to a block this
    // source already owns.
    release();
    data_ = static_cast<const char *>(data);
    length_ = length;
    ownsData_ = ownsData;
    position_ = 0;
}

int XuMemorySource::release() {
    if (ownsData_)
        streamFree(const_cast<char *>(data_));
    data_ = nullptr;
    length_ = 0;
    ownsData_ = 0;
    position_ = 0;
    return 0;
}

int XuMemorySource::open() {
    position_ = 0;
    return 0;
}

int XuMemorySource::read(void *buffer, int64_t maximum, int64_t *copied, int32_t *moreFollows) {
    int64_t left = length_ - position_;
    // With 10 bytes, position 8 and a maximum of 5, 2 bytes are copied and nothing more follows.
    int64_t n = maximum < left ? maximum : left;
    if (n > 0)
        std::memcpy(buffer, data_ + position_, std::size_t(n));
    position_ += n;
    *copied = n;
    *moreFollows = position_ < length_;
    return 0;
}

int XuMemorySource::nextBlock(const char **block, int64_t *length, int32_t *moreFollows) {
    *block = data_;
    *length = length_;
    *moreFollows = 0;
    return 0;
}

int XuMultiMemorySource::release() {
    freeBlocks(blocks_);
    blocksLent_ = position_ = length_ = 0;
    return 0;
}

int XuMultiMemorySource::open() {
    blocksLent_ = position_ = length_ = 0;
    return 0;
}

int XuMultiMemorySource::rewind() {
    blocksLent_ = position_ = 0;
    return 0;
}

int XuMultiMemorySource::read(void *buffer, int64_t maximum, int64_t *copied, int32_t *moreFollows) {
    int64_t left = length_ - position_;
    int64_t n = maximum < left ? maximum : left;
    char *out = static_cast<char *>(buffer);
    for (int64_t done = 0; done < n;) {
        // With block size 4, position 6 is offset 2 of block 1. Reading 5 bytes from there takes 2
        // from that block and 3 from the next.
        int64_t b = position_ / blockSize_, at = position_ % blockSize_;
        int64_t k = blockSize_ - at < n - done ? blockSize_ - at : n - done;
        std::memcpy(out + done, static_cast<const char *>(blocks_.at(XUSIZE_T(b))) + at, std::size_t(k));
        done += k;
        position_ += k;
    }
    *copied = n > 0 ? n : 0;
    *moreFollows = position_ < length_;
    return 0;
}

int XuMultiMemorySource::nextBlock(const char **block, int64_t *length, int32_t *moreFollows) {
    // Rounded up: 10 bytes in blocks of 4 make 3 blocks, the last lending 10 - 8 = 2 bytes.
    int64_t blocks = (length_ + blockSize_ - 1) / blockSize_;
    // The second test ends the loan when the set length calls for more blocks than were added.
    if (blocksLent_ >= blocks || blocksLent_ >= int64_t(blocks_.count)) {
        *block = nullptr;
        *length = 0;
        *moreFollows = 0;
        return 0;
    }
    *block = static_cast<const char *>(blocks_.at(XUSIZE_T(blocksLent_)));
    ++blocksLent_;
    bool last = blocksLent_ == blocks;
    *length = last ? length_ - (blocks - 1) * blockSize_ : blockSize_;
    *moreFollows = !last;
    return 0;
}
