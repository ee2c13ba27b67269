#include "xutmpfil.h"

#include "xutmpio.h"

#include <cstring>

XuTmpFile::XuTmpFile(uint16_t cacheSize, bool noLock) : cacheSize_(cacheSize), locked_(!noLock) {
    setCount_ = cacheSize_ / (2 * kPageSize);
    if (setCount_ == 0)
        setCount_ = 1;
    if (locked_) {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&mutex_, &attr);
        pthread_mutexattr_destroy(&attr);
    }
}

XuTmpFile::~XuTmpFile() {
    close(false);
    if (locked_)
        pthread_mutex_destroy(&mutex_);
}

int XuTmpFile::allocateCache() {
    if (!pages_) {
        // Zeroed so that a page never read from the file holds no stale bytes of another page.
        pages_ = static_cast<char *>(streamAlloc(std::size_t(setCount_) * 2 * kPageSize));
        if (!pages_)
            return 1;
        std::memset(pages_, 0, std::size_t(setCount_) * 2 * kPageSize);
    }
    sets_ = static_cast<Set *>(streamAlloc(sizeof(Set) * setCount_));
    if (!sets_)
        return 1;
    std::memset(sets_, 0, sizeof(Set) * setCount_);
    return 0;
}

int XuTmpFile::writePage(const char *buffer, uint32_t page) {
    if (page > highestPageWritten_)
        highestPageWritten_ = page;
    if (fd_ < 0) {
        if (!fileName_) {
            fileName_ = static_cast<char *>(streamAlloc(kTmpNameSize));
            if (!fileName_)
                return 1;
        }
        if (tmpFileCreate(&fd_, fileName_))
            return 1;
    }
    if (tmpFileWriteAt(fd_, int64_t(page) * kPageSize, buffer, kPageSize))
        return 1;
    if (page + 1 > pagesInFile_)
        pagesInFile_ = page + 1;
    return 0;
}

int XuTmpFile::readPage(char *buffer, uint32_t page) {
    // A page the file never received has nothing to read; the caller has written what it reads.
    if (fd_ < 0 || page >= pagesInFile_) {
        std::memset(buffer, 0, kPageSize);
        return 0;
    }
    std::size_t got = 0;
    if (tmpFileReadAt(fd_, int64_t(page) * kPageSize, buffer, kPageSize, &got))
        return 1;
    if (got < kPageSize)
        std::memset(buffer + got, 0, kPageSize - got);
    return 0;
}

// Moves length bytes between the caller and the cache: data for a write, buffer for a read.
int XuTmpFile::access(int64_t offset, char *buffer, const char *data, std::size_t length) {
    if (!sets_ && allocateCache())
        return 1;
    while (length > 0) {
        uint32_t page = uint32_t(offset / kPageSize);
        uint32_t at = uint32_t(offset % kPageSize);
        std::size_t n = kPageSize - at < length ? kPageSize - at : length;
        Set &set = sets_[page % setCount_];
        char *ways = pages_ + std::size_t(page % setCount_) * 2 * kPageSize;
        int way;
        if (set.page[0] == page) {
            way = 0;
            set.flags &= ~4u;
        } else if (set.page[1] == page) {
            way = 1;
            set.flags |= 4u;
        } else {
            way = (set.flags & 4u) ? 0 : 1;
            uint32_t dirty = way ? 2u : 1u;
            // The dirty bit is cleared only once the page is safely in the file: a failed write-back
            // keeps the page in its way, dirty, and fails this operation.
            if ((set.flags & dirty) && writePage(ways + way * kPageSize, set.page[way]))
                return 1;
            set.flags &= ~dirty;
            if (!(data && n == kPageSize) && readPage(ways + way * kPageSize, page)) {
                // The way's old page is safe in the file; the way now holds no page at all.
                set.page[way] = UINT32_MAX;
                return 1;
            }
            set.page[way] = page;
            if (way)
                set.flags |= 4u;
            else
                set.flags &= ~4u;
        }
        char *slot = ways + way * kPageSize + at;
        if (data) {
            std::memcpy(slot, data, n);
            data += n;
            set.flags |= way ? 2u : 1u;
        } else {
            std::memcpy(buffer, slot, n);
            buffer += n;
        }
        offset += int64_t(n);
        length -= n;
    }
    return 0;
}

int XuTmpFile::write(int64_t offset, const void *data, std::size_t length) {
    if (offset < 0) {
        int64_t n[2] = {offset, highWater_};
        return streamPostError(kMsgStreamOffset, 0, nullptr, nullptr, n, 2);
    }
    lock();
    int rc = access(offset, nullptr, static_cast<const char *>(data), length);
    if (rc == 0 && offset + int64_t(length) > highWater_)
        highWater_ = offset + int64_t(length);
    unlock();
    return rc;
}

int XuTmpFile::read(int64_t offset, void *buffer, std::size_t length) {
    if (offset < 0) {
        int64_t n[2] = {offset, highWater_};
        return streamPostError(kMsgStreamOffset, 0, nullptr, nullptr, n, 2);
    }
    lock();
    int rc = access(offset, static_cast<char *>(buffer), nullptr, length);
    unlock();
    return rc;
}

void XuTmpFile::close(bool keepPageBuffer) {
    lock();
    streamFree(sets_);
    sets_ = nullptr;
    if (!keepPageBuffer) {
        streamFree(pages_);
        pages_ = nullptr;
    }
    tmpFileClose(&fd_);
    streamFree(fileName_);
    fileName_ = nullptr;
    highestPageWritten_ = 0;
    highWater_ = 1;
    pagesInFile_ = 0;
    unlock();
}
