// The packet log of a transport: one record per send and receive, written to the connection's
// sink or to a dump file of the transport's own. Password messages never appear in clear.
#pragma once

#include "bos.h"
#include "tracingmgr.h"

#include <cstdint>

// Follows the stream of messages a client sends and hides the body of every password message
// ('p': clear-text password, MD5 response, SASL data). The state carries across sends, so a
// message split over several sends is still found. A stream that cannot be followed (a length
// that no message has) is hidden from there on.
class XuPacketMask {
public:
    static constexpr uint8_t maskByte = '*';

    // Copies count bytes into out, hiding what must not be logged.
    void apply(const uint8_t *data, uint32_t count, uint8_t *out);
    void reset() { *this = XuPacketMask(); }

    enum Phase : uint8_t { phaseType, phaseLength, phaseBody, phaseLost };
    Phase phase = phaseLength; // the first messages (start-up, SSL request) have no type byte
    bool untyped = true;
    bool hiding = false;
    uint8_t type = 0;
    uint8_t lengthBytes = 0;
    uint8_t codeBytes = 0;
    uint32_t length = 0;
    uint32_t code = 0;
    uint32_t remaining = 0;

private:
    void endMessage();
};

// Record kinds of logPacket.
enum : int {
    XU_LOG_SEND = 0,
    XU_LOG_RECEIVE = 1,
    XU_LOG_RCVBUF_CHANGED = 2,
    XU_LOG_RCVBUF_FAILED = 3,
    XU_LOG_RCVBUF_IS = 4,
    XU_LOG_SNDBUF_CHANGED = 5,
    XU_LOG_SNDBUF_FAILED = 6,
    XU_LOG_SNDBUF_IS = 7,
};

// Option bits and switch bits of the packet log.
enum : uint32_t { XU_LOG_OPT_TICKS = 1, XU_LOG_OPT_NO_RECEIVE_ROWS = 2, XU_LOG_OPT_NO_SEND_ROWS = 4 };
enum : uint16_t { XU_LOG_HEADERS_ONLY = 2 };

// The packet-log fields and operations a transport carries (its switch, options, borrowed sink
// and own dump file).
class XuPacketLog {
public:
    XuPacketLog() = default;
    ~XuPacketLog();
    XuPacketLog(const XuPacketLog &) = delete;
    XuPacketLog &operator=(const XuPacketLog &) = delete;

    // Copies another transport's log; with takeOver the other forgets its dump file.
    void copyFrom(XuPacketLog &other, bool takeOver);

    // Off closes the dump file, and so does a sink; on without a sink opens "N.out" in the
    // current folder, N the first number from 0 that is free. 0, or 1 after posting.
    int setPacketLogging(uint16_t on);
    bool isPacketLogging() const { return logSwitch != 0; }
    void setSink(XuTracing *s) { sink = s; }
    void setOptions(uint32_t o) { options = o; }

    // Text to the sink, else to the dump file; a failure never fails the caller's transfer.
    int writeLog(const char *text, uint32_t length);
    // One record. Send: data, count, ticks. Receive: also the count asked for (second). Buffer
    // records: count is the old (or current) size and second the new one.
    int logPacket(const uint8_t *data, int32_t count, int kind, uint64_t ticks, int32_t second);

    uint16_t logSwitch = 0;
    uint32_t options = 0;
    XuTracing *sink = nullptr;
    BosFile dumpFile = 0;
    XuPacketMask sendMask;

private:
    void closeDumpFile();
};

// The EBCDIC cell of a byte in the dump rows.
char ebcdicCell(uint8_t byte);
