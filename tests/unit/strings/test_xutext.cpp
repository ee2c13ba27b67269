/*
 * Tests the low-level text layer: stepping by characters, searching, byte copying, path splitting
 * and conversion between the ANSI page and UTF-16. The kind passed to a call selects how bytes
 * group into characters, and for other kinds than UTF-8 the current ANSI page decides, so tests
 * set the page before they step or search. Page 932 appears often because a trail byte there can
 * equal an ASCII character such as the backslash. The last test needs no fixture, since the UTF-8
 * decoder is given neither a kind nor a page.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "xuansi.h"
#include "xuerror.h"
#include "xumemory.h"
#include "xutext.h"

namespace {

// Each test gets its own error list and leaves the ANSI page as the locale gives it.
class NarrowText : public ::testing::Test {
protected:
    void SetUp() override { pushThreadErrorList(&list); }
    void TearDown() override {
        ansiSetCodePageForTest(0);
        popThreadErrorList();
    }
    XuErrorList list;
};

struct LengthCase {
    const char *bytes;
    XuTextKind kind;
    int64_t page;
    XUSIZE_T expect;
};

TEST_F(NarrowText, CharLengthByKindAndPage) {
    // In the row E2 82 a, only two bytes belong to the cut character, so the step is 2 and the a
    // is reached next. The same C3 A9 is one step of 2 on page 106 but a step of 1 on page 1252.
    const LengthCase cases[] = {
        {"\xF0\x9F\x98\x80", XU_KIND_UTF8, 106, 4},
        {"\x80", XU_KIND_UTF8, 106, 1},
        {"\xC3\xA9", XU_KIND_UTF8, 106, 2},
        {"\xE2\x82\xAC", XU_KIND_UTF8, 106, 3},
        // A cut sequence never steps over the terminator or into the next character.
        {"\xF0", XU_KIND_UTF8, 106, 1},
        {"\xE2\x82"
         "a",
         XU_KIND_UTF8, 106, 2},
        {"\xC3\xA9", XU_KIND_ANSI, 106, 2},
        {"\xC3\xA9", XU_KIND_ANSI, 1252, 1},
        {"\x82\xA0", XU_KIND_ANSI, 932, 2},
        {"\x82", XU_KIND_ANSI, 932, 1},
        {"\xA1\xA1", XU_KIND_ANSI, 932, 1}, // half-width katakana are single bytes
        {"\x82\xA0", XU_KIND_UNITS, 932, 2},
        {"a", XU_KIND_ANSI, 932, 1},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(ansiSetCodePageForTest(c.page), 0);
        EXPECT_EQ(charLength(c.bytes, c.kind), c.expect) << c.page << " kind " << c.kind;
    }
}

TEST_F(NarrowText, PrevCharWalksBackOverUtf8) {
    const char text[] = "a\xC3\xA9"
                        "b";
    // Begins at the terminator, index 4, and steps to b at 3, to the lead byte at 1 and to a at 0.
    // At the start of the text it stays where it is.
    const char *p = text + 4;
    p = prevChar(text, p, XU_KIND_UTF8);
    EXPECT_EQ(p, text + 3);
    p = prevChar(text, p, XU_KIND_UTF8);
    EXPECT_EQ(p, text + 1);
    p = prevChar(text, p, XU_KIND_UTF8);
    EXPECT_EQ(p, text);
    EXPECT_EQ(prevChar(text, p, XU_KIND_UTF8), text);
    EXPECT_EQ(prevCharIndex(text, 4, XU_KIND_UTF8), 3u);
}

TEST_F(NarrowText, PrevCharUnderDoubleBytePage) {
    ASSERT_EQ(ansiSetCodePageForTest(932), 0);
    // 0x82 0x5C is one character whose trail byte looks like a backslash.
    const char text[] = "a\x82\x5C"
                        "b";
    // 0x5C could be a backslash or a trail byte, and the byte alone does not tell. The start of
    // the text is passed along so that the characters can be found from there.
    EXPECT_EQ(prevChar(text, text + 3, XU_KIND_ANSI), text + 1);
    EXPECT_EQ(prevChar(text, text + 4, XU_KIND_ANSI), text + 3);
    EXPECT_EQ(lastChar(text, XU_KIND_ANSI), text + 3);
    EXPECT_EQ(findChar(text, '\\', XU_KIND_ANSI), nullptr);
}

TEST_F(NarrowText, FullWidthSpaceOnlyUnderJapanesePage) {
    const char text[] = "\x81\x40x";
    ASSERT_EQ(ansiSetCodePageForTest(932), 0);
    EXPECT_TRUE(isSpaceChar(text));
    // On page 932 the bytes 81 40 are one full-width space, so two bytes are skipped. On page 1252
    // they are two separate characters, the second being @.
    EXPECT_EQ(skipSpaces(text, XU_KIND_ANSI), text + 2);
    ASSERT_EQ(ansiSetCodePageForTest(1252), 0);
    EXPECT_FALSE(isSpaceChar(text));
    EXPECT_EQ(skipSpaces(text, XU_KIND_ANSI), text);
    EXPECT_EQ(skipSpaces(nullptr, XU_KIND_ANSI), nullptr);
}

TEST_F(NarrowText, Classes) {
    EXPECT_TRUE(isAlphaChar("a", XU_KIND_UTF8));
    EXPECT_TRUE(isAlphaChar("\xC3\xA9", XU_KIND_UTF8));
    EXPECT_FALSE(isAlphaChar("1", XU_KIND_UTF8));
    EXPECT_TRUE(isAlnumChar("1", XU_KIND_UTF8));
    EXPECT_FALSE(isAlnumChar("-", XU_KIND_UTF8));
    EXPECT_FALSE(isAlphaChar("\xE9", XU_KIND_UTF8)); // a cut sequence is one byte
}

TEST_F(NarrowText, ContinuationByteNotFoundInsideUtf8Character) {
    const char text[] = "x\xC3\xA9y";
    EXPECT_EQ(findStringN(text, 4, "\xA9", 1, XU_KIND_UTF8), nullptr);
    ASSERT_EQ(ansiSetCodePageForTest(106), 0);
    EXPECT_EQ(findStringN(text, 4, "\xA9", 1, XU_KIND_UNITS), nullptr); // kind 2 steps as the ANSI page
    EXPECT_EQ(findString(text, "y", XU_KIND_UTF8), text + 3);
}

struct FindCase {
    const char *text;
    XUSIZE_T n;
    const char *pattern;
    XUSIZE_T m;
    long expect; // offset, -1 for none
};

TEST_F(NarrowText, CountedSearches) {
    // The whole match must lie within the count: "cab" at 2 ends exactly at 5 and is found with n
    // = 5 but not with 4. An empty pattern is never found.
    const FindCase cases[] = {
        {"abcabc", 6, "ca", 2, 2},   {"abcabc", 4, "bc", 2, 1}, {"abcabc", 4, "abc", 3, 0},
        {"abcabc", 5, "bc", 0, -1},  {"ab", 2, "abc", 3, -1},   {"abcabc", 5, "cab", 3, 2},
        {"abcabc", 4, "cab", 3, -1},
    };
    for (const auto &c : cases) {
        const char *hit = findStringN(c.text, c.n, c.pattern, c.m, XU_KIND_ANSI);
        EXPECT_EQ(hit ? hit - c.text : -1, c.expect) << c.pattern << " in " << c.n;
    }
}

TEST_F(NarrowText, NoCaseSearches) {
    const char text[] = "select * FROM t";
    EXPECT_EQ(findStringNoCase(text, "from", XU_KIND_ANSI), text + 9);
    // FROM takes the indexes 9 to 12, so a count of 13 is needed and 12 cuts off the M.
    EXPECT_EQ(findStringNoCaseN(text, 12, "FROM", 4, XU_KIND_ANSI), nullptr);
    EXPECT_EQ(findStringNoCaseN(text, 13, "FROM", 4, XU_KIND_ANSI), text + 9);
    ASSERT_EQ(ansiSetCodePageForTest(1252), 0);
    const char latin[] = "x\xE9t\xE9";
    EXPECT_EQ(findStringNoCase(latin, "\xC9T", XU_KIND_ANSI), latin + 1);
}

TEST_F(NarrowText, NoCaseSearchOutOfMemory) {
    ramTestFailAllocations(1);
    // Null also means not found, so after this call only the error list tells a failed allocation
    // from a missing pattern.
    EXPECT_EQ(findStringNoCase("abc", "b", XU_KIND_ANSI), nullptr);
    EXPECT_TRUE(list.isOutOfMemory());
}

TEST_F(NarrowText, FindLastCharAndFindChar) {
    const char text[] = "a.b.c";
    EXPECT_EQ(findLastChar(text, '.', XU_KIND_ANSI), text + 3);
    EXPECT_EQ(findChar(text, '.', XU_KIND_ANSI), text + 1);
    EXPECT_EQ(findChar(text, 'z', XU_KIND_ANSI), nullptr);
}

TEST_F(NarrowText, BytePrimitives) {
    char a[1100], b[1100];
    for (int i = 0; i < 1100; ++i)
        a[i] = char(i), b[i] = char(~i);
    // Each byte of b starts as the complement of the one in a, so no position can look swapped
    // when it is not.
    swapBytes(a, b, sizeof a);
    EXPECT_EQ(a[1099], char(~1099));
    EXPECT_EQ(b[600], char(600));
    // Bytes are compared as unsigned; as signed char 0xFF would be -1 and come first.
    EXPECT_EQ(compareBytes("\x01", "\xFF", 1), -1);
    EXPECT_EQ(compareBytes("ab", "ab", 2), 0);
    EXPECT_EQ(compareBytes("b", "a", 1), 1);
    EXPECT_TRUE(equalBytes("abcdefgh1", "abcdefgh1", 9));
    // Only the ninth byte differs, so a comparison by eight-byte words must not forget the tail.
    EXPECT_FALSE(equalBytes("abcdefgh1", "abcdefgh2", 9));

    char buf[16] = "0123456789";
    // Copying from the end keeps the source intact. Going forward would read bytes already
    // overwritten and give "0101010101".
    copyBytesBackward(buf + 2, buf, 8); // overlapping, dst above src
    EXPECT_EQ(std::string(buf, 10), "0101234567");
    // With the destination below the source, the forward order is the right one.
    copyBytes(buf, buf + 2, 8); // overlapping, dst below src
    EXPECT_EQ(std::string(buf, 8), "01234567");
    fillBytes(buf, 'x', 0);
    EXPECT_EQ(buf[0], '0');
    zeroBytes(buf, 4);
    EXPECT_EQ(buf[3], 0);
    char out[16];
    // The result points to the new terminator, so further text can be added there without
    // measuring the string again.
    char *end = strCopy(out, "ab");
    EXPECT_EQ(end, out + 2);
    end = strAppend(out, "cd");
    EXPECT_EQ(std::string(out), "abcd");
    EXPECT_EQ(end, out + 4);
    EXPECT_EQ(strLen(out), 4u);
}

struct SplitCase {
    const char *path;
    const char *dir;
    const char *name;
    const char *ext;
};

TEST_F(NarrowText, SplitPath) {
    // The name ends at the first dot after the last separator. The extension runs to the next dot
    // but holds at most three bytes, so "tar.gz" gives "tar" and "trace" gives "tra". A colon
    // counts as a separator too.
    const SplitCase cases[] = {
        {"C:\\dir\\file.tar.gz", "C:\\dir\\", "file", "tar"},
        {"x:abc", "x:", "abc", ""},
        {"abc", "", "abc", ""},
        {"/tmp/log.trace", "/tmp/", "log", "tra"},
        {"dir/sub\\n.e", "dir/sub\\", "n", "e"},
    };
    for (const auto &c : cases) {
        // The call shortens path to the directory part in place, so it needs a writable copy of
        // the literal. The other sizes are 128 and 3 bytes plus a terminator.
        char path[256], name[129], ext[4];
        std::strcpy(path, c.path);
        EXPECT_EQ(bosSplitPathName(path, name, ext, 1), 0);
        EXPECT_STREQ(path, c.dir);
        EXPECT_STREQ(name, c.name);
        EXPECT_STREQ(ext, c.ext);
    }
    EXPECT_FALSE(list.hasErrors());
}

TEST_F(NarrowText, SplitPathKeepsDoubleByteCharactersWhole) {
    ASSERT_EQ(ansiSetCodePageForTest(932), 0);
    char path[64], name[129], ext[4];
    std::strcpy(path, "d\\a.b\x82\xA0");
    EXPECT_EQ(bosSplitPathName(path, name, ext, 1), 0);
    EXPECT_STREQ(ext, "b\x82\xA0");
    // After "bc" one byte is left, too few for the two-byte character, so it is left out whole and
    // not cut in half.
    std::strcpy(path, "a.bc\x82\xA0");
    bosSplitPathName(path, name, ext, 1);
    EXPECT_STREQ(ext, "bc");
    // The trail byte 0x5C of a double-byte character is no separator.
    std::strcpy(path, "x\x82\x5Cy.t");
    bosSplitPathName(path, name, ext, 1);
    EXPECT_STREQ(path, "");
    EXPECT_STREQ(name, "x\x82\x5Cy");
}

TEST_F(NarrowText, PlainCLocaleReadsAsUtf8) {
    // The test programs never call setlocale: the C library's locale is the plain C one.
    EXPECT_EQ(ansiCodePage(), 106);
    EXPECT_EQ(ansiWindowsCodePage(), 65001);
    EXPECT_EQ(charLength("\xC3\xA9", XU_KIND_ANSI), 2u);
}

TEST_F(NarrowText, SplitPathLongName) {
    std::string longName(200, 'n');
    char path[256], name[129], ext[4];
    std::strcpy(path, longName.c_str());
    // The last argument decides whether a name over 128 bytes is an error. With 1 the call fails
    // with message 1524, with 0 it succeeds silently, and in both cases the name is cut to 128.
    EXPECT_EQ(bosSplitPathName(path, name, ext, 1), 1);
    EXPECT_EQ(lastMessageNumber(), 1524);
    EXPECT_EQ(std::strlen(name), 128u);
    list.clear();
    // The first call has changed path, so it is filled again.
    std::strcpy(path, longName.c_str());
    EXPECT_EQ(bosSplitPathName(path, name, ext, 0), 0);
    EXPECT_FALSE(list.hasErrors());
    EXPECT_EQ(std::strlen(name), 128u);
}

TEST_F(NarrowText, AnsiConversionAndUpperCase) {
    ASSERT_EQ(ansiSetCodePageForTest(1252), 0);
    // The library reports its own number for the page, which differs from the Windows number the
    // test passed in.
    EXPECT_EQ(ansiCodePage(), 2252);
    EXPECT_EQ(ansiWindowsCodePage(), 1252);
    EXPECT_EQ(ansiUpperByte(0xE9), 0xC9);
    EXPECT_EQ(ansiUpperByte(0x9A), 0x8A); // š -> Š
    char16_t wide[4];
    EXPECT_EQ(ansiToWide("\x80\xE9", 2, wide, 4), 2u);
    EXPECT_EQ(wide[0], 0x20AC);
    EXPECT_EQ(wide[1], 0xE9);
    char narrow[4];
    const char16_t units[] = {0x20AC, 0x4E00};
    // U+4E00 does not exist on page 1252 and becomes one question mark, so the count stays 2.
    EXPECT_EQ(wideToAnsi(units, 2, narrow, 4), 2u);
    EXPECT_EQ(narrow[0], '\x80');
    EXPECT_EQ(narrow[1], '?');

    ASSERT_EQ(ansiSetCodePageForTest(106), 0);
    EXPECT_EQ(ansiUpperByte(0xE9), 0xE9); // never part of a single-byte character
    // An unknown page is refused with 1.
    EXPECT_EQ(ansiSetCodePageForTest(123456), 1);
}

// The one UTF-8 decoder of the library (message texts, module names, the UTF-8 page): invalid
// bytes, whatever the lead, are substituted one by one and never read as characters.
TEST(Utf8ToWide, DecodesOrSubstitutes) {
    struct Case {
        const char *bytes;
        XUSIZE_T room;
        std::u16string expected;
    } cases[] = {
        {"a\xC3\xA9", 8, u"a\u00E9"},
        {"\xF0\x9F\x98\x80", 8, u"\U0001F600"},
        {"\xF0\x9F\x98\x80", 1, u""}, // a pair does not fit in one unit
        {"ab", 1, u"a"},
        {"\xF5\x80\x80", 8, u"\uFFFD\uFFFD\uFFFD"}, // no lead byte above F4
        {"\xFF\xBF", 8, u"\uFFFD\uFFFD"},
        {"\xE0\x80\x80", 8, u"\uFFFD\uFFFD\uFFFD"},           // overlong
        {"\xED\xA0\x80", 8, u"\uFFFD\uFFFD\uFFFD"},           // a surrogate
        {"\xF4\x90\x80\x80", 8, u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"\xE4\xB8", 8, u"\uFFFD\uFFFD"},                     // cut short
    };
    for (const Case &c : cases) {
        char16_t out[8] = {};
        // No row contains a zero byte, so strlen covers the whole input. The room counts units and
        // may equal the array size, so n marks the end of the result and not a terminator.
        XUSIZE_T n = utf8ToWide(c.bytes, std::strlen(c.bytes), out, c.room);
        EXPECT_EQ(std::u16string(out, n), c.expected) << c.bytes;
    }
}

} // namespace
