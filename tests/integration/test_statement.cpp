// Statement handles through the Driver Manager on a connected handle: allocation and release,
// SQLFreeStmt's options, SQLCancel with nothing running, the clear answer of an operation that the
// driver does not carry out yet, and the function-sequence and cursor-state errors.
#include "odbcharness.h"

#include <gtest/gtest.h>

#include <functional>

using namespace gptest;

namespace {

class Statement : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(conn.ok());
        SQLRETURN rc = conn.driverConnect(md5ConnectionString());
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << all(diagnostics(SQL_HANDLE_DBC, conn.dbc()));
    }
    void TearDown() override { SQLDisconnect(conn.dbc()); }
    SQLHSTMT allocate() {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, conn.dbc(), &stmt), SQL_SUCCESS)
            << all(diagnostics(SQL_HANDLE_DBC, conn.dbc()));
        return stmt;
    }
    Connection conn;
};

TEST_F(Statement, AllocateAndFreeSeveralOnOneConnection) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        SQLHSTMT a = allocate(), b = allocate(), c = allocate();
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(c, nullptr);
        EXPECT_NE(a, b);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, b), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeStmt(a, SQL_DROP), SQL_SUCCESS) << "the ODBC 2 way of freeing";
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, c), SQL_SUCCESS);
    }
    // The connection still works after its statements are gone.
    SQLWCHAR name[64];
    SQLSMALLINT length = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLGetInfoW(conn.dbc(), SQL_DBMS_NAME, name, sizeof name, &length)));
}

TEST_F(Statement, DisconnectWithStatementsLeftFreesThem) {
    SQLHSTMT a = allocate();
    ASSERT_NE(a, nullptr);
    allocate();
    EXPECT_EQ(SQLDisconnect(conn.dbc()), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_DBC, conn.dbc()));
    // Connected again, the connection makes new statements.
    ASSERT_TRUE(SQL_SUCCEEDED(conn.driverConnect(md5ConnectionString())));
    SQLHSTMT b = allocate();
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, b), SQL_SUCCESS);
}

TEST_F(Statement, FreeStmtOptionsOnAFreshStatement) {
    SQLHSTMT stmt = allocate();
    ASSERT_NE(stmt, nullptr);
    for (SQLUSMALLINT option : {SQL_CLOSE, SQL_UNBIND, SQL_RESET_PARAMS, SQL_CLOSE}) {
        SCOPED_TRACE(option);
        EXPECT_EQ(SQLFreeStmt(stmt, option), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
    }
    EXPECT_EQ(SQLFreeStmt(stmt, 42), SQL_ERROR);
    auto recs = diagnostics(SQL_HANDLE_STMT, stmt);
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs[0].state, "HY092");
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

TEST_F(Statement, CancelWithNoCallRunningSucceeds) {
    SQLHSTMT stmt = allocate();
    ASSERT_NE(stmt, nullptr);
    EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
    EXPECT_TRUE(diagnostics(SQL_HANDLE_STMT, stmt).empty());
    // The statement is usable afterwards: the next call is not taken as cancelled.
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

TEST_F(Statement, StateErrorsOnAnAllocatedStatement) {
    SQLHSTMT stmt = allocate();
    ASSERT_NE(stmt, nullptr);
    // No statement has run, so there is nothing to execute, fetch or feed, and no cursor to close.
    struct Case {
        const char *function;
        std::function<SQLRETURN()> call;
        const char *state;
    } cases[] = {
        {"SQLFetch", [&] { return SQLFetch(stmt); }, "HY010"},
        {"SQLExecute", [&] { return SQLExecute(stmt); }, "HY010"},
        {"SQLParamData", [&] { return SQLParamData(stmt, nullptr); }, "HY010"},
        {"SQLCloseCursor", [&] { return SQLCloseCursor(stmt); }, "24000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        EXPECT_EQ(c.call(), SQL_ERROR);
        auto recs = diagnostics(SQL_HANDLE_STMT, stmt);
        ASSERT_FALSE(recs.empty());
        EXPECT_EQ(recs[0].state, c.state) << all(diagnostics(SQL_HANDLE_STMT, stmt));
    }
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

} // namespace
