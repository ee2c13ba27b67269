// Explicit descriptors through the Driver Manager on a connected handle: allocation, fields and
// records, the refusals an application meets, copies and release.
#include "odbcharness.h"

#include <gtest/gtest.h>

using namespace gptest;

namespace {

std::string firstState(SQLHANDLE desc) {
    auto records = diagnostics(SQL_HANDLE_DESC, desc);
    return records.empty() ? "" : records[0].state;
}

class Descriptors : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(conn.ok());
        SQLRETURN rc = conn.driverConnect(md5ConnectionString());
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << all(diagnostics(SQL_HANDLE_DBC, conn.dbc()));
    }
    void TearDown() override { SQLDisconnect(conn.dbc()); }
    SQLHDESC allocate() {
        SQLHDESC desc = SQL_NULL_HDESC;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, conn.dbc(), &desc), SQL_SUCCESS)
            << all(diagnostics(SQL_HANDLE_DBC, conn.dbc()));
        return desc;
    }
    Connection conn;
};

TEST_F(Descriptors, FieldsOfAnExplicitDescriptor) {
    SQLHDESC d = allocate();
    ASSERT_NE(d, nullptr);
    SQLSMALLINT allocType = 0;
    ASSERT_EQ(SQLGetDescFieldW(d, 0, SQL_DESC_ALLOC_TYPE, &allocType, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(allocType, SQL_DESC_ALLOC_USER);
    SQLINTEGER value = 0;
    SQLLEN indicator = 0;
    ASSERT_EQ(SQLSetDescRec(d, 2, SQL_C_LONG, 0, sizeof value, 0, 0, &value, &indicator, &indicator),
              SQL_SUCCESS)
        << all(diagnostics(SQL_HANDLE_DESC, d));
    SQLSMALLINT count = 0, type = 0;
    ASSERT_EQ(SQLGetDescFieldW(d, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(SQLGetDescFieldW(d, 2, SQL_DESC_CONCISE_TYPE, &type, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_C_LONG);
    SQLPOINTER data = nullptr;
    ASSERT_EQ(SQLGetDescFieldW(d, 2, SQL_DESC_DATA_PTR, &data, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(data, &value);
    EXPECT_EQ(SQLGetDescFieldW(d, 3, SQL_DESC_CONCISE_TYPE, &type, 0, nullptr), SQL_NO_DATA);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, d), SQL_SUCCESS);
}

TEST_F(Descriptors, RefusalsCarryTheirSqlStateAndAText) {
    SQLHDESC d = allocate();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(
        SQLSetDescFieldW(d, 0, SQL_DESC_ALLOC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_DESC_ALLOC_AUTO), 0),
        SQL_ERROR);
    auto records = diagnostics(SQL_HANDLE_DESC, d);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].state, "HY091");
    EXPECT_NE(records[0].text.find("read-only"), std::string::npos) << records[0].text;
    EXPECT_EQ(SQLSetDescFieldW(d, 1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_VARCHAR), 0), SQL_ERROR);
    EXPECT_EQ(firstState(d), "HY021");
    EXPECT_EQ(SQLSetDescFieldW(d, -1, SQL_DESC_OCTET_LENGTH, reinterpret_cast<SQLPOINTER>(4), 0), SQL_ERROR);
    EXPECT_EQ(firstState(d), "07009");
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, d), SQL_SUCCESS);
}

TEST_F(Descriptors, CopyBetweenExplicitDescriptors) {
    SQLHDESC a = allocate(), b = allocate();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    char buffer[16];
    SQLLEN length = 0;
    ASSERT_EQ(SQLSetDescRec(a, 1, SQL_C_CHAR, 0, sizeof buffer, 0, 0, buffer, &length, &length), SQL_SUCCESS)
        << all(diagnostics(SQL_HANDLE_DESC, a));
    ASSERT_EQ(SQLSetDescFieldW(a, 0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLCopyDesc(a, b), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_DESC, b));
    SQLULEN size = 0;
    ASSERT_EQ(SQLGetDescFieldW(b, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(size, 5u);
    SQLLEN octets = 0;
    ASSERT_EQ(SQLGetDescFieldW(b, 1, SQL_DESC_OCTET_LENGTH, &octets, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(octets, SQLLEN(sizeof buffer));
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, a), SQL_SUCCESS);
    // The copy is its own: it outlives its source.
    ASSERT_EQ(SQLGetDescFieldW(b, 1, SQL_DESC_OCTET_LENGTH, &octets, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, b), SQL_SUCCESS);
}

TEST_F(Descriptors, DisconnectWithADescriptorStillAllocated) {
    SQLHDESC d = allocate();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(SQLSetDescFieldW(d, 3, SQL_DESC_OCTET_LENGTH, reinterpret_cast<SQLPOINTER>(8), 0), SQL_SUCCESS);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(conn.dbc()))) << all(diagnostics(SQL_HANDLE_DBC, conn.dbc()));
}

} // namespace
