/*
 * Tests UTF-16 views, the growable wide string, its wiping variant and the window that rewrites a
 * string in place. Lengths and indexes count 16-bit units, and a buffer holds one more unit for
 * the terminator. Calls that can fail return 0 or 1 and leave the reason in the error list the
 * fixture pushes. Test hooks of the memory layer make allocations fail or show each block as it is
 * freed, which lets the tests check what survives a failure and what stays behind in released
 * memory.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <malloc.h>
#include <string>

#include "xuansi.h"
#include "xuerror.h"
#include "xumemory.h"
#include "xustringw.h"

namespace {

class WideString : public ::testing::Test {
protected:
    void SetUp() override { pushThreadErrorList(&list); }
    // Hooks and page are reset even when an ASSERT ends a test early. The list is popped here
    // because it is a member of the fixture and is destroyed soon afterwards.
    void TearDown() override {
        ramTestFailAllocations(0);
        ansiSetCodePageForTest(0);
        popThreadErrorList();
    }
    XuErrorList list;
};

// A view may hold a null text with length 0, so an empty literal is passed in its place.
std::u16string str(const XuSubStringW &s) { return std::u16string(s.text ? s.text : u"", s.length); }

TEST_F(WideString, ViewSearches) {
    XuSubStringW empty;
    EXPECT_EQ(empty.findChar(u'a', 0), 0u);
    EXPECT_EQ(empty.find(u"a", 0), 0u);
    // The units are a at 0, a surrogate pair at 1 and 2, b at 3 and a at 4. The zero at 5 lies
    // outside the view of five units, so 5 is the result for not found.
    const char16_t text[] = {u'a', 0xD83D, 0xDE00, u'b', u'a', 0};
    XuSubStringW v(text, 5);
    EXPECT_EQ(v.findChar(u'a', 0), 0u);
    EXPECT_EQ(v.findChar(u'a', 1), 4u);
    EXPECT_EQ(v.findChar(0xDE00, 0), 5u); // never the second unit of a pair
    EXPECT_EQ(v.findChar(u'a', 5), 5u);
    // A start past the end gives the length and reads nothing.
    EXPECT_EQ(v.findChar(u'a', 9), 5u);
    EXPECT_EQ(v.find(u"ba", 0), 3u);
    EXPECT_EQ(v.find(u"ba", 4), 5u);
    EXPECT_EQ(v.find(u"bax", 0), 5u);
    // A null text with a length is an empty view, never a read through null.
    XuSubStringW bad(nullptr, 5);
    EXPECT_EQ(bad.length, 0u);
    EXPECT_EQ(bad.find(u"a", 0), 0u);
    XuStringW fromNull;
    // Null with a count is accepted by initCopy as an empty text, but append refuses it.
    EXPECT_EQ(fromNull.initCopy(nullptr, 7), 0);
    EXPECT_EQ(fromNull.length, 0u);
    EXPECT_EQ(fromNull.append(nullptr, 3), 1);
    XuSubStringW shorter(text, 4);
    EXPECT_EQ(shorter.find(u"ba", 0), 4u); // must lie wholly inside the view
}

TEST_F(WideString, HashIgnoresCaseOfFirstSixUnits) {
    EXPECT_EQ(XuSubStringW(u"select").hash(), XuSubStringW(u"SELECT").hash());
    // The seventh units differ and the hashes are still equal, so an equal hash only selects
    // candidates and compare has to decide.
    EXPECT_EQ(XuSubStringW(u"selectA").hash(), XuSubStringW(u"SELECTb").hash());
    EXPECT_NE(XuSubStringW(u"abc").hash(), XuSubStringW(u"abd").hash());
    EXPECT_EQ(XuSubStringW(u"A").hash(), uint64_t(u'A'));
}

TEST_F(WideString, Predicates) {
    EXPECT_TRUE(XuSubStringW(u"a;b").needsBraces());
    EXPECT_TRUE(XuSubStringW(u"{x").needsBraces());
    EXPECT_FALSE(XuSubStringW(u"").needsBraces());
    EXPECT_FALSE(XuSubStringW(u"abc").needsBraces());
    EXPECT_TRUE(XuSubStringW(u"{a}").isBraced());
    EXPECT_FALSE(XuSubStringW(u"{a").isBraced());
    // The default view has no text at all, so the length must be checked before the first unit is
    // read.
    EXPECT_FALSE(XuSubStringW().isBraced());
    EXPECT_TRUE(XuSubStringW(u"?").isSingleChar(u'?'));
    EXPECT_FALSE(XuSubStringW(u"??").isSingleChar(u'?'));
    XuSubStringW abd(u"ABD"), abcUpper(u"ABC");
    EXPECT_EQ(XuSubStringW(u"abc").compare(&abd), -1);
    EXPECT_EQ(XuSubStringW(u"abc").compare(&abcUpper), 0);
}

TEST_F(WideString, UnquoteTo) {
    XuSubStringW quoted(u"'it''s'");
    XuStringW out;
    ASSERT_EQ(quoted.unquoteTo(out, u'\''), 0);
    EXPECT_EQ(str(out), u"it's");
    // A view of the destination's own buffer survives the growth.
    XuStringW self;
    self.initCopyTerminated(u"'a''b'");
    // The source and the destination are the same buffer here, so the units must be read before
    // they are overwritten or released.
    XuSubStringW view(self.text, self.length);
    ASSERT_EQ(view.unquoteTo(self, u'\''), 0);
    EXPECT_EQ(str(self), u"a'b");
}

TEST_F(WideString, GrowsExactlyAndAppends) {
    XuStringW s;
    EXPECT_EQ(s.appendChar(u'x'), 0);
    // Growth adds no spare room: one unit and the terminator make 2, and after two more units 3 +
    // 1 = 4.
    EXPECT_EQ(s.capacity, 2u);
    EXPECT_EQ(s.append(u"yz", 2), 0);
    EXPECT_EQ(s.capacity, 4u);
    // The byte 0xE9 must become the unit 0x00E9. Widened as a signed char it would turn into
    // 0xFFE9.
    EXPECT_EQ(s.appendNarrow("\xE9", 1), 0);
    EXPECT_EQ(str(s), u"xyz\u00E9");
    // The largest 64-bit value has 20 digits, the longest text this call can produce.
    EXPECT_EQ(s.appendUnsigned(~uint64_t(0)), 0);
    EXPECT_EQ(str(s), u"xyz\u00E918446744073709551615");
    EXPECT_EQ(s.text[s.length], 0);
    // Appending part of itself.
    EXPECT_EQ(s.append(s.text, 3), 0);
    EXPECT_EQ(str(s).substr(s.length - 3), u"xyz");
}

TEST_F(WideString, AttachedBufferRefusesToGrow) {
    char16_t buffer[4] = {u'a', u'b', 0, 0};
    XuStringW s;
    // Capacity 4 includes the terminator and 2 units are in use. Adding "c" fills it exactly (3 +
    // 1), while "defg" would need 3 + 4 + 1 = 8 and fails, because a caller's buffer cannot be
    // reallocated.
    s.attach(buffer, 4, 2);
    EXPECT_EQ(s.append(u"c", 1), 0); // fits
    EXPECT_EQ(s.append(u"defg", 4), 1);
    EXPECT_EQ(lastMessageNumber(), 2716);
    EXPECT_EQ(str(s), u"abc");
    EXPECT_EQ(s.setCapacity(100), 1);
}

TEST_F(WideString, OutOfMemoryKeepsContent) {
    XuStringW s;
    s.initCopyTerminated(u"abc");
    // The growth to 3 + 5 + 1 = 9 units fails. The old buffer may be given up only after the new
    // one exists, or "abc" would be lost.
    ramTestFailAllocations(1);
    EXPECT_EQ(s.append(u"defgh", 5), 1);
    EXPECT_TRUE(list.isOutOfMemory());
    EXPECT_EQ(str(s), u"abc");
    XuStringW t;
    ramTestFailAllocations(1);
    EXPECT_EQ(t.initCopyTerminated(u"abc"), 1);
    EXPECT_EQ(t.text, nullptr);
    EXPECT_EQ(t.length, 0u);
}

struct ReplaceCase {
    const char16_t *start;
    XUSIZE_T index, oldLength;
    const char16_t *text;
    XUSIZE_T newLength;
    const char16_t *expect;
};

TEST_F(WideString, Replace) {
    // A null text deletes: in the second row the six units from index 5 go and "hello" stays. An
    // insertion at the very end, index 3 of "abc", is allowed.
    const ReplaceCase cases[] = {
        {u"hello world", 6, 5, u"there", 5, u"hello there"},
        {u"hello world", 5, 6, nullptr, 0, u"hello"},
        {u"abc", 1, 1, u"XYZ", 0, u"aXYZc"}, // 0 with a text: its terminated length
        {u"abc", 3, 0, u"de", 2, u"abcde"},
        {u"abc", 0, 3, u"", 0, u""},
        {u"abc", 2, 9, u"Z", 1, u"abZ"}, // an old length past the end stops at the end
    };
    for (const auto &c : cases) {
        XuStringW s;
        s.initCopyTerminated(c.start);
        EXPECT_EQ(s.replace(c.index, c.oldLength, c.text, c.newLength), 0);
        EXPECT_EQ(str(s), c.expect);
        EXPECT_EQ(s.text[s.length], 0);
    }
}

struct ReplaceAllCase {
    const char16_t *start, *pattern, *text, *expect;
};

TEST_F(WideString, ReplaceAll) {
    // In "aaa" each a becomes two and the inserted ones are not searched again, which gives six.
    // An empty and a null replacement both delete the pattern.
    const ReplaceAllCase cases[] = {
        {u"aaa", u"a", u"aa", u"aaaaaa"},  {u"a-b-c", u"-", u"", u"abc"},
        {u"a-b-c", u"-", nullptr, u"abc"}, {u"{fn x}{fn y}", u"{fn ", u"<", u"<x}<y}"},
        {u"none", u"x", u"y", u"none"},
    };
    for (const auto &c : cases) {
        XuStringW s;
        s.initCopyTerminated(c.start);
        EXPECT_EQ(s.replaceAllTerminated(c.pattern, c.text), 0);
        EXPECT_EQ(str(s), c.expect);
    }
}

TEST_F(WideString, QuoteAndUnquote) {
    XuStringW s;
    s.initCopyTerminated(u"ab'c");
    // Two outer quotes and one doubled inner quote take the text from 4 to 7 units, 4 of them
    // quotes.
    ASSERT_EQ(s.quote(u'\''), 0);
    EXPECT_EQ(str(s), u"'ab''c'");
    EXPECT_EQ(s.text[s.length], 0);
    EXPECT_EQ(s.countChar(u'\''), 4u);
    ASSERT_EQ(s.unquote(), 0);
    EXPECT_EQ(str(s), u"ab'c");
    XuStringW empty;
    ASSERT_EQ(empty.quote(u'"'), 0);
    EXPECT_EQ(str(empty), u"\"\"");
    // A lone high surrogate next to a quote cannot hide it from doubling.
    XuStringW tricky;
    const char16_t units[] = {0xD800, u'\'', u'x'};
    tricky.initCopy(units, 3);
    ASSERT_EQ(tricky.quote(u'\''), 0);
    // If 0xD800 were taken as a pair with the quote behind it, that quote would stay single and
    // the count would be 3.
    EXPECT_EQ(tricky.countChar(u'\''), 4u);
}

struct NarrowCase {
    const char *bytes;
    XUSIZE_T n;
    XuTextKind kind;
    int64_t page;
    std::u16string expect;
    int result;
};

TEST_F(WideString, AssignNarrow) {
    // The bytes C3 A9 give one character or two, depending on the kind and, for ANSI text, on the
    // page. A character cut off at the end is dropped without an error, while invalid bytes such
    // as FF FE fail and leave the string empty.
    const NarrowCase cases[] = {
        {"\xC3\xA9", 2, XU_KIND_UTF8, 106, u"\u00E9", 0},
        {"\xC3\xA9", 2, XU_KIND_ANSI, 1252, u"\u00C3\u00A9", 0},
        {"\xC3\xA9", 2, XU_KIND_ANSI, 106, u"\u00E9", 0},
        {"a\xC3", 2, XU_KIND_ANSI, 106, u"a", 0}, // a cut character ends the text
        {"\xF0\x9F\x98\x80", 4, XU_KIND_UTF8, 106, u"\U0001F600", 0},
        {"\x82\xA0", 2, XU_KIND_ANSI, 932, u"\u3042", 0},
        {"x\x82", 2, XU_KIND_ANSI, 932, u"x", 0},
        {"\xFF\xFE", 2, XU_KIND_UTF8, 106, u"", 1},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(ansiSetCodePageForTest(c.page), 0);
        // Without this an error of an earlier row could be taken for one of the current row.
        list.clear();
        XuStringW s;
        EXPECT_EQ(s.assignNarrow(c.bytes, c.n, c.kind), c.result) << c.page;
        EXPECT_EQ(str(s), c.expect) << c.page;
        if (c.result) {
            EXPECT_EQ(lastMessageNumber(), 2737);
            EXPECT_EQ(lastDiagnostic()->internalCode, 4);
        }
    }
    XuStringW units;
    const char raw[] = "a\0b\0";
    // For this kind the length counts 16-bit units and not bytes, so 2 covers the four bytes
    // written out in the literal.
    EXPECT_EQ(units.assignNarrow(raw, 2, XU_KIND_UNITS), 0);
    EXPECT_EQ(units.length, 2u);
}

TEST_F(WideString, ToNarrow) {
    XuStringW s;
    s.initCopyTerminated(u"\u00E9\u20AC");
    // The result points into narrowCopy, which the string owns and replaces on the next call, so
    // it must be used or copied before that.
    EXPECT_STREQ(s.toNarrow(XU_KIND_UTF8), "\xC3\xA9\xE2\x82\xAC");
    ASSERT_EQ(ansiSetCodePageForTest(106), 0);
    EXPECT_STREQ(s.toNarrow(XU_KIND_ANSI), "\xC3\xA9\xE2\x82\xAC"); // needs more than two bytes a unit
    ASSERT_EQ(ansiSetCodePageForTest(1252), 0);
    EXPECT_STREQ(s.toNarrow(XU_KIND_ANSI), "\xE9\x80");
    const char16_t lone[] = {u'a', 0xD801, u'b'};
    XuStringW bad;
    bad.initCopy(lone, 3);
    // The lone surrogate 0xD801 comes out as its low byte 0x01. The literal is split because b is
    // a hex digit and would be read as part of the escape.
    EXPECT_STREQ(bad.toNarrow(XU_KIND_UTF8), "a\x01"
                                             "b");
    ramTestFailAllocations(1);
    // On failure the caller gets a fixed text and not null, so only the error list or the null
    // narrowCopy tells that the conversion failed.
    EXPECT_STREQ(bad.toNarrow(XU_KIND_UTF8), "Out Of Memory");
    EXPECT_EQ(bad.narrowCopy, nullptr);
}

TEST_F(WideString, AssignFromCodePage) {
    XuStringW s;
    // 2252 is the number ansiCodePage reports for Windows page 1252, where the byte 0x80 is the
    // euro sign.
    EXPECT_EQ(s.assignFromCodePage("\x80z", 2, 2252), 0);
    EXPECT_EQ(str(s), u"\u20ACz");
    EXPECT_EQ(s.assignFromCodePage("a", 1, 999999), 1);
    EXPECT_EQ(lastMessageNumber(), 2739);
    list.clear();
    // Even without input the string gets a buffer with a terminator, so text[0] can be read.
    EXPECT_EQ(s.assignFromCodePage("", 0, 106), 0);
    EXPECT_EQ(s.length, 0u);
    EXPECT_EQ(s.text[0], 0);
    // Two bytes that are no UTF-8 become substitutes, reported as a warning.
    EXPECT_EQ(s.assignFromCodePage("a\xFF\xFE", 3, 106), 0);
    EXPECT_EQ(s.text[0], u'a');
    // The two bad bytes may become one substitute or two, so only an upper limit is checked.
    EXPECT_LE(s.length, 3u);
    EXPECT_EQ(s.text[s.length], 0);
}

// Every block freed while the observer is on must hold no byte of the secret.
int gSecretSightings = 0;
// Looks for a Q followed by another Q, as in narrow text, or by a zero byte, as in little-endian
// UTF-16. The usable size can exceed the size asked for, so the slack is searched too, and i + 1 <
// n keeps the second byte inside the block.
void lookForSecret(const void *block) {
    const auto *p = static_cast<const unsigned char *>(block);
    size_t n = malloc_usable_size(const_cast<void *>(block));
    for (size_t i = 0; i + 1 < n; ++i)
        if (p[i] == 'Q' && (p[i + 1] == 0 || p[i + 1] == 'Q'))
            ++gSecretSightings;
}

TEST_F(WideString, CredentialStringWipesEveryBufferItLetsGo) {
    gSecretSightings = 0;
    ramTestObserveFree(lookForSecret);
    {
        // The string lives in an inner block so that its destructor runs while the observer is
        // still on, and the last wide and narrow buffers are checked as well.
        XuStringWEx secret;
        ASSERT_EQ(secret.initCopyTerminated(u"QQQQ"), 0);
        ASSERT_EQ(secret.append(u"QQQQQQQQQQQQ", 12), 0); // grows into a new buffer
        EXPECT_EQ(str(secret), u"QQQQQQQQQQQQQQQQ");
        secret.toNarrow(XU_KIND_UTF8);
        secret.toNarrow(XU_KIND_UTF8); // replaces the first narrow copy
    }
    ramTestObserveFree(nullptr);
    EXPECT_EQ(gSecretSightings, 0);

    // The plain string leaves its text behind: the observer does see it.
    ramTestObserveFree(lookForSecret);
    {
        XuStringW plain;
        plain.initCopyTerminated(u"QQQQ");
    }
    ramTestObserveFree(nullptr);
    // This is the control: the zero above would prove nothing if the observer were never called or
    // its pattern never matched.
    EXPECT_GT(gSecretSightings, 0);
}

TEST_F(WideString, ReplaceWindowRewritesInPlace) {
    XuStringW target;
    target.initCopyTerminated(u"a?b?c");
    {
        // The window reads the target from the front and builds the new text before the unread
        // rest. keepUnread passes units on, skipUnread drops them and the append calls insert.
        // Here a is kept, ? becomes 'x', b is kept, ? becomes 'it''s' and c is kept. The target is
        // checked after the block, when the window's destructor has finished it.
        XuReplaceStringW w(&target);
        w.keepUnread(1);
        w.skipUnread(1);
        ASSERT_EQ(w.appendText(u"'x'"), 0);
        w.keepUnread(1);
        w.skipUnread(1);
        ASSERT_EQ(w.appendQuoted(u"it's", 4, u'\''), 0);
        w.keepUnread(1);
    }
    EXPECT_EQ(str(target), u"a'x'b'it''s'c");
    // The finished text is left in a buffer of exactly its length and the terminator.
    EXPECT_EQ(target.capacity, target.length + 1);
}

TEST_F(WideString, ReplaceWindowAppendsFromItsOwnUnreadRest) {
    XuStringW target;
    target.initCopyTerminated(u"abcdef");
    {
        XuReplaceStringW w(&target);
        // The gap is 0: the unread rest moves while the text is copied from it.
        ASSERT_EQ(w.append(w.text + 2, 3), 0);
        // All six units must still be there, unharmed by the move, so the text becomes cde
        // followed by abcdef.
        w.keepUnread(6);
    }
    EXPECT_EQ(str(target), u"cdeabcdef");
}

TEST_F(WideString, ReplaceWindowRewindAndNoEdits) {
    XuStringW target;
    target.initCopyTerminated(u"keep");
    char16_t *before = target.text;
    { XuReplaceStringW w(&target); }
    EXPECT_EQ(str(target), u"keep");
    // A window without edits must leave the very same buffer in place, so pointers into it stay
    // valid.
    EXPECT_EQ(target.text, before);
    {
        XuReplaceStringW w(&target);
        w.keepUnread(2);
        ASSERT_EQ(w.appendText(u"XY"), 0);
        // After "ke" and "XY" are written, going back 2 units makes "XY" unread again in front of
        // "ep". As a view the window shows only the unread part, so it reads "XYep", and keeping
        // those 4 units gives "keXYep".
        w.rewind(2);
        EXPECT_EQ(str(w), u"XYep");
        w.keepUnread(4);
    }
    EXPECT_EQ(str(target), u"keXYep");
    XuReplaceStringW none;
    // A window without a target has nowhere to write, so appending fails.
    EXPECT_EQ(none.appendText(u"x"), 1);
}

// A length of -1 (a negative count cast to the unsigned type) is far too large: every way of
// filling a string reports out of memory instead of wrapping to a tiny buffer and copying on.
TEST_F(WideString, LengthThatWouldWrapFailsAsOutOfMemory) {
    // One more unit for the terminator would make this size 0. A copy that went on would run far
    // past the four elements of the source arrays below.
    const XUSIZE_T huge = XUSIZE_T(-1);
    const char16_t wide[] = u"abc";
    const char narrow[] = "abc";
    struct Case {
        const char *name;
        // Each row receives all the sources and uses the one it needs. The lambdas capture
        // nothing, which is what lets them convert to this function pointer.
        int (*fill)(XuStringW &, const char16_t *, const char *, XUSIZE_T);
    } cases[] = {
        {"initCopy",
         [](XuStringW &s, const char16_t *w, const char *, XUSIZE_T n) { return s.initCopy(w, n); }},
        {"allocate", [](XuStringW &s, const char16_t *, const char *, XUSIZE_T n) { return s.allocate(n); }},
        {"units", [](XuStringW &s, const char16_t *, const char *t,
                     XUSIZE_T n) { return s.assignNarrow(t, n, XU_KIND_UNITS); }},
        {"utf8", [](XuStringW &s, const char16_t *, const char *t,
                    XUSIZE_T n) { return s.assignNarrow(t, n, XU_KIND_UTF8); }},
    };
    for (const Case &c : cases) {
        // isOutOfMemory must answer for this row and not for the one before it.
        list.clear();
        XuStringW s;
        EXPECT_EQ(c.fill(s, wide, narrow, huge), 1) << c.name;
        EXPECT_TRUE(list.isOutOfMemory()) << c.name;
    }
}

} // namespace
