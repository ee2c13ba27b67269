// Handles and diagnostics through the Driver Manager: life cycle of environments and connections,
// the fields of the driver's diagnostic records, truncation, and the ODBC 2 states.
#include "odbcharness.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace gptest;

namespace {

// A connect without a user ID stops before the server with this one record.
const std::string kNoServer = "[Kelvra Orvix to Greenplum][ODBC Greenplum driver]Not enough information to "
                              "connect: a user ID is required";

std::string driverString() {
    const ServerInfo &s = server();
    return std::string("DRIVER={") + kDriverName + "};HostName=" + s.host() + ";PortNumber=" + s.port() +
           ";Database=" + s.db();
}

// Fails a connect through SQLDriverConnectW so that the connection carries the driver's record.
SQLRETURN failConnect(SQLHDBC dbc) {
    std::u16string in = toU16(driverString());
    SQLWCHAR out[512];
    SQLSMALLINT outLen = 0;
    return SQLDriverConnectW(dbc, nullptr, w(in), SQL_NTS, out, 512, &outLen, SQL_DRIVER_NOPROMPT);
}

TEST(Handles, LifeCycleOfEnvironmentsAndConnections) {
    // Several rounds, each with two environments and two connections in one of them: the driver is
    // loaded, used and its handles freed again without leaks or stale state.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        SQLHENV env1 = SQL_NULL_HENV, env2 = SQL_NULL_HENV;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env1), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env2), SQL_SUCCESS);
        for (SQLHENV e : {env1, env2})
            ASSERT_EQ(SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                      SQL_SUCCESS);
        SQLHDBC a = SQL_NULL_HDBC, b = SQL_NULL_HDBC, c = SQL_NULL_HDBC;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env1, &a), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env1, &b), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env2, &c), SQL_SUCCESS);
        for (SQLHDBC h : {a, b, c}) {
            EXPECT_EQ(failConnect(h), SQL_ERROR);
            auto recs = diagnostics(SQL_HANDLE_DBC, h);
            ASSERT_EQ(recs.size(), 1u);
            EXPECT_EQ(recs[0].text, kNoServer);
        }
        // A failed connect leaves nothing to disconnect.
        EXPECT_EQ(SQLDisconnect(a), SQL_ERROR);
        for (SQLHDBC h : {a, b, c})
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, h), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env1), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env2), SQL_SUCCESS);
    }
}

class DiagFields : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(c.ok());
        ASSERT_EQ(failConnect(c.dbc()), SQL_ERROR);
    }
    Connection c;
};

TEST_F(DiagFields, RecordFields) {
    SQLWCHAR buf[256];
    SQLSMALLINT len = 0;
    struct Case {
        SQLSMALLINT field;
        const char *text;
    };
    // The Driver Manager keeps its own copy of the records and answers the origin fields itself.
    for (Case f : {Case{SQL_DIAG_SQLSTATE, "HY000"}}) {
        SCOPED_TRACE(f.field);
        ASSERT_TRUE(
            SQL_SUCCEEDED(SQLGetDiagFieldW(SQL_HANDLE_DBC, c.dbc(), 1, f.field, buf, sizeof buf, &len)));
        EXPECT_EQ(toUtf8(buf), f.text);
    }
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLGetDiagFieldW(SQL_HANDLE_DBC, c.dbc(), 1, SQL_DIAG_MESSAGE_TEXT, buf, sizeof buf, &len)));
    EXPECT_EQ(toUtf8(buf), kNoServer);
    SQLINTEGER native = -1;
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLGetDiagFieldW(SQL_HANDLE_DBC, c.dbc(), 1, SQL_DIAG_NATIVE, &native, 0, nullptr)));
    EXPECT_EQ(native, 0);
    SQLINTEGER count = 0;
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLGetDiagFieldW(SQL_HANDLE_DBC, c.dbc(), 0, SQL_DIAG_NUMBER, &count, 0, nullptr)));
    EXPECT_EQ(count, 1);
    SQLWCHAR state[6];
    EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_DBC, c.dbc(), 2, state, &native, buf, 256, &len), SQL_NO_DATA);
}

TEST_F(DiagFields, MessageTruncation) {
    // A room one character short of the text, then a room exactly right.
    SQLWCHAR state[6], buf[512];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLSMALLINT full = SQLSMALLINT(kNoServer.size());
    ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_DBC, c.dbc(), 1, state, &native, buf, full, &len),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(len, full);
    EXPECT_EQ(toUtf8(buf), kNoServer.substr(0, full - 1));
    ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_DBC, c.dbc(), 1, state, &native, buf, full + 1, &len), SQL_SUCCESS);
    EXPECT_EQ(toUtf8(buf), kNoServer);
    EXPECT_EQ(toUtf8(state), "HY000");
}

// An ODBC 2 application sees the ODBC 2 form of the state.
TEST(Odbc2Application, StatesInTheirOdbc2Form) {
    SQLHENV env = SQL_NULL_HENV;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0),
              SQL_SUCCESS);
    SQLHDBC dbc = SQL_NULL_HDBC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    ASSERT_EQ(failConnect(dbc), SQL_ERROR);
    auto recs = diagnostics(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].state, "S1000");
    EXPECT_EQ(recs[0].text, kNoServer);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

} // namespace
