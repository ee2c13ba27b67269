// What the wire-protocol channel needs of the connection's socket: sending, receiving with a
// time-out, and the choice of time-out. The connection's socket wrapper implements it over its
// TCP or TLS transport; tests implement it over a loopback socket or bytes in memory.
#pragma once

#include <cstdint>

#include "xuobject.h"

class ChannelSocket : public XuObject {
public:
    ~ChannelSocket() override = default;

    // Sends the whole buffer: 0, -2 timed out, -13 not connected, -1 other failure (the
    // transport posts its diagnostic for -13 and -1).
    virtual int32_t send(const void *data, uint64_t size) = 0;
    // At least one and at most capacity bytes: 0; -2 the read time-out expired; -3 polling and
    // nothing there yet; -13 closed or reset by the peer; -1 other failure. The transport posts
    // its diagnostic for -13 and -1.
    virtual int32_t receive(void *buffer, uint64_t capacity, uint64_t *received, int32_t polling) = 0;

    // Time-out modes (kTimeoutQuery, kTimeoutConnection, kTimeoutLogin, kTimeoutNone).
    virtual void useConnectionTimeout() = 0;
    virtual void useLoginTimeout() = 0;
    virtual void useQueryTimeout(int64_t seconds) = 0;
    virtual int32_t timeoutMode() const = 0;
};
