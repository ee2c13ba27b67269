/*
 * Checks the conversions between integers and text at the edges of their ranges, for narrow and
 * wide characters. Formatting returns the number of characters written, or 0 when the room is too
 * small. Parsing returns 0 on success; otherwise it posts one message, 2701 for a value out of
 * range and 2702 for text that is not a number. The fixture supplies the error list, and its
 * helper turns each parse result into that number and empties the list for the next call.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "xuansi.h"
#include "xuerror.h"
#include "xunumtxt.h"

namespace {

class Numbers : public ::testing::Test {
protected:
    void SetUp() override { pushThreadErrorList(&list); }
    void TearDown() override { popThreadErrorList(); }
    // 0 for success, else the message number posted.
    int outcome(int result) {
        // The number is read before the list is cleared below. Without that clearing, a second
        // failing call in the same test would break the check for one message.
        int number = result ? lastMessageNumber() : 0;
        if (result) {
            EXPECT_EQ(list.count, 1u) << "one message per failed call";
        }
        list.clear();
        return number;
    }
    XuErrorList list;
};

struct FormatCase {
    int64_t value;
    bool isSigned;
    // Room counts characters without a terminator: 12345 fits in 5. The smallest 32-bit value
    // needs 11, ten digits and the sign, so 10 gives 0.
    XUSIZE_T room;
    const char *expect; // empty: does not fit
};

TEST_F(Numbers, FormatNarrowAndWide) {
    const FormatCase cases[] = {
        {12345, false, 4, ""},
        {12345, false, 5, "12345"},
        {0, false, 1, "0"},
        {0, false, 0, ""},
        {std::numeric_limits<int32_t>::min(), true, 11, "-2147483648"},
        {std::numeric_limits<int32_t>::min(), true, 10, ""},
        {-5, true, 1, ""},
        {4294967295LL, false, 10, "4294967295"},
    };
    for (const auto &c : cases) {
        // The zero fill lets the last check prove that nothing was written when the number does
        // not fit.
        char out[32] = {};
        char16_t wide[32] = {};
        uint16_t n = c.isSigned ? formatInt32(out, c.room, int32_t(c.value))
                                : formatUInt32(out, c.room, uint32_t(c.value));
        uint16_t w = c.isSigned ? formatInt32W(wide, c.room, int32_t(c.value))
                                : formatUInt32W(wide, c.room, uint32_t(c.value));
        // The string is built from the returned count, because these functions are not expected to
        // end the text with a zero.
        EXPECT_EQ(std::string(out, n), c.expect) << c.value;
        EXPECT_EQ(n, w);
        EXPECT_EQ(std::u16string(wide, w), std::u16string(c.expect, c.expect + n));
        if (!n) {
            EXPECT_EQ(out[0], 0) << "no digit written when it does not fit";
        }
    }
}

TEST_F(Numbers, Format64AtTheLimits) {
    char out[32];
    // This is 10 to the 19th, the largest power of ten in 64 bits, and needs 20 digits. A digit
    // count that stops at 19 would fail here.
    EXPECT_EQ(std::string(out, formatUInt64(out, 32, 10000000000000000000ULL)), "10000000000000000000");
    EXPECT_EQ(std::string(out, formatUInt64(out, 32, ~uint64_t(0))), "18446744073709551615");
    EXPECT_EQ(formatUInt64(out, 19, ~uint64_t(0)), 0);
    EXPECT_EQ(std::string(out, formatInt64(out, 32, std::numeric_limits<int64_t>::min())),
              "-9223372036854775808");
    EXPECT_EQ(std::string(out, formatInt64(out, 32, std::numeric_limits<int64_t>::max())),
              "9223372036854775807");
    // 4294967296 is the first value beyond 32 bits, and 1000000000 has zeros that must survive
    // inside the number.
    EXPECT_EQ(std::string(out, formatUInt64(out, 32, 4294967296ULL)), "4294967296");
    EXPECT_EQ(std::string(out, formatUInt64(out, 32, 1000000000ULL)), "1000000000");
    char16_t wide[32];
    // These forms take no room argument and do add a terminator, so the caller must provide for 20
    // characters and the zero, 21 units in all.
    XUSIZE_T n = uint64ToTextW(wide, ~uint64_t(0));
    EXPECT_EQ(n, 20u);
    EXPECT_EQ(wide[20], 0);
    EXPECT_EQ(int64ToTextW(wide, -1), 2u);
    EXPECT_EQ(std::u16string(wide), u"-1");
    EXPECT_EQ(uint32ToTextW(wide, 7), 1u);
    EXPECT_EQ(int64ToText(out, std::numeric_limits<int64_t>::min()), 20u);
    EXPECT_STREQ(out, "-9223372036854775808");
    EXPECT_EQ(uint64ToText(out, 0), 1u);
    EXPECT_STREQ(out, "0");
}

TEST_F(Numbers, FormatBigEndian) {
    char16_t out[8];
    ASSERT_EQ(formatInt32WBigEndian(out, 8, -12), 3);
    // Each unit is stored high byte first, so the minus sign 0x002D reads as 0x2D00 on a
    // little-endian machine.
    EXPECT_EQ(out[0], 0x2D00);
    EXPECT_EQ(out[1], 0x3100);
    EXPECT_EQ(out[2], 0x3200);
    ASSERT_EQ(formatUInt64WBigEndian(out, 8, 9), 1);
    EXPECT_EQ(out[0], 0x3900);
}

struct WideParseCase {
    const char16_t *text;
    int message;
    uint64_t value;
};

TEST_F(Numbers, ParseUnsigned64Wide) {
    // The second text is the maximum plus 1 and has the same 20 digits, so length alone cannot
    // decide about overflow. Blanks may stand before the number, after it and after the sign, but
    // not between digits, and a second sign is refused.
    const WideParseCase cases[] = {
        {u"18446744073709551615", 0, 18446744073709551615ULL},
        {u"18446744073709551616", 2701, 0},
        {u"99999999999999999999", 2701, 0},
        {u"+  12", 0, 12},
        {u" 12 ", 0, 12},
        {u"\u3000"
         u"7",
         0, 7},
        {u"1 2", 2702, 0},
        {u"", 2702, 0},
        {u"+", 2702, 0},
        {u"++1", 2702, 0},
        {u"-1", 2702, 0},
        {u"12x", 2702, 0},
        {u"\u0661", 2702, 0}, // digits of other scripts are not numbers here
    };
    for (const auto &c : cases) {
        uint64_t v = 0;
        EXPECT_EQ(outcome(parseUInt64W(c.text, &v)), c.message) << std::u16string(c.text).size();
        // The value is compared only on success; the tests expect nothing of the output after a
        // failed parse.
        if (!c.message) {
            EXPECT_EQ(v, c.value);
        }
    }
}

TEST_F(Numbers, ParseCountedWide) {
    uint64_t v = 0;
    const char16_t text[] = u"123456";
    // Only the first 3 units count, so 123 results although more digits follow.
    EXPECT_EQ(outcome(parseUInt64NW(text, 3, &v)), 0);
    EXPECT_EQ(v, 123u);
    // Wide text without digits is an error, while the narrow functions further down take empty
    // text as 0.
    EXPECT_EQ(outcome(parseUInt64NW(text, 0, &v)), 2702);
    EXPECT_EQ(outcome(parseUInt64NW(u"   ", 3, &v)), 2702);
    uint16_t s = 0;
    EXPECT_EQ(outcome(parseUInt16NW(u"65535", 5, &s)), 0);
    EXPECT_EQ(s, 65535);
    EXPECT_EQ(outcome(parseUInt16NW(u"65536", 5, &s)), 2701);
    EXPECT_EQ(outcome(parseUInt16W(u"70000", &s)), 2701);
    uint32_t u = 0;
    EXPECT_EQ(outcome(parseUInt32W(u"4294967295", &u)), 0);
    EXPECT_EQ(u, 4294967295u);
    EXPECT_EQ(outcome(parseUInt32W(u"4294967296", &u)), 2701);
}

struct SignedCase {
    const char16_t *wide;
    const char *narrow;
    int message;
    int64_t value;
};

TEST_F(Numbers, ParseSigned64) {
    // The negative side reaches one further than the positive: 9223372036854775808 is valid with a
    // minus and out of range without it.
    const SignedCase cases[] = {
        {u"-9223372036854775808", "-9223372036854775808", 0, std::numeric_limits<int64_t>::min()},
        {u"9223372036854775807", "9223372036854775807", 0, std::numeric_limits<int64_t>::max()},
        {u"9223372036854775808", "9223372036854775808", 2701, 0},
        {u"-9223372036854775809", "-9223372036854775809", 2701, 0},
        {u"  -42", "  -42", 0, -42},
        {u"-", "-", 2702, 0},
        {u"--1", "--1", 2702, 0},
        {u"-0", "-0", 0, 0},
    };
    for (const auto &c : cases) {
        int64_t v = 0;
        EXPECT_EQ(outcome(parseInt64W(c.wide, &v)), c.message) << c.narrow;
        if (!c.message) {
            EXPECT_EQ(v, c.value);
        }
        // The reset keeps the narrow check from passing on the value left by the wide call.
        v = 0;
        // A lone minus is where the two families differ: the wide parser refuses it with 2702, the
        // narrow one takes it as 0.
        int narrowMessage = (c.message == 2702 && std::string(c.narrow) == "-") ? 0 : c.message;
        EXPECT_EQ(outcome(parseInt64(c.narrow, &v)), narrowMessage) << c.narrow;
        if (!narrowMessage) {
            EXPECT_EQ(v, c.value);
        }
    }
}

struct NarrowCase {
    const char *text;
    int message;
    uint64_t value;
};

TEST_F(Numbers, ParseNarrowUnsigned) {
    // Narrow parsing is looser than wide: empty or blank text is 0, and plus signs may repeat with
    // blanks between them. Blanks inside the digits are still refused.
    const NarrowCase cases[] = {
        {"", 0, 0},
        {"  ", 0, 0},
        {"++7", 0, 7},
        {" + +7 ", 0, 7},
        {"7 8", 2702, 0},
        {"x", 2702, 0},
        {"18446744073709551615", 0, 18446744073709551615ULL},
        {"18446744073709551616", 2701, 0},
    };
    for (const auto &c : cases) {
        // The start value 99 makes sure that empty text really stores a 0 and does not just leave
        // the output alone.
        uint64_t v = 99;
        EXPECT_EQ(outcome(parseUInt64(c.text, &v)), c.message) << c.text;
        if (!c.message) {
            EXPECT_EQ(v, c.value);
        }
    }
    uint32_t u = 0;
    EXPECT_EQ(outcome(parseUInt32("-1", &u)), 2702);
    EXPECT_EQ(outcome(parseUInt32(" 4294967295", &u)), 0);
    EXPECT_EQ(u, 4294967295u);
    // With a null output the text is still checked in full, so the overflow is reported and a
    // valid number succeeds without being stored.
    EXPECT_EQ(outcome(parseUInt32("4294967296", nullptr)), 2701);
    EXPECT_EQ(outcome(parseUInt32("5", nullptr)), 0);
    uint16_t s = 0;
    EXPECT_EQ(outcome(parseUInt16("65536", &s)), 2701);
    EXPECT_EQ(outcome(parseUInt16("65535", &s)), 0);
    EXPECT_EQ(s, 65535);
}

TEST_F(Numbers, ParseNarrowCounted) {
    uint32_t u = 0;
    // With a count of 3 the x lies outside the text; a count of 4 takes it in and the parse fails.
    EXPECT_EQ(outcome(parseUInt32N("123x", 3, &u)), 0);
    EXPECT_EQ(u, 123u);
    EXPECT_EQ(outcome(parseUInt32N("123x", 4, &u)), 2702);
    EXPECT_EQ(outcome(parseUInt32N("", 0, &u)), 0);
    uint64_t v = 0;
    EXPECT_EQ(outcome(parseUInt64N("18446744073709551616", 20, &v)), 2701);
    // Leaving out the last of the 20 digits gives 1844674407370955161, which fits in 64 bits.
    EXPECT_EQ(outcome(parseUInt64N("18446744073709551616", 19, &v)), 0);
    EXPECT_EQ(v, 1844674407370955161ULL);
    uint16_t s = 0;
    EXPECT_EQ(outcome(parseUInt16N("65536", 5, &s)), 2701);
    int32_t i = 0;
    // The count of 12 is one blank, the sign and ten digits.
    EXPECT_EQ(outcome(parseInt32N(" -2147483648", 12, &i)), 0);
    EXPECT_EQ(i, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(outcome(parseInt32N("2147483648", 10, &i)), 2701);
    EXPECT_EQ(outcome(parseInt32N("2147483647", 10, &i)), 0);
    EXPECT_EQ(i, 2147483647);
    EXPECT_EQ(outcome(parseInt32N("-2147483649", 11, &i)), 2701);
}

// The Japanese page's two-byte blank: taken whole, and a lead byte last in counted text is
// refused without reading the byte after it (the text lies in a buffer of its exact size).
TEST_F(Numbers, ParseCountedFullWidthBlank) {
    // Byte 0x81 starts a two-byte character only under a page such as 932, so the page is set for
    // this test. It is put back with 0 at the end, since the setting would otherwise carry over to
    // later tests.
    ASSERT_EQ(ansiSetCodePageForTest(932), 0);
    uint32_t u = 0;
    EXPECT_EQ(outcome(parseUInt32N("12\x81\x40", 4, &u)), 0);
    EXPECT_EQ(u, 12u);
    // The array has no terminator, so the byte after 0x81 lies outside the allocation and the
    // count is the only limit the parser has.
    std::unique_ptr<char[]> exact(new char[3]{'1', '2', '\x81'});
    EXPECT_EQ(outcome(parseUInt32N(exact.get(), 3, &u)), 2702);
    uint64_t v = 0;
    EXPECT_EQ(outcome(parseUInt64N(exact.get(), 3, &v)), 2702);
    ansiSetCodePageForTest(0);
}

} // namespace
