// The connection's handle on its transport to the server: makes the plain or TLS transport,
// copies the connection's socket settings into it, connects it, picks the receive time-out of
// the phase (log-in, connection, query) and turns an open plain link into TLS.
#pragma once

#include "xuobject.h"

class BaseConnection;
class XuSock;
class XuSSLSock;

class BaseSocket : public XuObject {
public:
    // Time-out modes.
    enum : int32_t { kQueryTimeout = 0, kConnectionTimeout = 1, kLoginTimeout = 2, kNoTimeout = 4 };
    static constexpr int64_t kMaxTimeout = 1000000;

    explicit BaseSocket(BaseConnection *connection);
    ~BaseSocket() override;

    // 0, or 1 with the diagnostics posted.
    int open();
    // A plain TCP transport regardless of the connection's encryption (the cancel request).
    int openPlain();
    // The transport's connect result: 0 or negative.
    int32_t connectToServer(const char16_t *host, const char16_t *portText, const char16_t *extra = nullptr);
    int32_t connectHost(const char16_t *host, uint16_t port);
    int32_t connectNarrowHost(const char *host, uint16_t port);
    // After the server agreed to encryption. 0 or 1.
    int switchToTls();

    void useLoginTimeout();
    void useConnectionTimeout();
    void useQueryTimeout(int64_t seconds);

    XuSock *transport() const { return transport_; }
    int32_t timeoutMode() const { return timeoutMode_; }
    // The receive time-out last set, in seconds (0: none).
    int64_t receiveTimeoutSeconds() const { return timeoutSeconds_; }
    // The send buffer size asked of the transport (-1 leaves the system size).
    int64_t desiredSendBuffer() const { return desiredSend_; }
    int64_t desiredReceiveBuffer() const { return desiredReceive_; }

    // The wrapper's own time-out, used without a connection.
    int64_t ownTimeout = 0;

private:
    int setUpTls();
    // The connection's TLS values into a TLS transport: trust store, key store, host name in
    // certificate, validation mode and library names. 0 or 1.
    int applyTlsValues(XuSSLSock *tls);
    void copySettings();
    void setTimeout(int32_t mode, int64_t seconds);

    BaseConnection *connection_;
    XuSock *transport_ = nullptr;
    void *reserved_ = nullptr;
    int32_t timeoutMode_ = kNoTimeout;
    int64_t timeoutSeconds_ = 0;
    int64_t desiredSend_ = -1;
    int64_t desiredReceive_ = -1;
};

// A buffer size rounded up to a multiple of 4096 (0 or less unchanged).
int64_t roundSocketBufferSize(int64_t bytes);
// The protocol selector of an encryption method; -1 leaves the transport's own.
int32_t tlsProtocolForMethod(uint16_t encryptionMethod);
