// SQLGetData in chunks: long character and binary values returned in small buffers and joined
// back into the whole value, in every application code page, with the lengths of every chunk.
#include <cstring>
#include <sql.h>
#include <sqlext.h>
#include <string>
#include <vector>

#include "basechar.h"
#include "cvtfixture.h"

namespace {

using cvttest::EngineTest;
using cvttest::utf16le;

class ChunksTest : public EngineTest {
protected:
    // An empty failure means the loop ended properly; otherwise it holds the states of a failed
    // call or a short reason. The test must check it before value, which is incomplete after a
    // failure.
    struct Joined {
        std::string value;
        int chunks = 0;
        bool lengthsRight = true;
        std::string failure;
    };
    // Calls the conversion as SQLGetData would until a chunk comes without 01004.
    Joined getAll(const BaseCvtColumn &col, int32_t cType, const std::string &src, int32_t srcClass,
                  int64_t bufferLength, int64_t expectedTotal) {
        Joined j;
        BaseCvtChunks chunks;
        chunks.startColumn();
        int unit = cType == SQL_C_WCHAR ? 2 : 1;
        // The length the next call has to report: the bytes still to come before that call, not
        // the bytes it returns. It starts as the whole value and shrinks with each chunk.
        int64_t remaining = expectedTotal;
        // Bounds the loop, so a conversion that keeps reporting truncation ends as "endless" and
        // does not hang the test run.
        for (int guard = 0; guard < 10000; ++guard) {
            // Drops the 01004 of the previous chunk; without this, states() below would no longer
            // describe this call alone.
            clear();
            Result r = fetch(col, cType, src.data(), src.size(), srcClass, bufferLength, &chunks);
            if (r.rc) {
                j.failure = states();
                return j;
            }
            ++j.chunks;
            if (r.length != remaining)
                j.lengthsRight = false;
            bool cut = states() == "01004";
            // Binary data has no terminator, so the chunk is as long as the buffer or the
            // remaining length, whichever is smaller. With 1000 bytes left and a buffer of 64 that
            // is 64; with 40 left it is 40.
            std::string chunk = cType == SQL_C_BINARY
                                    ? r.bytes.substr(0, size_t(std::min<int64_t>(bufferLength, r.length)))
                                    : text(r, unit);
            j.value += chunk;
            // The finished flag and the 01004 state must agree: a chunk that was cut leaves it at
            // 0, the last one sets it to 1.
            if (chunks.finished != (cut ? 0 : 1))
                j.failure = "finished flag wrong";
            if (!cut)
                return j;
            // A cut chunk without data would make the next call return the same again, so the loop
            // stops here.
            if (chunk.empty()) {
                j.failure = "no progress";
                return j;
            }
            // Has to run before the next expected length is worked out, since that reads
            // chunks.offset.
            chunks.advanceChunk();
            // Binary chunks move by source bytes; hexadecimal text has 2 or 4 bytes per byte.
            int64_t perByte =
                srcClass == VC_RAW && cType != SQL_C_BINARY ? expectedTotal / int64_t(src.size()) : 1;
            // For 37 binary bytes fetched as UTF-16 hexadecimal the total is 148, so perByte is
            // 148 / 37 = 4. Once one source byte has been delivered, 148 - 4 * 1 = 144 must be
            // left.
            remaining = expectedTotal - perByte * int64_t(chunks.offset);
            if (chunks.convertedLength < 0 && srcClass != VC_RAW && col.codePage != targetPage(cType))
                remaining = -1; // not checked: converted straight and cut (no copy kept)
        }
        j.failure = "endless";
        return j;
    }
    int64_t targetPage(int32_t cType) { return cType == SQL_C_WCHAR ? ctx.wideCodePage : ctx.appCodePage; }
    // Converts the value in one call to get the reference that the joined chunks are compared
    // with. The result is built from the returned length, so the zero bytes of UTF-16 survive. New
    // texts must fit into the 4096 bytes in every target page.
    std::string convertWhole(const std::string &src, int64_t dst) {
        char out[4096];
        XUSIZE_T total = 0;
        int truncated = 0;
        EXPECT_EQ(convertTextToBuffer(CP_UTF8, src.data(), src.size(), dst, out, sizeof out, 1, &total,
                                      &truncated, &set),
                  0);
        return std::string(out, total);
    }
};

// Four bytes hold three characters and the terminator. The first call reports all 10 bytes, the
// second 10 - 3 = 7, and it continues at "345".
TEST_F(ChunksTest, TenBytesInFourByteBuffer) {
    BaseCvtColumn col{SQL_VARCHAR, 100, 0, 0, CP_UTF8};
    BaseCvtChunks chunks;
    chunks.startColumn();
    Result r = fetch(col, SQL_C_CHAR, "0123456789", 10, VC_TEXT, 4, &chunks);
    EXPECT_EQ(text(r), "012");
    EXPECT_EQ(r.length, 10);
    EXPECT_EQ(states(), "01004");
    chunks.advanceChunk();
    clear();
    r = fetch(col, SQL_C_CHAR, "0123456789", 10, VC_TEXT, 4, &chunks);
    EXPECT_EQ(text(r), "345");
    EXPECT_EQ(r.length, 7);
}

struct TextCase {
    const char *name;
    std::string utf8;
};

// Grouped by the number of UTF-8 bytes per character, so that growing buffers put the cut at each
// position within a character. Some literals are split before a letter such as a, b or e: a
// hexadecimal escape takes in all hex digits that follow, so "\xA7a" would be read as one escape.
const TextCase texts[] = {
    {"ascii", "The quick brown fox jumps over the lazy dog, 0123456789 times."},
    {"twoByte", "\xC3\xA9t\xC3\xA9 \xC3\xA0 la pla\xC3\xA7"
                "a, \xC3\xBC"
                "ber \xC3\xB1o\xC3\xB1o \xC3\xA9\xC3\xA9\xC3\xA9"},
    {"threeByte", "\xE2\x82\xAC"
                  "1 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD"
                  "\xE3\x82\xB9\xE3\x83\x88 \xE2\x82\xAC\xE2\x82\xAC"},
    {"fourByte", "a\xF0\x9F\x98\x80\xF0\x9F\x98\x81 b \xF0\x9F\x8E\x89\xF0\x9F\x8E\x89\xF0\x9F\x8E\x89 "
                 "c\xF0\x9F\x98\x80"},
};

struct Target {
    const char *name;
    int32_t cType;
    int64_t appCodePage;
    int32_t appMaxBytes;
    int64_t minBuffer; // smallest buffer that holds one character and the terminator
};

// The smallest buffers follow from the longest character: 4 + 1 bytes for UTF-8, a surrogate pair
// and a 2-byte terminator (4 + 2) for UTF-16, 1 + 1 for the single-byte page and 2 + 1 for the
// double-byte page. With less, a chunk could come back empty and getAll would report "no
// progress".
const Target targets[] = {
    {"charUtf8", SQL_C_CHAR, CP_UTF8, 4, 5},
    {"wchar", SQL_C_WCHAR, CP_UTF8, 4, 6},
    {"char1252", SQL_C_CHAR, 2252, 1, 2},
    {"charWin31J", SQL_C_CHAR, 2024, 2, 3},
};

class ChunkMatrix : public ChunksTest, public ::testing::WithParamInterface<std::tuple<TextCase, Target>> {};

// Only what each page can show: windows-1252 has no CJK or emoji, Windows-31J no emoji.
std::vector<std::tuple<TextCase, Target>> representable() {
    std::vector<std::tuple<TextCase, Target>> out;
    for (const TextCase &t : texts)
        for (const Target &g : targets) {
            // Wraps the literal in std::string to compare the characters; two const char pointers
            // would be compared by address. A renamed row in texts must be renamed here too, or
            // its exclusion is lost.
            bool cjk = t.name == std::string("threeByte"), emoji = t.name == std::string("fourByte");
            if ((g.appCodePage == 2252 && (cjk || emoji)) || (g.appCodePage == 2024 && emoji))
                continue;
            out.emplace_back(t, g);
        }
    return out;
}

TEST_P(ChunkMatrix, JoinedBackIntoTheWholeValue) {
    const TextCase &tc = std::get<0>(GetParam());
    const Target &tg = std::get<1>(GetParam());
    ctx.appCodePage = tg.appCodePage;
    ctx.appMaxBytes = tg.appMaxBytes;
    std::string whole = convertWhole(tc.utf8, tg.cType == SQL_C_WCHAR ? CP_UTF16LE : tg.appCodePage);
    BaseCvtColumn col{SQL_LONGVARCHAR, 100000, 0, 0, CP_UTF8};
    // Runs from the smallest usable buffer to one that takes the whole value and its terminator,
    // so the last rounds also cover a value that arrives in a single call.
    for (int64_t size = tg.minBuffer; size <= int64_t(whole.size()) + 4; ++size) {
        SCOPED_TRACE(size);
        Joined j = getAll(col, tg.cType, tc.utf8, VC_TEXT, size, int64_t(whole.size()));
        ASSERT_EQ(j.failure, "");
        EXPECT_EQ(j.value, whole);
        EXPECT_TRUE(j.lengthsRight);
    }
}

// Builds names such as ascii_charUtf8. GoogleTest wants them unique and made of letters, digits
// and underscores, which limits the name fields of both tables.
INSTANTIATE_TEST_SUITE_P(Pages, ChunkMatrix, ::testing::ValuesIn(representable()), [](const auto &info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
});

TEST_F(ChunksTest, UtfSixteenColumnIntoNarrowChunks) {
    std::string src = utf16le(u"gr\u00fc\u00dfe \U0001F600 \u65e5\u672c");
    BaseCvtColumn col{SQL_WLONGVARCHAR, 1000, 0, 0, CP_UTF16LE};
    std::string whole = "gr\xC3\xBC\xC3\x9F"
                        "e \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC";
    // The text takes 19 bytes in UTF-8, so sizes 5 to 19 need several chunks and from 20 on one is
    // enough. Only the joined value is compared in this loop, not the lengths.
    for (int64_t size = 5; size < 30; ++size) {
        SCOPED_TRACE(size);
        Joined j = getAll(col, SQL_C_CHAR, src, VC_TEXT, size, int64_t(whole.size()));
        ASSERT_EQ(j.failure, "");
        EXPECT_EQ(j.value, whole);
    }
    // Same page: surrogate pairs are never split between chunks.
    for (int64_t size = 6; size < 30; ++size) {
        SCOPED_TRACE(size);
        Joined j = getAll(col, SQL_C_WCHAR, src, VC_TEXT, size, int64_t(src.size()));
        ASSERT_EQ(j.failure, "");
        EXPECT_EQ(j.value, src);
        EXPECT_TRUE(j.lengthsRight);
    }
}

// Builds the expected text without the conversion under test. The loop variable is unsigned,
// because a negative char would give a negative index after the shift. The byte 0xAB becomes "AB".
std::string hexOf(const std::string &bytes) {
    static const char d[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

TEST_F(ChunksTest, BinaryAsHexInEverySize) {
    // The step 37 is odd, so the 37 bytes are all different modulo 256, and a byte that is
    // skipped, repeated or swapped shows up in the joined text.
    std::string bytes;
    for (int i = 0; i < 37; ++i)
        bytes += char(i * 37 + 11);
    std::string hex = hexOf(bytes);
    BaseCvtColumn col{SQL_LONGVARBINARY, 1000, 0, 0, CP_UTF8};
    // Three bytes are the minimum: the two digits of one source byte and the terminator. The whole
    // text has 74 digits, so even the largest buffer here needs more than one call.
    for (int64_t size = 3; size < 40; ++size) {
        SCOPED_TRACE(size);
        Joined narrow = getAll(col, SQL_C_CHAR, bytes, VC_RAW, size, int64_t(hex.size()));
        ASSERT_EQ(narrow.failure, "");
        EXPECT_EQ(narrow.value, hex);
        EXPECT_TRUE(narrow.lengthsRight);
    }
    // Widening character by character is enough, since hexadecimal digits are plain ASCII.
    std::u16string wideHex(hex.begin(), hex.end());
    // UTF-16 hexadecimal: every source byte once, none skipped, also in odd buffer sizes.
    for (int64_t size = 6; size < 60; ++size) {
        SCOPED_TRACE(size);
        Joined wide = getAll(col, SQL_C_WCHAR, bytes, VC_RAW, size, int64_t(4 * bytes.size()));
        ASSERT_EQ(wide.failure, "");
        EXPECT_EQ(wide.value, utf16le(wideHex));
        EXPECT_TRUE(wide.lengthsRight);
    }
}

TEST_F(ChunksTest, BinaryChunks) {
    std::string bytes(1000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    BaseCvtColumn col{SQL_LONGVARBINARY, 100000, 0, 0, CP_UTF8};
    // Without a terminator a buffer of 1 still makes progress and 1000 takes everything at once.
    // With 999 a last chunk of a single byte remains.
    for (int64_t size : {1, 7, 64, 999, 1000, 1001}) {
        SCOPED_TRACE(size);
        Joined j = getAll(col, SQL_C_BINARY, bytes, VC_RAW, size, int64_t(bytes.size()));
        ASSERT_EQ(j.failure, "");
        EXPECT_EQ(j.value, bytes);
        EXPECT_TRUE(j.lengthsRight);
    }
}

// Takes the bytes to UTF-16 hexadecimal as a result column and back as a parameter. The source
// needs its explicit length of 7, because it starts with a zero byte and would otherwise be an
// empty string.
TEST_F(ChunksTest, HexBackToBinary) {
    std::string bytes("\x00\x01\x7F\x80\xFE\xFF\x10", 7);
    BaseCvtColumn col{SQL_VARBINARY, 100, 0, 0, CP_UTF8};
    Result r = fetch(col, SQL_C_WCHAR, bytes.data(), bytes.size(), VC_RAW, 100);
    ASSERT_EQ(r.rc, 0);
    std::string wideHex = text(r, 2);
    unsigned char back[16];
    XUSIZE_T len = 0;
    ASSERT_EQ(convertParameterToSql(&ctx, SQL_C_WCHAR, col, wideHex.data(), wideHex.size(), VC_RAW, 0, back,
                                    &len, sizeof back, -1, 1),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back), len), bytes);
}

} // namespace
