// Log-on through the Driver Manager against the test server: the md5 and the clear-text role,
// the refusals with their diagnostics, the server check and a clean disconnect.
#include "odbcharness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

using namespace gptest;

namespace {

std::string infoText(SQLHDBC dbc, SQLUSMALLINT type) {
    SQLWCHAR buffer[512];
    SQLSMALLINT n = 0;
    if (!SQL_SUCCEEDED(SQLGetInfoW(dbc, type, buffer, sizeof buffer, &n)))
        return "<error>";
    return toUtf8(buffer, n / 2);
}

struct Role {
    const char *name;
    const char *user;
    const char *password;
};

class Logon : public ::testing::TestWithParam<Role> {};

TEST_P(Logon, DriverConnectAndServerCheck) {
    const Role &r = GetParam();
    Connection c;
    ASSERT_TRUE(c.ok());
    SQLRETURN rc = c.driverConnect(connectionString(server().get(r.user), server().get(r.password)));
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << all(diagnostics(SQL_HANDLE_DBC, c.dbc()));
    EXPECT_EQ(infoText(c.dbc(), SQL_DBMS_NAME), "Greenplum");
    // Greenplum 6.26.4 from the persona's version text.
    std::string version = infoText(c.dbc(), SQL_DBMS_VER);
    EXPECT_EQ(version.rfind("06.26.0004 Greenplum 6.26.4", 0), 0u) << version;
    EXPECT_EQ(SQLDisconnect(c.dbc()), SQL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Roles, Logon,
                         ::testing::Values(Role{"md5", "user_md5", "password_md5"},
                                           Role{"clear", "user_clear", "password_clear"},
                                           Role{"international", "user_intl", "password_intl"}),
                         [](const auto &info) { return std::string(info.param.name); });

// SQLConnectW: the DSN's LogonID is the md5 role; the user given to SQLConnectW wins over it.
TEST_P(Logon, ConnectWithDsn) {
    const Role &r = GetParam();
    Connection c;
    ASSERT_TRUE(c.ok());
    SQLRETURN rc = c.connect(kDsnName, server().get(r.user), server().get(r.password));
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << all(diagnostics(SQL_HANDLE_DBC, c.dbc()));
    EXPECT_EQ(infoText(c.dbc(), SQL_DBMS_NAME), "Greenplum");
    EXPECT_EQ(infoText(c.dbc(), SQL_SERVER_NAME), server().host());
    EXPECT_EQ(infoText(c.dbc(), SQL_USER_NAME), server().get(r.user));
    EXPECT_EQ(SQLDisconnect(c.dbc()), SQL_SUCCESS);
}

TEST(Logon, ConnectWithDsnWrongPassword) {
    Connection c;
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(c.connect(kDsnName, server().get("user_clear"), "wrong"), SQL_ERROR);
    auto recs = diagnostics(SQL_HANDLE_DBC, c.dbc());
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs[0].state, "28000") << all(recs);
    EXPECT_NE(recs[0].text.find("password authentication failed for user \"" + server().get("user_clear")),
              std::string::npos)
        << all(recs);
}

// The server check on further personas: HAWQ connects as HAWQ, EnterpriseDB is refused.
TEST(ServerCheck, HawqPersonaConnectsAsHawq) {
    Connection c;
    ASSERT_TRUE(c.ok());
    SQLRETURN rc = c.driverConnect(connectionString(server().get("user_hawq"), server().get("password_hawq")));
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << all(diagnostics(SQL_HANDLE_DBC, c.dbc()));
    EXPECT_EQ(infoText(c.dbc(), SQL_DBMS_NAME), "HAWQ");
    std::string version = infoText(c.dbc(), SQL_DBMS_VER);
    EXPECT_EQ(version.rfind("02.04.0000 HAWQ 2.4.0.0", 0), 0u) << version;
    EXPECT_EQ(SQLDisconnect(c.dbc()), SQL_SUCCESS);
}

TEST(ServerCheck, RefusedPersonasNameTheirVersionText) {
    const struct {
        const char *user, *password, *text;
    } cases[] = {
        {"user_edb", "password_edb",
         "EnterpriseDB servers are not supported: EnterpriseDB 9.5.0.5 on x86_64-pc-linux-gnu"},
        {"user_plain", "password_plain", "The server is not a Greenplum or HAWQ server: PostgreSQL 15."},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.user);
        Connection c;
        ASSERT_TRUE(c.ok());
        ASSERT_EQ(c.driverConnect(connectionString(server().get(k.user), server().get(k.password))), SQL_ERROR);
        auto recs = diagnostics(SQL_HANDLE_DBC, c.dbc());
        ASSERT_EQ(recs.size(), 1u) << all(recs);
        EXPECT_EQ(recs[0].state, "HY000") << all(recs);
        EXPECT_NE(recs[0].text.find(k.text), std::string::npos) << all(recs);
    }
}

TEST(Logon, OutputStringCompleted) {
    Connection c;
    ASSERT_TRUE(c.ok());
    std::u16string in = toU16(std::string("DSN=") + kDsnName + ";PWD=" + server().get("password_md5"));
    SQLWCHAR out[1024];
    SQLSMALLINT n = 0;
    SQLRETURN rc = SQLDriverConnectW(c.dbc(), nullptr, w(in), SQL_NTS, out, 1024, &n, SQL_DRIVER_NOPROMPT);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << all(diagnostics(SQL_HANDLE_DBC, c.dbc()));
    std::string text = toUtf8(out, n);
    EXPECT_NE(text.find(std::string("DSN=") + kDsnName), std::string::npos) << text;
    EXPECT_NE(text.find("UID=" + server().get("user_md5")), std::string::npos) << text;
    EXPECT_NE(text.find("PWD=" + server().get("password_md5")), std::string::npos) << text;
    SQLDisconnect(c.dbc());
}

struct Refusal {
    const char *name;
    std::string connStr;
    const char *state;  // of the first record
    const char *inText; // in one of the texts
};

std::vector<Refusal> refusals() {
    const ServerInfo &s = server();
    return {
        {"wrong_password", connectionString(s.get("user_md5"), "not-the-password"), "28000",
         "password authentication failed"},
        {"scram_refused", connectionString(s.get("user_scram"), s.get("password_scram")), "08001",
         "Only clear-text and MD5 password authentication"},
        {"plain_postgres_refused", connectionString(s.get("user_plain"), s.get("password_plain")), "HY000",
         "not a Greenplum or HAWQ server"},
        {"unknown_database",
         std::string("DRIVER={") + kDriverName + "};HostName=" + s.host() + ";PortNumber=" + s.port() +
             ";Database=no_such_db;UID=" + s.get("user_md5") + ";PWD=" + s.get("password_md5"),
         "3D000", "\"no_such_db\" does not exist"},
        {"closed_port",
         std::string("DRIVER={") + kDriverName + "};HostName=127.0.0.1;PortNumber=1;Database=x;UID=u;PWD=p",
         "08001", "127.0.0.1"},
        {"unknown_host",
         std::string("DRIVER={") + kDriverName +
             "};HostName=no-such-host.invalid;PortNumber=5432;Database=x;UID=u;PWD=p",
         "08001", "no-such-host.invalid"},
        {"no_user",
         std::string("DRIVER={") + kDriverName + "};HostName=" + s.host() + ";PortNumber=" + s.port(),
         "HY000", "user ID is required"},
    };
}

class Refused : public ::testing::TestWithParam<int> {};

TEST_P(Refused, WithItsDiagnostic) {
    Refusal r = refusals()[GetParam()];
    Connection c;
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(c.driverConnect(r.connStr), SQL_ERROR);
    auto recs = diagnostics(SQL_HANDLE_DBC, c.dbc());
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs[0].state, r.state) << all(recs);
    EXPECT_NE(all(recs).find(r.inText), std::string::npos) << all(recs);
    // The handle can connect afterwards.
    EXPECT_TRUE(
        SQL_SUCCEEDED(c.driverConnect(connectionString(server().get("user_md5"), server().get("password_md5")))))
        << all(diagnostics(SQL_HANDLE_DBC, c.dbc()));
    SQLDisconnect(c.dbc());
}

INSTANTIATE_TEST_SUITE_P(Cases, Refused, ::testing::Range(0, 7),
                         [](const auto &info) { return std::string(refusals()[info.param].name); });

TEST(Logon, WrongPasswordNativeErrorIsTheServerState) {
    Connection c;
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(c.driverConnect(connectionString(server().get("user_md5"), "wrong")), SQL_ERROR);
    auto recs = diagnostics(SQL_HANDLE_DBC, c.dbc());
    ASSERT_FALSE(recs.empty());
    // 28P01 read in base 36.
    EXPECT_EQ(recs[0].native, ((((2 * 36 + 8) * 36 + 25) * 36 + 0) * 36 + 1)) << all(recs);
}

// The Terminate message itself is checked against a scripted server (unit tests); here the
// server sees the session end at SQLDisconnect.
TEST(Logon, DisconnectEndsTheSession) {
    Connection c;
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(SQL_SUCCEEDED(c.driverConnect(connectionString(server().get("user_md5"), server().get("password_md5")) +
                                              ";InitializationString={SET application_name = 'ends_here'}")));
    const std::string count = "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'ends_here'";
    EXPECT_EQ(adminQuery(count), "1");
    EXPECT_EQ(SQLDisconnect(c.dbc()), SQL_SUCCESS);
    std::string n;
    for (int i = 0; i < 100 && (n = adminQuery(count)) != "0"; ++i)
        usleep(20000);
    EXPECT_EQ(n, "0");
}

// The server log's lines of one application name (log_line_prefix has "app=%a ").
std::vector<std::string> logLinesOf(const std::string &app) {
    std::ifstream in(server().get("log"));
    std::vector<std::string> out;
    std::string line, tag = " app=" + app + " ";
    while (std::getline(in, line))
        if (line.find(tag) != std::string::npos)
            out.push_back(line);
    return out;
}

// gp_logged logs at debug1, so a client that only closes its socket leaves "unexpected EOF on
// client connection" before the disconnection line; one that sends Terminate leaves none.
TEST(Logon, DisconnectIsCleanInTheServerLog) {
    ASSERT_FALSE(server().get("log").empty()) << "server.ini has no log";
    const std::string app = "clean_end_" + std::to_string(getpid());
    Connection c;
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(
        SQL_SUCCEEDED(c.driverConnect(connectionString(server().get("user_logged"), server().get("password_logged")) +
                                      ";InitializationString={SET application_name = '" + app + "'}")))
        << all(diagnostics(SQL_HANDLE_DBC, c.dbc()));
    ASSERT_EQ(SQLDisconnect(c.dbc()), SQL_SUCCESS);
    std::vector<std::string> lines;
    auto ended = [&] {
        for (const std::string &l : lines)
            if (l.find(" LOG:  disconnection: ") != std::string::npos)
                return true;
        return false;
    };
    for (int i = 0; i < 250 && !ended(); ++i) {
        usleep(20000);
        lines = logLinesOf(app);
    }
    std::string text;
    for (const std::string &l : lines)
        text += l + "\n";
    ASSERT_TRUE(ended()) << "no disconnection line within 5 s:\n" << text;
    EXPECT_NE(text.find("user=" + server().get("user_logged") + " database=" + server().db()),
              std::string::npos)
        << text;
    for (const char *unclean : {"unexpected EOF on client connection", "could not receive data from client",
                                "connection reset", "terminating connection"})
        EXPECT_EQ(text.find(unclean), std::string::npos) << text;
}

} // namespace

namespace {

TEST(Browse, AsksForWhatIsMissingThenConnects) {
    Connection c;
    ASSERT_TRUE(c.ok());
    std::u16string first = toU16(std::string("DSN=") + kDsnName);
    SQLWCHAR out[1024];
    SQLSMALLINT n = 0;
    ASSERT_EQ(SQLBrowseConnectW(c.dbc(), w(first), SQL_NTS, out, 1024, &n), SQL_NEED_DATA)
        << all(diagnostics(SQL_HANDLE_DBC, c.dbc()));
    EXPECT_EQ(toUtf8(out, n), "PWD:Password=?;");
    std::u16string second = toU16("PWD=" + server().get("password_md5"));
    SQLRETURN rc = SQLBrowseConnectW(c.dbc(), w(second), SQL_NTS, out, 1024, &n);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << all(diagnostics(SQL_HANDLE_DBC, c.dbc()));
    std::string text = toUtf8(out, n);
    EXPECT_NE(text.find("UID=" + server().get("user_md5")), std::string::npos) << text;
    EXPECT_EQ(infoText(c.dbc(), SQL_DBMS_NAME), "Greenplum");
    EXPECT_EQ(SQLDisconnect(c.dbc()), SQL_SUCCESS);
}

TEST(Browse, ListsHostAndUserWhenNothingIsKnown) {
    Connection c;
    ASSERT_TRUE(c.ok());
    std::u16string first = toU16(std::string("DRIVER={") + kDriverName + "}");
    SQLWCHAR out[1024];
    SQLSMALLINT n = 0;
    ASSERT_EQ(SQLBrowseConnectW(c.dbc(), w(first), SQL_NTS, out, 1024, &n), SQL_NEED_DATA);
    std::string text = toUtf8(out, n);
    EXPECT_NE(text.find("Host:HostName=?;"), std::string::npos) << text;
    EXPECT_NE(text.find("UID:LogonID=?;"), std::string::npos) << text;
}

} // namespace

namespace {

// Saving a file data source belongs to the setup library, which this build does not ship yet: the
// connect says which library it looked for.
TEST(SaveFile, HandedToTheSetupLibrary) {
    Connection c;
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(c.driverConnect(std::string("DRIVER={") + kDriverName + "};SAVEFILE=/tmp/none.dsn;HostName=h"),
              SQL_ERROR);
    std::string text = all(diagnostics(SQL_HANDLE_DBC, c.dbc()));
    EXPECT_NE(text.find("setup library"), std::string::npos) << text;
    EXPECT_NE(text.find("kvgplm2s.so"), std::string::npos) << text;
}

} // namespace
