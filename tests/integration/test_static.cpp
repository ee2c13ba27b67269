// Static cursors through the Driver Manager: the result is cached on the client after execution and
// every scroll orientation, rowsets with bound columns and SQLGetData are served from the cache.
#include "odbcharness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace gptest;

namespace {

// 100 rows: n, a text that is NULL for every 7th row, a numeric, a date, bytes, and in row 50 a
// text of 70000 characters (otherwise short).
constexpr const char *kHundredRows =
    "SELECT n, CASE WHEN n % 7 = 0 THEN NULL ELSE 'row' || n END AS t, (n * 1.5)::numeric(10,2) AS d, "
    "DATE '2024-01-01' + n AS day, decode(lpad(to_hex(n), 2, '0'), 'hex') AS b, "
    "CASE WHEN n = 50 THEN repeat('x', 70000) ELSE 'short' || n END AS big "
    "FROM generate_series(1, 100) AS g(n) ORDER BY n";

// Has to equal the repeat() count in kHundredRows: it sizes the read buffers and builds the
// expected long string, so the two change together.
constexpr int kLongLength = 70000;

// Gives each test its own connection and one statement that is already set to a static cursor. The
// tests move that statement's cursor and read the row they land on through currentN() and text().
class Static : public ::testing::Test {
protected:
    // A fatal assertion inside connect() returns from connect() alone, but GoogleTest then skips
    // the test body, so a test doesn't start on a half-built fixture.
    void SetUp() override { connect(""); }
    void TearDown() override { disconnect(); }
    void connect(const std::string &extra) {
        ASSERT_TRUE(conn.ok());
        SQLRETURN rc = conn.driverConnect(md5ConnectionString(extra));
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << all(diagnostics(SQL_HANDLE_DBC, conn.dbc()));
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, conn.dbc(), &stmt), SQL_SUCCESS);
        // The cursor type is set while no cursor is open, because ODBC refuses the change on an
        // open one. It stays with the handle, so later executions on stmt are static too until a
        // test sets another type.
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0),
                  SQL_SUCCESS)
            << diag();
    }
    // The statement goes before its connection. Nulling stmt lets a test call disconnect() and
    // connect() in its body: if the second connect fails early, TearDown finds no stale handle to
    // free again.
    void disconnect() {
        if (stmt)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = SQL_NULL_HSTMT;
        SQLDisconnect(conn.dbc());
    }
    // The UTF-16 copy is a named local so that its characters outlive the execute call.
    SQLRETURN direct(const std::string &sql) {
        std::u16string text = toU16(sql);
        return SQLExecDirectW(stmt, w(text), SQL_NTS);
    }
    // Diagnostics belong to the last call on the handle, so read them before the next one.
    // Streamed after an assertion, this runs only when that assertion fails.
    std::string diag() { return all(diagnostics(SQL_HANDLE_STMT, stmt)); }
    // Column 1 of the current row through SQLGetData.
    long currentN() {
        // Stays 0 when the read fails or the column is NULL. The tests expect values from 1 up, so
        // the caller's comparison then fails as well.
        SQLINTEGER n = 0;
        SQLLEN ind = 0;
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SLONG, &n, 0, &ind))) << diag();
        return n;
    }
    // Reads a column of the current row as text in one call. The buffer takes the 70000-character
    // value with its terminator, and NULL comes back as "<null>" so that it differs from an empty
    // string. The indicator pointer must not be null, since it is dereferenced after the read.
    std::string text(SQLUSMALLINT column, SQLLEN *indicator) {
        std::vector<char> buffer(kLongLength + 16);
        SQLRETURN rc = SQLGetData(stmt, column, SQL_C_CHAR, buffer.data(), SQLLEN(buffer.size()), indicator);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diag();
        return *indicator == SQL_NULL_DATA ? std::string("<null>") : std::string(buffer.data());
    }
    Connection conn;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
};

// One walk over a single result: each step starts where the one before left the cursor, including
// the positions before the first row and after the last. Steps can't be reordered or removed
// without working out the later ones again.
TEST_F(Static, ScrollOrientationsLandOnTheExpectedRows) {
    ASSERT_EQ(direct(kHundredRows), SQL_SUCCESS) << diag();
    struct Step {
        SQLSMALLINT orientation;
        SQLLEN offset;
        SQLRETURN rc;
        long row; // expected n of the current row, when rc succeeds
    };
    // PRIOR from row 1 ends before the start, so the following NEXT gives row 1 again; after LAST,
    // NEXT ends past the end and PRIOR returns to 100. Negative absolute offsets count from the
    // end: -10 is 100 - 10 + 1 = 91. From there -5 gives 86, +10 gives 96, and another +10 would
    // be 106, so no data. ABSOLUTE -101 ends before the start, from where RELATIVE 3 gives row 3.
    const Step steps[] = {
        {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1},      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 2},
        {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 1},     {SQL_FETCH_PRIOR, 0, SQL_NO_DATA, 0},
        {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1},      {SQL_FETCH_LAST, 0, SQL_SUCCESS, 100},
        {SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0},      {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 100},
        {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 1},     {SQL_FETCH_ABSOLUTE, 42, SQL_SUCCESS, 42},
        {SQL_FETCH_ABSOLUTE, -1, SQL_SUCCESS, 100}, {SQL_FETCH_ABSOLUTE, -10, SQL_SUCCESS, 91},
        {SQL_FETCH_RELATIVE, -5, SQL_SUCCESS, 86}, {SQL_FETCH_RELATIVE, 10, SQL_SUCCESS, 96},
        {SQL_FETCH_RELATIVE, 10, SQL_NO_DATA, 0}, {SQL_FETCH_ABSOLUTE, 101, SQL_NO_DATA, 0},
        {SQL_FETCH_ABSOLUTE, 5, SQL_SUCCESS, 5},  {SQL_FETCH_ABSOLUTE, -101, SQL_NO_DATA, 0},
        {SQL_FETCH_RELATIVE, 3, SQL_SUCCESS, 3},  {SQL_FETCH_ABSOLUTE, 0, SQL_NO_DATA, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE("orientation " + std::to_string(s.orientation) + " offset " + std::to_string(s.offset));
        // Fatal, because a step that lands wrongly would make the results of the later steps
        // meaningless.
        ASSERT_EQ(SQLFetchScroll(stmt, s.orientation, s.offset), s.rc) << diag();
        // After SQL_NO_DATA there is no current row, so neither the column nor the row number is
        // read.
        if (s.rc == SQL_SUCCESS) {
            EXPECT_EQ(currentN(), s.row);
            SQLULEN number = 0;
            ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_NUMBER, &number, 0, nullptr), SQL_SUCCESS) << diag();
            EXPECT_EQ(number, SQLULEN(s.row));
        }
    }
}

TEST_F(Static, CachedRowsReadAllTypesAndNulls) {
    ASSERT_EQ(direct(kHundredRows), SQL_SUCCESS) << diag();
    // Backwards from the end, so every row comes from the cache and not from the server stream.
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_LAST, 0), SQL_SUCCESS) << diag();
    for (long n = 100; n >= 1; --n) {
        SCOPED_TRACE("row " + std::to_string(n));
        SQLLEN ind = 0;
        ASSERT_EQ(currentN(), n);
        // The row number picks how column 2 is read: even rows as narrow text, odd rows as wide
        // text, and multiples of 7 as NULL.
        if (n % 7 != 0 && n % 2 == 0) {
            EXPECT_EQ(text(2, &ind), "row" + std::to_string(n));
        } else if (n % 7 != 0) {
            SQLWCHAR wide[16];
            // The size is in bytes even for wide text. The longest value here is "row" with two
            // digits, well within 16 units.
            ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_WCHAR, wide, sizeof wide, &ind), SQL_SUCCESS) << diag();
            EXPECT_EQ(toUtf8(wide), "row" + std::to_string(n));
        } else {
            // NULL is NULL in every C type (one type per row: a column is read once).
            const SQLSMALLINT types[] = {SQL_C_CHAR, SQL_C_SLONG, SQL_C_WCHAR, SQL_C_DOUBLE, SQL_C_BINARY};
            char buffer[32];
            // n / 7 runs from 1 to 14 over the NULL rows, so the remainder goes through all five
            // types. Row 98, for example, gives 14 % 5 = 4, which is SQL_C_BINARY.
            ASSERT_EQ(SQLGetData(stmt, 2, types[(n / 7) % 5], buffer, sizeof buffer, &ind), SQL_SUCCESS) << diag();
            EXPECT_EQ(ind, SQL_NULL_DATA);
        }
        double d = 0;
        ASSERT_EQ(SQLGetData(stmt, 3, SQL_C_DOUBLE, &d, 0, &ind), SQL_SUCCESS) << diag();
        // Multiples of 1.5 fit both numeric(10,2) and a double exactly, so the comparison loses
        // nothing to rounding.
        EXPECT_DOUBLE_EQ(d, n * 1.5);
        SQL_DATE_STRUCT day = {};
        ASSERT_EQ(SQLGetData(stmt, 4, SQL_C_TYPE_DATE, &day, 0, &ind), SQL_SUCCESS) << diag();
        // Row 100 is 10 April 2024, so the year is the same for all the rows.
        EXPECT_EQ(day.year, 2024);
        unsigned char bytes[4] = {};
        ASSERT_EQ(SQLGetData(stmt, 5, SQL_C_BINARY, bytes, sizeof bytes, &ind), SQL_SUCCESS) << diag();
        EXPECT_EQ(ind, 1);
        // The query writes n as two hex digits and decodes them to one byte: 10 becomes '0a' and
        // then the byte 10. Up to 100 the value fits in that byte.
        EXPECT_EQ(bytes[0], n);
        char digits[16];
        // currentN() has already read column 1 to its end. Asking again after column 5 must
        // deliver the value anew, this time as text, and not SQL_NO_DATA.
        ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, digits, sizeof digits, &ind), SQL_SUCCESS) << diag();
        EXPECT_STREQ(digits, std::to_string(n).c_str());
        SQLRETURN rc = SQLFetchScroll(stmt, SQL_FETCH_PRIOR, 0);
        // PRIOR from row 1 leaves the result, so the last pass expects SQL_NO_DATA.
        ASSERT_EQ(rc, n == 1 ? SQL_NO_DATA : SQL_SUCCESS) << diag();
    }
    SQL_DATE_STRUCT day = {};
    SQLLEN ind = 0;
    // The loop left the cursor before the first row, and an absolute fetch brings it back. Row 31
    // is 1 January plus 31 days, which crosses into February and so checks month and day.
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 31), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLGetData(stmt, 4, SQL_C_TYPE_DATE, &day, 0, &ind), SQL_SUCCESS) << diag();
    EXPECT_EQ(day.month, 2);
    EXPECT_EQ(day.day, 1);
}

TEST_F(Static, LongValueIsCutToTheCellLimitWithAWarning) {
    ASSERT_EQ(direct(kHundredRows), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 50), SQL_SUCCESS) << diag();
    // Larger than the whole value, so the cut seen below can't come from the application's buffer.
    std::vector<char> buffer(kLongLength + 16);
    SQLLEN ind = 0;
    ASSERT_EQ(SQLGetData(stmt, 6, SQL_C_CHAR, buffer.data(), SQLLEN(buffer.size()), &ind), SQL_SUCCESS_WITH_INFO);
    // The indicator gives the length of what was cached, 4096, and not the 70000 characters held
    // by the server.
    EXPECT_EQ(ind, 4096);
    EXPECT_EQ(std::string(buffer.data()), std::string(4096, 'x'));
    // Fetched straight after SQLGetData, before another call on the statement replaces the
    // warning.
    std::vector<DiagRecord> records = diagnostics(SQL_HANDLE_STMT, stmt);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].state, "HY000");
    EXPECT_NE(all(records).find("shorter than the value on the server"), std::string::npos) << all(records);
}

TEST_F(Static, LongValueIsWholeWithALargerCellLimitAndReadsInPieces) {
    disconnect();
    // The limit is part of the connection string, so the test has to reconnect. 100000 is above
    // the 70000 characters of row 50, which therefore stays whole in the cache.
    connect(";SCLCBL=100000");
    ASSERT_EQ(direct(kHundredRows), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 50), SQL_SUCCESS) << diag();
    std::string whole;
    char piece[1000];
    SQLLEN ind = 0;
    SQLRETURN rc;
    // Repeated calls on one column continue where the last stopped. A piece holds 999 characters
    // and a terminator, so 70000 characters take 70 full pieces and one of 70, after which
    // SQL_NO_DATA ends the loop. The full pieces return SQL_SUCCESS_WITH_INFO, which is why the
    // body accepts any success code.
    while ((rc = SQLGetData(stmt, 6, SQL_C_CHAR, piece, sizeof piece, &ind)) != SQL_NO_DATA) {
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diag();
        // Appends up to the terminator. The indicator is no use as the piece's length, since it
        // can report all that was left before the call.
        whole += piece;
    }
    EXPECT_EQ(whole, std::string(kLongLength, 'x'));
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_PRIOR, 0), SQL_SUCCESS) << diag();
    SQLLEN len = 0;
    // Moving to another row starts the column afresh; the exhausted read of row 50 must not carry
    // over.
    EXPECT_EQ(text(6, &len), "short49");
}

TEST_F(Static, RowsetsWithBoundColumnsAndRowStatus) {
    // The bound arrays and the status array all need this many elements, because a fetch writes
    // one entry for each row of the rowset.
    constexpr SQLULEN kRowset = 8;
    SQLINTEGER n[kRowset];
    char t[kRowset][16];
    SQLLEN nInd[kRowset], tInd[kRowset];
    SQLUSMALLINT status[kRowset];
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(direct(kHundredRows), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, n, 0, nInd), SQL_SUCCESS) << diag();
    // With column-wise binding the buffer length is also the stride: row i of the rowset is
    // written at t[i], 16 bytes after the row before.
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, t, sizeof t[0], tInd), SQL_SUCCESS) << diag();
    struct Step {
        SQLSMALLINT orientation;
        SQLLEN offset;
        long first;   // n of the rowset's first row
        SQLULEN rows; // rows in the rowset
    };
    // LAST shows the last full rowset, starting at 100 - 8 + 1 = 93. ABSOLUTE 97 finds only rows
    // 97 to 100. PRIOR then steps back a whole rowset from its start, 97 - 8 = 89, not by the four
    // rows fetched, and RELATIVE -80 moves that start to 9.
    const Step steps[] = {
        {SQL_FETCH_NEXT, 0, 1, 8},      {SQL_FETCH_NEXT, 0, 9, 8},      {SQL_FETCH_LAST, 0, 93, 8},
        {SQL_FETCH_ABSOLUTE, 97, 97, 4}, {SQL_FETCH_PRIOR, 0, 89, 8},    {SQL_FETCH_RELATIVE, -80, 9, 8},
        {SQL_FETCH_FIRST, 0, 1, 8},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE("orientation " + std::to_string(s.orientation) + " offset " + std::to_string(s.offset));
        ASSERT_EQ(SQLFetchScroll(stmt, s.orientation, s.offset), SQL_SUCCESS) << diag();
        ASSERT_EQ(fetched, s.rows);
        for (SQLULEN i = 0; i < kRowset; ++i) {
            // Past the end of a short rowset only the status is defined by the fetch; n and t may
            // still hold rows of an earlier one.
            if (i >= s.rows) {
                EXPECT_EQ(status[i], SQL_ROW_NOROW) << i;
                continue;
            }
            long expect = s.first + long(i);
            EXPECT_EQ(status[i], SQL_ROW_SUCCESS) << i;
            EXPECT_EQ(n[i], expect);
            // For NULL only the indicator counts, as the text buffer isn't filled with a value.
            if (expect % 7 == 0)
                EXPECT_EQ(tInd[i], SQL_NULL_DATA);
            else
                EXPECT_EQ(std::string(t[i]), "row" + std::to_string(expect));
        }
        // The first row of the rowset is the current one for SQLGetData.
        EXPECT_EQ(currentN(), s.first);
    }
    // Moving before the start clamps to row 1 with a warning.
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 3), SQL_SUCCESS) << diag();
    // A full step back from row 3 would start at 3 - 8 = -5. Some rows do exist before row 3, so
    // the rowset starts at row 1 instead of returning SQL_NO_DATA.
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_PRIOR, 0), SQL_SUCCESS_WITH_INFO) << diag();
    EXPECT_EQ(n[0], 1);
    EXPECT_EQ(diagnostics(SQL_HANDLE_STMT, stmt).at(0).state, "01S06");
}

TEST_F(Static, EmptyResultRowCountAndReuse) {
    // A series from 1 to 0 has no rows, yet it is a result with an open cursor: the fetches report
    // SQL_NO_DATA and SQLCloseCursor still succeeds.
    ASSERT_EQ(direct("SELECT n FROM generate_series(1, 0) AS g(n)"), SQL_SUCCESS) << diag();
    EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_NO_DATA) << diag();
    EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_LAST, 0), SQL_NO_DATA) << diag();
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS) << diag();

    ASSERT_EQ(direct(kHundredRows), SQL_SUCCESS) << diag();
    // The diagnostics header carries the cached rows only where the driver says it counts a static
    // cursor's rows; a SELECT's row count stays unknown, as for a forward-only cursor.
    SQLUINTEGER attributes2 = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLGetInfo(conn.dbc(), SQL_STATIC_CURSOR_ATTRIBUTES2, &attributes2, sizeof attributes2, nullptr)));
    // Neither of the two accepted answers, so a call that succeeds without writing the variable is
    // noticed.
    SQLLEN cursorRows = -7;
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_CURSOR_ROW_COUNT, &cursorRows, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(cursorRows, (attributes2 & (SQL_CA2_CRC_EXACT | SQL_CA2_CRC_APPROXIMATE)) ? 100 : 0);
    SQLLEN count = 0;
    ASSERT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS) << diag();
    EXPECT_EQ(count, -1);
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_LAST, 0), SQL_SUCCESS) << diag();
    EXPECT_EQ(currentN(), 100);
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS) << diag();

    // The same statement runs again, and the connection is free for another statement meanwhile.
    ASSERT_EQ(direct("SELECT n FROM generate_series(1, 5) AS g(n) ORDER BY n"), SQL_SUCCESS) << diag();
    SQLHSTMT other = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, conn.dbc(), &other), SQL_SUCCESS);
    std::u16string q = toU16("SELECT 7");
    ASSERT_EQ(SQLExecDirectW(other, w(q), SQL_NTS), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, other));
    ASSERT_EQ(SQLFetch(other), SQL_SUCCESS);
    SQLFreeHandle(SQL_HANDLE_STMT, other);
    // The other statement has run and been freed in between, and the open static cursor must still
    // scroll over its own rows.
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 5), SQL_SUCCESS) << diag();
    EXPECT_EQ(currentN(), 5);
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_PRIOR, 0), SQL_SUCCESS) << diag();
    EXPECT_EQ(currentN(), 4);
    // Closing is needed before the cursor type can change. The handle itself stays usable.
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << diag();

    // Forward-only again on the same handle.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0),
              SQL_SUCCESS);
    ASSERT_EQ(direct("SELECT 3"), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    EXPECT_EQ(currentN(), 3);
    // A forward-only cursor can't go back to the first row, so the same call that worked on the
    // static cursor must now fail.
    EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_ERROR);
    EXPECT_FALSE(diagnostics(SQL_HANDLE_STMT, stmt).empty());
}

TEST_F(Static, PreparedStatementIsCachedAtEveryExecution) {
    std::u16string text = toU16("SELECT n FROM generate_series(1, ?) AS g(n) ORDER BY n");
    ASSERT_EQ(SQLPrepareW(stmt, w(text), SQL_NTS), SQL_SUCCESS) << diag();
    // Bound by address: the driver reads limit at each SQLExecute, so assigning to it is enough
    // and no new binding is needed. It has to stay in scope until the last execution.
    SQLINTEGER limit = 0;
    SQLLEN limitInd = 0;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &limit, 0, &limitInd),
              SQL_SUCCESS)
        << diag();
    // The sizes grow, drop to nothing and grow again, so rows left over from an earlier execution
    // would show up as a wrong last row or as data in the empty result.
    for (SQLINTEGER rows : {4, 9, 0, 2}) {
        SCOPED_TRACE(rows);
        limit = rows;
        ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diag();
        if (rows == 0) {
            EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_LAST, 0), SQL_NO_DATA) << diag();
        } else {
            ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_LAST, 0), SQL_SUCCESS) << diag();
            EXPECT_EQ(currentN(), rows);
            ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diag();
            EXPECT_EQ(currentN(), 1);
        }
        // SQLExecute needs the previous cursor closed. SQL_CLOSE drops the result but keeps the
        // prepared text and the parameter binding for the next pass.
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << diag();
    }
}

TEST_F(Static, EveryResultOfABatchIsCached) {
    ASSERT_EQ(direct("SELECT 1; SELECT n FROM generate_series(1, 3) AS g(n) ORDER BY n"), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_LAST, 0), SQL_SUCCESS) << diag();
    EXPECT_EQ(currentN(), 1);
    // Moves from the one-row result to the second one, which must be scrollable in its own right.
    ASSERT_EQ(SQLMoreResults(stmt), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_LAST, 0), SQL_SUCCESS) << diag();
    EXPECT_EQ(currentN(), 3);
    // Counted from the end of three rows, -3 is 3 - 3 + 1 = 1, the first row.
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, -3), SQL_SUCCESS) << diag();
    EXPECT_EQ(currentN(), 1);
}

// A cursor type the server cannot scroll fails with a diagnostic rather than a bare error.
TEST_F(Static, KeysetCursorFailsWithADiagnostic) {
    // The driver may accept the type or replace it with a warning; both count as success here.
    SQLRETURN rc =
        SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diag();
    ASSERT_TRUE(SQL_SUCCEEDED(direct("SELECT n FROM generate_series(1, 3) AS g(n)"))) << diag();
    rc = SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0);
    // Either outcome passes: the scroll works, or it fails and leaves at least one diagnostic
    // record.
    if (rc == SQL_ERROR)
        EXPECT_FALSE(diagnostics(SQL_HANDLE_STMT, stmt).empty());
    else
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diag();
}

} // namespace
