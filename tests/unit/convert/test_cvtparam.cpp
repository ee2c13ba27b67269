// Application values into parameter forms: text for the server, value classes and column classes,
// with the SQLSTATE of each failing case for ODBC 3 and ODBC 2 applications.
#include <cstring>
#include <sql.h>
#include <sqlext.h>

#include "cvtfixture.h"

namespace {

using cvttest::EngineTest;
using cvttest::utf16le;

// Copies the memory of a value, to serve both as application input and as expected output. T must
// be a plain type without pointers, and padding bytes are copied along, so structures with gaps
// should be cleared first.
template <typename T> std::string bin(const T &v) {
    return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}

// One conversion with its expected outcome. On an error state, expected is not looked at. The
// rounding mode stands last with a default of 0, so only rows that round need to give it.
struct ParamCase {
    const char *name;
    int32_t cType;
    std::string value;
    BaseCvtColumn target;
    int32_t targetClass;
    int odbcVersion;
    std::string expected; // bytes produced
    const char *states;
    int roundingMode = 0;
};

BaseCvtColumn param(int32_t sqlType, int64_t size = 0, int32_t digits = 0) {
    return BaseCvtColumn{sqlType, size, digits, 0, CP_UTF8};
}

// The casts are needed because braces do not allow an int variable to narrow to 16 bits. Nothing
// is validated, which lets the tables build dates such as 2023-02-29.
std::string date(int y, int m, int d) { return bin(DATE_STRUCT{int16_t(y), uint16_t(m), uint16_t(d)}); }
std::string timev(int h, int m, int s) { return bin(TIME_STRUCT{uint16_t(h), uint16_t(m), uint16_t(s)}); }
std::string ts(int y, int mo, int d, int h, int mi, int s, unsigned f) {
    return bin(
        TIMESTAMP_STRUCT{int16_t(y), uint16_t(mo), uint16_t(d), uint16_t(h), uint16_t(mi), uint16_t(s), f});
}
// The value is mantissa / 10^scale, and a sign of 0 means negative: 12345 with scale 2 and sign 0
// is -123.45. ODBC stores val with the lowest byte first, so the plain copy relies on a
// little-endian machine. The memset clears the upper 8 bytes of val.
SQL_NUMERIC_STRUCT numeric(uint64_t mantissa, int scale, int sign) {
    SQL_NUMERIC_STRUCT n;
    std::memset(&n, 0, sizeof n);
    n.precision = 38;
    n.scale = SQLSCHAR(scale);
    n.sign = SQLCHAR(sign);
    std::memcpy(n.val, &mantissa, 8);
    return n;
}

class ParamTest : public EngineTest, public ::testing::WithParamInterface<ParamCase> {};

TEST_P(ParamTest, Converts) {
    const ParamCase &c = GetParam();
    ctx.odbcVersion = c.odbcVersion;
    ctx.numbers.roundingMode = c.roundingMode;
    unsigned char out[2048];
    // The fill makes bytes that were not written visible, and 9999 in len shows whether the call
    // touched the length.
    std::memset(out, '#', sizeof out);
    XUSIZE_T len = 9999;
    // A code page has a meaning for text only; the other classes get 0.
    int64_t targetCp = c.targetClass == VC_TEXT ? c.target.codePage : 0;
    XUSIZE_T capacity = c.targetClass == VC_DECIMAL ? XUSIZE_T(c.target.columnSize) : 512;
    int rc = convertParameterToSql(&ctx, c.cType, c.target, c.value.data(), c.value.size(), c.targetClass,
                                   targetCp, out, &len, capacity, -1, 1);
    std::string st = c.states;
    // States of class 22 or 07 are errors, while 01004 and 01S07 are warnings that go with return
    // code 0. The 07 must stand at the start, because 01S07 contains it as well.
    bool failed = st.find("22") != std::string::npos || st.find("07") == 0;
    EXPECT_EQ(states(), st);
    EXPECT_EQ(rc, failed ? 1 : 0);
    if (failed) {
        EXPECT_EQ(len, 9999u); // the out length only on success
        return;
    }
    // Compares by length and not up to a terminator, since binary results such as the timestamp
    // structures contain zero bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), len), c.expected);
}

// The same 12 characters for a column of 10 are an error (22001) under ODBC 3, but are cut with
// 01004 under ODBC 2. A number is not cut: -123456 needs 7 characters and fails for CHAR(4). The
// double is written with 17 significant digits and no leading zero. A date that does not exist
// gives 22008 when the target is a character column.
const ParamCase charCases[] = {
    {"textFits", SQL_C_CHAR, "hello", param(SQL_VARCHAR, 10), VC_TEXT, 3, "hello", ""},
    {"textTooLong3", SQL_C_CHAR, "abcdefghijkl", param(SQL_VARCHAR, 10), VC_TEXT, 3, "", "22001"},
    {"textTooLong2", SQL_C_CHAR, "abcdefghijkl", param(SQL_VARCHAR, 10), VC_TEXT, 2, "abcdefghij", "01004"},
    {"wideToUtf8", SQL_C_WCHAR, utf16le(u"\u00e9\U0001F600"), param(SQL_VARCHAR, 10), VC_TEXT, 3,
     "\xC3\xA9\xF0\x9F\x98\x80", ""},
    {"integerText", SQL_C_SLONG, bin(int32_t(-42)), param(SQL_VARCHAR, 10), VC_TEXT, 3, "-42", ""},
    {"integerTooWide", SQL_C_SLONG, bin(int32_t(-123456)), param(SQL_CHAR, 4), VC_TEXT, 3, "", "22001"},
    {"doubleText", SQL_C_DOUBLE, bin(0.1 + 0.2), param(SQL_VARCHAR, 30), VC_TEXT, 3, ".30000000000000004",
     ""},
    {"dateText", SQL_C_TYPE_DATE, date(2024, 2, 29), param(SQL_CHAR, 10), VC_TEXT, 3, "2024-02-29", ""},
    {"badDateForChar", SQL_C_TYPE_DATE, date(2023, 2, 29), param(SQL_CHAR, 10), VC_TEXT, 3, "", "22008"},
    {"timestampText", SQL_C_TYPE_TIMESTAMP, ts(2020, 1, 2, 3, 4, 5, 120000000), param(SQL_VARCHAR, 40),
     VC_TEXT, 3, "2020-01-02 03:04:05.120000000", ""},
    {"guidText", SQL_C_GUID,
     bin(SQLGUID{0x6F9619FF, 0x8B86, 0xD011, {0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF}}),
     param(SQL_CHAR, 36), VC_TEXT, 3, "6F9619FF-8B86-D011-B42D-00C04FC964FF", ""},
    {"wideTarget", SQL_C_CHAR, "ab", BaseCvtColumn{SQL_WVARCHAR, 10, 0, 0, CP_UTF16LE}, VC_TEXT, 3,
     utf16le(u"ab"), ""},
};

// The prefix keeps the names apart: dateText occurs in this table and in dateCases, and is unique
// only together with Character or Dates.
INSTANTIATE_TEST_SUITE_P(Character, ParamTest, ::testing::ValuesIn(charCases),
                         [](const auto &info) { return std::string(info.param.name); });

// For NUMERIC(5,2), 12.345 loses a digit: ODBC 3 refuses it in either rounding mode, ODBC 2 gives
// 12.34, or 12.35 with rounding mode 1, and the warning 01S07. 1234.5 has four digits before the
// point where only 5 - 2 = 3 fit, hence 22003. In packed form -123.45 is the digits 1 2 3 4 5 and
// the sign half-byte D, so three bytes. Binary input for an integer must have its exact size: 3
// bytes fail, 4 are taken as the value.
const ParamCase numberCases[] = {
    {"smallintOver", SQL_C_CHAR, "70000", param(SQL_SMALLINT, 5), VC_TEXT, 3, "", "22003"},
    {"smallintText", SQL_C_CHAR, " -12 ", param(SQL_SMALLINT, 5), VC_TEXT, 3, "-12", ""},
    {"smallintClass", SQL_C_CHAR, "300", param(SQL_SMALLINT, 5), VC_SHORT, 3, bin(int16_t(300)), ""},
    {"integerNotNumber", SQL_C_CHAR, "12a", param(SQL_INTEGER, 10), VC_LONG, 3, "", "22018"},
    {"numericFractionCut3", SQL_C_CHAR, "12.345", param(SQL_NUMERIC, 5, 2), VC_TEXT, 3, "", "22001"},
    {"numericFractionCut3Rounded", SQL_C_CHAR, "12.345", param(SQL_NUMERIC, 5, 2), VC_TEXT, 3, "", "22001",
     1},
    {"numericFractionCut2", SQL_C_CHAR, "12.345", param(SQL_NUMERIC, 5, 2), VC_TEXT, 2, "12.34", "01S07"},
    {"numericRounded2", SQL_C_CHAR, "12.345", param(SQL_NUMERIC, 5, 2), VC_TEXT, 2, "12.35", "01S07", 1},
    {"numericTooLarge", SQL_C_CHAR, "1234.5", param(SQL_NUMERIC, 5, 2), VC_TEXT, 3, "", "22003"},
    {"numericStruct", SQL_C_NUMERIC, bin(numeric(12345, 2, 0)), param(SQL_NUMERIC, 10, 2), VC_TEXT, 3,
     "-123.45", ""},
    {"numericPacked", SQL_C_CHAR, "-123.45", param(SQL_NUMERIC, 5, 2), VC_PACKED, 3, "\x12\x34\x5D", ""},
    {"doubleFractionForInteger2", SQL_C_DOUBLE, bin(2.5), param(SQL_INTEGER, 10), VC_TEXT, 2, "2", "01S07"},
    {"doubleWholeForInteger", SQL_C_DOUBLE, bin(-7.0), param(SQL_INTEGER, 10), VC_TEXT, 3, "-7", ""},
    {"doubleInfinityText", SQL_C_DOUBLE, bin(1.0 / 0.0), param(SQL_DOUBLE, 15), VC_TEXT, 3, "Infinity", ""},
    {"floatFromText", SQL_C_CHAR, "0.1", param(SQL_REAL, 7), VC_REAL, 3, bin(0.1f), ""},
    {"bitText", SQL_C_CHAR, "1", param(SQL_BIT, 1), VC_TEXT, 3, "1", ""},
    {"bitTwo", SQL_C_CHAR, "2", param(SQL_BIT, 1), VC_TEXT, 3, "", "22003"},
    {"bigintMin", SQL_C_SBIGINT, bin(INT64_MIN), param(SQL_BIGINT, 19), VC_TEXT, 3, "-9223372036854775808",
     ""},
    {"binaryForInteger", SQL_C_BINARY, std::string("\x01\x02\x03", 3), param(SQL_INTEGER, 10), VC_LONG, 3, "",
     "22003"},
    {"binaryForIntegerExact", SQL_C_BINARY, bin(int32_t(77)), param(SQL_INTEGER, 10), VC_TEXT, 3, "77", ""},
};

INSTANTIATE_TEST_SUITE_P(Numbers, ParamTest, ::testing::ValuesIn(numberCases),
                         [](const auto &info) { return std::string(info.param.name); });

// An impossible date structure gives 22007 under ODBC 3 and 22008 under ODBC 2. Text with a time
// fits a date only if that time is midnight; 10:00:00 would be lost and gives 22008. The same
// state is expected for the fraction .123456789 when the column keeps three digits. Text that is
// no date at all gives 22018 instead.
const ParamCase dateCases[] = {
    {"badDate3", SQL_C_TYPE_DATE, date(2023, 2, 29), param(SQL_TYPE_DATE), VC_TEXT, 3, "", "22007"},
    {"badDate2", SQL_C_TYPE_DATE, date(2023, 2, 29), param(SQL_TYPE_DATE), VC_TEXT, 2, "", "22008"},
    {"badTime3", SQL_C_TYPE_TIME, timev(24, 0, 0), param(SQL_TYPE_TIME), VC_TEXT, 3, "", "22007"},
    {"dateValue", SQL_C_TYPE_DATE, date(2024, 2, 29), param(SQL_TYPE_DATE), VC_DATE, 3, date(2024, 2, 29),
     ""},
    {"dateText", SQL_C_CHAR, "2024-02-29", param(SQL_TYPE_DATE), VC_TEXT, 3, "2024-02-29", ""},
    {"dateEscape", SQL_C_CHAR, "{d '2024-02-29'}", param(SQL_TYPE_DATE), VC_TEXT, 3, "2024-02-29", ""},
    {"dateWithTime", SQL_C_CHAR, "2024-02-29 10:00:00", param(SQL_TYPE_DATE), VC_TEXT, 3, "", "22008"},
    {"dateWithMidnight", SQL_C_CHAR, "2024-02-29 00:00:00", param(SQL_TYPE_DATE), VC_TEXT, 3, "2024-02-29",
     ""},
    {"timeOfTimestampEscape", SQL_C_CHAR, "{ts '2020-01-02 10:20:30'}", param(SQL_TYPE_TIME), VC_TEXT, 3,
     "10:20:30", ""},
    {"timestampOfDate", SQL_C_TYPE_DATE, date(2020, 1, 2), param(SQL_TYPE_TIMESTAMP, 19, 0), VC_TIMESTAMP, 3,
     ts(2020, 1, 2, 0, 0, 0, 0), ""},
    {"timestampFractionBeyondPrecision", SQL_C_TYPE_TIMESTAMP, ts(2020, 1, 2, 3, 4, 5, 123456789),
     param(SQL_TYPE_TIMESTAMP, 23, 3), VC_TIMESTAMP, 3, "", "22008"},
    {"notADate", SQL_C_CHAR, "someday", param(SQL_TYPE_DATE), VC_TEXT, 3, "", "22018"},
};

INSTANTIATE_TEST_SUITE_P(Dates, ParamTest, ::testing::ValuesIn(dateCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Fills the day-to-second part of the union; code must name an interval type that uses this part.
// The memset also clears the sign field, which makes the interval positive, and the padding that
// bin copies.
SQL_INTERVAL_STRUCT dayTime(int code, unsigned d, unsigned h, unsigned m, unsigned s, unsigned f = 0) {
    SQL_INTERVAL_STRUCT iv;
    std::memset(&iv, 0, sizeof iv);
    iv.interval_type = SQLINTERVAL(code);
    iv.intval.day_second = {d, h, m, s, f};
    return iv;
}

// One day and two hours become 24 + 2 = 26 hours for an HOUR column. A GUID followed by extra
// characters must be refused, not read up to its 36th character. Hexadecimal text needs an even
// number of digits, and "0A1B2C" is 3 bytes, too long for a column of 2: an error under ODBC 3,
// cut with 01004 under ODBC 2. Binary input that is too long is cut with 01S07 even under ODBC 3.
const ParamCase otherCases[] = {
    {"intervalAsText", SQL_C_INTERVAL_DAY_TO_SECOND, bin(dayTime(10, 1, 2, 0, 0)),
     param(SQL_INTERVAL_HOUR, 4, 0), VC_TEXT, 3, "INTERVAL '26' HOUR(4)", ""},
    {"intervalTextUnquoted", SQL_C_CHAR, "INTERVAL '3' DAY", param(SQL_INTERVAL_DAY, 2), VC_TEXT, 3, "3", ""},
    {"guidFromText", SQL_C_CHAR, "6f9619ff-8b86-d011-b42d-00c04fc964ff", param(SQL_GUID), VC_GUID, 3,
     bin(SQLGUID{0x6F9619FF, 0x8B86, 0xD011, {0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF}}), ""},
    {"guidShortText", SQL_C_CHAR, "6f9619ff", param(SQL_GUID), VC_GUID, 3, "", "22018"},
    {"guidLongText", SQL_C_CHAR, "6f9619ff-8b86-d011-b42d-00c04fc964ff-00", param(SQL_GUID), VC_GUID, 3, "",
     "22018"},
    {"guidLongWideText", SQL_C_WCHAR, utf16le(std::u16string(70, u'a')), param(SQL_GUID), VC_GUID, 3, "",
     "22018"},
    {"hexToBinary", SQL_C_CHAR, "0a1B", param(SQL_VARBINARY, 10), VC_RAW, 3, "\x0A\x1B", ""},
    {"hexBadDigit", SQL_C_CHAR, "0a1G", param(SQL_VARBINARY, 10), VC_RAW, 3, "", "22018"},
    {"hexOdd", SQL_C_CHAR, "0a1", param(SQL_VARBINARY, 10), VC_RAW, 3, "", "22018"},
    {"hexTooLong3", SQL_C_CHAR, "0A1B2C", param(SQL_VARBINARY, 2), VC_RAW, 3, "", "22001"},
    {"hexTooLong2", SQL_C_CHAR, "0A1B2C", param(SQL_VARBINARY, 2), VC_RAW, 2, "\x0A\x1B", "01004"},
    {"binaryAsHexText", SQL_C_BINARY, "\x0A\x1B", param(SQL_VARBINARY, 10), VC_TEXT, 3, "0A1B", ""},
    {"binaryTooLong", SQL_C_BINARY, "\x01\x02\x03", param(SQL_VARBINARY, 2), VC_RAW, 3, "\x01\x02", "01S07"},
    {"binaryForChar", SQL_C_BINARY, "abc", param(SQL_VARCHAR, 10), VC_TEXT, 3, "abc", ""},
};

INSTANTIATE_TEST_SUITE_P(Others, ParamTest, ::testing::ValuesIn(otherCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The out length may be null, and then the terminator is the only mark of the end. The '#' fill
// ensures that the zero byte comes from the conversion and was not there before.
TEST_F(EngineTest, TerminatorWithoutOutLength) {
    char out[8];
    std::memset(out, '#', sizeof out);
    BaseCvtColumn p = param(SQL_VARCHAR, 10);
    ASSERT_EQ(convertParameterToSql(&ctx, SQL_C_CHAR, p, "abc", 3, VC_TEXT, CP_UTF8, out, nullptr, 8, -1, 1),
              0);
    EXPECT_EQ(std::string(out), "abc");
}

// The caller does not choose the target class here: it comes back in cls, derived from the column
// type. An INTEGER column gives VC_LONG, and the text "123" arrives as a 4-byte integer that just
// fills the capacity of 4.
TEST_F(EngineTest, PositionedUpdateChoosesTheColumnClass) {
    int32_t cls = -1;
    XUSIZE_T len = 0;
    int32_t value = 0;
    BaseCvtColumn col = param(SQL_INTEGER, 10);
    ASSERT_EQ(convertToColumnClass(&ctx, col, SQL_C_CHAR, "123", 3, &value, &cls, &len, 4), 0);
    EXPECT_EQ(cls, VC_LONG);
    EXPECT_EQ(value, 123);
    EXPECT_EQ(len, 4u);
}

} // namespace
