// The TCP/IP transport over blocking POSIX sockets, with poll for time-outs.
#pragma once

#include "xusock.h"

class XuTCPIP : public XuSock {
public:
    XuTCPIP();
    // Copies every setting and the state of another transport; takeOver moves the open socket
    // here and leaves the other not connected.
    XuTCPIP(XuTCPIP &other, int takeOver);
    ~XuTCPIP() override;

    int32_t connect(uint16_t port, const char16_t *hostW, const char *hostA,
                    const char16_t *portText) override;
    int32_t close() override;
    int32_t send(const void *data, uint64_t size, int32_t outOfBand) override;
    int32_t receive(void *buffer, uint64_t capacity, uint64_t *received, int32_t handshake) override;
    void releaseHandle() override;

    // Waits with the handshake wait: 0 readable, -3 timed out, -13 no socket or failure (posted).
    int32_t waitReadable();

    void setHandshakeWait(int32_t seconds, int32_t microseconds) { handshakeWait_ = {seconds, microseconds}; }
    XuWait handshakeWait() const { return handshakeWait_; }
    void setKeepAlive(int32_t value) { keepAlive_ = value; }
    void setSendOutOfBand(int32_t on) { sendOutOfBand_ = on; }
    // 0 or less leaves the system's size alone; a size is only ever raised.
    void setSendBufferSize(int64_t bytes) { desiredSendBuffer_ = bytes; }
    void setReceiveBufferSize(int64_t bytes) { desiredReceiveBuffer_ = bytes; }
    int32_t sendBufferSize() const { return actualSendBuffer_; }
    int32_t receiveBufferSize() const { return actualReceiveBuffer_; }
    // Above 0 caps what one receive asks for.
    void setMaxReceivePiece(int64_t bytes) { maxReceivePiece_ = bytes; }
    int socketHandle() const { return fd_; }
    // The host of the last connect (UTF-8), kept across a take-over for the certificate check.
    const char *connectHost() const { return connectHost_; }

protected:
    // poll for readability: 1 ready, 0 timed out, -1 failed (errno set).
    int pollReadable(XuWait wait);
    void dropSocket();

    int fd_ = -1;
    XuWait handshakeWait_{0, 1};
    int32_t keepAlive_ = 0;
    int32_t sendOutOfBand_ = 0;
    int64_t desiredSendBuffer_ = 0;
    int64_t desiredReceiveBuffer_ = 0;
    int32_t actualSendBuffer_ = 0;
    int32_t actualReceiveBuffer_ = 0;
    int64_t maxReceivePiece_ = 0;
    char *connectHost_ = nullptr;

private:
    int32_t transferFailed(int error);
    void rememberHost(const char *host);
    void applySocketOptions(int fd);
    void sizeBuffer(int fd, int option, int64_t desired, int32_t *actual, int changed, int failed,
                    int current);
    int connectAddress(int fd, const struct sockaddr *address, unsigned length);
};
