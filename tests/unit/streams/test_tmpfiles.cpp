// XuTmpFile and BlkTmpFile against an in-memory model of their bytes.
#include "BlkTmpFile.h"
#include "xutmpfil.h"

#include "currentlist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::vector<char> pattern(std::size_t n, unsigned seed) {
    std::vector<char> v(n);
    // The i >> 8 term makes neighbouring 256-byte stretches differ: without it byte 256 would
    // equal byte 0, since 256 * 131 is a multiple of 256.
    for (std::size_t i = 0; i < n; ++i)
        v[i] = char((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return v;
}

TEST(XuTmpFile, PageCacheEvictionWritesDirtyPagesOnly) {
    XuTmpFile f(32768, false);
    auto a = pattern(3, 1);
    // Bytes 2046 and 2047 end page 0 and byte 2048 starts page 1, so the mark becomes 2046 + 3 =
    // 2049.
    ASSERT_EQ(0, f.write(2046, a.data(), 3)); // pages 0 and 1, both only in the cache
    EXPECT_FALSE(f.hasFile());
    EXPECT_EQ(2049, f.highWaterMark());

    // 32768 bytes hold 16 pages of 2048, in 8 sets of two ways. Pages 0, 8 and 16 all fall into
    // set 0, so the third one has to push another out.
    XuTmpFile g(32768, true);
    auto p0 = pattern(2048, 2), p8 = pattern(2048, 3), p16 = pattern(2048, 4);
    ASSERT_EQ(0, g.write(0, p0.data(), 2048));
    ASSERT_EQ(0, g.write(8 * 2048, p8.data(), 2048));
    EXPECT_FALSE(g.hasFile());
    ASSERT_EQ(0, g.write(16 * 2048, p16.data(), 2048)); // set 0 is full: page 0 goes to the file
    EXPECT_TRUE(g.hasFile());
    EXPECT_EQ(1u, g.pagesInFile());
    std::vector<char> back(2048);
    ASSERT_EQ(0, g.read(0, back.data(), 2048)); // evicts page 8, written first because it is dirty
    EXPECT_EQ(p0, back);
    // The count is 9 and not 2 because it reaches up to the highest page written: page 8 lies
    // behind pages 0 to 7, though 1 to 7 were never stored.
    EXPECT_EQ(9u, g.pagesInFile());
    ASSERT_EQ(0, g.read(8 * 2048, back.data(), 2048));
    EXPECT_EQ(p8, back);
    g.close(true);
    EXPECT_FALSE(g.hasFile());
    EXPECT_EQ(1, g.highWaterMark());
}

TEST(XuTmpFile, RandomWritesAndReadsMatchModel) {
    // The fixed seed repeats the same steps in each run, so the step number in a failure message
    // is enough to reproduce it.
    std::mt19937 rng(7);
    XuTmpFile f(8192, false); // 2 sets: evictions on almost every step
    const std::size_t span = 64 * 2048;
    std::vector<char> model(span, 0);
    std::vector<bool> written(span, false);
    for (int step = 0; step < 3000; ++step) {
        std::size_t off = rng() % span;
        // Up to 5000 bytes can touch four pages, which is as much as the whole cache holds, so one
        // call may evict pages it has just used itself.
        std::size_t len = 1 + rng() % 5000;
        if (off + len > span)
            len = span - off;
        if (rng() % 3) {
            auto data = pattern(len, unsigned(step));
            ASSERT_EQ(0, f.write(int64_t(off), data.data(), len));
            std::copy(data.begin(), data.end(), model.begin() + long(off));
            std::fill(written.begin() + long(off), written.begin() + long(off + len), true);
        } else {
            // Read only a written stretch.
            while (off < span && !written[off])
                ++off;
            std::size_t end = off;
            while (end < span && end - off < len && written[end])
                ++end;
            // When nothing from off onwards has been written, off ends at span and the stretch is
            // empty. The read of 0 bytes there must still succeed.
            std::vector<char> out(end - off);
            ASSERT_EQ(0, f.read(int64_t(off), out.data(), out.size()));
            ASSERT_TRUE(std::equal(out.begin(), out.end(), model.begin() + long(off))) << "step " << step;
        }
    }
}

TEST(XuTmpFile, LockedFileServesTwoThreads) {
    // Two writers share the two-way cache of one set: every write evicts the other thread's page.
    XuTmpFile f(4096, false);
    auto work = [&f](int id, bool *ok) {
        *ok = true;
        for (int round = 0; round < 200; ++round) {
            // Thread 0 gets the even pages and thread 1 the odd ones, for example page 3 for round
            // 1 of thread 1. Neither overwrites the other's data, so each can check what it reads
            // back. After 16 rounds a page is reused with another pattern, which exposes stale
            // bytes.
            int64_t off = (int64_t(round % 16) * 2 + id) * 2048;
            auto d = pattern(2048, unsigned(id * 1000 + round));
            if (f.write(off, d.data(), d.size()))
                *ok = false;
            std::vector<char> back(2048);
            if (f.read(off, back.data(), back.size()) || back != d)
                *ok = false;
        }
    };
    // Both start false and the thread sets its own to true, so a thread that never ran counts as
    // failed. They are read only after the joins, so no lock is needed for them.
    bool ok0 = false, ok1 = false;
    std::thread a(work, 0, &ok0), b(work, 1, &ok1);
    a.join();
    b.join();
    EXPECT_TRUE(ok0);
    EXPECT_TRUE(ok1);
}

TEST(XuTmpFile, FileIsPrivateAndAnonymous) {
    // The spill file lives in TMPDIR, never keeps a name and is created 0600.
    char dir[] = "/tmp/xutmpdirXXXXXX";
    // mkdtemp replaces the X characters in place, so dir must be a writable array and not a
    // pointer to a literal.
    ASSERT_NE(nullptr, mkdtemp(dir));
    // The value is copied into a string because setenv may invalidate the pointer that getenv
    // returned.
    std::string old = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", dir, 1);
    {
        XuTmpFile f(4096, true);
        auto d = pattern(2048, 5);
        // Four pages do not fit in a cache of two, so the file must exist while the folder is
        // listed.
        for (int p = 0; p < 4; ++p)
            ASSERT_EQ(0, f.write(int64_t(p) * 2048, d.data(), d.size()));
        ASSERT_TRUE(f.hasFile());
        // ls -A lists hidden names but leaves out the . and .. entries, so a count of 0 means that
        // the open file has no name at all.
        std::string cmd = std::string("ls -A ") + dir + " | wc -l";
        FILE *ls = popen(cmd.c_str(), "r");
        int entries = -1;
        ASSERT_EQ(1, fscanf(ls, "%d", &entries));
        pclose(ls);
        EXPECT_EQ(0, entries);
    }
    if (old.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", old.c_str(), 1);
    // rmdir removes only an empty folder, which is why the file object is closed by the inner
    // scope first.
    rmdir(dir);
}

TEST(XuTmpFile, FailedWriteBackKeepsDirtyPage) {
    CurrentList current;
    std::string old = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    XuTmpFile f(4096, true); // one set of two ways
    auto p0 = pattern(2048, 21), p1 = pattern(2048, 22), p2 = pattern(2048, 23);
    ASSERT_EQ(0, f.write(0, p0.data(), 2048));
    ASSERT_EQ(0, f.write(2048, p1.data(), 2048));
    setenv("TMPDIR", "/nonexistent-folder-for-test", 1);
    // Both ways hold dirty pages, so page 2 needs one of them written out. The file is created
    // only at this point, with TMPDIR as it is now, and the missing folder makes that fail.
    EXPECT_EQ(1, f.write(4096, p2.data(), 2048)); // page 0 cannot be written back
    EXPECT_EQ(1501u, lastMessageNumber());
    if (old.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", old.c_str(), 1);
    ASSERT_EQ(0, f.write(4096, p2.data(), 2048)); // the retry spills page 0 and succeeds
    std::vector<char> back(2048);
    // Page 0 matters most: the failed attempt must not have dropped it. Three pages in a two-page
    // cache also make these reads go through the file.
    for (auto [page, expect] : {std::pair{0, &p0}, std::pair{1, &p1}, std::pair{2, &p2}}) {
        ASSERT_EQ(0, f.read(int64_t(page) * 2048, back.data(), 2048));
        EXPECT_EQ(*expect, back) << "page " << page;
    }
}

TEST(BlkTmpFile, SpillLayoutAndBoundaries) {
    BlkTmpFile b(10);
    ASSERT_EQ(0, b.open(1));
    auto d = pattern(25, 9);
    // With a block of 10, the first 10 bytes go to the file and the other 15 stay in memory.
    ASSERT_EQ(0, b.append(d.data(), 25));
    EXPECT_EQ(10, b.bytesInFile());
    EXPECT_EQ(25, b.dataLength());
    char out[5];
    ASSERT_EQ(0, b.readAt(8, out, 5)); // 8-9 from the file, 10-12 from memory
    EXPECT_EQ(0, memcmp(out, d.data() + 8, 5));
    // An offset equal to the length is allowed for an empty read. Offset 26 is refused even for 0
    // bytes, and 20 + 6 = 26 passes the end too.
    EXPECT_EQ(0, b.readAt(25, out, 0));
    EXPECT_EQ(1, b.readAt(26, out, 0));
    EXPECT_EQ(1, b.readAt(20, out, 6));
    auto w = pattern(8, 11);
    // Bytes 6 to 13 cross the border between file and memory at 10. They only overwrite, so the
    // length stays 25.
    ASSERT_EQ(0, b.writeAt(6, w.data(), 8));
    EXPECT_EQ(25, b.dataLength());
    std::copy(w.begin(), w.end(), d.begin() + 6);
    std::vector<char> all(25);
    ASSERT_EQ(0, b.readAt(0, all.data(), 25));
    EXPECT_EQ(d, all);
    b.reset();
    EXPECT_EQ(0, b.dataLength());
    // The append right after reset shows that no new open is needed and that the old 25 bytes no
    // longer count.
    ASSERT_EQ(0, b.append("abc", 3));
    ASSERT_EQ(0, b.readAt(0, out, 3));
    EXPECT_EQ(0, memcmp(out, "abc", 3));
}

TEST(BlkTmpFile, RandomAppendsWritesAndReadsMatchModel) {
    for (int64_t blockSize : {1, 7, 64, 4096}) {
        std::mt19937 rng{unsigned(blockSize)};
        BlkTmpFile b(blockSize);
        ASSERT_EQ(0, b.open(1));
        std::vector<char> model;
        for (int step = 0; step < 2000; ++step) {
            unsigned op = rng() % 4;
            // Lengths run from 0 to three blocks plus 4, so for a block of 7 they are 0 to 25.
            // Empty calls and calls over several blocks both occur.
            std::size_t len = rng() % (std::size_t(blockSize) * 3 + 5);
            // An empty model forces an append, so writes and reads always have data to work on.
            // Otherwise 0 appends, 1 overwrites, and 2 and 3 read.
            if (op == 0 || model.empty()) {
                auto data = pattern(len, unsigned(step));
                ASSERT_EQ(0, b.append(data.data(), int64_t(len)));
                model.insert(model.end(), data.begin(), data.end());
            } else if (op == 1) {
                // The + 1 lets the offset equal the end, where writeAt has to extend the data.
                // With 10 bytes, offset 8 and length 5 the new length is 13.
                std::size_t off = rng() % (model.size() + 1);
                auto data = pattern(len, unsigned(step) + 99);
                ASSERT_EQ(0, b.writeAt(int64_t(off), data.data(), int64_t(len)));
                if (off + len > model.size())
                    model.resize(off + len);
                std::copy(data.begin(), data.end(), model.begin() + long(off));
            } else {
                std::size_t off = rng() % (model.size() + 1);
                // Reads are cut at the end because readAt refuses a range that passes it; at the
                // end itself this leaves an empty read.
                len = std::min(len, model.size() - off);
                std::vector<char> out(len);
                ASSERT_EQ(0, b.readAt(int64_t(off), out.data(), int64_t(len)));
                ASSERT_TRUE(std::equal(out.begin(), out.end(), model.begin() + long(off)))
                    << "block " << blockSize << " step " << step << " off " << off << " len " << len;
            }
            ASSERT_EQ(int64_t(model.size()), b.dataLength());
        }
    }
}

} // namespace
