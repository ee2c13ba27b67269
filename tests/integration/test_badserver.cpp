// Bad input from the server on the real connect path: a listener in this process plays a server
// that hangs up, sends a malformed or truncated message, or stays silent. Each connect fails with
// a communication or time-out diagnostic within its time-out, and the handle stays usable.
#include "odbcharness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace gptest;
using namespace std::chrono_literals;

namespace {

std::string be32(uint32_t v) {
    return std::string{char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}

// Waits up to ms for fd to become readable (or hung up); false on time-out.
bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// Reads the client's start-up message (length-prefixed, no type byte); false when it never came.
bool readStartup(int fd) {
    std::string got;
    char buf[512];
    uint32_t want = 0;
    while (!want || got.size() < want) {
        if (!readable(fd, 5000))
            return false;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        got.append(buf, size_t(n));
        if (!want && got.size() >= 4)
            want = uint32_t(uint8_t(got[0])) << 24 | uint32_t(uint8_t(got[1])) << 16 |
                   uint32_t(uint8_t(got[2])) << 8 | uint8_t(got[3]);
    }
    return true;
}

// A one-connection server on a loopback port: after the start-up message it sends reply and,
// unless holdOpen, hangs up; with holdOpen it keeps the socket until the client goes (at most
// 15 s), so only the client's time-out can end the connect.
class Listener {
public:
    Listener(std::string reply, bool readFirst, bool holdOpen) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &n) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, reply = std::move(reply), readFirst, holdOpen] {
            if (!readable(fd_, 15000))
                return;
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                return;
            sawStartup_ = !readFirst || readStartup(c);
            if (sawStartup_ && !reply.empty())
                send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            if (holdOpen) {
                char sink[256];
                while (readable(c, 15000) && recv(c, sink, sizeof sink, 0) > 0) {
                }
            }
            close(c);
        });
    }
    ~Listener() {
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    int port() const { return port_; }
    bool sawStartup() const { return sawStartup_; }

private:
    int fd_ = -1;
    int port_ = 0;
    bool sawStartup_ = false;
    std::thread thread_;
};

struct BadServer {
    const char *name;
    std::string reply; // sent after the start-up message
    bool readFirst;    // wait for the start-up message before replying
    bool holdOpen;     // keep the socket open after the reply
    int loginTimeout;
    std::vector<std::string> states; // the first record's SQLSTATE is one of these
    const char *inText = "";         // part of the first record's text
};

void PrintTo(const BadServer &b, std::ostream *os) { *os << b.name; }

std::vector<BadServer> badServers() {
    const std::vector<std::string> link = {"08S01", "08001"};
    return {
        {"closes_on_accept", "", false, false, 5, link},
        {"closes_after_startup", "", true, false, 5, link},
        {"length_below_four", "R" + be32(2), true, true, 5, link, "type R, length 2)"},
        {"length_zero", "R" + be32(0), true, true, 5, link, "type R, length 0)"},
        {"absurd_length", "R" + be32(0x7FFFFFF0u), true, true, 5, link, "type R, length 2147483632)"},
        {"truncated_then_closed", "R" + be32(12) + be32(5), true, false, 5, link},
        {"truncated_error_then_closed", "E" + be32(200) + "SFATAL", true, false, 5, link},
        {"unknown_message_type", "?" + be32(8) + be32(0), true, true, 5, link, "type ?"},
        {"silent_after_startup", "", true, true, 2, {"HYT00"}, "Timeout expired"},
        {"silent_after_partial_header", "R" + std::string(2, '\0'), true, true, 2, {"HYT00"}},
    };
}

class BadInput : public ::testing::TestWithParam<BadServer> {};

TEST_P(BadInput, ConnectFailsInTime) {
    const BadServer &b = GetParam();
    Connection c;
    ASSERT_TRUE(c.ok());
    SQLRETURN rc = SQL_SUCCESS;
    std::vector<DiagRecord> recs;
    double seconds = 0;
    {
        Listener server(b.reply, b.readFirst, b.holdOpen);
        ASSERT_NE(server.port(), 0);
        std::string connStr = std::string("DRIVER={") + kDriverName +
                              "};HostName=127.0.0.1;PortNumber=" + std::to_string(server.port()) +
                              ";Database=x;UID=u;PWD=secret;LoginTimeout=" + std::to_string(b.loginTimeout);
        auto start = std::chrono::steady_clock::now();
        auto done = std::async(std::launch::async, [&] { return c.driverConnect(connStr); });
        if (done.wait_for(std::chrono::seconds(b.loginTimeout + 10)) != std::future_status::ready) {
            ADD_FAILURE() << b.name << ": the connect hangs";
            std::fflush(nullptr);
            std::_Exit(1);
        }
        rc = done.get();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        recs = diagnostics(SQL_HANDLE_DBC, c.dbc());
        if (b.readFirst) {
            EXPECT_TRUE(server.sawStartup());
        }
    }
    ASSERT_EQ(rc, SQL_ERROR) << all(recs);
    ASSERT_FALSE(recs.empty());
    EXPECT_NE(std::find(b.states.begin(), b.states.end(), recs[0].state), b.states.end()) << all(recs);
    EXPECT_NE(recs[0].text.find(b.inText), std::string::npos) << all(recs);
    // A server that hung up or sent nonsense is noticed at once, not at the time-out; silence lasts
    // until the time-out.
    if (b.states[0] == "HYT00")
        EXPECT_GE(seconds, b.loginTimeout - 0.5) << all(recs);
    else
        EXPECT_LT(seconds, b.loginTimeout - 0.5) << all(recs);
    EXPECT_LT(seconds, b.loginTimeout + 3.0) << all(recs);
    EXPECT_EQ(all(recs).find("secret"), std::string::npos) << all(recs);
    for (const char *placeholder : {"%s", "%d"})
        EXPECT_EQ(all(recs).find(placeholder), std::string::npos)
            << "an insert was not filled: " << all(recs);

    // The handle connects to the real server afterwards.
    const ServerInfo &s = server();
    EXPECT_TRUE(SQL_SUCCEEDED(c.driverConnect(
        std::string("DRIVER={") + kDriverName + "};HostName=" + s.host() + ";PortNumber=" + s.port() +
        ";Database=" + s.db() + ";UID=" + s.get("user_md5") + ";PWD=" + s.get("password_md5"))))
        << all(diagnostics(SQL_HANDLE_DBC, c.dbc()));
    SQLDisconnect(c.dbc());
}

INSTANTIATE_TEST_SUITE_P(Servers, BadInput, ::testing::ValuesIn(badServers()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
