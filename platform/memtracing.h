// Packet-log sink into a memory buffer only; a write that does not fit starts again at the start.
#pragma once

#include "tracingmgr.h"
#include "xucritse.h"

class XuMemoryTracing : public XuTracing {
public:
    XuMemoryTracing() = default;
    ~XuMemoryTracing() override;

    // "ODBCTraceMemBuffSize" in KB (default 1,024); (re)allocates and empties the buffer.
    int configure(const char *text) override;
    int write(const void *bytes, uint32_t count) override;
    void close() override {}
    void endPacket() override {}

    // Empties the buffer (its content is wiped: it may hold packet data).
    void reset();

    uint8_t *buffer = nullptr;
    uint64_t size = 0;
    uint64_t used = 0;
    XuCriticalSection lock;
};
