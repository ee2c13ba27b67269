// The socket interface every transport implements, with the packet log the transports share.
#pragma once

#include "packetlog.h"
#include "xuobject.h"

#include <cstdint>

// Transport results.
enum : int32_t {
    XU_SOCK_OK = 0,
    XU_SOCK_ERROR = -1,
    XU_SOCK_TIMEOUT = -2,           // the receive time-out passed without data
    XU_SOCK_HANDSHAKE_TIMEOUT = -3, // the handshake wait passed without data
    XU_SOCK_LOST = -13,             // no socket, reset, shut down or closed by the peer
};

// Kinds; the socket wrapper tells a plain transport from a TLS one by them.
enum : int32_t { XU_SOCK_KIND_TCPIP = 0, XU_SOCK_KIND_SSL = 2, XU_SOCK_KIND_BARE = 4 };

// Messages of the transports.
enum : unsigned {
    XU_MSG_SOCK_SYSTEM = 7500,   // system error number
    XU_MSG_SOCK_LOST = 7503,     //
    XU_MSG_SOCK_NO_HOST = 7505,  // host
    XU_MSG_SOCK_NO_TARGET = 7508 //
};

// Internal error codes of transport diagnostics.
enum : unsigned { XU_CODE_CONNECT = 21, XU_CODE_COMMUNICATION = 27, XU_CODE_SECURITY = 46 };

// A time-out in the layout of a timeval; both 0 waits without limit where a time-out is optional.
struct XuWait {
    int32_t seconds = 0;
    int32_t microseconds = 0;
    bool isZero() const { return seconds == 0 && microseconds == 0; }
};

class XuSock : public XuObject {
public:
    XuSock() = default;
    // Copies another transport's settings; takeOver makes the other forget its dump file.
    XuSock(XuSock &other, int takeOver);
    ~XuSock() override = default;

    // portText "5432@..." overrides port. 0 connected, -1 failed.
    virtual int32_t connect(uint16_t port, const char16_t *hostW, const char *hostA,
                            const char16_t *portText) = 0;
    virtual int32_t close() = 0;
    // The whole buffer; 0, -1 or -13.
    virtual int32_t send(const void *data, uint64_t size, int32_t outOfBand) = 0;
    // At least one and at most capacity bytes; 0, -1, -2, -3 or -13.
    virtual int32_t receive(void *buffer, uint64_t capacity, uint64_t *received, int32_t handshake) = 0;
    // Closes without reporting anything; the transport may connect again.
    virtual void releaseHandle() = 0;

    int setPacketLogging(uint16_t on) { return log_.setPacketLogging(on); }
    bool isPacketLogging() const { return log_.isPacketLogging(); }
    int writeLog(const char *text, uint32_t length) { return log_.writeLog(text, length); }
    int logPacket(const uint8_t *data, int32_t count, int kind, uint64_t ticks, int32_t second) {
        return log_.logPacket(data, count, kind, ticks, second);
    }
    // The connection's sink (borrowed; null writes to the dump file) and option bits.
    void setPacketLogSink(XuTracing *sink) { log_.setSink(sink); }
    void setPacketLogOptions(uint32_t options) { log_.setOptions(options); }

    void setReceiveTimeout(int32_t seconds, int32_t microseconds) {
        receiveTimeout_ = {seconds, microseconds};
    }
    XuWait receiveTimeout() const { return receiveTimeout_; }
    void setErrorReporting(int32_t on) { errorReporting_ = on; }
    int32_t errorReporting() const { return errorReporting_; }
    int32_t isConnected() const { return connected_; }
    int32_t kind() const { return kind_; }

    // Posts the diagnostic of a result while error reporting is on: -1 message 7500 with the
    // system error number, -13 message 7503; both 08S01 (27). Other results post nothing.
    void reportError(int32_t result, int64_t osError);

protected:
    // Posts a transport message regardless of the switch: 08001 (21) while connecting, else
    // 08S01 (27); 7500 carries the number and, when given, the system's text for it.
    static void postNet(unsigned message, int64_t number, const char *detail, bool connecting);

    XuPacketLog log_;
    XuWait receiveTimeout_;
    int32_t errorReporting_ = 1;
    int32_t connected_ = 0;
    int32_t kind_ = XU_SOCK_KIND_BARE;
};
