// Result values into application buffers: one table of cases per family of C types, with the
// SQLSTATE of every failing case.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sql.h>
#include <sqlext.h>

#include "cvtfixture.h"
#include "xumemory.h"
#include "xumsg.h"

namespace {

using cvttest::EngineTest;
using cvttest::utf16le;

// Copies the object representation of v, so an expectation can be compared byte for byte with what
// a converter left in the buffer. The result depends on the host's byte order and on the exact
// type: bin(int32_t(258)) gives four bytes, bin(int64_t(258)) eight. A type with padding needs the
// padding zeroed first, as dayTime does.
template <typename T> std::string bin(const T &v) {
    return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}

// Builds a column whose text arrives as UTF-8. Tests that need another source page fill
// BaseCvtColumn themselves. A nonzero unsignedFlag changes the accepted range: the unsignedLong
// rows take 4294967295 and refuse -1.
BaseCvtColumn column(int32_t sqlType, int64_t size = 0, int32_t digits = 0, int32_t unsignedFlag = 0) {
    return BaseCvtColumn{sqlType, size, digits, unsignedFlag, CP_UTF8};
}

// One fetch and its expected outcome. srcClass comes last and has a default, so rows with text
// from the server can leave it out.
struct ResultCase {
    const char *name;
    BaseCvtColumn col;
    int32_t cType;
    std::string source; // text from the server unless srcClass says otherwise
    int64_t bufferLength;
    std::string expected; // character targets: the text before the terminator; others: the bytes
    // The value -2 is a second marker: the call succeeds but must leave buffer, length and
    // indicator alone. Other negative values skip the check.
    int64_t length;       // -1: not checked
    const char *states;
    int32_t srcClass = VC_TEXT;
};

// The Text, Numbers, Dates and Intervals suites all run through this one fixture and the single
// test body below, so a new marker or rule there applies to all four tables.
class ResultTest : public EngineTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ResultTest, Converts) {
    const ResultCase &c = GetParam();
    Result r = fetch(c.col, c.cType, c.source.data(), c.source.size(), c.srcClass, c.bufferLength);
    std::string st = c.states;
    // The expected SQLSTATE also decides the expected return code. A state containing 22 or
    // starting with 07 is an error and gives 1. The warnings 01004 and 01S07 match neither test,
    // so truncated values still go on to the content checks with return code 0.
    bool failed = st.find("22") != std::string::npos || st.find("07") == 0;
    EXPECT_EQ(r.rc, failed ? 1 : 0);
    EXPECT_EQ(states(), st);
    // After an error the buffer and length are not compared, which is why the failing rows carry
    // an empty expected value and -1.
    if (failed)
        return;
    // The '#' bytes and -77 are the marks that stand in the buffer and the two length fields when
    // no converter has touched them. Return code and states were already checked above, so such a
    // row also has to finish without a diagnostic.
    if (c.length == -2) { // nothing written
        EXPECT_EQ(r.bytes, std::string(size_t(c.bufferLength), '#'));
        EXPECT_EQ(r.length, -77);
        EXPECT_EQ(r.indicator, -77);
        return;
    }
    // Character targets are compared as text up to the terminator, with two-byte units for
    // SQL_C_WCHAR. The remaining types, including SQL_C_DEFAULT, compare just the first
    // expected.size() bytes, so defaultNumericIsText checks the four characters of 1.50 and not
    // the terminator after them.
    if (c.cType == SQL_C_CHAR)
        EXPECT_EQ(text(r), c.expected);
    else if (c.cType == SQL_C_WCHAR)
        EXPECT_EQ(text(r, 2), c.expected);
    else
        EXPECT_EQ(r.bytes.substr(0, c.expected.size()), c.expected);
    if (c.length >= 0) {
        EXPECT_EQ(r.length, c.length);
    }
    EXPECT_EQ(r.indicator, 0); // a separate indicator gets 0 from every writer of a value
}

// Gives the bytes of a timestamp structure. The fraction counts billionths of a second, so .123 is
// written 123000000. The casts are needed because brace initialization rejects narrowing from int.
std::string ts(int y, int mo, int d, int h, int mi, int s, unsigned f) {
    TIMESTAMP_STRUCT t{int16_t(y), uint16_t(mo), uint16_t(d), uint16_t(h), uint16_t(mi), uint16_t(s), f};
    return bin(t);
}

// Lengths are in bytes without the terminator and give the full size even when text is cut:
// varcharCut stores 012 in 4 bytes but reports 10. In varcharWideCut, 10 bytes hold four units and
// a terminator; the last character needs two units after abc, so it is left out whole. Numbers may
// lose fraction digits with 01004, but a lost integer digit or exponent is 22003. Hex output is
// cut between pairs: 6 bytes take ABCD, not ABCDE. Dates and times need full room, so a wide date
// needs 22 bytes and 21 fail.
const ResultCase textCases[] = {
    {"varcharFits", column(SQL_VARCHAR, 20), SQL_C_CHAR, "hello", 20, "hello", 5, ""},
    {"varcharCut", column(SQL_VARCHAR, 20), SQL_C_CHAR, "0123456789", 4, "012", 10, "01004"},
    {"varcharWide", column(SQL_VARCHAR, 20), SQL_C_WCHAR, "h\xC3\xA9", 20, utf16le(u"h\u00e9"), 4, ""},
    {"varcharWideCut", column(SQL_VARCHAR, 20), SQL_C_WCHAR, "abc\xF0\x9F\x98\x80", 10, utf16le(u"abc"), 10,
     "01004"},
    {"intervalText", column(SQL_INTERVAL_DAY, 5), SQL_C_CHAR, "'3'", 10, "'3'", 3, ""},
    {"integer", column(SQL_INTEGER, 10), SQL_C_CHAR, "-2147483648", 20, "-2147483648", 11, ""},
    {"integerNoRoom", column(SQL_INTEGER, 10), SQL_C_CHAR, "12345", 4, "", -1, "22003"},
    {"numericScale", column(SQL_NUMERIC, 10, 2), SQL_C_CHAR, "5", 20, "5.00", 4, ""},
    {"numericBelowOne", column(SQL_NUMERIC, 10, 0), SQL_C_CHAR, "0.5", 20, ".5", 2, ""},
    {"numericFractionCut", column(SQL_NUMERIC, 10, 3), SQL_C_CHAR, "12.345", 4, "12.", 6, "01004"},
    {"numericWide", column(SQL_NUMERIC, 10, 3), SQL_C_WCHAR, "-12.345", 40, utf16le(u"-12.345"), 14, ""},
    {"doubleExact", column(SQL_DOUBLE, 15), SQL_C_CHAR, "0.30000000000000004", 100, ".30000000000000004", 18,
     ""},
    {"doubleLarge", column(SQL_DOUBLE, 15), SQL_C_CHAR, "1e22", 100, "1E22", 4, ""},
    {"doubleLongest", column(SQL_DOUBLE, 15), SQL_C_CHAR, "-2.2250738585072014E-308", 100,
     "-2.2250738585072014E-308", 24, ""},
    {"doubleExponentNoRoom", column(SQL_DOUBLE, 15), SQL_C_CHAR, "1e300", 5, "", -1, "22003"},
    {"doubleInfinity", column(SQL_DOUBLE, 15), SQL_C_CHAR, "Infinity", 20, "Infinity", 8, ""},
    {"doubleMinusInfinity", column(SQL_DOUBLE, 15), SQL_C_CHAR, "-Infinity", 20, "-Infinity", 9, ""},
    {"realNaN", column(SQL_REAL, 7), SQL_C_WCHAR, "NaN", 20, utf16le(u"NaN"), 6, ""},
    {"binaryHex", column(SQL_VARBINARY, 10), SQL_C_CHAR, "\x0A\x1B", 20, "0A1B", 4, "", VC_RAW},
    {"binaryHexWide", column(SQL_VARBINARY, 10), SQL_C_WCHAR, "\x0A\x1B", 20, utf16le(u"0A1B"), 8, "",
     VC_RAW},
    {"binaryHexCut", column(SQL_VARBINARY, 10), SQL_C_CHAR, "\xAB\xCD\xEF", 6, "ABCD", 6, "01004", VC_RAW},
    {"dateText", column(SQL_TYPE_DATE), SQL_C_CHAR, "2024-02-29", 11, "2024-02-29", 10, ""},
    {"dateSmall", column(SQL_TYPE_DATE), SQL_C_CHAR, "2024-02-29", 10, "", -1, "22003"},
    {"dateWideSmall", column(SQL_TYPE_DATE), SQL_C_WCHAR, "2024-02-29", 21, "", -1, "22003"},
    {"timeSmall", column(SQL_TYPE_TIME), SQL_C_CHAR, "10:20:30", 8, "", -1, "22003"},
    {"timestampSmall", column(SQL_TYPE_TIMESTAMP), SQL_C_CHAR, "2020-01-02 03:04:05", 19, "", -1, "22003"},
    {"timestampValue", column(SQL_TYPE_TIMESTAMP, 26, 6), SQL_C_CHAR, ts(2020, 1, 2, 3, 4, 5, 123000000), 40,
     "2020-01-02 03:04:05.123000", 26, "", VC_TIMESTAMP},
    {"guidText", column(SQL_GUID), SQL_C_CHAR, "6f9619ff-8b86-d011-b42d-00c04fc964ff", 37,
     "6f9619ff-8b86-d011-b42d-00c04fc964ff", 36, ""},
    {"otherType", column(-150), SQL_C_CHAR, "x", 10, "", -2, ""},
};

// The row name becomes part of the test name, so it has to be unique within its table and made of
// letters, digits or underscores. Names such as doubleExact may recur in another table because the
// suite prefix differs.
INSTANTIATE_TEST_SUITE_P(Text, ResultTest, ::testing::ValuesIn(textCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Pins the type that bin sees to 32 bits, whatever type the INT32_MIN macro has.
int32_t i32(int32_t v) { return v; }

// Limits are tested at the last value that fits and at the first that does not. A lost fraction is
// a warning, so 2.5 as a short gives 2 with 01S07, while a value out of range gives 22003 and
// unreadable text 22018. Binary targets receive the native value of the column type; a numeric
// becomes packed decimal, so -123.45 turns into 12 34 5D, the digits 12345 followed by the minus
// nibble D. Variable-length text into binary is cut with 01004, but an integer that lacks room
// fails.
const ResultCase numberCases[] = {
    {"unsignedLongMax", column(SQL_INTEGER, 10, 0, 1), SQL_C_LONG, "4294967295", 4,
     bin(uint32_t(4294967295u)), 4, ""},
    {"unsignedLongNegative", column(SQL_INTEGER, 10, 0, 1), SQL_C_LONG, "-1", 4, "", -1, "22003"},
    {"longMin", column(SQL_INTEGER, 10), SQL_C_SLONG, "-2147483648", 4, bin(i32(INT32_MIN)), 4, ""},
    {"longOver", column(SQL_BIGINT, 19), SQL_C_SLONG, "2147483648", 4, "", -1, "22003"},
    {"shortOver", column(SQL_INTEGER, 10), SQL_C_SHORT, "70000", 2, "", -1, "22003"},
    {"shortFraction", column(SQL_NUMERIC, 10, 1), SQL_C_SHORT, "2.5", 2, bin(int16_t(2)), 2, "01S07"},
    {"shortNotNumber", column(SQL_VARCHAR, 10), SQL_C_SHORT, "12x", 2, "", -1, "22018"},
    {"bigintMin", column(SQL_BIGINT, 19), SQL_C_SBIGINT, "-9223372036854775808", 8, bin(INT64_MIN), 8, ""},
    {"bigintOver", column(SQL_NUMERIC, 20), SQL_C_SBIGINT, "9223372036854775808", 8, "", -1, "22003"},
    {"ubigintMax", column(SQL_NUMERIC, 20), SQL_C_UBIGINT, "18446744073709551615", 8, bin(UINT64_MAX), 8, ""},
    {"ubigintOver", column(SQL_NUMERIC, 20), SQL_C_UBIGINT, "18446744073709551616", 8, "", -1, "22003"},
    {"tinyMin", column(SQL_SMALLINT, 5), SQL_C_STINYINT, "-128", 1, bin(int8_t(-128)), 1, ""},
    {"utinyOver", column(SQL_SMALLINT, 5), SQL_C_UTINYINT, "256", 1, "", -1, "22003"},
    {"bitFraction", column(SQL_NUMERIC, 5, 1), SQL_C_BIT, "1.5", 1, bin(uint8_t(1)), 1, "01S07"},
    {"bitTwo", column(SQL_INTEGER, 10), SQL_C_BIT, "2", 1, "", -1, "22003"},
    {"doubleExact", column(SQL_DOUBLE, 15), SQL_C_DOUBLE, "0.30000000000000004", 8, bin(0.1 + 0.2), 8, ""},
    {"doubleInfinity", column(SQL_DOUBLE, 15), SQL_C_DOUBLE, "Infinity", 8,
     bin(std::numeric_limits<double>::infinity()), 8, ""},
    {"doubleMinusInfinity", column(SQL_DOUBLE, 15), SQL_C_DOUBLE, "-Infinity", 8,
     bin(-std::numeric_limits<double>::infinity()), 8, ""},
    {"floatOver", column(SQL_DOUBLE, 15), SQL_C_FLOAT, "1e39", 4, "", -1, "22003"},
    {"defaultBigint", column(SQL_BIGINT, 19), SQL_C_DEFAULT, "42", 8, bin(int64_t(42)), 8, ""},
    {"defaultFloat", column(SQL_FLOAT, 15), SQL_C_DEFAULT, "1.5", 8, bin(1.5), 8, ""},
    {"defaultNumericIsText", column(SQL_NUMERIC, 10, 2), SQL_C_DEFAULT, "1.5", 10, "1.50", 4, ""},
    {"binaryInteger", column(SQL_INTEGER, 10), SQL_C_BINARY, "258", 4, bin(int32_t(258)), 4, ""},
    {"binaryIntegerSmall", column(SQL_INTEGER, 10), SQL_C_BINARY, "258", 3, "", -1, "22003"},
    {"binaryVarcharCut", column(SQL_VARCHAR, 10), SQL_C_BINARY, "abcdef", 4, "abcd", 6, "01004"},
    {"binaryDouble", column(SQL_DOUBLE, 15), SQL_C_BINARY, "0.5", 8, bin(0.5), 8, ""},
    {"binaryNumericPacked", column(SQL_NUMERIC, 5, 2), SQL_C_BINARY, "-123.45", 3, "\x12\x34\x5D", 3, ""},
    {"guidText", column(SQL_VARCHAR, 36), SQL_C_GUID, "6F9619FF-8B86-D011-B42D-00C04FC964FF", 16,
     bin(SQLGUID{0x6F9619FF, 0x8B86, 0xD011, {0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF}}), 16, ""},
    {"guidSmall", column(SQL_GUID), SQL_C_GUID, "6F9619FF-8B86-D011-B42D-00C04FC964FF", 15, "", -1, "22003"},
    {"guidBad", column(SQL_GUID), SQL_C_GUID, "6F9619FF-8B86-D011-B42D-00C04FC964FX", 16, "", -1, "22018"},
    {"guidShort", column(SQL_GUID), SQL_C_GUID, "6F9619FF", 16, "", -1, "22018"},
    // The length is checked before any parsing: a valid GUID with more behind it is no GUID.
    {"guidLong", column(SQL_GUID), SQL_C_GUID, "6F9619FF-8B86-D011-B42D-00C04FC964FF0", 16, "", -1, "22018"},
    {"guidTrailingBlanks", column(SQL_GUID), SQL_C_GUID, "6F9619FF-8B86-D011-B42D-00C04FC964FF  ", 16,
     bin(SQLGUID{0x6F9619FF, 0x8B86, 0xD011, {0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF}}), 16, ""},
    {"guidBracedLong", column(SQL_GUID), SQL_C_GUID, "{6F9619FF-8B86-D011-B42D-00C04FC964FF}}", 16, "", -1,
     "22018"},
    {"beyondKnownTypes", column(SQL_INTEGER, 10), 8003, "1", 4, "", -2, ""},
};

INSTANTIATE_TEST_SUITE_P(Numbers, ResultTest, ::testing::ValuesIn(numberCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Three 16-bit fields without padding make six bytes, the buffer length used in the date rows.
std::string date(int y, int m, int d) { return bin(DATE_STRUCT{int16_t(y), uint16_t(m), uint16_t(d)}); }
// Has the same six-byte layout as a date, with unsigned fields throughout.
std::string timev(int h, int m, int s) { return bin(TIME_STRUCT{uint16_t(h), uint16_t(m), uint16_t(s)}); }

// Losing a nonzero time or fraction gives 01S07, as in timestampToDateCut and timeFractionCut, but
// dropping the date part in timestampToTime gives no warning. Missing parts become zero: 10:20 is
// read as 10:20:00, and a date as a timestamp gets midnight. Days are checked against the month
// and leap year, and second 60 is refused.
const ResultCase dateCases[] = {
    {"leapDay", column(SQL_TYPE_DATE), SQL_C_TYPE_DATE, "2024-02-29", 6, date(2024, 2, 29), 6, ""},
    {"noLeapDay", column(SQL_TYPE_DATE), SQL_C_TYPE_DATE, "2023-02-29", 6, "", -1, "22018"},
    {"april31", column(SQL_TYPE_DATE), SQL_C_TYPE_DATE, "2024-04-31", 6, "", -1, "22018"},
    {"dateAsTimestamp", column(SQL_TYPE_DATE), SQL_C_TYPE_TIMESTAMP, "2024-02-29", 16,
     ts(2024, 2, 29, 0, 0, 0, 0), 16, ""},
    {"timestampFraction", column(SQL_TYPE_TIMESTAMP, 26, 6), SQL_C_TYPE_TIMESTAMP, "2020-01-02 03:04:05.123",
     16, ts(2020, 1, 2, 3, 4, 5, 123000000), 16, ""},
    {"timestampShortTime", column(SQL_TYPE_TIMESTAMP, 26, 6), SQL_C_TYPE_TIMESTAMP, "2020-01-02 10:20", 16,
     ts(2020, 1, 2, 10, 20, 0, 0), 16, ""},
    {"timestampToDateCut", column(SQL_TYPE_TIMESTAMP, 26, 6), SQL_C_TYPE_DATE, "2020-01-02 03:04:05", 6,
     date(2020, 1, 2), 6, "01S07"},
    {"timestampToTime", column(SQL_TYPE_TIMESTAMP, 19, 0), SQL_C_TYPE_TIME, "2020-01-02 03:04:05", 6,
     timev(3, 4, 5), 6, ""},
    {"timeFractionCut", column(SQL_TYPE_TIME, 12, 3), SQL_C_TYPE_TIME, "10:20:30.500", 6, timev(10, 20, 30),
     6, "01S07"},
    {"leapSecondRefused", column(SQL_TYPE_TIME), SQL_C_TYPE_TIME, "23:59:60", 6, "", -1, "22018"},
    {"notADate", column(SQL_VARCHAR, 20), SQL_C_TYPE_DATE, "yesterday", 6, "", -1, "22018"},
};

INSTANTIATE_TEST_SUITE_P(Dates, ResultTest, ::testing::ValuesIn(dateCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Builds a day-time interval with a positive sign. The code goes into interval_type; the rows
// below pass 3 for days and 4 for hours.
SQL_INTERVAL_STRUCT dayTime(int code, unsigned d, unsigned h, unsigned m, unsigned s, unsigned f = 0) {
    SQL_INTERVAL_STRUCT iv;
    // The comparison covers all 28 bytes, so the padding after the sign and the unused fields must
    // be zero as well.
    std::memset(&iv, 0, sizeof iv);
    iv.interval_type = SQLINTERVAL(code);
    iv.intval.day_second = {d, h, m, s, f};
    return iv;
}

// Larger fields are folded into the target's leading field: '1 02:00:00' as hours is 1 * 24 + 2 =
// 26. As days it is 1, and the two lost hours give 01S07. A plain integer counts in the target's
// unit. Hour 24 behind a day field is past 23 and gives 22015, and interval text without its
// quotes is refused with 22018.
const ResultCase intervalCases[] = {
    {"dayToSecondAsHours", column(SQL_INTERVAL_DAY_TO_SECOND, 20, 0), SQL_C_INTERVAL_HOUR, "'1 02:00:00'", 28,
     bin(dayTime(4, 0, 26, 0, 0)), 28, ""},
    {"dayToSecondAsDays", column(SQL_INTERVAL_DAY_TO_SECOND, 20, 0), SQL_C_INTERVAL_DAY, "'1 02:00:00'", 28,
     bin(dayTime(3, 1, 0, 0, 0)), 28, "01S07"},
    {"integerAsDays", column(SQL_INTEGER, 10), SQL_C_INTERVAL_DAY, "5", 28, bin(dayTime(3, 5, 0, 0, 0)), 28,
     ""},
    {"hourOutOfRange", column(SQL_INTERVAL_DAY_TO_HOUR, 10), SQL_C_INTERVAL_DAY_TO_HOUR, "'1 24'", 28, "", -1,
     "22015"},
    {"noQuote", column(SQL_INTERVAL_DAY, 10), SQL_C_INTERVAL_DAY, "1", 28, "", -1, "22018"},
};

INSTANTIATE_TEST_SUITE_P(Intervals, ResultTest, ::testing::ValuesIn(intervalCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Checks how decimal text is split into an integer mantissa and a scale. 0.001 becomes mantissa 1
// with scale 3, and its precision is raised to 3 so that it is not below the scale. The 40-digit
// value does not fit the 16-byte mantissa and gives 22003.
TEST_F(EngineTest, NumericStructure) {
    const struct {
        const char *text;
        // With 0 here, trailing integer zeros move into a negative scale: 100 becomes mantissa 1
        // with scale -2, that is 1 * 10^2. With 1 the scale stays at zero or above and the
        // mantissa is 100.
        int usePositiveScale;
        int precision, scale;
        uint64_t mantissa;
        const char *states;
    } cases[] = {
        {"0.001", 1, 3, 3, 1, ""},
        {"100", 1, 3, 0, 100, ""},
        {"100", 0, 1, -2, 1, ""},
        {"-12.5", 1, 3, 1, 125, ""},
        {"1234567890123456789012345678901234567890", 1, 0, 0, 0, "22003"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The context and diagnostics are shared by all rows, so each row begins with an empty
        // list and sets its own scale mode.
        clear();
        ctx.usePositiveScale = c.usePositiveScale;
        Result r = fetch(column(SQL_NUMERIC, 40, 3), SQL_C_NUMERIC, c.text, strlen(c.text), VC_TEXT, 19);
        EXPECT_EQ(states(), c.states);
        if (*c.states) {
            EXPECT_EQ(r.rc, 1);
            continue;
        }
        SQL_NUMERIC_STRUCT num;
        // The result bytes live in a string, which promises no alignment for the structure, so
        // they are copied out.
        std::memcpy(&num, r.bytes.data(), sizeof num);
        EXPECT_EQ(num.precision, c.precision);
        EXPECT_EQ(num.scale, c.scale);
        // In this structure 1 means positive and 0 negative.
        EXPECT_EQ(num.sign, c.text[0] == '-' ? 0 : 1);
        uint64_t m;
        // The mantissa is stored with its lowest byte first, so on a little-endian host the first
        // eight bytes can be read as one integer.
        std::memcpy(&m, num.val, 8);
        EXPECT_EQ(m, c.mantissa);
        EXPECT_EQ(r.length, 19);
    }
}

// Values written as text into an odd-sized UTF-16 buffer: whole characters, the terminator right
// behind them, the odd last byte untouched (no stray half character before the terminator).
TEST_F(EngineTest, WideTextInOddBuffersEndsOnAWholeUnit) {
    // An odd length gives (bufferLength - 1) / 2 usable units, one of them for the terminator.
    // Seven bytes make three units, so .3 and the terminator fill six bytes and the seventh keeps
    // its mark. With 41 bytes there are 20 units: the 19 characters up to the seconds fit and the
    // fraction is cut.
    const struct {
        BaseCvtColumn col;
        const char *source;
        int64_t bufferLength;
        std::u16string expected;
        const char *states;
    } cases[] = {
        {column(SQL_NUMERIC, 19, 0), "0.3000000000000009994", 7, u".3", "01004"},
        {column(SQL_NUMERIC, 19, 0), "0.3000000000000009994", 9, u".30", "01004"},
        {column(SQL_DOUBLE, 15), "0.30000000000000004", 11, u".300", "01004"},
        {column(SQL_INTEGER, 10), "12", 7, u"12", ""},
        {column(SQL_VARCHAR, 20), "abcdef", 7, u"ab", "01004"},
        {column(SQL_TYPE_TIMESTAMP, 29, 9), "2020-01-02 03:04:05.123", 41, u"2020-01-02 03:04:05", "01004"},
    };
    for (const auto &c : cases) {
        clear();
        Result r = fetch(c.col, SQL_C_WCHAR, c.source, std::strlen(c.source), VC_TEXT, c.bufferLength);
        EXPECT_EQ(r.rc, 0) << c.source;
        EXPECT_EQ(states(), c.states) << c.source;
        EXPECT_EQ(text(r, 2), utf16le(c.expected)) << c.source << " in " << c.bufferLength;
        EXPECT_EQ(buf[c.bufferLength - 1], '#') << "odd last byte of " << c.bufferLength;
    }
}

// UTF-16 column text with a stray last byte: the whole characters arrive, terminated on a unit.
TEST_F(EngineTest, OddUtf16SourceLosesOnlyTheStrayByte) {
    BaseCvtColumn col{SQL_WVARCHAR, 20, 0, 0, CP_UTF16LE};
    // The explicit size is needed because the literal contains zero bytes. The fifth byte, c, is
    // half a unit and has no partner.
    const std::string source("a\0b\0c", 5);
    // Both sizes have room for ab and its terminator, so the stray byte must not cause a
    // truncation warning or count in the length of 4.
    for (int64_t bufferLength : {int64_t(8), int64_t(20)}) {
        clear();
        Result r = fetch(col, SQL_C_WCHAR, source.data(), source.size(), VC_TEXT, bufferLength);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(text(r, 2), utf16le(u"ab")) << bufferLength;
        EXPECT_EQ(r.length, 4) << bufferLength;
        EXPECT_EQ(states(), "") << bufferLength;
    }
}

TEST_F(EngineTest, NaNReachesDoubleAsIeeeValue) {
    Result r = fetch(column(SQL_DOUBLE, 15), SQL_C_DOUBLE, "NaN", 3, VC_TEXT, 8);
    ASSERT_EQ(r.rc, 0);
    double d;
    std::memcpy(&d, r.bytes.data(), 8);
    // NaN compares unequal even to itself and has many bit patterns, so neither == nor a byte
    // comparison would do.
    EXPECT_TRUE(std::isnan(d));
}

// Reads random bit patterns as doubles, which reaches all exponents and subnormal values. Each
// finite value goes from binary to text and back and must return with the same bits. The fixed
// seed makes a failure repeatable.
TEST_F(EngineTest, RandomDoublesRoundTripThroughText) {
    std::mt19937_64 rng(12345);
    for (int i = 0; i < 2000; ++i) {
        uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, 8);
        if (!std::isfinite(v))
            continue;
        Result r = fetch(column(SQL_DOUBLE, 15), SQL_C_CHAR, &v, 8, VC_DOUBLE, 100);
        ASSERT_EQ(r.rc, 0);
        std::string t = text(r);
        Result back = fetch(column(SQL_DOUBLE, 15), SQL_C_DOUBLE, t.data(), t.size(), VC_TEXT, 8);
        ASSERT_EQ(back.rc, 0) << t;
        double w;
        std::memcpy(&w, back.bytes.data(), 8);
        // Comparing bytes also tells -0.0 from 0.0, which == treats as equal.
        ASSERT_EQ(std::memcmp(&v, &w, 8), 0) << t;
    }
    EXPECT_EQ(states(), "");
}

// With the flag set, 1.500 becomes 1.5 and 2.000 loses its decimal point along with the zeros. The
// integer 100 shows that zeros before the decimal point must stay. The reported length is that of
// the shortened text.
TEST_F(EngineTest, TrailingFractionZerosDropped) {
    ctx.workarounds = CVT_WA_TRIM_FRACTION_ZEROS;
    Result r = fetch(column(SQL_NUMERIC, 10, 3), SQL_C_CHAR, "1.500", 5, VC_TEXT, 20);
    EXPECT_EQ(text(r), "1.5");
    EXPECT_EQ(r.length, 3);
    r = fetch(column(SQL_NUMERIC, 10, 3), SQL_C_CHAR, "2.000", 5, VC_TEXT, 20);
    EXPECT_EQ(text(r), "2");
    r = fetch(column(SQL_INTEGER, 10), SQL_C_CHAR, "100", 3, VC_TEXT, 20);
    EXPECT_EQ(text(r), "100");
}

// A binary GUID is written in upper case, while GUID text from the server keeps its own case, as
// the guidText row shows. It takes 36 characters plus a terminator, so 37 bytes narrow or 74 wide
// are just enough.
TEST_F(EngineTest, GuidValueAsText) {
    SQLGUID g{0x6F9619FF, 0x8B86, 0xD011, {0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF}};
    Result r = fetch(column(SQL_GUID), SQL_C_CHAR, &g, 16, VC_GUID, 37);
    EXPECT_EQ(text(r), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_EQ(r.length, 36);
    r = fetch(column(SQL_GUID), SQL_C_WCHAR, &g, 16, VC_GUID, 74);
    EXPECT_EQ(r.length, 72);
    EXPECT_EQ(states(), "");
    r = fetch(column(SQL_GUID), SQL_C_CHAR, &g, 16, VC_GUID, 36);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(states(), "22001");
    clear();
    // Under ODBC 2 the same short buffer reports 01004, yet the return code is still 1. The rule
    // in ResultTest that 01004 goes with 0 does not hold for this case.
    ctx.odbcVersion = 2;
    r = fetch(column(SQL_GUID), SQL_C_CHAR, &g, 16, VC_GUID, 36);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(states(), "01004");
}

// The same impossible date gives 22018 in the noLeapDay row; here the version set in the context
// changes the state.
TEST_F(EngineTest, OdbcTwoDateTextIs22008) {
    ctx.odbcVersion = 2;
    Result r = fetch(column(SQL_TYPE_DATE), SQL_C_TYPE_DATE, "2023-02-29", 10, VC_TEXT, 6);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(states(), "22008");
    clear();
    // The ODBC 2 date code is the same C type.
    r = fetch(column(SQL_TYPE_DATE), SQL_C_DATE, "2024-02-29", 10, VC_TEXT, 6);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.bytes, date(2024, 2, 29));
}

// The date part comes from the current day, so it can only be bounded from below, and the test
// needs a machine clock set to 2024 or later. The time fields come from the column and are
// compared exactly.
TEST_F(EngineTest, TimeColumnAsTimestampGetsToday) {
    Result r = fetch(column(SQL_TYPE_TIME), SQL_C_TYPE_TIMESTAMP, "10:20:30", 8, VC_TEXT, 16);
    ASSERT_EQ(r.rc, 0);
    TIMESTAMP_STRUCT t;
    std::memcpy(&t, r.bytes.data(), sizeof t);
    EXPECT_GE(t.year, 2024);
    EXPECT_EQ(t.hour, 10);
    EXPECT_EQ(t.minute, 20);
    EXPECT_EQ(t.second, 30);
}

TEST_F(EngineTest, DiagnosticsNameTheColumn) {
    char16_t buf16[64];
    // The suffix has to be present in the message texts, or the search for it below could not
    // succeed.
    ASSERT_GT(loadMessageText(buf16, CVT_MSG_COLUMN_SUFFIX, 64), 0u);
    int64_t len = 0;
    int32_t value = 0;
    BaseOutString out(&value, int64_t(4), &len, nullptr);
    BaseCvtColumn col = column(SQL_INTEGER, 10);
    // Calls the converter directly to pass column number 7. The value 70000 does not fit a short,
    // which yields the one record examined below.
    EXPECT_EQ(convertColumnValue(&ctx, nullptr, 7, col, SQL_C_SHORT, out, "70000", 5, VC_TEXT), 1);
    ASSERT_EQ(list.count, 1u);
    std::u16string message(list.recordAt(0)->messageTextW());
    EXPECT_NE(message.find(u"(column 7)"), std::u16string::npos);
    EXPECT_EQ(list.recordAt(0)->columnNumber, 7);
}

// Runs the same mix of conversions twice. The first pass may allocate while converters are opened;
// the second runs with allocations set to fail and must give the same results.
TEST_F(EngineTest, FetchPathAllocatesNothing) {
    // The application page differs from the column's UTF-8, so the narrow fetch needs a real
    // conversion.
    ctx.appCodePage = 2252;
    const BaseCvtColumn varchar = column(SQL_VARCHAR, 100);
    // Adds up the return codes, so one failing fetch makes the sum nonzero. The literals are split
    // before e because it would otherwise be read as another hex digit of the escape.
    auto pass = [&](std::string *narrow) {
        int rc = 0;
        Result a = fetch(varchar, SQL_C_CHAR,
                         "gr\xC3\xBC\xC3\x9F"
                         "e",
                         7, VC_TEXT, 64);
        rc += a.rc;
        *narrow = text(a);
        rc += fetch(varchar, SQL_C_WCHAR,
                    "gr\xC3\xBC\xC3\x9F"
                    "e",
                    7, VC_TEXT, 64)
                  .rc;
        rc += fetch(column(SQL_INTEGER, 10), SQL_C_SLONG, "-123", 4, VC_TEXT, 4).rc;
        rc += fetch(column(SQL_NUMERIC, 20, 2), SQL_C_SBIGINT, "12345", 5, VC_TEXT, 8).rc;
        rc += fetch(column(SQL_TYPE_TIMESTAMP, 26, 6), SQL_C_TYPE_TIMESTAMP, "2020-01-02 03:04:05.5", 21,
                    VC_TEXT, 16)
                  .rc;
        rc += fetch(column(SQL_NUMERIC, 20, 2), SQL_C_NUMERIC, "-12.5", 5, VC_TEXT, 19).rc;
        rc += fetch(column(SQL_DOUBLE, 15), SQL_C_CHAR, "0.1", 3, VC_TEXT, 32).rc;
        return rc;
    };
    std::string narrow;
    ASSERT_EQ(pass(&narrow), 0); // opens the converters
    ramTestFailAllocations(1000000);
    int rc = pass(&narrow);
    // Allocation is restored before the checks, which may need memory themselves.
    ramTestFailAllocations(0);
    EXPECT_FALSE(list.isOutOfMemory());
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(narrow, "gr\xFC\xDF"
                      "e");
    EXPECT_EQ(states(), "");
}

// The text has to be converted before it is parsed: in this page 60 F1 F2 is -12, although none of
// these bytes is an ASCII digit. The character column also shows that the trailing blank, byte 40,
// is kept.
TEST_F(EngineTest, EbcdicColumnText) {
    BaseCvtColumn col{SQL_INTEGER, 10, 0, 0, -2028}; // IBM037
    Result r = fetch(col, SQL_C_SLONG, "\x60\xF1\xF2", 3, VC_TEXT, 4);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.bytes, bin(int32_t(-12)));
    BaseCvtColumn text{SQL_VARCHAR, 10, 0, 0, -2028};
    r = fetch(text, SQL_C_CHAR, "\xC1\xC2\x40", 3, VC_TEXT, 10);
    // The local column named text hides the fixture's function, so the call is qualified.
    EXPECT_EQ(cvttest::EngineTest::text(r), "AB ");
    EXPECT_EQ(states(), "");
}

TEST_F(EngineTest, OutputParameters) {
    // Both start at 5 so that the writes can be seen: a null value sets the indicator to -1, and a
    // later value must bring it back to 0.
    int64_t len = 5, ind = 5;
    char text[16];
    BaseOutString out(text, int64_t(16), &len, &ind, 1);
    BaseCvtColumn col = column(SQL_VARCHAR, 10);
    EXPECT_EQ(storeOutputParameter(&ctx, col, SQL_C_CHAR, out, nullptr, -1, VC_TEXT), 0);
    EXPECT_EQ(ind, -1);
    EXPECT_EQ(storeOutputParameter(&ctx, col, SQL_C_CHAR, out, "abc", 3, VC_TEXT), 0);
    EXPECT_EQ(std::string(text), "abc");
    EXPECT_EQ(len, 3);
    EXPECT_EQ(ind, 0);
    // Without a data pointer the value is not wanted.
    int64_t untouched = 9;
    // The source is null here, so an unchanged 9 shows that the missing data pointer is honoured
    // before the null value is reported.
    BaseOutString none(nullptr, int64_t(0), &untouched, nullptr, 1);
    EXPECT_EQ(storeOutputParameter(&ctx, col, SQL_C_CHAR, none, nullptr, -1, VC_TEXT), 0);
    EXPECT_EQ(untouched, 9);
}

} // namespace
