// Data sources and sinks: memory, multi-block memory and temporary-file kinds.
#include "tfilsink.h"
#include "tfilsrc.h"
#include "xudatasink.h"
#include "xudatasource.h"

#include "currentlist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Byte i is (i * 37 + seed) mod 256, so seed 1 gives 1, 38, 75. 37 is odd, so no value repeats
// within 256 bytes, and a piece that is lost or shifted inside such a stretch shows in the
// comparison.
std::string bytes(std::size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = char((i * 37 + seed) & 0xFF);
    return s;
}

// Reads a source to its end in pieces of the given size.
std::string drain(XuDataSource &src, int64_t piece) {
    std::string out;
    std::vector<char> buf(std::size_t(piece) + 1);
    // The guard turns a source that never clears its more flag into a failed comparison instead of
    // a hang. It has to stay above the highest call count in use: 70000 bytes read in pieces of 1.
    for (int guard = 0; guard < 100000; ++guard) {
        int64_t got = -1;
        int32_t more = -1;
        EXPECT_EQ(0, src.read(buf.data(), piece, &got, &more));
        // The bytes are appended before the flag is looked at, because the last read may deliver
        // data and clear the flag in the same call.
        out.append(buf.data(), std::size_t(got));
        if (!more)
            break;
    }
    return out;
}

std::string drainBlocks(XuDataSource &src) {
    std::string out;
    for (int guard = 0; guard < 100000; ++guard) {
        const char *b = nullptr;
        int64_t n = 0;
        int32_t more = 0;
        EXPECT_EQ(0, src.nextBlock(&b, &n, &more));
        // A null block is accepted for empty data. The literal keeps append from getting a null
        // pointer and fits only when n is 0.
        out.append(b ? b : "", std::size_t(n));
        if (!more)
            break;
    }
    return out;
}

TEST(MemoryStreams, SinkTruncatesAndSourceLendsAll) {
    char buf[10];
    XuMemorySink sink;
    sink.setBuffer(buf, 10);
    std::string d = bytes(15);
    // Writing 15 bytes into a buffer of 10 still returns 0. The loss shows only in truncated(),
    // while used() stops at 10.
    ASSERT_EQ(0, sink.write(d.data(), 15, 0));
    EXPECT_EQ(10, sink.used());
    EXPECT_EQ(1, sink.truncated());
    EXPECT_EQ(0, memcmp(buf, d.data(), 10));

    XuMemorySource src;
    src.setData(d.data(), int64_t(d.size()), false);
    // There is no rewind between the two rounds, and the piecewise drain below still starts at the
    // first byte, so lending the block must not move the read position.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(d, drainBlocks(src)); // the whole data every time
    EXPECT_EQ(d, drain(src, 4));

    XuMemorySource empty;
    // The outputs start at -1, so a read that returns 0 without setting them fails the checks. A
    // source that was never given data must report 0 bytes and no more.
    int64_t got = -1;
    int32_t more = -1;
    ASSERT_EQ(0, empty.read(buf, 10, &got, &more));
    EXPECT_EQ(0, got);
    EXPECT_EQ(0, more);
}

TEST(MultiMemoryStreams, SinkAndSourceAcrossBlocks) {
    XuMultiMemorySink sink(16);
    std::string d = bytes(50);
    // With blocks of 16, the first write fills block 0 and puts 4 bytes in block 1. The second
    // adds 12 there, 16 in block 2 and 2 in block 3, which makes four blocks.
    ASSERT_EQ(0, sink.write(d.data(), 20, 1));
    ASSERT_EQ(0, sink.write(d.data() + 20, 30, 0));
    EXPECT_EQ(50, sink.total());
    ASSERT_EQ(4, sink.blockCount());
    std::string joined;
    for (int64_t i = 0; i < 4; ++i)
        joined.append(sink.blockAt(i), std::size_t(i < 3 ? 16 : 2));
    EXPECT_EQ(d, joined);

    XuMultiMemorySource src(16);
    for (int i = 0; i < 4; ++i) {
        void *b = streamAlloc(16);
        // The last block gets 2 bytes, since 3 * 16 + 16 would run past the 50 bytes of d. Its
        // other 14 bytes stay unset, and setLength(50) keeps them out of the data.
        memcpy(b, d.data() + i * 16, i < 3 ? 16 : 2);
        ASSERT_EQ(0, src.addBlock(b));
    }
    src.setLength(50);
    EXPECT_EQ(d, drainBlocks(src));
    ASSERT_EQ(0, src.rewind());
    // The pieces lie below, at and just above the block size, and beyond the whole length. Each
    // drain leaves the source at its end, so the comma expression rewinds first.
    for (int64_t piece : {1, 5, 16, 17, 64})
        EXPECT_EQ(d, (src.rewind(), drain(src, piece))) << piece;
}

struct SinkCase {
    int64_t blockSize;
    int64_t length;
    bool viaBuffers; // fill by getBuffer/commit instead of write
    // True in the cases below exactly when length exceeds blockSize: 16 bytes in a block of 16
    // stay in memory, and the 17th forces a file.
    bool expectFile;
};

class TmpFileSinkCases : public ::testing::TestWithParam<SinkCase> {};

TEST_P(TmpFileSinkCases, SourceReadsBackEverything) {
    const SinkCase c = GetParam();
    XuTmpFileSink sink(c.blockSize);
    ASSERT_EQ(0, sink.open());
    std::string d = bytes(std::size_t(c.length), 3);
    for (int round = 0; round < 2; ++round) { // the second round reuses the discarded sink
        std::size_t at = 0;
        // The second condition lets empty data through once, so the sink still gets a final call
        // with 0 bytes. As at stays 0 then, the break at the end of the body is what stops the
        // loop.
        while (at < d.size() || at == 0) {
            if (c.viaBuffers) {
                char *b;
                int64_t room;
                int32_t ext;
                ASSERT_EQ(0, sink.getBuffer(&b, &room, &ext));
                // The room offered can exceed what is left, so the last piece is cut to the
                // remaining bytes and commit is told the true count.
                std::size_t n = std::min<std::size_t>(std::size_t(room), d.size() - at);
                memcpy(b, d.data() + at, n);
                at += n;
                ASSERT_EQ(0, sink.commit(int64_t(n), at < d.size()));
            } else {
                // 7 does not divide 16, so writes straddle block boundaries: the third one covers
                // bytes 14 to 20.
                std::size_t n = std::min<std::size_t>(7, d.size() - at);
                // The position moves first so that the flag in the call is false exactly on the
                // last piece. The data pointer therefore steps back by n.
                at += n;
                ASSERT_EQ(0, sink.write(d.data() + at - n, int64_t(n), at < d.size()));
            }
            if (d.empty())
                break;
        }
        EXPECT_EQ(c.expectFile, sink.hasFile());
        XuTmpFileSource src;
        ASSERT_EQ(0, sink.toSource(&src));
        EXPECT_EQ(c.length, src.length());
        for (int64_t piece : {int64_t(1), c.blockSize, c.blockSize + 1, int64_t(1000)}) {
            ASSERT_EQ(0, src.rewind());
            EXPECT_EQ(d, drain(src, piece)) << "piece " << piece;
        }
        ASSERT_EQ(0, src.rewind());
        EXPECT_EQ(d, drainBlocks(src));
        // The sink was opened once, before the loop, so discard must leave it ready for new writes
        // without another open.
        ASSERT_EQ(0, sink.discard());
        d = bytes(std::size_t(c.length), 77); // different bytes: stale data would show
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TmpFileSinkCases,
                         ::testing::Values(SinkCase{16, 16, false, false}, SinkCase{16, 17, false, true},
                                           SinkCase{16, 0, false, false}, SinkCase{16, 100, false, true},
                                           SinkCase{16, 100, true, true}, SinkCase{16, 16, true, false},
                                           SinkCase{1, 9, false, true}, SinkCase{4096, 70000, true, true}));

TEST(TmpFileStreams, BorrowedSourceFailsAfterSinkLetsGo) {
    CurrentList current;
    XuTmpFileSink sink(8);
    std::string d = bytes(30);
    ASSERT_EQ(0, sink.write(d.data(), 30, 0));
    XuTmpFileSource src;
    ASSERT_EQ(0, sink.toSource(&src));
    EXPECT_EQ(1, src.borrowed());
    char buf[8];
    int64_t got;
    int32_t more;
    // One good read comes first, so the failure after release can only come from the sink letting
    // go.
    ASSERT_EQ(0, src.read(buf, 8, &got, &more));
    ASSERT_EQ(0, sink.release()); // would free the block and file under the reader
    EXPECT_EQ(1, src.read(buf, 8, &got, &more));
    EXPECT_EQ(2762u, lastMessageNumber());

    // A source that dies first unregisters itself: the sink's later release touches nothing.
    {
        XuTmpFileSource shortLived;
        // The released sink takes new data here without being opened again.
        ASSERT_EQ(0, sink.write(d.data(), 30, 0));
        ASSERT_EQ(0, sink.toSource(&shortLived));
    }
    EXPECT_EQ(0, sink.release());
}

TEST(TmpFileStreams, SourceFilledByAppend) {
    // The block size is 16 and appends carry up to 13 bytes, so 16 is 13 + 3 and just fits, while
    // 17 is 13 + 4 and needs the file. With 0 nothing is appended, and finishWriting alone must
    // give a readable empty source.
    for (int64_t total : {0, 5, 16, 17, 40, 1000}) {
        XuTmpFileSource src(16);
        std::string d = bytes(std::size_t(total), 5);
        for (std::size_t at = 0; at < d.size(); at += 13)
            ASSERT_EQ(0, src.append(d.data() + at, int64_t(std::min<std::size_t>(13, d.size() - at))));
        ASSERT_EQ(0, src.finishWriting());
        EXPECT_EQ(total > 16, src.hasFile());
        EXPECT_EQ(d, drain(src, 5)) << total;
        ASSERT_EQ(0, src.rewind());
        EXPECT_EQ(d, drainBlocks(src)) << total;
        src.clear();
        EXPECT_EQ(0, src.length());
    }
}

} // namespace
