// The exported functions called directly, as the Driver Manager does: handle allocation and
// release, the resource-library references, and the answers of an unconnected shell.
#include "odbctest.h"

#include <sqlext.h>

using namespace odbctest;

namespace {

class EntryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setResourceModuleFolder(GP_DRIVER_DIR);
        setConnectionFactory(&makeTestConnection);
    }
    static void TearDownTestSuite() { setConnectionFactory(nullptr); }
};

TEST_F(EntryTest, UnknownHandleTypeGivesErrorAndNull) {
    SQLHANDLE out = reinterpret_cast<SQLHANDLE>(0x1234);
    EXPECT_EQ(SQLAllocHandle(5, SQL_NULL_HANDLE, &out), SQL_ERROR);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(SQLFreeHandle(5, out), SQL_ERROR);
}

TEST_F(EntryTest, EnvironmentHoldsResourceReferencesUntilFreed) {
    SQLHENV env = SQL_NULL_HENV;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_NE(env, nullptr);
    EXPECT_NE(resourceModuleHandle(), nullptr);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    EXPECT_EQ(resourceModuleHandle(), nullptr) << "every reference the environment took is given back";
}

// Freeing a null environment gives back nothing, so a reference held elsewhere survives it.
TEST_F(EntryTest, NullEnvironmentReleasesNothing) {
    ASSERT_EQ(loadResourceModule(), 1);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE), SQL_SUCCESS);
    EXPECT_NE(resourceModuleHandle(), nullptr);
    unloadResourceModule();
    EXPECT_EQ(resourceModuleHandle(), nullptr);
}

class ShellTest : public EntryTest {
protected:
    void SetUp() override {
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    }
    void TearDown() override {
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    BaseStubConnection *shell() { return static_cast<BaseStubConnection *>(dbc); }
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
};

TEST_F(ShellTest, UnconnectedShellAnswers) {
    SQLINTEGER v = 0;
    EXPECT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, &v, 0, nullptr), SQL_NO_DATA);
    EXPECT_EQ(shell()->errorList.count, 0u);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_STMT, dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    // Calls that need a physical connection report it as not open, never crash.
    SQLUSMALLINT supported = 7;
    EXPECT_EQ(SQLGetFunctions(dbc, SQL_API_SQLFETCH, &supported), SQL_ERROR);
    SQLWCHAR state[6];
    ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, state, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(narrow(reinterpret_cast<char16_t *>(state)), "08003");
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_ERROR);
    EXPECT_EQ(stmt, nullptr);
}

TEST_F(ShellTest, DiagnosticsOfOtherHandleTypes) {
    SQLWCHAR state[6];
    EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, dbc, 1, state, nullptr, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_DBC, SQL_NULL_HANDLE, 1, state, nullptr, nullptr, 0, nullptr),
              SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, state, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
}

TEST_F(ShellTest, Odbc2StatesFromTheEnvironmentVersion) {
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0),
              SQL_SUCCESS);
    SQLUSMALLINT supported = 0;
    ASSERT_EQ(SQLGetFunctions(dbc, SQL_API_SQLFETCH, &supported), SQL_ERROR);
    SQLWCHAR state[6];
    ASSERT_EQ(SQLGetDiagFieldW(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_SQLSTATE, state, sizeof state, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(narrow(reinterpret_cast<char16_t *>(state)), "08003");
    // Without a state buffer SQLGetDiagRecW maps into its own.
    SQLINTEGER native = -1;
    EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, nullptr, &native, nullptr, 0, nullptr), SQL_SUCCESS);
    shell()->errorList.clear();
    shell()->enterApi(kApiGetInfo);
    postErrorCode(53); // 42S02
    shell()->exitApi(SQL_ERROR);
    ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, state, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(narrow(reinterpret_cast<char16_t *>(state)), "S0002");
    ASSERT_EQ(SQLGetDiagFieldW(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_SQLSTATE, state, sizeof state, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(narrow(reinterpret_cast<char16_t *>(state)), "S0002");
}

TEST_F(ShellTest, ConnectMakesOnePhysicalConnectionAndKeepsIt) {
    std::u16string in = u"HostName=nowhere";
    // The test connection opens nothing and succeeds (warning that nothing read HostName).
    EXPECT_EQ(SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR *>(in.data()), SQL_NTS, nullptr, 0,
                                nullptr, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS_WITH_INFO);
    BaseConnection *first = shell()->current;
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isConnected());
    // A standby beside it goes at SQLDisconnect; the current one stays for the next connect.
    auto *standby = new TestConnection(static_cast<DummyEnv *>(env));
    shell()->addConnection(standby);
    ASSERT_EQ(shell()->physical.count, 2u);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(shell()->physical.count, 1u);
    EXPECT_EQ(shell()->current, first);
    EXPECT_FALSE(first->isConnected());
    EXPECT_EQ(SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR *>(in.data()), SQL_NTS, nullptr, 0,
                                nullptr, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(shell()->current, first);
}

} // namespace
