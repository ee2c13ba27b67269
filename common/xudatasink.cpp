/*
 * Collects bytes either in one fixed buffer, cutting what does not fit, or in a growing list of
 * equal-size blocks. A producer can call write to have its bytes copied, or borrow room with
 * getBuffer, fill it and report the length through commit.
 */
#include "xudatasink.h"

#include <cstring>

void XuMemorySink::setBuffer(void *buffer, int64_t capacity) {
    // Frees a buffer the sink owned and clears the ownership flag, so the new buffer stays the
    // caller's.
    release();
    buffer_ = static_cast<char *>(buffer);
    capacity_ = capacity < 0 ? 0 : capacity;
    used_ = 0;
    truncated_ = 0;
}

int XuMemorySink::release() {
    if (ownsBuffer_)
        streamFree(buffer_);
    buffer_ = nullptr;
    capacity_ = used_ = 0;
    ownsBuffer_ = truncated_ = 0;
    return 0;
}

int XuMemorySink::open() {
    used_ = 0;
    truncated_ = 0;
    return 0;
}

int XuMemorySink::write(const void *data, int64_t length, int32_t) {
    int64_t room = capacity_ - used_;
    // With capacity 10 and 8 used, writing 5 bytes copies 2 and sets the truncated flag; the
    // result is still 0.
    int64_t n = length < room ? length : room;
    if (n > 0)
        std::memcpy(buffer_ + used_, data, std::size_t(n));
    used_ += n > 0 ? n : 0;
    truncated_ = length > room;
    return 0;
}

int XuMemorySink::getBuffer(char **buffer, int64_t *room, int32_t *extendable) {
    *buffer = buffer_;
    *room = capacity_;
    *extendable = 0;
    return 0;
}

int XuMemorySink::commit(int64_t length, int32_t moreFollows) {
    used_ += length;
    // A fixed buffer cannot take a further piece, so more data to come counts as truncation.
    truncated_ = moreFollows;
    return 0;
}

int XuMultiMemorySink::release() {
    freeBlocks(blocks_);
    current_ = fill_ = total_ = 0;
    return 0;
}

int XuMultiMemorySink::open() {
    current_ = fill_ = 0;
    return 0;
}

int XuMultiMemorySink::addBlock() {
    void *block = streamAlloc(std::size_t(blockSize_ ? blockSize_ : 1));
    if (!block)
        return 1;
    // The list owns the block only once append succeeds; until then it must be freed here.
    if (blocks_.append(block)) {
        streamFree(block);
        return 1;
    }
    return 0;
}

int XuMultiMemorySink::write(const void *data, int64_t length, int32_t) {
    const char *p = static_cast<const char *>(data);
    if (int64_t(blocks_.count) == 0) {
        if (addBlock())
            return 1;
        current_ = int64_t(blocks_.count) - 1;
        fill_ = 0;
    }
    total_ += length;
    // With block size 4 and 3 bytes filled, writing 6 puts 1 byte in this block, 4 in a second and
    // 1 in a third. Data that fits exactly adds no block; the next non-empty write does.
    while (length > blockSize_ - fill_) {
        int64_t k = blockSize_ - fill_;
        std::memcpy(static_cast<char *>(blocks_.at(XUSIZE_T(current_))) + fill_, p, std::size_t(k));
        p += k;
        length -= k;
        if (addBlock())
            return 1;
        current_ = int64_t(blocks_.count) - 1;
        fill_ = 0;
    }
    if (length > 0)
        std::memcpy(static_cast<char *>(blocks_.at(XUSIZE_T(current_))) + fill_, p, std::size_t(length));
    fill_ += length;
    return 0;
}

int XuMultiMemorySink::getBuffer(char **buffer, int64_t *room, int32_t *extendable) {
    if (addBlock())
        return 1;
    *buffer = static_cast<char *>(blocks_.at(blocks_.count - 1));
    *room = blockSize_;
    *extendable = 1;
    return 0;
}

int XuMultiMemorySink::commit(int64_t length, int32_t) {
    // getBuffer has already added the block, so only the byte total changes.
    total_ += length;
    return 0;
}
