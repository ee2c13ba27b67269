/*
 * Tests narrow views, which pair a text with a length and a kind, and the growable string that is
 * accepted where a view is expected. The kind decides where characters start, so searching and
 * unquoting never match inside a multi-byte character. Failing calls return 1 and report into the
 * error list that the fixture pushes before each test.
 */
#include <gtest/gtest.h>

#include <string>

#include "xuansi.h"
#include "xuerror.h"
#include "xumemory.h"
#include "xustring.h"

namespace {

class NarrowString : public ::testing::Test {
protected:
    void SetUp() override { pushThreadErrorList(&list); }
    void TearDown() override {
        // An armed allocation failure that was never used up would otherwise hit the next test.
        ramTestFailAllocations(0);
        ansiSetCodePageForTest(0);
        popThreadErrorList();
    }
    XuErrorList list;
};

std::string str(const XuSubString &s) { return std::string(s.text ? s.text : "", s.length); }

TEST_F(NarrowString, ViewsCarryTheirKind) {
    XuSubString plain("abc");
    EXPECT_EQ(plain.kind, XU_KIND_ANSI);
    EXPECT_EQ(plain.secondLength, 3u);
    XuSubString utf8("abc", 3, XU_KIND_UTF8);
    EXPECT_EQ(utf8.kind, XU_KIND_UTF8);
    // Assigning without a kind goes back to ANSI; only assignWithKind keeps the text UTF-8.
    utf8.assign("xy", 2);
    EXPECT_EQ(utf8.kind, XU_KIND_ANSI);
    utf8.assignWithKind("xy", 2, XU_KIND_UTF8);
    EXPECT_EQ(utf8.kind, XU_KIND_UTF8);
}

TEST_F(NarrowString, FindStepsByCharactersOfTheKind) {
    const char text[] = "x\xC3\xA9y\xC3\xA9";
    XuSubString v(text, 6, XU_KIND_UTF8);
    EXPECT_EQ(v.find("\xA9", 0), 6u); // a continuation byte is never a character start
    EXPECT_EQ(v.find("\xC3\xA9", 1), 1u);
    // Index 2 is inside the first character, so the search moves on to the next match at 4. A
    // result of 6, the length, means not found.
    EXPECT_EQ(v.find("\xC3\xA9", 2), 4u);
    EXPECT_EQ(v.findChar('\xA9', 0), 6u);
    EXPECT_EQ(v.findChar('y', 0), 3u);
    EXPECT_EQ(v.findChar('y', 6), 6u);
    XuSubString empty;
    EXPECT_EQ(empty.find("a", 0), 0u);
    EXPECT_EQ(empty.findChar('a', 0), 0u);
}

TEST_F(NarrowString, HashAndCompareIgnoreCase) {
    EXPECT_EQ(XuSubString("select").hash(), XuSubString("SELECT").hash());
    // The letters are added in upper case: 65 + 66 + 67 = 198.
    EXPECT_EQ(XuSubString("abc").hash(), uint64_t('A' + 'B' + 'C'));
    XuSubString upper("SELECT");
    EXPECT_EQ(XuSubString("select").compare(&upper), 0);
    XuSubString longer("SELECTS");
    EXPECT_EQ(XuSubString("select").compare(&longer), -1);
}

TEST_F(NarrowString, UnquoteKeepsDoubleByteCharactersWhole) {
    ASSERT_EQ(ansiSetCodePageForTest(932), 0);
    // 0x83 0x27 is one character whose trail byte is an apostrophe.
    const char text[] = "'a\x83\x27''b'";
    XuSubString v(text, 8);
    XuString out;
    ASSERT_EQ(v.unquoteTo(out, '\''), 0);
    EXPECT_EQ(str(out), "a\x83\x27'b");
}

TEST_F(NarrowString, BuildsAndEdits) {
    XuString s;
    ASSERT_EQ(s.appendText("abc"), 0);
    // Capacity includes the terminator: 3 + 1 = 4.
    EXPECT_EQ(s.capacity, 4u);
    ASSERT_EQ(s.appendChar('d'), 0);
    ASSERT_EQ(s.appendUnsigned(0), 0);
    EXPECT_EQ(str(s), "abcd0");
    EXPECT_EQ(s.text[s.length], 0);
    EXPECT_EQ(s.secondLength, 0u); // editing leaves it alone
    ASSERT_EQ(s.replace(1, 2, "XYZ", 3), 0);
    EXPECT_EQ(str(s), "aXYZd0");
    // The new text contains the pattern, so the search must go on behind the inserted text or it
    // would never end.
    ASSERT_EQ(s.replaceAllTerminated("Z", "ZZ"), 0);
    EXPECT_EQ(str(s), "aXYZZd0");
    ASSERT_EQ(s.initCopyWithKind("h\xC3\xA9", 3, XU_KIND_UTF8), 0);
    EXPECT_EQ(s.kind, XU_KIND_UTF8);
    EXPECT_EQ(s.secondLength, 3u);
    ASSERT_EQ(s.append(s.text, 1), 0); // from its own buffer
    EXPECT_EQ(str(s), "h\xC3\xA9h");
    s.freeBuffer();
    EXPECT_EQ(s.text, nullptr);
    EXPECT_EQ(s.length, 0u);
}

TEST_F(NarrowString, NotOwnedBufferRefusesToGrow) {
    XuString s;
    s.initCopyTerminated("abc");
    s.ownsBuffer = 0; // as a derived class does over a caller's buffer
    EXPECT_EQ(s.setCapacity(100), 1);
    EXPECT_EQ(lastMessageNumber(), 2716);
    EXPECT_EQ(str(s), "abc");
    // Ownership is handed back so that the destructor can release the buffer the string allocated
    // itself.
    s.ownsBuffer = 1;
}

TEST_F(NarrowString, OutOfMemoryKeepsOldBuffer) {
    XuString s;
    s.initCopyTerminated("abc");
    // Armed after the first copy, so that it is the growth that fails.
    ramTestFailAllocations(1);
    EXPECT_EQ(s.appendText("defghij"), 1);
    EXPECT_TRUE(list.isOutOfMemory());
    EXPECT_EQ(str(s), "abc");
}

TEST_F(NarrowString, ReplaceWindowWithoutTargetDoesNothing) {
    XuString s;
    s.initCopyTerminated("text");
    { XuReplaceString w; }
    EXPECT_EQ(str(s), "text");
}

} // namespace
