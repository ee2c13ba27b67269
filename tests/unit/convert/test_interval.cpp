// Intervals of all thirteen types: literals read and written, conversions between types, and
// GUID texts both ways.
#include <cstring>

#include "baseguid.h"
#include "baseintv.h"
#include "convtest.h"

namespace {

using convtest::ConvTest;

// Fields of an interval as "sign y m d h mi s f".
std::string fieldsOf(const SQL_INTERVAL_STRUCT &iv) {
    // The fraction is printed as a plain count of billionths without padding: "4.5" means four
    // seconds and five billionths, while half a second prints as "500000000" after the point.
    char b[128];
    // The two kinds of interval share a union, and interval_type says which member holds the data.
    // It must be set before this is called, or the wrong member is read.
    if (iv.interval_type == SQL_IS_YEAR || iv.interval_type == SQL_IS_MONTH ||
        iv.interval_type == SQL_IS_YEAR_TO_MONTH)
        snprintf(b, sizeof b, "%s%u-%u", iv.interval_sign ? "-" : "", unsigned(iv.intval.year_month.year),
                 unsigned(iv.intval.year_month.month));
    else
        snprintf(b, sizeof b, "%s%u %u:%u:%u.%u", iv.interval_sign ? "-" : "",
                 unsigned(iv.intval.day_second.day), unsigned(iv.intval.day_second.hour),
                 unsigned(iv.intval.day_second.minute), unsigned(iv.intval.day_second.second),
                 unsigned(iv.intval.day_second.fraction));
    return b;
}

// Fields are unsigned magnitudes and the sign is kept apart, 1 for negative, so minus seven months
// is ym(code, 0, 7, 1). The code is stored unchecked.
SQL_INTERVAL_STRUCT ym(int code, unsigned y, unsigned m, int sign = 0) {
    SQL_INTERVAL_STRUCT iv{};
    iv.interval_type = SQLINTERVAL(code);
    iv.interval_sign = SQLSMALLINT(sign);
    iv.intval.year_month.year = y;
    iv.intval.year_month.month = m;
    return iv;
}

SQL_INTERVAL_STRUCT dt(int code, unsigned d, unsigned h, unsigned mi, unsigned s, unsigned f = 0,
                       int sign = 0) {
    SQL_INTERVAL_STRUCT iv{};
    iv.interval_type = SQLINTERVAL(code);
    iv.interval_sign = SQLSMALLINT(sign);
    // The order is day, hour, minute, second and then the fraction in billionths, so half a second
    // is 500000000.
    iv.intval.day_second = {d, h, mi, s, f};
    return iv;
}

class IntervalTest : public ConvTest {};

TEST_F(IntervalTest, TypeIndexAndFields) {
    EXPECT_EQ(1, intervalTypeIndex(SQL_INTERVAL_YEAR));
    EXPECT_EQ(13, intervalTypeIndex(SQL_INTERVAL_MINUTE_TO_SECOND));
    EXPECT_EQ(0, intervalTypeIndex(SQL_INTEGER));
    // Each bit stands for one field: year 32, month 16, day 8, hour 4, minute 2, second 1. A range
    // type has the bits of its two ends and those between them, so day to second is 8 + 4 + 2 + 1
    // = 15 and year to month is 32 + 16 = 48.
    const int masks[] = {32, 16, 8, 4, 2, 1, 48, 12, 14, 15, 6, 7, 3};
    for (int i = 1; i <= 13; ++i) {
        int kind = 0;
        EXPECT_EQ(masks[i - 1], intervalFields(i, &kind));
        // Year, month and year to month, at indexes 1, 2 and 7, form kind 1. The other ten are
        // kind 2, and convertInterval refuses to cross between the kinds.
        EXPECT_EQ(i == 1 || i == 2 || i == 7 ? 1 : 2, kind);
    }
}

TEST_F(IntervalTest, LiteralsOfEveryTypeAreRead) {
    // Two kinds of refusal are told apart. Text of the wrong shape gives 22018, such as missing
    // quotes or more than nine fraction digits. Well-formed text with a field out of range gives
    // 22015. Only the fields after the leading one have a natural limit: '25:59' is a valid hour
    // to minute, while '25:60' is not.
    struct Case {
        int code;
        // The INTERVAL keyword and the type name may be left out, but the quotes may not. What
        // follows the closing quote is not judged, as the row with "junk" shows.
        const char *text;
        const char *fields; // "" when refused
        const char *state;
    } cases[] = {
        {SQL_IS_YEAR, "INTERVAL '12' YEAR", "12-0", ""},
        {SQL_IS_MONTH, "'-7'", "-0-7", ""},
        {SQL_IS_MONTH, "'40'", "0-40", ""},
        {SQL_IS_DAY, "' 3 '", "3 0:0:0.0", ""},
        {SQL_IS_HOUR, "'100'", "0 100:0:0.0", ""},
        {SQL_IS_MINUTE, "'59'", "0 0:59:0.0", ""},
        {SQL_IS_SECOND, "'12.5'", "0 0:0:12.500000000", ""},
        {SQL_IS_SECOND, "'.25'", "0 0:0:0.250000000", ""},
        {SQL_IS_YEAR_TO_MONTH, "INTERVAL '2-11' YEAR TO MONTH", "2-11", ""},
        {SQL_IS_YEAR_TO_MONTH, "'2-12'", "", "22015"},
        {SQL_IS_DAY_TO_HOUR, "'1 23'", "1 23:0:0.0", ""},
        {SQL_IS_DAY_TO_HOUR, "'1 24'", "", "22015"},
        {SQL_IS_DAY_TO_MINUTE, "'1 02:03'", "1 2:3:0.0", ""},
        {SQL_IS_DAY_TO_SECOND, "'-1 02:03:04.000000005'", "-1 2:3:4.5", ""},
        {SQL_IS_DAY_TO_SECOND, "'1 02:03:04.1234567891'", "", "22018"},
        {SQL_IS_HOUR_TO_MINUTE, "'25:59'", "0 25:59:0.0", ""},
        {SQL_IS_HOUR_TO_MINUTE, "'25:60'", "", "22015"},
        {SQL_IS_HOUR_TO_SECOND, "'1:2:3'", "0 1:2:3.0", ""},
        {SQL_IS_MINUTE_TO_SECOND, "'61:59.9'", "0 0:61:59.900000000", ""},
        {SQL_IS_MINUTE_TO_SECOND, "'1:60'", "", "22015"},
        // Fields are 32-bit: one more is an overflow, not a wrap.
        {SQL_IS_DAY, "'4294967295'", "4294967295 0:0:0.0", ""},
        {SQL_IS_DAY, "'4294967296'", "", "22015"},
        {SQL_IS_YEAR, "'99999999999999999999'", "", "22015"},
        {SQL_IS_DAY, "12", "", "22018"},
        {SQL_IS_DAY, "'12", "", "22018"},
        {SQL_IS_DAY, "'x'", "", "22018"},
        {SQL_IS_DAY_TO_HOUR, "'1'", "", "22018"},
        {SQL_IS_DAY_TO_HOUR, "'1:02'", "", "22018"},
        {SQL_IS_YEAR, "'1' junk", "1-0", ""},
        {SQL_IS_YEAR, "'1 x'", "", "22018"},
    };
    for (const Case &c : cases) {
        clear();
        SQL_INTERVAL_STRUCT iv;
        // The structure is filled with a pattern so that any field the parser forgets to set shows
        // up as a large number in fieldsOf. Unused fields of the kind must come back as zero.
        memset(&iv, 0xAB, sizeof iv);
        int rc = parseIntervalText(c.code, c.text, strlen(c.text), &iv);
        EXPECT_EQ(c.state, states()) << c.text;
        // A refused literal has only its return code and state checked. The contents of the
        // structure are not looked at.
        if (!*c.fields) {
            EXPECT_EQ(1, rc) << c.text;
            continue;
        }
        ASSERT_EQ(0, rc) << c.text;
        EXPECT_EQ(c.code, int(iv.interval_type));
        EXPECT_EQ(c.fields, fieldsOf(iv)) << c.text;
    }
    // Types run from 1 to 13, so 14 must be refused before the output is touched, which is why a
    // null pointer can be passed here.
    EXPECT_EQ(1, parseIntervalText(14, "'1'", 3, nullptr));
}

TEST_F(IntervalTest, LiteralsOfEveryTypeAreWritten) {
    struct Case {
        int code;
        SQL_INTERVAL_STRUCT iv;
        // For a single field the column size is the leading precision itself. For a range the
        // fixed part is taken off first: year to month with 5 loses the three characters of "-11"
        // and prints YEAR(2). Day to second with 15 and three fraction digits loses 9 for "
        // 02:03:04" and 4 for ".005", which again leaves 2.
        int columnSize, secondsPrecision;
        // The leading field is written without padding and later ones with two digits. Types with
        // seconds keep the decimal point even at precision 0, hence "12.".
        const char *text;
        // A value that does not fit the declared precision is refused, not cut. A fraction of
        // 1500000 is .0015 and has digits beyond two places, and year 123 is wider than two
        // digits. An unknown type gives HY000, since the fault lies in the call and not in the
        // data.
        const char *state;
    } cases[] = {
        {SQL_IS_YEAR, ym(SQL_IS_YEAR, 12, 0), 4, 0, "INTERVAL '12' YEAR(4)", ""},
        {SQL_IS_MONTH, ym(SQL_IS_MONTH, 0, 7, 1), 2, 0, "INTERVAL '-7' MONTH(2)", ""},
        {SQL_IS_DAY, dt(SQL_IS_DAY, 3, 0, 0, 0), 2, 0, "INTERVAL '3' DAY(2)", ""},
        {SQL_IS_HOUR, dt(SQL_IS_HOUR, 0, 100, 0, 0), 3, 0, "INTERVAL '100' HOUR(3)", ""},
        {SQL_IS_MINUTE, dt(SQL_IS_MINUTE, 0, 0, 5, 0), 2, 0, "INTERVAL '5' MINUTE(2)", ""},
        {SQL_IS_SECOND, dt(SQL_IS_SECOND, 0, 0, 0, 12, 500000000), 2, 3, "INTERVAL '12.500' SECOND(2,3)", ""},
        {SQL_IS_SECOND, dt(SQL_IS_SECOND, 0, 0, 0, 12), 2, 0, "INTERVAL '12.' SECOND(2,0)", ""},
        {SQL_IS_YEAR_TO_MONTH, ym(SQL_IS_YEAR_TO_MONTH, 2, 11), 5, 0, "INTERVAL '2-11' YEAR(2) TO MONTH", ""},
        {SQL_IS_DAY_TO_HOUR, dt(SQL_IS_DAY_TO_HOUR, 1, 2, 0, 0), 5, 0, "INTERVAL '1 02' DAY(2) TO HOUR", ""},
        {SQL_IS_DAY_TO_MINUTE, dt(SQL_IS_DAY_TO_MINUTE, 1, 2, 3, 0), 8, 0,
         "INTERVAL '1 02:03' DAY(2) TO MINUTE", ""},
        {SQL_IS_DAY_TO_SECOND, dt(SQL_IS_DAY_TO_SECOND, 1, 2, 3, 4, 5000000, 1), 15, 3,
         "INTERVAL '-1 02:03:04.005' DAY(2) TO SECOND(3)", ""},
        {SQL_IS_HOUR_TO_MINUTE, dt(SQL_IS_HOUR_TO_MINUTE, 0, 25, 59, 0), 5, 0,
         "INTERVAL '25:59' HOUR(2) TO MINUTE", ""},
        {SQL_IS_HOUR_TO_SECOND, dt(SQL_IS_HOUR_TO_SECOND, 0, 1, 2, 3), 8, 0,
         "INTERVAL '1:02:03.' HOUR(2) TO SECOND(0)", ""},
        {SQL_IS_MINUTE_TO_SECOND, dt(SQL_IS_MINUTE_TO_SECOND, 0, 0, 61, 59, 900000000), 7, 1,
         "INTERVAL '61:59.9' MINUTE(2) TO SECOND(1)", ""},
        // Field checks.
        {SQL_IS_DAY_TO_HOUR, dt(SQL_IS_DAY_TO_HOUR, 1, 24, 0, 0), 5, 0, "", "22015"},
        {SQL_IS_YEAR_TO_MONTH, ym(SQL_IS_YEAR_TO_MONTH, 1, 12), 5, 0, "", "22015"},
        {SQL_IS_HOUR_TO_SECOND, dt(SQL_IS_HOUR_TO_SECOND, 0, 1, 60, 0), 8, 0, "", "22015"},
        {SQL_IS_SECOND, dt(SQL_IS_SECOND, 0, 0, 0, 1, 1000000000), 2, 9, "", "22015"},
        {SQL_IS_SECOND, dt(SQL_IS_SECOND, 0, 0, 0, 1, 1500000), 2, 2, "", "22015"},
        {SQL_IS_SECOND, dt(SQL_IS_SECOND, 0, 0, 0, 1), 2, -1, "", "22015"},
        {SQL_IS_YEAR, ym(SQL_IS_YEAR, 123, 0), 2, 0, "", "22015"},
        {14, ym(SQL_IS_YEAR, 1, 0), 2, 0, "", "HY000"},
    };
    for (const Case &c : cases) {
        clear();
        char text[BASE_INTERVAL_TEXT_MAX];
        XUSIZE_T n = 0;
        int rc = formatIntervalLiteral(c.code, &c.iv, text, &n, c.columnSize, c.secondsPrecision);
        EXPECT_EQ(c.state, states()) << c.text;
        // A row with a state is a failure here, with no warnings among them, and the text buffer
        // is not read after one.
        if (*c.state) {
            EXPECT_EQ(1, rc);
            continue;
        }
        ASSERT_EQ(0, rc) << c.text;
        EXPECT_EQ(c.text, std::string(text, n));
        // What is written reads back as the same fields.
        SQL_INTERVAL_STRUCT back;
        // The whole literal goes back in, keyword and type name included, so this also exercises
        // the parser on the long form and on a point with no digits after it.
        ASSERT_EQ(0, parseIntervalText(c.code, text, n, &back)) << text;
        EXPECT_EQ(fieldsOf(c.iv), fieldsOf(back)) << text;
    }
    // The widest literal fits the documented room.
    SQL_INTERVAL_STRUCT wide = dt(SQL_IS_DAY_TO_SECOND, 4294967295u, 23, 59, 59, 999999999, 1);
    char text[BASE_INTERVAL_TEXT_MAX];
    XUSIZE_T n = 0;
    // The size 29 follows from the same sum: ten digits for 4294967295, nine characters for the
    // hours, minutes and seconds, and ten for the point and its nine digits.
    ASSERT_EQ(0, formatIntervalLiteral(SQL_IS_DAY_TO_SECOND, &wide, text, &n, 29, 9));
    EXPECT_LT(n, BASE_INTERVAL_TEXT_MAX);
}

TEST_F(IntervalTest, ConversionsBetweenTypes) {
    // The value is carried over as a whole, not field by field: 90061 seconds are 86400 + 3600 +
    // 60 + 1 and so become one day, one hour, one minute and one second. Whatever is smaller than
    // the target's last field is dropped with 01S07, as when 27 months become 2 years. The sign is
    // kept.
    struct Case {
        int from;
        SQL_INTERVAL_STRUCT iv;
        int to;
        const char *fields;
        const char *state;
    } cases[] = {
        {SQL_IS_DAY_TO_SECOND, dt(SQL_IS_DAY_TO_SECOND, 1, 2, 0, 0), SQL_IS_HOUR, "0 26:0:0.0", ""},
        {SQL_IS_DAY_TO_SECOND, dt(SQL_IS_DAY_TO_SECOND, 1, 2, 0, 0), SQL_IS_DAY, "1 0:0:0.0", "01S07"},
        {SQL_IS_DAY_TO_SECOND, dt(SQL_IS_DAY_TO_SECOND, 0, 0, 1, 2, 5, 1), SQL_IS_SECOND, "-0 0:0:62.5", ""},
        {SQL_IS_SECOND, dt(SQL_IS_SECOND, 0, 0, 0, 90061, 7), SQL_IS_DAY_TO_SECOND, "1 1:1:1.7", ""},
        {SQL_IS_SECOND, dt(SQL_IS_SECOND, 0, 0, 0, 61, 7), SQL_IS_MINUTE, "0 0:1:0.0", "01S07"},
        {SQL_IS_YEAR_TO_MONTH, ym(SQL_IS_YEAR_TO_MONTH, 2, 3), SQL_IS_MONTH, "0-27", ""},
        {SQL_IS_MONTH, ym(SQL_IS_MONTH, 0, 27), SQL_IS_YEAR_TO_MONTH, "2-3", ""},
        {SQL_IS_MONTH, ym(SQL_IS_MONTH, 0, 27), SQL_IS_YEAR, "2-0", "01S07"},
        // The leading field must fit 32 bits.
        {SQL_IS_DAY, dt(SQL_IS_DAY, 4294967295u, 0, 0, 0), SQL_IS_HOUR, "", "22015"},
        {SQL_IS_YEAR, ym(SQL_IS_YEAR, 4294967295u, 0), SQL_IS_MONTH, "", "22015"},
    };
    for (const Case &c : cases) {
        clear();
        SQL_INTERVAL_STRUCT out;
        int rc = convertInterval(c.from, &c.iv, c.to, &out);
        EXPECT_EQ(c.state, states()) << c.fields;
        // An empty field text marks the overflow rows, where for example 4294967295 days times 24
        // no longer fits the leading hour field.
        if (!*c.fields) {
            EXPECT_EQ(1, rc);
            continue;
        }
        ASSERT_EQ(0, rc);
        EXPECT_EQ(c.to, int(out.interval_type));
        EXPECT_EQ(c.fields, fieldsOf(out));
    }
    // Kinds that differ: refused without a diagnostic, the caller reports.
    SQL_INTERVAL_STRUCT out;
    SQL_INTERVAL_STRUCT year = ym(SQL_IS_YEAR, 1, 0);
    clear();
    // The return code is the only sign of this failure, so a caller that ignores it would go on
    // with an output that was not converted.
    EXPECT_EQ(1, convertInterval(SQL_IS_YEAR, &year, SQL_IS_DAY, &out));
    EXPECT_EQ("", states());
}

class GuidTest : public ConvTest {};

TEST_F(GuidTest, TextBothWays) {
    struct Case {
        std::string text;
        // Output is in capitals whatever the case of the input, so the first row does not come
        // back letter for letter.
        const char *written; // "" when refused
    } cases[] = {
        {"6f9619ff-8b86-d011-b42d-00c04fc964ff", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
        {"6F9619FF-8B86-D011-B42D-00C04FC964FF", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
        {"00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"},
        {"6F9619FF-8B86-D011-B42D-00C04FC964F", ""},  // 35 characters
        {"6F9619FF-8B86-D011-B42D-00C04FC964FG", ""}, // no hexadecimal digit
        {"", ""},
    };
    for (const Case &c : cases) {
        clear();
        SQLGUID g;
        int rc = parseGuidText(c.text.data(), c.text.size(), &g);
        // Each character becomes one unit, which is a correct widening because the texts are pure
        // ASCII. Both parsers thus see the same input and must agree.
        std::u16string wide(c.text.begin(), c.text.end());
        SQLGUID gw;
        int rcw = parseGuidTextW(wide.data(), wide.size(), &gw);
        if (!*c.written) {
            EXPECT_EQ(1, rc) << c.text;
            EXPECT_EQ(1, rcw) << c.text;
            // One state from each parser, as nothing is cleared between the two calls.
            EXPECT_EQ("22018,22018", states());
            continue;
        }
        ASSERT_EQ(0, rc);
        ASSERT_EQ(0, rcw);
        // The structure is 4 + 2 + 2 + 8 bytes without padding, so a bytewise comparison covers
        // exactly its fields.
        EXPECT_EQ(0, memcmp(&g, &gw, sizeof g));
        // The text is 36 characters, and the formatter adds a terminator that the comparisons
        // below depend on.
        char out[37];
        char16_t outw[37];
        ASSERT_EQ(0, formatGuidText(&g, out));
        ASSERT_EQ(0, formatGuidTextW(&g, outw));
        EXPECT_EQ(c.written, std::string(out));
        EXPECT_EQ(std::u16string(c.written, c.written + 36), std::u16string(outw));
    }
    SQLGUID g;
    // Each byte has a different value, so a swapped pair would be noticed. The first three groups
    // are read as numbers, and the last two fill Data4 byte by byte in the order of the text.
    ASSERT_EQ(0, parseGuidText("01020304-0506-0708-090A-0B0C0D0E0F10", 36, &g));
    EXPECT_EQ(0x01020304u, g.Data1);
    EXPECT_EQ(0x0506, g.Data2);
    EXPECT_EQ(0x0708, g.Data3);
    EXPECT_EQ(0x09, g.Data4[0]);
    EXPECT_EQ(0x10, g.Data4[7]);
    clear();
    // A null output is reported as HY000 and does not crash, and the state shows it as an error of
    // the call.
    EXPECT_EQ(1, formatGuidText(&g, nullptr));
    EXPECT_EQ("HY000", states());
    // A non-ASCII unit is no digit.
    std::u16string wide = u"01020304-0506-0708-090A-0B0C0D0E0F1\u0660";
    clear();
    EXPECT_EQ(1, parseGuidTextW(wide.data(), wide.size(), &g));
    EXPECT_EQ("22018", states());
}

} // namespace
