// Packet-log sink into a memory buffer that is written out to numbered files when it is full
// and when the sink is closed.
#pragma once

#include "filetracing.h"
#include "memtracing.h"

class XuMemFileTracing : public XuTracing {
public:
    XuMemFileTracing() = default;
    ~XuMemFileTracing() override;

    // Configures both parts; the file part flushes after each dump of the memory buffer.
    int configure(const char *text) override;
    int write(const void *bytes, uint32_t count) override;
    void close() override;
    void endPacket() override {}

    XuMemoryTracing *memory = nullptr;
    XuFileTracing *files = nullptr;
    uint64_t *memoryUsed = nullptr;
    XuCriticalSection lock;

private:
    void release();
    void flushMemory();
};
