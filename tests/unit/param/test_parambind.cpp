// SQLBindParameter's checks and the description it writes into the parameter's records.
#include "paramtest.h"

#include "basepara.h"

namespace {

// Holds the buffer and the indicator that the bindings point to. As members they stay valid
// through the whole test, and their addresses can be compared with what a description holds.
class BindTest : public paramtest::PostingTest {
protected:
    BaseParamBinding binding(int16_t io, int16_t c, int16_t sql, uint64_t cs = 10, int16_t d = 0) {
        // Parameter 1 with a buffer length of 10, which fits into the 16 bytes of value. Tests
        // that need another number, length or a null pointer fill the structure themselves.
        return BaseParamBinding{1, io, c, sql, cs, d, value, 10, &indicator};
    }
    char value[16] = {};
    int64_t indicator = 0;
};

// One call of checkBindParameter and its outcome. ioAfter and asInput are compared just for
// accepted rows, so in refused rows they have no effect.
struct BindCase {
    const char *name;
    int32_t number;
    int16_t io;
    int16_t cType;
    int16_t sqlType;
    uint64_t columnSize;
    int16_t digits;
    bool hasValue;
    bool hasIndicator;
    int64_t bufferLength;
    uint32_t flags1;
    const char *state; // "" accepted
    // The direction after the check, which may rewrite it: 1 is input, 2 input-output and 4
    // output.
    int16_t ioAfter;
    int32_t asInput;
};

// Neighbouring rows often differ in one point that decides the result. A buffer length of -5 is
// refused for characters and ignored for a long. Without output support an output parameter gives
// HY105, and the return value flag admits it as parameter 1 but not as parameter 2. In the last
// row the special buffer length turns an output into an input, so it passes without output
// support.
const BindCase kBindCases[] = {
    {"input char", 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, true, true, 10, 0, "", 1, 0},
    {"number 0", 0, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, true, true, 10, 0, "07009", 1, 0},
    {"unknown io type", 1, 3, SQL_C_CHAR, SQL_VARCHAR, 10, 0, true, true, 10, 0, "HY105", 3, 0},
    {"unknown C type", 1, SQL_PARAM_INPUT, 1234, SQL_VARCHAR, 10, 0, true, true, 10, 0, "HY003", 1, 0},
    {"C date code of ODBC 2 in ODBC 3", 1, SQL_PARAM_INPUT, 9, SQL_TYPE_DATE, 10, 0, true, true, 6, 0,
     "HY003", 1, 0},
    {"unknown SQL type", 1, SQL_PARAM_INPUT, SQL_C_CHAR, 0, 10, 0, true, true, 10, 0, "HY004", 1, 0},
    {"SQL date code of ODBC 2 in ODBC 3", 1, SQL_PARAM_INPUT, SQL_C_CHAR, 11, 10, 0, true, true, 10, 0,
     "HY004", 1, 0},
    {"negative buffer length, char", 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, true, true, -5, 0,
     "HY090", 1, 0},
    {"negative buffer length, fixed type ignored", 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, true,
     true, -5, 0, "", 1, 0},
    {"no value and no indicator", 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, false, false, 0, 0,
     "HY009", 1, 0},
    {"indicator alone", 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, false, true, 0, 0, "", 1, 0},
    {"scale beyond precision", 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 5, 6, true, true, 10, 0, "HY104",
     1, 0},
    {"input-output without output support", 1, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, true,
     true, 10, 0, "", 2, 1},
    {"input-output with output support", 1, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, true,
     true, 10, PARAM_F1_OUTPUT_PARAMS, "", 2, 0},
    {"output without output support", 2, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, true, true, 4, 0,
     "HY105", 4, 0},
    {"output return value as parameter 1", 1, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, true, true, 4,
     PARAM_F1_RETURN_VALUE_PARAM, "", 4, 0},
    {"output parameter 2 is no return value", 2, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, true, true,
     4, PARAM_F1_RETURN_VALUE_PARAM, "HY105", 4, 0},
    {"output char buffer length without buffer", 1, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, false,
     true, 10, PARAM_F1_OUTPUT_PARAMS, "HY009", 4, 0},
    {"output default of binary without buffer", 1, SQL_PARAM_INPUT_OUTPUT, SQL_C_DEFAULT, SQL_VARBINARY, 10,
     0, false, true, 10, PARAM_F1_OUTPUT_PARAMS, "HY009", 2, 0},
    {"output long without buffer passes", 1, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, false, true, 4,
     PARAM_F1_OUTPUT_PARAMS, "", 4, 0},
    {"SQLSetParam makes an input", 2, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, true, true,
     SQL_SETPARAM_VALUE_MAX, 0, "", 1, 0},
};

class BindCases : public BindTest, public ::testing::WithParamInterface<BindCase> {};

TEST_P(BindCases, ChecksArguments) {
    const BindCase &c = GetParam();
    BaseParamRules rules;
    rules.flags1 = c.flags1;
    BaseParamBinding b{c.number,
                       c.io,
                       c.cType,
                       c.sqlType,
                       c.columnSize,
                       c.digits,
                       c.hasValue ? value : nullptr,
                       c.bufferLength,
                       c.hasIndicator ? &indicator : nullptr};
    // Starts with a value the table does not expect, so an accepted binding proves that the check
    // wrote its answer.
    int32_t asInput = -1;
    // The binding is passed by address because the check may change its direction and its type
    // codes.
    int rc = checkBindParameter(rules, &b, &asInput);
    EXPECT_EQ(states(), c.state);
    // A refused binding returns 1 and must post exactly the listed state. An accepted one returns
    // 0 and posts nothing.
    EXPECT_EQ(rc, *c.state ? 1 : 0);
    if (!*c.state) {
        EXPECT_EQ(b.ioType, c.ioAfter);
        EXPECT_EQ(asInput, c.asInput);
    }
}

// gtest allows letters, digits and underscores in a test name, so "number 0" becomes number_0.
// Names must stay distinct after this replacement, since two rows with the same result cannot both
// be registered.
INSTANTIATE_TEST_SUITE_P(Binding, BindCases, ::testing::ValuesIn(kBindCases), [](const auto &info) {
    std::string n = info.param.name;
    for (char &ch : n)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
});

TEST_F(BindTest, Odbc2DateCodesBecomeTypeCodes) {
    // Each pair is the old code and the code it becomes. The old one is used as C type and as SQL
    // type, so both conversions are checked at once.
    const int16_t codes[][2] = {{9, 91}, {10, 92}, {11, 93}};
    for (auto &code : codes) {
        // Two ways lead to the same conversion: an ODBC 2 application, or the workaround bit with
        // the version left at its default.
        for (int how = 0; how < 2; ++how) {
            BaseParamRules rules;
            if (how == 0)
                rules.odbcVersion = 2;
            else
                rules.workarounds2 = CVT_WA2_OLD_DATE_CODES; // an ODBC 3 application that asks for it
            BaseParamBinding b = binding(SQL_PARAM_INPUT, code[0], code[0], 23, 0);
            int32_t asInput = 0;
            ASSERT_EQ(checkBindParameter(rules, &b, &asInput), 0) << states();
            EXPECT_EQ(b.cType, code[1]);
            EXPECT_EQ(b.sqlType, code[1]);
            BaseParamDescription d;
            // The check has to run first, because the description is made from the codes it has
            // rewritten in b.
            setParameterDescription(rules, asInput, b, &d);
            EXPECT_EQ(d.sqlType, code[1]);
            EXPECT_EQ(d.cType, code[1]);
            // The interval code of a date or time type is its distance from 90: 91 gives 1, 92
            // gives 2 and 93 gives 3.
            EXPECT_EQ(d.intervalCode, code[1] - 90);
            EXPECT_EQ(d.cIntervalCode, code[1] - 90);
        }
    }
}

// The first five fields are the binding and the rules, the remaining five the values expected in
// the description.
struct DescriptionCase {
    int16_t sqlType;
    uint64_t columnSize;
    int16_t digits;
    uint64_t workarounds;
    uint64_t workarounds2;
    int16_t intervalCode;
    int64_t intervalPrecision;
    int64_t length;
    int16_t precision;
    int16_t scale;
};

// In the interval rows the leading precision is the column size less the fixed rest. DAY TO SECOND
// with size 20 and 6 digits: 20 - 7 for the point and the fraction - 9 for the hours, minutes,
// seconds and separators = 4. With size 12 and no fraction it is 12 - 9 = 3. HOUR TO SECOND with
// 15 and 6 gives 15 - 7 - 6 = 2, and MINUTE TO SECOND with 9 and 2 gives 9 - 3 - 3 = 3.
const DescriptionCase kDescriptions[] = {
    {SQL_VARCHAR, 20, 0, 0, 0, 0, 0, 20, 20, 0},
    {SQL_VARCHAR, 0, 0, PARAM_WA_DEFAULT_SIZES, 0, 0, 0, 256, 256, 0},
    {SQL_VARBINARY, ~uint64_t(0), 0, PARAM_WA_UNKNOWN_SIZES, 0, 0, 0, 2000, 2000, 0},
    {SQL_INTEGER, 0, 0, PARAM_WA_DEFAULT_SIZES, 0, 0, 0, 0, 0, 0},
    {SQL_NUMERIC, 10, 2, 0, 0, 0, 0, 0, 10, 2},
    {SQL_DECIMAL, 10, 2, PARAM_WA_DECIMAL_40_20, 0, 0, 0, 0, 40, 20},
    {SQL_NUMERIC, 0, 3, PARAM_WA_DEFAULT_SIZES, 0, 0, 0, 0, 15, 0},
    {SQL_TYPE_DATE, 10, 0, 0, 0, 1, 0, 10, 10, 0},
    {SQL_TYPE_TIME, 8, 0, 0, 0, 2, 0, 0, 8, 0},
    {SQL_TYPE_TIMESTAMP, 23, 3, 0, 0, 3, 0, 0, 23, 3},
    {SQL_TYPE_TIMESTAMP, 23, 3, 0, PARAM_WA2_TIMESTAMP_FROM_TYPES, 3, 0, 0, 19, 0},
    {SQL_INTERVAL_YEAR, 4, 0, 0, 0, 1, 4, 4, 4, 0},
    {SQL_INTERVAL_MINUTE, 3, 0, 0, 0, 5, 3, 3, 3, 0},
    {SQL_INTERVAL_SECOND, 9, 6, 0, 0, 6, 2, 9, 9, 6},
    {SQL_INTERVAL_SECOND, 5, 0, 0, 0, 6, 5, 5, 5, 0},
    {SQL_INTERVAL_YEAR_TO_MONTH, 5, 0, 0, 0, 7, 2, 5, 5, 0},
    {SQL_INTERVAL_DAY_TO_HOUR, 5, 0, 0, 0, 8, 2, 5, 5, 0},
    {SQL_INTERVAL_DAY_TO_MINUTE, 8, 0, 0, 0, 9, 2, 8, 8, 0},
    {SQL_INTERVAL_DAY_TO_SECOND, 20, 6, 0, 0, 10, 4, 20, 20, 6},
    {SQL_INTERVAL_DAY_TO_SECOND, 12, 0, 0, 0, 10, 3, 12, 12, 0},
    {SQL_INTERVAL_HOUR_TO_MINUTE, 5, 0, 0, 0, 11, 2, 5, 5, 0},
    {SQL_INTERVAL_HOUR_TO_SECOND, 15, 6, 0, 0, 12, 2, 15, 15, 6},
    {SQL_INTERVAL_HOUR_TO_SECOND, 8, 0, 0, 0, 12, 2, 8, 8, 0},
    {SQL_INTERVAL_MINUTE_TO_SECOND, 9, 2, 0, 0, 13, 3, 9, 9, 2},
    {SQL_INTERVAL_MINUTE_TO_SECOND, 5, 0, 0, 0, 13, 2, 5, 5, 0},
};

class DescriptionCases : public BindTest, public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(DescriptionCases, WritesTheImplementationRecord) {
    const DescriptionCase &c = GetParam();
    BaseParamRules rules;
    // The workaround bits replace sizes. A varchar of size 0 gets 256, a varbinary of unknown size
    // 2000 and a numeric of size 0 gets precision 15 with scale 0, although 3 was given. An
    // integer of size 0 keeps 0, as it needs no size.
    rules.workarounds = c.workarounds;
    rules.workarounds2 = c.workarounds2;
    BaseParamBinding b = binding(SQL_PARAM_INPUT, SQL_C_CHAR, c.sqlType, c.columnSize, c.digits);
    BaseParamDescription d;
    setParameterDescription(rules, 0, b, &d);
    EXPECT_EQ(d.sqlType, c.sqlType);
    EXPECT_EQ(d.intervalCode, c.intervalCode);
    EXPECT_EQ(d.intervalPrecision, c.intervalPrecision);
    // The length follows the column size for character, binary, date and interval types and is 0
    // for numbers, times and timestamps.
    EXPECT_EQ(d.length, c.length);
    EXPECT_EQ(d.precision, c.precision);
    EXPECT_EQ(d.scale, c.scale);
    // The saved pair holds the values after any replacement: a decimal bound as 10,2 and widened
    // to 40,20 is saved as 40,20.
    EXPECT_EQ(d.savedPrecision, c.precision);
    EXPECT_EQ(d.savedScale, c.scale);
    EXPECT_EQ(d.validated, 0);
}

INSTANTIATE_TEST_SUITE_P(Types, DescriptionCases, ::testing::ValuesIn(kDescriptions));

TEST_F(BindTest, TimestampFromTheTypeTable) {
    BaseParamRules rules;
    rules.workarounds2 = PARAM_WA2_TIMESTAMP_FROM_TYPES;
    // With a row found, its 26 and 6 override the 19 and 0 of the binding. The table above has the
    // case without a row, where 23 and 3 become 19 and 0.
    rules.timestampRowFound = 1;
    rules.timestampRowSize = 26;
    rules.timestampRowScale = 6;
    BaseParamDescription d;
    setParameterDescription(rules, 0, binding(SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 19, 0), &d);
    EXPECT_EQ(d.precision, 26);
    EXPECT_EQ(d.scale, 6);
}

TEST_F(BindTest, WritesTheApplicationRecord) {
    BaseParamRules rules;
    BaseParamBinding b{3,
                       SQL_PARAM_INPUT_OUTPUT,
                       SQL_C_INTERVAL_MINUTE_TO_SECOND,
                       SQL_VARCHAR,
                       30,
                       4,
                       value,
                       0x12345,
                       &indicator};
    BaseParamDescription d;
    // The description is written without the check before it, so the test passes asInput as 1
    // itself.
    setParameterDescription(rules, 1, b, &d);
    EXPECT_EQ(d.cType, SQL_C_INTERVAL_MINUTE_TO_SECOND);
    EXPECT_EQ(d.conciseCType, SQL_C_INTERVAL_MINUTE_TO_SECOND);
    // The C type's interval code is kept apart from the SQL type's, which here is a plain varchar.
    EXPECT_EQ(d.cIntervalCode, 13);
    EXPECT_EQ(d.data, value);
    EXPECT_EQ(d.octetLength, 0x12345);
    EXPECT_EQ(d.cPrecision, 0x2345); // the low 16 bits
    // The single digits argument also serves as the scale of the C side.
    EXPECT_EQ(d.cScale, 4);
    // SQLBindParameter takes one pointer for both the length and the NULL indicator, so both
    // fields get the same address.
    EXPECT_EQ(d.octetLengthPtr, &indicator);
    EXPECT_EQ(d.indicatorPtr, &indicator);
    // An input-output parameter bound as input keeps its type but is sent as input.
    EXPECT_EQ(d.paramType, SQL_PARAM_INPUT_OUTPUT);
    EXPECT_EQ(d.effectiveType, SQL_PARAM_INPUT);
    EXPECT_EQ(d.inputOutputAsInput, 1);
}

TEST_F(BindTest, LongDataLimitIsTheColumnSize) {
    BaseParamRules rules;
    BaseParamDescription d;
    setParameterDescription(rules, 0, binding(SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 5000, 0), &d);
    EXPECT_EQ(d.longDataLength, 5000);
    // The same description is used again on purpose: for a type that is not long, the 5000 left by
    // the first call must be overwritten with 0.
    setParameterDescription(rules, 0, binding(SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 5000, 0), &d);
    EXPECT_EQ(d.longDataLength, 0);
}

} // namespace
