// Integration-test harness: a private unixODBC configuration (odbcinst.ini with
// the built driver, odbc.ini with a DSN for the test server) set up before the
// first ODBC call, the test server's connection values, and small helpers.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace gptest {

// Name of the driver entry in the private odbcinst.ini and of the DSN in odbc.ini.
inline constexpr const char *kDriverName = "Greenplum Test";
inline constexpr const char *kDsnName = "gptest";

// Values written by tests/server/pgtest.sh into server.ini (host, port, db,
// user_md5, password_md5, user_clear, ..., ca, cert, cert_mismatch).
class ServerInfo {
public:
    bool load(const std::string &path, std::string *error);
    const std::string &get(const std::string &key) const;
    const std::string &host() const { return get("host"); }
    const std::string &port() const { return get("port"); }
    const std::string &db() const { return get("db"); }

private:
    std::map<std::string, std::string> values_;
};

const ServerInfo &server();
// Folder holding the private odbcinst.ini and odbc.ini.
const std::string &configDir();
// Full path of the driver the private odbcinst.ini names.
const std::string &driverPath();

std::u16string toU16(std::string_view utf8);
std::string toUtf8(const SQLWCHAR *text, SQLLEN len = SQL_NTS);
// Pointer for the ODBC W functions.
inline SQLWCHAR *w(std::u16string &s) { return reinterpret_cast<SQLWCHAR *>(s.data()); }

struct DiagRecord {
    std::string state;
    SQLINTEGER native = 0;
    std::string text;
};
// Every diagnostic record of a handle, read with SQLGetDiagRecW.
std::vector<DiagRecord> diagnostics(SQLSMALLINT type, SQLHANDLE handle);
// A DRIVER= connection string for the test server, as the given role (extra options appended).
std::string connectionString(const std::string &user, const std::string &password,
                             const std::string &extra = "");
// The same as the md5 role.
std::string md5ConnectionString(const std::string &extra = "");
// The records as "STATE native text" lines, for failure messages.
std::string all(const std::vector<DiagRecord> &recs);

// One value from a second session: the server's own psql on its local socket, in UTF-8, in the
// test database or in the database given.
std::string adminQuery(const std::string &sql);
std::string adminQueryIn(const std::string &db, const std::string &sql);

// An environment (ODBC 3) and a connection handle from the Driver Manager.
class Connection {
public:
    Connection() : Connection(SQL_OV_ODBC3) {}
    // With the ODBC version the environment declares (SQL_OV_ODBC2 for an ODBC 2 application).
    explicit Connection(SQLULEN odbcVersion);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    bool ok() const { return dbc_ != SQL_NULL_HDBC; }
    SQLHENV env() const { return env_; }
    SQLHDBC dbc() const { return dbc_; }
    SQLRETURN driverConnect(const std::string &connStr);
    SQLRETURN connect(const std::string &dsn, const std::string &user, const std::string &pwd);
    bool connected() const { return connected_; }

private:
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    bool connected_ = false;
};

// SQLExecDirectW and SQLPrepareW of a UTF-8 text.
SQLRETURN execDirect(SQLHSTMT stmt, const std::string &sql);
SQLRETURN prepareText(SQLHSTMT stmt, const std::string &sql);
// The SQLSTATE of a statement's first diagnostic record, "" when it has none.
std::string firstStateOf(SQLHSTMT stmt);
// "public.<prefix>_<pid>_<n>", n from the running test's name: distinct per test and per run, and
// short enough for the server's identifier limit.
std::string perTestTable(const std::string &prefix);

// Fixture: a connection as the md5 role with one statement, freed and disconnected after the test.
// A test class that connects with options of its own overrides SetUp and calls connectStatement.
class StatementTest : public ::testing::Test {
protected:
    StatementTest() = default;
    explicit StatementTest(SQLULEN odbcVersion) : conn(odbcVersion) {}
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(connectStatement()); }
    void TearDown() override;
    void connectStatement(const std::string &extra = "");
    SQLRETURN direct(const std::string &sql) { return execDirect(stmt, sql); }
    SQLRETURN prepare(const std::string &sql) { return prepareText(stmt, sql); }
    std::string diag() { return all(diagnostics(SQL_HANDLE_STMT, stmt)); }
    std::string firstState() { return firstStateOf(stmt); }
    Connection conn;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
};

} // namespace gptest
