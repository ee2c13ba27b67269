// The value converter between number classes: integer limits, doubles into integers, fractional
// truncation by mode, packed decimal, scaled decimal forms with RoundingMode, and the ODBC numeric
// structure.
#include <cmath>
#include <cstring>
#include <limits>

#include "basenum.h"
#include "basevalc.h"
#include "convtest.h"

namespace {

using convtest::ConvTest;

// The version and direction flags travel together because both decide what a lost fraction means:
// under mode 2 the text "2.5" into VC_LONG is refused with 22001 for kParam3, but gives 2 with
// 01S07 for kParam2.
constexpr int32_t kResult3 = CVF_ODBC3 | CVF_RESULT;
constexpr int32_t kParam3 = CVF_ODBC3 | CVF_PARAMETER;
constexpr int32_t kParam2 = CVF_ODBC2 | CVF_PARAMETER;

// The value in a fixed-size target as decimal text.
std::string valueOf(int32_t cls, const unsigned char *b) {
    // The argument only supplies the type, since memcpy overwrites its value. Copying sizeof v
    // bytes avoids a misaligned or wrongly typed read, but the buffer must hold 8 bytes for the
    // widest classes.
    auto get = [b](auto v) {
        memcpy(&v, b, sizeof v);
        return v;
    };
    switch (cls) {
    case VC_BIT:
    // A bit is printed as its whole byte, so a stored value other than 0 or 1 would show up in the
    // comparison.
    case VC_UTINY:
        return std::to_string(get(uint8_t()));
    case VC_TINY:
        return std::to_string(get(int8_t()));
    case VC_SHORT:
        return std::to_string(get(int16_t()));
    case VC_USHORT:
        return std::to_string(get(uint16_t()));
    case VC_LONG:
        return std::to_string(get(int32_t()));
    case VC_ULONG:
        return std::to_string(get(uint32_t()));
    case VC_BIGINT:
        return std::to_string(get(int64_t()));
    case VC_UBIGINT:
        return std::to_string(get(uint64_t()));
    default:
        // A class without a case here gives text that equals no expected number, so the comparison
        // fails instead of passing unnoticed.
        return "?";
    }
}

// Turns conversions into strings that tests can compare. A refused conversion gives "", and its
// reason stays in the diagnostics that states() joins with commas, so a test reads states() after
// the conversion and calls clear() before the next independent one.
class NumberValueTest : public ConvTest {
protected:
    std::string convert(int32_t srcClass, const void *src, XUSIZE_T len, int32_t dstClass, int32_t mode,
                        int32_t flags) {
        unsigned char buf[16] = {};
        // No target class here is 99 bytes long, so this value shows whether a failed call touched
        // the length.
        XUSIZE_T n = 99;
        // A nonzero return means refusal. A warning still returns 0, which is why "2.5" into
        // VC_LONG yields both the value 2 and the state 01S07. The two zeros after &n are the
        // capacity or precision and the scale, which fixed-size targets do without.
        if (convertValue(nullptr, srcClass, CP_UTF8, src, len, dstClass, 0, buf, &n, 0, 0, mode, flags)) {
            EXPECT_EQ(99u, n) << "out length written on failure";
            return "";
        }
        EXPECT_EQ(valueClassSize(dstClass), n);
        return valueOf(dstClass, buf);
    }
    std::string fromText(const char *text, int32_t dstClass, int32_t mode = CVT_TRUNC_WARN,
                         int32_t flags = kResult3) {
        return convert(VC_TEXT, text, strlen(text), dstClass, mode, flags);
    }
    std::string fromDouble(double v, int32_t dstClass, int32_t mode = CVT_TRUNC_WARN,
                           int32_t flags = kResult3) {
        return convert(VC_DOUBLE, &v, sizeof v, dstClass, mode, flags);
    }
    // A decimal form with precision and scale; "" on failure, else its plain text.
    std::string toDecimal(const char *text, int p, int s, int32_t mode, int32_t flags,
                          const BaseConvContext *ctx = nullptr) {
        BaseDecimal d;
        // The form is input as well as output: a nonzero scientific field left in it would ask for
        // an unscaled result and bypass p and s.
        memset(&d, 0, sizeof d);
        XUSIZE_T n = 0;
        if (convertValue(ctx, VC_TEXT, CP_UTF8, text, strlen(text), VC_DECIMAL, 0, &d, &n, p, s, mode, flags))
            return "";
        EXPECT_EQ(BASE_DECIMAL_LENGTH, n);
        char out[64];
        XUSIZE_T len = 0;
        // The way back uses mode 0, which reports no lost fraction, so the states a test reads
        // belong to the first conversion. The capacity of 60 stays within out, and a negative
        // scale is passed as 0 because text has no negative count of decimals.
        EXPECT_EQ(0, convertValue(nullptr, VC_DECIMAL, 0, &d, n, VC_TEXT, CP_UTF8, out, &len, 60,
                                  s > 0 ? s : 0, 0, kResult3));
        return std::string(out, len);
    }
};

// Pairs the last accepted value of a class with the first refused one. A fraction is cut before an
// unsigned integer's range is checked, so "-0.5" becomes 0 with a warning, whereas a bit checks
// the uncut value and refuses it. A fraction of zeros, as in "12.0", loses nothing and gives no
// warning.
TEST_F(NumberValueTest, IntegerTargetsAtTheirLimits) {
    struct Case {
        const char *text;
        int32_t cls;
        const char *value; // "" when refused
        // An empty state means no diagnostic at all. A row with both a value and 01S07 succeeded
        // with a warning, 22003 marks a number out of range, and 22018 marks text that is no
        // number.
        const char *state;
    } cases[] = {
        {"127", VC_TINY, "127", ""},
        {"128", VC_TINY, "", "22003"},
        {"-128", VC_TINY, "-128", ""},
        {"-129", VC_TINY, "", "22003"},
        {"255", VC_UTINY, "255", ""},
        {"256", VC_UTINY, "", "22003"},
        {"-1", VC_UTINY, "", "22003"},
        {"32767", VC_SHORT, "32767", ""},
        {"-32768", VC_SHORT, "-32768", ""},
        {"32768", VC_SHORT, "", "22003"},
        {"65535", VC_USHORT, "65535", ""},
        {"65536", VC_USHORT, "", "22003"},
        {"2147483647", VC_LONG, "2147483647", ""},
        {"-2147483648", VC_LONG, "-2147483648", ""},
        {"2147483648", VC_LONG, "", "22003"},
        {"-2147483649", VC_LONG, "", "22003"},
        {"4294967295", VC_ULONG, "4294967295", ""},
        {"4294967296", VC_ULONG, "", "22003"},
        {"-1", VC_ULONG, "", "22003"},
        {"99999999999", VC_LONG, "", "22003"},
        {"9223372036854775807", VC_BIGINT, "9223372036854775807", ""},
        {"-9223372036854775808", VC_BIGINT, "-9223372036854775808", ""},
        {"9223372036854775808", VC_BIGINT, "", "22003"},
        {"-9223372036854775809", VC_BIGINT, "", "22003"},
        {"18446744073709551615", VC_UBIGINT, "18446744073709551615", ""},
        {"18446744073709551616", VC_UBIGINT, "", "22003"},
        {"123456789012345678901", VC_UBIGINT, "", "22003"},
        {"-1", VC_UBIGINT, "", "22003"},
        {"-0.5", VC_UBIGINT, "0", "01S07"},
        {"1", VC_BIT, "1", ""},
        {"2", VC_BIT, "", "22003"},
        {"1.5", VC_BIT, "1", "01S07"},
        {"-0.5", VC_BIT, "", "22003"},
        {"2.5", VC_LONG, "2", "01S07"},
        {"300.5", VC_TINY, "", "22003"}, // range before the fraction warning
        {"1e3", VC_LONG, "1000", ""},
        {"1e10", VC_LONG, "", "22003"},
        {"12.0", VC_SHORT, "12", ""},
        {"abc", VC_LONG, "", "22018"},
    };
    for (const Case &c : cases) {
        // Diagnostics accumulate across calls, so without this a row would also see the states of
        // the rows before it.
        clear();
        EXPECT_EQ(c.value, fromText(c.text, c.cls)) << c.text << " class " << c.cls;
        EXPECT_EQ(c.state, states()) << c.text << " class " << c.cls;
    }
}

TEST_F(NumberValueTest, IntegerClassesIntoEachOther) {
    int32_t minusOne = -1;
    // As 32 bits, -1 and 4294967295 are identical, so a plain copy would succeed. The refusal
    // shows that the value is compared, not just its size.
    EXPECT_EQ("", convert(VC_LONG, &minusOne, 4, VC_ULONG, 1, kResult3));
    EXPECT_EQ("22003", states());
    clear();
    uint32_t big = 4294967295u;
    EXPECT_EQ("", convert(VC_ULONG, &big, 4, VC_LONG, 1, kResult3));
    EXPECT_EQ("4294967295", convert(VC_ULONG, &big, 4, VC_BIGINT, 1, kResult3));
    // Drops the diagnostic left by the refused VC_ULONG to VC_LONG conversion above, before the
    // text conversions are counted.
    clear();
    // The smallest 64-bit value has no positive counterpart in int64_t, so formatting it by
    // negating first would overflow. Its text takes 20 characters, 19 digits and a sign, so
    // capacity 20 just fits and 19 is one short.
    int64_t min = std::numeric_limits<int64_t>::min();
    char text[32];
    XUSIZE_T n = 0;
    ASSERT_EQ(0,
              convertValue(nullptr, VC_BIGINT, 0, &min, 8, VC_TEXT, CP_UTF8, text, &n, 20, 0, 0, kResult3));
    // The string is built from n because 20 characters fill the stated capacity and leave no room
    // in it for a terminator.
    EXPECT_EQ("-9223372036854775808", std::string(text, n));
    // The integer must fit whole: 22003 for results, 22001 for an ODBC 3 parameter.
    EXPECT_EQ(1,
              convertValue(nullptr, VC_BIGINT, 0, &min, 8, VC_TEXT, CP_UTF8, text, &n, 19, 0, 0, kResult3));
    // There is no clear() between the two refusals, so the check below sees both states in call
    // order.
    EXPECT_EQ(1, convertValue(nullptr, VC_BIGINT, 0, &min, 8, VC_TEXT, CP_UTF8, text, &n, 19, 0, 2, kParam3));
    EXPECT_EQ("22003,22001", states());
    uint8_t two = 2;
    clear();
    // A bit source may hold only 0 or 1. The byte 2 is refused as malformed input with 22018,
    // unlike the text "2" into a bit target, which is out of range with 22003.
    EXPECT_EQ("", convert(VC_BIT, &two, 1, VC_LONG, 1, kResult3));
    EXPECT_EQ("22018", states());
}

// Doubles near 2^63 are 1024 apart below it and 2048 apart above it, so the rows use the nearest
// neighbours of each limit. INT64_MAX itself rounds to 2^63 as a double, so a test of v <=
// INT64_MAX would wrongly admit 9223372036854775808.0; the bound has to be v < 2^63.
TEST_F(NumberValueTest, DoublesIntoIntegersCheckTheRangeExactly) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double v;
        int32_t cls;
        // For integer targets the range applies after the fraction is cut: 2147483647.9 and
        // -2147483648.5 both fit VC_LONG with a warning, while 2147483648.0 does not. NaN compares
        // false with every bound, so it needs a check that refuses it explicitly or by failing to
        // be in range.
        const char *value;
        const char *state;
    } cases[] = {
        {9223372036854775808.0, VC_BIGINT, "", "22003"}, // 2^63 itself
        {9223372036854774784.0, VC_BIGINT, "9223372036854774784", ""},
        {-9223372036854775808.0, VC_BIGINT, "-9223372036854775808", ""},
        {-9223372036854777856.0, VC_BIGINT, "", "22003"},
        {18446744073709551616.0, VC_UBIGINT, "", "22003"},
        {18446744073709549568.0, VC_UBIGINT, "18446744073709549568", ""},
        {-1.0, VC_UBIGINT, "", "22003"},
        {-0.5, VC_UBIGINT, "0", "01S07"},
        {std::nan(""), VC_BIGINT, "", "22003"},
        {inf, VC_LONG, "", "22003"},
        {-inf, VC_UBIGINT, "", "22003"},
        {std::nan(""), VC_BIT, "", "22003"},
        {2147483647.9, VC_LONG, "2147483647", "01S07"},
        {2147483648.0, VC_LONG, "", "22003"},
        {-2147483648.5, VC_LONG, "-2147483648", "01S07"},
        {4294967295.0, VC_ULONG, "4294967295", ""},
        {4294967296.0, VC_ULONG, "", "22003"},
        {255.0, VC_UTINY, "255", ""},
        {256.0, VC_UTINY, "", "22003"},
        {-0.5, VC_BIT, "", "22003"},
        {2.0, VC_BIT, "", "22003"},
        {1.5, VC_BIT, "1", "01S07"},
        {2.5, VC_LONG, "2", "01S07"},
    };
    for (const Case &c : cases) {
        clear();
        EXPECT_EQ(c.value, fromDouble(c.v, c.cls)) << c.v << " class " << c.cls;
        EXPECT_EQ(c.state, states()) << c.v << " class " << c.cls;
    }
}

TEST_F(NumberValueTest, FloatTargets) {
    float f = 0;
    XUSIZE_T n = 0;
    // The largest float is about 3.4e38, so this finite double must be refused rather than turned
    // into infinity. A source that is already infinite passes through unchanged.
    double big = 3.5e38;
    EXPECT_EQ(1, convertValue(nullptr, VC_DOUBLE, 0, &big, 8, VC_REAL, 0, &f, &n, 0, 0, 1, kResult3));
    EXPECT_EQ("22003", states());
    double inf = std::numeric_limits<double>::infinity();
    ASSERT_EQ(0, convertValue(nullptr, VC_DOUBLE, 0, &inf, 8, VC_REAL, 0, &f, &n, 0, 0, 1, kResult3));
    EXPECT_TRUE(std::isinf(f));
    int64_t v = std::numeric_limits<int64_t>::max();
    double d = 0;
    // 2^63 - 1 needs 63 significant bits and a double keeps 53, so the conversion succeeds with
    // the value rounded up to 2^63.
    ASSERT_EQ(0, convertValue(nullptr, VC_BIGINT, 0, &v, 8, VC_DOUBLE, 0, &d, &n, 0, 0, 1, kResult3));
    EXPECT_EQ(9223372036854775808.0, d);
    EXPECT_EQ(8u, n);
}

// The same lost .5 can be silent, a warning or an error. Mode 0 ignores it and mode 1 warns; mode
// 2 depends on the flags and on whether the source is text or a double.
TEST_F(NumberValueTest, FractionalTruncationByModeAndVersion) {
    struct Case {
        bool fromText;
        int32_t cls;
        int32_t mode;
        int32_t flags;
        const char *value;
        const char *state;
    } cases[] = {
        {true, VC_LONG, 0, kResult3, "2", ""},
        {true, VC_LONG, 1, kResult3, "2", "01S07"},
        {true, VC_LONG, 2, kParam3, "", "22001"},
        {true, VC_LONG, 2, kParam2, "2", "01S07"},
        {true, VC_BIT, 2, kParam3, "", "22001"},
        // A double parameter of an ODBC 3 application drops its fraction silently...
        {false, VC_LONG, 2, kParam3, "2", ""},
        // ...except for a bit target, and always for ODBC 2.
        {false, VC_BIT, 2, kParam3, "", "22001"},
        {false, VC_LONG, 2, kParam2, "2", "01S07"},
        {false, VC_LONG, 1, kResult3, "2", "01S07"},
    };
    for (const Case &c : cases) {
        clear();
        // A bit gets 1.5 because 2.5 would fail its range check with 22003 before the fraction
        // mattered.
        const double v = c.cls == VC_BIT ? 1.5 : 2.5;
        std::string got = c.fromText ? fromText(c.cls == VC_BIT ? "1.5" : "2.5", c.cls, c.mode, c.flags)
                                     : fromDouble(v, c.cls, c.mode, c.flags);
        EXPECT_EQ(c.value, got) << c.fromText << " mode " << c.mode << " flags " << c.flags;
        EXPECT_EQ(c.state, states()) << c.fromText << " mode " << c.mode << " flags " << c.flags;
    }
}

// Packed decimal holds two digits per byte, with the sign in the last half-byte: C for plus, D for
// minus. A precision of p takes p / 2 + 1 bytes, so 123.45 at (7,2) is 00 12 34 5C, and an even
// precision such as 4 gets a leading zero half-byte.
TEST_F(NumberValueTest, PackedDecimalBothWays) {
    struct Case {
        const char *text;
        int p, s;
        // The version flag changes only the diagnostic here: 1.239 at scale 2 is cut to 1.23
        // without rounding either way, with 01S07 for ODBC 2 and silently for ODBC 3.
        int32_t flags;
        std::vector<unsigned char> bytes; // empty when refused
        const char *state;
    } cases[] = {
        {"123.45", 7, 2, kResult3, {0x00, 0x12, 0x34, 0x5C}, ""},
        {"-1.5", 4, 1, kResult3, {0x00, 0x01, 0x5D}, ""},
        {"12345", 4, 0, kResult3, {}, "22003"},
        {"0", 3, 1, kResult3, {0x00, 0x0C}, ""},
        {"1.239", 5, 2, CVF_ODBC2 | CVF_PARAMETER, {0x00, 0x12, 0x3C}, "01S07"},
        {"1.239", 5, 2, kParam3, {0x00, 0x12, 0x3C}, ""},
    };
    for (const Case &c : cases) {
        clear();
        unsigned char buf[8] = {};
        XUSIZE_T n = 0;
        int rc = convertValue(nullptr, VC_TEXT, CP_UTF8, c.text, strlen(c.text), VC_PACKED, 0, buf, &n, c.p,
                              c.s, CVT_TRUNC_PARAM, c.flags);
        EXPECT_EQ(c.state, states()) << c.text;
        if (c.bytes.empty()) {
            EXPECT_EQ(1, rc);
            continue;
        }
        // The sizes must match before memcmp, which would otherwise read past the end of the
        // expected bytes.
        ASSERT_EQ(c.bytes.size(), n) << c.text;
        EXPECT_EQ(0, memcmp(buf, c.bytes.data(), n)) << c.text;
    }
    // The bytes carry no scale, so the caller passes 2: digits 12345 with sign D read as -123.45.
    const unsigned char packed[] = {0x12, 0x34, 0x5D};
    char text[16];
    XUSIZE_T n = 0;
    ASSERT_EQ(0,
              convertValue(nullptr, VC_PACKED, 0, packed, 3, VC_TEXT, CP_UTF8, text, &n, 16, 2, 0, kResult3));
    EXPECT_EQ("-123.45", std::string(text, n));
    // The sign half-byte C is valid, but A stands where a digit belongs, so the source is refused.
    const unsigned char bad[] = {0x1A, 0x0C};
    EXPECT_EQ(1, convertValue(nullptr, VC_PACKED, 0, bad, 2, VC_TEXT, CP_UTF8, text, &n, 16, 0, 0, kResult3));
    EXPECT_EQ("22018", states());
}

// Precision counts all digits, so (4,2) leaves two before the point. It is checked after rounding:
// 9.995 becomes 10.00 and fits, but 99.995 becomes 100.00, which needs five digits, and is
// refused. Rounding does not hide the loss, as the warning or error is still reported.
TEST_F(NumberValueTest, DecimalFormWithPrecisionScaleAndRounding) {
    BaseConvContext round;
    round.roundingMode = 1;
    struct Case {
        const char *text;
        int p, s;
        int32_t mode;
        int32_t flags;
        // Chooses between the rounding context and none. Without a context the extra digits are
        // cut, so 12.345 at scale 2 gives 12.34 instead of 12.35.
        bool rounding;
        const char *value;
        const char *state;
    } cases[] = {
        {"12.345", 5, 2, 2, kParam3, false, "", "22001"},
        {"12.345", 5, 2, 2, kParam3, true, "", "22001"},
        {"12.345", 5, 2, 2, kParam2, false, "12.34", "01S07"},
        {"12.345", 5, 2, 2, kParam2, true, "12.35", "01S07"},
        // Only the first dropped digit decides.
        {"12.3449", 6, 2, 1, kResult3, true, "12.34", "01S07"},
        {"9.995", 4, 2, 1, kResult3, true, "10.00", "01S07"},
        {"99.995", 4, 2, 1, kResult3, true, "", "22003"},
        {"0.004", 4, 2, 1, kResult3, true, "0.00", "01S07"},
        {"0.005", 4, 2, 1, kResult3, true, ".01", "01S07"},
        {"-0.0001", 4, 2, 1, kResult3, false, "0.00", "01S07"},
        {"123", 2, 0, 1, kResult3, false, "", "22003"},
        {"12.5", 3, 1, 2, kParam3, false, "12.5", ""},
        // Negative scales: the dropped integer digits must be zeros.
        {"12300", 5, -2, 1, kResult3, false, "12300", ""},
        {"12345", 5, -2, 1, kResult3, false, "", "22003"},
        {"0", 5, -2, 1, kResult3, false, "0", ""},
    };
    for (const Case &c : cases) {
        clear();
        EXPECT_EQ(c.value, toDecimal(c.text, c.p, c.s, c.mode, c.flags, c.rounding ? &round : nullptr))
            << c.text << " (" << c.p << "," << c.s << ") rounding " << c.rounding;
        EXPECT_EQ(c.state, states()) << c.text;
    }
    // A caller that sets the scientific flag asks for the form unscaled.
    BaseDecimal d;
    memset(&d, 0, sizeof d);
    d.scientific = 1;
    XUSIZE_T n = 0;
    ASSERT_EQ(0,
              convertValue(nullptr, VC_TEXT, CP_UTF8, "1.23456", 7, VC_DECIMAL, 0, &d, &n, 3, 1, 2, kParam3));
    // Scale 1 would have refused this ODBC 3 parameter with 22001, yet all six digits survive. The
    // exponent counts the digits before the decimal point: 0.123456 times 10 to the power 1 is
    // 1.23456.
    EXPECT_EQ("123456", std::string(d.digits, d.digitCount));
    EXPECT_EQ(1, d.exponent);
    // A double keeps 15 significant digits in a decimal form (16 at capacity 38).
    double third = 1.0 / 3;
    // Clearing the form again also removes the scientific flag set above, so precision and scale
    // apply from here on.
    memset(&d, 0, sizeof d);
    ASSERT_EQ(0, convertValue(nullptr, VC_DOUBLE, 0, &third, 8, VC_DECIMAL, 0, &d, &n, 30, 20, 1, kResult3));
    EXPECT_EQ(std::string(15, '3'), std::string(d.digits, d.digitCount));
    memset(&d, 0, sizeof d);
    ASSERT_EQ(0, convertValue(nullptr, VC_DOUBLE, 0, &third, 8, VC_DECIMAL, 0, &d, &n, 38, 20, 1, kResult3));
    EXPECT_EQ(std::string(16, '3'), std::string(d.digits, d.digitCount));
}

// Follows a number from text through the decimal form into a 16-byte mantissa, whose maximum is
// 2^128 - 1, a number of 39 digits. Excess decimals are dropped with 01S07, but integer digits
// cannot be dropped, so a larger whole number is refused.
TEST_F(NumberValueTest, NumericStructPrecisionAndScale) {
    struct Case {
        std::string text;
        // When nonzero, trailing integer zeros stay in the mantissa: 100 is stored as 100 with
        // scale 0. When 0, it is stored as 1 with scale -2.
        int usePositiveScale;
        // Precision is never below the scale in these rows, so 0.001 has precision 3 although its
        // mantissa is the single digit 1. The sign is 1 for zero and positive numbers and 0 for
        // negative ones.
        int precision, scale, sign;
        std::string mantissa; // unused when refused
        const char *state;
    } cases[] = {
        {"0.001", 1, 3, 3, 1, "1", ""},
        {"100", 1, 3, 0, 1, "100", ""},
        {"100", 0, 1, -2, 1, "1", ""},
        {"-12.5", 1, 3, 1, 0, "125", ""},
        {"0", 1, 1, 0, 1, "0", ""},
        {"340282366920938463463374607431768211455", 1, 39, 0, 1, "340282366920938463463374607431768211455",
         ""},
        {"340282366920938463463374607431768211456", 1, 0, 0, 0, "", "22003"},
        {std::string(40, '9'), 1, 0, 0, 0, "", "22003"},
        {"0." + std::string(40, '0') + "1", 1, 1, 0, 1, "0", "01S07"},
        {"0.00" + std::string(38, '7'), 1, 39, 39, 1, std::string(37, '7'), "01S07"},
        {"1." + std::string(39, '2'), 1, 39, 38, 1, "1" + std::string(38, '2'), "01S07"},
        {"1e200", 0, 0, 0, 0, "", "22003"},
    };
    for (const Case &c : cases) {
        clear();
        SCOPED_TRACE(c.text);
        BaseDecimal d;
        // Parsing has to succeed even for 1e200; the refusal must come from
        // decimalToNumericStruct.
        ASSERT_EQ(0, parseNumberText(nullptr, CP_UTF8, c.text.data(), c.text.size(), &d));
        normaliseDecimal(&d);
        SQL_NUMERIC_STRUCT num;
        int rc = decimalToNumericStruct(&d, c.usePositiveScale, &num);
        EXPECT_EQ(c.state, states());
        if (std::string(c.state) == "22003") {
            EXPECT_EQ(1, rc);
            EXPECT_EQ(CVT_MSG_OUT_OF_RANGE, list.recordAt(0)->messageNumber);
            // The structure starts uninitialised, so a refused row leaves before its fields are
            // read.
            continue;
        }
        ASSERT_EQ(0, rc);
        EXPECT_EQ(c.precision, num.precision);
        EXPECT_EQ(c.scale, num.scale);
        EXPECT_EQ(c.sign, num.sign);
        char digits[48];
        int n = mantissaToDigits(num.val, digits);
        EXPECT_EQ(c.mantissa, std::string(digits, n));
    }
}

TEST_F(NumberValueTest, MantissaDigitsBothWays) {
    // 18446744073709551616 is 2^64, the first value to need a ninth byte, so it tests the carry
    // between halves. The last value sets all 128 bits.
    const char *values[] = {"0", "7", "123456789", "18446744073709551616",
                            "340282366920938463463374607431768211455"};
    for (const char *v : values) {
        unsigned char m[16];
        ASSERT_EQ(0, digitsToMantissa(v, int(strlen(v)), m)) << v;
        char back[48];
        int n = mantissaToDigits(m, back);
        EXPECT_EQ(v, std::string(back, n));
    }
    unsigned char m[16];
    // One more than the maximum still has 39 digits, so counting digits cannot catch it; the
    // overflow must be noticed in the arithmetic.
    EXPECT_EQ(1, digitsToMantissa("340282366920938463463374607431768211456", 39, m));
    EXPECT_EQ("22003", states());
    // The structure read back as a number, scale from the caller.
    SQL_NUMERIC_STRUCT num{};
    num.sign = 0;
    // The mantissa is stored low byte first: 0x30 * 256 + 0x39 is 12345. The initialiser has
    // zeroed the other 14 bytes.
    num.val[0] = 0x39;
    num.val[1] = 0x30; // 12345
    BaseDecimal d;
    numericStructToDecimal(&num, 2, &d);
    char text[16];
    XUSIZE_T n = 0;
    ASSERT_EQ(0,
              convertValue(nullptr, VC_DECIMAL, 0, &d, 1008, VC_TEXT, CP_UTF8, text, &n, 16, 0, 0, kResult3));
    EXPECT_EQ("-123.45", std::string(text, n));
}

} // namespace
