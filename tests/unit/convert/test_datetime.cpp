// Dates, times and timestamps: validation, their texts both ways with fractions and precisions,
// and the conversions among the date and time classes and numbers.
#include <cstring>

#include "basedate.h"
#include "basevalc.h"
#include "convtest.h"
#include "xudate.h"

namespace {

using convtest::ConvTest;

// The four sets pair an ODBC version with a direction, and both matter to the result. Malformed
// text raises 22018 under the ODBC 3 result flags but 22008 under the ODBC 2 ones. A nonzero time
// part in text for a date is dropped with 01S07 for an ODBC 3 result or an ODBC 2 parameter, and
// refused for an ODBC 3 parameter.
constexpr int32_t kResult3 = CVF_ODBC3 | CVF_RESULT;
constexpr int32_t kResult2 = CVF_ODBC2 | CVF_RESULT;
constexpr int32_t kParam3 = CVF_ODBC3 | CVF_PARAMETER;
constexpr int32_t kParam2 = CVF_ODBC2 | CVF_PARAMETER;

// One fixed-width form lets results of different classes be compared as strings. Fields that a
// class lacks stay zero, so the time 23:59:59 shows as "0000-00-00 23:59:59.000000000". The
// fraction is a count of billionths, hence nine padded digits.
std::string tsText(const TIMESTAMP_STRUCT &t) {
    char buf[64];
    snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%09u", t.year, t.month, t.day, t.hour, t.minute,
             t.second, unsigned(t.fraction));
    return buf;
}

// Diagnostics pile up in states() until clear() is called, so a test must clear between a call
// that leaves a state and the next check, or the old state shows up in it.
class DateTimeTest : public ConvTest {
protected:
    // Text into a class; the result as a timestamp text, "" on failure.
    std::string fromText(const char *text, int32_t cls, int32_t flags = kResult3,
                         int32_t mode = CVT_TRUNC_WARN, int32_t precision = 9, int32_t largestSecond = 59,
                         int64_t cp = CP_UTF8, XUSIZE_T len = XUSIZE_T(-1)) {
        // Zeroed and larger than the biggest result read here, the 16-byte timestamp. The bytes
        // are later copied out with memcpy because a char array gives no alignment guarantee for
        // the structures.
        unsigned char buf[32] = {};
        XUSIZE_T n = 0;
        // The value -1 asks for the length to be measured. UTF-16 callers must pass a byte length
        // themselves, since strlen would stop at the first zero byte, which in little-endian ASCII
        // text is the second byte.
        if (len == XUSIZE_T(-1))
            len = strlen(text);
        // A nonzero return means failure and yields "", while a conversion that only warns returns
        // 0 and still delivers a value. Callers therefore have to look at states() to tell an
        // exact result from a truncated one.
        if (convertDateTime(nullptr, VC_TEXT, cp, text, len, cls, 0, buf, &n, 0, precision, mode,
                            largestSecond, 0, flags))
            return "";
        TIMESTAMP_STRUCT t{};
        switch (cls) {
        case VC_DATE: {
            // Each class reports its own fixed size: three 16-bit fields make 6 bytes for a date
            // or a time, and the form with a fraction takes 12.
            EXPECT_EQ(6u, n);
            DATE_STRUCT d;
            memcpy(&d, buf, sizeof d);
            t.year = d.year, t.month = d.month, t.day = d.day;
            break;
        }
        case VC_TIME: {
            EXPECT_EQ(6u, n);
            TIME_STRUCT v;
            memcpy(&v, buf, sizeof v);
            t.hour = v.hour, t.minute = v.minute, t.second = v.second;
            break;
        }
        case VC_TIMEFRAC: {
            EXPECT_EQ(12u, n);
            BaseTimeFraction v;
            memcpy(&v, buf, sizeof v);
            t.hour = v.hour, t.minute = v.minute, t.second = v.second, t.fraction = v.fraction;
            break;
        }
        // Any class not named above is read as a full timestamp, so a new class passed to this
        // helper needs its own case.
        default:
            EXPECT_EQ(16u, n);
            memcpy(&t, buf, sizeof t);
        }
        return tsText(t);
    }
    // A value of a class as text.
    std::string toText(int32_t cls, const void *v, XUSSIZE_T cap, int32_t precision, int32_t mode = 0,
                       int32_t flags = kResult3, const BaseConvContext *ctx = nullptr, int64_t cp = CP_UTF8) {
        char buf[128];
        // Reset so that a failed conversion does not leave the length of an earlier call behind
        // for the test to read.
        outLen = 0;
        if (convertDateTime(ctx, cls, 0, v, 0, VC_TEXT, cp, buf, &outLen, cap, precision, mode, 59, 0, flags))
            return "";
        // In mode 0 the reported length can be that of the uncut text. With room for 21 and a
        // length of 23, reading outLen characters would run past what was written, so the smaller
        // of the two is used.
        XUSIZE_T shown = outLen < XUSIZE_T(cap) ? outLen : XUSIZE_T(cap);
        return std::string(buf, shown);
    }
    XUSIZE_T outLen = 0;
};

TEST_F(DateTimeTest, ValidateDate) {
    // The ok column is the opposite of the return value, which is 0 for a valid date. Years below
    // zero pass only when signedYears is set, and year 0 is refused with either setting. The upper
    // limit is 9999, and 1900 against 2000 checks the century rule for leap years.
    struct Case {
        int y, m, d, signedYears, ok;
    } cases[] = {
        {2024, 2, 29, 0, 1}, {2023, 2, 29, 0, 0}, {2000, 2, 29, 0, 1},
        {1900, 2, 29, 0, 0}, {2024, 4, 31, 0, 0}, {2024, 4, 30, 0, 1},
        {2024, 2, 30, 0, 0}, {0, 1, 1, 0, 0},     {0, 1, 1, 1, 0},
        {-44, 3, 15, 1, 1},  {-44, 3, 15, 0, 0},  {9999, 12, 31, 0, 1},
        {10000, 1, 1, 0, 0}, {2024, 13, 1, 0, 0}, {2024, 1, 0, 0, 0},
        {-1, 2, 29, 1, 1}, // judged as year 400
    };
    for (const Case &c : cases) {
        clear();
        EXPECT_EQ(c.ok ? 0 : 1, validateDate(c.y, c.m, c.d, c.signedYears))
            << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(c.ok ? "" : "22007", states());
    }
}

TEST_F(DateTimeTest, TextIntoDateTimeAndTimestamp) {
    // Dropping zeros loses nothing and raises no warning: "12:30:45.1234567890" passes without a
    // state, while a final 1 in place of the 0 gives 01S07. The ODBC 3 timestamp parameter is
    // stricter and refuses ten fraction digits even when the tenth is zero. A timestamp may omit
    // its seconds, yet the bare time "12:00" is refused.
    struct Case {
        const char *text;
        int32_t cls;
        int32_t flags;
        // The highest second accepted. With 59 the text "23:59:60" is refused, and with 61 the
        // same text passes and keeps its second 60, which leaves room for leap seconds.
        int32_t largestSecond;
        const char *result;
        const char *state;
    } cases[] = {
        {"2024-02-29", VC_DATE, kResult3, 59, "2024-02-29 00:00:00.000000000", ""},
        {"  2024-02-29 ", VC_DATE, kResult3, 59, "2024-02-29 00:00:00.000000000", ""},
        {"2023-02-29", VC_DATE, kResult3, 59, "", "22018"},
        {"2024-04-31", VC_DATE, kResult3, 59, "", "22018"},
        {"2023-02-29", VC_DATE, kResult2, 59, "", "22008"},
        {"0000-01-01", VC_DATE, kResult3, 59, "", "22018"},
        {"2024-x2-01", VC_DATE, kResult3, 59, "", "22018"},
        {"2020-01-02 00:00:00", VC_DATE, kResult3, 59, "2020-01-02 00:00:00.000000000", ""},
        {"2020-01-02 10:20:30", VC_DATE, kResult3, 59, "2020-01-02 00:00:00.000000000", "01S07"},
        // A time part given for a date parameter is refused, not cut.
        {"2020-01-02 10:20:30", VC_DATE, kParam3, 59, "", "22008"},
        {"2020-01-02 10:20:30", VC_DATE, kParam2, 59, "2020-01-02 00:00:00.000000000", "01S07"},
        {"23:59:59", VC_TIME, kResult3, 59, "0000-00-00 23:59:59.000000000", ""},
        {"23:59:60", VC_TIME, kResult3, 59, "", "22018"},
        {"23:59:60", VC_TIME, kResult3, 61, "0000-00-00 23:59:60.000000000", ""},
        {"24:00:00", VC_TIME, kResult3, 59, "", "22018"},
        {"12:00", VC_TIME, kResult3, 59, "", "22018"},
        {"12:30:45.5", VC_TIME, kResult3, 59, "0000-00-00 12:30:45.000000000", "01S07"},
        {"12:30:45.5", VC_TIMEFRAC, kResult3, 59, "0000-00-00 12:30:45.500000000", ""},
        {"12:30:45.1234567891", VC_TIMEFRAC, kResult3, 59, "0000-00-00 12:30:45.123456789", "01S07"},
        {"12:30:45.1234567890", VC_TIMEFRAC, kResult3, 59, "0000-00-00 12:30:45.123456789", ""},
        {"12:30:45.12x", VC_TIMEFRAC, kResult3, 59, "", "22018"},
        {"2020-01-02 10:20:30", VC_TIME, kResult3, 59, "0000-00-00 10:20:30.000000000", ""},
        {"2020-01-02 10:20:30.25", VC_TIME, kResult3, 59, "0000-00-00 10:20:30.000000000", "01S07"},
        {"2020-01-02 10:20:30.25", VC_TIMEFRAC, kResult3, 59, "0000-00-00 10:20:30.250000000", ""},
        {"hello", VC_TIME, kResult3, 59, "", "22018"},
        {"hello", VC_TIME, kResult2, 59, "", "22008"},
        {"2020-01-02 10:20", VC_TIMESTAMP, kResult3, 59, "2020-01-02 10:20:00.000000000", ""},
        {"2020-01-02", VC_TIMESTAMP, kResult3, 59, "2020-01-02 00:00:00.000000000", ""},
        {"2020-01-02T03:04:05.123", VC_TIMESTAMP, kResult3, 59, "2020-01-02 03:04:05.123000000", ""},
        {"2020-01-02 03:04:05.123456789", VC_TIMESTAMP, kResult3, 59, "2020-01-02 03:04:05.123456789", ""},
        {"2020-01-02 03:04:05.1234567890", VC_TIMESTAMP, kParam3, 59, "", "22008"},
        {"2020-01-02 03:04:05.1234567890", VC_TIMESTAMP, kResult3, 59, "2020-01-02 03:04:05.123456789", ""},
        {"2020-13-02 03:04:05", VC_TIMESTAMP, kResult3, 59, "", "22018"},
        {"2020-01", VC_TIMESTAMP, kResult3, 59, "", "22018"},
    };
    for (const Case &c : cases) {
        clear();
        EXPECT_EQ(c.result, fromText(c.text, c.cls, c.flags, CVT_TRUNC_WARN, 9, c.largestSecond))
            << c.text << " class " << c.cls;
        EXPECT_EQ(c.state, states()) << c.text << " class " << c.cls;
    }
}

TEST_F(DateTimeTest, TimeTextIntoTimestampTakesToday) {
    // A bare time carries no date, so the expected one comes from the local clock, not from UTC.
    BosDateTime now;
    bosLocalDateTime(&now);
    std::string got = fromText("10:20:30.5", VC_TIMESTAMP);
    char expect[64];
    snprintf(expect, sizeof expect, "%04u-%02u-%02u 10:20:30.500000000", now.year, now.month, now.day);
    EXPECT_EQ(expect, got);
    // The binary time structure follows the same rule as the text: its hour, minute and second are
    // kept and today's date is filled in.
    TIME_STRUCT t{1, 2, 3};
    TIMESTAMP_STRUCT ts{};
    XUSIZE_T n = 0;
    ASSERT_EQ(
        0, convertDateTime(nullptr, VC_TIME, 0, &t, 6, VC_TIMESTAMP, 0, &ts, &n, 0, 0, 1, 59, 0, kResult3));
    EXPECT_EQ(now.day, ts.day);
    EXPECT_EQ(1u, ts.hour);
    EXPECT_EQ(3u, ts.second);
}

TEST_F(DateTimeTest, Utf16TextIsReadUnitByUnit) {
    // The length of 24 passed below is in bytes: ten characters and two blanks make 12 units, with
    // the terminator left out. The array is handed over as it lies in memory, so calling it
    // UTF-16LE presumes a little-endian machine.
    const char16_t text[] = u" 2024-02-29 ";
    EXPECT_EQ("2024-02-29 00:00:00.000000000",
              fromText(reinterpret_cast<const char *>(text), VC_DATE, kResult3, 1, 9, 59, CP_UTF16LE, 24));
    // The superscript two counts as a digit in some character classifications but is not an ASCII
    // digit, so the date must be refused. Ten units make the 20 bytes passed.
    const char16_t bad[] = u"2024-0\u00b2-29";
    EXPECT_EQ("", fromText(reinterpret_cast<const char *>(bad), VC_DATE, kResult3, 1, 9, 59, CP_UTF16LE, 20));
    EXPECT_EQ("22018", states());
}

TEST_F(DateTimeTest, TextForms) {
    DATE_STRUCT d{2024, 2, 9};
    EXPECT_EQ("2024-02-09", toText(VC_DATE, &d, 20, 0));
    EXPECT_EQ(10u, outLen);
    // A date has no part that may be dropped, so nine characters of room for ten fail outright.
    // The state depends on mode and flags: 22003 for this result, 22001 for the mode 2 parameter
    // below.
    EXPECT_EQ("", toText(VC_DATE, &d, 9, 0));
    EXPECT_EQ("22003", states());
    clear();
    EXPECT_EQ("", toText(VC_DATE, &d, 9, 0, 2, kParam3));
    EXPECT_EQ("22001", states());
    clear();
    TIME_STRUCT t{7, 8, 9};
    EXPECT_EQ("07:08:09", toText(VC_TIME, &t, 8, 0));
    BaseTimeFraction tf{7, 8, 9, 123456789};
    // The fraction is cut, not rounded: .123456789 at four digits gives .1234, where rounding
    // would give .1235.
    EXPECT_EQ("07:08:09.1234", toText(VC_TIMEFRAC, &tf, 20, 4));
    TIMESTAMP_STRUCT ts{2020, 1, 2, 3, 4, 5, 123000000};
    // Precision also pads, so 123000000 billionths at six digits become .123000.
    EXPECT_EQ("2020-01-02 03:04:05.123000", toText(VC_TIMESTAMP, &ts, 40, 6));
    EXPECT_EQ("", states());
    // Precision 2 shows the whole fraction and counts as truncated.
    EXPECT_EQ("2020-01-02 03:04:05.123", toText(VC_TIMESTAMP, &ts, 40, 2, 1));
    EXPECT_EQ("01004", states());
    clear();
    // With timestampTruncation set in the context, the same call produces the same text but no
    // longer raises 01004.
    BaseConvContext ttb;
    ttb.timestampTruncation = 1;
    EXPECT_EQ("2020-01-02 03:04:05.123", toText(VC_TIMESTAMP, &ts, 40, 2, 1, kResult3, &ttb));
    EXPECT_EQ("", states());
    // Trailing fraction zeros give way in a short buffer; a cut reports the full length in mode 0.
    EXPECT_EQ("2020-01-02 03:04:05.123", toText(VC_TIMESTAMP, &ts, 23, 6));
    EXPECT_EQ("", states());
    // Room for 21 ends inside the significant digits. The reported length is 23, not 26, because
    // the three padding zeros that precision 6 would add are not counted.
    EXPECT_EQ("2020-01-02 03:04:05.1", toText(VC_TIMESTAMP, &ts, 21, 6));
    EXPECT_EQ(23u, outLen);
    // Nineteen characters hold everything up to the seconds, and the decimal point goes along with
    // the fraction. One character less would cut into the seconds, which is a range failure and
    // not a truncation.
    EXPECT_EQ("2020-01-02 03:04:05", toText(VC_TIMESTAMP, &ts, 19, 6));
    EXPECT_EQ("", toText(VC_TIMESTAMP, &ts, 18, 6));
    EXPECT_EQ("22003", states());
    clear();
    // The room of 21 that produced a cut text in mode 0 is refused here, because mode 2 with the
    // parameter flags does not accept losing fraction digits.
    EXPECT_EQ("", toText(VC_TIMESTAMP, &ts, 21, 6, 2, kParam3));
    EXPECT_EQ("22001", states());
    clear();
    TIMESTAMP_STRUCT whole{2020, 1, 2, 3, 4, 5, 0};
    EXPECT_EQ("2020-01-02 03:04:05", toText(VC_TIMESTAMP, &whole, 40, 0));
    TIMESTAMP_STRUCT neg{-44, 3, 15, 0, 0, 0, 0};
    EXPECT_EQ("-0044-03-15 00:00:00", toText(VC_TIMESTAMP, &neg, 40, 0));
    // UTF-16 output: the room is in units.
    char16_t wide[32];
    XUSIZE_T n = 0;
    ASSERT_EQ(0, convertDateTime(nullptr, VC_DATE, 0, &d, 6, VC_TEXT, CP_UTF16LE, wide, &n, 22, 0, 0, 59, 0,
                                 kResult3));
    // The returned length counts bytes, so ten characters give 20, while the string below is built
    // from 10 units.
    EXPECT_EQ(20u, n);
    EXPECT_EQ(u"2024-02-09", std::u16string(wide, 10));
}

TEST_F(DateTimeTest, ShapesAndReaders) {
    EXPECT_TRUE(looksLikeTime("10:20:30", 8));
    EXPECT_TRUE(looksLikeTime("10:20:30.5", 10));
    EXPECT_FALSE(looksLikeTime("10:20:30x", 9));
    EXPECT_FALSE(looksLikeTime("10:20", 5));
    EXPECT_TRUE(looksLikeTimestamp("2020-01-02 10:20:30", 19));
    EXPECT_TRUE(looksLikeTimestamp("2020-01-02 10:20:30.5", 21));
    // The shape test needs seconds, though parseTimestampText below accepts this very text and
    // sets the seconds to zero. The two are not interchangeable.
    EXPECT_FALSE(looksLikeTimestamp("2020-01-02 10:20", 16));
    EXPECT_FALSE(looksLikeTimestamp("2020-01-02 10:20:30x", 20));
    // The report flag: ODBC 3 always, ODBC 2 only for parameters.
    struct Case {
        int32_t flags;
        int report;
        const char *state;
    } cases[] = {{kResult3, 1, "01S07"}, {kResult3, 0, ""}, {kResult2, 1, ""}, {kParam2, 1, "01S07"}};
    for (const Case &c : cases) {
        clear();
        TIME_STRUCT t{};
        // The call succeeds for each row because losing .5 is at most a warning. Only the recorded
        // state differs.
        ASSERT_EQ(0, parseTimeText("01:02:03.5", 10, &t, VC_TIME, 59, c.flags, c.report));
        EXPECT_EQ(3u, t.second);
        EXPECT_EQ(c.state, states()) << c.flags << " " << c.report;
    }
    clear();
    TIMESTAMP_STRUCT ts{};
    ASSERT_EQ(0, parseTimestampText("2020-01-02 10:20", 16, &ts, 59, 0, kResult3, 1));
    EXPECT_EQ("2020-01-02 10:20:00.000000000", tsText(ts));
    // Nine characters leave the day with a single digit, which is malformed. ODBC 2 flags turn
    // that into 22008.
    EXPECT_EQ(1, parseTimestampText("2020-01-0", 9, &ts, 59, 0, kResult2, 1));
    EXPECT_EQ("22008", states());
    DATE_STRUCT d{};
    clear();
    // The fourth argument permits signed years. The same text is read as year -44 with 1 and
    // refused with 22018 with 0.
    ASSERT_EQ(0, parseDateText("-0044-03-15", 11, &d, 1, kResult3));
    EXPECT_EQ(-44, d.year);
    EXPECT_EQ(1, parseDateText("-0044-03-15", 11, &d, 0, kResult3));
    EXPECT_EQ("22018", states());
}

TEST_F(DateTimeTest, DigitWriters) {
    // One buffer serves all the writers, so each check compares only the width just written. Short
    // values are padded with zeros, and a value with too many digits fills its whole width with
    // stars, as 100 does in two places.
    char b[10] = {};
    writeTwoDigits(b, 7);
    EXPECT_EQ("07", std::string(b, 2));
    writeTwoDigits(b, 100);
    EXPECT_EQ("**", std::string(b, 2));
    writeFourDigits(b, 12345);
    EXPECT_EQ("****", std::string(b, 4));
    writeThreeDigits(b, 5);
    EXPECT_EQ("005", std::string(b, 3));
    writeNineDigits(b, 5);
    EXPECT_EQ("000000005", std::string(b, 9));
    // A negative fraction is written as zero, not as stars. Stars mark only the other end, where
    // 1000000000 would need a tenth digit.
    writeNineDigits(b, -3);
    EXPECT_EQ("000000000", std::string(b, 9));
    writeNineDigits(b, 1000000000);
    EXPECT_EQ("*********", std::string(b, 9));
}

TEST_F(DateTimeTest, AmongTheDateTimeClasses) {
    // Both the time of day and the fraction are nonzero, so conversion to a date or a time has
    // something to lose.
    TIMESTAMP_STRUCT ts{2020, 1, 2, 3, 4, 5, 500000000};
    DATE_STRUCT d{};
    TIME_STRUCT t{};
    XUSIZE_T n = 0;
    ASSERT_EQ(
        0, convertDateTime(nullptr, VC_TIMESTAMP, 0, &ts, 16, VC_DATE, 0, &d, &n, 0, 0, 1, 59, 0, kResult3));
    EXPECT_EQ(2, d.day);
    EXPECT_EQ("01S07", states());
    clear();
    EXPECT_EQ(
        1, convertDateTime(nullptr, VC_TIMESTAMP, 0, &ts, 16, VC_DATE, 0, &d, &n, 0, 0, 2, 59, 0, kParam3));
    EXPECT_EQ("22008", states());
    clear();
    EXPECT_EQ(
        1, convertDateTime(nullptr, VC_TIMESTAMP, 0, &ts, 16, VC_TIME, 0, &t, &n, 0, 0, 2, 59, 0, kParam3));
    EXPECT_EQ("22008", states());
    clear();
    // Mode 2 alone does not refuse the loss: the call before this one failed under the ODBC 3
    // parameter flags, and the ODBC 2 ones only warn with 01S07.
    ASSERT_EQ(
        0, convertDateTime(nullptr, VC_TIMESTAMP, 0, &ts, 16, VC_TIME, 0, &t, &n, 0, 0, 2, 59, 0, kParam2));
    EXPECT_EQ(5u, t.second);
    EXPECT_EQ("01S07", states());
    clear();
    // Timestamp to timestamp keeps the fraction only within the precision.
    TIMESTAMP_STRUCT out{};
    EXPECT_EQ(1, convertDateTime(nullptr, VC_TIMESTAMP, 0, &ts, 16, VC_TIMESTAMP, 0, &out, &n, 0, 0, 2, 59, 0,
                                 kParam3));
    EXPECT_EQ("22008", states());
    clear();
    ASSERT_EQ(0, convertDateTime(nullptr, VC_TIMESTAMP, 0, &ts, 16, VC_TIMESTAMP, 0, &out, &n, 0, 1, 2, 59, 0,
                                 kParam3));
    EXPECT_EQ(500000000u, out.fraction);
    // Precision may go below zero and then limits fields ahead of the fraction. With its seconds
    // at zero this value still passes at -2, but it is refused at -4.
    TIMESTAMP_STRUCT noSeconds{2020, 1, 2, 3, 4, 0, 0};
    ASSERT_EQ(0, convertDateTime(nullptr, VC_TIMESTAMP, 0, &noSeconds, 16, VC_TIMESTAMP, 0, &out, &n, 0, -2,
                                 2, 59, 0, kParam3));
    EXPECT_EQ(1, convertDateTime(nullptr, VC_TIMESTAMP, 0, &noSeconds, 16, VC_TIMESTAMP, 0, &out, &n, 0, -4,
                                 2, 59, 0, kParam3));
    clear();
    DATE_STRUCT day{2000, 3, 1};
    ASSERT_EQ(0, convertDateTime(nullptr, VC_DATE, 0, &day, 6, VC_TIMESTAMP, 0, &out, &n, 0, 0, 1, 59, 0,
                                 kResult3));
    EXPECT_EQ("2000-03-01 00:00:00.000000000", tsText(out));
    // A date and a time share no field, so the pair of classes itself is rejected with 07006
    // whatever the value.
    EXPECT_EQ(1, convertDateTime(nullptr, VC_DATE, 0, &day, 6, VC_TIME, 0, &t, &n, 0, 0, 1, 59, 0, kResult3));
    EXPECT_EQ("07006", states());
}

TEST_F(DateTimeTest, DatesAndNumbersMeetAsDayNumbers) {
    DATE_STRUCT d{2000, 1, 1};
    int32_t day = 0;
    XUSIZE_T n = 0;
    ASSERT_EQ(0, convertDateTime(nullptr, VC_DATE, 0, &d, 6, VC_LONG, 0, &day, &n, 0, 0, 1, 59, 0, kResult3));
    // This is the Julian day number of 1 January 2000. The next value, 2451604, lies 59 days
    // later: 31 days lead to 1 February and 28 more to the 29th.
    EXPECT_EQ(2451545, day);
    int32_t leap = 2451604;
    ASSERT_EQ(0,
              convertDateTime(nullptr, VC_LONG, 0, &leap, 4, VC_DATE, 0, &d, &n, 0, 0, 1, 59, 0, kResult3));
    EXPECT_EQ(2, d.month);
    EXPECT_EQ(29, d.day);
    int32_t tooEarly = 5;
    EXPECT_EQ(
        1, convertDateTime(nullptr, VC_LONG, 0, &tooEarly, 4, VC_DATE, 0, &d, &n, 0, 0, 1, 59, 0, kResult3));
    EXPECT_EQ("22003", states());
    clear();
    TIMESTAMP_STRUCT ts{2000, 1, 1, 12, 0, 0, 0};
    double v = 0;
    ASSERT_EQ(0, convertValue(nullptr, VC_TIMESTAMP, 0, &ts, 16, VC_DOUBLE, 0, &v, &n, 0, 0, 1, kResult3));
    // The day begins at midnight here, so noon adds .5. In astronomical Julian dates noon would be
    // the whole number. One half is exact in binary, which lets the way back restore 12:00:00
    // without rounding.
    EXPECT_EQ(2451545.5, v);
    TIMESTAMP_STRUCT back{};
    ASSERT_EQ(0, convertValue(nullptr, VC_DOUBLE, 0, &v, 8, VC_TIMESTAMP, 0, &back, &n, 0, 0, 1, kResult3));
    EXPECT_EQ("2000-01-01 12:00:00.000000000", tsText(back));
    TIME_STRUCT t{1, 0, 1};
    uint32_t seconds = 0;
    ASSERT_EQ(0, convertValue(nullptr, VC_TIME, 0, &t, 6, VC_ULONG, 0, &seconds, &n, 0, 0, 1, kResult3));
    // A time becomes seconds since midnight: 1 * 3600 + 0 * 60 + 1 = 3601.
    EXPECT_EQ(3601u, seconds);
    // Month 13 makes the source itself invalid, so the state is 22007, as in validateDate, and not
    // the 22003 of a number out of range.
    DATE_STRUCT garbage{2020, 13, 40};
    clear();
    EXPECT_EQ(1, convertValue(nullptr, VC_DATE, 0, &garbage, 6, VC_LONG, 0, &day, &n, 0, 0, 1, kResult3));
    EXPECT_EQ("22007", states());
    clear();
    // A day has 86400 seconds, so the last valid count is 86399 and this one would be 24:00:00.
    uint32_t tooLong = 86400;
    EXPECT_EQ(1, convertValue(nullptr, VC_ULONG, 0, &tooLong, 4, VC_TIME, 0, &t, &n, 0, 0, 1, kResult3));
    EXPECT_EQ("22003", states());
}

} // namespace
