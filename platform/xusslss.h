// The TLS transport variant whose session records pass through a BIO of its own, optionally
// framed in packets with an 8-byte header.
#pragma once

#include "xusslsoc.h"

class XuSSLSS : public XuSSLSock {
public:
    XuSSLSS();
    ~XuSSLSS() override;

    // Creates the context and connects the TCP socket; the caller runs startTls.
    int32_t connect(uint16_t port, const char16_t *hostW, const char *hostA,
                    const char16_t *portText) override;
    int32_t send(const void *data, uint64_t size, int32_t outOfBand) override;
    int32_t receive(void *buffer, uint64_t capacity, uint64_t *received, int32_t handshake) override;

    void setFraming(int32_t on) { framing_ = on; }
    int32_t changeCipherSeen() const { return changeCipherSeen_; }

    // The BIO's operations: bytes taken or read, or -1.
    int bioWrite(const char *data, int length);
    int bioRead(char *buffer, int capacity);
    long bioControl(int command);

protected:
    void *makeOwnBio() override;

private:
    int sendPlain(const void *data, uint64_t size);

    void *bioMethod_ = nullptr;
    XuSSLSS *owner_ = this;
    int32_t framing_ = 0;
    int32_t changeCipherSeen_ = 0;
    int32_t remaining_ = 0;
    uint8_t packet_[8192];
    int32_t packetLength_ = 0;
};
