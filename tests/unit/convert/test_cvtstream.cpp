// SQLGetData of long values held in data sources: chunks through the stream converters, joined
// back, with the lengths each chunk reports.
#include <cstring>
#include <memory>
#include <sql.h>
#include <sqlext.h>
#include <string>

#include "basechar.h"
#include "basecvts.h"
#include "cvtfixture.h"
#include "tfilsrc.h"
#include "xudatasource.h"

namespace {

using cvttest::EngineTest;
using cvttest::utf16le;

// Reads a long value to its end in buffers of a chosen size and joins the chunks. The tests repeat
// this over many sizes, so that cuts fall at different places within characters and hex pairs.
class StreamTest : public EngineTest {
protected:
    struct Joined {
        std::string value;
        // Cleared on the first length that differs from the expected one and never set again, so
        // it covers the whole read.
        bool lengthsRight = true;
        bool stuck = false;
        int rc = 0;
    };
    // The value in a memory source, or in a temporary file of small blocks.
    std::unique_ptr<XuDataSource> source(const std::string &data, int64_t block) {
        // Block size 0 selects the memory source; any other value is the block size of the
        // temporary file.
        if (!block) {
            auto *s = new XuMemorySource;
            s->setData(data.data(), int64_t(data.size()), false);
            return std::unique_ptr<XuDataSource>(s);
        }
        auto *s = new XuTmpFileSource(block);
        EXPECT_EQ(s->append(data.data(), int64_t(data.size())), 0);
        // Writing has to be finished before the stream starts to read from the source.
        EXPECT_EQ(s->finishWriting(), 0);
        return std::unique_ptr<XuDataSource>(s);
    }
    // Pass knownTotal as the full output size in bytes if the stream can know it in advance, or -1
    // if it can be known only by converting everything.
    Joined getAll(const BaseCvtColumn &col, int32_t cType, const std::string &data, int64_t block,
                  int64_t size, int64_t knownTotal) {
        Joined j;
        // Declared before the stream, which gets just a raw pointer, so the source is destroyed
        // after it.
        auto src = source(data, block);
        BaseCvtStream stream;
        EXPECT_EQ(stream.start(&ctx, col, cType, src.get(), int64_t(data.size()), nullptr), 0);
        int unit = cType == SQL_C_WCHAR ? 2 : 1;
        // The limit keeps a stream that never reports its end from hanging the test.
        for (int call = 0; call < 5000; ++call) {
            clear();
            std::memset(buf, '#', sizeof buf);
            int64_t len = -77;
            BaseOutString out(buf, size, &len, nullptr, terminatorWidthForCType(ctx.wideCodePage, cType));
            int rc = stream.nextChunk(out);
            // 100 is SQL_NO_DATA: the previous call delivered the last chunk.
            if (rc == 100)
                return j;
            if (rc) {
                j.rc = rc;
                return j;
            }
            bool more = states() == "01004";
            std::string chunk;
            if (cType == SQL_C_BINARY) {
                // Binary data has no terminator, so a cut chunk fills the whole buffer and the
                // last one has len bytes.
                chunk.assign(buf, size_t(more ? size : len));
            } else {
                Result r{0, std::string(buf, size_t(size)), len, 0};
                chunk = text(r, unit);
            }
            // With a known total, the length is what remained before this chunk: 41 binary bytes
            // in 6-byte buffers report 41, 35, 29 and so on down to 5. Without one, a cut chunk
            // reports -4, SQL_NO_TOTAL, and the last its own size. This must run before the chunk
            // is appended.
            int64_t expected = knownTotal >= 0 ? knownTotal - int64_t(j.value.size())
                               : more          ? -4
                                               : int64_t(chunk.size());
            if (len != expected)
                j.lengthsRight = false;
            j.value += chunk;
            // More data was announced but none delivered; with the same buffer size, further calls
            // could go on like this without end.
            if (more && chunk.empty()) {
                j.stuck = true;
                return j;
            }
        }
        return j;
    }
};

// Mixes UTF-8 characters of one to four bytes. The literal is split before e, which would
// otherwise extend the hex escape.
const std::string kText = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 Gr\xC3\xBC\xC3\x9F"
                          "e \xE6\x97\xA5\xE6\x9C\xAC z";

TEST_F(StreamTest, TextIntoWideAndSamePageChunks) {
    BaseCvtColumn col{SQL_LONGVARCHAR, 100000, 0, 0, CP_UTF8};
    char16_t wide[64];
    XUSIZE_T total = 0;
    int truncated = 0;
    // Converting the whole text in one call gives the value that the joined chunks have to match.
    ASSERT_EQ(convertTextToBuffer(CP_UTF8, kText.data(), kText.size(), CP_UTF16LE,
                                  reinterpret_cast<char *>(wide), sizeof wide, 1, &total, &truncated, &set),
              0);
    std::string expectedWide(reinterpret_cast<char *>(wide), total);
    for (int64_t block : {0, 3}) {
        // Six bytes is the least that always makes progress: a surrogate pair takes four and the
        // wide terminator two. File blocks of 3 bytes also split the four-byte character.
        for (int64_t size = 6; size < 70; ++size) {
            SCOPED_TRACE(size);
            Joined w = getAll(col, SQL_C_WCHAR, kText, block, size, -1);
            ASSERT_EQ(w.rc, 0);
            ASSERT_FALSE(w.stuck);
            EXPECT_EQ(w.value, expectedWide);
            EXPECT_TRUE(w.lengthsRight);
            Joined n = getAll(col, SQL_C_CHAR, kText, block, size, int64_t(kText.size()));
            ASSERT_EQ(n.rc, 0);
            ASSERT_FALSE(n.stuck);
            EXPECT_EQ(n.value, kText);
            EXPECT_TRUE(n.lengthsRight);
        }
    }
}

TEST_F(StreamTest, TextIntoApplicationPages) {
    const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E abc \xE3\x81\x82";
    const std::string latin = "caf\xC3\xA9 \xE2\x82\xAC"
                              "5 \xC3\xBC";
    BaseCvtColumn col{SQL_LONGVARCHAR, 100000, 0, 0, CP_UTF8};
    for (int64_t page : {int64_t(2024), int64_t(2252)}) {
        const std::string &text = page == 2024 ? japanese : latin;
        ctx.appCodePage = page;
        char whole[64];
        XUSIZE_T total = 0;
        int truncated = 0;
        ASSERT_EQ(convertTextToBuffer(CP_UTF8, text.data(), text.size(), page, whole, sizeof whole, 1, &total,
                                      &truncated, &set),
                  0);
        // Starts at 3, which leaves two bytes for text beside the terminator. The file blocks of 2
        // bytes split each three-byte UTF-8 character.
        for (int64_t size = 3; size < 30; ++size) {
            SCOPED_TRACE(size);
            Joined j = getAll(col, SQL_C_CHAR, text, 2, size, -1);
            ASSERT_EQ(j.rc, 0);
            ASSERT_FALSE(j.stuck);
            EXPECT_EQ(j.value, std::string(whole, total));
        }
    }
}

TEST_F(StreamTest, BinaryAsHexAndCopied) {
    std::string bytes;
    for (int i = 0; i < 41; ++i)
        bytes += char(i * 53 + 7);
    static const char d[] = "0123456789ABCDEF";
    std::string hex;
    // The unsigned type matters: a negative char would give a negative index into the digits.
    for (unsigned char c : bytes) {
        hex += d[c >> 4];
        hex += d[c & 15];
    }
    std::u16string wideHex(hex.begin(), hex.end());
    BaseCvtColumn col{SQL_LONGVARBINARY, 100000, 0, 0, CP_UTF8};
    for (int64_t block : {0, 5}) {
        for (int64_t size = 6; size < 50; ++size) {
            SCOPED_TRACE(size);
            Joined n = getAll(col, SQL_C_CHAR, bytes, block, size, int64_t(hex.size()));
            ASSERT_EQ(n.rc, 0);
            EXPECT_EQ(n.value, hex);
            EXPECT_TRUE(n.lengthsRight);
            // Each source byte becomes two digits of two bytes, so 41 bytes give a known total of
            // 164.
            Joined w = getAll(col, SQL_C_WCHAR, bytes, block, size, int64_t(4 * bytes.size()));
            ASSERT_EQ(w.rc, 0);
            EXPECT_EQ(w.value, utf16le(wideHex));
            EXPECT_TRUE(w.lengthsRight);
            Joined b = getAll(col, SQL_C_BINARY, bytes, block, size, int64_t(bytes.size()));
            ASSERT_EQ(b.rc, 0);
            EXPECT_EQ(b.value, bytes);
            EXPECT_TRUE(b.lengthsRight);
        }
    }
}

TEST_F(StreamTest, OnlyCharacterAndBinaryTargets) {
    BaseCvtColumn col{SQL_LONGVARBINARY, 100, 0, 0, CP_UTF8};
    XuMemorySource src;
    src.setData("ab", 2, false);
    BaseCvtStream stream;
    // The target type is refused at the start with 07006, before any chunk is requested.
    EXPECT_EQ(stream.start(&ctx, col, SQL_C_LONG, &src, 2, nullptr), 1);
    EXPECT_EQ(states(), "07006");
}

} // namespace
