// Information values, functions and connection attributes answered by the Greenplum layer, with
// what reaches the server checked from a second session.
#include "odbcharness.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace gptest;

namespace {

// Drives a live connection and compares what the driver answers with fixed values or with what an
// admin session sees on the server. The options under test are appended to one MD5 login string,
// so extra must bring its own leading semicolon. Tests on the fixture call connect() themselves,
// then query through its text and number helpers. Tests that expect the connect to fail use a
// Connection of their own. Session checks tag the connection with an application_name from the
// initialization string and look that name up in pg_stat_activity, so each of these tests needs a
// name no other session carries.
std::string connStr(const std::string &extra) {
    const ServerInfo &s = server();
    return std::string("DRIVER={") + kDriverName + "};HostName=" + s.host() + ";PortNumber=" + s.port() +
           ";Database=" + s.db() + ";UID=" + s.get("user_md5") + ";PWD=" + s.get("password_md5") + extra;
}

class Connected : public ::testing::Test {
protected:
    // Called by each test instead of from SetUp, so that a test can choose its options or set
    // attributes on the unconnected handle first.
    void connect(const std::string &extra = "") {
        ASSERT_TRUE(c.ok());
        SQLRETURN rc = c.driverConnect(connStr(extra));
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << all(diagnostics(SQL_HANDLE_DBC, c.dbc()));
    }
    // The result is ignored because a test may have disconnected already, as the autocommit test
    // does, or may never have connected.
    void TearDown() override { SQLDisconnect(c.dbc()); }
    std::string text(SQLUSMALLINT type) {
        SQLWCHAR buffer[1024];
        SQLSMALLINT n = 0;
        if (!SQL_SUCCEEDED(SQLGetInfoW(c.dbc(), type, buffer, sizeof buffer, &n)))
            return "<error>";
        // The returned length counts bytes, while toUtf8 takes characters of two bytes each:
        // "Greenplum" gives n = 18 and 9 characters.
        return toUtf8(buffer, n / 2);
    }
    // For information types that return a 32-bit value; 16-bit ones go through small(). ODBC
    // ignores the buffer length for fixed-size values, so the variable's width must match the type
    // asked for. The odd start value shows up in the comparison if nothing was written.
    SQLUINTEGER number(SQLUSMALLINT type) {
        SQLUINTEGER v = 0xDEAD;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetInfoW(c.dbc(), type, &v, sizeof v, nullptr))) << type;
        return v;
    }
    SQLUSMALLINT small(SQLUSMALLINT type) {
        SQLUSMALLINT v = 0xDEAD;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetInfoW(c.dbc(), type, &v, sizeof v, nullptr))) << type;
        return v;
    }
    Connection c;
};

TEST_F(Connected, InformationValues) {
    connect();
    EXPECT_EQ(small(SQL_TXN_CAPABLE), SQL_TC_ALL);
    EXPECT_EQ(number(SQL_DEFAULT_TXN_ISOLATION), SQLUINTEGER(SQL_TXN_READ_COMMITTED));
    // All four isolation levels, one bit each: 1 + 2 + 4 + 8.
    EXPECT_EQ(number(SQL_TXN_ISOLATION_OPTION), 15u);
    EXPECT_EQ(small(SQL_MAX_COLUMN_NAME_LEN), 63) << "asked of the server: SHOW MAX_IDENTIFIER_LENGTH";
    EXPECT_EQ(small(SQL_MAX_TABLE_NAME_LEN), 63);
    EXPECT_EQ(text(SQL_IDENTIFIER_QUOTE_CHAR), "\"");
    // rfind with position 0 is a prefix test, so only the start of the keyword list is fixed here.
    EXPECT_EQ(text(SQL_KEYWORDS).rfind("ANALYSE,ANALYZE,ARRAY", 0), 0u);
    // Forward-only (1) plus static (16); enabling keyset cursors adds 2, which gives the 19
    // expected further down.
    EXPECT_EQ(number(SQL_SCROLL_OPTIONS), 17u);
    EXPECT_EQ(number(SQL_KEYSET_CURSOR_ATTRIBUTES1), 0u);
    EXPECT_EQ(number(SQL_CONVERT_INTEGER), 0x3F3FFu);
    EXPECT_EQ(text(SQL_DESCRIBE_PARAMETER), "Y");
    EXPECT_EQ(text(SQL_DRIVER_VER).size(), 25u) << text(SQL_DRIVER_VER); // dd.dd.dddd (Bdddd, Udddd)
    EXPECT_EQ(text(SQL_SERVER_NAME), server().host());
    EXPECT_EQ(text(SQL_DBMS_NAME), "Greenplum");
}

// An application may read the information value or just try the attribute, so both must refuse
// asynchronous execution.
TEST_F(Connected, AsyncModeAgreesWithTheStatementAttribute) {
    connect();
    EXPECT_EQ(number(SQL_ASYNC_MODE), SQLUINTEGER(SQL_AM_NONE));
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, c.dbc(), &stmt)));
    EXPECT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
              SQL_ERROR);
    auto recs = diagnostics(SQL_HANDLE_STMT, stmt);
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs[0].state, "HYC00") << all(recs);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(Connected, KeysetCursorsAndDescribeParameterFollowOptions) {
    connect(";EnableKeysetCursors=1;EnableDescribeParam=0");
    EXPECT_EQ(number(SQL_SCROLL_OPTIONS), 19u);
    // The framework adds its emulated positioned operations to the driver's own bits.
    EXPECT_EQ(number(SQL_KEYSET_CURSOR_ATTRIBUTES1) & 0x8007u, 0x8007u);
    EXPECT_EQ(text(SQL_DESCRIBE_PARAMETER), "N");
    // Starts as true so that the false below has to come from the call; the second query then has
    // to turn it back to true.
    SQLUSMALLINT yes = 1;
    ASSERT_EQ(SQLGetFunctions(c.dbc(), SQL_API_SQLDESCRIBEPARAM, &yes), SQL_SUCCESS);
    EXPECT_EQ(yes, SQL_FALSE);
    ASSERT_EQ(SQLGetFunctions(c.dbc(), SQL_API_SQLBROWSECONNECT, &yes), SQL_SUCCESS);
    EXPECT_EQ(yes, SQL_TRUE);
}

TEST_F(Connected, CurrentCatalogIsTheDatabaseAndTruncates) {
    connect();
    // Four bytes: room for one character and the terminator. The reported length is still that of
    // the whole name, in bytes without the terminator, so a name of 4 characters gives 8.
    SQLWCHAR small4[2];
    SQLINTEGER n = 0;
    EXPECT_EQ(SQLGetConnectAttrW(c.dbc(), SQL_ATTR_CURRENT_CATALOG, small4, sizeof small4, &n),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(n, SQLINTEGER(server().db().size() * 2));
    EXPECT_EQ(toUtf8(small4), server().db().substr(0, 1));
    SQLWCHAR full[64];
    EXPECT_EQ(SQLGetConnectAttrW(c.dbc(), SQL_ATTR_CURRENT_CATALOG, full, sizeof full, &n), SQL_SUCCESS);
    EXPECT_EQ(toUtf8(full), server().db());
}

TEST_F(Connected, IsolationLevelReachesTheSession) {
    connect(";InitializationString={SET application_name = 'info_isolation'}");
    // Read committed is left out because it is the default; each step therefore changes the level.
    for (SQLULEN level : {SQL_TXN_SERIALIZABLE, SQL_TXN_REPEATABLE_READ, SQL_TXN_READ_UNCOMMITTED}) {
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetConnectAttrW(c.dbc(), SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(level), 0)))
            << all(diagnostics(SQL_HANDLE_DBC, c.dbc()));
        std::string words = level == SQL_TXN_SERIALIZABLE      ? "SERIALIZABLE"
                            : level == SQL_TXN_REPEATABLE_READ ? "REPEATABLE READ"
                                                               : "READ UNCOMMITTED";
        // For an idle session the query column holds its last statement. The match thus shows that
        // setting the attribute sent the SET at once, and that nothing followed it.
        EXPECT_EQ(adminQuery("SELECT query FROM pg_stat_activity WHERE application_name = 'info_isolation'"),
                  "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL " + words);
        SQLULEN now = 0;
        ASSERT_TRUE(
            SQL_SUCCEEDED(SQLGetConnectAttrW(c.dbc(), SQL_ATTR_TXN_ISOLATION, &now, sizeof now, nullptr)));
        EXPECT_EQ(now, level);
    }
}

// The level is stored while there is no session to send it to. Finding the SET as the last
// statement of a session already named by the initialization string shows that it goes out after
// that string.
TEST_F(Connected, IsolationSetBeforeConnectIsAppliedOnConnect) {
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttrW(c.dbc(), SQL_ATTR_TXN_ISOLATION,
                                                 reinterpret_cast<SQLPOINTER>(SQL_TXN_SERIALIZABLE), 0)));
    connect(";InitializationString={SET application_name = 'info_isolation_early'}");
    EXPECT_EQ(
        adminQuery("SELECT query FROM pg_stat_activity WHERE application_name = 'info_isolation_early'"),
        "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL SERIALIZABLE");
    SQLULEN now = 0;
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLGetConnectAttrW(c.dbc(), SQL_ATTR_TXN_ISOLATION, &now, sizeof now, nullptr)));
    EXPECT_EQ(now, SQLULEN(SQL_TXN_SERIALIZABLE));
}

TEST_F(Connected, InitializationStringApplied) {
    connect(";InitializationString={SET application_name = 'info_init'}");
    EXPECT_EQ(adminQuery("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'info_init'"), "1");
}

TEST_F(Connected, AutocommitSwitchingAndEndTranWithNothingOpen) {
    connect();
    ASSERT_EQ(
        SQLSetConnectAttrW(c.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
        SQL_SUCCESS)
        << all(diagnostics(SQL_HANDLE_DBC, c.dbc()));
    // Neither of the two valid modes (0 and 1), so the value compared below must have been written
    // by the call.
    SQLULEN mode = 9;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetConnectAttrW(c.dbc(), SQL_ATTR_AUTOCOMMIT, &mode, sizeof mode, nullptr)));
    EXPECT_EQ(mode, SQLULEN(SQL_AUTOCOMMIT_OFF));
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_ROLLBACK), SQL_SUCCESS);
    // 7 is neither commit (0) nor rollback (1), and is refused even though no transaction is open.
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c.dbc(), 7), SQL_ERROR);
    ASSERT_EQ(
        SQLSetConnectAttrW(c.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
        SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(c.dbc()), SQL_SUCCESS);
}

TEST(ConnectOptions, BadTransactionErrorBehaviorStopsTheConnect) {
    Connection c;
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(c.driverConnect(connStr(";TransactionErrorBehavior=5")), SQL_ERROR);
    // The message has to name the offending option, so the user can find it in a long connection
    // string.
    EXPECT_NE(all(diagnostics(SQL_HANDLE_DBC, c.dbc())).find("TransactionErrorBehavior"), std::string::npos);
}

// The login itself is good here; the misspelt statement alone makes the connect fail. The handle
// must come out of that unconnected and reusable, which the second connect proves.
TEST(ConnectOptions, FailingInitializationStringFailsTheConnect) {
    Connection c;
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(c.driverConnect(connStr(";InitializationString={SELEC 1}")), SQL_ERROR);
    auto recs = diagnostics(SQL_HANDLE_DBC, c.dbc());
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs[0].state, "42000") << all(recs);
    // The handle connects again afterwards.
    EXPECT_TRUE(SQL_SUCCEEDED(c.driverConnect(connStr(""))));
    SQLDisconnect(c.dbc());
}

} // namespace
