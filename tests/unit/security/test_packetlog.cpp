// Packet records (header lines, dump rows, switches and options), the transport's dump file, and
// the masking of password messages in every sink.
#include "filetracing.h"
#include "memfiletracing.h"
#include "memtracing.h"
#include "packetlog.h"
#include "tracingtest.h"

#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Collects what the log writes.
class RecordingSink : public XuTracing {
public:
    int configure(const char *) override { return 0; }
    int write(const void *b, uint32_t n) override {
        text.append(static_cast<const char *>(b), n);
        ++writes;
        return 0;
    }
    void close() override {}
    void endPacket() override { ++packets; }
    std::string text;
    int writes = 0, packets = 0;
};

const std::string kColumns = "HEX\t\t\t\t\t\t\tASCII\t\t\t\t\tEBCDIC\r\n";
// An empty row is as wide as a full one: 16 cells of three characters for hex, then 16 cells of
// two for ASCII and again for EBCDIC.
const std::string kBlankRow =
    std::string(48, ' ') + "\t" + std::string(32, ' ') + "\t" + std::string(32, ' ') + "\r\n";

class PacketLogTest : public SecurityTest {
protected:
    // Empties the sink first, so the result is the text of this one record. sink.packets is not
    // reset and keeps counting through the test.
    std::string record(const void *data, int32_t count, int kind, uint64_t ticks = 0, int32_t second = 0) {
        sink.text.clear();
        log.logPacket(static_cast<const uint8_t *>(data), count, kind, ticks, second);
        return sink.text;
    }
    void SetUp() override {
        SecurityTest::SetUp();
        // The sink goes in before logging is switched on, because switching on without a sink
        // opens a dump file in the current folder.
        log.setSink(&sink);
        log.setPacketLogging(1);
        // A new mask expects the untyped start-up message first and would read the 'Q' 0 0 0 of
        // these tests as a length.
        log.sendMask.untyped = false; // plain typed traffic unless a test starts a session
        log.sendMask.phase = XuPacketMask::phaseType;
    }
    RecordingSink sink;
    XuPacketLog log;
};

TEST_F(PacketLogTest, SixteenByteSend) {
    const char data[16] = {'Q', 0, 0, 0, 12, 'S', 'E', 'L', 'E', 'C', 'T', ' ', '1', 0, 0, 0};
    std::string r = record(data, 16, XU_LOG_SEND);
    // The L is 0x4C, which is '<' in the EBCDIC column; the other bytes have no EBCDIC character
    // to show and print as dots.
    std::string row = "51 00 00 00 0C 53 45 4C 45 43 54 20 31 00 00 00 \tQ . . . . S E L E C T   1 . . . \t"
                      ". . . . . . . < . . . . . . . . \r\n";
    // Exactly 16 bytes fill a row, and an empty row follows it; the five-byte record below has
    // none.
    EXPECT_EQ(r, "Sending 16 bytes\r\n" + kColumns + row + kBlankRow + "\r\n");
    EXPECT_EQ(sink.packets, 1);
}

TEST_F(PacketLogTest, FiveByteReceive) {
    const uint8_t data[5] = {'Z', 0, 0, 0, 5};
    std::string r = record(data, 5, XU_LOG_RECEIVE, 0, 1024);
    // Five hex cells take 15 characters and 33 spaces fill them up to 48; five character cells
    // take 10 and 22 spaces fill them up to 32.
    std::string row = "5A 00 00 00 05 " + std::string(33, ' ') + "\tZ . . . . " + std::string(22, ' ') +
                      "\t" + "! . . . . " + std::string(22, ' ') + "\r\n";
    EXPECT_EQ(r, "Reading 5 bytes (requested 1024)\r\n" + kColumns + row + "\r\n");
}

TEST_F(PacketLogTest, HeaderLines) {
    struct {
        int kind;
        int32_t count, second;
        uint32_t options;
        const char *header;
    } const cases[] = {
        {XU_LOG_SEND, 3, 0, XU_LOG_OPT_TICKS, "Sending 3 bytes [12345678901]\r\n"},
        {XU_LOG_RECEIVE, 3, 9, XU_LOG_OPT_TICKS, "Reading 3 bytes (requested 9) [12345678901]\r\n"},
        {XU_LOG_RCVBUF_CHANGED, 8192, 65536, 0, "Changed SO_RCVBUF from 8192 to 65536\r\n"},
        {XU_LOG_RCVBUF_FAILED, 8192, 65536, 0, "Failed to change SO_RCVBUF from 8192 to 65536\r\n"},
        {XU_LOG_RCVBUF_IS, 8192, 0, 0, "SO_RCVBUF is 8192\r\n"},
        {XU_LOG_SNDBUF_CHANGED, 1, 2, 0, "Changed SO_SNDBUF from 1 to 2\r\n"},
        {XU_LOG_SNDBUF_FAILED, 1, 2, 0, "Failed to change SO_SNDBUF from 1 to 2\r\n"},
        {XU_LOG_SNDBUF_IS, 4096, 0, 0, "SO_SNDBUF is 4096\r\n"},
    };
    for (auto &c : cases) {
        log.setOptions(c.options);
        // Just the three-byte cases pass a length, as "abc" has no more to read; buffer cases pass
        // 0 here and are logged again below with their real numbers. The tick value needs more
        // than 32 bits, so a shortened stamp would show.
        std::string r = record("abc", c.count == 3 ? 3 : 0, c.kind, 12345678901ull, c.second);
        // Depends on the buffer kinds being numbered above XU_LOG_RECEIVE. The comma expression
        // drops the text of the first call, logs with null data and then yields the new text.
        if (c.kind > XU_LOG_RECEIVE)
            r = (sink.text.clear(), log.logPacket(nullptr, c.count, c.kind, 0, c.second), sink.text);
        EXPECT_EQ(r.substr(0, std::strlen(c.header)), c.header);
        if (c.kind > XU_LOG_RECEIVE) {
            EXPECT_EQ(r, c.header); // buffer records have no rows
        }
    }
}

TEST_F(PacketLogTest, SwitchesAndOptionsLeaveOutRows) {
    struct {
        uint16_t on;
        uint32_t options;
        bool sendRows, receiveRows;
    } const cases[] = {
        {1, 0, true, true},
        {3, 0, false, false}, // header lines only
        {1, XU_LOG_OPT_NO_RECEIVE_ROWS, true, false},
        {1, XU_LOG_OPT_NO_SEND_ROWS, false, true},
    };
    for (auto &c : cases) {
        log.setPacketLogging(c.on);
        log.setOptions(c.options);
        // A record without rows is its header line and nothing else, so equality with the header
        // tells whether the rows were left out.
        EXPECT_EQ(record("x", 1, XU_LOG_SEND) == "Sending 1 bytes\r\n", !c.sendRows);
        EXPECT_EQ(record("x", 1, XU_LOG_RECEIVE, 0, 1) == "Reading 1 bytes (requested 1)\r\n",
                  !c.receiveRows);
    }
}

TEST_F(PacketLogTest, EbcdicCells) {
    std::string cells;
    for (int b = 0; b < 256; ++b)
        if (ebcdicCell(uint8_t(b)) != '.')
            cells += ebcdicCell(uint8_t(b));
    EXPECT_EQ(cells,
              " <(+|&!$*);-/,%_>?:#@'=\"abcdefghijklmnopqrstuvwxyz`ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
}

TEST_F(PacketLogTest, DumpFileInTheCurrentFolder) {
    ScratchFolder here;
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(0, chdir(here.path.c_str()));
    // The names 0.out and 1.out are taken, one by a plain file and one by a link, so the log must
    // pass over both and settle on 2.out.
    std::ofstream("0.out") << "someone else's";
    ASSERT_EQ(0, symlink("/etc/passwd", "1.out"));
    {
        XuPacketLog own;
        ASSERT_EQ(0, own.setPacketLogging(1));
        own.logPacket(reinterpret_cast<const uint8_t *>("hi"), 2, XU_LOG_RECEIVE, 0, 2);
        XuPacketLog taken;
        // The dump file changes hands: own gives it up and taken carries on in the same file,
        // which is why both records are found in 2.out.
        taken.copyFrom(own, true);
        EXPECT_EQ(own.dumpFile, 0);
        ASSERT_NE(taken.dumpFile, 0);
        taken.logPacket(nullptr, 7, XU_LOG_SNDBUF_IS, 0, 0);
    }
    std::string text = slurp(here.file("2.out"));
    EXPECT_EQ(text.substr(0, 31), "Reading 2 bytes (requested 2)\r\n");
    EXPECT_NE(text.find("SO_SNDBUF is 7\r\n"), std::string::npos);
    EXPECT_EQ(slurp(here.file("0.out")), "someone else's");
    struct stat st;
    ASSERT_EQ(0, stat(here.file("2.out").c_str(), &st));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Switching off, or attaching a sink, closes the dump file.
    XuPacketLog other;
    ASSERT_EQ(0, other.setPacketLogging(1));
    EXPECT_NE(other.dumpFile, 0);
    other.setPacketLogging(0);
    EXPECT_EQ(other.dumpFile, 0);
    ASSERT_EQ(0, chdir(previous));
}

// --- Password messages -----------------------------------------------------------------------

std::string msg(char type, const std::string &body) {
    // A type of 0 makes an untyped message. The length is big-endian and counts its own four bytes
    // but not the type: msg('p', "pw") is p 0 0 0 6 p w.
    std::string m;
    if (type)
        m += type;
    uint32_t n = uint32_t(body.size() + 4);
    m += char(n >> 24);
    m += char(n >> 16);
    m += char(n >> 8);
    m += char(n);
    return m + body;
}

std::string startup() {
    // The explicit count keeps the zero bytes inside the literal, where a plain C string would end
    // at the first one. It takes in the literal's closing zero too, so the length field of the
    // message is 33.
    std::string body("\0\3\0\0user\0alice\0database\0gp\0\0", 29);
    return msg(0, body);
}

std::string sslRequest() { return msg(0, std::string("\x04\xd2\x16\x2f", 4)); }

const std::string kClearPassword = "Tr0ub4dor&3";
const std::string kMd5Response = "md5" + std::string("0123456789abcdef0123456789abcdef");

// Every way a password could show in a log: the bytes, their hex cells, their ASCII cells.
std::vector<std::string> traces(const std::string &secret) {
    std::vector<std::string> out{secret.substr(0, 6)};
    std::string hexCells, asciiCells;
    static const char hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < 5; ++i) {
        unsigned char c = static_cast<unsigned char>(secret[i]);
        hexCells += {hex[c >> 4], hex[c & 0xF], ' '};
        asciiCells += {char(c), ' '};
    }
    out.push_back(hexCells);
    out.push_back(asciiCells);
    return out;
}

// A log-on as a client sends it: start-up, then the password message split over sends at
// awkward places, then a query that must stay readable.
void logOn(XuPacketLog &log, const std::string &password, bool withSsl) {
    std::vector<std::string> sends;
    if (withSsl)
        sends.push_back(sslRequest());
    sends.push_back(startup());
    // The length field is in bytes 1 to 4, so the first cut falls inside it; the second send
    // finishes it and holds three password bytes, and the third send holds the rest.
    std::string p = msg('p', password + '\0');
    sends.push_back(p.substr(0, 3));
    sends.push_back(p.substr(3, 5));
    sends.push_back(p.substr(8));
    sends.push_back(msg('Q', std::string("visible\0", 8)));
    for (auto &s : sends) {
        log.logPacket(reinterpret_cast<const uint8_t *>(s.data()), int32_t(s.size()), XU_LOG_SEND, 0, 0);
        // The server's answer is logged between the sends.
        const uint8_t auth[] = {'R', 0, 0, 0, 12, 0, 0, 0, 5, 1, 2, 3, 4};
        // Answers belong to the other direction and must not disturb the place the mask keeps in
        // the sent stream.
        log.logPacket(auth, 13, XU_LOG_RECEIVE, 0, 8192);
    }
}

struct SinkCase {
    const char *name;
    const char *config; // null: the transport's dump file
};

// The sizes leave room for the whole log-on, since the test looks for the start-up as well as for
// the query at the end.
const SinkCase kSinks[] = {
    {"files", "ODBCTraceMode=0;ODBCTraceMaxFileSize=1;ODBCTraceMaxNumFiles=5"},
    {"memory", "ODBCTraceMode=2;ODBCTraceMemBuffSize=64"},
    {"memfiles", "ODBCTraceMode=1;ODBCTraceMemBuffSize=1;ODBCTraceMaxFileSize=2"},
    {"dumpfile", nullptr},
};

class PasswordMasking : public SecurityTest,
                        public ::testing::WithParamInterface<std::tuple<SinkCase, bool, bool>> {};

TEST_P(PasswordMasking, NoPasswordInAnySink) {
    auto [sinkCase, md5, withSsl] = GetParam();
    const std::string password = md5 ? kMd5Response : kClearPassword;
    ScratchFolder here;
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(0, chdir(here.path.c_str()));

    std::string logged;
    {
        // Declared before the log so that it outlives it. The end of the block destroys the log as
        // well, which closes the dump file before the folder is read.
        std::unique_ptr<XuTracing> sink;
        XuPacketLog log;
        if (sinkCase.config) {
            sink.reset(createTracing(sinkCase.config));
            ASSERT_NE(sink, nullptr);
            ASSERT_EQ(0, sink->configure(
                             (std::string(sinkCase.config) + ";TraceFile=" + here.file("pkt_.out")).c_str()));
            log.setSink(sink.get());
        }
        ASSERT_EQ(0, log.setPacketLogging(1));
        logOn(log, password, withSsl);
        // The memory sink leaves no file, so its buffer is copied while the sink exists. In the
        // dump file case the pointer is null and the cast gives null.
        if (auto *m = dynamic_cast<XuMemoryTracing *>(sink.get()))
            logged.assign(reinterpret_cast<char *>(m->buffer), m->used);
        if (sink)
            sink->close();
    }
    for (const std::string &name : here.names())
        logged += slurp(here.file(name));
    ASSERT_EQ(0, chdir(previous));

    // Without this check an empty log would pass the search for passwords.
    ASSERT_NE(logged.find("Sending"), std::string::npos);
    for (const std::string &t : traces(password))
        EXPECT_EQ(logged.find(t), std::string::npos) << sinkCase.name << ": [" << t << "]";
    // The masked body shows as such; the message after it is logged as it was sent.
    EXPECT_NE(logged.find("2A 2A 2A"), std::string::npos);
    EXPECT_NE(logged.find("v i s i b l e"), std::string::npos);
    // The word starts at byte 19 of the start-up message and ends at byte 26, inside the second
    // row of 16. A user name more than five characters longer would split it over two rows.
    EXPECT_NE(logged.find("d a t a b a s e"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Sinks, PasswordMasking,
                         ::testing::Combine(::testing::ValuesIn(kSinks), ::testing::Bool(),
                                            ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_md5" : "_clear") +
                                    (std::get<2>(info.param) ? "_ssl" : "");
                         });

TEST(PacketMask, FollowsTheStream) {
    struct {
        std::string stream, expect;
    } const cases[] = {
        // Typed messages after the start-up; only the body of 'p' is hidden.
        {startup() + msg('p', "pw") + msg('X', ""), startup() + std::string("p\0\0\0\6**", 7) + msg('X', "")},
        {sslRequest() + startup() + msg('p', "abc"),
         sslRequest() + startup() + std::string("p\0\0\0\7***", 8)},
        // A length no message has: everything after it is hidden.
        {startup() + std::string("Q\0\0\0\2zz", 7), startup() + std::string("Q\0\0\0\2**", 7)},
    };
    // Each stream is cut into pieces of every size from one byte to the whole, so cuts also fall
    // inside length fields, and the mask must carry its place from call to call.
    for (auto &c : cases)
        for (size_t split = 1; split <= c.stream.size(); ++split) {
            XuPacketMask mask;
            std::string out(c.stream.size(), '?');
            for (size_t at = 0; at < c.stream.size(); at += split) {
                size_t n = std::min(split, c.stream.size() - at);
                mask.apply(reinterpret_cast<const uint8_t *>(c.stream.data() + at), uint32_t(n),
                           reinterpret_cast<uint8_t *>(&out[at]));
            }
            EXPECT_EQ(out, c.expect) << split;
        }
}

TEST(PacketMask, HeaderOnlyRecordsKeepTheMaskInStep) {
    RecordingSink sink;
    XuPacketLog log;
    log.setSink(&sink);
    // The start-up must pass through the mask although no rows are printed. If it were skipped,
    // the mask would still wait for an untyped message when the password message comes.
    log.setPacketLogging(3); // no rows while the start-up goes out
    std::string s = startup();
    log.logPacket(reinterpret_cast<const uint8_t *>(s.data()), int32_t(s.size()), XU_LOG_SEND, 0, 0);
    log.setPacketLogging(1);
    std::string p = msg('p', kClearPassword + '\0');
    log.logPacket(reinterpret_cast<const uint8_t *>(p.data()), int32_t(p.size()), XU_LOG_SEND, 0, 0);
    for (const std::string &t : traces(kClearPassword))
        EXPECT_EQ(sink.text.find(t), std::string::npos) << t;
}

} // namespace
