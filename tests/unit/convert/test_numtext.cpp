// Number text both ways: the grammar that reads numbers, the text writer with its cuts and range
// failures, float text that reads back exactly, and infinities and NaN.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "basenum.h"
#include "basevalc.h"
#include "convtest.h"

namespace {

using convtest::ConvTest;

// The helpers go through convertValue, the general entry, so the tests cover parsing, the choice
// of form and the fit into the buffer together. Only the grammar and exponent tests call the
// parsers directly.
class NumberTextTest : public ConvTest {
protected:
    // Text of a value of srcClass as the engine writes it; "" with the states on failure.
    std::string toText(int32_t srcClass, const void *src, XUSIZE_T len, XUSSIZE_T cap, int32_t scale = 0,
                       int32_t mode = CVT_TRUNC_SILENT, int32_t flags = CVF_ODBC3 | CVF_RESULT,
                       const BaseConvContext *ctx = nullptr) {
        char buf[2048];
        // The filler makes a wrong length visible: if outLen claims more than was written, the
        // text ends in '#' and the comparison fails.
        memset(buf, '#', sizeof buf);
        outLen = 0;
        if (convertValue(ctx, srcClass, CP_UTF8, src, len, VC_TEXT, CP_UTF8, buf, &outLen, cap, scale, mode,
                         flags))
            return "";
        // In the silent mode outLen is the length of the uncut text. For "123.456" in five
        // characters it is 7, but only five may be read.
        XUSIZE_T written = outLen < XUSIZE_T(cap) ? outLen : XUSIZE_T(cap);
        return std::string(buf, written);
    }
    // Text to text still passes through the number parser, so the result is a normalised number
    // and not a copy: "-12.50" comes out as "-12.5".
    std::string textToText(const char *text, XUSSIZE_T cap, int32_t scale = 0,
                           int32_t mode = CVT_TRUNC_SILENT, int32_t flags = CVF_ODBC3 | CVF_RESULT) {
        return toText(VC_TEXT, text, strlen(text), cap, scale, mode, flags);
    }
    std::string doubleText(double v, XUSSIZE_T cap = 22, const BaseConvContext *ctx = nullptr) {
        return toText(VC_DOUBLE, &v, sizeof v, cap, 0, CVT_TRUNC_SILENT, CVF_ODBC3 | CVF_RESULT, ctx);
    }
    std::string floatText(float v, XUSSIZE_T cap = 13) { return toText(VC_REAL, &v, sizeof v, cap); }
    double textToDouble(const std::string &text) {
        // A start value that no test expects, so a conversion that reports success without storing
        // anything is caught.
        double v = -12345;
        XUSIZE_T n = 0;
        // EXPECT and not ASSERT, because the fatal googletest macros need a function that returns
        // void.
        EXPECT_EQ(0, convertValue(nullptr, VC_TEXT, CP_UTF8, text.data(), text.size(), VC_DOUBLE, 0, &v, &n,
                                  0, 0, CVT_TRUNC_WARN, CVF_ODBC3 | CVF_RESULT))
            << text << " " << states();
        return v;
    }
    float textToFloat(const std::string &text) {
        float v = -12345;
        XUSIZE_T n = 0;
        EXPECT_EQ(0, convertValue(nullptr, VC_TEXT, CP_UTF8, text.data(), text.size(), VC_REAL, 0, &v, &n, 0,
                                  0, CVT_TRUNC_WARN, CVF_ODBC3 | CVF_RESULT))
            << text;
        return v;
    }
    XUSIZE_T outLen = 0;
};

TEST_F(NumberTextTest, GrammarReadsDecimalForms) {
    // After normalising, the value is 0.digits times ten to the exponent. So 12.50 is "125" with
    // exponent 2, .5 is "5" with 0, and 0.001 is "1" with -2. Zero has the single form "0" with
    // exponent 1 and no sign, even when written as "-0".
    struct Case {
        std::string text;
        int64_t codePage;
        const char *digits; // null: refused with state
        int exponent;
        int negative;
        // Records that the source used exponent notation. The text writer may fall back on that
        // notation for such values when the plain form is too long.
        int scientific;
        // An exponent outside 16 bits is not a number at all, so 1e32768 gives 22018, while
        // 1e32767 parses and then fails as out of range with 22003. At most 1000 significant
        // digits are taken. Trailing zeros do not count towards that, which is why a 1 with 1500
        // zeros passes.
        const char *state;
    } cases[] = {
        {" - 12.50  ", CP_UTF8, "125", 2, 1, 0, ""},
        {"1e3", CP_UTF8, "1", 4, 0, 1, ""},
        {"+007", CP_UTF8, "7", 1, 0, 0, ""},
        {"0.001", CP_UTF8, "1", -2, 0, 0, ""},
        {"1000", CP_UTF8, "1", 4, 0, 0, ""},
        {"10.05", CP_UTF8, "1005", 2, 0, 0, ""},
        {".5", CP_UTF8, "5", 0, 0, 0, ""},
        {"5.", CP_UTF8, "5", 1, 0, 0, ""},
        {"-0", CP_UTF8, "0", 1, 0, 0, ""},
        {"0.000", CP_UTF8, "0", 1, 0, 0, ""},
        {"1E-2", CP_UTF8, "1", -1, 0, 1, ""},
        {"\t42\n", CP_UTF8, "42", 2, 0, 0, ""},
        {"1.2.3", CP_UTF8, nullptr, 0, 0, 0, "22018"},
        {"12a", CP_UTF8, nullptr, 0, 0, 0, "22018"},
        {"", CP_UTF8, nullptr, 0, 0, 0, "22018"},
        {"+", CP_UTF8, nullptr, 0, 0, 0, "22018"},
        {"   ", CP_UTF8, nullptr, 0, 0, 0, "22018"},
        {".", CP_UTF8, nullptr, 0, 0, 0, "22018"},
        {"1e", CP_UTF8, nullptr, 0, 0, 0, "22018"},
        {"1e+", CP_UTF8, nullptr, 0, 0, 0, "22018"},
        {"1e32768", CP_UTF8, nullptr, 0, 0, 0, "22018"},
        {"1e32767", CP_UTF8, nullptr, 0, 0, 0, "22003"},
        {"1 2", CP_UTF8, nullptr, 0, 0, 0, "22018"},
        // The full-width blank of Shift_JIS is a blank there only.
        {"\x81\x40"
         "5",
         17, "5", 1, 0, 0, ""},
        {"\x81\x40"
         "5",
         CP_UTF8, nullptr, 0, 0, 0, "22018"},
        {std::string("\xc2\xb9"
                     "5"),
         CP_UTF8, nullptr, 0, 0, 0, "22018"},
        {std::string(1000, '7'), CP_UTF8, nullptr, 1000, 0, 0, ""},
        {std::string(1001, '7'), CP_UTF8, nullptr, 0, 0, 0, "22018"},
        {"1" + std::string(1500, '0'), CP_UTF8, "1", 1501, 0, 0, ""},
    };
    for (const Case &c : cases) {
        clear();
        BaseDecimal d;
        int rc = parseNumberText(nullptr, c.codePage, c.text.data(), c.text.size(), &d);
        // The trace is limited to 40 characters because some rows are more than a thousand long.
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(c.state, states());
        if (*c.state) {
            EXPECT_EQ(1, rc);
            continue;
        }
        ASSERT_EQ(0, rc);
        normaliseDecimal(&d);
        // The row with a thousand sevens has no digit text although it succeeds, so there only the
        // exponent and the flags are compared.
        if (c.digits) {
            EXPECT_EQ(c.digits, std::string(d.digits, d.digitCount));
        }
        EXPECT_EQ(c.exponent, d.exponent);
        EXPECT_EQ(c.negative, d.negative);
        EXPECT_EQ(c.scientific, d.scientific);
    }
}

TEST_F(NumberTextTest, GrammarReadsUtf16Text) {
    struct Case {
        std::u16string text;
        int64_t codePage;
        const char *result;
    } cases[] = {
        {u"\u3000 42.5 \u3000", CP_UTF16LE, "42.5"},
        {u"-7", CP_UTF16BE, "-7"},
        {u"4\uff12", CP_UTF16LE, ""}, // a full-width digit is no ASCII digit
    };
    for (const Case &c : cases) {
        clear();
        std::string bytes;
        for (char16_t u : c.text) {
            // The bytes are put together by hand in the order the code page asks for, so the test
            // does not depend on the byte order of the machine. The ideographic blank U+3000
            // counts as a blank in this encoding.
            char lo = char(u & 0xFF), hi = char(u >> 8);
            bytes += c.codePage == CP_UTF16BE ? std::string{hi, lo} : std::string{lo, hi};
        }
        char out[32];
        XUSIZE_T n = 0;
        int rc = convertValue(nullptr, VC_TEXT, c.codePage, bytes.data(), bytes.size(), VC_TEXT, CP_UTF8, out,
                              &n, sizeof out, 0, 0, CVF_ODBC3 | CVF_RESULT);
        if (!*c.result) {
            EXPECT_EQ(1, rc);
            EXPECT_EQ("22018", states());
        } else {
            ASSERT_EQ(0, rc);
            EXPECT_EQ(c.result, std::string(out, n));
        }
    }
}

TEST_F(NumberTextTest, ExponentParser) {
    // The function returns how many characters it used, sign included, and 0 for a refusal. It
    // stops at the first character that is no digit, so "32767x" uses five. The range is that of a
    // signed 16-bit number, with -32768 allowed and 32768 not.
    struct Case {
        const char *text;
        int used;
        int value;
    } cases[] = {{"+5", 2, 5}, {"-32768", 6, -32768}, {"32767x", 5, 32767}, {"32768", 0, 0},
                 {"x", 0, 0},  {"-", 0, 0},           {"007", 3, 7}};
    for (const Case &c : cases) {
        int16_t v = 0;
        EXPECT_EQ(c.used, parseExponent(c.text, strlen(c.text), &v)) << c.text;
        if (c.used) {
            EXPECT_EQ(c.value, v) << c.text;
        }
    }
}

TEST_F(NumberTextTest, TextWriterPlainCutAndExponentForms) {
    // No zero is written before the decimal point, so 0.5 becomes ".5", but zero itself keeps its
    // digit. The scale is a minimum number of fraction digits, reached by padding: 5 at scale 2 is
    // "5.00".
    struct Case {
        const char *src;
        XUSSIZE_T cap;
        int32_t scale;
        // Decides what happens when fraction digits are lost: 0 cuts silently, 1 cuts with 01S07,
        // and 2 refuses with 22001 under flags 10 but only warns under flags 9.
        int32_t mode;
        int32_t flags;
        const char *text;
        // When an exponent form is cut, digits leave the mantissa and the exponent stays whole:
        // "1.23456789E-20" has 14 characters and becomes "1.23E-20" in eight. Losing the exponent
        // would change the value.
        XUSIZE_T outLen;
        const char *state;
    } cases[] = {
        {"0.5", 10, 0, 0, 6, ".5", 2, ""},
        {"0.5", 10, 2, 0, 6, ".50", 3, ""},
        {"5", 10, 2, 0, 6, "5.00", 4, ""},
        {"5", 3, 4, 0, 6, "5.0", 3, ""}, // padding as far as the room goes
        {"0", 10, 0, 0, 6, "0", 1, ""},
        {"0", 10, 2, 0, 6, "0.00", 4, ""},
        {"-12.50", 10, 0, 0, 6, "-12.5", 5, ""},
        {"0.0012", 10, 0, 0, 6, ".0012", 5, ""},
        {"1200", 10, 0, 0, 6, "1200", 4, ""},
        // Cuts drop fraction digits only; mode 0 reports the full length.
        {"123.456", 5, 0, 0, 6, "123.4", 7, ""},
        {"123.456", 3, 0, 0, 6, "123", 7, ""},
        {"123.456", 5, 0, 1, 6, "123.4", 5, "01S07"},
        {"123.456", 2, 0, 0, 6, "", 0, "22003"},
        {"-12.5", 2, 0, 0, 6, "", 0, "22003"},
        {"123.456", 2, 0, 2, 10, "", 0, "22001"},
        {"123.456", 5, 0, 2, 10, "", 0, "22001"},
        {"123.456", 5, 0, 2, 9, "123.4", 5, "01S07"},
        // Values with an exponent use exponent notation when the plain form does not fit.
        {"1e25", 10, 0, 0, 6, "1E25", 4, ""},
        {"1e25", 30, 0, 0, 6, "10000000000000000000000000", 26, ""},
        {"1.5e-20", 10, 0, 0, 6, "1.5E-20", 7, ""},
        {"1.23456789e-20", 8, 0, 0, 6, "1.23E-20", 14, ""},
        {"-1.23456789e-20", 9, 0, 0, 6, "-1.23E-20", 15, ""},
        {"1.5e0", 2, 0, 0, 6, "1.", 3, ""},
        {"1.234e2", 4, 0, 0, 6, "123.", 5, ""},
        // Whole digits that do not fit are out of range, also in exponent form.
        {"12345678e0", 4, 0, 0, 6, "", 0, "22003"},
        {"1.23456789e29", 12, 0, 0, 6, "", 0, "22003"},
        {"1e22", 3, 0, 0, 6, "", 0, "22003"},
    };
    for (const Case &c : cases) {
        clear();
        SCOPED_TRACE(std::string(c.src) + " cap " + std::to_string(c.cap));
        std::string text = textToText(c.src, c.cap, c.scale, c.mode, c.flags);
        EXPECT_EQ(c.state, states());
        EXPECT_EQ(c.text, text);
        // The length is compared for success and for warnings, whose states begin with '0'. After
        // a refusal it is not checked.
        if (!*c.state || c.state[0] == '0') {
            EXPECT_EQ(c.outLen, outLen);
        }
    }
}

TEST_F(NumberTextTest, TextIntoUtf16Buffers) {
    for (int64_t cp : {CP_UTF16LE, CP_UTF16BE}) {
        unsigned char buf[16];
        XUSIZE_T n = 0;
        // Room is given in bytes for this call, and ten is an exact fit for five units.
        ASSERT_EQ(0, convertValue(nullptr, VC_TEXT, CP_UTF8, "-12.5", 5, VC_TEXT, cp, buf, &n, 10, 0, 0, 6));
        ASSERT_EQ(10u, n);
        for (int i = 0; i < 5; ++i) {
            // The comparison adds 0 or 1 to the index: big-endian text has the character in the
            // second byte of each unit and little-endian text in the first. The other byte must be
            // zero.
            EXPECT_EQ("-12.5"[i], buf[2 * i + (cp == CP_UTF16BE)]);
            EXPECT_EQ(0, buf[2 * i + (cp == CP_UTF16LE)]);
        }
        int32_t v = -77;
        ASSERT_EQ(0, convertValue(nullptr, VC_LONG, 0, &v, 4, VC_TEXT, cp, buf, &n, 6, 0, 0, 6));
        EXPECT_EQ(6u, n);
        double half = -0.5;
        ASSERT_EQ(0, convertValue(nullptr, VC_DOUBLE, 0, &half, 8, VC_TEXT, cp, buf, &n, 16, 0, 0, 6));
        // The text is "-.5" without a leading zero, three units in six bytes, so the digit 5 sits
        // in the unit that starts at byte 4.
        ASSERT_EQ(6u, n);
        EXPECT_EQ('5', buf[4 + (cp == CP_UTF16BE)]);
        // Three units hold -77; two do not.
        EXPECT_EQ(1, convertValue(nullptr, VC_LONG, 0, &v, 4, VC_TEXT, cp, buf, &n, 5, 0, 0, 6));
        EXPECT_EQ("22003", states());
        clear();
    }
}

TEST_F(NumberTextTest, DoubleTextIsShortestThatReadsBack) {
    // The plain form is used as long as it fits: 1e21 takes exactly 22 characters, while 1e22
    // would take 23 and switches to "1E22". Negative zero keeps its sign here, unlike "-0" read
    // from text. The last literal is not representable as a double, so the compiler already rounds
    // it to the even neighbour ending in 992.
    struct Case {
        double value;
        XUSSIZE_T cap;
        const char *text;
    } cases[] = {
        {1e21, 22, "1000000000000000000000"},
        {1e22, 22, "1E22"},
        {1.234e-20, 22, "1.234E-20"},
        {0.00001, 22, ".00001"},
        {0.1, 22, ".1"},
        {1.0 / 3, 22, ".3333333333333333"},
        {0.1 + 0.2, 22, ".30000000000000004"},
        {-0.0, 22, "-0"},
        {0.0, 22, "0"},
        {123.25, 22, "123.25"},
        {-1.5, 22, "-1.5"},
        {12345678, 22, "12345678"},
        {1e300, 22, "1E300"},
        {5e-324, 22, "5E-324"},
        {DBL_MAX, 22, "1.7976931348623157E308"},
        {123456789012345680000.0, 22, "123456789012345680000"},
        {9007199254740993.0, 22, "9007199254740992"},
    };
    for (const Case &c : cases) {
        clear();
        EXPECT_EQ(c.text, doubleText(c.value, c.cap)) << c.value;
        EXPECT_EQ("", states());
    }
    // Floats need the shortest text at their own width. Widened to double first, 0.1f would show
    // as .10000000149 and further digits.
    EXPECT_EQ(".1", floatText(0.1f));
    EXPECT_EQ(".33333334", floatText(1.0f / 3));
    EXPECT_EQ("3.4028235E38", floatText(FLT_MAX));
    EXPECT_EQ("16777216", floatText(16777216.0f));
}

TEST_F(NumberTextTest, DoubleTextThatDoesNotFit) {
    // 12345678 in 4 characters would lose whole digits.
    EXPECT_EQ("", doubleText(12345678, 4));
    EXPECT_EQ("22003", states());
    clear();
    // A small value loses fraction digits only: cut, full length reported.
    EXPECT_EQ("1.2345E-20", doubleText(1.2345678901234567e-20, 10));
    EXPECT_EQ(22u, outLen); // the exponent form in full
    EXPECT_EQ("", states());
}

TEST_F(NumberTextTest, DoubleToStringPrecision) {
    BaseConvContext ctx;
    // The setting counts significant digits and rounds, so 1.23456789 becomes 1.2346. It is an
    // upper limit and does not pad, which is why 2.0 is still "2".
    ctx.doubleToStringPrecision = 5;
    EXPECT_EQ(".33333", doubleText(1.0 / 3, 22, &ctx));
    EXPECT_EQ("1.2346E20", doubleText(123456789012345680000.0, 9, &ctx));
    // The rounded form needs nine characters. One fewer would drop a digit that belongs to the
    // whole part of the number, so this is out of range and not a cut.
    EXPECT_EQ("", doubleText(123456789012345680000.0, 8, &ctx));
    EXPECT_EQ("22003", states());
    clear();
    EXPECT_EQ("2", doubleText(2.0, 22, &ctx));
}

TEST_F(NumberTextTest, InfinityAndNanBothWays) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ("Infinity", doubleText(inf));
    EXPECT_EQ("-Infinity", doubleText(-inf));
    EXPECT_EQ("NaN", doubleText(std::nan("")));
    EXPECT_EQ("Infinity", floatText(std::numeric_limits<float>::infinity()));
    EXPECT_EQ("", states());
    // Never a cut word: the text does not fit.
    EXPECT_EQ("", doubleText(inf, 4));
    EXPECT_EQ("22003", states());
    clear();
    EXPECT_EQ(inf, textToDouble("Infinity"));
    EXPECT_EQ(-inf, textToDouble("-Infinity"));
    EXPECT_TRUE(std::isnan(textToDouble("NaN")));
    // The word is understood at float width too and does not count as an overflow.
    EXPECT_EQ(std::numeric_limits<float>::infinity(), textToFloat("Infinity"));
    // Server text of a float column written as text keeps its word.
    EXPECT_EQ("-Infinity", textToText("-Infinity", 22));
    // Words are no integers.
    int32_t v = 0;
    XUSIZE_T n = 0;
    EXPECT_EQ(1, convertValue(nullptr, VC_TEXT, CP_UTF8, "NaN", 3, VC_LONG, 0, &v, &n, 0, 0, 1, 6));
    // The word itself is recognised, so the failure is one of range, not the 22018 of text that is
    // no number.
    EXPECT_EQ("22003", states());
    EXPECT_EQ(1, convertValue(nullptr, VC_TEXT, CP_UTF8, "Inf", 3, VC_DOUBLE, 0, &v, &n, 0, 0, 1, 6));
}

TEST_F(NumberTextTest, TextToDoubleIsCorrectlyRounded) {
    EXPECT_EQ(0.1 + 0.2, textToDouble("0.30000000000000004"));
    EXPECT_EQ(0.3, textToDouble("0.3"));
    // 2^53 + 1 is a tie and goes to even; any digit beyond it decides upward.
    EXPECT_EQ(9007199254740992.0, textToDouble("9007199254740993"));
    EXPECT_EQ(9007199254740994.0, textToDouble("9007199254740993.00000000001"));
    EXPECT_EQ(DBL_MAX, textToDouble("1.7976931348623157e308"));
    // This is half-way detail at the bottom of the range: the long text and the short literal
    // 5e-324 both name the smallest subnormal double. Smaller values such as 1e-400 become zero
    // without an error, whereas overflow is refused.
    EXPECT_EQ(5e-324, textToDouble("4.9406564584124654e-324"));
    EXPECT_EQ(0.0, textToDouble("1e-400"));
    // Through float width directly, never through a double first.
    EXPECT_EQ(1.00000006f, textToFloat("1.000000059604644775390625000001"));
    // This text is exactly 1 + 2^-24, midway between two floats, and goes to the even one, 1.0.
    // The extra digit in the line above lies beyond double precision, so a detour through double
    // would lose it and give 1.0 there too.
    EXPECT_EQ(1.0f, textToFloat("1.000000059604644775390625"));
    double v = 0;
    XUSIZE_T n = 0;
    EXPECT_EQ(1, convertValue(nullptr, VC_TEXT, CP_UTF8, "1e309", 5, VC_DOUBLE, 0, &v, &n, 0, 0, 1, 6));
    EXPECT_EQ("22003", states());
    clear();
    float f = 0;
    // The value 1e39 is fine for a double but above the largest float, about 3.4e38, so the limit
    // has to be that of the target class.
    EXPECT_EQ(1, convertValue(nullptr, VC_TEXT, CP_UTF8, "1e39", 4, VC_REAL, 0, &f, &n, 0, 0, 1, 6));
    EXPECT_EQ("22003", states());
}

TEST_F(NumberTextTest, RandomDoublesRoundTripExactly) {
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937_64 rng(20261218);
    for (int i = 0; i < 200000; ++i) {
        // Random bit patterns, not random values, spread the test over all exponents, subnormals
        // and both signs.
        uint64_t bits = rng();
        double d;
        memcpy(&d, &bits, sizeof d);
        // Infinities and NaN are left out. A NaN has many bit patterns but one word, so it could
        // not come back bit for bit.
        if (!std::isfinite(d))
            continue;
        // The longest case needs 24 characters: a sign, 17 digits with a point, and an exponent
        // such as E-308. With less room the text could be cut and would not read back.
        std::string text = doubleText(d, 24);
        ASSERT_FALSE(text.empty()) << bits;
        double back = textToDouble(text);
        // Comparing bytes also tells -0 from 0, which == would treat as equal.
        ASSERT_EQ(0, memcmp(&d, &back, sizeof d)) << text;
    }
    for (int i = 0; i < 200000; ++i) {
        uint32_t bits = uint32_t(rng());
        float f;
        memcpy(&f, &bits, sizeof f);
        if (!std::isfinite(f))
            continue;
        // The same sum for a float gives 15: a sign, nine digits with a point, and an exponent
        // such as E-38.
        std::string text = floatText(f, 15);
        ASSERT_FALSE(text.empty()) << bits;
        float back = textToFloat(text);
        ASSERT_EQ(0, memcmp(&f, &back, sizeof f)) << text;
    }
    // Nothing is cleared in either loop, so this one check covers all the conversions and shows
    // that none left a warning.
    EXPECT_EQ("", states());
}

} // namespace
