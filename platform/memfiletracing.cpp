/*
 * Gathers packet-log bytes in a memory sink and hands them to a file sink when the next write
 * would not fit, or on close. configure creates both parts and release destroys them; a null
 * memory pointer means not configured, and write then drops its bytes. This object's lock is taken
 * before the locks of the parts.
 */
#include "memfiletracing.h"

#include "xumemory.h"

#include <cstring>

XuMemFileTracing::~XuMemFileTracing() { release(); }

// Does not dump the buffer; close calls flushMemory first for that. memoryUsed points into memory
// and must be cleared with it.
void XuMemFileTracing::release() {
    if (files)
        files->close();
    delete memory;
    delete files;
    memory = nullptr;
    files = nullptr;
    memoryUsed = nullptr;
}

int XuMemFileTracing::configure(const char *text) {
    XuLockGuard guard(&lock);
    release();
    // The file part flushes after each packet ("1" in the place of the value): it is written
    // only when the memory buffer is dumped.
    char *fileText = nullptr;
    const char *flush = text ? std::strstr(text, "ODBCTraceFlush=") : nullptr;
    if (flush) {
        fileText = dupNarrowN(text, std::strlen(text));
        if (!fileText)
            return 1;
        // The copy has the same layout as text, so the offset carries over. Overwriting in place
        // keeps the length: "20" becomes "1" and a blank.
        char *value = fileText + (flush - text) + std::strlen("ODBCTraceFlush=");
        size_t n = std::strcspn(value, ";");
        if (n) {
            value[0] = '1';
            std::memset(value + 1, ' ', n - 1);
        }
    }
    memory = new XuMemoryTracing;
    files = new XuFileTracing;
    int rc = !memory || !files || memory->configure(text) || files->configure(fileText ? fileText : text);
    ramFree(fileText);
    if (rc) {
        release();
        return 1;
    }
    memoryUsed = &memory->used;
    return 0;
}

void XuMemFileTracing::flushMemory() {
    if (*memoryUsed) {
        files->write(memory->buffer, uint32_t(*memoryUsed));
        files->endPacket();
        memory->reset();
    }
}

int XuMemFileTracing::write(const void *bytes, uint32_t count) {
    XuLockGuard guard(&lock);
    if (!memory)
        return 0;
    const uint8_t *data = static_cast<const uint8_t *>(bytes);
    int rc = 0;
    // With a size of 1000, 800 used and 2300 arriving, the 800 are dumped, two chunks of 1000 go
    // straight to the files and 300 stay in memory.
    if (*memoryUsed + count > memory->size) {
        flushMemory();
        while (count > memory->size) {
            // With a buffer size of 0 the whole write is one chunk, which also ends the loop.
            uint32_t chunk = memory->size ? uint32_t(memory->size) : count;
            rc |= files->write(data, chunk);
            files->endPacket();
            data += chunk;
            count -= chunk;
        }
    }
    if (count)
        rc |= memory->write(data, count);
    return rc;
}

void XuMemFileTracing::close() {
    XuLockGuard guard(&lock);
    if (!memory)
        return;
    flushMemory();
    release();
}
