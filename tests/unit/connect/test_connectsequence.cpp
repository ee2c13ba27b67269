// The connect calls over a driver whose server connect the test scripts: the output string,
// unused keys, alternate servers and retries, and which failures move the connect on.
#include <sqlext.h>

#include <string>
#include <vector>

#include "../odbc/odbctest.h"
#include "baseerr.h"
#include "baseinfo.h"
#include "dbsqlinfo.h"

namespace {

// A driver layer with the Greenplum server attributes whose connect fails by script.
class ScriptedConnection : public odbctest::TestConnection {
public:
    explicit ScriptedConnection(DummyEnv *env) : TestConnection(env) {
        // The member is not a pointer to const, hence the cast. Some tests put their own table
        // here before they connect.
        infoTable = const_cast<InfoTable *>(&kDbSqlInfoTable);
    }
    // Takes the host under its short or long name and keeps it for openServerConnection. The
    // sequence reads the options anew for each server it switches to, which is how tried comes to
    // show the order of servers.
    int readConnectOptionsW(XuValueParserW *parsed) override {
        char16_t *host = nullptr;
        if (getOptionValue(parsed, u"Host", u"HostName", nullptr, &host, nullptr, 0))
            return 1;
        currentHost = host ? host : u"";
        // The value was allocated for the caller and has been copied into currentHost.
        ramFree(host);
        return 0;
    }
    int openServerConnection() override {
        // Recorded before the outcome is decided, so failed attempts are listed as well.
        tried.push_back(currentHost);
        // Each attempt uses up one code from the front. A code of 0 or an empty script means
        // success, so a test lists just the failures it wants and the attempt after them connects.
        int code = failures.empty() ? 0 : failures.front();
        if (!failures.empty())
            failures.erase(failures.begin());
        if (code == -1) {
            // The server refused, then the link broke while reading on.
            postErrorTextW(46, 3520557, u"password authentication failed");
            postErrorCode(kErrCommunicationLink);
            return 1;
        }
        if (code) {
            postErrorCode(uint16_t(code));
            return 1;
        }
        return 0;
    }
    int getDriverInfo(uint16_t type, int64_t *value, int32_t *kind) override {
        DbSqlInfoFacts facts;
        // Stays -1 when the computation sets no kind; the caller's value is then left as it was.
        int32_t k = -1;
        if (computeDbSqlInfo(facts, type, value, &k))
            return 1;
        if (k >= 0)
            *kind = k;
        return 0;
    }
    // Names, abbreviations and defaults run in parallel, with one NUL-terminated entry per server
    // attribute. Without them an alternate-server list would be refused.
    const char16_t *getServerAttributeNames() override { return u"HostName\0PortNumber\0Database\0"; }
    const char16_t *getServerAttributeAbbreviations() override { return u"Host\0Port\0DB\0"; }
    const char16_t *getServerAttributeDefaults() override {
        return u"\0"
               u"5432\0\0";
    }

    std::u16string currentHost;
    std::vector<std::u16string> tried;
    std::vector<int> failures; // internal codes of the next attempts' failures
};

BaseConnection *makeScripted(DummyEnv *env) { return new ScriptedConnection(env); }

class ConnectSequence : public ::testing::Test {
protected:
    // The factory must be in place before a physical connection is created. It is global, so it is
    // reset after the suite to keep scripted connections out of other tests.
    static void SetUpTestSuite() {
        setResourceModuleFolder(GP_DRIVER_DIR);
        setConnectionFactory(&makeScripted);
    }
    static void TearDownTestSuite() { setConnectionFactory(nullptr); }
    void SetUp() override {
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        // The first connect makes the physical connection; script it through a failing start.
        auto *shell = static_cast<BaseStubConnection *>(dbc);
        (void)shell;
    }
    void TearDown() override {
        // ODBC does not free a connection handle that is still connected. After a test whose
        // connect failed this call just returns an error, which does not matter here.
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // The ODBC handle is the shell object, and its current member is the physical connection. Both
    // casts rely on the handle coming straight from the driver and on the factory set above.
    ScriptedConnection *conn() {
        return static_cast<ScriptedConnection *>(static_cast<BaseStubConnection *>(dbc)->current);
    }
    // Makes the physical connection without connecting, so that a test can script it.
    ScriptedConnection *prepare() {
        std::u16string none = u"DRIVER={x};WORKAROUNDS=0";
        auto *shell = static_cast<BaseStubConnection *>(dbc);
        // Creates a connection only if the shell has none, so calling prepare again returns the
        // same scripted object.
        if (!shell->current) {
            BaseConnection *c = nullptr;
            EXPECT_EQ(static_cast<DummyEnv *>(env)->createConnection(&c, 0), 0);
            shell->attachConnection(c);
        }
        return conn();
    }
    // Connects without prompting and returns the plain ODBC result. The output string is copied
    // only on success, with n as its length in characters; after a failure *out keeps what it
    // held.
    SQLRETURN driverConnect(const std::u16string &in, std::u16string *out = nullptr) {
        SQLWCHAR buffer[1024];
        SQLSMALLINT n = 0;
        // The call takes a non-const pointer, so it gets a copy of its own.
        std::u16string text = in;
        SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR *>(text.data()), SQL_NTS,
                                         buffer, 1024, &n, SQL_DRIVER_NOPROMPT);
        if (out && SQL_SUCCEEDED(rc))
            *out = std::u16string(reinterpret_cast<char16_t *>(buffer), size_t(n));
        return rc;
    }
    // Reads the diagnostic records, which ODBC numbers from 1, until no further one is returned.
    // Each becomes "state native text", so a test can search for a SQLSTATE or a word.
    std::vector<std::string> messages() {
        std::vector<std::string> all;
        for (SQLSMALLINT i = 1;; ++i) {
            SQLWCHAR state[6], text[512];
            SQLINTEGER native = 0;
            SQLSMALLINT n = 0;
            if (SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, i, state, &native, text, 512, &n) != SQL_SUCCESS)
                break;
            all.push_back(odbctest::narrow(reinterpret_cast<char16_t *>(state)) + " " +
                          std::to_string(native) + " " +
                          odbctest::narrow(reinterpret_cast<char16_t *>(text)));
        }
        return all;
    }
    std::string allMessages() {
        std::string s;
        for (auto &m : messages())
            s += m + "\n";
        return s;
    }
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
};

TEST_F(ConnectSequence, OutputStringNamesDsnAndCredentialsInClear) {
    prepare();
    std::u16string out;
    ASSERT_EQ(driverConnect(u"DRIVER={Greenplum};HostName=h1;UID=alice;PWD=s3cret", &out), SQL_SUCCESS)
        << allMessages();
    EXPECT_NE(out.find(u"UID=alice"), std::u16string::npos);
    // The application gets its password back unmasked, so that it can connect again with the
    // output string.
    EXPECT_NE(out.find(u"PWD=s3cret"), std::u16string::npos);
    EXPECT_NE(out.find(u"HostName=h1"), std::u16string::npos);
    EXPECT_TRUE(conn()->isConnected());
}

TEST_F(ConnectSequence, UnusedKeyIsWarned) {
    prepare();
    // An unknown key does not stop the connect; it lowers the result to a success with a warning
    // that names the key.
    ASSERT_EQ(driverConnect(u"DRIVER={Greenplum};HostName=h1;NoSuchKey=1"), SQL_SUCCESS_WITH_INFO);
    std::string m = allMessages();
    EXPECT_NE(m.find("01S00"), std::string::npos) << m;
    EXPECT_NE(m.find("NoSuchKey"), std::string::npos) << m;
}

TEST_F(ConnectSequence, AlternateServersAreTriedInOrder) {
    ScriptedConnection *c = prepare();
    // Two failures for three servers: p and a fail, b succeeds.
    c->failures = {kErrConnectFailed, kErrConnectFailed};
    std::u16string out;
    ASSERT_EQ(
        driverConnect(
            u"DRIVER={Greenplum};HostName=p;ALTERNATESERVERS=(Host=a:Port=1:DB=x, Host=b:Port=2:DB=y)", &out),
        SQL_SUCCESS_WITH_INFO)
        << allMessages();
    EXPECT_EQ(c->tried, (std::vector<std::u16string>{u"p", u"a", u"b"}));
    std::string m = allMessages();
    // The warning tells which server was reached, written with the long attribute names.
    EXPECT_NE(m.find("HostName=b:PortNumber=2:Database=y"), std::string::npos) << m;
    // The output string names the primary server again.
    EXPECT_NE(out.find(u"Host=p"), std::u16string::npos);
    // The values of server b must not leak into the string, or a later connect with it would take
    // b for the primary.
    EXPECT_EQ(out.find(u";Host=b"), std::u16string::npos);
    EXPECT_EQ(out.find(u"Port=2;"), std::u16string::npos);
}

TEST_F(ConnectSequence, RetryPassesThenTheSummaryError) {
    ScriptedConnection *c = prepare();
    // Four failures cover two servers in two passes, since a retry count of 1 adds one pass. The
    // three different codes show that a failed connect, a time-out and a lost link all move on.
    // The delay of 0 keeps the test from pausing.
    c->failures = {kErrConnectFailed, kErrTimeout, kErrCommunicationLink, kErrConnectFailed};
    EXPECT_EQ(driverConnect(u"DRIVER={Greenplum};HostName=p;ALTERNATESERVERS=(Host=a:Port=1:DB=x);"
                            u"CONNECTIONRETRYCOUNT=1;CONNECTIONRETRYDELAY=0"),
              SQL_ERROR);
    EXPECT_EQ(c->tried, (std::vector<std::u16string>{u"p", u"a", u"p", u"a"}));
    std::string m = allMessages();
    // After the last pass the error text quotes the alternate-server list.
    EXPECT_NE(m.find("(Host=a:Port=1:DB=x)"), std::string::npos) << m;
    EXPECT_FALSE(c->isConnected());
}

TEST_F(ConnectSequence, OtherFailuresDoNotMoveOn) {
    ScriptedConnection *c = prepare();
    c->failures = {46}; // an authorization failure (28000)
    EXPECT_EQ(driverConnect(u"DRIVER={Greenplum};HostName=p;ALTERNATESERVERS=(Host=a:Port=1:DB=x)"),
              SQL_ERROR);
    // The script holds one failure, so a second attempt would have connected. SQL_ERROR with one
    // entry in tried proves that the sequence stopped.
    EXPECT_EQ(c->tried, (std::vector<std::u16string>{u"p"}));
}

TEST_F(ConnectSequence, ServerRefusalThenLostLinkDoesNotMoveOn) {
    ScriptedConnection *c = prepare();
    // The lost link is posted last and alone would move on, as in the retry test above. The
    // refusal posted before it must decide, or a wrong password would be sent to the other servers
    // and, with CRC=3, again in further passes.
    c->failures = {-1};
    EXPECT_EQ(driverConnect(u"DRIVER={Greenplum};HostName=p;ALTERNATESERVERS=(Host=a:Port=1:DB=x);CRC=3"),
              SQL_ERROR);
    EXPECT_EQ(c->tried, (std::vector<std::u16string>{u"p"}));
}

TEST_F(ConnectSequence, RetryWithoutListRepeatsThePrimary) {
    ScriptedConnection *c = prepare();
    c->failures = {kErrConnectFailed, kErrConnectFailed};
    EXPECT_EQ(driverConnect(u"DRIVER={Greenplum};HostName=p;CRC=2;CRD=0"), SQL_SUCCESS) << allMessages();
    // Two retries after the first attempt make three; the third finds the script empty and
    // connects. The result is plain SQL_SUCCESS, so the earlier failures leave no warning.
    EXPECT_EQ(c->tried.size(), 3u);
}

TEST_F(ConnectSequence, NonNumericRetryCountIsZeroWithoutADiagnostic) {
    ScriptedConnection *c = prepare();
    c->failures = {kErrConnectFailed};
    // The count "abc" is taken as 0, so the single scripted failure ends the connect. The repeated
    // HostName does not cause another attempt either.
    EXPECT_EQ(driverConnect(u"DRIVER={Greenplum};HostName=p;HostName=q;CRC=abc;CRD=0"), SQL_ERROR);
    EXPECT_EQ(c->tried.size(), 1u);
    EXPECT_EQ(allMessages().find("abc"), std::string::npos) << allMessages();
}

TEST_F(ConnectSequence, CursorCapabilitiesFromTheInformationValues) {
    ScriptedConnection *c = prepare();
    // Static: positioned update and delete natively, bookmarks; keyset: none; forward-only: lock
    // without change; the rest emulated by the framework.
    static const InfoEntry rows[] = {
        {25, reinterpret_cast<intptr_t>(u"N"), kInfoText},
        {26, 2, kInfoMask},
        {111, reinterpret_cast<intptr_t>(u"N"), kInfoText},
        {144, 0, kInfoMask},
        {145, 0, kInfoMask},
        {146, 0x41, kInfoMask},
        {147, 0, kInfoMask},
        {150, 0, kInfoMask},
        {151, 0, kInfoMask},
        {167, 0xC09, kInfoMask},
        {168, 0x1000, kInfoMask},
    };
    // Table and rows are static because the connection keeps just a pointer to them.
    static const InfoTable table = {int16_t(sizeof rows / sizeof rows[0]), nullptr, rows};
    // Table and mask must be set before the connect, which works out the capability words from
    // them.
    c->infoTable = const_cast<InfoTable *>(&table);
    c->positionedMask = 0x1FE40;
    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(u"DRIVER={Greenplum};HostName=p"))) << allMessages();
    // 0x400 update and 0x800 delete native (1, 2); refresh, position, bulk add, lock emulated;
    // bookmark native (64); exact row counts (0x200).
    EXPECT_EQ(c->cursorCapabilities[0], 1u | 2u | 0x40000u | 0x80000u | 0x100000u | 0x200000u | 64u | 0x200u);
    // The information values 144, 145, 150 and 151 are 0, and such cursor types get no emulated
    // bits either.
    EXPECT_EQ(c->cursorCapabilities[1], 0u);
    EXPECT_EQ(c->cursorCapabilities[2], 0u);
    // Forward-only: lock without change native, bulk add emulated, bookmarks emulated since the
    // static word is not empty.
    EXPECT_EQ(c->cursorCapabilities[3], 32u | 0x100000u | 0x400000u);
    // Follows the "N" of entry 111; the isolation level below is the 2 of entry 26.
    EXPECT_EQ(c->needLongDataLength, 0);
    EXPECT_EQ(c->txnIsolation, 2u);
}

TEST_F(ConnectSequence, ReadOnlySourceKeepsOnlyNativeBits) {
    ScriptedConnection *c = prepare();
    // Like the table above, but read-only: entry 25 is "Y", and the entries for the other cursor
    // types are left out.
    static const InfoEntry rows[] = {
        {25, reinterpret_cast<intptr_t>(u"Y"), kInfoText},
        {26, 8, kInfoMask},
        {111, reinterpret_cast<intptr_t>(u"Y"), kInfoText},
        {167, 0xC09, kInfoMask},
    };
    static const InfoTable table = {int16_t(sizeof rows / sizeof rows[0]), nullptr, rows};
    c->infoTable = const_cast<InfoTable *>(&table);
    c->positionedMask = 0x1FE40;
    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(u"DRIVER={Greenplum};HostName=p"))) << allMessages();
    // The mask 0x40FFFF lets through the low 16 bits and 0x400000. The emulated bits 0x40000,
    // 0x80000, 0x100000 and 0x200000 from the test above must therefore be gone.
    EXPECT_EQ(c->cursorCapabilities[0] & ~0x40FFFFu, 0u);
    // Update (1) and delete (2) come from the 0xC09 of entry 167 and survive, because the source
    // itself reports them.
    EXPECT_EQ(c->cursorCapabilities[0] & 3u, 3u);
    EXPECT_EQ(c->needLongDataLength, 1);
    EXPECT_EQ(c->txnIsolation, 8u);
}

TEST_F(ConnectSequence, PromptingCompletionRefusesAList) {
    prepare();
    std::u16string in = u"DRIVER={Greenplum};HostName=p;ALTERNATESERVERS=(Host=a:Port=1:DB=x)";
    // Calls ODBC directly, because driverConnect is fixed to SQL_DRIVER_NOPROMPT. Completion may
    // prompt, and that cannot be combined with an alternate-server list.
    SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR *>(in.data()), SQL_NTS, nullptr,
                                     0, nullptr, SQL_DRIVER_COMPLETE);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_NE(allMessages().find("prompting"), std::string::npos) << allMessages();
}

TEST_F(ConnectSequence, BadListFailsTheConnect) {
    ScriptedConnection *c = prepare();
    EXPECT_EQ(driverConnect(u"DRIVER={Greenplum};HostName=p;ALTERNATESERVERS=(Host=a:Port=1)"), SQL_ERROR);
    EXPECT_NE(allMessages().find("Database"), std::string::npos);
    // The list is checked before the first attempt, so even the primary is not contacted when an
    // entry lacks its database.
    EXPECT_TRUE(c->tried.empty());
}

TEST_F(ConnectSequence, TruncatedOutputWarns) {
    prepare();
    std::u16string in = u"DRIVER={Greenplum};HostName=h1";
    // Room for 7 characters and the terminator. The reported length n is that of the full string,
    // so it is larger than 7 and tells the caller how much room is needed.
    SQLWCHAR buffer[8];
    SQLSMALLINT n = 0;
    EXPECT_EQ(SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR *>(in.data()), SQL_NTS, buffer, 8, &n,
                                SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_GT(n, 7);
    EXPECT_EQ(std::char_traits<char16_t>::length(reinterpret_cast<char16_t *>(buffer)), 7u);
    EXPECT_NE(allMessages().find("01004"), std::string::npos);
}

} // namespace
