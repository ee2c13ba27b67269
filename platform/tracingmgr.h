// Packet-log sinks: where the records of a connection's sends and receives go.
#pragma once

#include "xuobject.h"

#include <cstddef>
#include <cstdint>

// Configuration texts are pairs key=value separated by ";", keys in any case.
class XuTracing : public XuObject {
public:
    ~XuTracing() override = default;
    virtual int configure(const char *text) = 0;              // 0, or 1 after posting
    virtual int write(const void *bytes, uint32_t count) = 0; // 0, or 1 after posting
    virtual void close() = 0;                                 // writes out what is held
    virtual void endPacket() = 0;                             // after each complete record
};

enum : int { XU_TRACE_FILES = 0, XU_TRACE_MEMORY_FILES = 1, XU_TRACE_MEMORY = 2 };

// The sink named by "ODBCTraceMode" in the text, not yet configured; null after posting.
XuTracing *createTracing(const char *text);

// Messages of packet logging.
// The mode error is posted as message 153, whose text in the resource library is the default of
// internal code 4 (01004); its own text is kept under XU_MSG_TRACE_MODE_TEXT.
enum : unsigned { XU_MSG_TRACE_MODE = 153, XU_MSG_TRACE_MODE_TEXT = 2816, XU_MSG_TRACE_OS_ERROR = 30041 };

class XuValueParser;

// A configuration text parsed as an attribute string; 1 after the parser posted its error.
int parseTraceConfig(XuValueParser *&out, const char *text);
// The value of key (not terminated); false when absent.
bool traceConfigValue(XuValueParser &config, const char *key, const char **value, size_t *length);
// The decimal value of key, or the default when absent; 1 after posting when it is not a number.
int traceConfigNumber(XuValueParser &config, const char *key, uint64_t defaultValue, uint64_t *out);
// A size in KB as bytes; values too large to be multiplied by 1,024 mean no limit.
uint64_t traceKilobytes(uint64_t kb);
