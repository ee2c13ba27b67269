/*
 * Carries TLS records between the session's BIO and the TCP socket, either as they are or wrapped
 * in packets with an 8-byte header. makeOwnBio() builds a BIO whose callbacks find this object
 * through the BIO's data pointer and land in bioWrite(), bioRead() and bioControl(). Once a
 * session exists, application data go through it, come back down as records and leave by the TCP
 * base class. With framing on, writes are gathered in packet_ until a closing record type arrives,
 * and reads strip the headers while remaining_ counts down the payload.
 */
#include "xusslss.h"

#include <atomic>
#include <cstring>

namespace {

constexpr int kBioTypeSocket = 0x0505;
constexpr int kBioCtrlFlush = 11;
constexpr int kHeader = 8;

using BioWrite = int (*)(void *, const char *, int);
using BioRead = int (*)(void *, char *, int);
using BioCtrl = long (*)(void *, int, long, void *);

// BIO_get_data of the loaded library: the BIO callbacks find their transport through it.
std::atomic<void *(*)(void *)> gBioGetData{nullptr};

XuSSLSS *ownerOf(void *bio) {
    auto get = gBioGetData.load();
    return get ? static_cast<XuSSLSS *>(get(bio)) : nullptr;
}

int writeCallback(void *bio, const char *data, int length) {
    XuSSLSS *t = ownerOf(bio);
    return t ? t->bioWrite(data, length) : -1;
}

int readCallback(void *bio, char *buffer, int capacity) {
    XuSSLSS *t = ownerOf(bio);
    return t ? t->bioRead(buffer, capacity) : -1;
}

long controlCallback(void *bio, int command, long, void *) {
    XuSSLSS *t = ownerOf(bio);
    return t ? t->bioControl(command) : 0;
}

// The first byte of a framed write is taken as its record type: these types send what was
// gathered, the others wait in packet_.
bool isPacketEnd(uint8_t type) { return type == 21 || type == 22 || type == 23 || type == 128; }

} // namespace

XuSSLSS::XuSSLSS() {}

XuSSLSS::~XuSSLSS() {
    freeSession(); // frees the BIO before its method
    if (bioMethod_ && crypto_.loaded())
        crypto_.entryAs<void (*)(void *)>(CRYE_BIO_meth_free)(bioMethod_);
}

void *XuSSLSS::makeOwnBio() {
    auto &c = crypto_;
    // The method table is made once and reused for later BIOs of this object; the destructor frees
    // it.
    if (!bioMethod_) {
        bioMethod_ = c.entryAs<void *(*)(int, const char *)>(CRYE_BIO_meth_new)(kBioTypeSocket, "sslss");
        if (!bioMethod_)
            return nullptr;
        c.entryAs<int (*)(void *, BioWrite)>(CRYE_BIO_meth_set_write)(bioMethod_, writeCallback);
        c.entryAs<int (*)(void *, BioRead)>(CRYE_BIO_meth_set_read)(bioMethod_, readCallback);
        c.entryAs<int (*)(void *, BioCtrl)>(CRYE_BIO_meth_set_ctrl)(bioMethod_, controlCallback);
        gBioGetData = c.entryAs<void *(*)(void *)>(CRYE_BIO_get_data);
    }
    void *bio = c.entryAs<void *(*)(const void *)>(CRYE_BIO_new)(bioMethod_);
    if (!bio)
        return nullptr;
    c.entryAs<void (*)(void *, void *)>(CRYE_BIO_set_data)(bio, owner_);
    // OpenSSL refuses reads and writes on a BIO that is not marked as initialised.
    c.entryAs<void (*)(void *, int)>(CRYE_BIO_set_init)(bio, 1);
    // A new session starts at a packet boundary; a leftover count would make the next header pass
    // for payload.
    remaining_ = 0;
    packetLength_ = 0;
    changeCipherSeen_ = 0;
    return bio;
}

int32_t XuSSLSS::connect(uint16_t port, const char16_t *hostW, const char *hostA, const char16_t *portText) {
    if (createContext())
        return XU_SOCK_ERROR;
    return XuTCPIP::connect(port, hostW, hostA, portText);
}

// Once a session exists the data go through it, framed or not: never in clear beside it.
int32_t XuSSLSS::send(const void *data, uint64_t size, int32_t outOfBand) {
    return hasSession() ? XuSSLSock::send(data, size, outOfBand) : XuTCPIP::send(data, size, outOfBand);
}

int32_t XuSSLSS::receive(void *buffer, uint64_t capacity, uint64_t *received, int32_t handshake) {
    return hasSession() ? XuSSLSock::receive(buffer, capacity, received, handshake)
                        : XuTCPIP::receive(buffer, capacity, received, handshake);
}

// The qualified call bypasses this class's send(), which would feed the record back into the
// session.
int XuSSLSS::sendPlain(const void *data, uint64_t size) { return XuTCPIP::send(data, size, 0); }

int XuSSLSS::bioWrite(const char *data, int length) {
    if (length <= 0)
        return 0;
    if (!framing_)
        return sendPlain(data, uint64_t(length)) == 0 ? length : -1;
    const uint8_t type = uint8_t(data[0]);
    if (type == 20)
        changeCipherSeen_ = 1;
    if (!isPacketEnd(type)) {
        // The header's 8 bytes stay reserved, which leaves 8184: with 8000 held, a write of 300
        // first sends a packet of 8008.
        if (packetLength_ + length > int(sizeof packet_) - kHeader) {
            // No room to gather it: what is held goes out as a packet of its own first.
            if (packetLength_) {
                int32_t held = packetLength_;
                packetLength_ = 0;
                uint32_t total = uint32_t(kHeader + held);
                uint8_t *p = packet_;
                p[0] = 0x12, p[1] = 0x01, p[2] = uint8_t(total >> 8), p[3] = uint8_t(total),
                p[4] = p[5] = p[6] = p[7] = 0;
                if (sendPlain(packet_, total))
                    return -1;
            }
            if (length > int(sizeof packet_) - kHeader)
                return -1;
        }
        std::memcpy(packet_ + kHeader + packetLength_, data, size_t(length));
        packetLength_ += length;
        return length;
    }
    // The header counts both parts although they leave in two sends: 100 held and 50 new give 158,
    // so bytes 2 and 3 are 0x00 and 0x9E, and 108 bytes go out before the 50.
    uint32_t total = uint32_t(kHeader + packetLength_ + length);
    if (total > 0xFFFF)
        return -1;
    packet_[0] = 0x12;
    packet_[1] = 0x01;
    packet_[2] = uint8_t(total >> 8);
    packet_[3] = uint8_t(total);
    packet_[4] = packet_[5] = packet_[6] = packet_[7] = 0;
    int32_t held = packetLength_;
    packetLength_ = 0;
    if (sendPlain(packet_, uint64_t(kHeader + held)) || sendPlain(data, uint64_t(length)))
        return -1;
    return length;
}

int XuSSLSS::bioRead(char *buffer, int capacity) {
    uint64_t got = 0;
    if (capacity <= 0)
        return 0;
    if (!framing_)
        return XuTCPIP::receive(buffer, uint64_t(capacity), &got, 0) == 0 ? int(got) : -1;
    // A header is due only when the last payload is used up. A length of 264 (0x01, 0x08) leaves
    // 256 payload bytes; a read of 5 then leaves 251 for later calls.
    if (remaining_ == 0) {
        uint8_t header[kHeader];
        // The socket may deliver the header in pieces, so reading goes on until all 8 bytes are
        // there.
        for (int have = 0; have < kHeader; have += int(got))
            if (XuTCPIP::receive(header + have, uint64_t(kHeader - have), &got, 0))
                return -1;
        int length = (header[2] << 8) | header[3];
        if (length <= kHeader)
            return -1;
        remaining_ = length - kHeader;
    }
    // Stopping at the packet's end keeps the next header out of the caller's data.
    int ask = capacity < remaining_ ? capacity : remaining_;
    if (XuTCPIP::receive(buffer, uint64_t(ask), &got, 0))
        return -1;
    remaining_ -= int32_t(got);
    return int(got);
}

long XuSSLSS::bioControl(int command) { return command == kBioCtrlFlush ? 1 : 0; }
