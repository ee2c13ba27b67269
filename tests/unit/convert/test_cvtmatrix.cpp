// Which C type may meet which SQL type, for result columns and parameters, and SQL_C_DEFAULT.
#include <sql.h>
#include <sqlext.h>

#include "basecvt.h"
#include "cvtstates.h"

namespace {

using MatrixTest = cvttest::StateTest;

// Shared by the column and the parameter table; the SQL type comes first in both, whichever way
// the data flows.
struct Pair {
    int32_t sqlType;
    int32_t cType;
    bool allowed;
};

// An exact number may meet an interval but a double may not. A date widens to a timestamp, and a
// timestamp may be cut to a time, but date and time do not mix. Intervals convert within their own
// family only: year and month, or day to second.
const Pair columnPairs[] = {
    {SQL_BIGINT, SQL_C_SBIGINT, true},
    {SQL_INTEGER, SQL_C_INTERVAL_DAY, true},
    {SQL_DOUBLE, SQL_C_INTERVAL_DAY, false},
    {SQL_BIT, SQL_C_TINYINT, true},
    {SQL_TYPE_DATE, SQL_C_TYPE_TIME, false},
    {SQL_TYPE_DATE, SQL_C_TYPE_TIMESTAMP, true},
    {SQL_TYPE_TIME, SQL_C_TYPE_DATE, false},
    {SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIME, true},
    {SQL_DATE, SQL_C_TYPE_DATE, true}, // ODBC 2 code
    {SQL_VARBINARY, SQL_C_LONG, false},
    {SQL_VARBINARY, SQL_C_BINARY, true},
    {SQL_GUID, SQL_C_GUID, true},
    {SQL_GUID, SQL_C_LONG, false},
    {SQL_VARCHAR, SQL_C_GUID, true},
    {SQL_WLONGVARCHAR, SQL_C_TYPE_TIMESTAMP, true},
    {-150, SQL_C_DOUBLE, true},
    {SQL_INTERVAL_YEAR, SQL_C_INTERVAL_YEAR_TO_MONTH, true},
    {SQL_INTERVAL_YEAR, SQL_C_INTERVAL_DAY, false},
    {SQL_INTERVAL_YEAR, SQL_C_DOUBLE, false},
    {SQL_INTERVAL_SECOND, SQL_C_INTERVAL_HOUR_TO_SECOND, true},
    {SQL_INTERVAL_DAY_TO_SECOND, SQL_C_LONG, false},
    {SQL_INTERVAL_YEAR_TO_MONTH, SQL_C_INTERVAL_MONTH, true},
    {SQL_NUMERIC, SQL_C_DEFAULT, true},
    {SQL_TYPE_TIMESTAMP, SQL_ARD_TYPE, true},
    {SQL_TYPE_TIMESTAMP, SQL_C_WCHAR, true},
    {SQL_REAL, SQL_C_NUMERIC, true},
    {SQL_SMALLINT, SQL_C_GUID, false},
};

class ColumnPairTest : public MatrixTest, public ::testing::WithParamInterface<Pair> {};

TEST_P(ColumnPairTest, Checked) {
    const Pair &p = GetParam();
    // A refused pair must return 1 and leave exactly 07006; an allowed one returns 0 and leaves no
    // state at all.
    EXPECT_EQ(checkColumnConversion(3, p.sqlType, p.cType), p.allowed ? 0 : 1);
    EXPECT_EQ(states(), p.allowed ? "" : "07006");
}

INSTANTIATE_TEST_SUITE_P(Pairs, ColumnPairTest, ::testing::ValuesIn(columnPairs));

// Checks the direction from C type to SQL type. A whole number may fill a single-field interval, a
// double may not, and the two interval families stay apart here as well.
const Pair parameterPairs[] = {
    {SQL_INTEGER, SQL_C_TYPE_DATE, false},
    {SQL_TYPE_TIMESTAMP, SQL_C_TYPE_DATE, true},
    {SQL_TYPE_DATE, SQL_C_TYPE_TIME, false},
    {SQL_CHAR, SQL_C_TYPE_TIME, true},
    {SQL_WVARCHAR, SQL_C_GUID, true},
    {SQL_BIGINT, SQL_C_DOUBLE, true},
    {SQL_INTERVAL_DAY, SQL_C_LONG, true},
    {SQL_INTERVAL_DAY, SQL_C_DOUBLE, false},
    {SQL_INTEGER, SQL_C_INTERVAL_MONTH, true},
    {SQL_INTERVAL_MONTH, SQL_C_INTERVAL_DAY, false},
    {SQL_INTERVAL_HOUR_TO_MINUTE, SQL_C_INTERVAL_SECOND, true},
    {SQL_GUID, SQL_C_GUID, true},
    {SQL_GUID, SQL_C_LONG, false},
    {SQL_VARBINARY, SQL_C_BINARY, true},
    {SQL_VARBINARY, SQL_C_LONG, false},
    {SQL_TYPE_DATE, SQL_C_CHAR, true},
};

class ParameterPairTest : public MatrixTest, public ::testing::WithParamInterface<Pair> {};

TEST_P(ParameterPairTest, Checked) {
    const Pair &p = GetParam();
    // The C type comes before the SQL type in this call, the reverse of checkColumnConversion.
    // Both are int32_t, so swapped arguments would compile without complaint.
    EXPECT_EQ(checkParameterConversion(2, p.cType, p.sqlType), p.allowed ? 0 : 1);
    EXPECT_EQ(states(), p.allowed ? "" : "07006");
}

INSTANTIATE_TEST_SUITE_P(Pairs, ParameterPairTest, ::testing::ValuesIn(parameterPairs));

TEST_F(MatrixTest, DefaultCTypes) {
    // With narrow set, a wide character type defaults to SQL_C_CHAR instead of SQL_C_WCHAR. Exact
    // decimals default to text. SQL_DATE also gives SQL_C_CHAR here, although the column table
    // accepts it together with SQL_C_TYPE_DATE.
    const struct {
        int32_t sqlType;
        int narrow;
        int32_t expected;
    } cases[] = {
        {SQL_BIGINT, 0, SQL_C_SBIGINT},
        {SQL_FLOAT, 0, SQL_C_DOUBLE},
        {SQL_DOUBLE, 0, SQL_C_DOUBLE},
        {SQL_NUMERIC, 0, SQL_C_CHAR},
        {SQL_DECIMAL, 0, SQL_C_CHAR},
        {SQL_INTEGER, 0, SQL_C_LONG},
        {SQL_REAL, 0, SQL_C_FLOAT},
        {SQL_WVARCHAR, 0, SQL_C_WCHAR},
        {SQL_WCHAR, 1, SQL_C_CHAR},
        {SQL_VARBINARY, 0, SQL_C_BINARY},
        {SQL_GUID, 0, SQL_C_GUID},
        {SQL_DATE, 0, SQL_C_CHAR},
        {SQL_TYPE_TIMESTAMP, 0, SQL_C_TYPE_TIMESTAMP},
        {SQL_INTERVAL_DAY_TO_SECOND, 0, SQL_C_INTERVAL_DAY_TO_SECOND},
        {SQL_BIT, 0, SQL_C_BIT},
        {SQL_TINYINT, 0, SQL_C_TINYINT},
        {-150, 0, SQL_C_CHAR},
    };
    // All rows run in one test, so the SQL type is printed to tell which of them failed.
    for (const auto &c : cases)
        EXPECT_EQ(defaultCTypeForSqlType(c.sqlType, c.narrow), c.expected) << c.sqlType;
}

// The last argument marks the value as unsigned. It matters for types that leave the sign open:
// SQL_C_LONG becomes VC_ULONG with it, while SQL_C_SLONG stays VC_LONG. SQL_C_BINARY has no value
// class of its own and gives -1.
TEST_F(MatrixTest, ValueClasses) {
    EXPECT_EQ(valueClassOfCType(SQL_C_LONG, 1), VC_ULONG);
    EXPECT_EQ(valueClassOfCType(SQL_C_LONG, 0), VC_LONG);
    EXPECT_EQ(valueClassOfCType(SQL_C_SLONG, 1), VC_LONG);
    EXPECT_EQ(valueClassOfCType(SQL_C_TINYINT, 1), VC_UTINY);
    EXPECT_EQ(valueClassOfCType(SQL_C_BINARY, 0), -1);
    BaseCvtContext ctx;
    // Intervals are handled as text, so they have no class of their own on the SQL side.
    EXPECT_EQ(valueClassOfSqlType(&ctx, SQL_INTERVAL_DAY, 0), VC_TEXT);
    EXPECT_EQ(valueClassOfSqlType(&ctx, SQL_VARBINARY, 0), VC_RAW);
    EXPECT_EQ(valueClassOfSqlType(&ctx, SQL_FLOAT, 0), VC_DOUBLE);
    EXPECT_EQ(valueClassOfSqlType(&ctx, SQL_BIGINT, 1), VC_UBIGINT);
    // The class of this type code depends on the context: raw bytes by default, text once
    // extendedCharTypes is set. The default has to be checked before the field is changed.
    EXPECT_EQ(valueClassOfSqlType(&ctx, -96, 0), VC_RAW);
    ctx.extendedCharTypes = 1;
    EXPECT_EQ(valueClassOfSqlType(&ctx, -96, 0), VC_TEXT);
}

} // namespace
