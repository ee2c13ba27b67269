/*
 * Stores a growing byte stream in two equal memory blocks and moves the older one to a temporary
 * file when the newer one is full. append fills the current block, spills the other and swaps
 * their roles; writeAt and readAt split a request at the borders of file and blocks and carry the
 * rest on from part to part. Short reads from the file go through a cache of one block, which
 * writeAt patches so that it stays true. The int results are 0 for success and nonzero for
 * failure.
 */
#include "BlkTmpFile.h"

#include "xutmpio.h"

#include <cstring>

BlkTmpFile::BlkTmpFile(int64_t blockSize) : blockSize_(blockSize < 0 ? 0 : blockSize) {}

BlkTmpFile::~BlkTmpFile() {
    streamFree(block_[0].data);
    streamFree(block_[1].data);
    streamFree(cache_);
    streamFree(fileName_);
    tmpFileClose(&fd_);
}

int BlkTmpFile::open(int /*mode*/) {
    for (Block &b : block_) {
        streamFree(b.data);
        b.data = static_cast<char *>(streamAlloc(std::size_t(blockSize_ ? blockSize_ : 1)));
        if (!b.data)
            return 1;
    }
    // append moves at most blockSize_ bytes per pass and would loop for ever with a size of zero.
    if (blockSize_ == 0)
        blockSize_ = 1;
    current_ = 0;
    return 0;
}

// Writes the block that is not current to the end of the file and empties it.
int BlkTmpFile::spillOther() {
    // The file is made at the first spill, so data that fits into one block needs none.
    if (fd_ < 0) {
        if (!fileName_ && !(fileName_ = static_cast<char *>(streamAlloc(kTmpNameSize))))
            return 1;
        if (tmpFileCreate(&fd_, fileName_))
            return 1;
    }
    Block &other = block_[current_ ^ 1];
    if (other.used > 0) {
        // bytesInFile_ is both the end of the file and the offset of this block. It grows and the
        // block is emptied only after the write succeeds, so a failure loses no data.
        if (tmpFileWriteAt(fd_, bytesInFile_, other.data, std::size_t(other.used)))
            return 1;
        bytesInFile_ += other.used;
        other.used = 0;
    }
    return 0;
}

// With blocks of 4, appending ABCDEFGHIJ to an empty store fills block 0 with ABCD and switches,
// then writes ABCD to the file, fills block 1 with EFGH and switches back, and leaves IJ in block
// 0 at offset 8.
int BlkTmpFile::append(const void *data, int64_t length) {
    if (!block_[0].data && open(1))
        return 1;
    const char *p = static_cast<const char *>(data);
    int64_t rest = length;
    // A part that fills the block exactly stays in it; the switch waits for the next byte.
    while (rest > blockSize_ - block_[current_].used) {
        // The other block must be spilled first, since it becomes the current one below and its
        // used count is set to zero.
        if (spillOther())
            return 1;
        Block &cur = block_[current_];
        int64_t k = blockSize_ - cur.used;
        std::memcpy(cur.data + cur.used, p, std::size_t(k));
        cur.used = blockSize_;
        p += k;
        rest -= k;
        dataLength_ += k;
        bytesAppended_ += k;
        int64_t next = current_ ^ 1;
        block_[next].offset = cur.offset + blockSize_;
        block_[next].used = 0;
        current_ = next;
    }
    Block &cur = block_[current_];
    if (rest > 0)
        std::memcpy(cur.data + cur.used, p, std::size_t(rest));
    cur.used += rest;
    dataLength_ += rest;
    bytesAppended_ += rest;
    return 0;
}

int BlkTmpFile::writeAt(int64_t offset, const void *data, int64_t length) {
    if (offset < 0 || offset > dataLength_ || length < 0) {
        int64_t n[2] = {offset, dataLength_};
        return streamPostError(kMsgStreamOffset, 0, nullptr, nullptr, n, 2);
    }
    // Offsets up to the end are allowed, so the stream has no gaps, and a write at the very end is
    // an append. This also covers the first write, for which append allocates the blocks.
    if (offset == dataLength_)
        return append(data, length);
    const char *p = static_cast<const char *>(data);
    if (offset < bytesInFile_) {
        int64_t n = bytesInFile_ - offset < length ? bytesInFile_ - offset : length;
        if (tmpFileWriteAt(fd_, offset, p, std::size_t(n)))
            return 1;
        // Keep the read cache in step with the file.
        int64_t lo = offset > cacheOffset_ ? offset : cacheOffset_;
        // Only the overlap is copied: with bytes 100 to 200 cached, a write to 150 to 250 updates
        // 150 to 200. An empty cache gives no overlap.
        int64_t hi = offset + n < cacheOffset_ + cacheCount_ ? offset + n : cacheOffset_ + cacheCount_;
        if (cache_ && lo < hi)
            std::memcpy(cache_ + (lo - cacheOffset_), p + (lo - offset), std::size_t(hi - lo));
        offset += n;
        p += n;
        length -= n;
    }
    Block &other = block_[current_ ^ 1];
    // No lower bound is tested, because the file part above has already moved offset to at least
    // the start of this block.
    if (length > 0 && other.used > 0 && offset < other.offset + other.used) {
        int64_t at = offset - other.offset;
        int64_t n = other.used - at < length ? other.used - at : length;
        std::memcpy(other.data + at, p, std::size_t(n));
        offset += n;
        p += n;
        length -= n;
    }
    if (length > 0) {
        Block &cur = block_[current_];
        int64_t at = offset - cur.offset;
        int64_t n = blockSize_ - at < length ? blockSize_ - at : length;
        std::memcpy(cur.data + at, p, std::size_t(n));
        // Only bytes past the used part lengthen the stream: with 10 used, 5 bytes written at 8
        // add 3.
        if (at + n > cur.used) {
            dataLength_ += at + n - cur.used;
            cur.used = at + n;
        }
        p += n;
        length -= n;
        // A rest is left only when the block is now full, so it starts exactly at the end of the
        // stream, where append continues.
        if (length > 0)
            return append(p, length);
    }
    return 0;
}

int BlkTmpFile::readFile(int64_t offset, char *buffer, int64_t length) {
    return tmpFileReadExact(fd_, offset, buffer, std::size_t(length));
}

int BlkTmpFile::readAt(int64_t offset, void *buffer, int64_t length) {
    // Compares length with what is left after offset, because offset + length could overflow.
    if (offset < 0 || length < 0 || offset > dataLength_ || length > dataLength_ - offset) {
        int64_t n[2] = {offset, dataLength_};
        return streamPostError(kMsgStreamOffset, 0, nullptr, nullptr, n, 2);
    }
    char *out = static_cast<char *>(buffer);
    if (offset < bytesInFile_ && length > 0) {
        int64_t n = bytesInFile_ - offset < length ? bytesInFile_ - offset : length;
        if (cache_ && offset >= cacheOffset_ && offset + n <= cacheOffset_ + cacheCount_) {
            std::memcpy(out, cache_ + (offset - cacheOffset_), std::size_t(n));
        } else if (n > blockSize_ || n < length) {
            // Long parts and parts that run on into the blocks go straight to the caller.
            if (readFile(offset, out, n))
                return 1;
        } else {
            if (!cache_ && !(cache_ = static_cast<char *>(streamAlloc(std::size_t(blockSize_)))))
                return 1;
            // Reads up to a whole block from the wanted offset, so that short reads that follow in
            // sequence find their bytes in memory.
            int64_t fill = bytesInFile_ - offset < blockSize_ ? bytesInFile_ - offset : blockSize_;
            // Emptied before the read, because a failed read may leave the buffer half overwritten
            // and it must not match later.
            cacheCount_ = 0;
            if (readFile(offset, cache_, fill))
                return 1;
            cacheOffset_ = offset;
            cacheCount_ = fill;
            std::memcpy(out, cache_, std::size_t(n));
        }
        offset += n;
        out += n;
        length -= n;
    }
    // The older block comes first, then the current one, so a range that crosses from one into the
    // other is copied in stream order.
    for (int pass = 0; pass < 2; ++pass) {
        const Block &b = block_[pass ? current_ : current_ ^ 1];
        if (length > 0 && b.used > 0 && offset >= b.offset && offset < b.offset + b.used) {
            int64_t at = offset - b.offset;
            int64_t n = b.used - at < length ? b.used - at : length;
            std::memcpy(out, b.data + at, std::size_t(n));
            offset += n;
            out += n;
            length -= n;
        }
    }
    if (length > 0) {
        int64_t n[2] = {offset, dataLength_};
        return streamPostError(kMsgStreamOffset, 0, nullptr, nullptr, n, 2);
    }
    return 0;
}

// Empties the stream but keeps the blocks, the cache buffer and the open file for reuse.
// bytesAppended_ is not cleared and so counts on across resets.
void BlkTmpFile::reset() {
    for (Block &b : block_)
        b.used = b.offset = 0;
    current_ = 0;
    dataLength_ = 0;
    cacheCount_ = cacheOffset_ = 0;
    bytesInFile_ = 0;
    if (fd_ >= 0)
        tmpFileTruncate(fd_, 0);
}

void BlkTmpFile::close() {
    // Must come before the close, as it truncates the file through the open descriptor.
    reset();
    tmpFileClose(&fd_);
    streamFree(fileName_);
    fileName_ = nullptr;
}
