// Result rows through the Driver Manager: the common server types come back decoded, as text and as
// typed C values, by the simple Query (text values) and by a prepared statement with binary
// transfer (ESVQBF), with NULLs, bound columns over many rows and values longer than 64 KB.
#include "odbcharness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace gptest;

namespace {

// StatementTest supplies stmt, conn and diag(), which the tests use directly. A test calls open()
// first, then run(), which leaves the cursor on the first row, and then reads that row with text()
// or SQLGetData.
class Rows : public StatementTest {
protected:
    // Each test connects with its own options.
    void SetUp() override {}
    void open(const std::string &extra = "") { ASSERT_NO_FATAL_FAILURE(connectStatement(extra)); }
    // Runs the query (prepared when asked) and fetches its first row.
    void run(const std::string &sql, bool prepared = false) {
        // Drops the cursor of an earlier run so that the same handle can execute again; with a
        // cursor still open the execution would be refused. Unlike SQLCloseCursor, this succeeds
        // when no cursor is open.
        SQLFreeStmt(stmt, SQL_CLOSE);
        std::u16string q = toU16(sql);
        SQLRETURN rc = prepared ? SQLPrepareW(stmt, w(q), SQL_NTS) : SQLExecDirectW(stmt, w(q), SQL_NTS);
        // SQLExecute runs only after a successful prepare, so a failed prepare keeps its own
        // return code and diagnostics for the assertion below.
        if (prepared && SQL_SUCCEEDED(rc))
            rc = SQLExecute(stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << diag();
        // A query without rows fails here too, because SQL_NO_DATA does not count as success.
        rc = SQLFetch(stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << rc << " " << diag();
    }
    // Column n as SQL_C_CHAR text, "NULL" for a NULL.
    std::string text(SQLUSMALLINT n) {
        // Larger than the longest value read through text(), the 70000 characters of the over-64K
        // test. The checks below are EXPECTs because gtest's ASSERT macros need a function that
        // returns void.
        std::vector<char> buf(300000);
        SQLLEN ind = 0;
        SQLRETURN rc = SQLGetData(stmt, n, SQL_C_CHAR, buf.data(), SQLLEN(buf.size()), &ind);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diag();
        // This comes before the length check because for a NULL the indicator is not a length and
        // the buffer holds no value.
        if (ind == SQL_NULL_DATA)
            return "NULL";
        // Catches truncation, which SQL_SUCCEEDED lets through as SQL_SUCCESS_WITH_INFO: the
        // indicator would then differ from the 299999 characters in the buffer. A zero byte inside
        // the value would also show up here.
        EXPECT_EQ(ind, SQLLEN(std::strlen(buf.data())));
        return buf.data();
    }
};

// One select-list expression and the string that text() must return for it. An expected "NULL"
// stands for text()'s marker for a NULL value.
struct TypeCase {
    const char *expression;
    const char *expected;
};

// The position decides the column: entry i is read as column i + 1. Both protocols must give the
// same text, which is not always the server's own: true reads as 1, -0.5 loses its leading zero,
// and bytea comes as upper-case hex without the \x prefix. char(4) keeps its padding blanks.
const TypeCase kTypes[] = {
    {"32767::int2", "32767"},
    {"(-32768)::int2", "-32768"},
    {"(-2147483648)::int4", "-2147483648"},
    {"9223372036854775807::int8", "9223372036854775807"},
    {"12345.678::numeric(10,3)", "12345.678"},
    {"(-0.5)::numeric", "-.5"},
    {"1.5::float4", "1.5"},
    {"(-2.25)::float8", "-2.25"},
    {"'abc'::text", "abc"},
    {"'x y'::varchar(10)", "x y"},
    {"'ab'::char(4)", "ab  "},
    {"''::text", ""},
    {"true", "1"},
    {"false", "0"},
    {"date '2024-02-29'", "2024-02-29"},
    // Times and timestamps carry six fraction digits as text.
    {"time '12:30:45'", "12:30:45.000000"},
    {"time '12:30:45.25'", "12:30:45.250000"},
    {"timestamp '2024-02-29 12:30:45.5'", "2024-02-29 12:30:45.500000"},
    {"timestamp '2024-02-29 12:30:45'", "2024-02-29 12:30:45.000000"},
    {"'\\x0aff'::bytea", "0AFF"},
    {"NULL::int4", "NULL"},
    {"NULL::text", "NULL"},
    {"NULL::bytea", "NULL"},
};

// Puts all the cases into one row, as in "SELECT 32767::int2, (-32768)::int2, ...", so a single
// execution covers the whole table.
std::string selectAll() {
    std::string sql = "SELECT ";
    for (size_t i = 0; i < sizeof kTypes / sizeof kTypes[0]; ++i)
        sql += (i ? ", " : "") + std::string(kTypes[i].expression);
    return sql;
}

TEST_F(Rows, CommonTypesComeBackAsTextByBothProtocols) {
    open(";ESVQBF=1");
    for (bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "prepared, binary transfer" : "simple query");
        run(selectAll(), prepared);
        for (size_t i = 0; i < sizeof kTypes / sizeof kTypes[0]; ++i)
            EXPECT_EQ(text(SQLUSMALLINT(i + 1)), kTypes[i].expected) << kTypes[i].expression;
        // run() has already fetched row 1, so this fetch proves that the result has exactly one
        // row.
        EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    }
}

TEST_F(Rows, TypedCValuesByBothProtocols) {
    open(";ESVQBF=1");
    for (bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "prepared, binary transfer" : "simple query");
        run("SELECT (-7)::int2, 123456789::int4, (-9000000000)::int8, 0.1::float4, 2.5::float8, "
            "42.125::numeric(8,3), true, date '2024-02-29', time '23:59:58', "
            "timestamp '1999-12-31 23:59:59.25', '\\x00ff10'::bytea",
            prepared);
        // The starting values differ from the expected ones, so a call that reports success
        // without writing its target is noticed. bit starts at 9 because both 0 and 1 are valid
        // results.
        SQLSMALLINT i2 = 0;
        SQLINTEGER i4 = 0;
        SQLBIGINT i8 = 0;
        SQLREAL f4 = 0;
        SQLDOUBLE f8 = 0, num = 0;
        unsigned char bit = 9;
        SQL_DATE_STRUCT date = {};
        SQL_TIME_STRUCT time = {};
        SQL_TIMESTAMP_STRUCT ts = {};
        unsigned char bytes[8] = {};
        SQLLEN ind = 0;
        // The buffer length of 0 is ignored for fixed-length C types. Comparing with SQL_SUCCESS,
        // not SQL_SUCCEEDED, also rejects conversions that only succeed with a warning.
        ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SSHORT, &i2, 0, &ind), SQL_SUCCESS);
        EXPECT_EQ(i2, -7);
        ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_SLONG, &i4, 0, &ind), SQL_SUCCESS);
        EXPECT_EQ(i4, 123456789);
        ASSERT_EQ(SQLGetData(stmt, 3, SQL_C_SBIGINT, &i8, 0, &ind), SQL_SUCCESS);
        EXPECT_EQ(i8, -9000000000LL);
        ASSERT_EQ(SQLGetData(stmt, 4, SQL_C_FLOAT, &f4, 0, &ind), SQL_SUCCESS);
        EXPECT_FLOAT_EQ(f4, 0.1f);
        ASSERT_EQ(SQLGetData(stmt, 5, SQL_C_DOUBLE, &f8, 0, &ind), SQL_SUCCESS);
        EXPECT_DOUBLE_EQ(f8, 2.5);
        ASSERT_EQ(SQLGetData(stmt, 6, SQL_C_DOUBLE, &num, 0, &ind), SQL_SUCCESS);
        EXPECT_DOUBLE_EQ(num, 42.125);
        ASSERT_EQ(SQLGetData(stmt, 7, SQL_C_BIT, &bit, 0, &ind), SQL_SUCCESS);
        EXPECT_EQ(bit, 1);
        ASSERT_EQ(SQLGetData(stmt, 8, SQL_C_TYPE_DATE, &date, 0, &ind), SQL_SUCCESS);
        EXPECT_EQ(date.year, 2024);
        EXPECT_EQ(date.month, 2);
        EXPECT_EQ(date.day, 29);
        ASSERT_EQ(SQLGetData(stmt, 9, SQL_C_TYPE_TIME, &time, 0, &ind), SQL_SUCCESS) << diag();
        EXPECT_EQ(time.hour, 23);
        EXPECT_EQ(time.minute, 59);
        EXPECT_EQ(time.second, 58);
        ASSERT_EQ(SQLGetData(stmt, 10, SQL_C_TYPE_TIMESTAMP, &ts, 0, &ind), SQL_SUCCESS);
        EXPECT_EQ(ts.year, 1999);
        EXPECT_EQ(ts.second, 59);
        // The fraction field counts nanoseconds, so .25 seconds is 250000000.
        EXPECT_EQ(ts.fraction, 250000000u);
        ASSERT_EQ(SQLGetData(stmt, 11, SQL_C_BINARY, bytes, sizeof bytes, &ind), SQL_SUCCESS);
        ASSERT_EQ(ind, 3);
        // The explicit length of 3 is needed because the first byte is zero, which would end a C
        // string at once.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), 3), std::string("\x00\xff\x10", 3));
    }
}

TEST_F(Rows, TimestampWithTimeZoneKeepsItsHoursUnlessFetchedAsTimestamp) {
    for (const char *option : {"", ";FetchTSWTZasTimestamp=1"}) {
        SCOPED_TRACE(option);
        open(option);
        std::u16string zone = toU16("SET TIME ZONE INTERVAL '+05:30' HOUR TO MINUTE");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirectW(stmt, w(zone), SQL_NTS))) << diag();
        // 10:00 UTC is 15:30 in the session's zone of +05:30, the hour and minute that both
        // branches below expect.
        run("SELECT timestamptz '2020-06-01 10:00:00+00', timestamptz '2020-06-01 10:00:00.5+00'");
        if (*option) {
            EXPECT_EQ(text(1), "2020-06-01 15:30:00.000000");
            SQL_TIMESTAMP_STRUCT ts = {};
            SQLLEN ind = 0;
            ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_TYPE_TIMESTAMP, &ts, 0, &ind), SQL_SUCCESS) << diag();
            EXPECT_EQ(ts.hour, 15);
            EXPECT_EQ(ts.minute, 30);
            EXPECT_EQ(ts.fraction, 500000000u);
        } else {
            // Only the hours of the +05:30 offset appear in the text, while the time itself is
            // shifted by the full five and a half hours.
            EXPECT_EQ(text(1), "2020-06-01 15:30:00.000000+05");
            EXPECT_EQ(text(2), "2020-06-01 15:30:00.500000+05");
        }
        // The option belongs to the connection, so each pass ends by freeing the statement and
        // disconnecting before open() runs again. Resetting stmt keeps the freed handle from being
        // used.
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = SQL_NULL_HSTMT;
        SQLDisconnect(conn.dbc());
    }
}

TEST_F(Rows, FetchTWFKelvraTimeDropsTheFractionOfTimesReadAsTime) {
    for (const char *option : {"", ";FetchTWFKelvraTime=1"}) {
        SCOPED_TRACE(option);
        open(option);
        // The same value is selected twice so that it can be read once as a time structure and
        // once as text, each from a column not read before.
        run("SELECT time '12:30:45.75', time '12:30:45.75'");
        SQL_TIME_STRUCT t = {};
        SQLLEN ind = 0;
        SQLRETURN rc = SQLGetData(stmt, 1, SQL_C_TYPE_TIME, &t, 0, &ind);
        // SQL_TIME_STRUCT has no fraction field. Without the option, losing .75 is reported as a
        // warning with state 01S07; with it, the same read is a plain success.
        EXPECT_EQ(rc, *option ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO) << diag();
        if (!*option) {
            EXPECT_EQ(diagnostics(SQL_HANDLE_STMT, stmt).at(0).state, "01S07") << "fractional truncation";
        }
        EXPECT_EQ(t.hour, 12);
        EXPECT_EQ(t.second, 45);
        EXPECT_EQ(text(2), "12:30:45.750000") << "text keeps the fraction";
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = SQL_NULL_HSTMT;
        SQLDisconnect(conn.dbc());
    }
}

TEST_F(Rows, BoundColumnsOverManyRowsWithNulls) {
    open(";ESVQBF=1");
    for (bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "prepared, binary transfer" : "simple query");
        SQLFreeStmt(stmt, SQL_CLOSE);
        // run() is not used here because it would fetch row 1 before the columns are bound.
        std::u16string q = toU16("SELECT i, CASE WHEN i % 3 = 0 THEN NULL ELSE 'row ' || i END, "
                                 "CASE WHEN i % 5 = 0 THEN NULL ELSE i * 1.5 END::float8 "
                                 "FROM generate_series(1, 2000) AS g(i) ORDER BY i");
        SQLRETURN rc = prepared ? SQLPrepareW(stmt, w(q), SQL_NTS) : SQLExecDirectW(stmt, w(q), SQL_NTS);
        if (prepared && SQL_SUCCEEDED(rc))
            rc = SQLExecute(stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diag();
        SQLINTEGER id = 0;
        char label[32];
        SQLDOUBLE half = 0;
        SQLLEN idInd = 0, labelInd = 0, halfInd = 0;
        // The driver writes to these addresses at each SQLFetch, so the variables must live until
        // the SQL_UNBIND at the end of the pass.
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &idInd), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, label, sizeof label, &labelInd), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_DOUBLE, &half, 0, &halfInd), SQL_SUCCESS);
        int rows = 0;
        // A warning such as a truncated label also ends the loop, and the check for SQL_NO_DATA
        // after it then fails.
        while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
            ++rows;
            ASSERT_EQ(id, rows);
            // For a NULL only the indicator is checked, not the buffer. Row 3 has a NULL label and
            // 4.5, row 5 has "row 5" and a NULL number, and row 15 has two NULLs.
            if (rows % 3 == 0) {
                ASSERT_EQ(labelInd, SQL_NULL_DATA) << rows;
            } else {
                ASSERT_EQ(std::string(label), "row " + std::to_string(rows));
                ASSERT_EQ(labelInd, SQLLEN(std::strlen(label)));
            }
            if (rows % 5 == 0)
                ASSERT_EQ(halfInd, SQL_NULL_DATA) << rows;
            else
                ASSERT_DOUBLE_EQ(half, rows * 1.5);
        }
        EXPECT_EQ(rc, SQL_NO_DATA) << diag();
        EXPECT_EQ(rows, 2000);
        SQLFreeStmt(stmt, SQL_UNBIND);
    }
}

TEST_F(Rows, ValuesOver64KComeBackWholeAndInPieces) {
    open(";ESVQBF=1");
    for (bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "prepared, binary transfer" : "simple query");
        // The long values are 100003 characters, 100000 bytes and 70000 characters. The short
        // 'after' between them shows that reading goes on correctly after a long column.
        run("SELECT repeat('abcdefghij', 10000) || 'END', 'after', "
            "decode(repeat('00ff7f5c', 25000), 'hex'), repeat('z', 70000)",
            prepared);
        std::string expected;
        for (int i = 0; i < 10000; ++i)
            expected += "abcdefghij";
        expected += "END";
        // In pieces of 4 KB: each piece is terminated, the last one ends the value.
        std::string got;
        std::vector<char> piece(4096);
        SQLLEN ind = 0;
        SQLRETURN rc;
        int pieces = 0;
        // Repeated calls on one column continue where the last one stopped. Each piece carries up
        // to 4095 characters plus the terminator, so 100003 characters take 25 pieces, the last
        // with 1723, and then SQL_NO_DATA ends the loop.
        while ((rc = SQLGetData(stmt, 1, SQL_C_CHAR, piece.data(), SQLLEN(piece.size()), &ind)) !=
               SQL_NO_DATA) {
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diag();
            got += piece.data();
            // Stops the loop if the driver keeps returning data without reaching the end.
            ASSERT_LT(++pieces, 100);
        }
        EXPECT_EQ(got.size(), expected.size());
        // EXPECT_TRUE keeps a mismatch from printing both 100 KB strings.
        EXPECT_TRUE(got == expected);
        EXPECT_EQ(text(2), "after");
        std::vector<unsigned char> bytes(200000);
        ASSERT_EQ(SQLGetData(stmt, 3, SQL_C_BINARY, bytes.data(), SQLLEN(bytes.size()), &ind), SQL_SUCCESS)
            << diag();
        ASSERT_EQ(ind, 100000);
        bool same = true;
        static const unsigned char pattern[4] = {0x00, 0xff, 0x7f, 0x5c};
        // Gathers the comparison in one flag, so a wrong value gives one failure instead of up to
        // 100000.
        for (int i = 0; i < 100000; ++i)
            same = same && bytes[size_t(i)] == pattern[i % 4];
        EXPECT_TRUE(same);
        EXPECT_EQ(text(4), std::string(70000, 'z'));
    }
}

TEST_F(Rows, ARowStaysReadableWhileAnotherStatementTakesTheWire) {
    open();
    // Only row 1 has been fetched when the other statement executes on the same connection; the
    // remaining 19999 must still arrive complete and in order afterwards.
    run("SELECT 'row ' || i, i FROM generate_series(1, 20000) AS g(i) ORDER BY i");
    SQLHSTMT other = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, conn.dbc(), &other), SQL_SUCCESS);
    std::u16string q = toU16("SELECT 'other', repeat('y', 1000)");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirectW(other, w(q), SQL_NTS)))
        << all(diagnostics(SQL_HANDLE_STMT, other));
    ASSERT_EQ(SQLFetch(other), SQL_SUCCESS);
    char buf[64];
    SQLLEN ind = 0;
    ASSERT_EQ(SQLGetData(other, 1, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_SUCCESS);
    EXPECT_STREQ(buf, "other");
    // The first statement's current row was read before the other one borrowed the wire.
    EXPECT_EQ(text(1), "row 1");
    // Starts at 1 because run() fetched the first row.
    int rows = 1;
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
        ++rows;
        ASSERT_EQ(text(1), "row " + std::to_string(rows));
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << diag();
    EXPECT_EQ(rows, 20000);
    SQLFreeHandle(SQL_HANDLE_STMT, other);
}

TEST_F(Rows, WideTextOfLongAndNonAsciiValues) {
    open();
    run("SELECT 'grüße ' || repeat('€', 30000), 'ĳ'");
    std::vector<SQLWCHAR> buf(70000);
    SQLLEN ind = 0;
    // The length is given in bytes, not in characters, as SQLGetData requires for SQL_C_WCHAR too.
    ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_WCHAR, buf.data(), SQLLEN(buf.size() * sizeof(SQLWCHAR)), &ind),
              SQL_SUCCESS)
        << diag();
    // "grüße " has 6 characters and 30000 euro signs follow, which makes 30006. The indicator
    // counts bytes and leaves out the terminator.
    EXPECT_EQ(ind, SQLLEN(30006 * sizeof(SQLWCHAR)));
    // The 11 is a count of UTF-8 bytes: 8 for "grüße ", where ü and ß take two each, and 3 for the
    // first euro sign.
    EXPECT_EQ(toUtf8(buf.data()).substr(0, 11), "grüße €");
    ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_WCHAR, buf.data(), 16, &ind), SQL_SUCCESS);
    // The value is the single character U+0133, not the two letters i and j.
    EXPECT_EQ(buf[0], SQLWCHAR(0x0133));
}

} // namespace
