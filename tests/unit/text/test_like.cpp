// LIKE matching of catalog search patterns and the sort compares.
#include <gtest/gtest.h>

#include <string>

#include "xulike.h"

namespace {

// With exactCase 0 letters match in either case. With noTrim 0 trailing blanks of the value are
// ignored, so "tab  " matches "tab".
struct LikeCase {
    const char16_t *value;
    const char16_t *pattern;
    int exactCase;
    int noTrim;
    int expected;
};

// Some rows make the matcher retry a percent sign. For "aaab" and "%a_b", starting at unit 0 fails
// because unit 2 is not b; the percent sign has to take one a before the rest fits. "%_%_%" needs
// at least two characters.
const LikeCase kLike[] = {
    {u"ABC", u"a%c", 0, 0, 1},
    {u"ABC", u"a%c", 1, 0, 0},
    {u"ABC", u"a_", 0, 0, 0},
    {u"ABC", u"a__", 0, 0, 1},
    {u"A_B", u"A\\_B", 1, 0, 1},
    {u"AXB", u"A\\_B", 1, 0, 0},
    {u"A\\", u"A\\", 1, 0, 0}, // an escape at the very end never matches
    {u"abc", u"%", 1, 0, 1},
    {u"", u"%", 1, 0, 1},
    {u"", u"_", 1, 0, 0},
    {u"", u"", 1, 0, 1},
    {u"a", u"", 1, 0, 0},
    {u"mississippi", u"%iss%ppi", 1, 0, 1},
    {u"mississippi", u"%iss%ppx", 1, 0, 0},
    {u"aaab", u"%a_b", 1, 0, 1},
    {u"ab", u"%_%_%", 1, 0, 1},
    {u"a", u"%_%_%", 1, 0, 0},
    {u"tab  ", u"tab", 1, 0, 1},
    {u"tab  ", u"tab", 1, 1, 0},
    {u"x\U0001F600y", u"x_y", 1, 0, 1}, // a surrogate pair is one character
    {u"\u00e9t\u00e9", u"\u00c9T\u00c9", 0, 0, 1},
    {u"a%b", u"a\\%b", 1, 0, 1},
    {u"axb", u"a\\%b", 1, 0, 0},
};

TEST(LikeMatch, Table) {
    for (const LikeCase &c : kLike) {
        // The matcher takes counted text, so the strings supply the lengths.
        std::u16string v = c.value, p = c.pattern;
        EXPECT_EQ(
            likeMatchW(v.data(), v.size(), p.data(), p.size(), u'%', u'_', u'\\', c.exactCase, c.noTrim),
            c.expected)
            << std::string(v.begin(), v.end()) << " / " << std::string(p.begin(), p.end());
    }
}

TEST(LikeMatch, CharEqual) {
    EXPECT_EQ(likeCharEqualW(u"a", u"A", 0), 1);
    EXPECT_EQ(likeCharEqualW(u"a", u"A", 1), 0);
    EXPECT_EQ(likeCharEqualW(u"\U0001F600", u"\U0001F600", 1), 1);
    // The two pairs share their high half, so the low halves have to be compared as well.
    EXPECT_EQ(likeCharEqualW(u"\U0001F600", u"\U0001F601", 0), 0);
}

TEST(SortCompares, CodePointAndCountedText) {
    // Compared by units, the pair would start with 0xD800 and sort below 0xFFFF.
    EXPECT_LT(compareCodePointOrder(u"\uFFFF", u"\U00010000"),
              0); // supplementary sorts above the BMP
    EXPECT_EQ(compareCodePointOrder(u"abc", u"abc"), 0);
    EXPECT_LT(compareCountedTextA("abc", 2, "abd", 2), 1);
    // A count of 2 ends before the differing third character.
    EXPECT_EQ(compareCountedTextA("abX", 2, "abY", 2), 0);
    EXPECT_LT(compareCountedTextA("ab", 2, "abc", 3), 0);
    // The texts agree for 1000 characters, so the length decides. Both directions are checked.
    std::string longA(1000, 'x'), longB = longA + "y";
    EXPECT_LT(compareCountedTextA(longA.data(), longA.size(), longB.data(), longB.size()), 0);
    EXPECT_GT(compareCountedTextA(longB.data(), longB.size(), longA.data(), longA.size()), 0);
}

} // namespace
