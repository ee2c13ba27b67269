// The read side of a byte stream: read in pieces into a caller's buffer, or block by block in place.
#pragma once

#include "xuarray.h"
#include "xustreamsupport.h"

class XuDataSource : public XuObject {
public:
    enum Kind : int32_t { kMemory = 1, kMultiMemory = 2, kTmpFile = 3 };

    explicit XuDataSource(int32_t kind) : kind_(kind) {}
    ~XuDataSource() override = default;

    virtual int release() = 0;
    virtual int open() = 0;
    virtual int rewind() = 0;
    // Copies up to maximum bytes from the read position.
    virtual int read(void *buffer, int64_t maximum, int64_t *copied, int32_t *moreFollows) = 0;
    // Lends the next stored block in place.
    virtual int nextBlock(const char **block, int64_t *length, int32_t *moreFollows) = 0;
    virtual int close() = 0;

    int32_t kind() const { return kind_; }

private:
    int32_t kind_;
};

// A source over one block of memory, owned or not.
class XuMemorySource : public XuDataSource {
public:
    XuMemorySource() : XuDataSource(kMemory) {}
    ~XuMemorySource() override { release(); }

    void setData(const void *data, int64_t length, bool ownsData);
    int release() override;
    int open() override;
    int rewind() override { return open(); }
    int read(void *buffer, int64_t maximum, int64_t *copied, int32_t *moreFollows) override;
    int nextBlock(const char **block, int64_t *length, int32_t *moreFollows) override;
    int close() override { return 0; }

private:
    const char *data_ = nullptr;
    int64_t length_ = 0;
    int32_t ownsData_ = 0;
    int64_t position_ = 0;
};

// A source over a list of equal-size blocks; every block but the last is full.
class XuMultiMemorySource : public XuDataSource {
public:
    explicit XuMultiMemorySource(int64_t blockSize = 1048576)
        : XuDataSource(kMultiMemory), blockSize_(blockSize) {}
    ~XuMultiMemorySource() override { release(); }

    // Filling: blocks of the block size are handed over (the source frees them), then the total length.
    int addBlock(void *block) { return blocks_.append(block); }
    void setLength(int64_t length) { length_ = length; }
    int64_t blockSize() const { return blockSize_; }

    int release() override;
    int open() override;
    // Starts reading again and keeps the data.
    int rewind() override;
    int read(void *buffer, int64_t maximum, int64_t *copied, int32_t *moreFollows) override;
    int nextBlock(const char **block, int64_t *length, int32_t *moreFollows) override;
    int close() override { return release(); }

private:
    int64_t blockSize_;
    int64_t blocksLent_ = 0;
    int64_t position_ = 0;
    int64_t length_ = 0;
    XuArrayPVoid blocks_;
};
