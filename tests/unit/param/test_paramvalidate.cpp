// The checks of a parameter's description before its value is sent.
#include "paramtest.h"

#include "basepara.h"

namespace {

// One row of the table below: the description as bound, then what validateParameter should report
// and leave behind. Rows are filled by position, so a field added or moved here shifts the meaning
// of every row.
struct ValidateCase {
    const char *name;
    int16_t sqlType;
    int16_t cType;
    int64_t length;
    int16_t precision;
    int16_t scale;
    uint32_t flags1;
    // Nonzero lets the indicator count: a length of 0 is then accepted when the indicator is
    // SQL_NULL_DATA. With 0 the length is refused even for NULL, as in the row for binding time.
    int32_t nullCheck;
    int64_t indicator;
    // Expected.
    const char *state;
    // 0 leaves the message number unchecked, which one failing row uses.
    uint16_t message;
    // In the failing rows these three equal the input, so a refused description keeps its length,
    // precision and scale.
    int64_t lengthAfter;
    int16_t precisionAfter;
    int16_t scaleAfter;
};

// Types of fixed size get their length, precision and scale filled in whatever was bound; the
// integer row loses its scale of 3. A timestamp precision counts characters: 19 reaches the
// second, 20 would end at the decimal point and is refused, and above that the scale is precision
// minus 20, so 23 gives 3. Below 19 the scale is minus the digits left out: 16 drops the seconds
// for -2, and 13 drops minutes and seconds for -4. Precision 30 with scale 10 fits the sum but
// exceeds the nine digits allowed.
const ValidateCase kCases[] = {
    {"numeric", SQL_NUMERIC, SQL_C_CHAR, 0, 10, 2, 0, 0, 0, "", 0, 0, 10, 2},
    {"numeric negative scale", SQL_NUMERIC, SQL_C_CHAR, 0, 10, -1, 0, 0, 0, "HY021", 6056, 0, 10, -1},
    {"numeric negative scale allowed", SQL_DECIMAL, SQL_C_CHAR, 0, 10, -1, PARAM_F1_NEGATIVE_SCALES, 0, 0, "",
     0, 0, 10, -1},
    {"numeric precision 0", SQL_DECIMAL, SQL_C_CHAR, 0, 0, 0, 0, 0, 0, "HY104", 6053, 0, 0, 0},
    {"integer", SQL_INTEGER, SQL_C_LONG, 0, 0, 3, 0, 0, 0, "", 0, 8, 10, 0},
    {"smallint", SQL_SMALLINT, SQL_C_SHORT, 0, 0, 0, 0, 0, 0, "", 0, 2, 5, 0},
    {"bigint", SQL_BIGINT, SQL_C_SBIGINT, 0, 0, 0, 0, 0, 0, "", 0, 8, 20, 0},
    {"tinyint", SQL_TINYINT, SQL_C_TINYINT, 0, 0, 0, 0, 0, 0, "", 0, 1, 3, 0},
    {"bit", SQL_BIT, SQL_C_BIT, 0, 0, 0, 0, 0, 0, "", 0, 1, 1, 0},
    {"guid", SQL_GUID, SQL_C_GUID, 0, 0, 0, 0, 0, 0, "", 0, 16, 36, 0},
    {"real", SQL_REAL, SQL_C_FLOAT, 0, 0, 0, 0, 0, 0, "", 0, 4, 24, 0},
    {"double", SQL_DOUBLE, SQL_C_DOUBLE, 0, 0, 0, 0, 0, 0, "", 0, 8, 53, 0},
    {"float", SQL_FLOAT, SQL_C_DOUBLE, 0, 0, 0, 0, 0, 0, "", 0, 8, 53, 0},
    {"timestamp to the minute", SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, 0, 16, 0, 0, 0, 0, "", 0, 0, 16,
     -2},
    {"timestamp to the hour", SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, 0, 13, 0, 0, 0, 0, "", 0, 0, 13, -4},
    {"timestamp to the second", SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, 0, 19, 0, 0, 0, 0, "", 0, 0, 19, 0},
    {"timestamp precision gives scale", SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, 0, 23, 0, 0, 0, 0, "", 0, 0,
     23, 3},
    {"timestamp 29", SQL_TYPE_TIMESTAMP, SQL_C_CHAR, 0, 29, 0, 0, 0, 0, "", 0, 0, 29, 9},
    {"timestamp matching scale", SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, 0, 23, 3, 0, 0, 0, "", 0, 0, 23,
     3},
    {"timestamp precision 20", SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, 0, 20, 0, 0, 0, 0, "HY104", 6054, 0,
     20, 0},
    {"timestamp precision 30", SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, 0, 30, 0, 0, 0, 0, "HY104", 6054, 0,
     30, 0},
    {"timestamp scale not matching", SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, 0, 23, 2, 0, 0, 0, "HY021",
     6055, 0, 23, 2},
    {"timestamp scale 10", SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, 0, 30, 10, 0, 0, 0, "HY021", 6055, 0, 30,
     10},
    {"timestamp negative scale", SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, 0, 19, -1, 0, 0, 0, "HY021", 0, 0,
     19, -1},
    {"varchar", SQL_VARCHAR, SQL_C_CHAR, 10, 10, 0, 0, 0, 0, "", 0, 10, 10, 0},
    {"varchar length 0", SQL_VARCHAR, SQL_C_CHAR, 0, 0, 0, 0, 0, 0, "HY104", 6053, 0, 0, 0},
    {"binary length 0", SQL_VARBINARY, SQL_C_BINARY, 0, 0, 0, 0, 0, 0, "HY104", 6053, 0, 0, 0},
    {"varchar length 0 with NULL", SQL_VARCHAR, SQL_C_CHAR, 0, 0, 0, 0, 1, SQL_NULL_DATA, "", 0, 0, 0, 0},
    {"varchar length 0 with NULL at binding", SQL_WVARCHAR, SQL_C_WCHAR, 0, 0, 0, 0, 0, SQL_NULL_DATA,
     "HY104", 6053, 0, 0, 0},
    {"varchar length 0 with a value", SQL_WCHAR, SQL_C_WCHAR, 0, 0, 0, 0, 1, 4, "HY104", 6053, 0, 0, 0},
    {"restricted pair", SQL_TYPE_DATE, SQL_C_TYPE_TIME, 0, 10, 0, 0, 0, 0, "07006", 6011, 0, 10, 0},
    {"number for a date", SQL_TYPE_DATE, SQL_C_LONG, 0, 10, 0, 0, 0, 0, "07006", 6011, 0, 10, 0},
};

// Each row runs as a test of its own with a new fixture object, so states posted by one row cannot
// reach the next.
class ValidateCases : public paramtest::PostingTest, public ::testing::WithParamInterface<ValidateCase> {};

TEST_P(ValidateCases, ChecksAndCompletes) {
    const ValidateCase &c = GetParam();
    BaseParamRules rules;
    rules.flags1 = c.flags1;
    BaseParamDescription d;
    d.sqlType = c.sqlType;
    // The C type and its concise form start out equal, as do precision and scale with their saved
    // copies, like a parameter that was just bound.
    d.cType = d.conciseCType = c.cType;
    d.length = c.length;
    d.precision = d.savedPrecision = c.precision;
    d.scale = d.savedScale = c.scale;
    int rc = validateParameter(rules, 7, &d, c.nullCheck, c.indicator);
    EXPECT_EQ(states(), c.state);
    // The table holds no rows that end in a warning, so a state is expected exactly when the call
    // returns 1.
    EXPECT_EQ(rc, *c.state ? 1 : 0);
    // Holds for refused descriptions too: the mark says that the check has run, not that it
    // passed.
    EXPECT_EQ(d.validated, 1);
    if (c.message) {
        EXPECT_EQ(lastMessage(), c.message);
    }
    EXPECT_EQ(d.length, c.lengthAfter);
    EXPECT_EQ(d.precision, c.precisionAfter);
    EXPECT_EQ(d.scale, c.scaleAfter);
    if (!*c.state) {
        EXPECT_EQ(d.savedScale, c.scaleAfter); // SQL_DESC_SCALE of the IPD reads the saved copy
    }
}

// Test names may hold only letters, digits and underscores, so "varchar length 0" becomes
// varchar_length_0. The names in the table must stay different after this replacement. The cast is
// needed because isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Types, ValidateCases, ::testing::ValuesIn(kCases), [](const auto &info) {
    std::string n = info.param.name;
    for (char &ch : n)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
});

class ValidateTest : public paramtest::PostingTest {};

TEST_F(ValidateTest, MessagesNameTheParameterAndTheValues) {
    BaseParamRules rules;
    BaseParamDescription d;
    d.sqlType = SQL_TYPE_TIMESTAMP;
    d.cType = SQL_C_TYPE_TIMESTAMP;
    // Precision 23 calls for scale 3, so the scale of 2 below is refused and the message has both
    // values to report.
    d.precision = 23;
    d.scale = 2;
    // The parameter number 4 does not occur as a digit in 23 or 2, so neither of those values can
    // satisfy the search for it.
    ASSERT_EQ(validateParameter(rules, 4, &d, 0, 0), 1);
    std::string text = lastText();
    EXPECT_NE(text.find('4'), std::string::npos) << text;
    EXPECT_NE(text.find("23"), std::string::npos) << text;
    EXPECT_NE(text.find('2'), std::string::npos) << text;
}

TEST_F(ValidateTest, BinaryPrecisionOption) {
    BaseParamRules rules;
    // With the option off, precision is given in decimal digits, 7 and 15, instead of the 24 and
    // 53 bits expected in the table above.
    rules.reportBinaryPrecision = 0;
    BaseParamDescription d;
    d.sqlType = SQL_REAL;
    d.cType = SQL_C_FLOAT;
    ASSERT_EQ(validateParameter(rules, 1, &d, 0, 0), 0);
    EXPECT_EQ(d.precision, 7);
    // The description is used again with the results of the first call still in it. The second
    // call has to work the precision out anew from the SQL type and not keep the 7.
    d.sqlType = SQL_DOUBLE;
    ASSERT_EQ(validateParameter(rules, 1, &d, 0, 0), 0);
    EXPECT_EQ(d.precision, 15);
}

// A length of 100 is lowered to the limit for the kind of data, with the warning 01000 and not an
// error. PARAM_F1_IGNORE_LIMITS leaves the length alone and posts nothing.
TEST_F(ValidateTest, LongValuesCutToTheServersLiteralLimit) {
    struct {
        int16_t sqlType;
        uint32_t flags1;
        int64_t expected;
        const char *state;
    } cases[] = {
        {SQL_LONGVARCHAR, 0, 50, "01000"},
        {SQL_WLONGVARCHAR, 0, 50, "01000"},
        {SQL_LONGVARBINARY, 0, 80, "01000"},
        {SQL_LONGVARCHAR, PARAM_F1_IGNORE_LIMITS, 100, ""},
    };
    for (auto &c : cases) {
        clear();
        BaseParamRules rules;
        rules.flags1 = c.flags1;
        // The two limits differ so that the resulting length shows which one was applied.
        rules.maxCharLiteral = 50;
        rules.maxBinaryLiteral = 80;
        BaseParamDescription d;
        d.sqlType = c.sqlType;
        d.cType = SQL_C_CHAR;
        d.length = 100;
        // The call succeeds even when it shortens the length; only the posted state tells the
        // caller.
        EXPECT_EQ(validateParameter(rules, 2, &d, 0, 0), 0);
        EXPECT_EQ(d.length, c.expected);
        EXPECT_EQ(states(), c.state);
        if (*c.state) {
            EXPECT_EQ(lastMessage(), PARAM_MSG_LITERAL_LIMIT);
        }
    }
}

// SQL_C_DEFAULT is replaced by the C type that belongs to the SQL type. The octet length then
// follows the C type, not the SQL type: an SQL_INTEGER bound as SQL_C_UTINYINT gives 1. C types of
// fixed size overwrite it, for example with 16 for a timestamp struct, while character types keep
// the buffer length of the caller, such as 30 or 77.
TEST_F(ValidateTest, DefaultCTypeAndOctetLength) {
    struct {
        int16_t sqlType;
        int16_t cType;
        // Nonzero makes the default for a wide character column SQL_C_CHAR instead of SQL_C_WCHAR.
        int32_t narrowDefaults;
        int64_t octetBefore;
        int16_t cTypeAfter;
        int64_t octetAfter;
    } cases[] = {
        {SQL_BIGINT, SQL_C_DEFAULT, 0, 0, SQL_C_SBIGINT, 8},
        {SQL_DOUBLE, SQL_C_DEFAULT, 0, 0, SQL_C_DOUBLE, 8},
        {SQL_WVARCHAR, SQL_C_DEFAULT, 0, 30, SQL_C_WCHAR, 30},
        {SQL_WVARCHAR, SQL_C_DEFAULT, 1, 30, SQL_C_CHAR, 30},
        {SQL_NUMERIC, SQL_C_NUMERIC, 0, 0, SQL_C_NUMERIC, 19},
        {SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, 0, 0, SQL_C_TYPE_TIMESTAMP, 16},
        {SQL_TYPE_DATE, SQL_C_TYPE_DATE, 0, 0, SQL_C_TYPE_DATE, 6},
        {SQL_INTERVAL_DAY, SQL_C_INTERVAL_DAY, 0, 0, SQL_C_INTERVAL_DAY, 28},
        {SQL_INTEGER, SQL_C_UTINYINT, 0, 0, SQL_C_UTINYINT, 1},
        {SQL_INTEGER, SQL_C_USHORT, 0, 0, SQL_C_USHORT, 2},
        {SQL_INTEGER, SQL_C_FLOAT, 0, 0, SQL_C_FLOAT, 4},
        {SQL_VARCHAR, SQL_C_CHAR, 0, 77, SQL_C_CHAR, 77},
    };
    for (auto &c : cases) {
        BaseParamRules rules;
        rules.narrowDefaults = c.narrowDefaults;
        BaseParamDescription d;
        d.sqlType = c.sqlType;
        d.cType = d.conciseCType = c.cType;
        // A character type with length 0 would be refused before its C type could be compared.
        d.length = 10;
        // 19 describes a timestamp to the second and agrees with the scale of 0. The 10 serves the
        // other types, among them SQL_NUMERIC, which needs a precision above 0.
        d.precision = c.sqlType == SQL_TYPE_TIMESTAMP ? 19 : 10;
        d.octetLength = c.octetBefore;
        ASSERT_EQ(validateParameter(rules, 1, &d, 0, 0), 0) << c.sqlType << " " << states();
        EXPECT_EQ(d.cType, c.cTypeAfter) << c.sqlType;
        // The resolved type must reach both fields, or a later reader of the concise type would
        // still find SQL_C_DEFAULT.
        EXPECT_EQ(d.conciseCType, c.cTypeAfter) << c.sqlType;
        EXPECT_EQ(d.octetLength, c.octetAfter) << c.sqlType;
    }
}

} // namespace
