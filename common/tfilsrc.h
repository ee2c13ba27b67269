// A source whose data spills to a temporary file once it outgrows one block; filled directly by append
// or handed a temporary-file sink's data (borrowed: the sink keeps ownership).
#pragma once

#include "xudatasource.h"

class XuTmpFileSink;

class XuTmpFileSource : public XuDataSource {
public:
    explicit XuTmpFileSource(int64_t blockSize = 65536) : XuDataSource(kTmpFile), blockSize_(blockSize) {}
    ~XuTmpFileSource() override;

    int release() override;
    int open() override;
    int rewind() override;
    int read(void *buffer, int64_t maximum, int64_t *copied, int32_t *moreFollows) override;
    int nextBlock(const char **block, int64_t *length, int32_t *moreFollows) override;
    int close() override { return release(); }

    void clear();
    int append(const void *data, int64_t length);
    int finishWriting();

    int64_t length() const { return length_; }
    int32_t borrowed() const { return borrowed_; }
    bool hasFile() const { return fd_ >= 0; }

private:
    friend class XuTmpFileSink;
    // Called by the lending sink when it lets go of the data this source reads.
    void lenderReleased();
    int checkLender();
    int loadBlock(int64_t index);

    char *buffer_ = nullptr;
    int64_t blockSize_;
    int64_t length_ = 0;
    int64_t blocksLent_ = 0;
    int64_t position_ = 0;
    int fd_ = -1;
    int32_t borrowed_ = 0;
    XuTmpFileSink *lender_ = nullptr;
    int32_t lenderGone_ = 0;
    int64_t bufferBlock_ = -1; // which file block the buffer holds; -1 none
};
