/*
 * Checks conversions that write into buffers of the caller: hex digits, bounded and widening
 * copies, quoting and trimming, and also an upper-case comparison key and day numbers for dates. A
 * copy reports its end as a pointer to the terminator or as a length, and the tests check that
 * together with the buffer. Buffers are reused within a test, so the order of calls matters. The
 * fixture installs an error list for the thread, from which the hex test reads the message number
 * of a bad digit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "xudate.h"
#include "xuerror.h"
#include "xustringw.h"
#include "xutxtcnv.h"

namespace {

class Conversions : public ::testing::Test {
protected:
    void SetUp() override { pushThreadErrorList(&list); }
    void TearDown() override { popThreadErrorList(); }
    XuErrorList list;
};

TEST_F(Conversions, Hex) {
    char out[32];
    // The last argument is a minimum width, and zero still yields one digit.
    EXPECT_EQ(uint64ToHex(out, 0, 0), 1);
    EXPECT_STREQ(out, "0");
    EXPECT_EQ(uint64ToHex(out, 255, 4), 4);
    EXPECT_STREQ(out, "00FF");
    // A width of 30 is cut to the 16 digits that a 64-bit value can fill.
    EXPECT_EQ(uint64ToHex(out, ~uint64_t(0), 30), 16);
    EXPECT_STREQ(out, "FFFFFFFFFFFFFFFF");

    unsigned char bytes[4] = {0xAB, 0x01, 0, 0};
    char hex[9] = {};
    EXPECT_EQ(bytesToHex(hex, bytes, 2), 4u);
    EXPECT_EQ(std::string(hex, 4), "AB01");
    // Input and output share one array. Writing forwards would put the digits of the first byte
    // over 0xEF before it is read.
    char inPlace[8] = {'\x12', '\xEF'};
    bytesToHex(inPlace, inPlace, 2);
    EXPECT_EQ(std::string(inPlace, 4), "12EF");
    char16_t wide[8];
    // The wide form returns bytes, not characters: two input bytes give four digits of two bytes
    // each.
    EXPECT_EQ(bytesToHexW(wide, bytes, 2), 8u);
    EXPECT_EQ(std::u16string(wide, 4), u"AB01");

    unsigned char back[4] = {};
    // With an odd number of digits the last one becomes the high half of its byte, so "c" gives
    // 0xC0.
    EXPECT_EQ(hexToBytes(back, "abc", 3), 0);
    EXPECT_EQ(back[0], 0xAB);
    EXPECT_EQ(back[1], 0xC0);
    EXPECT_EQ(hexToBytes(back, "1g", 2), 1);
    EXPECT_EQ(lastMessageNumber(), 2708);
    EXPECT_EQ(hexToBytesW(back, u"Ff", 2), 0);
    EXPECT_EQ(back[0], 0xFF);
}

TEST_F(Conversions, BoundedCopies) {
    char out[8];
    EXPECT_EQ(strCopyBounded(out, 4, "abcdef"), out + 3);
    EXPECT_STREQ(out, "abc");
    // The marker shows that a size of 0 writes nothing at all, not even a terminator.
    out[0] = 'z';
    EXPECT_EQ(strCopyBoundedN(out, 0, "abc", 3), out);
    EXPECT_EQ(out[0], 'z');
    EXPECT_EQ(strCopyBoundedN(out, 8, "abcdef", 2), out + 2);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(strCopyN(out, "xyz", 2), out + 2);
    EXPECT_STREQ(out, "xy");

    char16_t w[8];
    const char16_t pairAtCut[] = {u'a', 0xD83D, 0xDE00, 0};
    EXPECT_EQ(strCopyBoundedW(w, 3, pairAtCut), w + 1); // the unit at size - 2 is a high surrogate
    EXPECT_EQ(std::u16string(w), u"a");
    EXPECT_EQ(strCopyBoundedW(w, 4, pairAtCut), w + 3);
    EXPECT_EQ(strCopyBoundedW(w, 1, pairAtCut), w);
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(strCopyW(w, u"hi"), w + 2);
    EXPECT_EQ(strCopyNW(w, u"hello", 3), w + 3);
    EXPECT_EQ(std::u16string(w), u"hel");

    EXPECT_EQ(copyNarrowToWide(w, "\xE9z"), w + 2);
    EXPECT_EQ(w[0], 0xE9);
    copyNarrowToWideN(w, "abc", 2);
    EXPECT_EQ(std::u16string(w), u"ab");
    // The count is in units, so 2 consumes four bytes: 00 41 gives U+0041 and 20 AC gives U+20AC.
    // The terminator follows at w[2].
    const unsigned char be[] = {0x00, 0x41, 0x20, 0xAC};
    copyBigEndianToWideN(w, be, 2);
    EXPECT_EQ(w[0], u'A');
    EXPECT_EQ(w[1], 0x20AC);
    EXPECT_EQ(w[2], 0);
    // Narrowing keeps the low byte of a unit, so 0x0141 becomes 0x41, which is 'A'.
    const char16_t units[] = {0x0141, u'b', 0};
    EXPECT_EQ(copyWideToNarrow(out, units), out + 2);
    EXPECT_STREQ(out, "Ab");
    EXPECT_EQ(copyWideToNarrowBounded(out, 2, units, 2), out + 1);
    EXPECT_STREQ(out, "A");
}

TEST_F(Conversions, Quoting) {
    char16_t out[32];
    // Three units grow to six: two outer quotes and one doubled inner quote. The terminator is not
    // counted.
    EXPECT_EQ(quoteCopyW(out, u"a'b", 3, u'\''), 6u);
    EXPECT_EQ(std::u16string(out), u"'a''b'");
    // The high half at the end has no partner inside the count and is dropped, leaving x between
    // its quotes.
    const char16_t loneEnd[] = {u'x', 0xD83D};
    EXPECT_EQ(quoteCopyW(out, loneEnd, 2, u'"'), 3u);
    EXPECT_EQ(std::u16string(out), u"\"x\"");

    EXPECT_EQ(unquoteCopyW(out, u"'it''s'", 7), 4u);
    EXPECT_EQ(std::u16string(out), u"it's");
    EXPECT_EQ(unquoteCopyW(out, u"'", 1), 0u);
    // Unquoting can share one buffer because the result is shorter than the quoted input.
    char16_t inPlace[] = u"'a''b'";
    EXPECT_EQ(unquoteCopyW(inPlace, inPlace, 6), 3u);
    EXPECT_EQ(std::u16string(inPlace), u"a'b");

    char16_t t1[] = u"'a''b'";
    EXPECT_EQ(unquoteW(t1, 6, u'\''), 3u);
    EXPECT_EQ(std::u16string(t1), u"a'b");
    // Without a closing quote the text is left as it is and keeps its length.
    char16_t t2[] = u"'ab";
    EXPECT_EQ(unquoteW(t2, 3, u'\''), 3u);
    EXPECT_EQ(std::u16string(t2), u"'ab");
    char16_t t3[] = u"''";
    EXPECT_EQ(unquoteW(t3, 2, u'\''), 0u);
}

TEST_F(Conversions, Trimming) {
    const char16_t text[] = u"ab \u3000";
    EXPECT_EQ(trimmedLengthW(text, 4), 2u);
    EXPECT_EQ(trimmedLengthW(u"   ", 3), 0u);
    EXPECT_EQ(trimmedLengthW(u"\u00A0", 1), 1u); // no-break space is kept
    // Read with bytes swapped, the units are 'a', a blank and U+3000, so one character remains.
    const char16_t be[] = {0x6100, 0x2000, 0x0030};
    EXPECT_EQ(trimmedLengthWBigEndian(be, 3), 1u);
    char16_t t[] = u"x y \t";
    EXPECT_EQ(trimW(t), 3u);
    EXPECT_EQ(std::u16string(t), u"x y");
}

TEST_F(Conversions, UpperKey) {
    XuSubStringW select(u"select");
    XuUpperKeyW key(&select);
    EXPECT_EQ(key.firstChar(), u'S');
    EXPECT_EQ(key.equals(u"SELECT", 6), 1);
    // The sign describes the key against the argument: "SELECT" is a prefix of "SELECTX" and
    // therefore sorts lower.
    EXPECT_LT(key.compare(u"SELECTX", 7), 0);
    EXPECT_EQ(key.compare(u"SELECT", 6), 0);
    EXPECT_GT(key.compare(u"INSERT", 6), 0);
    EXPECT_EQ(key.equals(u"SELECTS", 7), 0);

    // With 30 units the key reports cached as 0 after firstChar, so equals and compare are tested
    // here without cached text.
    std::u16string longText(30, u'k');
    XuSubStringW longView(longText.data(), longText.size());
    XuUpperKeyW longKey(&longView);
    EXPECT_EQ(longKey.firstChar(), u'K');
    EXPECT_EQ(longKey.cached, 0);
    std::u16string upper(30, u'K');
    EXPECT_EQ(longKey.equals(upper.data(), upper.size()), 1);
    EXPECT_EQ(longKey.compare(upper.data(), upper.size()), 0);

    XuSubStringW empty;
    XuUpperKeyW emptyKey(&empty);
    EXPECT_EQ(emptyKey.firstChar(), 0);
}

struct DateCase {
    uint16_t y, m, d;
    uint32_t day;
};

TEST_F(Conversions, DayNumbers) {
    // The rows sit at leap days and year ends. For example 2000-02-29 is 2451604 and 2000-03-01
    // follows as 2451605, while 1999-12-31 is one below 2000-01-01.
    const DateCase cases[] = {
        {1, 1, 1, 1721426},    {2000, 1, 1, 2451545},   {2000, 2, 29, 2451604},  {2000, 3, 1, 2451605},
        {1900, 3, 1, 2415080}, {1999, 12, 31, 2451544}, {9999, 12, 31, 5373484}, {2024, 12, 31, 2460676},
        {2023, 3, 1, 2460005}, {1970, 1, 1, 2440588},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(dayNumberFromDate(c.y, c.m, c.d), c.day) << c.y << "-" << c.m << "-" << c.d;
        uint16_t y, m, d;
        dateFromDayNumber(c.day, &y, &m, &d);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(d, c.d);
    }
    // Every day of four centuries round-trips.
    uint32_t expectDay = dayNumberFromDate(1899, 1, 1);
    // 400 Gregorian years have 146097 days, and 400 more days carry the loop past the end of the
    // cycle. The range crosses 1900, 2100 and 2200, which have no leap day, and 2000, which has
    // one. ASSERT stops at the first mismatch.
    for (uint32_t n = expectDay; n < expectDay + 146097 + 400; ++n) {
        uint16_t y, m, d;
        dateFromDayNumber(n, &y, &m, &d);
        ASSERT_EQ(dayNumberFromDate(y, m, d), n);
    }
    // Zero can mark a bad date because even 0001-01-01 has a number far above it.
    EXPECT_EQ(dayNumberFromDate(2000, 13, 1), 0u); // bad input never reads past the table
}

// The real clock is read, so only ranges can be checked.
TEST_F(Conversions, LocalDateTime) {
    BosDateTime now{};
    bosLocalDateTime(&now);
    EXPECT_GE(now.year, 2024);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_LT(now.milliseconds, 1000);
}

} // namespace
