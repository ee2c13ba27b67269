// A sink that keeps its data in one memory block and spills it to a temporary file beyond that.
#pragma once

#include "xudatasink.h"

class XuTmpFileSource;

class XuTmpFileSink : public XuDataSink {
public:
    explicit XuTmpFileSink(int64_t blockSize = 65536) : XuDataSink(kTmpFile), blockSize_(blockSize) {}
    ~XuTmpFileSink() override;

    int release() override;
    int open() override;
    int reset() override { return open(); }
    int write(const void *data, int64_t length, int32_t moreFollows) override;
    int getBuffer(char **buffer, int64_t *room, int32_t *extendable) override;
    int commit(int64_t length, int32_t moreFollows) override;
    int discard() override;

    // Lends the data to a source for reading. The source reads the sink's block and file in place;
    // any later change to the sink (write, reset, discard, release, deletion) first detaches the
    // source, whose reads then fail instead of touching freed or rewritten data.
    int toSource(XuTmpFileSource *source);

    void setBlockSize(int64_t blockSize) { blockSize_ = blockSize; }
    int64_t total() const { return total_; }
    bool hasFile() const { return fd_ >= 0; }

private:
    friend class XuTmpFileSource;
    void detachBorrower();
    int ensureBlock();
    int ensureFile();
    int flushBlock();

    char *block_ = nullptr;
    int64_t blockSize_;
    int64_t fill_ = 0;
    int64_t total_ = 0;
    int fd_ = -1;
    int64_t fileBytes_ = 0;
    char name_[261] = {0};
    XuTmpFileSource *borrower_ = nullptr;
};
