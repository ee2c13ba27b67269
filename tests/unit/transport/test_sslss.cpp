// The TLS variant with its own BIO: records through the transport, and the packet framing.
#include "tlspeer.h"
#include "xusslss.h"

namespace {

class SslssTest : public TransportTest {};

TEST_F(SslssTest, SessionRunsThroughTheOwnBioAndCarriesTheData) {
    ASSERT_TRUE(TestCerts::get().ok);
    TlsPeer peer("server", [](SSL *ssl) { tlsWrite(ssl, "echo:" + tlsRead(ssl, 4)); });
    XuSSLSS t;
    ASSERT_EQ(t.setTrustStore(TestCerts::get().file("ca.crt").c_str(), nullptr), 0);
    t.setHostNameInCertificate("#SERVERNAME#");
    ASSERT_EQ(t.connect(peer.port(), u"localhost", nullptr, nullptr), 0) << textOf(0);
    EXPECT_FALSE(t.hasSession()); // connect leaves the handshake to the caller
    ASSERT_EQ(t.startTls(), 0) << textOf(0);
    t.setReceiveTimeout(5, 0);
    ASSERT_EQ(t.send("data", 4, 0), 0);
    char buf[32];
    uint64_t n = 0;
    std::string got;
    while (got.size() < 9 && t.receive(buf, sizeof buf, &n, 0) == 0)
        got.append(buf, n);
    EXPECT_EQ(got, "echo:data");
    EXPECT_TRUE(peer.accepted);
}

TEST_F(SslssTest, FramedRecordsArePackedBehindAHeader) {
    std::string seen;
    LoopbackPeer peer([&](int fd) {
        seen = readExactly(fd, 8 + 3 + 4);
        // An incoming packet, its header and body arriving in pieces.
        sendAll(fd, std::string("\x12\x01\x00", 3));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sendAll(fd, std::string("\x0d\x00\x00\x00\x00", 5) + "hello" + "tail");
        readExactly(fd, 1);
    });
    XuSSLSS t;
    ASSERT_EQ(t.connect(peer.port, u"127.0.0.1", nullptr, nullptr), 0) << textOf(0);
    t.setFraming(1);
    t.setReceiveTimeout(5, 0);
    // A change-cipher-spec record is gathered; a handshake record closes the packet.
    EXPECT_EQ(t.bioWrite("\x14\x03\x03", 3), 3);
    EXPECT_EQ(t.changeCipherSeen(), 1);
    EXPECT_EQ(t.bioWrite("\x16\x03\x03\x00", 4), 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(seen, std::string("\x12\x01\x00\x0f\x00\x00\x00\x00\x14\x03\x03\x16\x03\x03\x00", 15));
    // Reads stay inside the packet: 5 bytes of body, the rest is a new packet's header.
    char buf[64];
    std::string body;
    while (body.size() < 5) {
        int n = t.bioRead(buf, sizeof buf);
        ASSERT_GT(n, 0);
        body.append(buf, size_t(n));
    }
    EXPECT_EQ(body, "hello");
    EXPECT_EQ(t.bioControl(11), 1);
    EXPECT_EQ(t.bioControl(12), 0);
    t.setFraming(0);
    t.send("x", 1, 0);
}

} // namespace
