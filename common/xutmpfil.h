// A temporary file read and written at any byte offset through a two-way set-associative page cache.
#pragma once

#include "xustreamsupport.h"

#include <pthread.h>

class XuTmpFile : public XuObject {
public:
    static constexpr uint32_t kPageSize = 2048;

    XuTmpFile(uint16_t cacheSize, bool noLock);
    ~XuTmpFile() override;

    // 0, or 1 after a file or memory failure. The caller reads only ranges it has written.
    int write(int64_t offset, const void *data, std::size_t length);
    int read(int64_t offset, void *buffer, std::size_t length);
    // Drops the data and the file; the page buffer stays when asked to keep it.
    void close(bool keepPageBuffer);

    int64_t highWaterMark() const { return highWater_; }
    uint32_t pagesInFile() const { return pagesInFile_; }
    bool hasFile() const { return fd_ >= 0; }

private:
    struct Set {
        uint32_t page[2];
        uint32_t flags; // bit 0 way 0 dirty, bit 1 way 1 dirty, bit 2 way 1 most recent
    };
    int allocateCache();
    int writePage(const char *buffer, uint32_t page);
    int readPage(char *buffer, uint32_t page);
    int access(int64_t offset, char *buffer, const char *data, std::size_t length);
    void lock() {
        if (locked_)
            pthread_mutex_lock(&mutex_);
    }
    void unlock() {
        if (locked_)
            pthread_mutex_unlock(&mutex_);
    }

    uint16_t cacheSize_;
    uint32_t highestPageWritten_ = 0;
    int64_t highWater_ = 1;
    int fd_ = -1;
    char *fileName_ = nullptr;
    uint32_t pagesInFile_ = 0;
    Set *sets_ = nullptr;
    char *pages_ = nullptr;
    uint32_t setCount_;
    bool locked_;
    pthread_mutex_t mutex_;
};
