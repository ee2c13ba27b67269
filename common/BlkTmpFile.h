// A byte store read and written at any offset: two memory blocks, spilled block by block to a temporary
// file once the data grows past them. The stream is the file's bytes, then the block that is not current,
// then the current block.
#pragma once

#include "xustreamsupport.h"

class BlkTmpFile : public XuObject {
public:
    explicit BlkTmpFile(int64_t blockSize);
    ~BlkTmpFile() override;

    int open(int mode);
    int append(const void *data, int64_t length);
    int writeAt(int64_t offset, const void *data, int64_t length);
    int readAt(int64_t offset, void *buffer, int64_t length);
    void reset();
    void close();

    int64_t dataLength() const { return dataLength_; }
    int64_t bytesAppended() const { return bytesAppended_; }
    int64_t bytesInFile() const { return bytesInFile_; }
    bool hasFile() const { return fd_ >= 0; }

private:
    struct Block {
        char *data;
        int64_t used;
        int64_t offset;
    };
    int spillOther();
    int readFile(int64_t offset, char *buffer, int64_t length);

    Block block_[2] = {{nullptr, 0, 0}, {nullptr, 0, 0}};
    int64_t current_ = 0;
    int64_t blockSize_;
    int64_t dataLength_ = 0;
    int64_t bytesAppended_ = 0;
    int fd_ = -1;
    char *fileName_ = nullptr;
    int64_t bytesInFile_ = 0;
    char *cache_ = nullptr;
    int64_t cacheCount_ = 0;
    int64_t cacheOffset_ = 0;
};
