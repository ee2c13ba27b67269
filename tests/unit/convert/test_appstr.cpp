// Application texts and output buffers: lengths, NULLs, indicators, truncation and terminators.
#include <cstring>
#include <string>

#include "basestr.h"
#include "cvtstates.h"
#include "xumemory.h"

namespace {

using ConvTest = cvttest::StateTest;

// Wraps application memory in input texts and output buffers and checks what reaches the buffer,
// the length, the indicator and the error list. The input side settles a length from a count or a
// terminator and copies when it needs a terminator of its own. The output side writes what fits,
// reports the full length and posts 01004 for a cut. Buffers are mostly filled with '#' first, so
// that a write past the given size shows. Records pile up in the fixture's list, so a test with
// several writes calls clear() before checking states() again.
class AppStringTest : public ConvTest {};

TEST_F(AppStringTest, InputTextLengths) {
    const char16_t text[] = u"abc\0def";
    // The terminated form stops at the embedded zero and gives 3, while the count of 7 below takes
    // in the zero and "def".
    BaseInStringW nts(text, BASE_SQL_NTS);
    EXPECT_EQ(nts.length, 3u);
    BaseInStringW counted(text, 7);
    EXPECT_EQ(counted.length, 7u);
    BaseInStringW nullText(nullptr, BASE_SQL_NTS);
    EXPECT_EQ(nullText.length, 0u);
    // A null text has length 0 even when the caller passes a count.
    BaseInStringW nullCounted(nullptr, 12);
    EXPECT_EQ(nullCounted.length, 0u);

    BaseInString narrow("hello", BASE_SQL_NTS);
    EXPECT_EQ(narrow.length, 5u);
    BaseInString narrowCounted("hello", 2);
    EXPECT_EQ(narrowCounted.length, 2u);
    // The caller's own argument is kept beside the resolved length.
    EXPECT_EQ(narrowCounted.givenLength, 2);
    BaseInString narrowNull(nullptr, BASE_SQL_NTS);
    EXPECT_EQ(narrowNull.length, 0u);
}

TEST_F(AppStringTest, TerminatedTextNeverWritesTheApplicationBuffer) {
    char16_t app[] = {u'a', u'b', u'c', u'd', 0};
    BaseInStringW counted(app, 2);
    // Unit 2 of the application's text is 'c', so terminating in place would destroy it; a copy
    // holds "ab" instead.
    const char16_t *t = counted.terminatedText();
    ASSERT_NE(t, nullptr);
    EXPECT_NE(t, app);
    EXPECT_EQ(std::u16string(t), u"ab");
    EXPECT_EQ(app[2], u'c');
    EXPECT_EQ(counted.terminatedText(), t); // the copy is kept

    BaseInStringW nts(app, BASE_SQL_NTS);
    // Text that is already terminated needs no copy, and the application's own pointer comes back.
    EXPECT_EQ(nts.terminatedText(), app);

    ramTestFailAllocations(1);
    // A counted text is used because it has to allocate its copy; the failed allocation shows as a
    // null result.
    BaseInStringW failing(app, 3);
    EXPECT_EQ(failing.terminatedText(), nullptr);
    ramTestFailAllocations(0);
}

// One write into a buffer: what lands in the buffer, the length and indicator, the warning.
struct ByteCase {
    const char *name;
    const char *data;
    XUSIZE_T n;
    int terminate;
    uint32_t width;
    int64_t bufferLength;
    const char *expected; // buffer content, '#' untouched
    XUSIZE_T expectedBytes;
    bool truncated;
};

// The terminator takes its full width out of the buffer: in cutWide, 4 bytes less 2 leave "ab" and
// two zeros. A buffer smaller than the terminator is filled with zeros, as in width2In1Byte. Empty
// text in a zero buffer counts as cut when a terminator is wanted, and as complete when it is not.
// Without termination the width plays no part. The byte counts are explicit because the expected
// contents hold zeros.
const ByteCase byteCases[] = {
    {"fits", "abcd", 4, 1, 1, 8, "abcd\0###", 8, false},
    {"exact", "abcd", 4, 1, 1, 5, "abcd\0", 5, false},
    {"cut", "abcdef", 6, 1, 1, 4, "abc\0", 4, true},
    {"cutWide", "abcdef", 6, 1, 2, 4, "ab\0\0", 4, true},
    {"unterminated", "abcdef", 6, 0, 1, 4, "abcd", 4, true},
    {"unterminatedFits", "abcd", 4, 0, 2, 4, "abcd", 4, false},
    {"width2In1Byte", "abc", 3, 1, 2, 1, "\0", 1, true},
    {"width3In2Bytes", "abc", 3, 1, 3, 2, "\0\0", 2, true},
    {"emptyNoTermZeroBuffer", "", 0, 0, 1, 0, "", 0, false},
    {"emptyTermZeroBuffer", "", 0, 1, 1, 0, "", 0, true},
};

class WriteBytesTest : public ConvTest, public ::testing::WithParamInterface<ByteCase> {};

TEST_P(WriteBytesTest, Writes) {
    const ByteCase &c = GetParam();
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    // Both start at 77, so the length and the 0 in the indicator must have been stored by the
    // write.
    int64_t len = 77, ind = 77;
    BaseOutString out(buf, c.bufferLength, &len, &ind);
    out.writeBytes(c.data, c.n, c.terminate, c.width);
    EXPECT_EQ(std::string(buf, c.expectedBytes), std::string(c.expected, c.expectedBytes));
    EXPECT_EQ(len, int64_t(c.n)); // the full length, also when cut
    EXPECT_EQ(ind, 0);
    EXPECT_EQ(states(), c.truncated ? "01004" : "");
    if (c.truncated) {
        EXPECT_TRUE(lastIsWarning());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteBytesTest, ::testing::ValuesIn(byteCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppStringTest, WideTextCutsWholeUnits) {
    const char16_t text[] = u"hello";
    unsigned char buf[8];
    std::memset(buf, '#', sizeof buf);
    int64_t len = 0;
    // Of 7 bytes, 6 make whole units: two for "he" and one for the terminator, so byte 6 stays
    // untouched. The length counts units, 5, not bytes.
    BaseOutString out(buf, int64_t(7), &len, nullptr);
    out.writeWideText(text, 5);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(std::memcmp(buf, text, 4), 0);
    EXPECT_EQ(buf[4], 0);
    EXPECT_EQ(buf[5], 0);
    EXPECT_EQ(buf[6], '#');
    EXPECT_EQ(states(), "01004");

    clear();
    std::memset(buf, '#', sizeof buf);
    // Three units and the terminator fill the 8 bytes exactly, which is no cut.
    BaseOutString fits(buf, int64_t(8), &len, nullptr);
    fits.writeWideText(u"abc", 3);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(buf)), u"abc");
    EXPECT_EQ(states(), "");

    // Even empty text is reported as cut here, since the terminator has no room.
    BaseOutString empty(buf, int64_t(0), &len, nullptr);
    empty.writeWideText(u"", 0);
    EXPECT_EQ(states(), "01004");

    clear();
    std::memset(buf, '#', sizeof buf);
    // Half a unit is all there is, so a single zero byte is written and the next byte is left
    // alone.
    BaseOutString one(buf, int64_t(1), &len, nullptr);
    one.writeWideText(u"ab", 2);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], '#');
}

// A cut never keeps the first half of a surrogate pair without its second.
TEST_F(AppStringTest, WideTextCutKeepsSurrogatePairsWhole) {
    const char16_t text[] = u"a\U0001F600b"; // a, pair, b
    // In 6 bytes there is room for two units before the terminator, 'a' and the high surrogate,
    // and the latter is dropped. With 8 bytes the pair fits whole and only 'b' is lost.
    const struct {
        int64_t bufferLength;
        size_t units; // units kept before the terminator
    } cases[] = {{4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 3}, {9, 3}};
    for (const auto &c : cases) {
        clear();
        char16_t buf[8];
        std::memset(buf, '#', sizeof buf);
        int64_t len = 0;
        BaseOutString out(buf, c.bufferLength, &len, nullptr);
        out.writeWideText(text, 4);
        EXPECT_EQ(len, 4);
        EXPECT_EQ(std::u16string(buf), std::u16string(text, c.units)) << c.bufferLength;
        EXPECT_EQ(states(), "01004");
    }
}

TEST_F(AppStringTest, SwappedRawBytes) {
    const unsigned char data[] = {1, 2, 3, 4, 5};
    unsigned char buf[5] = {};
    int64_t len = 0;
    BaseOutString out(buf, int64_t(5), &len, nullptr);
    // Bytes are swapped in pairs; the odd fifth byte has no partner and is copied as it is.
    out.writeRawBytes(data, 5, 0, 0, 1);
    const unsigned char expected[] = {2, 1, 4, 3, 5};
    EXPECT_EQ(std::memcmp(buf, expected, 5), 0);
    EXPECT_EQ(len, 5);
}

TEST_F(AppStringTest, NullAndIndicators) {
    char buf[4] = {'x', 'x', 'x', 'x'};
    int64_t len = 5, ind = 5;

    // Separate pointers: NULL goes to the indicator only.
    BaseOutString separate(buf, int64_t(4), &len, &ind, 2);
    // The argument is the number of zero bytes put into the buffer, so two are cleared and the
    // third keeps its 'x'.
    EXPECT_EQ(separate.writeNull(2), 0);
    EXPECT_EQ(ind, -1);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0);
    EXPECT_EQ(buf[2], 'x');

    // One location: it receives the one value.
    int64_t both = 9;
    BaseOutString same(buf, int64_t(4), &both, &both);
    // The indicator is dropped when it shares the length's address; otherwise its 0 would
    // overwrite the length 2 written below.
    EXPECT_EQ(same.indicator64, nullptr);
    same.writeBytes("ab", 2, 1, 1);
    EXPECT_EQ(both, 2);
    EXPECT_EQ(same.writeNull(1), 0);
    EXPECT_EQ(both, -1);

    // Only an indicator.
    int64_t only = 9;
    BaseOutString indicatorOnly(buf, int64_t(4), nullptr, &only);
    indicatorOnly.writeBytes("ab", 2, 1, 1);
    // Data stores 0 in a lone indicator, not the length.
    EXPECT_EQ(only, 0);
    EXPECT_EQ(indicatorOnly.writeNull(1), 0);
    EXPECT_EQ(only, -1);

    // 32-bit pointers.
    int32_t len32 = 3, ind32 = 3;
    BaseOutString narrow(buf, int64_t(4), &len32, &ind32);
    narrow.writeBytes("abcdef", 6, 1, 1);
    EXPECT_EQ(len32, 6);
    EXPECT_EQ(ind32, 0);
    // Six bytes into four posted a truncation, which would otherwise show up in the states() check
    // below.
    clear();

    // Neither: 22002, nothing written.
    buf[0] = 'x';
    // The cast picks the 64-bit overload, as a bare nullptr would also match the 32-bit one.
    BaseOutString none(buf, int64_t(4), static_cast<int64_t *>(nullptr), nullptr);
    EXPECT_EQ(none.writeNull(1), 1);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(states(), "22002");
    EXPECT_FALSE(lastIsWarning());
}

TEST_F(AppStringTest, SixteenBitLengths) {
    int16_t len = 0;
    char buf[4];
    BaseOutString out(buf, int16_t(4), &len);
    std::string big(40000, 'a');
    out.writeBytes(big.data(), big.size(), 1, 1);
    // 40000 does not fit 16 bits and wraps to -25536, so a caller with 16-bit lengths sees a
    // negative number for long data.
    EXPECT_EQ(len, int16_t(40000));
    EXPECT_EQ(out.bufferLength, 4);
    BaseOutString negative(buf, int16_t(-2), &len, 2);
    EXPECT_EQ(negative.bufferLength, -2); // sign-extended
    // A negative buffer length yields no room rather than a negative one.
    EXPECT_EQ(negative.room(-8), 0);
}

TEST_F(AppStringTest, RoomByCType) {
    char buf[8];
    BaseOutString narrow(buf, int64_t(8), static_cast<int64_t *>(nullptr), nullptr, 1);
    // Types 1 and -8 give up the terminator width passed to the constructor, 8 - 1 = 7, while type
    // 4 gets the whole buffer.
    EXPECT_EQ(narrow.room(1), 7);
    EXPECT_EQ(narrow.room(-8), 7);
    EXPECT_EQ(narrow.room(4), 8);
    BaseOutString wide(buf, int64_t(8), static_cast<int64_t *>(nullptr), nullptr, 2);
    EXPECT_EQ(wide.room(-8), 6);
    BaseOutString small(buf, int64_t(2), static_cast<int64_t *>(nullptr), nullptr, 2);
    // Two bytes hold just the wide terminator, leaving nothing for text.
    EXPECT_EQ(small.room(-8), 0);
    BaseOutString zero(buf, int64_t(0), static_cast<int64_t *>(nullptr), nullptr, 2);
    EXPECT_EQ(zero.room(4), 0);

    // For type -8 the width follows the code page, 2 for 1014 and 1 for 106; type 1 stays at 1 and
    // type 4 has no terminator.
    EXPECT_EQ(terminatorWidthForCType(1014, -8), 2u);
    EXPECT_EQ(terminatorWidthForCType(106, -8), 1u);
    EXPECT_EQ(terminatorWidthForCType(1014, 1), 1u);
    EXPECT_EQ(terminatorWidthForCType(1014, 4), 0u);
}

TEST_F(AppStringTest, TerminateAtMovesBack) {
    char buf[6];
    std::memset(buf, '#', sizeof buf);
    BaseOutString out(buf, int64_t(6), static_cast<int64_t *>(nullptr), nullptr);
    // Position 10 lies outside the 6 bytes, so the two zeros move back to 6 - 2 = 4.
    out.terminateAt(10, 2);
    EXPECT_EQ(buf[4], 0);
    EXPECT_EQ(buf[5], 0);
    EXPECT_EQ(buf[3], '#');
    out.terminateAt(2, 1);
    EXPECT_EQ(buf[2], 0);
    std::memset(buf, '#', sizeof buf);
    BaseOutString tiny(buf, int64_t(1), static_cast<int64_t *>(nullptr), nullptr);
    // A terminator wider than the buffer shrinks to the single byte there is.
    tiny.terminateAt(0, 3);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], '#');
    BaseOutString none(buf, int64_t(0), static_cast<int64_t *>(nullptr), nullptr);
    // With a zero length nothing is written.
    none.terminateAt(0, 2);
    EXPECT_EQ(buf[1], '#');
}

TEST_F(AppStringTest, LengthAtReadsTheBoundArray) {
    int32_t lengths[3] = {5, -1, 70000};
    BaseOutString out(nullptr, int64_t(0), lengths, nullptr);
    EXPECT_EQ(out.lengthAt(2), 70000);
    // A stored -1 reads the same as the -1 returned below when no array is bound.
    EXPECT_EQ(out.lengthAt(1), -1);
    int16_t shorts[2] = {-3, 9};
    BaseOutString out16(nullptr, int16_t(0), shorts);
    EXPECT_EQ(out16.lengthAt(0), -3);
    BaseOutString none(nullptr, int64_t(0), static_cast<int64_t *>(nullptr), nullptr);
    EXPECT_EQ(none.lengthAt(0), -1);
}

TEST_F(AppStringTest, LengthsOnlyWithoutBuffer) {
    int64_t len = 0;
    BaseOutString out(nullptr, int64_t(100), &len, nullptr);
    // Without a buffer the length is still reported, and no truncation is posted although no text
    // was delivered.
    out.writeBytes("abcdef", 6, 1, 1);
    EXPECT_EQ(len, 6);
    out.writeWideText(u"xy", 2);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(states(), "");
}

} // namespace
