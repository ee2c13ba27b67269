// The write side of a byte stream: written by copying, or by filling buffers that the sink lends.
#pragma once

#include "xuarray.h"
#include "xustreamsupport.h"

class XuDataSink : public XuObject {
public:
    enum Kind : int32_t { kMemory = 1, kMultiMemory = 2, kTmpFile = 3 };

    explicit XuDataSink(int32_t kind) : kind_(kind) {}
    ~XuDataSink() override = default;

    virtual int release() = 0;
    virtual int open() = 0;
    virtual int reset() = 0;
    virtual int write(const void *data, int64_t length, int32_t moreFollows) = 0;
    // Lends writable room at the end of the data.
    virtual int getBuffer(char **buffer, int64_t *room, int32_t *extendable) = 0;
    // Counts bytes written into lent room.
    virtual int commit(int64_t length, int32_t moreFollows) = 0;
    virtual int discard() = 0;

    int32_t kind() const { return kind_; }
    // 1 when getBuffer may be used.
    int32_t lendsBuffers() const { return lendsBuffers_; }
    void setLendsBuffers(int32_t flag) { lendsBuffers_ = flag; }
    // 1 when the creator keeps ownership: converters and pools handed the sink never delete it.
    int32_t kept() const { return kept_; }
    void setKept(int32_t flag) { kept_ = flag; }

private:
    int32_t lendsBuffers_ = 1;
    int32_t kept_ = 0;
    int32_t kind_;
};

// A sink over a caller's buffer: what does not fit is cut and reported by the truncated flag.
class XuMemorySink : public XuDataSink {
public:
    XuMemorySink() : XuDataSink(kMemory) {}
    ~XuMemorySink() override { release(); }

    // Points the sink at a buffer it does not own, empty.
    void setBuffer(void *buffer, int64_t capacity);
    int release() override;
    int open() override;
    int reset() override { return open(); }
    int write(const void *data, int64_t length, int32_t moreFollows) override;
    int getBuffer(char **buffer, int64_t *room, int32_t *extendable) override;
    int commit(int64_t length, int32_t moreFollows) override;
    int discard() override { return 0; }

    char *buffer() const { return buffer_; }
    int64_t capacity() const { return capacity_; }
    int64_t used() const { return used_; }
    int32_t truncated() const { return truncated_; }
    // Set directly by the simple character converter.
    void setUsed(int64_t used) { used_ = used; }
    void setTruncated(int32_t flag) { truncated_ = flag; }

private:
    char *buffer_ = nullptr;
    int64_t capacity_ = 0;
    int64_t used_ = 0;
    int32_t ownsBuffer_ = 0;
    int32_t truncated_ = 0;
};

// A sink that grows by equal-size memory blocks.
class XuMultiMemorySink : public XuDataSink {
public:
    explicit XuMultiMemorySink(int64_t blockSize = 1048576)
        : XuDataSink(kMultiMemory), blockSize_(blockSize) {}
    ~XuMultiMemorySink() override { release(); }

    int release() override;
    int open() override;
    int reset() override { return release(); }
    int write(const void *data, int64_t length, int32_t moreFollows) override;
    int getBuffer(char **buffer, int64_t *room, int32_t *extendable) override;
    int commit(int64_t length, int32_t moreFollows) override;
    int discard() override { return release(); }

    int64_t total() const { return total_; }
    int64_t blockCount() const { return int64_t(blocks_.count); }
    const char *blockAt(int64_t i) const { return static_cast<const char *>(blocks_.at(XUSIZE_T(i))); }

private:
    int addBlock();

    int64_t blockSize_;
    int64_t current_ = 0;
    int64_t fill_ = 0;
    int64_t total_ = 0;
    XuArrayPVoid blocks_;
};
