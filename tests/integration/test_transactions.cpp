// Transactions through the Driver Manager: manual commit with SQLEndTran checked from a second
// session, autocommit switching, isolation levels as the session sees them, and what
// TransactionErrorBehavior does after a failing statement inside a transaction.
#include "odbcharness.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace gptest;

namespace {

class Transactions : public ::testing::Test {
protected:
    // Process id and a counter give each test its own table, for example public.tx_4711_2, so
    // parallel runs do not collide. The admin session creates it, so ownership passes to the user
    // that the driver logs in as.
    void SetUp() override {
        static int serial = 0;
        table_ = "public.tx_" + std::to_string(getpid()) + "_" + std::to_string(++serial);
        adminQuery("DROP TABLE IF EXISTS " + table_ + "; CREATE TABLE " + table_ +
                   " (id int PRIMARY KEY); ALTER TABLE " + table_ + " OWNER TO " + server().get("user_md5"));
    }
    // The order matters: statement, then transaction, then connection, since SQLDisconnect refuses
    // while a transaction is open, and the table goes last, when this session no longer holds a
    // lock on it.
    void TearDown() override {
        if (stmt_ != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        // A transaction left open by a failed check would keep the table locked.
        SQLEndTran(SQL_HANDLE_DBC, c_.dbc(), SQL_ROLLBACK);
        SQLDisconnect(c_.dbc());
        adminQuery("DROP TABLE IF EXISTS " + table_);
    }
    // A failed ASSERT in here returns from this helper only, not from the test that called it.
    void connect(const std::string &extra = "") {
        ASSERT_TRUE(c_.ok());
        ASSERT_TRUE(SQL_SUCCEEDED(c_.driverConnect(md5ConnectionString(extra))))
            << all(diagnostics(SQL_HANDLE_DBC, c_.dbc()));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, c_.dbc(), &stmt_)));
        // Read while autocommit is still on, so it leaves no transaction open; sessionState needs
        // the number.
        backend_ = scalar("SELECT pg_backend_pid()");
    }
    // The server's view of this test's own session (other tests run beside it on the same server).
    std::string sessionState() {
        return adminQuery("SELECT coalesce(state, '') FROM pg_stat_activity WHERE pid = " + backend_);
    }
    // Starts no transaction by itself; the next statement does.
    void manual() {
        ASSERT_EQ(SQLSetConnectAttrW(c_.dbc(), SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                  SQL_SUCCESS)
            << all(diagnostics(SQL_HANDLE_DBC, c_.dbc()));
    }
    SQLRETURN exec(const std::string &sql) {
        // Closes a cursor left by the previous statement, without which executing again on the
        // same handle would be a sequence error.
        SQLFreeStmt(stmt_, SQL_CLOSE);
        std::u16string text = toU16(sql);
        return SQLExecDirectW(stmt_, w(text), SQL_NTS);
    }
    // The first column of the first row, as text ("<null>", or "<error ...>" with the records).
    std::string scalar(const std::string &sql) {
        // Failures come back as text in angle brackets, so a comparison with the expected value
        // fails and prints the diagnostics with it.
        SQLRETURN rc = exec(sql);
        if (!SQL_SUCCEEDED(rc))
            return "<error " + all(diagnostics(SQL_HANDLE_STMT, stmt_)) + ">";
        if (!SQL_SUCCEEDED(SQLFetch(stmt_)))
            return "<no row " + all(diagnostics(SQL_HANDLE_STMT, stmt_)) + ">";
        // Room for 255 characters; a longer value is cut and still counts as a success.
        char buffer[256] = {};
        SQLLEN indicator = 0;
        rc = SQLGetData(stmt_, 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
        // The cursor is closed so that the handle is free for the next statement.
        SQLFreeStmt(stmt_, SQL_CLOSE);
        if (!SQL_SUCCEEDED(rc))
            return "<getdata " + all(diagnostics(SQL_HANDLE_STMT, stmt_)) + ">";
        // For NULL the indicator tells, since the buffer alone would look like an empty string.
        return indicator == SQL_NULL_DATA ? "<null>" : std::string(buffer);
    }
    // Counts as text and sees committed rows only, because it runs in the admin session.
    std::string rowsSeenOutside() { return adminQuery("SELECT count(*) FROM " + table_); }

    Connection c_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    std::string table_;
    // Matches no backend until connect() has filled it in, yet keeps the query in sessionState
    // valid.
    std::string backend_ = "0";
};

// Follows one table through commit, rollback and a commit by environment handle, comparing both
// sessions at each step.
TEST_F(Transactions, CommitAndRollbackInManualModeAsAnotherSessionSeesThem) {
    connect();
    manual();
    ASSERT_TRUE(SQL_SUCCEEDED(exec("INSERT INTO " + table_ + " VALUES (1)")))
        << all(diagnostics(SQL_HANDLE_STMT, stmt_));
    EXPECT_EQ(rowsSeenOutside(), "0") << "uncommitted";
    EXPECT_EQ(sessionState(), "idle in transaction");
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, c_.dbc(), SQL_COMMIT), SQL_SUCCESS)
        << all(diagnostics(SQL_HANDLE_DBC, c_.dbc()));
    EXPECT_EQ(rowsSeenOutside(), "1");

    // No call begins a transaction here: after SQLEndTran the next statement opens a new one.
    ASSERT_TRUE(SQL_SUCCEEDED(exec("INSERT INTO " + table_ + " VALUES (2)")));
    // Row 1 is committed and row 2 still pending, so this session counts 2 while the other would
    // count 1.
    EXPECT_EQ(scalar("SELECT count(*) FROM " + table_), "2") << "own session sees its work";
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, c_.dbc(), SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_EQ(rowsSeenOutside(), "1");
    // This SELECT already opens a transaction, and the INSERT of row 3 joins it.
    EXPECT_EQ(scalar("SELECT count(*) FROM " + table_), "1");
    // The environment handle ends the transactions of its connections too.
    ASSERT_TRUE(SQL_SUCCEEDED(exec("INSERT INTO " + table_ + " VALUES (3)")));
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_ENV, c_.env(), SQL_COMMIT), SQL_SUCCESS);
    // Rows 1 and 3; row 2 was rolled back.
    EXPECT_EQ(rowsSeenOutside(), "2");
}

TEST_F(Transactions, AutocommitSwitching) {
    connect();
    ASSERT_TRUE(SQL_SUCCEEDED(exec("INSERT INTO " + table_ + " VALUES (1)")));
    EXPECT_EQ(rowsSeenOutside(), "1") << "autocommit is the default";
    manual();
    ASSERT_TRUE(SQL_SUCCEEDED(exec("INSERT INTO " + table_ + " VALUES (2)")));
    // Row 2 is still uncommitted, so the other session keeps seeing one row.
    EXPECT_EQ(rowsSeenOutside(), "1");
    // Switching autocommit back on commits the open transaction, and says so.
    ASSERT_EQ(
        SQLSetConnectAttrW(c_.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
        SQL_SUCCESS_WITH_INFO);
    EXPECT_NE(all(diagnostics(SQL_HANDLE_DBC, c_.dbc())).find("The open transaction was committed"),
              std::string::npos);
    EXPECT_EQ(rowsSeenOutside(), "2");
    // Visible outside without SQLEndTran, which shows that autocommit really is on again.
    ASSERT_TRUE(SQL_SUCCEEDED(exec("INSERT INTO " + table_ + " VALUES (3)")));
    EXPECT_EQ(rowsSeenOutside(), "3");
}

TEST_F(Transactions, IsolationLevelsAsTheSessionSeesThem) {
    connect();
    // Read committed, PostgreSQL's usual default, comes last, so that it is a change from the
    // level before it; in first place it could pass without the driver doing anything.
    const struct {
        SQLULEN level;
        const char *shown;
    } levels[] = {
        {SQL_TXN_SERIALIZABLE, "serializable"},
        {SQL_TXN_REPEATABLE_READ, "repeatable read"},
        {SQL_TXN_READ_UNCOMMITTED, "read uncommitted"},
        {SQL_TXN_READ_COMMITTED, "read committed"},
    };
    for (const auto &l : levels) {
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetConnectAttrW(c_.dbc(), SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(l.level), 0)))
            << all(diagnostics(SQL_HANDLE_DBC, c_.dbc()));
        // The first setting is what new transactions start with, the second is the level of the
        // transaction the SHOW itself runs in.
        EXPECT_EQ(scalar("SHOW default_transaction_isolation"), l.shown);
        EXPECT_EQ(scalar("SHOW transaction_isolation"), l.shown);
    }
    // In manual mode the level holds for the transaction the driver begins.
    manual();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttrW(c_.dbc(), SQL_ATTR_TXN_ISOLATION,
                                                 reinterpret_cast<SQLPOINTER>(SQL_TXN_SERIALIZABLE), 0)));
    EXPECT_EQ(scalar("SHOW transaction_isolation"), "serializable");
    // The SHOW above opened a transaction, which is ended here.
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c_.dbc(), SQL_COMMIT), SQL_SUCCESS);
}

// A duplicate key fails the second INSERT, and the driver is expected to undo the first as well
// and to report both facts on the statement.
TEST_F(Transactions, FailedStatementRollsTheTransactionBackByDefault) {
    connect(); // TransactionErrorBehavior=1 is the default
    manual();
    ASSERT_TRUE(SQL_SUCCEEDED(exec("INSERT INTO " + table_ + " VALUES (1)")));
    ASSERT_EQ(exec("INSERT INTO " + table_ + " VALUES (1)"), SQL_ERROR);
    auto recs = diagnostics(SQL_HANDLE_STMT, stmt_);
    // Both records must be present, in whichever order they come.
    bool duplicate = false, rolledBack = false;
    for (const auto &r : recs) {
        // The server's SQLSTATE travels as the native error, in base 36.
        duplicate = duplicate || (r.state == "23000" && r.native == 3505685);
        // Likewise 25P02, failed transaction, with P as 25: 2*1679616 + 5*46656 + 25*1296 + 0*36 +
        // 2 = 3624914.
        rolledBack = rolledBack || (r.native == 3624914 &&
                                    r.text.find("Failed transaction. The current transaction rolled back.") !=
                                        std::string::npos);
    }
    EXPECT_TRUE(duplicate) << all(recs);
    EXPECT_TRUE(rolledBack) << all(recs);
    // "idle" rather than "idle in transaction (aborted)": the rollback has already reached the
    // server without a call to SQLEndTran.
    EXPECT_EQ(sessionState(), "idle");
    // The next statement runs in a new transaction.
    ASSERT_TRUE(SQL_SUCCEEDED(exec("INSERT INTO " + table_ + " VALUES (2)")))
        << all(diagnostics(SQL_HANDLE_STMT, stmt_));
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, c_.dbc(), SQL_COMMIT), SQL_SUCCESS);
    // Row 1 went with the rollback although its own INSERT had succeeded; only the row of the new
    // transaction is there.
    EXPECT_EQ(adminQuery("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + table_), "2");
}

// The same duplicate key as in the test above, but here the broken transaction stays open until
// the application ends it.
TEST_F(Transactions, FailedTransactionIsLeftToTheApplicationUnderBehaviourZero) {
    connect(";TransactionErrorBehavior=0");
    manual();
    ASSERT_TRUE(SQL_SUCCEEDED(exec("INSERT INTO " + table_ + " VALUES (1)")));
    ASSERT_EQ(exec("INSERT INTO " + table_ + " VALUES (1)"), SQL_ERROR);
    EXPECT_EQ(sessionState(), "idle in transaction (aborted)");
    // Id 2 is not a duplicate; the statement fails because the server refuses work in an aborted
    // transaction, hence 25P02 as the native error.
    ASSERT_EQ(exec("INSERT INTO " + table_ + " VALUES (2)"), SQL_ERROR);
    EXPECT_EQ(diagnostics(SQL_HANDLE_STMT, stmt_).at(0).native, 3624914);
    // The server answers the COMMIT with ROLLBACK; the driver warns. (unixODBC does not pass on
    // the records of SQLEndTran; the warning's text is checked against the scripted server.)
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, c_.dbc(), SQL_COMMIT), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(sessionState(), "idle");
    // The commit kept nothing, not even the first INSERT.
    EXPECT_EQ(rowsSeenOutside(), "0");
}

TEST_F(Transactions, EndTranLeavesAnotherStatementsRowsFetchable) {
    connect();
    // Inserted by the admin session and so committed before the driver's transaction starts.
    adminQuery("INSERT INTO " + table_ + " SELECT generate_series(1, 50)");
    manual();
    // A second handle, because exec closes the cursor of stmt_ and would discard the rows being
    // read.
    SQLHSTMT reader = SQL_NULL_HSTMT;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, c_.dbc(), &reader)));
    std::u16string text = toU16("SELECT id FROM " + table_ + " ORDER BY id");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirectW(reader, w(text), SQL_NTS)))
        << all(diagnostics(SQL_HANDLE_STMT, reader));
    SQLINTEGER id = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(reader)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(reader, 1, SQL_C_SLONG, &id, 0, nullptr)));
    EXPECT_EQ(id, 1);
    // Comes after the SELECT was executed, so id 100 is not part of the reader's rows but does
    // count in the 51 below.
    ASSERT_TRUE(SQL_SUCCEEDED(exec("INSERT INTO " + table_ + " VALUES (100)")));
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, c_.dbc(), SQL_COMMIT), SQL_SUCCESS)
        << all(diagnostics(SQL_HANDLE_DBC, c_.dbc()));
    EXPECT_EQ(rowsSeenOutside(), "51");
    // Starts at 1 for the row fetched before the commit; the loop has to find the other 49.
    int rows = 1;
    while (SQL_SUCCEEDED(SQLFetch(reader)))
        ++rows;
    EXPECT_EQ(rows, 50);
    SQLFreeHandle(SQL_HANDLE_STMT, reader);
}

} // namespace
