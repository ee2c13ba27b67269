// The TLS transport against an in-process OpenSSL server with certificates of a test CA.
#include "tlspeer.h"
#include "xusslsoc.h"

#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Drives the TLS transport against loopback peers inside the test process and checks return codes,
// posted diagnostics and the bytes carried. A test starts its peer, sets trust, validation and
// name on the transport, and then connects; on a fresh transport connect includes the handshake,
// while a taken-over socket needs a separate startTls. Peer scripts run on the peer's side of the
// socket, so several end by reading one byte, which keeps the session open until the client sends
// it. Diagnostics collect in the fixture's shared `errors`, so a test that runs several attempts
// clears it between them.
class TlsTest : public TransportTest {
protected:
    // The certificates are made on the first call of get() and shared by later tests. A null
    // `accept` means that the OpenSSL library or that symbol could not be loaded; a fatal
    // assertion here makes gtest skip the test body, so no peer thread calls through a null
    // pointer.
    void SetUp() override {
        TransportTest::SetUp();
        ASSERT_TRUE(TestCerts::get().ok) << "the openssl tool could not make the test certificates";
        ASSERT_NE(ServerSsl::get().accept, nullptr);
    }
    // A transport that trusts the test CA.
    void trustCa(XuSSLSock &t) {
        // A fatal assertion in a helper leaves only the helper: the calling test would go on to
        // its connect without a trust store.
        ASSERT_EQ(t.setTrustStore(TestCerts::get().file("ca.crt").c_str(), nullptr), 0);
    }
    // Gathers data until n bytes are there or a receive returns anything but 0, so a time-out or
    // loss gives a short string that the caller's comparison catches. The last piece is appended
    // whole, so the result can also be longer than n.
    std::string receiveAll(XuSock &t, size_t n) {
        std::string out;
        static char buf[70000];
        uint64_t got = 0;
        while (out.size() < n && t.receive(buf, sizeof buf, &got, 0) == 0)
            out.append(buf, got);
        return out;
    }
};

// Serves one exchange: it needs exactly 4 bytes and answers with 9, "echo:" plus those 4. The
// tests that use the answer therefore send 4 bytes and wait for 9.
void echo(SSL *ssl) { tlsWrite(ssl, "echo:" + tlsRead(ssl, 4)); }

TEST_F(TlsTest, TrustedCertificateConnectsAndCarriesData) {
    TlsPeer peer("server", echo);
    XuSSLSock t;
    trustCa(t);
    // This marker stands for the host given to connect, so the certificate is checked against
    // "localhost".
    t.setHostNameInCertificate("#SERVERNAME#");
    ASSERT_EQ(t.connect(peer.port(), u"localhost", nullptr, nullptr), 0) << textOf(0);
    EXPECT_EQ(t.kind(), XU_SOCK_KIND_SSL);
    EXPECT_TRUE(t.hasSession());
    // Bounds the wait at 5 seconds, so a missing answer fails the comparison below and does not
    // hang the run.
    t.setReceiveTimeout(5, 0);
    ASSERT_EQ(t.send("ping", 4, 0), 0);
    EXPECT_EQ(receiveAll(t, 9), "echo:ping");
    EXPECT_EQ(t.close(), 0);
    EXPECT_FALSE(t.isConnected());
    EXPECT_EQ(errors.count, 0u) << textOf(0);
}

TEST_F(TlsTest, UntrustedCertificateIsRefused) {
    // The self-signed certificate names localhost, so the name would pass; what fails is that its
    // issuer is not in the trust store.
    TlsPeer peer("self", echo);
    XuSSLSock t;
    trustCa(t);
    EXPECT_EQ(t.connect(peer.port(), u"localhost", nullptr, nullptr), -1);
    EXPECT_FALSE(t.isConnected());
    EXPECT_FALSE(t.hasSession());
    expectRecord(XU_MSG_TLS_HANDSHAKE, "08001", 0);
    BosDiagView v;
    // Any one of these four verification messages will do; the text OpenSSL itself gives is looked
    // for in the last record, at index count - 1.
    EXPECT_TRUE(find(7550, &v) || find(7551, &v) || find(7552, &v) || find(7553, &v)) << textOf(0);
    EXPECT_NE(textOf(int(errors.count) - 1).find("certificate verify failed"), std::string::npos)
        << textOf(int(errors.count) - 1);
}

// Two things are wrong on purpose, an unknown issuer and a name the certificate does not hold.
// Validation 0 has to switch off both checks for the connect to succeed.
TEST_F(TlsTest, WithoutValidationAnyCertificateAndNameIsAccepted) {
    TlsPeer peer("self", echo);
    XuSSLSock t;
    t.setValidation(0);
    t.setHostNameInCertificate("some.other.name");
    // The host comes through the narrow-character argument here, with the wide one null.
    ASSERT_EQ(t.connect(peer.port(), nullptr, "127.0.0.1", nullptr), 0) << textOf(0);
    t.send("abcd", 4, 0);
    t.setReceiveTimeout(5, 0);
    EXPECT_EQ(receiveAll(t, 9), "echo:abcd");
}

// Validation is left at its default and no trust store is set. The peer waits for a single byte,
// so even the start of a client hello would set the flag.
TEST_F(TlsTest, ValidationWithoutTrustStoreFailsBeforeTheHandshake) {
    // Declared before the peer because the peer's thread writes it: locals are destroyed in
    // reverse order, so the flag outlives the peer object.
    std::atomic<bool> helloSeen{false};
    LoopbackPeer peer([&](int fd) { helloSeen = !readExactly(fd, 1).empty(); });
    XuSSLSock t;
    t.setErrorReporting(0); // posted even so
    EXPECT_EQ(t.connect(peer.port, u"127.0.0.1", nullptr, nullptr), -1);
    expectRecord(XU_MSG_TLS_TRUST_STORE, "28000", XU_CODE_SECURITY);
    EXPECT_FALSE(t.isConnected());
    // The peer's read ends with the close, having seen no byte.
    EXPECT_FALSE(helloSeen);
}

// One row of the name check: what the server shows, what the client was told to expect, and the
// host it dials. `name` becomes part of the test's name.
struct NameCase {
    const char *name;
    const char *cert;       // certificate the server shows
    const char *hostInCert; // HostNameInCertificate
    const char16_t *connectHost;
    bool accepted;
};

// Joins the TLS fixture with gtest's parameter source, so the test body runs once for each row
// with a fresh fixture.
class TlsHostNameTest : public TlsTest, public ::testing::WithParamInterface<NameCase> {};

// Both certificates used in the table are signed by the trusted test CA, so the chain holds in
// every row and the name alone decides. A refusal must close the transport, not just return -1.
TEST_P(TlsHostNameTest, ChecksTheNameInTheCertificate) {
    const NameCase &c = GetParam();
    TlsPeer peer(c.cert, echo);
    XuSSLSock t;
    trustCa(t);
    t.setHostNameInCertificate(c.hostInCert);
    int32_t rc = t.connect(peer.port(), c.connectHost, nullptr, nullptr);
    if (c.accepted) {
        EXPECT_EQ(rc, 0) << textOf(0);
        EXPECT_EQ(errors.count, 0u) << textOf(0);
    } else {
        EXPECT_EQ(rc, -1);
        expectRecord(XU_MSG_TLS_HOST_NAME, "28000", XU_CODE_SECURITY);
        EXPECT_FALSE(t.isConnected());
    }
}

const NameCase kNames[] = {
    {"ServerNameMatches", "server", "#SERVERNAME#", u"localhost", true},
    {"ServerNameOtherCase", "server", "#SERVERNAME#", u"LOCALHOST", true},
    {"ServerNameMismatch", "wrong", "#SERVERNAME#", u"localhost", false},
    {"ServerAddressMatchesIpEntry", "server", "#SERVERNAME#", u"127.0.0.1", true},
    {"ServerAddressWithoutIpEntry", "wrong", "#SERVERNAME#", u"127.0.0.1", false},
    {"GivenNameMatches", "wrong", "LOCALHOST.invalid", u"127.0.0.1", true},
    {"GivenNameMatchesCommonName", "wrong", "wrong.invalid", u"127.0.0.1", true},
    {"PrefixIsNoMatch", "server", "localhos", u"localhost", false},
    {"LongerNameIsNoMatch", "wrong", "localhost", u"localhost", false},
    {"NoWildcards", "server", "*", u"localhost", false},
    {"EmptyChecksTheConnectHost", "wrong", "", u"localhost", false},
    {"EmptyAcceptsTheConnectHost", "server", "", u"localhost", true},
    {"MarkerIsCaseSensitive", "server", "#servername#", u"localhost", false},
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of NameCase;
// without it a failure would show the row's raw bytes.
void PrintTo(const NameCase &c, std::ostream *os) { *os << c.name; }

// The lambda turns the row name into the test suffix, as in .../NoWildcards. gtest requires these
// names to be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, TlsHostNameTest, ::testing::ValuesIn(kNames),
                         [](const auto &info) { return std::string(info.param.name); });

// The protocol layer's path: a plain connection, the server's 'S', then TLS on the same socket.
TEST_F(TlsTest, StartTlsOnATakenOverConnectionChecksTheConnectHost) {
    // The same exchange runs twice; the certificate decides whether startTls ends in a usable
    // session or in a closed transport.
    for (const char *cert : {"server", "wrong"}) {
        errors.clear();
        // Runs on the bare socket before the server's handshake. Returning false makes the peer
        // give up without starting TLS.
        TlsPeer peer(cert, echo, [](int fd) {
            if (readExactly(fd, 8).size() != 8)
                return false;
            sendAll(fd, "S");
            return true;
        });
        XuTCPIP plain;
        ASSERT_EQ(plain.connect(peer.port(), u"localhost", nullptr, nullptr), 0);
        plain.setReceiveTimeout(5, 0);
        // The request contains zero bytes, so its length is passed explicitly. It has to be the 8
        // bytes the prelude waits for, or neither side would move on.
        ASSERT_EQ(plain.send("\0\0\0\x08\x04\xd2\x16\x2f", 8, 0), 0);
        char answer = 0;
        uint64_t n = 0;
        // The buffer has room for one byte, so this read cannot take anything beyond the answer
        // away from the TLS session that follows.
        ASSERT_EQ(plain.receive(&answer, 1, &n, 0), 0);
        ASSERT_EQ(answer, 'S');
        // The new transport takes the socket over and `plain` loses it, so just one object closes
        // it.
        XuSSLSock t(plain, 1);
        EXPECT_FALSE(plain.isConnected());
        trustCa(t);
        // No connect is made on `t`; the marker has to resolve to the host that `plain` was
        // connected with.
        t.setHostNameInCertificate("#SERVERNAME#");
        if (std::strcmp(cert, "server") == 0) {
            ASSERT_EQ(t.startTls(), 0) << textOf(0);
            t.send("tls!", 4, 0);
            EXPECT_EQ(receiveAll(t, 9), "echo:tls!");
        } else {
            EXPECT_EQ(t.startTls(), -1);
            expectRecord(XU_MSG_TLS_HOST_NAME, "28000", XU_CODE_SECURITY);
            // No clear-text fall-back on the half-negotiated socket: the transport is closed.
            EXPECT_FALSE(t.isConnected());
            EXPECT_EQ(t.socketHandle(), -1);
        }
    }
}

// The server pauses 600 ms between two writes while the client waits 200 ms at a time, so about
// two or three receives time out in between. Neither the first piece nor the session may suffer
// from that.
TEST_F(TlsTest, BytesReceivedBeforeATimeOutAreKept) {
    TlsPeer peer("server", [](SSL *ssl) {
        tlsWrite(ssl, "first");
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        tlsWrite(ssl, "second");
        // Holds the session open until the client's closing "x" arrives; otherwise the client
        // could see a connection loss after "second".
        tlsRead(ssl, 1);
    });
    XuSSLSock t;
    trustCa(t);
    ASSERT_EQ(t.connect(peer.port(), u"localhost", nullptr, nullptr), 0) << textOf(0);
    t.setReceiveTimeout(0, 200000);
    static char buf[40000];
    uint64_t n = 0;
    std::string got;
    auto start = Clock::now();
    int timeouts = 0;
    // 11 is the length of "first" plus "second". The 5 second limit ends the loop if the second
    // piece never comes.
    while (got.size() < 11 && secondsSince(start) < 5) {
        int32_t rc = t.receive(buf, sizeof buf, &n, 0);
        // A time-out is an expected result here: it posts no diagnostic and the same call is
        // simply repeated.
        if (rc == XU_SOCK_TIMEOUT) {
            ++timeouts;
            continue;
        }
        ASSERT_EQ(rc, 0) << textOf(0);
        got.append(buf, n);
    }
    EXPECT_EQ(got, "firstsecond");
    // Without at least one time-out the run would not have tested what the test is about.
    EXPECT_GE(timeouts, 1);
    EXPECT_EQ(errors.count, 0u) << textOf(0);
    t.send("x", 1, 0);
}

// A relay between client and server that, once armed, passes each piece from the server in
// two parts with a pause between them, so that records arrive cut in the middle.
TEST_F(TlsTest, RecordCutByATimeOutIsCompletedByTheNextRead) {
    // Answers with 3000 bytes, small enough for a single TLS record, so the relay's cut falls
    // inside one record.
    TlsPeer server("server", [](SSL *ssl) {
        if (tlsRead(ssl, 3) == "go!")
            tlsWrite(ssl, std::string(3000, 'd'));
        tlsRead(ssl, 1);
    });
    // Stays false during the handshake, so those messages pass uncut. It is atomic because the
    // test thread sets it while the relay's thread reads it.
    std::atomic<bool> armed{false};
    LoopbackPeer relay([&](int client) {
        // The relay's own connection to the TLS server. It forwards encrypted bytes both ways and
        // takes no part in the session.
        int up = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(server.port());
        if (::connect(up, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            return;
        char buf[8192];
        for (;;) {
            pollfd p[2] = {{client, POLLIN, 0}, {up, POLLIN, 0}};
            if (poll(p, 2, 5000) <= 0)
                break;
            // Any event leads to a recv, not just readable data: on a hang-up or an error recv
            // returns 0 or less, and that ends the relay.
            if (p[0].revents) {
                ssize_t n = ::recv(client, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                sendAll(up, std::string(buf, size_t(n)));
            }
            if (p[1].revents) {
                ssize_t n = ::recv(up, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                // Once armed, a piece of 3000 bytes goes out as 10 and, after 500 ms, 2990. Ten
                // bytes cover the 5-byte record header and a little of the body, so the client
                // knows a record has begun but cannot decrypt it. Pieces of up to 10 bytes pass
                // whole.
                size_t first = armed && n > 10 ? 10 : size_t(n);
                sendAll(client, std::string(buf, first));
                if (first < size_t(n)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    sendAll(client, std::string(buf + first, size_t(n) - first));
                }
            }
        }
        ::close(up);
    });
    XuSSLSock t;
    trustCa(t);
    ASSERT_EQ(t.connect(relay.port, u"localhost", nullptr, nullptr), 0) << textOf(0);
    // Must come after connect, to leave the handshake alone, and before the request, so that its
    // answer is already cut.
    armed = true;
    ASSERT_EQ(t.send("go!", 3, 0), 0);
    // 150 ms is well below the relay's 500 ms pause, so receives time out with half a record read.
    // The next call must continue that record; dropping the first part would break decryption.
    t.setReceiveTimeout(0, 150000);
    static char buf[8192];
    uint64_t n = 0;
    std::string got;
    int timeouts = 0;
    auto start = Clock::now();
    while (got.size() < 3000 && secondsSince(start) < 8) {
        int32_t rc = t.receive(buf, sizeof buf, &n, 0);
        if (rc == XU_SOCK_TIMEOUT) {
            ++timeouts;
            continue;
        }
        ASSERT_EQ(rc, 0) << textOf(0);
        got.append(buf, n);
    }
    EXPECT_EQ(got, std::string(3000, 'd'));
    EXPECT_GE(timeouts, 1);
    EXPECT_EQ(errors.count, 0u) << textOf(0);
    // Releases the server script, which waits for one more byte.
    t.send("x", 1, 0);
}

TEST_F(TlsTest, ReadReturnsWhatTheSessionHoldsWithoutWaitingForMore) {
    // Exactly one full read piece, then silence: a read with room for more must not block.
    const std::string block(16300, 'q');
    // Larger than the 16384 bytes a TLS record can carry, so it arrives as at least two records,
    // for example 16384 and 3616 bytes. The 16300-byte block fits into one.
    const std::string big(20000, 'r');
    TlsPeer peer("server", [&](SSL *ssl) {
        tlsWrite(ssl, block);
        // The server stays silent until the client confirms the first block, so no further data
        // can rescue a read that waits for more.
        tlsRead(ssl, 1);
        tlsWrite(ssl, big);
        tlsRead(ssl, 1);
    });
    XuSSLSock t;
    trustCa(t);
    ASSERT_EQ(t.connect(peer.port(), u"localhost", nullptr, nullptr), 0) << textOf(0);
    static char buf[65536];
    uint64_t n = 0;
    std::string got;
    while (got.size() < block.size()) {
        ASSERT_EQ(t.receive(buf, sizeof buf, &n, 0), 0) << textOf(0); // no receive time-out
        got.append(buf, n);
    }
    EXPECT_EQ(got, block);
    // Lets the server go on to the larger block; from here on a receive time-out guards the reads.
    ASSERT_EQ(t.send("1", 1, 0), 0);
    t.setReceiveTimeout(5, 0);
    EXPECT_EQ(receiveAll(t, big.size()), big);
    t.send("2", 1, 0);
}

TEST_F(TlsTest, PeerCloseIsAConnectionLossAndSendsRaiseNoSignal) {
    // Sends the TLS close notice straight after the handshake and then ends the session.
    TlsPeer peer("server", [](SSL *ssl) { ServerSsl::get().shutdown(ssl); });
    XuSSLSock t;
    trustCa(t);
    ASSERT_EQ(t.connect(peer.port(), u"localhost", nullptr, nullptr), 0) << textOf(0);
    t.setReceiveTimeout(5, 0);
    char buf[16];
    uint64_t n = 0;
    // An orderly close by the peer is reported as a loss too, not as success with zero bytes.
    EXPECT_EQ(t.receive(buf, sizeof buf, &n, 0), XU_SOCK_LOST);
    expectRecord(XU_MSG_SOCK_LOST, "08S01", XU_CODE_COMMUNICATION);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int32_t rc = 0;
    // The first sends may still succeed, because the system accepts bytes before it learns that
    // the peer is gone. Up to 20 attempts give the error time to show; a SIGPIPE would end the
    // whole test program.
    for (int i = 0; i < 20 && rc == 0; ++i)
        rc = t.send("more data", 9, 0);
    EXPECT_NE(rc, 0); // and the process is still here
}

TEST_F(TlsTest, SilentServerEndsTheHandshakeAfterItsWait) {
    // Accepts the client's hello and never answers; its read ends when the client closes.
    LoopbackPeer peer([](int fd) { readExactly(fd, 100000); });
    XuSSLSock t;
    t.setValidation(0);
    // 0 seconds and 300000 microseconds: the handshake may wait 0.3 s. The 3 second bound below
    // leaves room for a slow machine.
    t.setTlsHandshakeWait(0, 300000);
    auto start = Clock::now();
    EXPECT_EQ(t.connect(peer.port, u"127.0.0.1", nullptr, nullptr), -1);
    EXPECT_LT(secondsSince(start), 3.0);
    expectRecord(XU_MSG_TLS_HANDSHAKE_WAIT, "08001", XU_CODE_CONNECT);
    EXPECT_FALSE(t.isConnected());
}

TEST_F(TlsTest, ProtocolsThatOpenSslNoLongerOffersFailClearly) {
    // No peer is started. The protocol message, not a refused connection, shows that the selector
    // is turned down before port 1 is tried.
    for (int32_t selector : {XU_TLS_SSLV2, XU_TLS_SSLV3}) {
        errors.clear();
        XuSSLSock t;
        t.setValidation(0);
        t.setProtocol(selector);
        EXPECT_EQ(t.connect(1, u"127.0.0.1", nullptr, nullptr), -1);
        expectRecord(XU_MSG_TLS_PROTOCOL, "08001", XU_CODE_CONNECT);
        EXPECT_NE(textOf(0).find(selector == XU_TLS_SSLV2 ? "SSLv2" : "SSLv3"), std::string::npos)
            << textOf(0);
    }
    XuSSLSock bad;
    // A selector outside the known set is reported with the context message, not the protocol one.
    bad.setProtocol(9);
    errors.clear();
    EXPECT_EQ(bad.connect(1, u"127.0.0.1", nullptr, nullptr), -1);
    expectRecord(XU_MSG_TLS_CONTEXT, "08001", XU_CODE_CONNECT);
}

TEST_F(TlsTest, OwnLibraryNamesReplaceTheSystemOnes) {
    XuSSLSock t;
    t.setSSLLibName("libkv-no-such-ssl.so.9");
    t.setErrorReporting(0); // the load failure is posted even so
    EXPECT_EQ(t.connect(1, u"127.0.0.1", nullptr, nullptr), -1);
    expectRecord(XU_MSG_TLS_LIBRARY, "08001", XU_CODE_CONNECT);
    // The last record has to name the library that failed to load, so that a user can see which
    // setting is wrong.
    EXPECT_NE(textOf(int(errors.count) - 1).find("libkv-no-such-ssl.so.9"), std::string::npos);
    XuSSLSock d;
    // A transport without own names reports these defaults; the name set on `t` does not carry
    // over to another object.
    EXPECT_STREQ(d.sslLibName(), "libssl.so.3");
    EXPECT_STREQ(d.cryptoLibName(), "libcrypto.so.3");
    d.setCryptoLibName("");
    EXPECT_STREQ(d.cryptoLibName(), "libcrypto.so.3");
}

TEST_F(TlsTest, OptionsAndTlsv1OnlyReachTheContext) {
    // TLS 1.0 only against a server of today's defaults: the handshake fails inside OpenSSL.
    TlsPeer peer("server", echo);
    XuSSLSock t;
    t.setValidation(0);
    t.setProtocol(XU_TLS_TLSV1);
    EXPECT_EQ(t.connect(peer.port(), u"localhost", nullptr, nullptr), -1);
    expectRecord(XU_MSG_TLS_HANDSHAKE, "08001", 0);
    // Switching off TLS 1.2 and 1.3 by option bits leaves nothing to negotiate either.
    errors.clear();
    // A TlsPeer serves one connection, so the second attempt needs its own.
    TlsPeer peer2("server", echo);
    XuSSLSock o;
    o.setValidation(0);
    o.addOptions(0x08000000 | 0x20000000);
    EXPECT_EQ(o.connect(peer2.port(), u"localhost", nullptr, nullptr), -1);
    expectRecord(XU_MSG_TLS_HANDSHAKE, "08001", 0);
}

// One store combination. A null keyStore means that no client certificate is set; null passwords
// go with the PEM files.
struct StoreCase {
    const char *name;
    const char *trustStore, *trustPassword;
    const char *keyStore, *keyStorePassword;
    unsigned message; // 0: connects
};

// Runs the store test once per row on top of the TLS fixture.
class TlsStoreTest : public TlsTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(TlsStoreTest, ReadsPkcs12AndPemStores) {
    const StoreCase &c = GetParam();
    TlsPeer peer("server", echo);
    XuSSLSock t;
    const TestCerts &certs = TestCerts::get();
    // Setting a store succeeds even for a missing file or a wrong password: the rows that expect
    // an error get it from connect, which is where the stores are judged.
    ASSERT_EQ(t.setTrustStore(certs.file(c.trustStore).c_str(), c.trustPassword), 0);
    if (c.keyStore) {
        ASSERT_EQ(t.setKeyStore(certs.file(c.keyStore).c_str(), c.keyStorePassword, nullptr), 0);
    }
    t.setHostNameInCertificate("#SERVERNAME#");
    int32_t rc = t.connect(peer.port(), u"localhost", nullptr, nullptr);
    if (!c.message) {
        EXPECT_EQ(rc, 0) << textOf(0);
        EXPECT_EQ(errors.count, 0u) << textOf(0);
        return;
    }
    EXPECT_EQ(rc, -1);
    expectRecord(c.message, "28000", XU_CODE_SECURITY);
    EXPECT_FALSE(t.isConnected());
}

// ca.p12 opens with "trustpw" and client.p12 with "keypw". client.pem is a certificate and its key
// in one file, while ca.crt holds no key and so fails as a key store. The server never asks for a
// client certificate, so the key store rows that connect prove that the store loads, not that the
// server checked it.
const StoreCase kStores[] = {
    {"Pkcs12TrustStore", "ca.p12", "trustpw", nullptr, nullptr, 0},
    {"Pkcs12TrustStoreWrongPassword", "ca.p12", "nope", nullptr, nullptr, XU_MSG_TLS_TRUST_STORE},
    {"MissingTrustStore", "none.crt", nullptr, nullptr, nullptr, XU_MSG_TLS_TRUST_STORE},
    {"PemKeyStore", "ca.crt", nullptr, "client.pem", nullptr, 0},
    {"Pkcs12KeyStore", "ca.crt", nullptr, "client.p12", "keypw", 0},
    {"Pkcs12KeyStoreWrongPassword", "ca.crt", nullptr, "client.p12", "wrong", XU_MSG_TLS_KEY_STORE},
    {"KeyStoreWithoutKey", "ca.crt", nullptr, "ca.crt", nullptr, XU_MSG_TLS_KEY_STORE},
};

// Keeps failure output to the row name, as for NameCase.
void PrintTo(const StoreCase &c, std::ostream *os) { *os << c.name; }

// Names the tests after their rows, so one store case can be picked with a gtest filter.
INSTANTIATE_TEST_SUITE_P(Cases, TlsStoreTest, ::testing::ValuesIn(kStores),
                         [](const auto &info) { return std::string(info.param.name); });

// OpenSSL 3 reports a CA without certificate-signing key usage as an invalid CA, which also
// covers certificates without CA rights: neither mode lets that chain through.
TEST_F(TlsTest, CaWithoutCertSignUsageIsRefusedInBothModes) {
    // Both modes must give the same refusal; `errors` is cleared so that the second pass does not
    // read the record of the first.
    for (int16_t mode : {1, 2}) {
        errors.clear();
        // This server shows its own certificate and the intermediate CA that signed it. The chain
        // up to the trusted root is complete, so the intermediate's key usage is what breaks it.
        TlsPeer peer("oddsrv", echo);
        XuSSLSock t;
        trustCa(t);
        t.setValidation(mode);
        EXPECT_EQ(t.connect(peer.port(), u"localhost", nullptr, nullptr), -1) << mode;
        expectRecord(7556, "08001", XU_CODE_CONNECT);
    }
}

// An OpenSSL verify result, the validation mode, and the message number expected for the pair; 0
// means that the result is let through.
struct VerifyCase {
    long result;
    int validation;
    unsigned message;
};

// Calls the mapping directly, without a socket or fixture, so it also covers results that are hard
// to provoke with real certificates.
TEST(TlsVerifyResult, MapsResultsToMessages) {
    // Results 2, 10, 20 and 28 give 7532 plus the result, but 50 gives 7565, so the mapping is no
    // plain offset. 29 and 31 pass in mode 1. Result 32 depends on the mode: 7528 in mode 1, let
    // through in mode 2. 1 and 33 share that 7528.
    const VerifyCase cases[] = {
        {0, 1, 0},  {2, 1, 7534}, {10, 1, 7542}, {20, 1, 7552}, {28, 1, 7560}, {29, 1, 0},
        {31, 1, 0}, {32, 2, 0},   {32, 1, 7528}, {50, 1, 7565}, {33, 1, 7528}, {1, 1, 7528},
    };
    for (const auto &c : cases)
        EXPECT_EQ(xuVerifyResultMessage(c.result, c.validation), c.message)
            << c.result << "/" << c.validation;
}

} // namespace
