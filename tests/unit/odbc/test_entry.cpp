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
        // The factory hands out test connections, so connecting in this suite needs no server. It
        // is process-wide state, which is why the suite clears it again when it ends.
        setConnectionFactory(&makeTestConnection);
    }
    static void TearDownTestSuite() { setConnectionFactory(nullptr); }
};

TEST_F(EntryTest, UnknownHandleTypeGivesErrorAndNull) {
    // A non-null start value makes the null check meaningful: a failed allocation must overwrite
    // the output, so that an application cannot go on with a stale handle.
    SQLHANDLE out = reinterpret_cast<SQLHANDLE>(0x1234);
    EXPECT_EQ(SQLAllocHandle(5, SQL_NULL_HANDLE, &out), SQL_ERROR);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(SQLFreeHandle(5, out), SQL_ERROR);
}

TEST_F(EntryTest, EnvironmentHoldsResourceReferencesUntilFreed) {
    SQLHENV env = SQL_NULL_HENV;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_NE(env, nullptr);
    // Allocating the environment loads the resource module, and freeing it gives the references
    // back. The last check holds only while no other test leaves a reference behind, so each test
    // has to balance its own.
    EXPECT_NE(resourceModuleHandle(), nullptr);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    EXPECT_EQ(resourceModuleHandle(), nullptr) << "every reference the environment took is given back";
}

// Freeing a null environment gives back nothing, so a reference held elsewhere survives it.
TEST_F(EntryTest, NullEnvironmentReleasesNothing) {
    // This reference belongs to the test, not to any environment. The null handle is then freed
    // twice, and if either free gave back a reference, the module would already be gone at the
    // check below.
    ASSERT_EQ(loadResourceModule(), 1);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE), SQL_SUCCESS);
    EXPECT_NE(resourceModuleHandle(), nullptr);
    unloadResourceModule();
    // One unload empties the count, which shows that the null frees added no reference either.
    EXPECT_EQ(resourceModuleHandle(), nullptr);
}

// Each test gets a fresh environment and a connection handle that has not been connected. Such a
// handle is only a shell; a physical connection joins it at connect time.
class ShellTest : public EntryTest {
protected:
    void SetUp() override {
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    }
    void TearDown() override {
        // The connection goes before the environment it was allocated from, the reverse of SetUp.
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // The handle given to the application is the address of the shell object itself, so the cast
    // gives direct access to its list and its physical connections.
    BaseStubConnection *shell() { return static_cast<BaseStubConnection *>(dbc); }
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
};

TEST_F(ShellTest, UnconnectedShellAnswers) {
    SQLINTEGER v = 0;
    // An attribute with no value yet is answered with SQL_NO_DATA and, as the next check shows,
    // without posting a record.
    EXPECT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, &v, 0, nullptr), SQL_NO_DATA);
    EXPECT_EQ(shell()->errorList.count, 0u);
    // With no physical connection there is nothing to commit or to close, so both calls succeed,
    // and this one does not object to the statement handle type.
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_STMT, dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    // Calls that need a physical connection report it as not open, never crash.
    SQLUSMALLINT supported = 7;
    EXPECT_EQ(SQLGetFunctions(dbc, SQL_API_SQLFETCH, &supported), SQL_ERROR);
    SQLWCHAR state[6];
    ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, state, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(narrow(reinterpret_cast<char16_t *>(state)), "08003");
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    // The failed allocation also sets its output to null, as with an unknown handle type.
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_ERROR);
    EXPECT_EQ(stmt, nullptr);
}

TEST_F(ShellTest, DiagnosticsOfOtherHandleTypes) {
    SQLWCHAR state[6];
    // Three different failures are kept apart: a handle type this shell does not serve is
    // SQL_ERROR, a null handle is SQL_INVALID_HANDLE, and a valid handle with an empty list is
    // SQL_NO_DATA.
    EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, dbc, 1, state, nullptr, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_DBC, SQL_NULL_HANDLE, 1, state, nullptr, nullptr, 0, nullptr),
              SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, state, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
}

TEST_F(ShellTest, Odbc2StatesFromTheEnvironmentVersion) {
    // The version is set after the connection handle was allocated and still takes effect, so the
    // diagnostics of the connection follow the environment's current setting.
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0),
              SQL_SUCCESS);
    SQLUSMALLINT supported = 0;
    ASSERT_EQ(SQLGetFunctions(dbc, SQL_API_SQLFETCH, &supported), SQL_ERROR);
    SQLWCHAR state[6];
    ASSERT_EQ(SQLGetDiagFieldW(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_SQLSTATE, state, sizeof state, nullptr),
              SQL_SUCCESS);
    // 08003 reads the same in both versions, so this check cannot tell whether mapping happened.
    // The 42S02 record below can.
    EXPECT_EQ(narrow(reinterpret_cast<char16_t *>(state)), "08003");
    // Without a state buffer SQLGetDiagRecW maps into its own.
    SQLINTEGER native = -1;
    EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, nullptr, &native, nullptr, 0, nullptr), SQL_SUCCESS);
    shell()->errorList.clear();
    // The shell itself is entered, because there is no physical connection to run the call on. The
    // list was cleared just before, so the new record is number 1.
    shell()->enterApi(kApiGetInfo);
    postErrorCode(53); // 42S02
    shell()->exitApi(SQL_ERROR);
    ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, state, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(narrow(reinterpret_cast<char16_t *>(state)), "S0002");
    // The record call and the field call reach the state by separate routes, so both are checked
    // for the mapped form.
    ASSERT_EQ(SQLGetDiagFieldW(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_SQLSTATE, state, sizeof state, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(narrow(reinterpret_cast<char16_t *>(state)), "S0002");
}

TEST_F(ShellTest, ConnectMakesOnePhysicalConnectionAndKeepsIt) {
    // The string is kept in a variable because the call wants a non-const pointer and the same
    // text is used for both connects.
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
    // Nothing in the test deletes the standby: once added it is the shell's to release, and the
    // count falling from 2 to 1 at SQLDisconnect shows that it was dropped.
    shell()->addConnection(standby);
    ASSERT_EQ(shell()->physical.count, 2u);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(shell()->physical.count, 1u);
    EXPECT_EQ(shell()->current, first);
    // The kept object is closed but not destroyed, so the pointer in `first` stays valid and the
    // second connect can be compared against it.
    EXPECT_FALSE(first->isConnected());
    EXPECT_EQ(SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR *>(in.data()), SQL_NTS, nullptr, 0,
                                nullptr, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(shell()->current, first);
}

} // namespace

namespace {

// Arguments the Driver Manager passes through unchecked, on an unconnected shell: each call gets
// its return code and SQLSTATE, writes nothing past the buffer it was given and never crashes.
struct BadCall {
    const char *name;
    // The function returns only a code, so a row that must check something else folds it into the
    // code, as the length query does.
    SQLRETURN (*call)(SQLHENV env, SQLHDBC dbc, SQLWCHAR *buffer);
    SQLRETURN rc;
    // With 0 no list is read at all, for calls that leave no record or have no handle to hold one.
    SQLSMALLINT handleType; // whose list holds the state
    const char *state;      // "" for none
    int bufferBytes;        // bytes the call may write; the rest stays untouched
};

// Removes the const that a literal carries, since the ODBC functions take non-const text. It is
// used here for input arguments only, never for a buffer to be written.
SQLWCHAR *w(const char16_t *s) { return reinterpret_cast<SQLWCHAR *>(const_cast<char16_t *>(s)); }

const BadCall badCalls[] = {
    {"allocNullOutput",
     [](SQLHENV, SQLHDBC, SQLWCHAR *) { return SQLAllocHandle(SQL_HANDLE_ENV, nullptr, nullptr); }, SQL_ERROR,
     0, "", 0},
    {"allocConnectionWithoutEnvironment",
     [](SQLHENV, SQLHDBC, SQLWCHAR *) {
         SQLHDBC out;
         // There is no valid parent and so no list to post to, which leaves the return code as the
         // only report.
         return SQLAllocHandle(SQL_HANDLE_DBC, nullptr, &out);
     },
     SQL_INVALID_HANDLE, 0, "", 0},
    {"envAttributeUnknown",
     [](SQLHENV env, SQLHDBC, SQLWCHAR *b) { return SQLGetEnvAttr(env, 9999, b, 4, nullptr); }, SQL_ERROR,
     SQL_HANDLE_ENV, "HYC00", 4},
    {"infoTextNegativeLength",
     [](SQLHENV, SQLHDBC dbc, SQLWCHAR *b) { return SQLGetInfoW(dbc, SQL_DRIVER_ODBC_VER, b, -2, nullptr); },
     SQL_ERROR, SQL_HANDLE_DBC, "HY090", 0},
    {"infoTextOddLength",
     [](SQLHENV, SQLHDBC dbc, SQLWCHAR *b) { return SQLGetInfoW(dbc, SQL_DRIVER_ODBC_VER, b, 5, nullptr); },
     SQL_SUCCESS_WITH_INFO, SQL_HANDLE_DBC, "01004", 4},
    {"infoLengthQuery",
     [](SQLHENV, SQLHDBC dbc, SQLWCHAR *) {
         SQLSMALLINT length = 0;
         SQLRETURN rc = SQLGetInfoW(dbc, SQL_DRIVER_ODBC_VER, nullptr, 0, &length);
         // The version text has five characters, so the query must report 10 bytes. Any other
         // length turns into -77, a code that no row expects, and so fails the comparison in the
         // test body.
         return length == 10 ? rc : SQLRETURN(-77);
     },
     SQL_SUCCESS, SQL_HANDLE_DBC, "", 0},
    {"connectAttrTextNegativeLength",
     [](SQLHENV, SQLHDBC dbc, SQLWCHAR *) {
         // The length -7 is negative without being SQL_NTS, so it is refused with HY090 before any
         // question of a connection arises.
         return SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, w(u"db"), -7);
     },
     SQL_ERROR, SQL_HANDLE_DBC, "HY090", 0},
    {"connectAttrNullText",
     [](SQLHENV, SQLHDBC dbc, SQLWCHAR *) {
         // A null text with SQL_NTS is accepted, in contrast to the bad length in the row above.
         return SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, nullptr, SQL_NTS);
     },
     SQL_SUCCESS, SQL_HANDLE_DBC, "", 0},
    {"ansiApplicationRefused",
     [](SQLHENV, SQLHDBC dbc, SQLWCHAR *) {
         return SQLSetConnectAttrW(dbc, SQL_ATTR_ANSI_APP, reinterpret_cast<SQLPOINTER>(SQL_AA_TRUE), 0);
     },
     SQL_ERROR, SQL_HANDLE_DBC, "HYC00", 0},
    {"nativeSqlUnconnected",
     [](SQLHENV, SQLHDBC dbc, SQLWCHAR *b) {
         // The buffer has room, but the call fails with 08003 first, so not one of its bytes may
         // change.
         return SQLNativeSqlW(dbc, w(u"SELECT 1"), SQL_NTS, b, 4, nullptr);
     },
     SQL_ERROR, SQL_HANDLE_DBC, "08003", 0},
    {"diagRecordNegativeLength",
     [](SQLHENV, SQLHDBC dbc, SQLWCHAR *b) {
         return SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, nullptr, nullptr, b, -1, nullptr);
     },
     SQL_ERROR, 0, "", 0},
};

class BadArguments : public ShellTest, public ::testing::WithParamInterface<BadCall> {};

TEST_P(BadArguments, GetTheirState) {
    const BadCall &c = GetParam();
    SQLWCHAR buffer[16];
    // Both bytes of each unit hold 0x23, which lets the later check go byte by byte and catch a
    // write that covers only half a unit.
    for (auto &u : buffer)
        u = 0x2323;
    EXPECT_EQ(c.call(env, dbc, buffer), c.rc);
    std::string state;
    // The state stays empty when no list is named or when the list has no record, so "" in the
    // table also proves that a successful call posted nothing.
    if (c.handleType) {
        SQLWCHAR s[6];
        SQLHANDLE h = c.handleType == SQL_HANDLE_ENV ? env : dbc;
        if (SQLGetDiagRecW(c.handleType, h, 1, s, nullptr, nullptr, 0, nullptr) == SQL_SUCCESS)
            state = narrow(reinterpret_cast<char16_t *>(s));
    }
    EXPECT_EQ(state, c.state);
    const auto *bytes = reinterpret_cast<const unsigned char *>(buffer);
    // Checking starts at the first byte the call was not allowed to touch. For the odd length of 5
    // that is byte 4: two whole units are used and the fifth byte stays as it was.
    for (size_t i = size_t(c.bufferBytes); i < sizeof buffer; ++i)
        ASSERT_EQ(bytes[i], 0x23) << "byte " << i << " written";
}

// The row's name becomes part of the test name, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Entry, BadArguments, ::testing::ValuesIn(badCalls),
                         [](const auto &info) { return std::string(info.param.name); });

// An ODBC 2 application's SQLSTATE is mapped before it is cut to a short buffer.
TEST_F(ShellTest, Odbc2StateCutAfterMapping) {
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0),
              SQL_SUCCESS);
    shell()->enterApi(kApiGetInfo);
    postErrorCode(kErrNotImplemented); // HYC00, S1C00 for ODBC 2
    shell()->exitApi(SQL_ERROR);
    // Six bytes are three units, giving "S1" and a terminator; five bytes hold only two whole
    // units, giving "S". Cutting before mapping would leave "HY", which is no longer a state that
    // can be mapped.
    const struct {
        SQLSMALLINT bufferLength;
        SQLRETURN rc;
        const char *state;
    } cases[] = {{12, SQL_SUCCESS, "S1C00"},
                 {6, SQL_SUCCESS_WITH_INFO, "S1"},
                 {5, SQL_SUCCESS_WITH_INFO, "S"},
                 {-1, SQL_ERROR, "#"}};
    for (const auto &c : cases) {
        SQLWCHAR state[8];
        for (auto &u : state)
            u = u'#';
        SQLSMALLINT length = 0;
        EXPECT_EQ(SQLGetDiagFieldW(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_SQLSTATE, state, c.bufferLength, &length),
                  c.rc)
            << c.bufferLength;
        std::string got = state[0] == u'#' ? "#" : narrow(reinterpret_cast<char16_t *>(state));
        EXPECT_EQ(got, c.state) << c.bufferLength;
        if (c.rc != SQL_ERROR) {
            // The length describes the whole mapped state, five characters of two bytes, whether
            // or not it was cut.
            EXPECT_EQ(length, 10);
        }
    }
}

} // namespace
