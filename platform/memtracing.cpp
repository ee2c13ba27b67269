/*
 * Keeps recent packet-log bytes in one heap buffer, which is wiped before it is freed. used is
 * both the fill level and the next write position. With no buffer, whether not configured or sized
 * 0, write succeeds and stores nothing.
 */
#include "memtracing.h"

#include "xumemory.h"
#include "xuvaluep.h"

#include <cstring>

XuMemoryTracing::~XuMemoryTracing() {
    wipeBytes(buffer, size);
    ramFree(buffer);
}

int XuMemoryTracing::configure(const char *text) {
    XuLockGuard guard(&lock);
    uint64_t kb;
    XuValueParser *config;
    if (parseTraceConfig(config, text))
        return 1;
    int bad = traceConfigNumber(*config, "ODBCTraceMemBuffSize", 1024, &kb);
    delete config;
    if (bad)
        return 1;
    // Settings are read before the old buffer is touched, so a bad value leaves it in place.
    uint64_t bytes = traceKilobytes(kb);
    wipeBytes(buffer, size);
    ramFree(buffer);
    buffer = nullptr;
    // Cleared before allocating, so a failed allocation leaves a null buffer with size 0.
    size = used = 0;
    if (bytes == 0)
        return 0;
    buffer = static_cast<uint8_t *>(ramAlloc(bytes));
    if (!buffer)
        return 1;
    size = bytes;
    return 0;
}

int XuMemoryTracing::write(const void *bytes, uint32_t count) {
    XuLockGuard guard(&lock);
    if (!buffer || count == 0)
        return 0;
    const uint8_t *data = static_cast<const uint8_t *>(bytes);
    if (count > size) {
        // Only the last buffer-size bytes of it are kept.
        std::memcpy(buffer, data + (count - size), size);
        used = size;
    } else if (used + count > size) {
        // With 900 of 1000 bytes used, a write of 200 lands at offset 0 and used becomes 200.
        std::memcpy(buffer, data, count);
        used = count;
    } else {
        std::memcpy(buffer + used, data, count);
        used += count;
    }
    return 0;
}

void XuMemoryTracing::reset() {
    XuLockGuard guard(&lock);
    wipeBytes(buffer, used);
    used = 0;
}
