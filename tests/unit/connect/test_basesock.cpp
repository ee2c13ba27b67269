// The connection's socket wrapper: transport kinds, settings copied from the connection, the
// time-out of each phase, and connect failures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../odbc/odbctest.h"
#include "basesock.h"
#include "xusock.h"
#include "xusslsoc.h"
#include "xutcpip.h"

namespace {

using odbctest::HandleTest;

// Makes the connection's own error list the thread's list, so that diagnostics posted by the
// socket can be read with lastDiagnostic.
class SocketTest : public HandleTest {
protected:
    void SetUp() override {
        // The base class comes first, because conn is used right after it.
        HandleTest::SetUp();
        list = conn->getErrorList();
        pushThreadErrorList(list);
    }
    void TearDown() override {
        // Reverse order of SetUp: the list belongs to the connection, so it must leave the
        // thread's stack before the base class tears the connection down.
        popThreadErrorList();
        HandleTest::TearDown();
    }
    BaseErrorList *list = nullptr;
};

// A loopback port that nothing listens on.
uint16_t closedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, which lets the system choose a free one; getsockname
    // reads it back. After the close a connect to it is refused, unless another process takes the
    // port in between.
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

TEST_F(SocketTest, TransportKindFollowsTheEncryptionMethod) {
    BaseSocket s(conn);
    const struct {
        uint16_t method;
        int32_t kind;
    } cases[] = {{0, XU_SOCK_KIND_TCPIP},
                 {1, XU_SOCK_KIND_SSL},
                 {2, XU_SOCK_KIND_TCPIP},
                 {6, XU_SOCK_KIND_SSL},
                 {0, XU_SOCK_KIND_TCPIP}};
    XuSock *previous = nullptr;
    // One socket is opened again and again while the method alternates between plain and TLS, so
    // each open after the first has to replace a transport of the other kind. Method 2 counts as
    // plain.
    for (const auto &c : cases) {
        conn->encryptionMethod = c.method;
        ASSERT_EQ(s.open(), 0);
        EXPECT_EQ(s.transport()->kind(), c.kind) << c.method;
        // After the loop this is the plain transport of the last case, which the next open must
        // keep.
        previous = s.transport();
    }
    // Reopening a plain transport reuses the object.
    ASSERT_EQ(s.open(), 0);
    EXPECT_EQ(s.transport(), previous);
}

TEST_F(SocketTest, BufferSizesRoundUpOrAskTheDriver) {
    BaseSocket s(conn);
    conn->socketSendBufferSize = 5000;
    conn->socketReceiveBufferSize = 0;
    ASSERT_EQ(s.open(), 0);
    // 5000 is rounded up to the next multiple of 4096, which is 8192. A setting of 0 is not
    // rounded but passed to the driver hook.
    EXPECT_EQ(s.desiredSendBuffer(), 8192);
    EXPECT_EQ(s.desiredReceiveBuffer(), -1) << "the base hook leaves the system size";
    EXPECT_EQ(roundSocketBufferSize(4096), 4096);
    EXPECT_EQ(roundSocketBufferSize(1), 4096);
    EXPECT_EQ(roundSocketBufferSize(0), 0);
}

TEST_F(SocketTest, ProtocolSelectorOfEachMethod) {
    EXPECT_EQ(tlsProtocolForMethod(1), 3);
    EXPECT_EQ(tlsProtocolForMethod(3), 1);
    EXPECT_EQ(tlsProtocolForMethod(4), 0);
    EXPECT_EQ(tlsProtocolForMethod(5), 2);
    EXPECT_EQ(tlsProtocolForMethod(6), 3);
    EXPECT_EQ(tlsProtocolForMethod(7), 3);
    // Method 2, which opens a plain transport, has no protocol selector.
    EXPECT_EQ(tlsProtocolForMethod(2), -1);
}

TEST_F(SocketTest, TimeoutsOfEachPhase) {
    BaseSocket s(conn);
    ASSERT_EQ(s.open(), 0);
    // The socket copies a setting when one of the use calls runs, so each change to the connection
    // is followed by another call.
    conn->connectionTimeout = 0;
    s.useConnectionTimeout();
    EXPECT_EQ(s.timeoutMode(), BaseSocket::kNoTimeout);
    EXPECT_TRUE(s.transport()->receiveTimeout().isZero());
    conn->connectionTimeout = 7;
    s.useConnectionTimeout();
    EXPECT_EQ(s.timeoutMode(), BaseSocket::kConnectionTimeout);
    EXPECT_EQ(s.transport()->receiveTimeout().seconds, 7);

    s.useQueryTimeout(2000000);
    EXPECT_EQ(s.timeoutMode(), BaseSocket::kQueryTimeout);
    // Two million seconds are cut to the upper limit of one million.
    EXPECT_EQ(s.receiveTimeoutSeconds(), 1000000);
    conn->ignoreQueryTimeout = 1;
    s.useQueryTimeout(30);
    // With ignoreQueryTimeout set, the 30 passed in is dropped and the wait is unlimited.
    EXPECT_EQ(s.receiveTimeoutSeconds(), 0);

    conn->capabilities |= BaseConnection::kCapLoginTimeout;
    conn->loginTimeoutInForce = 15;
    conn->noLoginTimeout = 0;
    s.useLoginTimeout();
    EXPECT_EQ(s.timeoutMode(), BaseSocket::kLoginTimeout);
    EXPECT_EQ(s.receiveTimeoutSeconds(), 15);
    conn->noLoginTimeout = 1;
    s.useLoginTimeout();
    // The flag wins over the 15 seconds still stored in loginTimeoutInForce.
    EXPECT_EQ(s.receiveTimeoutSeconds(), 0);
}

TEST_F(SocketTest, WithoutConnectionTheOwnValueCounts) {
    // A socket may live without a connection. It then opens a plain transport and uses ownTimeout
    // in all three phases; even the 9 passed for a query gives way to the 4 set here.
    BaseSocket s(nullptr);
    ASSERT_EQ(s.open(), 0);
    EXPECT_EQ(s.transport()->kind(), XU_SOCK_KIND_TCPIP);
    s.useConnectionTimeout();
    EXPECT_EQ(s.timeoutMode(), BaseSocket::kNoTimeout);
    s.ownTimeout = 4;
    s.useConnectionTimeout();
    EXPECT_EQ(s.receiveTimeoutSeconds(), 4);
    s.useQueryTimeout(9);
    EXPECT_EQ(s.receiveTimeoutSeconds(), 4);
    s.useLoginTimeout();
    EXPECT_EQ(s.receiveTimeoutSeconds(), 4);
}

TEST_F(SocketTest, ConnectFailures) {
    BaseSocket unopened(conn);
    // Connecting before open fails at once with -1 and a diagnostic, and carries the same internal
    // code 21 as a refused connect.
    EXPECT_EQ(unopened.connectToServer(u"127.0.0.1", u"5432"), -1);
    ASSERT_NE(lastDiagnostic(), nullptr);
    EXPECT_EQ(lastDiagnostic()->messageNumber, 7508);
    EXPECT_EQ(lastDiagnostic()->internalCode, 21);

    // Without this, the checks below could be satisfied by the diagnostic of the first half.
    list->clear();
    BaseSocket s(conn);
    ASSERT_EQ(s.open(), 0);
    std::u16string port;
    // The port is passed as UTF-16 text; digits are ASCII, so widening each character is enough.
    for (char c : std::to_string(closedPort()))
        port += char16_t(c);
    EXPECT_LT(s.connectToServer(u"127.0.0.1", port.c_str()), 0);
    ASSERT_NE(lastDiagnostic(), nullptr);
    EXPECT_EQ(lastDiagnostic()->internalCode, 21) << "the alternate-server logic moves on for code 21";
}

TEST_F(SocketTest, ConnectsAndTakesTheConnectionTimeout) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // The system completes the connection from the listen queue, so the test needs neither accept
    // nor a second thread.
    ASSERT_EQ(listen(fd, 1), 0);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    conn->connectionTimeout = 3;
    BaseSocket s(conn);
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.connectHost(u"127.0.0.1", ntohs(a.sin_port)), 0);
    // connectHost itself applies the connection time-out; the test makes no separate call for it.
    EXPECT_EQ(s.transport()->receiveTimeout().seconds, 3);
    // Switching a socket opened without encryption does nothing.
    EXPECT_EQ(s.switchToTls(), 0);
    EXPECT_EQ(s.transport()->kind(), XU_SOCK_KIND_TCPIP);
    close(fd);
}

TEST_F(SocketTest, OpenSslOptionsReachBothTlsPaths) {
    // Opened as TLS from the start.
    conn->encryptionMethod = 1;
    conn->openSslOptions = 0x4;
    // With certificate validation off, opening the TLS transport needs no certificate settings.
    conn->validateServerCertificate = 0;
    BaseSocket direct(conn);
    ASSERT_EQ(direct.open(), 0);
    ASSERT_EQ(direct.transport()->kind(), XU_SOCK_KIND_SSL);
    // The cast is valid because the kind was asserted just before. The bit can be read without any
    // handshake, since open already applies the options.
    EXPECT_EQ(static_cast<XuSSLSock *>(direct.transport())->options() & 0x4, 0x4);

    // Opened plain, then switched after the server's 'S' (this listener speaks no TLS, so the
    // handshake itself fails, within the handshake wait).
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    // The method must be 0 while opening and connecting, or the socket would start as TLS and
    // there would be nothing to switch.
    conn->encryptionMethod = 0;
    BaseSocket switched(conn);
    ASSERT_EQ(switched.open(), 0);
    ASSERT_EQ(switched.connectHost(u"127.0.0.1", ntohs(a.sin_port)), 0);
    int peer = accept(fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ::close(peer); // the handshake meets a closed peer
    // Changed after the connect, so that switchToTls finds encryption asked for on a plain
    // transport. With method 0 the same call does nothing and returns 0.
    conn->encryptionMethod = 1;
    EXPECT_EQ(switched.switchToTls(), 1);
    ASSERT_EQ(switched.transport()->kind(), XU_SOCK_KIND_SSL);
    // The transport has been replaced although the handshake failed, so the options can still be
    // checked on the new one.
    EXPECT_EQ(static_cast<XuSSLSock *>(switched.transport())->options() & 0x4, 0x4);
    ::close(fd);
}

} // namespace
