// The driver's connection pools through the Driver Manager against the test server: a pooled
// reconnect gets the same server session, idle sessions end after their time-out, attribute 1068
// closes them, attribute 1070 counts them, a full pool makes a connect wait and then fail.
#include "odbcharness.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace gptest;

namespace {

// The test's connection string, its sessions named by application_name.
std::string pooled(const std::string &app, const std::string &extra = "", const std::string &role = "md5") {
    const ServerInfo &s = server();
    return std::string("DRIVER={") + kDriverName + "};HostName=" + s.host() + ";PortNumber=" + s.port() +
           ";Database=" + s.db() + ";LogonID=" + s.get("user_" + role) +
           ";Password=" + s.get("password_" + role) + ";Pooling=1" + extra +
           ";InitializationString={SET application_name = '" + app + "'}";
}

std::string sessions(const std::string &app) {
    return adminQuery("SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + app + "'");
}

std::string pidOf(const std::string &app) {
    return adminQuery("SELECT string_agg(pid::text, ',') FROM pg_stat_activity WHERE application_name = '" +
                      app + "'");
}

// Polls until the count of the app's sessions is `want` or `seconds` have passed.
std::string waitForSessions(const std::string &app, const std::string &want, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string n;
    while ((n = sessions(app)) != want && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return n;
}

std::vector<int64_t> poolStatistics(SQLHDBC dbc) {
    int64_t v[6] = {-1, -1, -1, -1, -1, -1};
    SQLINTEGER n = 0;
    EXPECT_EQ(SQLGetConnectAttrW(dbc, 1070, v, sizeof v, &n), SQL_SUCCESS);
    EXPECT_EQ(n, SQLINTEGER(sizeof v));
    return std::vector<int64_t>(v, v + 6);
}

TEST(Pool, ReconnectGetsTheSameServerSession) {
    const std::string app = "pool_reuse";
    std::string pid;
    {
        Connection c;
        ASSERT_TRUE(c.ok());
        ASSERT_TRUE(SQL_SUCCEEDED(c.driverConnect(pooled(app)))) << all(diagnostics(SQL_HANDLE_DBC, c.dbc()));
        pid = pidOf(app);
        ASSERT_FALSE(pid.empty());
        EXPECT_EQ(poolStatistics(c.dbc()), (std::vector<int64_t>{1, 1, 1, 0, 0, 100}));
    } // disconnected and freed, environment too
    EXPECT_EQ(sessions(app), "1") << "the session stays open in the pool";
    Connection again;
    ASSERT_TRUE(again.ok());
    ASSERT_TRUE(SQL_SUCCEEDED(again.driverConnect(pooled(app))));
    EXPECT_EQ(pidOf(app), pid);
    EXPECT_EQ(poolStatistics(again.dbc()), (std::vector<int64_t>{1, 1, 1, 0, 0, 100}));
    // A second handle at the same time gets a second session of the same pool.
    Connection second;
    ASSERT_TRUE(SQL_SUCCEEDED(second.driverConnect(pooled(app))));
    EXPECT_EQ(sessions(app), "2");
    EXPECT_EQ(poolStatistics(second.dbc()), (std::vector<int64_t>{1, 2, 2, 0, 0, 100}));
}

TEST(Pool, ConnectToAPoolingDataSourceReusesTheSession) {
    const std::string app = "pool_dsn";
    const ServerInfo &s = server();
    std::ofstream(configDir() + "/odbc.ini", std::ios::app)
        << "\n[gppool]\nDriver=" << kDriverName << "\nHostName=" << s.host() << "\nPortNumber=" << s.port()
        << "\nDatabase=" << s.db() << "\nPooling=1\nInitializationString=SET application_name = '" << app
        << "'\n";
    std::string pid;
    {
        Connection c;
        ASSERT_TRUE(SQL_SUCCEEDED(c.connect("gppool", s.get("user_md5"), s.get("password_md5"))))
            << all(diagnostics(SQL_HANDLE_DBC, c.dbc()));
        pid = pidOf(app);
        ASSERT_FALSE(pid.empty());
    }
    Connection again;
    ASSERT_TRUE(SQL_SUCCEEDED(again.connect("gppool", s.get("user_md5"), s.get("password_md5"))));
    EXPECT_EQ(pidOf(app), pid);
}

TEST(Pool, GiveBackRestoresAutoCommitAndIsolation) {
    const std::string app = "pool_reset";
    {
        Connection c;
        ASSERT_TRUE(SQL_SUCCEEDED(c.driverConnect(pooled(app))));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttrW(c.dbc(), SQL_ATTR_AUTOCOMMIT,
                                                     reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttrW(c.dbc(), SQL_ATTR_TXN_ISOLATION,
                                                     reinterpret_cast<SQLPOINTER>(SQL_TXN_SERIALIZABLE), 0)))
            << all(diagnostics(SQL_HANDLE_DBC, c.dbc()));
    }
    Connection again;
    ASSERT_TRUE(SQL_SUCCEEDED(again.driverConnect(pooled(app))));
    EXPECT_EQ(sessions(app), "1");
    SQLUINTEGER autoCommit = 9, isolation = 9, fallback = 9;
    EXPECT_EQ(SQLGetConnectAttrW(again.dbc(), SQL_ATTR_AUTOCOMMIT, &autoCommit, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(autoCommit, SQLUINTEGER(SQL_AUTOCOMMIT_ON));
    EXPECT_EQ(SQLGetConnectAttrW(again.dbc(), SQL_ATTR_TXN_ISOLATION, &isolation, 0, nullptr), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLGetInfoW(again.dbc(), SQL_DEFAULT_TXN_ISOLATION, &fallback, sizeof fallback, nullptr)));
    EXPECT_EQ(isolation, fallback);
    EXPECT_NE(isolation, SQLUINTEGER(SQL_TXN_SERIALIZABLE));
}

TEST(Pool, ReaperEndsSessionsIdleBeyondTheirTimeout) {
    const std::string app = "pool_idle";
    {
        Connection c;
        ASSERT_TRUE(SQL_SUCCEEDED(c.driverConnect(pooled(app, ";LoadBalanceTimeout=1"))));
    }
    EXPECT_EQ(sessions(app), "1");
    // Idle more than a second, then the next pass of the reaper (every 10 seconds).
    EXPECT_EQ(waitForSessions(app, "0", 20), "0");
}

TEST(Pool, ClosePoolsAttributeEndsTheSessionsOfTheHandlesPool) {
    const std::string app = "pool_close";
    Connection c;
    ASSERT_TRUE(SQL_SUCCEEDED(c.driverConnect(pooled(app, ";MinPoolSize=2"))));
    EXPECT_EQ(sessions(app), "2");
    EXPECT_EQ(poolStatistics(c.dbc()), (std::vector<int64_t>{1, 2, 1, 1, 2, 100}));
    ASSERT_EQ(SQLSetConnectAttrW(c.dbc(), 1068, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(c.dbc()), SQL_SUCCESS);
    // The handle's own session ends at once, the idle one at the reaper's next pass.
    EXPECT_EQ(waitForSessions(app, "0", 20), "0");
}

TEST(Pool, FullPoolMakesTheNextConnectTimeOut) {
    const std::string app = "pool_full";
    Connection first, second;
    ASSERT_TRUE(SQL_SUCCEEDED(first.driverConnect(pooled(app, ";MaxPoolSize=1;LoginTimeout=1"))));
    EXPECT_EQ(second.driverConnect(pooled(app, ";MaxPoolSize=1;LoginTimeout=1")), SQL_ERROR);
    auto recs = diagnostics(SQL_HANDLE_DBC, second.dbc());
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs[0].state, "HYT00") << all(recs);
    EXPECT_EQ(sessions(app), "1");
}

// The process ends with an idle pooled TLS session and one still in use: the unload closes the
// idle one before the TLS library is gone, and nothing crashes.
TEST(Pool, ProcessExitWithPooledTlsSessions) {
    const std::string app = "pool_exit";
    const std::string tls = ";EncryptionMethod=1;ValidateServerCertificate=0";
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        auto *idle = new Connection;
        static Connection *busy; // still connected at exit, on purpose
        busy = new Connection;
        int ok = SQL_SUCCEEDED(idle->driverConnect(pooled(app, tls))) &&
                 SQL_SUCCEEDED(busy->driverConnect(pooled(app, tls)));
        delete idle; // back to the pool
        std::exit(ok ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(waitForSessions(app, "0", 10), "0");
}

// The server log's lines of one application name (log_line_prefix has "app=%a ").
std::string logOf(const std::string &app) {
    std::ifstream in(server().get("log"));
    std::string text, line, tag = " app=" + app + " ";
    while (std::getline(in, line))
        if (line.find(tag) != std::string::npos)
            text += line + "\n";
    return text;
}

// The role that logs at debug1 shows whether a session ended with Terminate: a client that only
// closes its socket leaves "unexpected EOF on client connection".
void expectCleanEnd(const std::string &app) {
    std::string text;
    for (int i = 0; i < 250 && text.find(" LOG:  disconnection: ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        text = logOf(app);
    }
    ASSERT_NE(text.find(" LOG:  disconnection: "), std::string::npos) << text;
    for (const char *unclean :
         {"unexpected EOF on client connection", "could not receive data from client", "connection reset"})
        EXPECT_EQ(text.find(unclean), std::string::npos) << text;
}

TEST(Pool, ReaperAndProcessExitEndIdleSessionsWithTerminate) {
    ASSERT_FALSE(server().get("log").empty()) << "server.ini has no log";
    const std::string reaped = "pool_reaped_" + std::to_string(getpid());
    const std::string atExit = "pool_atexit_" + std::to_string(getpid());
    {
        Connection c;
        ASSERT_TRUE(SQL_SUCCEEDED(c.driverConnect(pooled(reaped, ";LoadBalanceTimeout=1", "logged"))))
            << all(diagnostics(SQL_HANDLE_DBC, c.dbc()));
    }
    // The child starts with this process's pool and its reaper behind: it must neither wait for
    // that reaper nor close this process's sessions.
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        auto *c = new Connection;
        int ok = SQL_SUCCEEDED(c->driverConnect(pooled(atExit, "", "logged")));
        delete c; // idle in the pool when the process ends
        std::exit(ok ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expectCleanEnd(atExit);
    EXPECT_EQ(waitForSessions(reaped, "0", 20), "0");
    expectCleanEnd(reaped);
}

} // namespace
