// The TCP/IP transport against an in-process loopback peer.
#include "transporttest.h"
#include "xutcpip.h"

#include <atomic>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Checks the plain TCP transport against a loopback peer: choosing host and port, time-outs, loss,
// taking over a socket and the packet log. A peer's lambda plays the server on the accepted
// socket, and the test thread drives the client through connect, send and receive. Receive returns
// 0 for data and separate codes for a time-out and a loss, and the tests check that a time-out
// posts nothing while a loss posts a record. Peers that must stay open wait for a last byte, which
// the test sends at its end.
class TcpTest : public TransportTest {};

// A sink that keeps what the transport logs.
class KeepSink : public XuTracing {
public:
    int configure(const char *) override { return 0; }
    // The bytes come with a count and need no terminating zero. Successive writes are joined, so a
    // test clears `text` before the step whose log it wants to see.
    int write(const void *bytes, uint32_t count) override {
        text.append(static_cast<const char *>(bytes), count);
        return 0;
    }
    void close() override {}
    void endPacket() override { ++packets; }
    std::string text;
    int packets = 0;
};

TEST_F(TcpTest, ConnectsSendsAndReceivesThroughThePortText) {
    LoopbackPeer peer([](int fd) { sendAll(fd, "echo:" + readExactly(fd, 5)); });
    XuTCPIP t;
    // Gives text such as "54321@ignored": the digits before the at sign are the port and the rest
    // has no effect. Port 1 in the connect call would fail if the text were not used.
    std::string p = std::to_string(peer.port) + "@ignored";
    std::u16string portText(p.begin(), p.end());
    // The port before the at sign wins over the port argument.
    ASSERT_EQ(t.connect(1, u"  localhost", nullptr, portText.c_str()), 0) << textOf(0);
    EXPECT_TRUE(t.isConnected());
    EXPECT_EQ(t.kind(), XU_SOCK_KIND_TCPIP);
    // The leading blanks of the host argument are gone from the stored name.
    EXPECT_STREQ(t.connectHost(), "localhost");
    ASSERT_EQ(t.send("hello", 5, 0), 0);
    char buf[64];
    std::string got;
    uint64_t n = 0;
    t.setReceiveTimeout(5, 0);
    // TCP may deliver the 10 bytes in several pieces, so the loop collects until they are complete
    // or a receive fails.
    while (got.size() < 10 && t.receive(buf, sizeof buf, &n, 0) == 0)
        got.append(buf, n);
    EXPECT_EQ(got, "echo:hello");
    EXPECT_EQ(t.close(), 0);
    EXPECT_FALSE(t.isConnected());
    EXPECT_EQ(errors.count, 0u) << textOf(0);
}

// "x1" is no number, so connect falls back to the port argument and succeeds. A record in `errors`
// is therefore no proof of a failed connect.
TEST_F(TcpTest, BadPortTextKeepsThePortArgumentAndItsDiagnostic) {
    LoopbackPeer peer([](int) {});
    XuTCPIP t;
    ASSERT_EQ(t.connect(peer.port, nullptr, "127.0.0.1", u"x1@"), 0);
    EXPECT_GE(errors.count, 1u); // the number parser's record stays
}

// One failing connect: the target, the message expected, and a piece of text that the record must
// contain.
struct RefusedCase {
    const char *name;
    uint16_t port; // 0: closed port
    const char16_t *hostW;
    const char *hostA;
    const char16_t *portText;
    unsigned message;
    const char *textPart;
};

class TcpRefusedTest : public TcpTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(TcpRefusedTest, FailsWithAConnectError) {
    const RefusedCase &c = GetParam();
    XuTCPIP t;
    // A row cannot hold a closed port as a constant, so 0 asks for one at run time.
    uint16_t port = c.port ? c.port : closedPort();
    EXPECT_EQ(t.connect(port, c.hostW, c.hostA, c.portText), -1);
    EXPECT_FALSE(t.isConnected());
    // Exactly one record: a failure must not be reported twice, and the checks below read the
    // record at index 0.
    ASSERT_EQ(errors.count, 1u) << textOf(0);
    expectRecord(c.message, "08001", XU_CODE_CONNECT);
    EXPECT_NE(textOf(0).find(c.textPart), std::string::npos) << textOf(0);

    // With error reporting off the same failure posts nothing.
    errors.clear();
    // A second transport repeats the call, so the result is the same -1 and only the posting
    // differs.
    XuTCPIP quiet;
    quiet.setErrorReporting(0);
    EXPECT_EQ(quiet.connect(port, c.hostW, c.hostA, c.portText), -1);
    EXPECT_EQ(errors.count, 0u) << textOf(0);
}

// A host of blanks counts as given but empty and is refused with its own text. The .invalid domain
// is reserved and never resolves, so that row needs no particular network.
const RefusedCase kRefused[] = {
    {"ClosedPort", 0, u"127.0.0.1", nullptr, nullptr, XU_MSG_SOCK_NO_HOST, "refused"},
    {"UnknownHost", 5432, u"no-such-host.invalid", nullptr, nullptr, XU_MSG_SOCK_SYSTEM,
     "no-such-host.invalid"},
    {"BlankHost", 5432, u" \t ", nullptr, nullptr, XU_MSG_SOCK_NO_HOST, "empty host"},
    {"BlankNarrowHost", 5432, nullptr, "  ", nullptr, XU_MSG_SOCK_NO_HOST, "empty host"},
    {"NoHost", 5432, u"", nullptr, nullptr, XU_MSG_SOCK_NO_TARGET, "port"},
};

void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Cases, TcpRefusedTest, ::testing::ValuesIn(kRefused),
                         [](const auto &info) { return std::string(info.param.name); });

// The host is a valid one, so the missing port alone causes the refusal.
TEST_F(TcpTest, PortZeroWithoutPortTextIsRefusedBeforeAnyLookup) {
    XuTCPIP t;
    EXPECT_EQ(t.connect(0, u"localhost", nullptr, nullptr), -1);
    expectRecord(XU_MSG_SOCK_NO_TARGET, "08001", XU_CODE_CONNECT);
}

// The peer sends after 700 ms. The first two receives end earlier, at once and after 250 ms, and
// the third waits long enough to get the data.
TEST_F(TcpTest, ReceiveTimesOutWithoutDiagnosticAndThenGetsLateData) {
    LoopbackPeer peer([](int fd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        sendAll(fd, "late");
        readExactly(fd, 1); // stays open until the client is done
    });
    XuTCPIP t;
    ASSERT_EQ(t.connect(peer.port, u"127.0.0.1", nullptr, nullptr), 0);
    char buf[16];
    // Starts at a value other than 0, so the check below proves that a time-out sets the count.
    uint64_t n = 99;
    // The default handshake wait (1 microsecond) returns at once.
    auto start = Clock::now();
    // The last argument picks the wait: 1 uses the handshake wait and its own return code, 0 the
    // receive time-out.
    EXPECT_EQ(t.receive(buf, sizeof buf, &n, 1), XU_SOCK_HANDSHAKE_TIMEOUT);
    EXPECT_LT(secondsSince(start), 0.1);
    EXPECT_EQ(n, 0u);
    t.setReceiveTimeout(0, 250000);
    start = Clock::now();
    EXPECT_EQ(t.receive(buf, sizeof buf, &n, 0), XU_SOCK_TIMEOUT);
    // Slightly below the 250 ms set, to allow for timer rounding.
    EXPECT_GE(secondsSince(start), 0.2);
    EXPECT_TRUE(t.isConnected());
    EXPECT_EQ(errors.count, 0u) << textOf(0);
    t.setReceiveTimeout(5, 0);
    ASSERT_EQ(t.receive(buf, sizeof buf, &n, 0), 0);
    EXPECT_EQ(std::string(buf, n), "late");
    t.send("x", 1, 0);
}

TEST_F(TcpTest, PeerCloseIsAConnectionLoss) {
    // The peer's script returns at once, which ends the connection from its side.
    LoopbackPeer peer([](int) {});
    XuTCPIP t;
    ASSERT_EQ(t.connect(peer.port, u"127.0.0.1", nullptr, nullptr), 0);
    char buf[16];
    uint64_t n = 0;
    t.setReceiveTimeout(5, 0);
    EXPECT_EQ(t.receive(buf, sizeof buf, &n, 0), XU_SOCK_LOST);
    EXPECT_FALSE(t.isConnected());
    expectRecord(XU_MSG_SOCK_LOST, "08S01", XU_CODE_COMMUNICATION);
    // Writing to the closed connection fails as well and never raises SIGPIPE.
    errors.clear();
    int32_t rc = 0;
    // Repeats with short pauses so that a loss which the system notices late still shows up in the
    // return code.
    for (int i = 0; i < 20 && rc == 0; ++i) {
        rc = t.send("data", 4, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(rc, XU_SOCK_LOST);
    expectRecord(XU_MSG_SOCK_LOST, "08S01", XU_CODE_COMMUNICATION);
}

// Without a connect, each of the three calls reports a loss and posts its own 7503 record, and the
// count is set to 0. Close has nothing to do and still succeeds.
TEST_F(TcpTest, WithoutSocketSendAndReceiveReportLoss) {
    XuTCPIP t;
    char buf[4];
    uint64_t n = 7;
    EXPECT_EQ(t.send("a", 1, 0), XU_SOCK_LOST);
    EXPECT_EQ(t.receive(buf, sizeof buf, &n, 0), XU_SOCK_LOST);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(t.waitReadable(), XU_SOCK_LOST);
    EXPECT_EQ(messages(), (std::vector<unsigned>{7503, 7503, 7503}));
    EXPECT_EQ(t.close(), 0);
}

TEST_F(TcpTest, MaximumReceivePieceCapsOneReceive) {
    LoopbackPeer peer([](int fd) {
        sendAll(fd, std::string(5000, 'z'));
        readExactly(fd, 1);
    });
    XuTCPIP t;
    t.setMaxReceivePiece(1000);
    ASSERT_EQ(t.connect(peer.port, u"127.0.0.1", nullptr, nullptr), 0);
    t.setReceiveTimeout(5, 0);
    // Gives the 5000 bytes time to arrive, so that the 1000 received come from the cap and not
    // from a slow peer.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    static char buf[65536];
    uint64_t n = 0;
    ASSERT_EQ(t.receive(buf, sizeof buf, &n, 0), 0);
    EXPECT_EQ(n, 1000u);
    t.send("x", 1, 0);
}

TEST_F(TcpTest, TakeOverMovesTheOpenConnection) {
    LoopbackPeer peer([](int fd) { sendAll(fd, readExactly(fd, 3)); });
    XuTCPIP plain;
    ASSERT_EQ(plain.connect(peer.port, u"localhost", nullptr, nullptr), 0);
    plain.setReceiveTimeout(5, 0);
    // Host name, time-outs and socket move to the new object. The old one is left with handle -1,
    // so it cannot close or use the connection any more.
    XuTCPIP moved(plain, 1);
    EXPECT_FALSE(plain.isConnected());
    EXPECT_EQ(plain.socketHandle(), -1);
    EXPECT_TRUE(moved.isConnected());
    EXPECT_STREQ(moved.connectHost(), "localhost");
    EXPECT_EQ(moved.receiveTimeout().seconds, 5);
    ASSERT_EQ(moved.send("abc", 3, 0), 0);
    char buf[8];
    uint64_t n = 0;
    ASSERT_EQ(moved.receive(buf, sizeof buf, &n, 0), 0);
    EXPECT_EQ(std::string(buf, n), "abc");
}

TEST_F(TcpTest, PacketLogRecordsSendsReceivesAndBufferSizes) {
    LoopbackPeer peer([](int fd) { sendAll(fd, readExactly(fd, 16)); });
    KeepSink sink;
    XuTCPIP t;
    // The sink is set before connect because the buffer sizes are logged while connecting.
    t.setPacketLogSink(&sink);
    t.setPacketLogging(1);
    t.setReceiveBufferSize(1); // smaller than the system's: left alone, no record
    ASSERT_EQ(t.connect(peer.port, u"127.0.0.1", nullptr, nullptr), 0);
    EXPECT_EQ(sink.text.find("SO_RCVBUF"), std::string::npos) << sink.text;
    EXPECT_NE(sink.text.find("SO_SNDBUF is "), std::string::npos) << sink.text;
    EXPECT_GT(t.receiveBufferSize(), 1);
    sink.text.clear();
    ASSERT_EQ(t.send("0123456789abcdef", 16, 0), 0);
    // rfind with position 0 matches only at the start, so the log entry must begin with this text;
    // what follows the HEX heading is left open.
    EXPECT_EQ(sink.text.rfind("Sending 16 bytes\r\nHEX", 0), 0u) << sink.text;
    sink.text.clear();
    char buf[64];
    uint64_t n = 0;
    t.setReceiveTimeout(5, 0);
    ASSERT_EQ(t.receive(buf, sizeof buf, &n, 0), 0);
    // Uses the count really received, since TCP may deliver fewer than 16 bytes at once; 64 is the
    // size of the buffer offered.
    EXPECT_EQ(sink.text.rfind("Reading " + std::to_string(n) + " bytes (requested 64)\r\n", 0), 0u)
        << sink.text;
}

} // namespace
