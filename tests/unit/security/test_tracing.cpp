// Packet-log sinks: the mode switch, file names and numbering, rotation by size, flushing, the
// memory buffer and the memory-then-files sink, and how log files are created.
#include "filetracing.h"
#include "memfiletracing.h"
#include "memtracing.h"
#include "tracingtest.h"
#include "xumsg.h"

#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

class TracingTest : public SecurityTest {
protected:
    std::string config(const std::string &pattern, const std::string &more = "") {
        return "TraceFile=" + dir.file(pattern) + (more.empty() ? "" : ";" + more);
    }
    ScratchFolder dir;
};

TEST_F(TracingTest, CreateByMode) {
    // Keys match in any letter case and need not come first; a part without '=' fails the whole
    // text with 2704 although the mode is valid. No case calls configure, so a missing TraceFile
    // does not matter here.
    struct {
        const char *text;
        const char *kind; // null: no sink
        unsigned message;
    } const cases[] = {
        {"ODBCTraceMode=0", "file", 0},
        {"ODBCTraceMode=1;TraceFile=x", "memfile", 0},
        {"TraceFile=x;odbctracemode=2", "memory", 0},
        {"ODBCTraceMode=3", nullptr, 153},
        {"ODBCTraceMode=", nullptr, 153},
        {"TraceFile=x", nullptr, 153},
        {"ODBCTraceMode=0;garbage", nullptr, 2704},
    };
    for (auto &c : cases) {
        errors.clear();
        std::unique_ptr<XuTracing> t(createTracing(c.text));
        if (!c.kind) {
            EXPECT_EQ(t, nullptr) << c.text;
            EXPECT_EQ(messages(), std::vector<unsigned>{c.message}) << c.text;
            continue;
        }
        ASSERT_NE(t, nullptr) << c.text;
        std::string kind = dynamic_cast<XuMemFileTracing *>(t.get())  ? "memfile"
                           : dynamic_cast<XuFileTracing *>(t.get())   ? "file"
                           : dynamic_cast<XuMemoryTracing *>(t.get()) ? "memory"
                                                                      : "?";
        EXPECT_EQ(kind, c.kind) << c.text;
    }
}

TEST_F(TracingTest, FileNamesAndNumbering) {
    // The number goes before the last dot, with as many digits as the text of
    // ODBCTraceMaxNumFiles: "3" gives p1.log and "010" gives noext001. Without the setting it has
    // two digits, and a name without an extension gets .LOG.
    struct {
        const char *pattern, *files;
        std::vector<std::string> names; // after five rotations
    } const cases[] = {
        {"pkt_.out", nullptr, {"pkt_01.out", "pkt_02.out", "pkt_03.out", "pkt_04.out", "pkt_05.out"}},
        {"p.log", "3", {"p1.log", "p2.log", "p3.log"}},
        {"noext", "010", {"noext001.LOG", "noext002.LOG", "noext003.LOG", "noext004.LOG", "noext005.LOG"}},
        {"a.b.txt", "2", {"a.b1.txt", "a.b2.txt"}},
    };
    for (auto &c : cases) {
        ScratchFolder here;
        std::string text = "TraceFile=" + here.file(c.pattern) + ";ODBCTraceMaxFileSize=1";
        if (c.files)
            text += std::string(";ODBCTraceMaxNumFiles=") + c.files;
        XuFileTracing t;
        ASSERT_EQ(0, t.configure(text.c_str())) << c.pattern;
        // 1,024 bytes fill a file of 1 KB, so each write needs a new one. With a limit of 2 the
        // numbers run 1, 2, 1, 2, 1, and two names remain.
        std::string k(1024, 'k');
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(0, t.write(k.data(), uint32_t(k.size())));
        t.close();
        std::set<std::string> expect(c.names.begin(), c.names.end());
        EXPECT_EQ(here.names(), expect) << c.pattern;
    }
}

TEST_F(TracingTest, RotationBySizeWrapsToTheFirstFile) {
    XuFileTracing t;
    ASSERT_EQ(0, t.configure(config("r.out", "ODBCTraceMaxFileSize=1;ODBCTraceMaxNumFiles=3").c_str()));
    // Two writes of 600 bytes make 1,200 and would pass the 1,024 of a file, so each write starts
    // the next file instead of being split.
    std::string a(600, 'a'), b(600, 'b'), c(600, 'c'), d(600, 'd'), big(3000, 'X');
    for (auto *s : {&a, &b, &c, &d})
        ASSERT_EQ(0, t.write(s->data(), uint32_t(s->size())));
    // 1: a, 2: b, 3: c, then 1 again (replaced): d; a write larger than a file goes whole.
    ASSERT_EQ(0, t.write(big.data(), uint32_t(big.size())));
    t.close();
    EXPECT_EQ(slurp(dir.file("r1.out")), d);
    EXPECT_EQ(slurp(dir.file("r2.out")), big);
    EXPECT_EQ(slurp(dir.file("r3.out")), c);
    // Writes after close are dropped and succeed.
    EXPECT_EQ(0, t.write("late", 4));
    EXPECT_TRUE(messages().empty());
}

TEST_F(TracingTest, FlushModes) {
    struct {
        const char *flush;
        bool afterWrite, afterPacket;
    } const cases[] = {{"0", false, false}, {"1", false, true}, {"2", true, true}};
    for (auto &c : cases) {
        XuFileTracing t;
        // Configuring again replaces f01.out, so each mode starts from an empty file.
        ASSERT_EQ(0, t.configure(config("f.out", std::string("ODBCTraceFlush=") + c.flush).c_str()));
        ASSERT_EQ(0, t.write("abc", 3));
        // Read while the sink is still open, so the size shows just the flushed bytes; close
        // writes out the rest in each mode.
        EXPECT_EQ(slurp(dir.file("f01.out")).size(), c.afterWrite ? 3u : 0u) << c.flush;
        t.endPacket();
        EXPECT_EQ(slurp(dir.file("f01.out")).size(), c.afterPacket ? 3u : 0u) << c.flush;
        t.close();
        EXPECT_EQ(slurp(dir.file("f01.out")), "abc");
    }
}

TEST_F(TracingTest, ConfigurationErrors) {
    std::string longName(128, 'n');
    struct {
        // The long names break different limits: 261 characters in the whole path, 132 in the file
        // name, and 255 that leave no room once the number and .LOG are added.
        std::string text;
        unsigned message;
        // A part of the message text to look for. It has "error 0" where no system call failed;
        // "error 2" is the system's code for a missing folder, and the path shown there already
        // carries its number.
        std::string says;
    } const cases[] = {
        {"ODBCTraceMaxNumFiles=5", 30041, "error 0. No trace file"},
        {"TraceFile=" + std::string(259, 'p') + ".o", 30041, "error 0. Trace file too long: ppp"},
        {"TraceFile=/tmp/" + longName + ".out", 30041, "Trace file too long: /tmp/nnn"},
        {"TraceFile=/" + std::string(252, 'f') + "/q", 30041,
         "Trace file too long: /fff"}, // no room for .LOG
        {config("x.out", "ODBCTraceMaxFileSize=12K"), 2702, "\"12K\""},
        {config("x.out", "ODBCTraceFlush=99999999999999999999999"), 2701, "99999999999999999999999"},
        {"TraceFile=/nonexistent-folder/x.out", 30041, "error 2. /nonexistent-folder/x01.out"},
    };
    for (auto &c : cases) {
        errors.clear();
        XuFileTracing t;
        EXPECT_EQ(1, t.configure(c.text.c_str())) << c.text;
        auto d = diagnostics();
        ASSERT_EQ(d.size(), 1u) << c.text;
        EXPECT_EQ(d[0].message, c.message) << c.text;
        EXPECT_NE(std::string(d[0].text).find(c.says), std::string::npos) << "[" << d[0].text << "]";
        // A sink that failed to configure still takes writes and reports success, so callers need
        // not check before logging.
        EXPECT_EQ(0, t.write("x", 1));
    }
}

// Message 153 also gives internal code 4 (01004) its default text, so the mode error carries
// a text of its own and truncation warnings keep theirs.
TEST_F(TracingTest, ModeErrorNamesTheModeAndLeavesTruncationItsText) {
    errors.clear();
    EXPECT_EQ(createTracing("ODBCTraceMode=7"), nullptr);
    auto d = diagnostics();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].message, 153u);
    EXPECT_NE(std::string(d[0].text).find("ODBCTraceMode"), std::string::npos) << d[0].text;
    char16_t text[128];
    loadMessageText(text, 153, 128);
    EXPECT_EQ(std::u16string(text), u"String data, right truncated");
}

TEST_F(TracingTest, LogFilesArePrivateAndNeverFollowLinks) {
    // An existing file is replaced and made private.
    std::ofstream(dir.file("p01.out")) << "old content";
    // The old file is readable by others, so the 0600 found below shows that its mode does not
    // survive the replacement.
    chmod(dir.file("p01.out").c_str(), 0644);
    {
        // Leaving the block destroys the sink, and that must bring the three bytes into the file
        // without a call of close.
        XuFileTracing t;
        ASSERT_EQ(0, t.configure(config("p.out").c_str()));
        t.write("new", 3);
    }
    struct stat st;
    ASSERT_EQ(0, stat(dir.file("p01.out").c_str(), &st));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(slurp(dir.file("p01.out")), "new");

    // A link in place of a log file is refused, and its target is untouched.
    std::ofstream(dir.file("target")) << "keep";
    ASSERT_EQ(0, symlink(dir.file("target").c_str(), dir.file("l01.out").c_str()));
    XuFileTracing linked;
    // configure opens the first file itself, so the refusal shows here and not at the first write.
    EXPECT_EQ(1, linked.configure(config("l.out").c_str()));
    EXPECT_EQ(slurp(dir.file("target")), "keep");
    // So is a FIFO, without blocking.
    ASSERT_EQ(0, mkfifo(dir.file("q01.out").c_str(), 0600));
    // Opening a FIFO for writing normally waits for a reader, and none comes here, so a blocking
    // open would hang the test.
    XuFileTracing fifo;
    EXPECT_EQ(1, fifo.configure(config("q.out").c_str()));
    EXPECT_EQ(messages(), (std::vector<unsigned>{30041, 30041}));
}

TEST_F(TracingTest, MemoryBuffer) {
    XuMemoryTracing m;
    ASSERT_EQ(0, m.configure("ODBCTraceMemBuffSize=1"));
    EXPECT_EQ(m.size, 1024u);
    std::string big(3000, '.');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char('a' + i % 26);
    // A write larger than the buffer succeeds and leaves the buffer exactly full: used is 1,024
    // and not 3,000.
    ASSERT_EQ(0, m.write(big.data(), uint32_t(big.size())));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(m.buffer), m.used), big.substr(3000 - 1024));
    // A write that does not fit behind the used part starts at the start.
    m.reset();
    // 1,000 and 100 bytes are more than 1,024, so b goes to the start and used falls to 100; the
    // bytes of a that lie behind it no longer count.
    std::string a(1000, 'a'), b(100, 'b');
    m.write(a.data(), 1000);
    m.write(b.data(), 100);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(m.buffer), m.used), b);
    // Reconfiguring empties it; the default is 1,024 KB.
    ASSERT_EQ(0, m.configure(""));
    EXPECT_EQ(m.size, 1048576u);
    EXPECT_EQ(m.used, 0u);
}

TEST_F(TracingTest, MemoryThenFiles) {
    XuMemFileTracing mf;
    ASSERT_EQ(0,
              mf.configure(
                  config("m.out", "ODBCTraceMemBuffSize=1;ODBCTraceFlush=2;ODBCTraceMaxNumFiles=2").c_str()));
    // Flush value 2 acts as 1: the file part flushes per dump, not per write.
    EXPECT_EQ(mf.files->flushMode, XuFileTracing::flushPacket);
    // 700 and 700 pass 1,024, so the second write sends a to the file before b is held. The third
    // write, 2,500 bytes, sends b, then 2,048 bytes directly, and the last 452 are held until
    // close.
    std::string a(700, 'a'), b(700, 'b'), c(2500, 'c');
    ASSERT_EQ(0, mf.write(a.data(), 700));
    EXPECT_EQ(slurp(dir.file("m1.out")), "");
    ASSERT_EQ(0, mf.write(b.data(), 700)); // a is dumped and flushed
    EXPECT_EQ(slurp(dir.file("m1.out")), a);
    ASSERT_EQ(0, mf.write(c.data(), 2500)); // b dumped, two 1 KB chunks straight, rest held
    EXPECT_EQ(slurp(dir.file("m1.out")), a + b + c.substr(0, 2048));
    mf.close();
    EXPECT_EQ(slurp(dir.file("m1.out")), a + b + c);
    EXPECT_EQ(mf.memory, nullptr);
    EXPECT_EQ(0, mf.write("late", 4));

    XuMemFileTracing failing;
    // No TraceFile is given, so the file part fails although the memory size is valid; neither
    // part may stay behind after that.
    EXPECT_EQ(1, failing.configure("ODBCTraceMemBuffSize=1"));
    EXPECT_EQ(failing.memory, nullptr);
    EXPECT_EQ(failing.files, nullptr);
}

// Transports of one connection log from several threads: each write stays whole.
TEST_F(TracingTest, ConcurrentWritersKeepLinesWhole) {
    const char *configs[] = {"ODBCTraceMode=0;ODBCTraceMaxFileSize=4",
                             "ODBCTraceMode=1;ODBCTraceMemBuffSize=1"};
    for (const char *mode : configs) {
        ScratchFolder here;
        std::unique_ptr<XuTracing> sink(createTracing(mode));
        ASSERT_NE(sink, nullptr);
        ASSERT_EQ(0, sink->configure((std::string(mode) + ";TraceFile=" + here.file("c.out")).c_str()));
        std::vector<std::thread> threads;
        // The lambda takes t by value because the loop goes on changing it. It takes the sink by
        // reference, which holds because the threads are joined before the sink goes away.
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&sink, t] {
                for (int i = 0; i < 300; ++i) {
                    std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i);
                    // Padding brings each line to 99 characters, and the newline makes it 100, so
                    // a line cut by another write comes out with another length. The padding
                    // letter tells the thread.
                    line.resize(99, char('a' + t));
                    line += '\n';
                    sink->write(line.data(), uint32_t(line.size()));
                }
            });
        // The writers must finish before close, since later writes are dropped without an error.
        for (auto &th : threads)
            th.join();
        sink->close();
        std::string all;
        for (const std::string &name : here.names())
            all += slurp(here.file(name));
        std::istringstream in(all);
        std::string line;
        // In the first mode a full file of 4 KB holds 40 whole lines, so a single full file meets
        // the bound of 30 below, however many others have been replaced.
        std::set<std::string> seen;
        while (std::getline(in, line)) {
            ASSERT_EQ(line.size(), 99u) << mode;
            seen.insert(line);
        }
        // Files roll over and the oldest are replaced; what is there is whole and unique.
        EXPECT_GT(seen.size(), 30u) << mode;
    }
    EXPECT_TRUE(messages().empty());
}

} // namespace
