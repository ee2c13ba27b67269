// Paths around the conversions: text of a non-ASCII (EBCDIC) code page through the code-page hook,
// and the fetch-path conversions, which never allocate.
#include <cstring>
#include <map>

#include "basedate.h"
#include "basenum.h"
#include "basevalc.h"
#include "convtest.h"
#include "xumemory.h"

namespace {

using convtest::ConvTest;

// Passed to each conversion in both tests, so the text, number and date cases run under the same
// ODBC 3 result rules.
constexpr int32_t kResult3 = CVF_ODBC3 | CVF_RESULT;

// The few EBCDIC (037) characters numbers and dates use.
const std::map<char, unsigned char> kEbcdic = {
    {'0', 0xF0}, {'1', 0xF1}, {'2', 0xF2}, {'3', 0xF3}, {'4', 0xF4}, {'5', 0xF5}, {'6', 0xF6}, {'7', 0xF7},
    {'8', 0xF8}, {'9', 0xF9}, {'-', 0x60}, {'.', 0x4B}, {' ', 0x40}, {':', 0x7A}, {'E', 0xC5}, {'+', 0x4E}};

// Set back to 0 in SetUp, so the count checked at the end of a test covers that test alone.
int hookCalls = 0;

// Replaces one byte by one byte, so the length stays the same. Output stops at room without an
// error, and *written tells how much was produced. A byte outside the table becomes '?', which
// then spoils the number or the comparison. The callers pass code page -37, yet the hook is
// expected to see 37.
int fakeEbcdic(void *, int toUtf8, int64_t codePage, const char *src, XUSIZE_T n, char *dst, XUSIZE_T room,
               XUSIZE_T *written) {
    ++hookCalls;
    EXPECT_EQ(37, codePage);
    XUSIZE_T k = 0;
    for (XUSIZE_T i = 0; i < n && k < room; ++i) {
        unsigned char c = static_cast<unsigned char>(src[i]);
        char out = '?';
        // Scans the whole table for each byte. Codes and characters are both unique there, so at
        // most one pair matches: 0xF1 gives '1' on the way to UTF-8, and '1' gives 0xF1 on the way
        // back.
        for (const auto &[ascii, ebcdic] : kEbcdic)
            if (toUtf8 ? ebcdic == c : ascii == char(c))
                out = toUtf8 ? ascii : char(ebcdic);
        dst[k++] = out;
    }
    *written = k;
    return 0;
}

// Uses at(), which throws for a character that is not in the table, so a literal with a letter
// other than E must first get its entry in kEbcdic.
std::string ebcdic(const char *ascii) {
    std::string out;
    for (const char *p = ascii; *p; ++p)
        out += char(kEbcdic.at(*p));
    return out;
}

class ConvPathTest : public ConvTest {
protected:
    void SetUp() override {
        ConvTest::SetUp();
        ctx.convertUtf8 = fakeEbcdic;
        hookCalls = 0;
    }
    BaseConvContext ctx;
};

TEST_F(ConvPathTest, EbcdicTextGoesThroughTheHook) {
    // Blanks at both ends and an exponent are part of the case: -12.5E1 must come out as -125.
    const std::string text = ebcdic(" -12.5E1 ");
    double v = 0;
    XUSIZE_T n = 0;
    ASSERT_EQ(0, convertValue(&ctx, VC_TEXT, -37, text.data(), text.size(), VC_DOUBLE, 0, &v, &n, 0, 0, 1,
                              kResult3));
    EXPECT_EQ(-125.0, v);
    char out[16];
    int32_t i = -77;
    ASSERT_EQ(0, convertValue(&ctx, VC_LONG, 0, &i, 4, VC_TEXT, -37, out, &n, 16, 0, 0, kResult3));
    EXPECT_EQ(ebcdic("-77"), std::string(out, n));
    double d = 0.25;
    ASSERT_EQ(0, convertValue(&ctx, VC_DOUBLE, 0, &d, 8, VC_TEXT, -37, out, &n, 16, 0, 0, kResult3));
    EXPECT_EQ(ebcdic(".25"), std::string(out, n));
    // Text goes in and comes out in the same page but is still treated as a number: a scale of 3
    // turns 1.50 into 1.500.
    const std::string numeric = ebcdic("1.50");
    ASSERT_EQ(0, convertValue(&ctx, VC_TEXT, -37, numeric.data(), numeric.size(), VC_TEXT, -37, out, &n, 16,
                              3, 0, kResult3));
    EXPECT_EQ(ebcdic("1.500"), std::string(out, n));
    DATE_STRUCT date{};
    const std::string dateText = ebcdic("2024-02-29");
    ASSERT_EQ(0, convertDateTime(&ctx, VC_TEXT, -37, dateText.data(), dateText.size(), VC_DATE, 0, &date, &n,
                                 0, 0, 1, 59, 0, kResult3));
    EXPECT_EQ(29, date.day);
    ASSERT_EQ(0,
              convertDateTime(&ctx, VC_DATE, 0, &date, 6, VC_TEXT, -37, out, &n, 16, 0, 0, 59, 0, kResult3));
    EXPECT_EQ(dateText, std::string(out, n));
    // One call for each conversion with text on one side (text to double, long to text, double to
    // text, text to date, date to text) and two for text to text: 5 + 2 = 7.
    EXPECT_EQ(7, hookCalls);
    EXPECT_EQ("", states());
    // Without a hook such text cannot be read.
    EXPECT_EQ(1, convertValue(nullptr, VC_TEXT, -37, text.data(), text.size(), VC_DOUBLE, 0, &v, &n, 0, 0, 1,
                              kResult3));
    EXPECT_EQ("HY000", states());
}

TEST_F(ConvPathTest, FetchPathConversionsNeverAllocate) {
    // In force until the call with 0 below. The checks in between are EXPECT and not ASSERT,
    // because an early return would skip that reset and leave the setting on for later tests.
    ramTestFailAllocations(1000000);
    XUSIZE_T n = 0;
    int32_t i32 = 0;
    int64_t i64 = 0;
    double dbl = 0;
    char text[64];
    SQL_NUMERIC_STRUCT num;
    TIMESTAMP_STRUCT ts;
    const char *numeric = "-12345.678";
    EXPECT_EQ(
        0, convertValue(&ctx, VC_TEXT, CP_UTF8, "-2147483648", 11, VC_LONG, 0, &i32, &n, 0, 0, 1, kResult3));
    // The digits .678 are dropped to give -12345, and no state may be left for it, as the check of
    // states() below shows.
    EXPECT_EQ(0,
              convertValue(&ctx, VC_TEXT, CP_UTF8, numeric, 10, VC_BIGINT, 0, &i64, &n, 0, 0, 0, kResult3));
    EXPECT_EQ(0, convertValue(&ctx, VC_TEXT, CP_UTF8, "0.30000000000000004", 19, VC_DOUBLE, 0, &dbl, &n, 0, 0,
                              1, kResult3));
    EXPECT_EQ(0, convertValue(&ctx, VC_TEXT, CP_UTF8, numeric, 10, VC_TEXT, CP_UTF16LE, text, &n, 64, 4, 0,
                              kResult3));
    // Formats the dbl filled two conversions earlier, so these calls cannot be reordered freely.
    // The timestamp written as text further down depends on ts in the same way.
    EXPECT_EQ(0, convertValue(&ctx, VC_DOUBLE, 0, &dbl, 8, VC_TEXT, CP_UTF8, text, &n, 22, 0, 0, kResult3));
    BaseDecimal d;
    EXPECT_EQ(0, parseNumberText(&ctx, CP_UTF8, numeric, 10, &d));
    normaliseDecimal(&d);
    EXPECT_EQ(0, decimalToNumericStruct(&d, 1, &num));
    EXPECT_EQ(0, convertDateTime(&ctx, VC_TEXT, CP_UTF8, "2020-01-02 03:04:05.123456", 26, VC_TIMESTAMP, 0,
                                 &ts, &n, 0, 6, 1, 59, 0, kResult3));
    EXPECT_EQ(0, convertDateTime(&ctx, VC_TIMESTAMP, 0, &ts, 16, VC_TEXT, CP_UTF16LE, text, &n, 64, 6, 0, 59,
                                 0, kResult3));
    ramTestFailAllocations(0);
    EXPECT_FALSE(list.isOutOfMemory());
    EXPECT_EQ("", states());
    EXPECT_EQ(-2147483648, i32);
    EXPECT_EQ(-12345, i64);
    EXPECT_EQ(2020, ts.year);
}

} // namespace
