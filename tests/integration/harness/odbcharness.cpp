/*
 * Prepares the ODBC set-up that the tests run against and holds the helpers they share. main
 * registers an environment that loads the server's values into g_server, writes the two ini files
 * to a temporary folder and exports their location, all before the first test runs. Connection
 * strings are then built from g_server, sent through the wide-character ODBC calls by way of
 * toU16, and diagnostics come back through toUtf8. Connection owns the environment and connection
 * handles, StatementTest adds one statement on top, and adminQueryIn goes round the driver by
 * running psql.
 */
#include "odbcharness.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <unistd.h>

namespace gptest {
namespace {

// Filled once by OdbcEnvironment::SetUp and read through server(); until then every get() yields
// an empty string.
ServerInfo g_server;
std::string g_configDir;
const std::string g_driverPath = GP_DRIVER_PATH;

bool writeFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    // Flushing before the test makes a failed write show in the result rather than being lost when
    // the stream closes.
    return static_cast<bool>(out.flush());
}

// Writes the private configuration and points unixODBC at it; must run before
// the first ODBC call, which reads these variables.
class OdbcEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const char *dir = std::getenv("GP_TEST_SERVER_DIR");
        // An unset or empty variable falls back to the folder compiled in as GP_TEST_SERVER_DIR.
        std::string serverIni = std::string(dir && *dir ? dir : GP_TEST_SERVER_DIR) + "/server.ini";
        std::string error;
        ASSERT_TRUE(g_server.load(serverIni, &error))
            << error << " (is the test server running? tests/server/pgtest.sh start DIR)";
        ASSERT_TRUE(std::filesystem::exists(g_driverPath)) << "driver not built: " << g_driverPath;

        // mkdtemp overwrites the XXXXXX in place, so it needs a writable string. g_configDir is
        // assigned only after it succeeds, which is why TearDown can take an empty value to mean
        // there is nothing to remove.
        std::string tmpl = (std::filesystem::temp_directory_path() / "gpodbc.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        g_configDir = tmpl;

        std::string inst = "[ODBC]\nTrace=No\n\n[" + std::string(kDriverName) +
                           "]\nDescription=Greenplum ODBC driver under test\nDriver=" + g_driverPath +
                           "\nDontDLClose=1\nUsageCount=1\n";
        // The DSN carries a role but no password, so a test that connects by DSN passes the
        // password itself.
        std::string dsn = "[ODBC Data Sources]\n" + std::string(kDsnName) + "=" + kDriverName + "\n\n[" +
                          kDsnName + "]\nDriver=" + kDriverName +
                          "\nDescription=local test server\nHostName=" + g_server.host() +
                          "\nPortNumber=" + g_server.port() + "\nDatabase=" + g_server.db() +
                          "\nLogonID=" + g_server.get("user_md5") + "\n";
        ASSERT_TRUE(writeFile(g_configDir + "/odbcinst.ini", inst));
        ASSERT_TRUE(writeFile(g_configDir + "/odbc.ini", dsn));
        // ODBCINSTINI is a file name looked up inside ODBCSYSINI, while ODBCINI is a full path.
        // The final 1 replaces values inherited from the caller's shell, which would otherwise
        // select another configuration.
        setenv("ODBCSYSINI", g_configDir.c_str(), 1);
        setenv("ODBCINSTINI", "odbcinst.ini", 1);
        setenv("ODBCINI", (g_configDir + "/odbc.ini").c_str(), 1);
    }

    void TearDown() override {
        // Setting GP_KEEP_ODBC_CONFIG to anything, even an empty value, leaves the folder in place
        // for inspection.
        if (!g_configDir.empty() && !std::getenv("GP_KEEP_ODBC_CONFIG")) {
            // With an error code remove_all reports failure without throwing, and a failed
            // clean-up does not fail the run.
            std::error_code ec;
            std::filesystem::remove_all(g_configDir, ec);
        }
    }
};

} // namespace

bool ServerInfo::load(const std::string &path, std::string *error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        // Splits at the first '=', so "a=b=c" stores "b=c" under "a", and a repeated key keeps its
        // last value. Finding '=' first also proves the line is not empty before line[0] is read.
        if (eq != std::string::npos && line[0] != '#')
            values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // Only these keys are required; any other missing key shows up later as an empty string from
    // get().
    for (const char *key : {"host", "port", "db", "user_md5", "password_md5"}) {
        if (values_.find(key) == values_.end()) {
            *error = path + " has no " + key;
            return false;
        }
    }
    return true;
}

const std::string &ServerInfo::get(const std::string &key) const {
    // Static because the function returns a reference, which must outlive the call.
    static const std::string empty;
    auto it = values_.find(key);
    return it == values_.end() ? empty : it->second;
}

const ServerInfo &server() { return g_server; }
const std::string &configDir() { return g_configDir; }
const std::string &driverPath() { return g_driverPath; }

std::u16string toU16(std::string_view s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length, 0 meaning it cannot start one. For C3 A9, C3 >>
        // 5 is 6, so n is 2; the mask 0x7F >> 2 keeps 3, and 3 << 6 | 0x29 gives U+00E9.
        int n = c < 0x80 ? 1 : c >> 5 == 6 ? 2 : c >> 4 == 14 ? 3 : c >> 3 == 30 ? 4 : 0;
        // A bad lead byte or a sequence cut off by the end of the text becomes one U+FFFD, and
        // decoding resumes at the very next byte.
        if (n == 0 || i + n > s.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        char32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (int k = 1; k < n; ++k)
            cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            // Splits into a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving D83D and DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string toUtf8(const SQLWCHAR *text, SQLLEN len) {
    std::string out;
    if (!text)
        return out;
    for (SQLLEN i = 0; len == SQL_NTS ? text[i] != 0 : i < len; ++i) {
        char32_t cp = text[i];
        // Joins a high surrogate with the low one after it; ++i consumes the second unit. With an
        // explicit length the bound stops a read past the end, and with SQL_NTS the next unit is
        // at worst the terminator.
        if (cp >= 0xD800 && cp < 0xDC00 && (len == SQL_NTS || i + 1 < len) && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::vector<DiagRecord> diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    std::vector<DiagRecord> out;
    // Records are numbered from 1, and the loop ends at the first call that does not succeed,
    // normally SQL_NO_DATA. A text too long for the buffer returns SQL_SUCCESS_WITH_INFO, so it is
    // kept in shortened form.
    for (SQLSMALLINT rec = 1;; ++rec) {
        SQLWCHAR state[6] = {};
        SQLWCHAR text[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        SQLRETURN rc = SQLGetDiagRecW(type, handle, rec, state, &native, text,
                                      static_cast<SQLSMALLINT>(std::size(text)), &len);
        if (!SQL_SUCCEEDED(rc))
            break;
        // Both strings are read up to their terminator, not by len, which reports the full length
        // even when the text was cut.
        out.push_back({toUtf8(state), native, toUtf8(text)});
    }
    return out;
}

Connection::Connection(SQLULEN odbcVersion) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_)))
        return;
    // Without a version the Driver Manager refuses the connection handle, so ok() tells.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(odbcVersion), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_)))
        dbc_ = SQL_NULL_HDBC;
}

Connection::~Connection() {
    // Order matters: the Driver Manager refuses to free a connection that is still open, or an
    // environment that still has a connection handle.
    if (dbc_) {
        if (connected_)
            SQLDisconnect(dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_)
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

SQLRETURN Connection::driverConnect(const std::string &connStr) {
    std::u16string in = toU16(connStr);
    SQLWCHAR out[1024];
    SQLSMALLINT outLen = 0;
    // SQL_DRIVER_NOPROMPT makes missing options an error instead of a dialog, so no window handle
    // is needed.
    SQLRETURN rc = SQLDriverConnectW(dbc_, nullptr, w(in), static_cast<SQLSMALLINT>(in.size()), out,
                                     static_cast<SQLSMALLINT>(std::size(out)), &outLen, SQL_DRIVER_NOPROMPT);
    connected_ = SQL_SUCCEEDED(rc);
    return rc;
}

SQLRETURN Connection::connect(const std::string &dsn, const std::string &user, const std::string &pwd) {
    std::u16string d = toU16(dsn), u = toU16(user), p = toU16(pwd);
    SQLRETURN rc = SQLConnectW(dbc_, w(d), SQL_NTS, w(u), SQL_NTS, w(p), SQL_NTS);
    connected_ = SQL_SUCCEEDED(rc);
    return rc;
}

std::string connectionString(const std::string &user, const std::string &password, const std::string &extra) {
    const ServerInfo &s = server();
    // extra follows the password directly, so it has to begin with its own semicolon, as in
    // ";LoginTimeout=5".
    return std::string("DRIVER={") + kDriverName + "};HostName=" + s.host() + ";PortNumber=" + s.port() +
           ";Database=" + s.db() + ";LogonID=" + user + ";Password=" + password + extra;
}

std::string md5ConnectionString(const std::string &extra) {
    return connectionString(server().get("user_md5"), server().get("password_md5"), extra);
}

SQLRETURN execDirect(SQLHSTMT stmt, const std::string &sql) {
    std::u16string text = toU16(sql);
    return SQLExecDirectW(stmt, w(text), SQL_NTS);
}

SQLRETURN prepareText(SQLHSTMT stmt, const std::string &sql) {
    std::u16string text = toU16(sql);
    return SQLPrepareW(stmt, w(text), SQL_NTS);
}

std::string firstStateOf(SQLHSTMT stmt) {
    std::vector<DiagRecord> records = diagnostics(SQL_HANDLE_STMT, stmt);
    return records.empty() ? "" : records[0].state;
}

std::string perTestTable(const std::string &prefix) {
    // current_test_info() is null outside a running test, so call this only from a test or its
    // fixture. The remainder below keeps the hash to five digits at most.
    const char *test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return "public." + prefix + "_" + std::to_string(getpid()) + "_" +
           std::to_string(std::hash<std::string>()(test) % 100000);
}

void StatementTest::connectStatement(const std::string &extra) {
    // A failed ASSERT returns from this function only; SetUp wraps the call in
    // ASSERT_NO_FATAL_FAILURE, and an overriding SetUp needs the same to stop there.
    ASSERT_TRUE(conn.ok());
    SQLRETURN rc = conn.driverConnect(md5ConnectionString(extra));
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << all(diagnostics(SQL_HANDLE_DBC, conn.dbc()));
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, conn.dbc(), &stmt), SQL_SUCCESS);
}

void StatementTest::TearDown() {
    // GoogleTest runs TearDown even after a failed SetUp, when stmt may still be null. The
    // statement goes first because disconnecting would free it and leave a stale handle.
    if (stmt)
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(conn.dbc());
}

std::string all(const std::vector<DiagRecord> &recs) {
    std::string s;
    for (const DiagRecord &r : recs)
        s += r.state + " " + std::to_string(r.native) + " " + r.text + "\n";
    return s;
}

std::string adminQueryIn(const std::string &db, const std::string &sql) {
    const ServerInfo &s = server();
    const char *bin = std::getenv("PGBIN");
    std::string psql = std::string(bin && *bin ? bin : "/usr/lib/postgresql/15/bin") + "/psql";
    // -X skips the user's psqlrc, and -A -t -q strip alignment, headers and chatter, leaving bare
    // values. Because of 2>&1 a failing query returns psql's error text, not an empty string.
    std::string cmd = "PGCLIENTENCODING=UTF8 " + psql + " -X -A -t -q -h '" + s.get("sockdir") + "' -p " +
                      s.port() + " -U gptest -d " + db + " -c \"" + sql + "\" 2>&1";
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(cmd.c_str(), "r"), pclose);
    std::string out;
    std::array<char, 256> buf{};
    // When popen fails the pipe is null, the loop is skipped and the result is empty.
    while (pipe && fgets(buf.data(), int(buf.size()), pipe.get()))
        out += buf.data();
    // Turns "42\n" into "42"; spaces that end the value itself are dropped too.
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

std::string adminQuery(const std::string &sql) { return adminQueryIn(server().db(), sql); }

} // namespace gptest

// GoogleTest takes ownership of the environment object and deletes it, so it is allocated with new
// and not freed here.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new gptest::OdbcEnvironment);
    return RUN_ALL_TESTS();
}
