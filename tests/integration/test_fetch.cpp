// Results read through the Driver Manager: bound columns row by row and in rowsets (column-wise
// and row-wise), SQLGetData in pieces with short and long values, the result description, and the
// end of the data.
#include "odbcharness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace gptest;

namespace {

using Fetch = StatementTest;

// The ORDER BY fixes the row order that the tests compare against. Seven rows divide evenly into
// rowsets of neither 3 nor 4, so the last rowset is partly filled: 3, 3, 1 or 4, 3. Each text is
// four characters, such as "row1", which fits an eight-element buffer with its terminator.
constexpr const char *kSevenRows = "SELECT n, 'row' || n AS t FROM generate_series(1, 7) AS g(n) ORDER BY n";

TEST_F(Fetch, BoundColumnsRowByRowEndWithNoData) {
    ASSERT_EQ(direct("SELECT n, CASE WHEN n = 2 THEN NULL ELSE 'v' || n END FROM generate_series(1, 3) g(n) "
                     "ORDER BY n"),
              SQL_SUCCESS)
        << diag();
    SQLINTEGER n = 0;
    char text[16];
    SQLLEN nInd = 0, textInd = 0;
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &n, 0, &nInd), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, text, sizeof text, &textInd), SQL_SUCCESS) << diag();
    std::vector<std::string> seen;
    SQLRETURN rc;
    // For a NULL the driver reports SQL_NULL_DATA in the indicator and need not touch the buffer,
    // so textInd has to be looked at before text. On row 2 the buffer could still hold "v1" from
    // the row before.
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS)
        seen.push_back(std::to_string(n) + ":" + (textInd == SQL_NULL_DATA ? "NULL" : std::string(text)));
    EXPECT_EQ(rc, SQL_NO_DATA) << diag();
    EXPECT_EQ(seen, (std::vector<std::string>{"1:v1", "2:NULL", "3:v3"}));
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA) << "the end stays the end";
    EXPECT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS) << diag();

    // Column 2 stays bound, and the next result has only one column.
    ASSERT_EQ(direct("SELECT 1 WHERE false"), SQL_SUCCESS) << diag();
    // The result has no rows, yet the outcome is an error and not SQL_NO_DATA: the binding of
    // column 2 is held against the one-column result before the end of the data is reported.
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    EXPECT_EQ(firstState(), "07009");
    // Unbound, the empty result is the end at once.
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
    // SQL_UNBIND drops the bindings but leaves the cursor open, so this fetch reads the same
    // result that was just refused.
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA) << diag();
}

TEST_F(Fetch, ColumnWiseRowsetsWithStatusesAndRowsFetched) {
    SQLINTEGER numbers[3] = {};
    SQLLEN numberInd[3] = {};
    char texts[3][8] = {};
    SQLLEN textInd[3] = {};
    SQLUSMALLINT status[3] = {};
    SQLULEN fetched = 0;
    // Integer attributes travel as the pointer value itself, hence the cast of 3. The status array
    // and the row counter below are passed by address instead: the statement keeps those addresses
    // and writes through them on later fetches.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS)
        << diag();
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS) << diag();
    ASSERT_EQ(direct(kSevenRows), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, numbers, 0, numberInd), SQL_SUCCESS) << diag();
    // With column-wise binding the buffer length is that of one element and also the step between
    // rows, so row i lands at texts + 8 * i. Passing the size of the whole array would put the
    // second row outside it.
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, texts, sizeof texts[0], textInd), SQL_SUCCESS) << diag();

    std::vector<int> got;
    std::vector<SQLULEN> sizes;
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
        sizes.push_back(fetched);
        for (SQLULEN i = 0; i < fetched; ++i) {
            EXPECT_EQ(status[i], SQL_ROW_SUCCESS);
            EXPECT_EQ(std::string(texts[i]), "row" + std::to_string(numbers[i]));
            EXPECT_EQ(textInd[i], SQLLEN(std::strlen(texts[i])));
            got.push_back(numbers[i]);
        }
        // Only the third rowset gets here with work to do: it holds row 7 alone, so entries 1 and
        // 2 must say that there is no row.
        for (SQLULEN i = fetched; i < 3; ++i)
            EXPECT_EQ(status[i], SQL_ROW_NOROW);
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << diag();
    // A partly filled rowset still returns SQL_SUCCESS; SQL_NO_DATA comes only from the fetch
    // after it. That is why the counter has to be read to know how many array elements are valid.
    EXPECT_EQ(sizes, (std::vector<SQLULEN>{3, 3, 1}));
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(Fetch, MaxRowsEndsARowsetEarly) {
    SQLINTEGER numbers[3] = {};
    SQLUSMALLINT status[3] = {};
    SQLULEN fetched = 0;
    // Five of the seven rows are let through. With rowsets of three that makes one of 3 and one of
    // 2, so the limit falls inside a rowset and not on its edge.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS)
        << diag();
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(direct(kSevenRows), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, numbers, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    EXPECT_EQ(fetched, 3u);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    EXPECT_EQ(fetched, 2u);
    // The second rowset holds rows 4 and 5, so index 1 is the last row the limit allows.
    EXPECT_EQ(numbers[1], 5);
    EXPECT_EQ(status[2], SQL_ROW_NOROW);
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    // SQLGetData needs a single-row rowset on a forward-only cursor.
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    ASSERT_EQ(direct(kSevenRows), SQL_SUCCESS) << diag();
    // Closing the cursor does not reset statement attributes: the rowset size is still 3, which is
    // what makes the SQLGetData below fail with HY109.
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    SQLINTEGER n = 0;
    EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &n, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(), "HY109");
}

TEST_F(Fetch, ServerErrorInTheMiddleOfTheRowsFailsThatFetch) {
    // The rows evaluate to 10 / 2, 10 / 1 and then 10 / 0. Execution itself must succeed, since
    // the error is expected from the third fetch and not from here.
    ASSERT_EQ(direct("SELECT 10 / (3 - n) FROM generate_series(1, 5) g(n)"), SQL_SUCCESS) << diag();
    SQLINTEGER v = 0;
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &v, 0, nullptr), SQL_SUCCESS);
    std::vector<SQLRETURN> codes;
    SQLRETURN rc;
    // The loop goes on past SQL_ERROR to show that the next fetch returns SQL_NO_DATA and that
    // rows 4 and 5 never arrive. The limit of 10 codes stops the test from hanging if the driver
    // kept repeating the error.
    while ((rc = SQLFetch(stmt)) != SQL_NO_DATA && codes.size() < 10) {
        codes.push_back(rc);
        if (rc == SQL_ERROR) {
            EXPECT_EQ(firstState(), "22012") << diag();
        }
    }
    EXPECT_EQ(codes, (std::vector<SQLRETURN>{SQL_SUCCESS, SQL_SUCCESS, SQL_ERROR}))
        << "two rows, then the division by zero ends the result";
}

TEST_F(Fetch, ExtendedFetchFillsItsRowStatusArray) {
    SQLINTEGER numbers[4] = {};
    // SQLExtendedFetch takes its rowset size from SQL_ROWSET_SIZE, not from
    // SQL_ATTR_ROW_ARRAY_SIZE, which governs SQLFetch.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(4), 0), SQL_SUCCESS)
        << diag();
    ASSERT_EQ(direct(kSevenRows), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, numbers, 0, nullptr), SQL_SUCCESS);
    SQLULEN count = 0;
    // SQL_ROW_SUCCESS is 0, so a zeroed array would look right even if the driver never wrote it.
    // The filler 9 makes an unwritten entry fail the checks.
    SQLUSMALLINT status[4] = {9, 9, 9, 9};
    ASSERT_EQ(SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &count, status), SQL_SUCCESS) << diag();
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(numbers[3], 4);
    ASSERT_EQ(SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &count, status), SQL_SUCCESS) << diag();
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(numbers[0], 5);
    EXPECT_EQ(status[2], SQL_ROW_SUCCESS);
    EXPECT_EQ(status[3], SQL_ROW_NOROW);
    EXPECT_EQ(SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &count, status), SQL_NO_DATA);
}

TEST_F(Fetch, RowWiseRowsetsWithBindOffset) {
    // One struct holds a whole row, each value beside its indicator. Row i of a rowset is written
    // at bound address + offset + i * sizeof(Record), and the same sum applies to the indicators.
    struct Record {
        SQLINTEGER number;
        SQLLEN numberInd;
        SQLWCHAR text[8];
        SQLLEN textInd;
    };
    // Six records are needed: the second rowset starts at record 2 and may span four.
    Record records[6] = {};
    SQLULEN fetched = 0;
    SQLLEN offset = 0;
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(4), 0), SQL_SUCCESS);
    // The bind type is the distance in bytes from one row to the next, so it must be the full
    // struct size, padding included.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Record)), 0),
              SQL_SUCCESS)
        << diag();
    // The driver is given the address of offset, not its value, and reads it at each fetch.
    // Changing the variable later moves the target without binding again.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(direct(kSevenRows), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &records[0].number, 0, &records[0].numberInd), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_WCHAR, records[0].text, sizeof records[0].text, &records[0].textInd),
              SQL_SUCCESS);

    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    ASSERT_EQ(fetched, 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(records[i].number, i + 1);
        EXPECT_EQ(toUtf8(records[i].text), "row" + std::to_string(i + 1));
        EXPECT_EQ(records[i].textInd, SQLLEN(2 * 4)) << "the length of wide text in bytes";
    }
    // The second rowset lands two records further on.
    offset = 2 * sizeof(Record);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    ASSERT_EQ(fetched, 3u);
    EXPECT_EQ(records[1].number, 2) << "records before the offset are left alone";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(records[i + 2].number, i + 5);
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

TEST_F(Fetch, GetDataInPiecesOfShortAndLongValues) {
    // 1,000 characters arrive in the row; 100,000 are streamed by the driver into a long-value store.
    ASSERT_EQ(direct("SELECT repeat('abcdefghij', 100), repeat('0123456789', 10000), 'Gr\u00fc\u00dfe'"),
              SQL_SUCCESS)
        << diag();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    for (SQLUSMALLINT column : {SQLUSMALLINT(1), SQLUSMALLINT(2)}) {
        SCOPED_TRACE(column);
        size_t expected = column == 1 ? 1000 : 100000;
        std::string whole;
        // Each call delivers up to 256 characters and a terminator. The 1,000 characters take four
        // calls, with 1000, 744, 488 and 232 reported as left; the 100,000 take 391, well under
        // the limit of 1000 calls below.
        char piece[257];
        SQLLEN length = 0;
        SQLRETURN rc;
        int calls = 0;
        // The last piece returns SQL_SUCCESS, and only the call after it returns SQL_NO_DATA. That
        // call adds nothing to whole, so the loop can stop on it without losing text.
        while ((rc = SQLGetData(stmt, column, SQL_C_CHAR, piece, sizeof piece, &length)) != SQL_NO_DATA) {
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diag();
            if (rc == SQL_SUCCESS_WITH_INFO) {
                EXPECT_EQ(firstState(), "01004");
            }
            // The length is what is left of the value, or not known.
            if (length != SQL_NO_TOTAL) {
                // The reported length counts what remained before this call, so it is compared
                // before the piece is appended to whole.
                EXPECT_EQ(size_t(length), expected - whole.size());
            }
            whole += piece;
            ASSERT_LT(++calls, 1000);
        }
        EXPECT_EQ(whole.size(), expected);
        EXPECT_EQ(whole.substr(0, 12), column == 1 ? "abcdefghijab" : "012345678901");
        EXPECT_EQ(SQLGetData(stmt, column, SQL_C_CHAR, piece, sizeof piece, &length), SQL_NO_DATA);
    }
    // Wide text in pieces: whole characters per piece.
    std::u16string wide;
    SQLWCHAR piece[3];
    SQLLEN length = 0;
    SQLRETURN rc;
    while ((rc = SQLGetData(stmt, 3, SQL_C_WCHAR, piece, sizeof piece, &length)) != SQL_NO_DATA) {
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diag();
        // The cast relies on SQLWCHAR being a 16-bit unit, and the append on each piece being
        // terminated.
        wide += reinterpret_cast<char16_t *>(piece);
    }
    EXPECT_EQ(wide, u"Gr\u00fc\u00dfe");
}

TEST_F(Fetch, GetDataOfNullsNumbersAndTypeChanges) {
    ASSERT_EQ(direct("SELECT NULL::int, 42, 'abcdef'"), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    SQLINTEGER number = 7;
    SQLLEN ind = 0;
    // Reading a NULL succeeds; only the indicator tells it from a value, so number must not be
    // relied on here.
    ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &number, 0, &ind), SQL_SUCCESS) << diag();
    EXPECT_EQ(ind, SQL_NULL_DATA);
    ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_SLONG, &number, 0, &ind), SQL_SUCCESS) << diag();
    EXPECT_EQ(number, 42);
    char piece[3];
    // The three-byte buffer takes "ab" and leaves "cdef" unread. Column 3 is now in mid-value as
    // SQL_C_CHAR, which the HY003 check below depends on.
    ASSERT_EQ(SQLGetData(stmt, 3, SQL_C_CHAR, piece, sizeof piece, &ind), SQL_SUCCESS_WITH_INFO) << diag();
    EXPECT_STREQ(piece, "ab");
    SQLWCHAR wide[8];
    EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_WCHAR, wide, sizeof wide, &ind), SQL_ERROR);
    EXPECT_EQ(firstState(), "HY003") << "no change of type in mid-value";
    // A column beyond the result, and the row after the last.
    EXPECT_EQ(SQLGetData(stmt, 4, SQL_C_CHAR, piece, sizeof piece, &ind), SQL_ERROR);
    EXPECT_EQ(firstState(), "07009");
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    // Column 2 exists, but after SQL_NO_DATA the cursor is on no row, so the state is 24000 and
    // not 07009.
    EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_SLONG, &number, 0, &ind), SQL_ERROR);
    EXPECT_EQ(firstState(), "24000");
}

TEST_F(Fetch, DescribeColAndColAttributeDescribeTheResult) {
    // The casts pin down each column's type, length, precision and scale, so the expected sizes do
    // not hang on how the server types bare literals.
    ASSERT_EQ(prepare("SELECT 1::int4 AS id, 'x'::varchar(20) AS name, 1.5::numeric(10,2) AS amount, "
                      "now()::timestamp AS stamp"),
              SQL_SUCCESS)
        << diag();
    // Described before it runs.
    SQLSMALLINT count = 0;
    ASSERT_EQ(SQLNumResultCols(stmt, &count), SQL_SUCCESS) << diag();
    EXPECT_EQ(count, 4);
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diag();
    // Size and digits depend on the type: for NUMERIC(10,2) they are precision and scale, for
    // VARCHAR(20) the length and 0. The timestamp's 26 is the width of "yyyy-mm-dd
    // hh:mm:ss.ffffff", 19 characters, a point and 6 fraction digits.
    struct Case {
        SQLUSMALLINT column;
        const char *name;
        SQLSMALLINT type;
        SQLULEN size;
        SQLSMALLINT digits;
    } cases[] = {
        {1, "id", SQL_INTEGER, 10, 0},
        {2, "name", SQL_VARCHAR, 20, 0},
        {3, "amount", SQL_NUMERIC, 10, 2},
        {4, "stamp", SQL_TYPE_TIMESTAMP, 26, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SQLWCHAR name[32];
        // Digits starts at -1 because 0 is a valid answer for two of the columns and would hide an
        // output that was never written.
        SQLSMALLINT nameLength = 0, type = 0, digits = -1, nullable = -1;
        SQLULEN size = 0;
        // The buffer length and the returned name length count characters here, whereas
        // SQLColAttributeW below counts both in bytes. For "name" the two calls report 4 and 8.
        ASSERT_EQ(SQLDescribeColW(stmt, c.column, name, 32, &nameLength, &type, &size, &digits, &nullable),
                  SQL_SUCCESS)
            << diag();
        EXPECT_EQ(toUtf8(name), c.name);
        EXPECT_EQ(nameLength, SQLSMALLINT(std::strlen(c.name)));
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(digits, c.digits);

        SQLWCHAR text[32];
        SQLSMALLINT textLength = 0;
        ASSERT_EQ(SQLColAttributeW(stmt, c.column, SQL_DESC_NAME, text, sizeof text, &textLength, nullptr),
                  SQL_SUCCESS)
            << diag();
        EXPECT_EQ(toUtf8(text), c.name);
        EXPECT_EQ(textLength, SQLSMALLINT(2 * std::strlen(c.name)));
        SQLLEN numeric = 0;
        // Numeric attributes come back through the last argument, so the text buffer and its
        // length can be left out.
        ASSERT_EQ(SQLColAttributeW(stmt, c.column, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &numeric),
                  SQL_SUCCESS);
        EXPECT_EQ(numeric, c.type);
    }
    SQLLEN numeric = 0;
    // The count belongs to the whole result, so column 1 stands for no particular column here.
    ASSERT_EQ(SQLColAttributeW(stmt, 1, SQL_DESC_COUNT, nullptr, 0, nullptr, &numeric), SQL_SUCCESS);
    EXPECT_EQ(numeric, 4);
    ASSERT_EQ(SQLColAttributeW(stmt, 3, SQL_COLUMN_LENGTH, nullptr, 0, nullptr, &numeric), SQL_SUCCESS);
    EXPECT_EQ(numeric, 12) << "NUMERIC(10,2) with sign and point";
    EXPECT_EQ(SQLColAttributeW(stmt, 5, SQL_DESC_NAME, nullptr, 0, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(), "07009");
}

TEST_F(Fetch, PreparedStatementRunsAgainAfterClose) {
    ASSERT_EQ(prepare("SELECT n FROM generate_series(1, 2) g(n) ORDER BY n"), SQL_SUCCESS) << diag();
    SQLINTEGER n = 0;
    // Bound once, before the first execution: SQL_CLOSE keeps both the bindings and the prepared
    // statement, so n is filled in the second round too.
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &n, 0, nullptr), SQL_SUCCESS);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diag();
        std::vector<int> got;
        while (SQLFetch(stmt) == SQL_SUCCESS)
            got.push_back(n);
        EXPECT_EQ(got, (std::vector<int>{1, 2}));
        // The cursor has to be closed before the next SQLExecute, even though all its rows have
        // been read; reaching the end does not close it.
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << diag();
    }
}

TEST_F(Fetch, CloseCursorNeedsACursorWhereFreeStmtCloseDoesNot) {
    ASSERT_EQ(direct("CREATE TEMP TABLE fetch_close (n int)"), SQL_SUCCESS) << diag();
    ASSERT_EQ(direct("INSERT INTO fetch_close VALUES (1)"), SQL_SUCCESS) << diag();
    // An INSERT yields no result set, so there is no open cursor to close and the state is 24000.
    // SQLFreeStmt with SQL_CLOSE accepts the same situation as nothing to do.
    EXPECT_EQ(SQLCloseCursor(stmt), SQL_ERROR);
    EXPECT_EQ(firstState(), "24000");
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << diag();
    SQLSMALLINT count = -1;
    ASSERT_EQ(direct("SELECT n FROM fetch_close"), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLNumResultCols(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS) << diag();
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR) << "closed";
}

TEST_F(Fetch, ScrollingAForwardOnlyCursorIsRefused) {
    ASSERT_EQ(direct(kSevenRows), SQL_SUCCESS) << diag();
    EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << diag();
    // The cursor is open and on a row after the first call, so the refusal comes from the fetch
    // direction alone.
    EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_ERROR);
    EXPECT_EQ(firstState(), "HY106");
}

TEST_F(Fetch, ValueTooLongForABoundBufferIsCutWithAWarning) {
    ASSERT_EQ(direct("SELECT 'abcdefgh', 123456"), SQL_SUCCESS) << diag();
    // Three characters and the terminator fit, so "abcdefgh" arrives as "abc" while the indicator
    // reports the full length of 8.
    char text[4];
    SQLLEN textInd = 0;
    SQLSMALLINT small = 0;
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, text, sizeof text, &textInd), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_SSHORT, &small, 0, nullptr), SQL_SUCCESS);
    // The number does not fit a short: the row is in error, and with it the single-row fetch.
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    std::string states;
    // One fetch leaves two diagnostics, the overflow (22003) and the truncation (01004). All
    // records are searched so that the test does not depend on their order.
    for (const DiagRecord &r : diagnostics(SQL_HANDLE_STMT, stmt))
        states += r.state + " ";
    EXPECT_NE(states.find("22003"), std::string::npos) << states;
    EXPECT_NE(states.find("01004"), std::string::npos) << states;
    // Column 1 is delivered even though the row is in error because of column 2.
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(textInd, 8);
}

} // namespace

namespace {

// Runs the same fixture with ODBC 2 behaviour by handing the version to the base constructor, so
// it is chosen before the test body uses stmt.
class FetchOdbc2 : public StatementTest {
protected:
    FetchOdbc2() : StatementTest(SQL_OV_ODBC2) {}
};

// An ODBC 2 application sees the ODBC 2 date codes and may bind with them.
TEST_F(FetchOdbc2, DateCodesOfTheOldVersionInDescriptionAndBinding) {
    ASSERT_EQ(direct("SELECT timestamp '2024-02-29 12:34:56', date '2023-12-31'"), SQL_SUCCESS) << diag();
    SQLSMALLINT type = 0;
    ASSERT_EQ(SQLDescribeColW(stmt, 1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_SUCCESS);
    // The same kind of column is reported as SQL_TYPE_TIMESTAMP in the description test above; the
    // version the application declared decides which code it sees.
    EXPECT_EQ(type, SQL_TIMESTAMP);
    SQLLEN concise = 0;
    ASSERT_EQ(SQLColAttributeW(stmt, 2, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &concise), SQL_SUCCESS);
    EXPECT_EQ(concise, SQL_DATE);
    TIMESTAMP_STRUCT stamp{};
    DATE_STRUCT day{};
    // The binding uses the old C type code as well, so the mapping has to work on input to the
    // driver and not only in the descriptions it returns.
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_TIMESTAMP, &stamp, sizeof stamp, nullptr), SQL_SUCCESS)
        << all(diagnostics(SQL_HANDLE_STMT, stmt));
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_DATE, &day, sizeof day, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(stamp.year, 2024);
    EXPECT_EQ(stamp.day, 29);
    EXPECT_EQ(stamp.second, 56);
    EXPECT_EQ(day.month, 12);
}

} // namespace
