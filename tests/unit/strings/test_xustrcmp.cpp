/*
 * Checks the narrow and UTF-16 comparison functions in their counted and terminated forms, with
 * and without case folding. The tables send each row through several sibling functions, so
 * ordering and equality are held consistent with each other. Note that comparisons return -1, 0 or
 * 1 while equality functions return 1 for equal. Folding of narrow text follows the current ANSI
 * page, which a test sets first and the fixture resets.
 */
#include <gtest/gtest.h>

#include <string>

#include "xuansi.h"
#include "xustrcmp.h"

namespace {

class Compare : public ::testing::Test {
protected:
    void TearDown() override { ansiSetCodePageForTest(0); }
};

struct NarrowCase {
    const char *a;
    XUSIZE_T n;
    const char *b;
    XUSIZE_T m;
    int exact, noCase;
};

TEST_F(Compare, NarrowCounted) {
    // Bytes compare as unsigned: 0xFF against 0x01 gives 1 even where char is signed. "B" is below
    // "a" exactly (0x42 < 0x61) but above it once both are folded.
    const NarrowCase cases[] = {
        {"abc", 3, "abcd", 4, -1, -1},    {"abd", 3, "abcd", 4, 1, 1},    {"", 0, "", 0, 0, 0},
        {"select", 6, "SELECT", 6, 1, 0}, {"a\xFF", 2, "a\x01", 2, 1, 1}, {"ab", 1, "ax", 1, 0, 0},
        {"B", 1, "a", 1, -1, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(strCompareNN(c.a, c.n, c.b, c.m), c.exact) << c.a << "/" << c.b;
        EXPECT_EQ(strCompareNoCaseNN(c.a, c.n, c.b, c.m), c.noCase) << c.a << "/" << c.b;
        EXPECT_EQ(strEqualNoCaseNN(c.a, c.n, c.b, c.m), c.noCase == 0 && c.n == c.m);
    }
    EXPECT_EQ(strCompare("a", "b"), -1);
    EXPECT_EQ(strCompare("\xFF", "a"), 1);
    EXPECT_EQ(strCompareNoCase("select", "SELECT"), 0);
    EXPECT_EQ(strCompareNoCase("selec", "SELECT"), -1);
}

TEST_F(Compare, NarrowNoCaseFollowsAnsiPage) {
    ASSERT_EQ(ansiSetCodePageForTest(1252), 0);
    EXPECT_EQ(strCompareNoCase("\xE9t\xE9", "\xC9T\xC9"), 0);
    ASSERT_EQ(ansiSetCodePageForTest(106), 0);
    // UTF-8 characters of more than one byte compare exactly.
    EXPECT_NE(strCompareNoCase("\xC3\xA9", "\xC3\x89"), 0);
    ASSERT_EQ(ansiSetCodePageForTest(932), 0);
    // The trail byte 0x61 of a double-byte character is not a letter to fold.
    EXPECT_NE(strCompareNoCase("\x82\x61", "\x82\x41"), 0);
    // After the two-byte character the next byte stands alone again, so x folds to X.
    EXPECT_EQ(strCompareNoCase("\x82\x61x", "\x82\x61X"), 0);
    // A lead byte that ends the count stays inside it.
    EXPECT_EQ(strCompareNoCaseNN("\x82", 1, "\x82", 1), 0);
}

struct WideCase {
    std::u16string a, b;
    int exact, noCase;
};

TEST_F(Compare, WideCounted) {
    // U+10428 and U+10400 share the high surrogate 0xD801 and differ only in the low one, so a
    // pair must be joined before it is folded.
    const WideCase cases[] = {
        {u"abc", u"abcd", -1, -1},
        {u"ABC", u"abc", -1, 0},
        {u"\U0001F600", u"\uFFFD", 1, 1}, // code point order: supplementary above the BMP
        {u"\u00DF", u"\u1E9E", -1, -1},   // sharp s has no one-character upper case
        {u"\U00010428", u"\U00010400", 1, 0},
        {u"", u"", 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(strCompareNNW(c.a.data(), c.a.size(), c.b.data(), c.b.size()), c.exact);
        EXPECT_EQ(strCompareNoCaseNNW(c.a.data(), c.a.size(), c.b.data(), c.b.size()), c.noCase);
        EXPECT_EQ(strEqualNoCaseNNW(c.a.data(), c.a.size(), c.b.data(), c.b.size()), c.noCase == 0);
        EXPECT_EQ(strCompareNoCaseNW(c.a.data(), c.a.size(), c.b.c_str()), c.noCase);
        EXPECT_EQ(strEqualNoCaseW(c.a.c_str(), c.b.c_str()), c.noCase == 0);
    }
    // Unit order puts the pair before U+FFFD.
    EXPECT_EQ(strCompareW(u"\U0001F600", u"\uFFFD"), -1);
}

TEST_F(Compare, WideEquality) {
    EXPECT_EQ(strEqualNW(u"abc", 2, u"abc"), 0);
    EXPECT_EQ(strEqualNW(u"abc", 2, u"ab"), 1);
    const char16_t withNul[] = {u'a', 0, u'b'};
    // The terminated side ends after one unit while three are counted, so the zero inside the
    // counted text must not end it.
    EXPECT_EQ(strEqualNW(withNul, 3, u"a"), 0);
    EXPECT_EQ(strEqualToNW(u"ab", u"abc", 2), 1);
    EXPECT_EQ(strEqualW(u"ab", u"ab"), 1);
    EXPECT_EQ(strEqualW(u"ab", u"abc"), 0);
    EXPECT_EQ(memEqualW(u"abc", u"abd", 2), 1);
    EXPECT_EQ(memEqualW(u"abc", u"abd", 3), 0);
    EXPECT_EQ(strEqualNoCaseNW(u"DSNx", 3, u"dsn"), 1);
    EXPECT_EQ(strEqualNoCaseNW(u"DSN", 3, u"dsnx"), 0);
    EXPECT_EQ(strEqualNoCaseToNW(u"dsn", u"DSNx", 3), 1);
    // A high surrogate cut by the count is compared alone.
    const char16_t pair[] = {0xD83D, 0xDE00};
    EXPECT_EQ(strEqualNoCaseNNW(pair, 1, pair, 1), 1);
    EXPECT_EQ(strCompareNoCaseNNW(pair, 1, pair, 2), -1);
}

} // namespace
