// Statements run on the test server through the Driver Manager: SQLExecDirect of commands with
// their row counts, SQLPrepare and SQLExecute by the extended protocol, server errors as
// diagnostics, and the connection staying usable for later statements and SQLEndTran.
#include "odbcharness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <unistd.h>

using namespace gptest;

namespace {

// Runs statements on the stmt and conn of StatementTest and compares what the calls report with
// what the server then holds. run suits commands that should succeed: it returns the row count and
// closes the statement; exec hands back the bare return code for tests of errors and open results.
// adminQuery works apart from conn, so it sees just what conn has committed. Each test has a table
// name of its own, dropped before and after it, while tests that create functions drop those
// themselves.
class Execute : public StatementTest {
protected:
    // A table left by an interrupted run would make CREATE TABLE fail, so the name is cleared
    // first. The base class comes before that, and if it fails the rest is skipped.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StatementTest::SetUp());
        table = perTestTable("exec");
        adminQuery("DROP TABLE IF EXISTS " + table);
    }
    // The drop comes after the base class has cleaned up, because a transaction still holding a
    // lock on the table would make it wait.
    void TearDown() override {
        StatementTest::TearDown();
        adminQuery("DROP TABLE IF EXISTS " + table);
    }
    SQLRETURN exec(const std::string &sql) { return direct(sql); }
    // Runs the text and expects success; the row count it reports.
    SQLLEN run(const std::string &sql) {
        // The text runs on the shared stmt, so a text prepared there earlier is replaced. A
        // failure is recorded with EXPECT and the test goes on.
        SQLRETURN rc = exec(sql);
        // A searched UPDATE or DELETE that touches no row answers SQL_NO_DATA.
        EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << sql << "\n" << diag();
        // No test expects -7, so it shows a count that was not written. The count has to be read
        // before SQL_CLOSE gives up the result it belongs to.
        SQLLEN count = -7;
        EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS) << diag();
        SQLFreeStmt(stmt, SQL_CLOSE);
        return count;
    }
    std::string table;
};

TEST_F(Execute, CommandsReportTheirRowCounts) {
    struct Case {
        std::string sql;
        SQLLEN count;
    };
    // Each case builds on the rows left by the ones before. One row and then ids 2 to 6 make six;
    // id > 3 meets 4, 5 and 6; deleting id 2 leaves five. An UPDATE that meets no row counts 0,
    // while CREATE and SET have no count and give -1.
    const Case cases[] = {
        {"CREATE TABLE " + table + " (id int, name varchar(20))", -1},
        {"INSERT INTO " + table + " VALUES (1, 'a')", 1},
        {"INSERT INTO " + table + " SELECT g, 'b' FROM generate_series(2, 6) g", 5},
        {"UPDATE " + table + " SET name = 'c' WHERE id > 3", 3},
        {"UPDATE " + table + " SET name = 'd' WHERE id > 100", 0},
        {"DELETE FROM " + table + " WHERE id = 2", 1},
        {"SET datestyle TO ISO", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(run(c.sql), c.count);
    }
    // These two queries compare the reported counts with the stored rows: three renamed to 'c',
    // and five left of six.
    EXPECT_EQ(adminQuery("SELECT count(*) FROM " + table + " WHERE name = 'c'"), "3");
    EXPECT_EQ(adminQuery("SELECT count(*) FROM " + table), "5");
}

TEST_F(Execute, ServerErrorsComeBackAsDiagnostics) {
    struct Case {
        std::string sql;
        std::string state;
    };
    // The three fail for different reasons: a syntax error, a missing table (42S02) and a division
    // by zero (22012), each with the SQLSTATE that ODBC has for it.
    const Case cases[] = {
        {"SELEC 1", "42000"},
        {"INSERT INTO no_such_table_here VALUES (1)", "42S02"},
        {"SELECT 1/0", "22012"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(exec(c.sql), SQL_ERROR);
        auto recs = diagnostics(SQL_HANDLE_STMT, stmt);
        // The first record is read next, so an empty list has to stop the test here.
        ASSERT_FALSE(recs.empty());
        EXPECT_EQ(recs[0].state, c.state) << all(recs);
        SQLFreeStmt(stmt, SQL_CLOSE);
        // The statement and the connection go on working after the error.
        EXPECT_EQ(run("SET datestyle TO ISO"), -1);
    }
}

TEST_F(Execute, PreparedStatementRunsRepeatedlyByTheExtendedProtocol) {
    EXPECT_EQ(run("CREATE TABLE " + table + " (id int)"), -1);
    ASSERT_EQ(prepare("INSERT INTO " + table + " SELECT g FROM generate_series(1, 4) g"), SQL_SUCCESS)
        << diag();
    // The text is prepared once and each round inserts four rows, so the table holds 3 * 4 = 12 at
    // the end.
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diag();
        SQLLEN count = 0;
        EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
        EXPECT_EQ(count, 4);
        // SQL_CLOSE gives up the result but keeps the preparation, so the next round can call
        // SQLExecute at once.
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    EXPECT_EQ(adminQuery("SELECT count(*) FROM " + table), "12");
}

TEST_F(Execute, PreparedStatementErrorAtExecution) {
    EXPECT_EQ(run("CREATE TABLE " + table + " (id int PRIMARY KEY)"), -1);
    // Preparing the INSERT does not check the key; the value 1 is stored by the first SQLExecute
    // and refused as a duplicate by the second.
    ASSERT_EQ(prepare("INSERT INTO " + table + " VALUES (1)"), SQL_SUCCESS) << diag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diag();
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    // PostgreSQL's own code for a duplicate key is 23505; the application gets 23000, the ODBC
    // state for an integrity violation.
    EXPECT_EQ(firstState(), "23000") << diag();
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ(run("SET datestyle TO ISO"), -1);
}

TEST_F(Execute, PrepareOfABadTextFailsWithTheServerError) {
    std::u16string text = toU16("SELECT FROM WHERE");
    // The server parses the text at SQLPrepare, so a syntax error shows there and not first at
    // SQLExecute.
    EXPECT_EQ(SQLPrepareW(stmt, w(text), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(firstState(), "42000") << diag();
    // The same statement handle prepares and runs a good text afterwards.
    text = toU16("SET datestyle TO ISO");
    ASSERT_EQ(SQLPrepareW(stmt, w(text), SQL_NTS), SQL_SUCCESS) << diag();
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diag();
}

TEST_F(Execute, FreeingAPreparedStatementRemovesItFromTheServer) {
    // The session's own view of its prepared statements, counted into a table.
    std::u16string text = toU16("SELECT 1");
    ASSERT_EQ(SQLPrepareW(stmt, w(text), SQL_NTS), SQL_SUCCESS) << diag();
    SQLHSTMT probe = SQL_NULL_HSTMT;
    // The probe must be on the same connection, because pg_prepared_statements lists the
    // statements of its own session only. It is a second handle because stmt is freed between the
    // two counts.
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, conn.dbc(), &probe), SQL_SUCCESS);
    std::u16string count = toU16("INSERT INTO " + table + " SELECT count(*) FROM pg_prepared_statements");
    std::u16string create = toU16("CREATE TABLE " + table + " (n int)");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirectW(probe, w(create), SQL_NTS)))
        << all(diagnostics(SQL_HANDLE_STMT, probe));
    // The first count is taken while stmt still holds its prepared SELECT 1, so the row stored is
    // 1.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirectW(probe, w(count), SQL_NTS)))
        << all(diagnostics(SQL_HANDLE_STMT, probe));
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    // Clears the freed handle, so that later cleanup does not take it for a live one.
    stmt = SQL_NULL_HSTMT;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirectW(probe, w(count), SQL_NTS)))
        << all(diagnostics(SQL_HANDLE_STMT, probe));
    SQLFreeHandle(SQL_HANDLE_STMT, probe);
    // The counts before and after the release, larger one first. If the server statement outlived
    // its handle this would read "1,1".
    EXPECT_EQ(adminQuery("SELECT string_agg(n::text, ',' ORDER BY n DESC) FROM " + table), "1,0");
}

TEST_F(Execute, ManualCommitAndRollbackAfterStatements) {
    EXPECT_EQ(run("CREATE TABLE " + table + " (id int)"), -1);
    // The table was created while autocommit was still on, so the rollback below removes the row
    // but not the table.
    ASSERT_EQ(SQLSetConnectAttrW(conn.dbc(), SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0),
              SQL_SUCCESS);
    EXPECT_EQ(run("INSERT INTO " + table + " VALUES (1)"), 1);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, conn.dbc(), SQL_ROLLBACK), SQL_SUCCESS)
        << all(diagnostics(SQL_HANDLE_DBC, conn.dbc()));
    // The INSERT reported one row, yet none is left: its count was true within the transaction
    // that was then undone.
    EXPECT_EQ(adminQuery("SELECT count(*) FROM " + table), "0");
    EXPECT_EQ(run("INSERT INTO " + table + " VALUES (2)"), 1);
    // Without the statement being closed first.
    ASSERT_TRUE(SQL_SUCCEEDED(exec("INSERT INTO " + table + " VALUES (3)")));
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, conn.dbc(), SQL_COMMIT), SQL_SUCCESS)
        << all(diagnostics(SQL_HANDLE_DBC, conn.dbc()));
    // Row 1 went with the rollback; rows 2 and 3 were inserted in the transaction that SQLEndTran
    // committed, the last one with its statement still unclosed.
    EXPECT_EQ(adminQuery("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + table), "2,3");
    SQLSetConnectAttrW(conn.dbc(), SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
}

TEST_F(Execute, TwoStatementsShareTheConnection) {
    EXPECT_EQ(run("CREATE TABLE " + table + " (id int)"), -1);
    SQLHSTMT other = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, conn.dbc(), &other), SQL_SUCCESS);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(SQL_SUCCEEDED(exec("INSERT INTO " + table + " VALUES (1)"))) << diag();
        std::u16string text = toU16("INSERT INTO " + table + " VALUES (2)");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirectW(other, w(text), SQL_NTS)))
            << all(diagnostics(SQL_HANDLE_STMT, other));
        SQLLEN count = 0;
        // Read after the other statement has run, so the count must be kept per statement and not
        // per connection.
        EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
        EXPECT_EQ(count, 1);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, other);
    // Three rounds with one row from each of the two statements.
    EXPECT_EQ(adminQuery("SELECT count(*) FROM " + table), "6");
}

TEST_F(Execute, CancelFromAnotherThreadStopsARunningQuery) {
    // The process id in the marker keeps test processes that run at the same time on one machine
    // from finding each other's query.
    std::string marker = "cancel_probe_" + std::to_string(getpid());
    // The thread uses stmt and marker by reference, so it has to be joined while both still exist.
    // It is started first because the exec below blocks until the query ends.
    std::thread canceller([&] {
        // Waits until the server runs the query, then cancels it through a second connection.
        for (int i = 0; i < 200; ++i) {
            // The search text contains the marker too, so the polling session excludes itself by
            // its pid; without that it would find itself and cancel too early.
            if (adminQuery("SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%" + marker +
                           "%' AND state = 'active' AND pid <> pg_backend_pid()") == "1")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Reached after at most 200 waits of 50 ms, about 10 seconds plus the polling queries, and
        // even if the query was not seen.
        SQLCancel(stmt);
    });
    SQLRETURN rc = exec("SELECT pg_sleep(30), '" + marker + "'");
    // Joins before the first ASSERT: returning from the test with a joinable thread would
    // terminate the whole program.
    canceller.join();
    EXPECT_EQ(rc, SQL_ERROR);
    auto recs = diagnostics(SQL_HANDLE_STMT, stmt);
    ASSERT_FALSE(recs.empty());
    // HY008 is the ODBC state for a cancelled operation.
    EXPECT_EQ(recs[0].state, "HY008") << all(recs);
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ(run("SET datestyle TO ISO"), -1);
}

// The text of column n of the current row, or "NULL".
std::string columnText(SQLHSTMT stmt, SQLUSMALLINT n) {
    // Enough for the short values of these tests; a longer text would be cut to 255 characters.
    char buffer[256] = {};
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(stmt, n, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
    // An error comes back as text in angle brackets, so the comparison in the caller fails and
    // prints the cause.
    if (!SQL_SUCCEEDED(rc))
        return "<" + all(diagnostics(SQL_HANDLE_STMT, stmt)) + ">";
    return indicator == SQL_NULL_DATA ? "NULL" : std::string(buffer);
}

TEST_F(Execute, SelectIsDescribedAndItsRowsFetched) {
    for (bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "SQLPrepare and SQLExecute" : "SQLExecDirect");
        std::u16string text = toU16("SELECT g AS id, 'r' || g AS name, NULL::numeric(10,2) AS amount "
                                    "FROM generate_series(1, 3) g ORDER BY g");
        if (prepared) {
            ASSERT_EQ(SQLPrepareW(stmt, w(text), SQL_NTS), SQL_SUCCESS) << diag();
            SQLSMALLINT before = 0;
            // Asked before SQLExecute: the columns of a prepared SELECT are known without running
            // it.
            ASSERT_EQ(SQLNumResultCols(stmt, &before), SQL_SUCCESS) << diag();
            EXPECT_EQ(before, 3) << "described at prepare";
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diag();
        } else {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirectW(stmt, w(text), SQL_NTS))) << diag();
        }
        SQLSMALLINT columns = 0;
        ASSERT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS) << diag();
        ASSERT_EQ(columns, 3);
        SQLWCHAR name[32];
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQLDescribeColW(stmt, 1, name, 32, &nameLength, &type, &size, &digits, &nullable),
                  SQL_SUCCESS);
        EXPECT_EQ(toUtf8(name), "id");
        EXPECT_EQ(type, SQL_INTEGER);
        // For NUMERIC the size is the precision and the digits are the scale, so numeric(10,2)
        // gives 10 and 2 although its values here are all null.
        ASSERT_EQ(SQLDescribeColW(stmt, 3, name, 32, &nameLength, &type, &size, &digits, &nullable),
                  SQL_SUCCESS);
        EXPECT_EQ(toUtf8(name), "amount");
        EXPECT_EQ(type, SQL_NUMERIC);
        EXPECT_EQ(size, 10u);
        EXPECT_EQ(digits, 2);
        std::string rows;
        SQLRETURN rc;
        // The loop ends on any code but SQL_SUCCESS, so rc is checked afterwards to tell the end
        // of the rows from an error.
        while ((rc = SQLFetch(stmt)) == SQL_SUCCESS)
            rows += columnText(stmt, 1) + "/" + columnText(stmt, 2) + "/" + columnText(stmt, 3) + ";";
        EXPECT_EQ(rc, SQL_NO_DATA) << diag();
        EXPECT_EQ(rows, "1/r1/NULL;2/r2/NULL;3/r3/NULL;");
        EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
        SQLFreeStmt(stmt, SQL_CLOSE);
        // The connection is free for the next statement.
        EXPECT_EQ(run("SET datestyle TO ISO"), -1);
    }
}

TEST_F(Execute, ClosingASelectWithUnreadRowsLeavesTheConnectionUsable) {
    ASSERT_TRUE(SQL_SUCCEEDED(exec("SELECT g FROM generate_series(1, 5000) g"))) << diag();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    EXPECT_EQ(columnText(stmt, 1), "1");
    // A second statement needs the wire while the first still has rows on it.
    SQLHSTMT other = SQL_NULL_HSTMT;
    // A second handle on the same connection, since running the text on stmt would meet its open
    // cursor.
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, conn.dbc(), &other), SQL_SUCCESS);
    std::u16string text = toU16("SELECT 42");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirectW(other, w(text), SQL_NTS)))
        << all(diagnostics(SQL_HANDLE_STMT, other));
    ASSERT_EQ(SQLFetch(other), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, other));
    EXPECT_EQ(columnText(other, 1), "42");
    SQLFreeHandle(SQL_HANDLE_STMT, other);
    // The first statement's rows are still there.
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    // The first statement goes on with row 2, so no row was lost or repeated while the other one
    // used the connection.
    EXPECT_EQ(columnText(stmt, 1), "2");
    // Two of the 5000 rows were read; closing has to deal with the other 4998 before the
    // connection can serve the next command.
    EXPECT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    EXPECT_EQ(run("SET datestyle TO ISO"), -1);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, conn.dbc(), SQL_COMMIT), SQL_SUCCESS)
        << all(diagnostics(SQL_HANDLE_DBC, conn.dbc()));
}

TEST_F(Execute, MaxRowsLimitsTheRowsOfASelect) {
    for (bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "SQLPrepare and SQLExecute" : "SQLExecDirect");
        // The limit is passed as the pointer value itself and applies to later executions on this
        // handle, prepared or direct.
        ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_MAX_ROWS, (SQLPOINTER)2, 0), SQL_SUCCESS);
        std::u16string text = toU16("SELECT g FROM generate_series(1, 10) g");
        if (prepared) {
            ASSERT_EQ(SQLPrepareW(stmt, w(text), SQL_NTS), SQL_SUCCESS) << diag();
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diag();
        } else {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirectW(stmt, w(text), SQL_NTS))) << diag();
        }
        int rows = 0;
        while (SQLFetch(stmt) == SQL_SUCCESS)
            ++rows;
        EXPECT_EQ(rows, 2);
        SQLFreeStmt(stmt, SQL_CLOSE);
        // 0 means no limit, so the next pass starts from the default again.
        ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_MAX_ROWS, (SQLPOINTER)0, 0), SQL_SUCCESS);
    }
    // A text that ends in a semicolon keeps one statement.
    ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_MAX_ROWS, (SQLPOINTER)3, 0), SQL_SUCCESS);
    ASSERT_EQ(exec("SELECT g FROM generate_series(1, 10) g;"), SQL_SUCCESS) << diag();
    int rows = 0;
    while (SQLFetch(stmt) == SQL_SUCCESS)
        ++rows;
    EXPECT_EQ(rows, 3);
    // An empty statement behind the semicolon would show up here as a second result.
    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA) << diag();
}

TEST_F(Execute, SeveralStatementsInOneTextGiveSeveralResults) {
    EXPECT_EQ(run("CREATE TABLE " + table + " (id int)"), -1);
    // Three statements give three results in order: the INSERT with count 2, the SELECT with one
    // row, the DELETE with count 2. SQLMoreResults moves from one to the next.
    ASSERT_TRUE(SQL_SUCCEEDED(exec("INSERT INTO " + table + " VALUES (1), (2); SELECT count(*) FROM " +
                                   table + "; DELETE FROM " + table)))
        << diag();
    SQLLEN count = 0;
    EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(SQLMoreResults(stmt), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    EXPECT_EQ(columnText(stmt, 1), "2");
    // The SELECT is left after its single row, without fetching to SQL_NO_DATA first;
    // SQLMoreResults gives up whatever remains of the current result.
    ASSERT_EQ(SQLMoreResults(stmt), SQL_SUCCESS) << diag();
    EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
    // The DELETE in the text was carried out as well, so no row is left.
    EXPECT_EQ(adminQuery("SELECT count(*) FROM " + table), "0");
}

TEST_F(Execute, ExtendedColumnMetadataDescribesBaseColumns) {
    EXPECT_EQ(run("CREATE TABLE " + table + " (id serial UNIQUE, name varchar(10) NOT NULL, note text)"), -1);
    // The option belongs to the connection string, so the connection is opened anew. The statement
    // is freed before that and allocated again after it; the table is an ordinary one and survives
    // the change of session.
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(conn.dbc());
    ASSERT_TRUE(SQL_SUCCEEDED(conn.driverConnect(md5ConnectionString(";ExtendedColumnMetadata=1"))))
        << all(diagnostics(SQL_HANDLE_DBC, conn.dbc()));
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, conn.dbc(), &stmt), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(exec("SELECT id, name, note, name, 1 + id FROM " + table))) << diag();
    // Drops a schema prefix, since the column attribute holds the bare table name. Without a dot
    // find gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    std::string bare = table.substr(table.find('.') + 1);
    struct Case {
        SQLUSMALLINT column;
        SQLLEN nullable;
        SQLLEN autoUnique;
        std::string table;
    };
    // A serial column is NOT NULL and draws its values from a sequence, hence no nulls and
    // auto-unique for id. The expression 1 + id has no base column, so its table name is empty and
    // its nullability unknown.
    const Case cases[] = {
        {1, SQL_NO_NULLS, SQL_TRUE, bare},
        {2, SQL_NO_NULLS, SQL_FALSE, bare},
        {3, SQL_NULLABLE, SQL_FALSE, bare},
        {4, SQL_NO_NULLS, SQL_FALSE, bare}, // selected twice: described like its first occurrence
        {5, SQL_NULLABLE_UNKNOWN, SQL_FALSE, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.column);
        SQLLEN value = -1;
        ASSERT_TRUE(
            SQL_SUCCEEDED(SQLColAttributeW(stmt, c.column, SQL_DESC_NULLABLE, nullptr, 0, nullptr, &value)))
            << diag();
        EXPECT_EQ(value, c.nullable);
        // Set back to -1 so that the value read for the previous attribute cannot pass for this
        // one.
        value = -1;
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLColAttributeW(stmt, c.column, SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, &value)));
        EXPECT_EQ(value, c.autoUnique);
        SQLWCHAR name[128] = {};
        SQLSMALLINT length = 0;
        // A character attribute goes into the buffer, whose size is given in bytes, while the two
        // numeric ones above go through the last argument.
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLColAttributeW(stmt, c.column, SQL_DESC_TABLE_NAME, name, sizeof name, &length, nullptr)));
        EXPECT_EQ(toUtf8(name), c.table);
    }
}

TEST_F(Execute, ServerNoticesComeBackAsWarnings) {
    SQLRETURN rc = exec("DO $$ BEGIN RAISE NOTICE 'first note'; RAISE NOTICE 'second note'; END $$");
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    std::string texts;
    // The texts are joined and searched, so the order and the exact wording of the records do not
    // matter. 01000 is the general warning state.
    for (const DiagRecord &r : diagnostics(SQL_HANDLE_STMT, stmt)) {
        EXPECT_EQ(r.state, "01000");
        texts += r.text + "\n";
    }
    EXPECT_NE(texts.find("first note"), std::string::npos) << texts;
    EXPECT_NE(texts.find("second note"), std::string::npos) << texts;
    SQLFreeStmt(stmt, SQL_CLOSE);
    // A notice raised before an error: the error fails the statement.
    EXPECT_EQ(exec("DO $$ BEGIN RAISE NOTICE 'about to fail'; RAISE EXCEPTION 'it failed'; END $$"),
              SQL_ERROR);
    // The notice may have a record of its own beside the error, so all records are searched for
    // the error text.
    bool failed = false;
    for (const DiagRecord &r : diagnostics(SQL_HANDLE_STMT, stmt))
        failed = failed || r.text.find("it failed") != std::string::npos;
    EXPECT_TRUE(failed) << diag();
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ(run("SET datestyle TO ISO"), -1);
}

TEST_F(Execute, ReturnValueCallRunsWithItsInputAsALiteral) {
    std::string function = table + "_inc";
    EXPECT_EQ(run("CREATE FUNCTION " + function + "(n int) RETURNS int LANGUAGE sql AS 'SELECT n + 1'"), -1);
    SQLINTEGER result = 0, input = 41;
    SQLLEN resultLength = 0, inputLength = 0;
    // Parameters are numbered by their markers from left to right: the return value in front of
    // the call is 1, the argument is 2.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                               &result, 0, &resultLength)));
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &input, 0, &inputLength)));
    SQLRETURN rc = exec("{? = call " + function + "(?)}");
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diag();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    // The function's value arrives as a row of the result: 41 + 1 = 42.
    EXPECT_EQ(columnText(stmt, 1), "42");
    SQLFreeStmt(stmt, SQL_CLOSE);
    // The bindings point to local variables, so they are removed before the test ends.
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // TearDown drops the table but knows nothing of the function.
    adminQuery("DROP FUNCTION IF EXISTS " + function + "(int)");
}

TEST_F(Execute, QueryTimeoutCancelsTheQueryAndTheConnectionGoesOn) {
    // The limit is in seconds. The query would sleep for 20, so it can end early only by being
    // cancelled.
    ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)1, 0), SQL_SUCCESS) << diag();
    EXPECT_EQ(exec("SELECT pg_sleep(20)"), SQL_ERROR);
    auto recs = diagnostics(SQL_HANDLE_STMT, stmt);
    ASSERT_FALSE(recs.empty());
    // HYT00 tells a timeout from a cancel by the application, which gives HY008.
    EXPECT_EQ(recs[0].state, "HYT00") << all(recs);
    SQLFreeStmt(stmt, SQL_CLOSE);
    // 0 turns the timeout off, so it does not apply to the next text.
    ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)0, 0), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(exec("SELECT 7"))) << diag();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    EXPECT_EQ(columnText(stmt, 1), "7");
}

TEST_F(Execute, StatementFreedInsideAFailedTransactionLeavesNoServerStatement) {
    EXPECT_EQ(run("CREATE TABLE " + table + " (id int PRIMARY KEY)"), -1);
    ASSERT_EQ(SQLSetConnectAttrW(conn.dbc(), SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0),
              SQL_SUCCESS);
    // The second round repeats the first on a new handle, so that anything left behind by the
    // first would show.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(prepare("INSERT INTO " + table + " VALUES (1)"), SQL_SUCCESS) << diag();
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diag();
        SQLFreeStmt(stmt, SQL_CLOSE);
        EXPECT_EQ(SQLExecute(stmt), SQL_ERROR) << "duplicate key: the transaction fails";
        // The handle is freed while the transaction is failed. PostgreSQL refuses ordinary
        // commands until the rollback, so the server statement cannot be removed by SQL at this
        // point.
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        stmt = SQL_NULL_HSTMT;
        // Ends the failed transaction and takes back row 1, without which the first INSERT of the
        // next round would already be a duplicate.
        SQLEndTran(SQL_HANDLE_DBC, conn.dbc(), SQL_ROLLBACK);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, conn.dbc(), &stmt), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(exec("SELECT count(*) FROM pg_prepared_statements"))) << diag();
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
        // The freed INSERT is gone from the session, and the direct query leaves no prepared
        // statement of its own to be counted.
        EXPECT_EQ(columnText(stmt, 1), "0");
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    SQLEndTran(SQL_HANDLE_DBC, conn.dbc(), SQL_COMMIT);
    SQLSetConnectAttrW(conn.dbc(), SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
}

TEST_F(Execute, FailedCallLeavesNoTransactionOpen) {
    EXPECT_EQ(run("CREATE TABLE " + table + " (id int)"), -1);
    // A call runs inside a transaction of its own (for the cursors it may return).
    EXPECT_EQ(exec("{call no_such_procedure_here(1)}"), SQL_ERROR);
    auto recs = diagnostics(SQL_HANDLE_STMT, stmt);
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs[0].state, "42000") << all(recs);
    SQLFreeStmt(stmt, SQL_CLOSE);
    // With autocommit on, a transaction left open by the failed call would swallow this INSERT,
    // and the count taken from outside would be 0.
    EXPECT_EQ(run("INSERT INTO " + table + " VALUES (5)"), 1);
    // Committed at once: the failed call's transaction was rolled back, not left open.
    EXPECT_EQ(adminQuery("SELECT count(*) FROM " + table), "1");
}

TEST_F(Execute, PreparedTextNotPreparedOnTheServerIsDescribedOnDemand) {
    // Two statements in one text are not prepared on the server: the description runs them.
    std::u16string text = toU16("SELECT 1 AS first, 'x' AS second; SELECT 2");
    ASSERT_EQ(SQLPrepareW(stmt, w(text), SQL_NTS), SQL_SUCCESS) << diag();
    SQLSMALLINT columns = 0;
    // The count is that of the first statement, which has two columns; the second has one.
    ASSERT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS) << diag();
    EXPECT_EQ(columns, 2);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diag();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    EXPECT_EQ(columnText(stmt, 1), "1");
    // This is the end of the first result only; the second SELECT is still waiting behind
    // SQLMoreResults.
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    ASSERT_EQ(SQLMoreResults(stmt), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    EXPECT_EQ(columnText(stmt, 1), "2");
    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
}

TEST_F(Execute, CallWithAnOutputParameterIsPreparedWithoutItsMarker) {
    std::string function = table + "_twice";
    // b is an OUT parameter, so the server's function takes a alone and returns b, although the
    // call below has two markers.
    EXPECT_EQ(run("CREATE FUNCTION " + function + "(a int, OUT b int) LANGUAGE sql AS 'SELECT a * 2'"), -1);
    SQLINTEGER input = 21, output = 0;
    SQLLEN inputLength = 0, outputLength = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &input, 0, &inputLength)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                               &output, 0, &outputLength)));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The binding holds the address of input, so a new value is enough: 21 gives 42 and, in
        // the second round, 22 gives 44.
        input = 21 + round;
        ASSERT_TRUE(SQL_SUCCEEDED(exec("{call " + function + "(?, ?)}"))) << diag();
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
        EXPECT_EQ(columnText(stmt, 1), std::to_string(2 * input));
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // The signature names the input type alone, since PostgreSQL does not need OUT parameters to
    // identify a function.
    adminQuery("DROP FUNCTION IF EXISTS " + function + "(int)");
}

TEST_F(Execute, CloseWithUnreadRowsCancelsWhenAskedTo) {
    // Both settings must look the same to the application; they may differ only in how the unread
    // rows are got rid of.
    for (const char *option : {";CancelOnStatementClose=1", ";CancelOnStatementClose=0"}) {
        SCOPED_TRACE(option);
        // The option is read at connection time, so each pass frees its statement, disconnects and
        // connects again.
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(conn.dbc());
        ASSERT_TRUE(SQL_SUCCEEDED(conn.driverConnect(md5ConnectionString(option))))
            << all(diagnostics(SQL_HANDLE_DBC, conn.dbc()));
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, conn.dbc(), &stmt), SQL_SUCCESS);
        // Far more rows than one buffer holds.
        ASSERT_TRUE(SQL_SUCCEEDED(exec("SELECT g, repeat('x', 100) FROM generate_series(1, 200000) g")))
            << diag();
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
        // One row of 200000 was read, so a great many are still to come when the cursor is closed.
        EXPECT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS) << diag();
        // If rows of the old query were still on the connection, this text would fail or return
        // one of them instead of 3.
        ASSERT_TRUE(SQL_SUCCEEDED(exec("SELECT 3"))) << diag();
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
        EXPECT_EQ(columnText(stmt, 1), "3");
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

TEST_F(Execute, PreparingAgainReplacesTheServerStatement) {
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        // The query counts the session's prepared statements, itself included, and adds n: round 1
        // gives 1 + 1 = 2, round 2 gives 2 + 1 = 3. If the statement of round 1 were kept, round 2
        // would give 4.
        ASSERT_EQ(prepare("SELECT " + std::to_string(n) + " + count(*) FROM pg_prepared_statements"),
                  SQL_SUCCESS)
            << diag();
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diag();
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
        // Only this statement's own server statement exists.
        EXPECT_EQ(columnText(stmt, 1), std::to_string(n + 1));
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

TEST_F(Execute, ExecDirectAfterAPrepareOnTheSameHandle) {
    ASSERT_EQ(prepare("SELECT 1"), SQL_SUCCESS) << diag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diag();
    SQLFreeStmt(stmt, SQL_CLOSE);
    // The direct text must run in place of the prepared one: reading 2, not 1, shows that the old
    // preparation was not executed.
    ASSERT_TRUE(SQL_SUCCEEDED(exec("SELECT 2"))) << diag();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    EXPECT_EQ(columnText(stmt, 1), "2");
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ(run("SET datestyle TO ISO"), -1);
}

TEST_F(Execute, ErrorBehindTheFirstReplyFailsTheExecutionOneLaterFailsTheFetch) {
    for (bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "SQLPrepare and SQLExecute" : "SQLExecDirect");
        // Runs the text in the way the current pass asks for. If SQLPrepare fails its code is
        // returned at once, so the caller sees one result whichever call failed.
        auto start = [&](const std::string &sql) {
            std::u16string text = toU16(sql);
            if (!prepared)
                return SQLExecDirectW(stmt, w(text), SQL_NTS);
            SQLRETURN rc = SQLPrepareW(stmt, w(text), SQL_NTS);
            return SQL_SUCCEEDED(rc) ? SQLExecute(stmt) : rc;
        };
        EXPECT_EQ(start("SELECT 1/0"), SQL_ERROR);
        EXPECT_EQ(firstState(), "22012") << diag();
        SQLFreeStmt(stmt, SQL_CLOSE);
        // The rows are computed as 6/(2 - g): g = 1 gives 6, and g = 2 divides by zero. One good
        // row is therefore on its way before the error, so the execution succeeds and the second
        // fetch fails.
        ASSERT_TRUE(SQL_SUCCEEDED(start("SELECT 6/(2 - g) FROM generate_series(1, 3) g"))) << diag();
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
        EXPECT_EQ(columnText(stmt, 1), "6");
        EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
        EXPECT_EQ(firstState(), "22012") << diag();
        SQLFreeStmt(stmt, SQL_CLOSE);
        EXPECT_EQ(run("SET datestyle TO ISO"), -1);
    }
}

TEST_F(Execute, NoticesDuringACommandKeepItsRowCount) {
    EXPECT_EQ(run("CREATE TABLE " + table + " (id int)"), -1);
    std::string function = table + "_note";
    EXPECT_EQ(run("CREATE FUNCTION " + function +
                  "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE NOTICE 'row %', NEW.id; RETURN NEW; "
                  "END $$"),
              -1);
    // The trigger fires once per inserted row, so an INSERT of three rows raises three notices
    // before the command completes.
    EXPECT_EQ(run("CREATE TRIGGER note BEFORE INSERT ON " + table + " FOR EACH ROW EXECUTE FUNCTION " +
                  function + "()"),
              -1);
    for (bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "SQLPrepare and SQLExecute" : "SQLExecDirect");
        std::u16string text = toU16("INSERT INTO " + table + " SELECT g FROM generate_series(1, 3) g");
        SQLRETURN rc;
        if (prepared) {
            ASSERT_EQ(SQLPrepareW(stmt, w(text), SQL_NTS), SQL_SUCCESS) << diag();
            rc = SQLExecute(stmt);
        } else {
            rc = SQLExecDirectW(stmt, w(text), SQL_NTS);
        }
        EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << diag();
        auto recs = diagnostics(SQL_HANDLE_STMT, stmt);
        // One record per row's notice. They turn the return code into SQL_SUCCESS_WITH_INFO but
        // must neither change the count of 3 nor appear as results of their own.
        EXPECT_EQ(recs.size(), 3u) << all(recs);
        SQLLEN count = 0;
        EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
        EXPECT_EQ(count, 3);
        EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // Three rows from each of the two passes.
    EXPECT_EQ(adminQuery("SELECT count(*) FROM " + table), "6");
    // The trigger on the table depends on the function, so the server would refuse to drop the
    // function first.
    adminQuery("DROP TABLE IF EXISTS " + table);
    adminQuery("DROP FUNCTION IF EXISTS " + function + "()");
}

TEST_F(Execute, LongValuesLargerThanTheBufferAreBoundWhole) {
    EXPECT_EQ(run("CREATE TABLE " + table + " (n int, body text)"), -1);
    std::u16string text = toU16("INSERT INTO " + table + " VALUES (?, ?)");
    SQLINTEGER n = 1;
    // This length tells the driver that the value is not in memory yet and will be sent with
    // SQLPutData during execution. It is read at SQLExecute, so the variable must live until then.
    SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(0);
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, nullptr)));
    // The pointer value 2 is no address. For a parameter sent at execution it is a token that
    // SQLParamData hands back to say which value is wanted.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 400000,
                                               0, (SQLPOINTER)2, 0, &atExec)));
    ASSERT_EQ(SQLPrepareW(stmt, w(text), SQL_NTS), SQL_SUCCESS) << diag();
    // Also a whole value bound in place, longer than the channel's buffer.
    std::string whole(200000, 'w');
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        n = round + 1;
        SQLRETURN rc = SQLExecute(stmt);
        ASSERT_EQ(rc, SQL_NEED_DATA) << diag();
        SQLPOINTER token = nullptr;
        // This first call names the parameter that needs data and has to come before SQLPutData;
        // the next one, after the pieces, ends the value and runs the statement.
        ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
        // Three pieces of 100000 characters make one value of 300000, of the letter a in the first
        // round and b in the second.
        std::string piece(100000, char('a' + round));
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(SQLPutData(stmt, piece.data(), SQLLEN(piece.size())), SQL_SUCCESS) << diag();
        ASSERT_TRUE(SQL_SUCCEEDED(SQLParamData(stmt, &token))) << diag();
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // Removes both bindings but keeps the prepared INSERT, so each parameter is bound again below,
    // the unchanged first one included.
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    SQLLEN wholeLength = SQLLEN(whole.size());
    n = 3;
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, nullptr)));
    // Here the address and the length are real: the value lies in memory and is sent in the single
    // SQLExecute call.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 400000,
                                               0, whole.data(), wholeLength, &wholeLength)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diag();
    // Shows the length and the outer letters of each stored value, so a lost piece or a cut end
    // would change the text.
    EXPECT_EQ(adminQuery(
                  "SELECT string_agg(n || ':' || length(body) || ':' || left(body, 1) || right(body, 1), ',' "
                  "ORDER BY n) FROM " +
                  table),
              "1:300000:aa,2:300000:bb,3:200000:ww");
}

} // namespace
