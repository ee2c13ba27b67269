// Shared fixtures of the Greenplum unit tests: a stub connection shell with a Greenplum connection
// attached, no server, optionally with the driver's message texts loaded for the suite.
#pragma once

#include <gtest/gtest.h>

#include "dbsqlconn.h"
#include "dbsqlstmt.h"
#include "xuresmod.h"

namespace dbsqltest {

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        shell = new BaseStubConnection(&env);
        conn = new DbSqlConnection(&env);
        shell->attachConnection(conn);
    }
    // The shell deletes the connection it holds.
    void TearDown() override { delete shell; }
    // A new statement of the connection into *out.
    void makeStatement(DbSqlStatement **out) {
        BaseStatement *made = nullptr;
        ASSERT_EQ(conn->createStatement(&made), 0);
        *out = static_cast<DbSqlStatement *>(made);
    }
    DummyEnv env;
    BaseStubConnection *shell = nullptr;
    DbSqlConnection *conn = nullptr;
};

// For tests that read the texts of what was posted.
class ConnectionWithTextsTest : public ConnectionTest {
protected:
    static void SetUpTestSuite() {
        setResourceModuleFolder(GP_DRIVER_DIR);
        ASSERT_EQ(loadResourceModule(), 1);
    }
    static void TearDownTestSuite() { unloadResourceModule(); }
};

} // namespace dbsqltest
