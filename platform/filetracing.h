// Packet-log sink into numbered files that roll over by size: pkt_.out with 10 files gives
// pkt_01.out to pkt_10.out, then pkt_01.out again.
#pragma once

#include "tracingmgr.h"
#include "xucritse.h"

#include <cstdio>

class XuFileTracing : public XuTracing {
public:
    enum : int { flushNever = 0, flushPacket = 1, flushWrite = 2 };

    XuFileTracing() = default;
    ~XuFileTracing() override;

    // "TraceFile" (required), "ODBCTraceMaxNumFiles", "ODBCTraceFlush", "ODBCTraceMaxFileSize" (KB);
    // opens the first file. A second call starts a new numbering.
    int configure(const char *text) override;
    int write(const void *bytes, uint32_t count) override;
    void close() override;
    void endPacket() override;

    char *path = nullptr;       // folder, base name, digit field, ".", extension
    char *digitField = nullptr; // inside path
    uint64_t maxFiles = 10;
    int32_t digits = 2;
    uint64_t maxFileSize = 0;
    uint64_t bytesWritten = 0;
    uint64_t fileNumber = 0;
    FILE *stream = nullptr;
    int32_t flushMode = flushNever;
    XuCriticalSection lock;

private:
    int configureFrom(XuValueParser &config);
    int openNextFile();
    void closeFile();
};
