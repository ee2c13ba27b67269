/*
 * Checks UTF-16 helpers that step by character, search, classify, change case and split paths. The
 * tests compare a returned pointer, index or offset with a position in the input, or read back a
 * buffer that the helper changed. Arrays spelled out as units hold surrogate pairs or lone halves,
 * which a search working unit by unit would handle differently. A shared fixture installs an error
 * list for the thread, and the long-name path test reads its message number from there.
 */
#include <gtest/gtest.h>

#include <string>

#include "xuerror.h"
#include "xutextw.h"

namespace {

// The list is a member, so a test starts with an empty one. TearDown runs before the member is
// destroyed, which keeps the thread from holding a pointer to a dead list.
class WideText : public ::testing::Test {
protected:
    void SetUp() override { pushThreadErrorList(&list); }
    void TearDown() override { popThreadErrorList(); }
    XuErrorList list;
};

// Maps a null hit to -1, so that a miss fits in the same table column as an offset. A non-null hit
// must point into text, because the two pointers are subtracted.
long offsetOf(const char16_t *hit, const char16_t *text) { return hit ? long(hit - text) : -1; }

TEST_F(WideText, SteppingOverPairs) {
    const char16_t text[] = {u'a', 0xD83D, 0xDE00, u'b', 0};
    // The pair fills units 1 and 2, so one step from unit 1 lands on unit 3.
    EXPECT_EQ(nextCharW(text + 1), text + 3);
    EXPECT_EQ(nextCharIndexW(text, 0), 1u);
    EXPECT_EQ(prevCharW(text, text + 3), text + 1);
    // At the start of the text a step back stays where it is; index 0 below behaves the same way.
    EXPECT_EQ(prevCharW(text, text), text);
    EXPECT_EQ(prevCharIndexW(text, 3), 1u);
    EXPECT_EQ(prevCharIndexW(text, 0), 0u);
    EXPECT_EQ(prevCharIndexUncheckedW(text, 1), 0u);
    EXPECT_EQ(charCountW(text), 3u);
}

TEST_F(WideText, MalformedPairsStayInsideTheText) {
    // A lone high surrogate before the terminator is one character, never joined with the NUL.
    const char16_t loneHigh[] = {u'a', 0xD800, 0};
    EXPECT_EQ(nextCharW(loneHigh + 1), loneHigh + 2);
    EXPECT_EQ(charCountW(loneHigh), 2u);
    const char16_t loneLow[] = {0xDC00, u'x', 0};
    EXPECT_EQ(prevCharW(loneLow, loneLow + 1), loneLow);
    // A low half with no high half before it counts as a character of its own, so it can be found.
    EXPECT_EQ(findCharW(loneLow, 0xDC00), loneLow);
    // A pair cut by the count ends the counted search.
    const char16_t cut[] = {u'a', 0xD83D, 0xDE00};
    // With a count of 2 the partner at unit 2 lies outside the text, so even the high half is not
    // reported. A count of 3 takes in the whole pair and the search returns its start.
    EXPECT_EQ(findCharNW(cut, 2, 0xD83D), nullptr);
    EXPECT_EQ(findCharNW(cut, 3, 0xD83D), cut + 1);
}

TEST_F(WideText, CharSearchesNeverHitSecondUnitOfPair) {
    const char16_t text[] = {0xD83D, 0xDE00, u'x', 0};
    // The value stands at unit 1, but the search steps from unit 0 to unit 2 and so misses it.
    EXPECT_EQ(findCharW(text, 0xDE00), nullptr);
    EXPECT_EQ(findCharNW(text, 3, 0xDE00), nullptr);
    EXPECT_EQ(findLastCharNW(text, 3, 0xDE00), nullptr);
    EXPECT_EQ(findLastCharNW(text, 3, 0xD83D), text);
    EXPECT_EQ(findCharW(text, u'x'), text + 2);
}

TEST_F(WideText, Classes) {
    EXPECT_TRUE(isSpaceCharW(u" "));
    EXPECT_TRUE(isSpaceCharW(u"\u3000"));
    EXPECT_FALSE(isSpaceCharW(u"a"));
    const char16_t swappedSpace[] = {0x2000, 0}; // U+0020 byte-swapped
    EXPECT_TRUE(isSpaceCharSwappedW(swappedSpace));
    EXPECT_TRUE(isAlphaW(u"\u00E9"));
    const char16_t deseret[] = {0xD801, 0xDC00, 0}; // U+10400, a letter
    EXPECT_TRUE(isAlphaW(deseret));
    EXPECT_TRUE(isAlnumW(u"7"));
    EXPECT_FALSE(isAlnumW(u"-"));
    const char16_t spaced[] = u" \t\u3000x";
    // Blank, tab and U+3000 take one unit each, so the first other character is at unit 3.
    EXPECT_EQ(skipSpacesW(spaced), spaced + 3);
    EXPECT_EQ(skipSpacesW(nullptr), nullptr);
}

// Mapping happens in place, so a character has to keep its number of units. For the pair D801 DC28
// just the low half changes.
TEST_F(WideText, CaseMappingKeepsLength) {
    char16_t text[] = {u'a', 0x00DF, 0xD801, 0xDC28, u'z', 0}; // a, sharp s, U+10428
    toUpperW(text);
    EXPECT_EQ(text[0], u'A');
    EXPECT_EQ(text[1], 0x00DF); // no one-character upper case
    EXPECT_EQ(text[2], 0xD801);
    EXPECT_EQ(text[3], 0xDC00); // U+10400
    EXPECT_EQ(text[4], u'Z');
    toLowerW(text);
    EXPECT_EQ(text[3], 0xDC28);
    char16_t counted[] = u"abcd";
    // The count limits the change to the first two units; c and d stay lower case.
    toUpperNW(counted, 2);
    EXPECT_EQ(std::u16string(counted), u"ABcd");
}

// The count n may be shorter than the text, and expect is the offset of the match or -1.
struct SearchCase {
    const char16_t *text;
    XUSIZE_T n;
    const char16_t *pattern;
    long expect;
};

TEST_F(WideText, StringSearches) {
    // In "xxselect" the match takes units 2 to 7. A count of 8 holds it, while 7 leaves five units
    // for a pattern of six. An empty pattern is reported as not found.
    const SearchCase cases[] = {
        {u"xxselect", 8, u"SELECT", 2}, {u"xxselect", 7, u"SELECT", -1},
        {u"SeLeCt", 6, u"select", 0},   {u"abc", 3, u"B", 1},
        {u"abc", 3, u"", -1},           {u"a\u00E9b", 3, u"\u00C9B", 1},
    };
    for (const auto &c : cases) {
        XUSIZE_T m = std::u16string(c.pattern).size();
        EXPECT_EQ(offsetOf(findStringNoCaseNW(c.text, c.n, c.pattern, m), c.text), c.expect) << m;
        // The terminated search takes no count, so it can be held to the same answer only where n
        // covers the whole text.
        if (c.n == std::u16string(c.text).size()) {
            EXPECT_EQ(offsetOf(findStringNoCaseW(c.text, c.pattern, m), c.text), c.expect);
        }
    }
    const char16_t text[] = u"abcabc";
    EXPECT_EQ(offsetOf(findStringW(text, u"ca", 2), text), 2);
    // The match fills units 2 and 3: a count of 4 just holds it, a count of 3 cuts it.
    EXPECT_EQ(offsetOf(findStringNW(text, 4, u"ca", 2), text), 2);
    EXPECT_EQ(offsetOf(findStringNW(text, 3, u"ca", 2), text), -1);
    EXPECT_EQ(offsetOf(findStringW(text, u"cx", 2), text), -1);
    EXPECT_EQ(offsetOf(findStringW(text, u"c", 0), text), -1);
    // The pattern may not run over the terminator.
    EXPECT_EQ(offsetOf(findStringW(u"ab", u"ab\0c", 4), text), -1);
}

TEST_F(WideText, NoCaseCharSearch) {
    const char16_t text[] = u"xyZ";
    EXPECT_EQ(offsetOf(findCharNoCaseW(text, u'z'), text), 2);
    EXPECT_EQ(offsetOf(findCharNoCaseNW(text, 2, u'z'), text), -1);
    EXPECT_EQ(offsetOf(findCharNoCaseW(text, u'Y'), text), 1);
}

TEST_F(WideText, QuotesAndSets) {
    const char16_t text[] = u"'a?' ?";
    // The question mark at unit 2 lies between single quotes and is passed over; the one at unit 5
    // is outside.
    EXPECT_EQ(offsetOf(findCharOutsideQuotesW(text, u'?', u'\'', u'"', 0), text), 5);
    const char16_t dq[] = u"\"?\"'?'";
    EXPECT_EQ(findCharOutsideQuotesW(dq, u'?', u'\'', u'"', 0), nullptr);
    const char16_t list[] = u"ab,c)";
    EXPECT_EQ(offsetOf(findAnyOfNW(list, 5, ",)"), list), 2);
    EXPECT_EQ(offsetOf(findAnyOfNW(list, 2, ",)"), list), -1);
}

TEST_F(WideText, ExtensionDot) {
    const char16_t a[] = u"a.b\\c";
    // The dot stands before the last separator and so belongs to a folder name, not to an
    // extension. Both slash directions count as separators.
    EXPECT_EQ(findExtensionDotNW(a, 5), nullptr);
    const char16_t b[] = u"a\\b.c";
    EXPECT_EQ(findExtensionDotNW(b, 5), b + 3);
    const char16_t c[] = u"a/b.c";
    EXPECT_EQ(findExtensionDotNW(c, 5), c + 3);
    const char16_t d[] = u"x.d/c";
    EXPECT_EQ(findExtensionDotNW(d, 5), nullptr);
}

struct SplitCase {
    const char16_t *path;
    const char16_t *dir;
    const char16_t *name;
    const char16_t *ext;
};

TEST_F(WideText, SplitPath) {
    // The name ends at the first dot after the folder, so "file.tar.gz" gives "file" and "tar". A
    // drive prefix such as "x:" counts as folder.
    const SplitCase cases[] = {
        {u"C:\\dir\\file.tar.gz", u"C:\\dir\\", u"file", u"tar"},
        {u"x:abc", u"x:", u"abc", u""},
        {u"abc", u"", u"abc", u""},
        {u"/var/tmp/x.log", u"/var/tmp/", u"x", u"log"},
        {u"a.xy\U0001F600", u"", u"a", u"xy"}, // the extension never ends on half a pair
    };
    for (const auto &c : cases) {
        // The call cuts path down to its folder part, so it needs a writable copy. The other
        // buffers hold 128 and 3 units plus a terminator.
        char16_t path[256], name[129], ext[4];
        std::u16string p(c.path);
        std::copy(p.begin(), p.end() + 1, path);
        path[p.size()] = 0;
        EXPECT_EQ(bosSplitPathNameW(path, name, ext, 1), 0);
        EXPECT_EQ(std::u16string(path), c.dir);
        EXPECT_EQ(std::u16string(name), c.name);
        EXPECT_EQ(std::u16string(ext), c.ext);
    }
}

TEST_F(WideText, SplitPathLongName) {
    std::u16string longName(200, u'n');
    char16_t path[256], name[129], ext[4];
    std::copy(longName.begin(), longName.end(), path);
    path[200] = 0;
    // With 1 as last argument a name of 200 units is reported, yet its first 128 units are still
    // delivered.
    EXPECT_EQ(bosSplitPathNameW(path, name, ext, 1), 1);
    EXPECT_EQ(lastMessageNumber(), 1524);
    EXPECT_EQ(std::u16string(name), longName.substr(0, 128));
    // Without clearing, the message of the first call would still be in the list when hasErrors is
    // checked. The path is filled again because the call writes into it.
    list.clear();
    std::copy(longName.begin(), longName.end(), path);
    path[200] = 0;
    EXPECT_EQ(bosSplitPathNameW(path, name, ext, 0), 0);
    EXPECT_FALSE(list.hasErrors());
}

} // namespace
