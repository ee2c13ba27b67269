#include "odbcharness.h"
#include <gtest/gtest.h>
using namespace gptest;
namespace {
TEST(Probe, Select) {
    Connection conn;
    ASSERT_TRUE(SQL_SUCCEEDED(conn.driverConnect(md5ConnectionString())));
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, conn.dbc(), &st);
    std::u16string q = toU16("SELECT 42::int4, 'abc'::text, NULL::int4, true, time '12:30:45', timestamp '2024-02-29 12:30:45.5', '\\x0aff'::bytea, 1.5::float8, 12345.678::numeric(10,3), date '2024-02-29', 'ab'::char(4), repeat('x', 100000)");
    SQLRETURN rc = SQLExecDirectW(st, w(q), SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << all(diagnostics(SQL_HANDLE_STMT, st));
    rc = SQLFetch(st);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << rc << all(diagnostics(SQL_HANDLE_STMT, st));
    for (int c = 1; c <= 12; ++c) {
        char buf[200000];
        SQLLEN ind = 0;
        rc = SQLGetData(st, c, SQL_C_CHAR, buf, sizeof buf, &ind);
        std::string v = ind >= 0 ? std::string(buf).substr(0, 60) : "NULL";
        printf("col %d rc %d ind %ld [%s] %s\n", c, rc, long(ind), v.c_str(), all(diagnostics(SQL_HANDLE_STMT, st)).c_str());
    }
    rc = SQLFetch(st);
    printf("fetch2 %d\n", rc);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}
}
