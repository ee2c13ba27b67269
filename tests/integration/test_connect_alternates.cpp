// Alternate servers, retries and load balancing through the Driver Manager: a closed port moves
// the connect on, an authentication failure does not.
#include "odbcharness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace gptest;

namespace {

// A loopback port nothing listens on.
std::string closedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    close(fd);
    return std::to_string(ntohs(a.sin_port));
}

std::string base(const std::string &port, const std::string &password) {
    const ServerInfo &s = server();
    return std::string("DRIVER={") + kDriverName + "};HostName=" + s.host() + ";PortNumber=" + port +
           ";Database=" + s.db() + ";UID=" + s.get("user_md5") + ";PWD=" + password;
}

std::string good() {
    return "(Host=" + server().host() + ":Port=" + server().port() + ":DB=" + server().db() + ")";
}

TEST(AlternateServers, ClosedPrimaryMovesOnWithAWarning) {
    Connection c;
    ASSERT_TRUE(c.ok());
    std::string dead = closedPort();
    SQLRETURN rc = c.driverConnect(base(dead, server().get("password_md5")) + ";ALTERNATESERVERS=" + good());
    auto recs = diagnostics(SQL_HANDLE_DBC, c.dbc());
    ASSERT_EQ(rc, SQL_SUCCESS_WITH_INFO) << all(recs);
    ASSERT_FALSE(recs.empty());
    EXPECT_NE(recs[0].text.find("PortNumber=" + server().port()), std::string::npos) << all(recs);
    EXPECT_EQ(recs[0].text.find(dead), std::string::npos) << "no record of the failed attempt is kept";
    SQLDisconnect(c.dbc());
}

TEST(AlternateServers, AuthenticationFailureDoesNotMoveOn) {
    Connection c;
    ASSERT_TRUE(c.ok());
    // The primary refuses the password; the alternate (the same server) would refuse it too, but
    // the connect must stop at the first answer.
    SQLRETURN rc = c.driverConnect(base(server().port(), "wrong") +
                                   ";ALTERNATESERVERS=(Host=127.0.0.1:Port=" + closedPort() + ":DB=x)");
    auto recs = diagnostics(SQL_HANDLE_DBC, c.dbc());
    ASSERT_EQ(rc, SQL_ERROR);
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs[0].state, "28000") << all(recs);
    EXPECT_EQ(all(recs).find("Unable to connect to any of the servers"), std::string::npos) << all(recs);
}

TEST(AlternateServers, AllClosedRetriesThenSummary) {
    Connection c;
    ASSERT_TRUE(c.ok());
    auto start = std::chrono::steady_clock::now();
    std::string list = "(Host=127.0.0.1:Port=" + closedPort() + ":DB=x)";
    SQLRETURN rc = c.driverConnect(base(closedPort(), "x") + ";ALTERNATESERVERS=" + list +
                                   ";ConnectionRetryCount=1;ConnectionRetryDelay=1");
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto recs = diagnostics(SQL_HANDLE_DBC, c.dbc());
    ASSERT_EQ(rc, SQL_ERROR);
    EXPECT_GE(seconds, 0.9) << "one pause between the two passes";
    EXPECT_NE(all(recs).find(list), std::string::npos) << all(recs);
    EXPECT_EQ(recs[0].state, "08001") << all(recs);
}

TEST(AlternateServers, LoadBalancingReachesTheLiveServer) {
    // With load balancing the order is random, but every pass tries each server once: with one
    // live server of two, every connect succeeds without a retry.
    for (int i = 0; i < 8; ++i) {
        Connection c;
        ASSERT_TRUE(c.ok());
        SQLRETURN rc = c.driverConnect(base(closedPort(), server().get("password_md5")) +
                                       ";LoadBalancing=1;ConnectionRetryCount=0;ALTERNATESERVERS=" + good());
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << all(diagnostics(SQL_HANDLE_DBC, c.dbc()));
        SQLDisconnect(c.dbc());
    }
}

TEST(AlternateServers, BadListRefused) {
    Connection c;
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(c.driverConnect(base(server().port(), server().get("password_md5")) +
                              ";ALTERNATESERVERS=(Host=a:Port=1)"),
              SQL_ERROR);
    EXPECT_NE(all(diagnostics(SQL_HANDLE_DBC, c.dbc())).find("Database"), std::string::npos);
}

} // namespace
