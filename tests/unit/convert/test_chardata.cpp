// Character data between code pages: cuts on character boundaries, totals, blank checks and
// byte orders, for UTF-8, UTF-16 in both orders, windows-1252, Windows-31J and EBCDIC.
#include <cstring>
#include <string>
#include <vector>

#include "basechar.h"
#include "cvtstates.h"
#include "ucnvconv.h"
#include "xumemory.h"

namespace {

// Converts texts between code pages into buffers of many sizes and checks the bytes, the reported
// length and the truncated flag. convertTextToBuffer writes terminated text and can report the
// length of the whole result, while convertText writes counted text without a terminator and can
// forgive lost blanks. The tables feed both, and single tests cover the cuts, the converter cache,
// unmappable characters and the helpers that allocate their result. The calls share the fixture's
// converter set, which SetUp must initialise first. A cut is reported through the flag and not in
// the error list.
constexpr int64_t kUtf8 = 106, kUtf16Be = 1013, kUtf16Le = 1014, kW1252 = 2252, kWin31J = 2024,
                  kEbcdic = -2028;

std::string le(const std::u16string &s) {
    // Takes the units as they lie in memory, so the result is little-endian only on a host that
    // stores the low byte first.
    return std::string(reinterpret_cast<const char *>(s.data()), 2 * s.size());
}
std::string be(const std::u16string &s) {
    std::string out = le(s);
    // Swaps within each unit; the two halves of a surrogate pair keep their order.
    for (size_t i = 0; i + 1 < out.size(); i += 2)
        std::swap(out[i], out[i + 1]);
    return out;
}

class CharDataTest : public cvttest::StateTest {
protected:
    void SetUp() override {
        // The base must run too: it pushes the error list that TearDown pops.
        StateTest::SetUp();
        ASSERT_EQ(set.init(8), 0);
    }
    // Whole conversion with plenty of room.
    std::string full(int64_t src, const std::string &text, int64_t dst) {
        char buf[4096];
        XUSIZE_T total = 0;
        // Starts at 1 so that the 0 checked below has to come from the call.
        int truncated = 1;
        EXPECT_EQ(convertTextToBuffer(src, text.data(), text.size(), dst, buf, sizeof buf, 1, &total,
                                      &truncated, &set),
                  0);
        EXPECT_EQ(truncated, 0);
        // Nothing was cut, so the total is also the number of bytes written.
        return std::string(buf, total);
    }
    CodePageConverterSet set;
};

// Every buffer size gives a terminated prefix of the whole conversion that ends on a character
// boundary, the whole length as total, and the truncated flag exactly when something was cut.
struct Crossing {
    const char *name;
    int64_t src;
    std::string text;
    int64_t dst;
    std::string expected;
    XUSIZE_T charBytes[8]; // byte lengths of the target's characters, 0-terminated (0: all 1 byte)
};

// In Utf8ToUtf16 the widths 2, 2, 2, 4, 2 put the boundaries at bytes 2, 4, 6, 10 and 12, with the
// surrogate pair as one character. Some literals are split, as in "\x96\x7B" "a", because a hex
// escape would otherwise swallow the following letter as a digit.
const Crossing crossings[] = {
    {"AsciiUtf8ToW1252", kUtf8, "plain text", kW1252, "plain text", {0}},
    {"Utf8ToUtf16",
     kUtf8,
     "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z",
     kUtf16Le,
     le(u"a\u00e9\u20ac\U0001F600z"),
     {2, 2, 2, 4, 2, 0}},
    {"Utf8ToUtf16Be", kUtf8, "x\xF0\x9F\x98\x80y", kUtf16Be, be(u"x\U0001F600y"), {2, 4, 2, 0}},
    {"Utf16ToUtf8",
     kUtf16Le,
     le(u"\u00e9\u20ac\U0001F600!"),
     kUtf8,
     "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80!",
     {2, 3, 4, 1, 0}},
    {"Utf16BeToUtf8", kUtf16Be, be(u"ab\u00e9"), kUtf8, "ab\xC3\xA9", {1, 1, 2, 0}},
    {"Utf16ByteOrders", kUtf16Le, le(u"a\U0001F600b"), kUtf16Be, be(u"a\U0001F600b"), {2, 4, 2, 0}},
    {"Utf8ToW1252", kUtf8, "caf\xC3\xA9 \xE2\x82\xAC", kW1252, "caf\xE9 \x80", {0}},
    {"W1252ToUtf8", kW1252, "\x80 caf\xE9", kUtf8, "\xE2\x82\xAC caf\xC3\xA9", {3, 1, 1, 1, 1, 2, 0}},
    {"Utf8ToWin31J",
     kUtf8,
     "A\xE6\x97\xA5\xE6\x9C\xAC\xEF\xBD\xB1",
     kWin31J,
     "A\x93\xFA\x96\x7B\xB1",
     {1, 2, 2, 1, 0}},
    {"Win31JToUtf16",
     kWin31J,
     "\x93\xFA\x96\x7B"
     "a",
     kUtf16Le,
     le(u"\u65e5\u672ca"),
     {2, 2, 2, 0}},
    {"Utf16ToWin31J", kUtf16Le, le(u"\u65e5x\u672c"), kWin31J, "\x93\xFAx\x96\x7B", {2, 1, 2, 0}},
    {"SameUtf8", kUtf8, "\xE2\x82\xAC\xE2\x82\xAC", kUtf8, "\xE2\x82\xAC\xE2\x82\xAC", {3, 3, 0}},
    {"SameUtf16", kUtf16Le, le(u"\U0001F600a"), kUtf16Le, le(u"\U0001F600a"), {4, 2, 0}},
    {"SameWin31J",
     kWin31J,
     "\x93\xFA"
     "b\x96\x7B",
     kWin31J,
     "\x93\xFA"
     "b\x96\x7B",
     {2, 1, 2, 0}},
    {"Utf8ToEbcdic", kUtf8, "AB 1", kEbcdic, "\xC1\xC2\x40\xF1", {0}},
    {"EbcdicToUtf16", kEbcdic, "\xC1\x40\xC2", kUtf16Le, le(u"A B"), {2, 2, 2, 0}},
};

class CrossingTest : public CharDataTest, public ::testing::WithParamInterface<Crossing> {};

TEST_P(CrossingTest, EveryBufferSize) {
    const Crossing &c = GetParam();
    // An exact heap copy, so a read outside the text is caught by the sanitizer build.
    std::vector<char> heap(c.text.begin(), c.text.end());
    const char *src = heap.data();
    EXPECT_EQ(full(c.src, c.text, c.dst), c.expected);
    uint32_t w = codePageTerminatorWidth(&set, c.dst);
    // Character boundaries of the expected text.
    std::string bounds(c.expected.size() + 1, 0);
    // bounds[i] is 1 where a character may end. Offset 0 is set so that the backward search for a
    // cut stops there at the latest.
    bounds[0] = 1;
    XUSIZE_T at = 0;
    for (int i = 0; at < c.expected.size(); ++i) {
        at += c.charBytes[0] ? c.charBytes[i] : 1;
        // The 0 ends the list of widths, so a row whose widths fall short of the text does not
        // loop on without advancing.
        if (c.charBytes[0] && !c.charBytes[i])
            break;
        bounds[at] = 1;
    }
    // Runs from no buffer space to one byte more than text and terminator need.
    for (XUSIZE_T size = 0; size <= c.expected.size() + w + 1; ++size) {
        SCOPED_TRACE(size);
        // Must stay larger than the biggest size tried, because buf[size] is read below; a longer
        // row in the table needs a longer buffer.
        char buf[64];
        std::memset(buf, '#', sizeof buf);
        XUSIZE_T total = 0;
        int truncated = -1;
        ASSERT_EQ(convertTextToBuffer(c.src, src, c.text.size(), c.dst, buf, XUSSIZE_T(size), 1, &total,
                                      &truncated, &set),
                  0);
        EXPECT_EQ(total, c.expected.size());
        EXPECT_EQ(buf[size], '#'); // nothing beyond the buffer
        // Too small for the terminator: the content is left unchecked, but the total, the flag and
        // the byte after the buffer still count.
        if (size < w) {
            EXPECT_EQ(truncated, 1);
            continue;
        }
        XUSIZE_T room = size - w;
        // The longest whole-character prefix that fits.
        XUSIZE_T keep = room < c.expected.size() ? room : c.expected.size();
        // For Utf8ToUtf16Be the boundaries are 0, 2, 6 and 8. A size of 7 leaves room for 5 bytes,
        // which falls inside the pair and steps back to 2.
        while (!bounds[keep])
            --keep;
        EXPECT_EQ(std::string(buf, keep), c.expected.substr(0, keep));
        EXPECT_EQ(std::string(buf + keep, w), std::string(w, '\0'));
        EXPECT_EQ(truncated, keep < c.expected.size() ? 1 : 0);

        // Without the total asked, the bytes written.
        XUSIZE_T written = 0;
        ASSERT_EQ(convertTextToBuffer(c.src, src, c.text.size(), c.dst, buf, XUSSIZE_T(size), 0, &written,
                                      &truncated, &set),
                  0);
        // The same size of 7 reports 2 here, where the first call reported the full 8.
        EXPECT_EQ(written, keep);
    }
    EXPECT_EQ(states(), "");
}

INSTANTIATE_TEST_SUITE_P(Pages, CrossingTest, ::testing::ValuesIn(crossings),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CharDataTest, SurrogatePairAtTheCutIsDroppedWhole) {
    std::string text = le(u"ab\U0001F600");
    char buf[8];
    XUSIZE_T total = 0;
    int truncated = 0;
    // Room for 3 units: a, b and the high surrogate; the pair goes.
    ASSERT_EQ(convertTextToBuffer(kUtf16Le, text.data(), text.size(), kUtf16Le, buf, 8, 0, &total, &truncated,
                                  &set),
              0);
    // The total was not asked for, so this is the 4 bytes written and not the 8 of the whole text.
    EXPECT_EQ(total, 4u);
    EXPECT_EQ(truncated, 1);
    EXPECT_EQ(std::string(buf, 6), le(u"ab") + std::string(2, '\0'));
}

TEST_F(CharDataTest, ThreeByteCharacterAtTheCut) {
    std::string text = "ab\xE2\x82\xAC";
    char buf[5];
    XUSIZE_T total = 0;
    int truncated = 0;
    // Five bytes less the terminator leave 4, which holds "ab" and two of the euro sign's three
    // bytes, so the sign is dropped. The total still counts all 5.
    ASSERT_EQ(convertTextToBuffer(kW1252, "ab\x80", 3, kUtf8, buf, 5, 1, &total, &truncated, &set), 0);
    EXPECT_EQ(std::string(buf, 3), std::string("ab\0", 3));
    EXPECT_EQ(total, 5u);
    EXPECT_EQ(truncated, 1);
}

TEST_F(CharDataTest, TotalWithAOneByteBuffer) {
    char buf[1] = {'#'};
    XUSIZE_T total = 0;
    int truncated = 0;
    ASSERT_EQ(
        convertTextToBuffer(kUtf8, "\xC3\xA9t\xC3\xA9", 5, kUtf16Le, buf, 1, 1, &total, &truncated, &set), 0);
    // Three characters of two bytes each; the count does not depend on how much could be stored.
    EXPECT_EQ(total, 6u);
    EXPECT_EQ(truncated, 1);
    // The two-byte terminator does not fit, so the single byte is zeroed.
    EXPECT_EQ(buf[0], 0);
    // A size of 0 still yields the total, so a caller can ask for the length alone.
    ASSERT_EQ(convertTextToBuffer(kUtf8, "abc", 3, kUtf8, buf, 0, 1, &total, &truncated, &set), 0);
    EXPECT_EQ(total, 3u);
}

// convertText: counted output without terminator, with and without the blank check.
struct CountedCase {
    const char *name;
    int64_t src;
    std::string text;
    int64_t dst;
    // In bytes, also for UTF-16, and without a reserve for a terminator.
    XUSIZE_T capacity;
    int blankCheck;
    std::string expected;
    int truncated;
};

// With the blank check, losing nothing but blanks is no truncation: "abcdef    " cut to 6 gives 0,
// and 1 without the check. The whole lost part matters, so the x behind two blanks in nonBlankCut
// sets the flag. The blank is the source page's own: 0x40 in EBCDIC, where 0x20 counts as data. In
// win31JWholeChars the second two-byte character does not fit into 3 bytes, and the result is 2
// bytes long.
const CountedCase countedCases[] = {
    {"fits", kUtf8, "abc", kUtf8, 8, 0, "abc", 0},
    {"cutSame", kUtf8, "abcdef", kUtf8, 4, 0, "abcd", 1},
    {"blanksCut", kUtf8, "abcdef    ", kUtf8, 6, 1, "abcdef", 0},
    {"nonBlankCut", kUtf8, "abcdef  x ", kUtf8, 6, 1, "abcdef", 1},
    {"blanksCutNoCheck", kUtf8, "abcdef    ", kUtf8, 6, 0, "abcdef", 1},
    {"blanksToW1252", kUtf8, "\xC3\xA9t\xC3\xA9    ", kW1252, 3, 1, "\xE9t\xE9", 0},
    {"nonBlankToW1252", kUtf8, "\xC3\xA9t\xC3\xA9\xC3\xA9", kW1252, 3, 1, "\xE9t\xE9", 1},
    {"blanksUtf16", kUtf16Le, le(u"ab  "), kUtf16Le, 4, 1, le(u"ab"), 0},
    {"blanksUtf16Swap", kUtf16Le, le(u"ab  "), kUtf16Be, 4, 1, be(u"ab"), 0},
    {"nonBlankUtf16Swap", kUtf16Le, le(u"ab c"), kUtf16Be, 4, 1, be(u"ab"), 1},
    {"blanksToUtf16", kUtf8, "\xC3\xA9   ", kUtf16Le, 2, 1, le(u"\u00e9"), 0},
    {"nonBlankToUtf16", kUtf8, "\xC3\xA9\xC3\xA9", kUtf16Le, 2, 1, le(u"\u00e9"), 1},
    {"ebcdicBlanks", kEbcdic, "\xC1\xC2\x40\x40", kEbcdic, 2, 1, "\xC1\xC2", 0},
    {"ebcdicAsciiBlankIsNoBlank", kEbcdic, "\xC1\xC2\x20", kEbcdic, 2, 1, "\xC1\xC2", 1},
    {"toEbcdicBlanks", kUtf8, "AB  ", kEbcdic, 2, 1, "\xC1\xC2", 0},
    {"win31JWholeChars", kUtf8, "\xE6\x97\xA5\xE6\x9C\xAC", kWin31J, 3, 0, "\x93\xFA", 1},
};

class CountedTest : public CharDataTest, public ::testing::WithParamInterface<CountedCase> {};

TEST_P(CountedTest, Converts) {
    const CountedCase &c = GetParam();
    std::vector<char> heap(c.text.begin(), c.text.end());
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    XUSIZE_T len = 99;
    int truncated = -1;
    ASSERT_EQ(convertText(c.src, heap.data(), c.text.size(), c.dst, buf, c.capacity, &len, &truncated, &set,
                          c.blankCheck),
              0);
    EXPECT_EQ(std::string(buf, len), c.expected);
    EXPECT_EQ(truncated, c.truncated);
    // When the text fills its capacity, a stray terminator would land on this byte.
    EXPECT_EQ(buf[c.capacity], '#');
    EXPECT_EQ(states(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, CountedTest, ::testing::ValuesIn(countedCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CharDataTest, AsciiNeedsNoConverter) {
    char buf[16];
    XUSIZE_T total = 0;
    int truncated = 0;
    ASSERT_EQ(convertTextToBuffer(kUtf8, "hello", 5, kW1252, buf, 16, 1, &total, &truncated, &set), 0);
    EXPECT_EQ(std::string(buf), "hello");
    // Plain ASCII has the same bytes in both pages, so the text passes without a converter being
    // opened and cached.
    EXPECT_EQ(set.numberCache.count, 0u);
}

TEST_F(CharDataTest, UnmappableCharacterIsReported) {
    // Set before converting, so that the character windows-1252 lacks leaves a warning.
    set.setReportMode(CONV_REPORT_WARNING);
    char buf[16];
    XUSIZE_T len = 0;
    int truncated = 0;
    // The call still returns 0; the substitution shows only in the error list.
    ASSERT_EQ(convertText(kUtf8, "a\xE6\x97\xA5", 4, kW1252, buf, 16, &len, &truncated, &set, 0), 0);
    EXPECT_EQ(states(), "01000");
    EXPECT_TRUE(lastIsWarning());
}

TEST_F(CharDataTest, AllocatingHelpers) {
    BaseTextPages pages;
    pages.converters = &set;
    pages.appCodePage = kW1252;
    pages.appMaxBytes = 1;
    char *narrow = nullptr;
    XUSIZE_T n = 0;
    // A length of -3 takes the text up to its terminator. The result is allocated and terminated,
    // and its count leaves the terminator out.
    ASSERT_EQ(wideToAppCodePage(&pages, u"caf\u00e9", -3, &narrow, &n), 0);
    EXPECT_EQ(std::string(narrow), "caf\xE9");
    EXPECT_EQ(n, 4u);
    char16_t *wide = nullptr;
    XUSIZE_T units = 0;
    ASSERT_EQ(appCodePageToWide(&pages, narrow, -3, &wide, &units), 0);
    EXPECT_EQ(std::u16string(wide), u"caf\u00e9");
    EXPECT_EQ(units, 4u);
    // The caller owns both results and frees them before the pointers are reused below.
    ramFree(narrow);
    ramFree(wide);

    // Mode 3 makes the application side UTF-8 although appCodePage still names windows-1252, which
    // could not hold this character.
    pages.appStringMode = 3;
    ASSERT_EQ(wideToAppCodePage(&pages, u"\U0001F600", 2, &narrow, &n), 0);
    EXPECT_EQ(std::string(narrow), "\xF0\x9F\x98\x80");
    ASSERT_EQ(appCodePageToWide(&pages, narrow, 4, &wide, &units), 0);
    EXPECT_EQ(std::u16string(wide), u"\U0001F600");
    // One character, but two units, since it is a surrogate pair.
    EXPECT_EQ(units, 2u);
    ramFree(narrow);
    ramFree(wide);

    ramTestFailAllocations(1);
    EXPECT_EQ(wideToAppCodePage(&pages, u"x", 1, &narrow, &n), 1);
    // narrow still held the freed address, so the null shows that a failure resets the output and
    // a later free cannot hit the old block.
    EXPECT_EQ(narrow, nullptr);
    ramTestFailAllocations(0);
}

} // namespace
