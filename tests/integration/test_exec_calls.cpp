// SQLExecDirect, SQLPrepare, SQLExecute, SQLRowCount and SQLMoreResults through the Driver
// Manager against the test server: row counts of each statement kind, SQL_NO_DATA for a change
// of no rows, re-execution of prepared texts, the order and cursor-state rules, several results
// of one text, escape clauses and quoted markers in what goes to the server, and the text
// workarounds of preparation.
#include "odbcharness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gptest;

namespace {

// Runs SQL on one connection per test and compares return codes, SQLSTATEs, row counts and fetched
// rows with what is expected. SetUp opens a plain connection; a test that needs connection options
// calls connectWith again, which frees the statements made so far, so handles have to be allocated
// after it. allocate records each handle in statements_, and those are freed before the connection
// is closed and deleted. Tests that need data call makeTable, whose temporary table belongs to the
// session and is gone after a reconnect.
class ExecCalls : public ::testing::Test {
protected:
    // A failed ASSERT inside connectWith returns from connectWith alone; the wrapper carries the
    // stop up to here, and the test body is then skipped.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(connectWith("")); }
    // GoogleTest calls this even when SetUp failed fatally, so conn_ may be null or may not have
    // reached a connection. Statements go first because they belong to the connection.
    void TearDown() override {
        for (SQLHSTMT s : statements_)
            SQLFreeHandle(SQL_HANDLE_STMT, s);
        statements_.clear();
        if (conn_ && conn_->connected())
            SQLDisconnect(conn_->dbc());
        delete conn_;
    }
    // Replaces the connection of the test. The extra text is a run of options with a leading
    // semicolon, as in ";WORKAROUNDS2=65536", or empty. If a check fails, conn_ already points to
    // the new object, so TearDown can still delete it. Callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    void connectWith(const std::string &extra) {
        if (conn_) {
            for (SQLHSTMT s : statements_)
                SQLFreeHandle(SQL_HANDLE_STMT, s);
            // Without this the freed handles would stay in the list and TearDown would free them a
            // second time.
            statements_.clear();
            SQLDisconnect(conn_->dbc());
            delete conn_;
        }
        conn_ = new Connection;
        ASSERT_TRUE(conn_->ok());
        SQLRETURN rc = conn_->driverConnect(md5ConnectionString(extra));
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << all(diagnostics(SQL_HANDLE_DBC, conn_->dbc()));
    }
    // ASSERT macros need a void function, so a failed allocation is recorded with EXPECT and the
    // test goes on with the handle it got.
    SQLHSTMT allocate() {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, conn_->dbc(), &stmt), SQL_SUCCESS)
            << all(diagnostics(SQL_HANDLE_DBC, conn_->dbc()));
        statements_.push_back(stmt);
        return stmt;
    }
    // Passes the length in UTF-16 units instead of SQL_NTS. The return code goes back unchecked,
    // since several tests expect the preparation to fail.
    static SQLRETURN prepare(SQLHSTMT stmt, const std::string &sql) {
        std::u16string text = toU16(sql);
        return SQLPrepareW(stmt, w(text), SQLINTEGER(text.size()));
    }
    static SQLLEN rowCount(SQLHSTMT stmt) {
        // A start value that no test expects, so a call that reports success without writing the
        // count is told apart from a real -1 or 0.
        SQLLEN n = -99;
        EXPECT_EQ(SQLRowCount(stmt, &n), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
        return n;
    }
    static std::string firstState(SQLHSTMT stmt) { return firstStateOf(stmt); }
    // The first column of every row of the open result, as text.
    static std::vector<std::string> column1(SQLHSTMT stmt) {
        // Reading starts where the cursor stands: after one earlier SQLFetch the first row is
        // missing from the list. The cursor is still open at the end, so a plain connection needs
        // a close, or SQLMoreResults up to SQL_NO_DATA, before the next execution.
        std::vector<std::string> rows;
        for (;;) {
            SQLRETURN rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA)
                break;
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << all(diagnostics(SQL_HANDLE_STMT, stmt));
            if (!SQL_SUCCEEDED(rc))
                break;
            // Values read by this helper have to fit in 255 UTF-16 units and the terminator.
            SQLWCHAR buffer[256];
            SQLLEN length = 0;
            rc = SQLGetData(stmt, 1, SQL_C_WCHAR, buffer, sizeof buffer, &length);
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << all(diagnostics(SQL_HANDLE_STMT, stmt));
            // The length is in bytes and a unit has two: "r2" gives 4, so two units are converted.
            // The null test comes first because SQL_NULL_DATA is a negative marker, not a length.
            rows.push_back(length == SQL_NULL_DATA ? "NULL" : toUtf8(buffer, length / 2));
        }
        return rows;
    }
    // Fills exec_t with (1, 'r1'), (2, 'r2') and so on. Its ASSERTs end only this function, so
    // callers wrap it in ASSERT_NO_FATAL_FAILURE. An INSERT opens no cursor, so the handle is used
    // again without a close.
    void makeTable(SQLHSTMT stmt, int rows) {
        ASSERT_EQ(execDirect(stmt, "CREATE TEMP TABLE exec_t (a int, b varchar(20))"), SQL_SUCCESS)
            << all(diagnostics(SQL_HANDLE_STMT, stmt));
        for (int i = 1; i <= rows; ++i) {
            ASSERT_EQ(execDirect(stmt, "INSERT INTO exec_t VALUES (" + std::to_string(i) + ", 'r" +
                                           std::to_string(i) + "')"),
                      SQL_SUCCESS)
                << all(diagnostics(SQL_HANDLE_STMT, stmt));
            EXPECT_EQ(rowCount(stmt), 1);
        }
    }
    Connection &conn() { return *conn_; }

private:
    Connection *conn_ = nullptr;
    std::vector<SQLHSTMT> statements_;
};

TEST_F(ExecCalls, RowCountsOfEachStatementKindAndNoDataForAChangeOfNoRows) {
    SQLHSTMT stmt = allocate();
    ASSERT_NO_FATAL_FAILURE(makeTable(stmt, 3));
    // The cases run in order on the same rows 1, 2 and 3, so moving one changes the counts behind
    // it. The first UPDATE meets rows 2 and 3; the INSERT copies three rows as 11, 12 and 13; the
    // DELETE with a > 10 removes those three again. A query has the count -1, even when it finds
    // no row.
    struct Case {
        const char *sql;
        SQLRETURN rc;
        SQLLEN rows;
    } cases[] = {
        {"UPDATE exec_t SET b = 'x' WHERE a >= 2", SQL_SUCCESS, 2},
        {"UPDATE exec_t SET b = 'y' WHERE a > 100", SQL_NO_DATA, 0},
        {"DELETE FROM exec_t WHERE a = 100", SQL_NO_DATA, 0},
        {"INSERT INTO exec_t SELECT a + 10, b FROM exec_t", SQL_SUCCESS, 3},
        {"DELETE FROM exec_t WHERE a > 10", SQL_SUCCESS, 3},
        {"SELECT a FROM exec_t", SQL_SUCCESS, -1},
        {"  (SELECT a FROM exec_t WHERE a > 100)", SQL_SUCCESS, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(execDirect(stmt, c.sql), c.rc) << all(diagnostics(SQL_HANDLE_STMT, stmt));
        // SQL_NO_DATA is not an error: the count can still be read and is 0.
        EXPECT_EQ(rowCount(stmt), c.rows);
        // Closes the cursor that the SELECT cases leave open. SQLFreeStmt with SQL_CLOSE also
        // succeeds when there is no cursor, as after an UPDATE, where SQLCloseCursor would report
        // 24000.
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    }
    EXPECT_EQ(adminQuery("SELECT 1"), "1");
}

TEST_F(ExecCalls, ResultOfExecDirectIsFetchedAndTheNextExecDirectReplacesIt) {
    SQLHSTMT stmt = allocate();
    ASSERT_NO_FATAL_FAILURE(makeTable(stmt, 3));
    ASSERT_EQ(execDirect(stmt, "SELECT b FROM exec_t ORDER BY a"), SQL_SUCCESS)
        << all(diagnostics(SQL_HANDLE_STMT, stmt));
    SQLSMALLINT columns = 0;
    EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
    EXPECT_EQ(columns, 1);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
    // SQLExecDirect on an open cursor is a cursor-state error; the cursor stays usable.
    EXPECT_EQ(execDirect(stmt, "SELECT 1"), SQL_ERROR);
    EXPECT_EQ(firstState(stmt), "24000");
    // Row r1 was fetched before the refused call. Getting r2 and r3 now shows that the refusal
    // neither moved the cursor nor replaced its result.
    EXPECT_EQ(column1(stmt), (std::vector<std::string>{"r2", "r3"}));
    // SQLCloseCursor fails without an open cursor, so success here also shows that reading to the
    // last row did not close it.
    EXPECT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    ASSERT_EQ(execDirect(stmt, "SELECT a FROM exec_t WHERE a = 3"), SQL_SUCCESS);
    EXPECT_EQ(column1(stmt), std::vector<std::string>{"3"});
}

TEST_F(ExecCalls, PreparedTextRunsAgainAndExecDirectTextDoesNot) {
    SQLHSTMT stmt = allocate();
    ASSERT_NO_FATAL_FAILURE(makeTable(stmt, 2));
    ASSERT_EQ(prepare(stmt, "UPDATE exec_t SET a = a + 10"), SQL_SUCCESS)
        << all(diagnostics(SQL_HANDLE_STMT, stmt));
    // An UPDATE opens no cursor, so the rounds need no close between them. Each adds 10 to both
    // rows: 1 and 2 become 11 and 12, then 21 and 22, then 31 and 32, which is why the smallest
    // value is 31 below.
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
        EXPECT_EQ(rowCount(stmt), 2);
    }
    SQLHSTMT query = allocate();
    ASSERT_EQ(execDirect(query, "SELECT min(a) FROM exec_t"), SQL_SUCCESS);
    EXPECT_EQ(column1(query), std::vector<std::string>{"31"});

    // A prepared SELECT opens its cursor at each execution; at the end of its results it is
    // prepared again and executes once more.
    ASSERT_EQ(prepare(stmt, "SELECT a FROM exec_t ORDER BY a"), SQL_SUCCESS)
        << all(diagnostics(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA) << "a prepared statement has no results yet";
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
        EXPECT_EQ(rowCount(stmt), -1);
        EXPECT_EQ(column1(stmt), (std::vector<std::string>{"31", "32"}));
        // This call ends the results and with them the cursor. Without it the SQLExecute of the
        // second round would be refused with 24000, as the check after the loop shows.
        EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
    }
    // Executing with the cursor open is refused.
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_EQ(firstState(stmt), "24000");
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << "closing keeps the preparation";
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);

    // The text of SQLExecDirect is not a preparation.
    ASSERT_EQ(execDirect(stmt, "UPDATE exec_t SET a = a - 1"), SQL_SUCCESS);
    // SQLExecDirect also gave up the SELECT prepared earlier on this handle, so there is nothing
    // left to execute: HY010 is the function sequence error.
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_EQ(firstState(stmt), "HY010");
}

TEST_F(ExecCalls, SameTextPreparedAgainGoesToTheServerOnlyWithTheWorkaround) {
    // The connection preserves cursors over commits, so a text SQLPrepare already prepared is
    // taken as it is: the server does not see it again, even after its table went.
    for (const char *extra : {"", ";WORKAROUNDS2=16384"}) {
        SCOPED_TRACE(extra);
        // Both passes start with a new session, so the temporary table can be created again under
        // the same name.
        ASSERT_NO_FATAL_FAILURE(connectWith(extra));
        SQLHSTMT other = allocate();
        ASSERT_NO_FATAL_FAILURE(makeTable(other, 1));
        // A second handle is needed: dropping the table through stmt would replace the prepared
        // text whose reuse is tested here.
        SQLHSTMT stmt = allocate();
        ASSERT_EQ(prepare(stmt, "SELECT a FROM exec_t"), SQL_SUCCESS)
            << all(diagnostics(SQL_HANDLE_STMT, stmt));
        ASSERT_EQ(execDirect(other, "DROP TABLE exec_t"), SQL_SUCCESS)
            << all(diagnostics(SQL_HANDLE_STMT, other));
        // The empty option string is the plain connection. There the second SQLPrepare succeeds
        // although the table is gone, and the error appears at SQLExecute. With the option the
        // same call reports the missing table itself.
        if (*extra) {
            EXPECT_EQ(prepare(stmt, "SELECT a FROM exec_t"), SQL_ERROR);
            EXPECT_EQ(firstState(stmt), "42S02");
        } else {
            EXPECT_EQ(prepare(stmt, "SELECT a FROM exec_t"), SQL_SUCCESS)
                << all(diagnostics(SQL_HANDLE_STMT, stmt));
            EXPECT_EQ(SQLExecute(stmt), SQL_ERROR) << "the server finds the table gone at execution";
        }
        // A different text is always prepared.
        EXPECT_EQ(prepare(stmt, "SELECT b FROM exec_t"), SQL_ERROR);
    }
}

TEST_F(ExecCalls, MarkerAfterForUpdateIsAParameter) {
    SQLHSTMT stmt = allocate();
    ASSERT_NO_FATAL_FAILURE(makeTable(stmt, 3));
    SQLINTEGER limit = 2;
    // One binding serves both passes, because neither a new preparation nor SQL_CLOSE removes it.
    // The address is read at execution, so limit has to outlive the calls.
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &limit, 0, nullptr),
              SQL_SUCCESS);
    for (bool prepared : {true, false}) {
        SCOPED_TRACE(prepared ? "prepared" : "direct");
        const std::string sql = "SELECT a FROM exec_t ORDER BY a FOR UPDATE LIMIT ?";
        // The code means different things in the two passes: for a prepared text only the
        // preparation is done, while the direct text has already run. The prepared branch
        // therefore replaces rc with the result of SQLExecute.
        SQLRETURN rc = prepared ? prepare(stmt, sql) : execDirect(stmt, sql);
        if (prepared) {
            ASSERT_EQ(rc, SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
            SQLSMALLINT params = 0;
            EXPECT_EQ(SQLNumParams(stmt, &params), SQL_SUCCESS);
            EXPECT_EQ(params, 1);
            rc = SQLExecute(stmt);
        }
        ASSERT_EQ(rc, SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
        // With 2 bound to the marker, LIMIT keeps the first two of the three rows.
        EXPECT_EQ(column1(stmt), (std::vector<std::string>{"1", "2"}));
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    }
}

TEST_F(ExecCalls, RowCountOfAParameterArrayIsTheSumOfItsSets) {
    SQLHSTMT stmt = allocate();
    ASSERT_NO_FATAL_FAILURE(makeTable(stmt, 3));
    // One value per parameter set. a <= 2 changes two rows and a <= 1 changes one, so the expected
    // count is 2 + 1 = 3. The second pass counts the same, since the server counts matched rows
    // even if b is 'p' already.
    SQLINTEGER limits[2] = {2, 1};
    // The attribute takes the number itself in the pointer argument, not the address of a number.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, limits, 0, nullptr),
              SQL_SUCCESS);
    for (bool prepared : {true, false}) {
        SCOPED_TRACE(prepared ? "prepared" : "direct");
        const std::string sql = "UPDATE exec_t SET b = 'p' WHERE a <= ?";
        SQLRETURN rc = prepared ? prepare(stmt, sql) : execDirect(stmt, sql);
        if (prepared) {
            ASSERT_EQ(rc, SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
            rc = SQLExecute(stmt);
        }
        EXPECT_EQ(rc, SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
        EXPECT_EQ(rowCount(stmt), 3);
    }
}

TEST_F(ExecCalls, OpenCursorIsClosedForANewExecutionWithTheWorkaround) {
    ASSERT_NO_FATAL_FAILURE(connectWith(";WORKAROUNDS2=65536"));
    SQLHSTMT stmt = allocate();
    ASSERT_EQ(prepare(stmt, "SELECT 7"), SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS);
    // The cursor of the first execution is still open. On a plain connection this call gives
    // 24000; with the option the old cursor is closed and the text runs again.
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(column1(stmt), std::vector<std::string>{"7"});
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS);
    // column1 and SQLExecute both leave a cursor open, so the calls from here on meet one too:
    // SQLExecDirect over the result of SELECT 7, and SQLPrepare over that of SELECT 9.
    EXPECT_EQ(execDirect(stmt, "SELECT 8"), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(column1(stmt), std::vector<std::string>{"8"});
    ASSERT_EQ(execDirect(stmt, "SELECT 9"), SQL_SUCCESS);
    EXPECT_EQ(prepare(stmt, "SELECT 10"), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS);
    EXPECT_EQ(column1(stmt), std::vector<std::string>{"10"});
}

TEST_F(ExecCalls, SeveralResultsOfOneTextComeOneByOne) {
    SQLHSTMT stmt = allocate();
    ASSERT_NO_FATAL_FAILURE(makeTable(stmt, 2));
    // The return code and the open cursor belong to the first SELECT. The UPDATE and the last
    // SELECT are reached through SQLMoreResults, in the order of the text.
    ASSERT_EQ(execDirect(stmt, "SELECT a FROM exec_t ORDER BY a; UPDATE exec_t SET b = 'z'; SELECT 'last'"),
              SQL_SUCCESS)
        << all(diagnostics(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(column1(stmt), (std::vector<std::string>{"1", "2"}));
    ASSERT_EQ(SQLMoreResults(stmt), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
    // The UPDATE has no condition and meets both rows. Its result has a count but no cursor, so
    // nothing is fetched before moving on.
    EXPECT_EQ(rowCount(stmt), 2);
    ASSERT_EQ(SQLMoreResults(stmt), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(rowCount(stmt), -1);
    EXPECT_EQ(column1(stmt), std::vector<std::string>{"last"});
    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
    // Asking again behind the last result gives SQL_NO_DATA once more, not a sequence error.
    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
    // The statement is free for the next text.
    ASSERT_EQ(execDirect(stmt, "SELECT count(*) FROM exec_t WHERE b = 'z'"), SQL_SUCCESS);
    // Both rows hold 'z', so the UPDATE in the middle of the text took effect.
    EXPECT_EQ(column1(stmt), std::vector<std::string>{"2"});
}

TEST_F(ExecCalls, FailureInALaterStatementComesWithItsResult) {
    SQLHSTMT stmt = allocate();
    // SQL_SUCCESS speaks for the first result only; the missing table is not reported until
    // SQLMoreResults reaches its statement.
    ASSERT_EQ(execDirect(stmt, "SELECT 'first'; SELECT * FROM exec_no_such_table; SELECT 'never'"),
              SQL_SUCCESS)
        << all(diagnostics(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(column1(stmt), std::vector<std::string>{"first"});
    EXPECT_EQ(SQLMoreResults(stmt), SQL_ERROR);
    EXPECT_EQ(firstState(stmt), "42S02");
    // Ends what is left of the failed text, so that the handle takes a new one.
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(execDirect(stmt, "SELECT 'again'"), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(column1(stmt), std::vector<std::string>{"again"});
}

TEST_F(ExecCalls, PreparedTextOfSeveralStatementsRunsAgainAfterItsLastResult) {
    SQLHSTMT stmt = allocate();
    ASSERT_EQ(prepare(stmt, "SELECT 1; SELECT 2"), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
        EXPECT_EQ(column1(stmt), std::vector<std::string>{"1"});
        ASSERT_EQ(SQLMoreResults(stmt), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
        EXPECT_EQ(column1(stmt), std::vector<std::string>{"2"});
        // Reaching the end puts the statement back into its prepared state; if a round stopped at
        // the second result, the next SQLExecute would meet an open cursor.
        EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
    }
}

TEST_F(ExecCalls, TextWorkaroundsReachTheServer) {
    // Ordering expressions become hidden result columns; back quotes are dropped.
    ASSERT_NO_FATAL_FAILURE(connectWith(";WORKAROUNDS=1073741824;WORKAROUNDS2=1"));
    SQLHSTMT stmt = allocate();
    ASSERT_NO_FATAL_FAILURE(makeTable(stmt, 3));
    // Both orders put the largest a first. In the first case a * -1 gives -3 for r3 and -1 for r1,
    // so r3 comes first; in the second LIMIT 2 then cuts off r1.
    struct Case {
        const char *sql;
        std::vector<std::string> rows;
    } cases[] = {
        {"SELECT `b` FROM exec_t ORDER BY a * -1, b DESC", {"r3", "r2", "r1"}},
        // A comma inside the select list's parentheses is no column; LIMIT stays after ORDER BY.
        {"SELECT coalesce(b, 'none') FROM exec_t ORDER BY a DESC LIMIT 2", {"r3", "r2"}},
    };
    for (const Case &c : cases)
        for (bool prepared : {false, true}) {
            SCOPED_TRACE(prepared ? "prepared" : "direct");
            SCOPED_TRACE(c.sql);
            const std::string sql = c.sql;
            if (prepared) {
                ASSERT_EQ(prepare(stmt, sql), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
                ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
            } else {
                ASSERT_EQ(execDirect(stmt, sql), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
            }
            // The first case orders by two expressions, so a count of 3 would show that the added
            // columns are visible to the application.
            SQLSMALLINT columns = 0;
            EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
            EXPECT_EQ(columns, 1) << "the ordering columns stay hidden";
            EXPECT_EQ(column1(stmt), c.rows);
            // The next pass runs on the same handle, and an open cursor would make it fail with
            // 24000.
            EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        }
}

TEST_F(ExecCalls, EscapesAreTranslatedAndQuotedMarkersStayText) {
    SQLHSTMT stmt = allocate();
    // No parameter is bound in this test, so a question mark wrongly taken for a marker would
    // leave the execution without a value. The cases put one into a string, both kinds of comment,
    // a quoted name and a dollar-quoted string. The line break in the third case ends its comment.
    struct Case {
        const char *sql;
        const char *value;
    } cases[] = {
        {"SELECT {fn UCASE('abc')}", "ABC"},
        {"SELECT {d '2024-02-29'}", "2024-02-29"},
        {"SELECT '?' -- is this a marker?\n", "?"},
        {"SELECT /* ? */ 'a?b' AS \"q?\"", "a?b"},
        {"SELECT $$?$$", "?"},
        {"select 'lower case kind'", "lower case kind"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_EQ(execDirect(stmt, c.sql), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
        EXPECT_EQ(column1(stmt), std::vector<std::string>{c.value});
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    }
    // With escape processing off the clause goes to the server as it stands, which refuses it.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_NOSCAN, reinterpret_cast<SQLPOINTER>(SQL_NOSCAN_ON), 0),
              SQL_SUCCESS)
        << all(diagnostics(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(execDirect(stmt, "SELECT {fn UCASE('abc')}"), SQL_ERROR);
}

TEST_F(ExecCalls, FailuresLeaveTheStatementUsable) {
    SQLHSTMT stmt = allocate();
    // Each text goes through the same steps: it fails directly, fails at preparation, leaves
    // nothing for SQLExecute, and then a good text runs on the same handle.
    struct Case {
        const char *sql;
        const char *state;
    } cases[] = {
        {"SELECT * FROM exec_no_such_table", "42S02"},
        {"SELEC 1", "42000"},
        {"DELETE FROM exec_no_such_table WHERE CURRENT OF", "42000"},
        {"SELECT {fn NOSUCHFUNCTION(1)}", "42000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(execDirect(stmt, c.sql), SQL_ERROR);
        EXPECT_EQ(firstState(stmt), c.state) << all(diagnostics(SQL_HANDLE_STMT, stmt));
        EXPECT_EQ(prepare(stmt, c.sql), SQL_ERROR);
        EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
        EXPECT_EQ(firstState(stmt), "HY010") << "a failed preparation leaves nothing to execute";
        ASSERT_EQ(execDirect(stmt, "SELECT 'ok'"), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
        EXPECT_EQ(column1(stmt), std::vector<std::string>{"ok"});
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    }
}

TEST_F(ExecCalls, ForUpdateAddedByTheWorkaroundIsDroppedWhereTheServerRefusesIt) {
    ASSERT_NO_FATAL_FAILURE(connectWith(";WORKAROUNDS=2147483648"));
    SQLHSTMT stmt = allocate();
    ASSERT_NO_FATAL_FAILURE(makeTable(stmt, 2));
    SQLHSTMT locking = allocate();
    // Asks for an updatable result on this handle alone. The other statements keep the default,
    // read-only concurrency, which the end of the test relies on.
    ASSERT_EQ(
        SQLSetStmtAttr(locking, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0),
        SQL_SUCCESS)
        << all(diagnostics(SQL_HANDLE_STMT, locking));
    // DISTINCT cannot be locked: the server refuses the added clause, the text is prepared as given.
    ASSERT_EQ(prepare(locking, "SELECT DISTINCT b FROM exec_t"), SQL_SUCCESS)
        << all(diagnostics(SQL_HANDLE_STMT, locking));
    // The text was prepared in the end, so the server's refusal of the first attempt must not
    // remain as a diagnostic.
    EXPECT_TRUE(diagnostics(SQL_HANDLE_STMT, locking).empty()) << all(diagnostics(SQL_HANDLE_STMT, locking));
    // Accepts SQL_SUCCESS_WITH_INFO too, the code that comes with a lowered concurrency, as the
    // next test shows.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(locking))) << all(diagnostics(SQL_HANDLE_STMT, locking));
    EXPECT_EQ(column1(locking).size(), 2u);
    EXPECT_EQ(SQLFreeStmt(locking, SQL_CLOSE), SQL_SUCCESS);
    // stmt and locking share a connection and so a server process. Its pid limits the lock query
    // to this session, so locks of other sessions do not disturb the count.
    ASSERT_EQ(execDirect(stmt, "SELECT pg_backend_pid()"), SQL_SUCCESS);
    const std::string pid = column1(stmt).at(0);
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    // PostgreSQL takes RowShareLock on a table for SELECT FOR UPDATE, while a plain SELECT takes a
    // weaker mode. A count of 1 therefore shows that the clause was added, and 0 that it was not.
    const std::string rowLocks = "SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
                                 "WHERE c.relname = 'exec_t' AND l.mode = 'RowShareLock' AND l.pid = " +
                                 pid;
    // A plain SELECT gets the clause: its rows are locked until the transaction ends.
    ASSERT_EQ(SQLSetConnectAttr(conn().dbc(), SQL_ATTR_AUTOCOMMIT,
                                reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    ASSERT_EQ(prepare(locking, "SELECT a FROM exec_t"), SQL_SUCCESS)
        << all(diagnostics(SQL_HANDLE_STMT, locking));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(locking))) << all(diagnostics(SQL_HANDLE_STMT, locking));
    EXPECT_EQ(column1(locking).size(), 2u);
    EXPECT_EQ(adminQuery(rowLocks), "1");
    EXPECT_EQ(SQLFreeStmt(locking, SQL_CLOSE), SQL_SUCCESS);
    // With autocommit off the lock outlives the closed cursor; ending the transaction is what
    // releases it, and the count falls to 0.
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, conn().dbc(), SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_EQ(adminQuery(rowLocks), "0");
    // Read-only statements are left as they are.
    SQLHSTMT reading = allocate();
    ASSERT_EQ(prepare(reading, "SELECT a FROM exec_t"), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(reading)));
    EXPECT_EQ(adminQuery(rowLocks), "0");
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, conn().dbc(), SQL_ROLLBACK), SQL_SUCCESS);
}

TEST_F(ExecCalls, ConcurrencyOfAResultThatCannotBeUpdatedIsLowered) {
    ASSERT_NO_FATAL_FAILURE(makeTable(allocate(), 1));
    SQLHSTMT stmt = allocate();
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0),
              SQL_SUCCESS)
        << all(diagnostics(SQL_HANDLE_STMT, stmt));
    // A join of two tables is no updatable result, so the driver runs it with a lower concurrency
    // and says so: 01S02 means that an option value was changed.
    ASSERT_EQ(execDirect(stmt, "SELECT x.a FROM exec_t x, exec_t y"), SQL_SUCCESS_WITH_INFO)
        << all(diagnostics(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(firstState(stmt), "01S02");
    // The driver writes a full SQLULEN, so the variable must have that width.
    SQLULEN concurrency = 0;
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(concurrency, SQLULEN(SQL_CONCUR_READ_ONLY));
    // Closing the result gives the application's choice back.
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(concurrency, SQLULEN(SQL_CONCUR_VALUES));
}

// Runs its tests as an ODBC 2 application. The version goes to StatementTest, which supplies stmt,
// direct and diag; it changes the answers that ExecCalls checks for ODBC 3.
class ExecCallsOdbc2 : public StatementTest {
protected:
    ExecCallsOdbc2() : StatementTest(SQL_OV_ODBC2) {}
};

TEST_F(ExecCallsOdbc2, ChangeOfNoRowsIsSuccessAndConcurrencyStays) {
    ASSERT_EQ(direct("CREATE TEMP TABLE exec_t (a int)"), SQL_SUCCESS) << diag();
    EXPECT_EQ(direct("DELETE FROM exec_t"), SQL_SUCCESS) << "ODBC 2 knows no SQL_NO_DATA here";
    SQLLEN n = -9;
    EXPECT_EQ(SQLRowCount(stmt, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 0);
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0),
              SQL_SUCCESS)
        << all(diagnostics(SQL_HANDLE_STMT, stmt));
    // The join that gives SQL_SUCCESS_WITH_INFO and 01S02 in ODBC 3 gives plain success here, and
    // the attribute still reads SQL_CONCUR_VALUES while the result is open.
    EXPECT_EQ(direct("SELECT x.a FROM exec_t x, exec_t y"), SQL_SUCCESS) << diag();
    SQLULEN concurrency = 0;
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(concurrency, SQLULEN(SQL_CONCUR_VALUES));
}

TEST_F(ExecCalls, ArgumentErrorsOfTheTextCalls) {
    SQLHSTMT stmt = allocate();
    std::u16string text = toU16("SELECT 1");
    // A negative length other than SQL_NTS, which is -3, is no length: HY090 is the state for an
    // invalid string or buffer length.
    EXPECT_EQ(SQLExecDirectW(stmt, w(text), -7), SQL_ERROR);
    EXPECT_EQ(firstState(stmt), "HY090");
    EXPECT_EQ(SQLPrepareW(stmt, w(text), -7), SQL_ERROR);
    EXPECT_EQ(firstState(stmt), "HY090");
    // A text with no statement in it runs as the server's empty query.
    for (const char *blank : {"", "   ", "-- only a comment"}) {
        SCOPED_TRACE(blank);
        EXPECT_EQ(execDirect(stmt, blank), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
        // Starts at -1 so that the expected 0 must have been written by the call.
        SQLSMALLINT columns = -1;
        EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
        EXPECT_EQ(columns, 0);
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    }
    // A counted text is read up to its length only.
    std::u16string longer = toU16("SELECT 5 garbage");
    // The first 8 units are "SELECT 5": six letters, a space and the digit.
    ASSERT_EQ(SQLExecDirectW(stmt, w(longer), 8), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(column1(stmt), std::vector<std::string>{"5"});
}

} // namespace
