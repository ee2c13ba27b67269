// TLS through the Driver Manager: the session the server sees encrypted, trust, the host name
// in the certificate (also "#SERVERNAME#") and encryption on request.
#include "odbcharness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace gptest;

namespace {

// The session of an application name: is it encrypted?
std::string sslOf(const std::string &app) {
    // The lookup goes by application name alone, so a name must belong to one live session;
    // pg_stat_activity lists a backend only while it is connected, so this has to be asked before
    // the disconnect.
    return adminQuery("SELECT s.ssl FROM pg_stat_ssl s JOIN pg_stat_activity a USING (pid) WHERE "
                      "a.application_name = '" +
                      app + "'");
}

// extra is pasted directly after the password, so it has to begin with its own semicolon. The
// initialization string names the session so that sslOf can find it on the server; its braces keep
// the "=" inside the SET statement part of the value.
std::string tlsString(const std::string &host, const std::string &extra, const std::string &app) {
    const ServerInfo &s = server();
    return std::string("DRIVER={") + kDriverName + "};HostName=" + host + ";PortNumber=" + s.port() +
           ";Database=" + s.db() + ";UID=" + s.get("user_md5") + ";PWD=" + s.get("password_md5") + extra +
           ";InitializationString={SET application_name = '" + app + "'}";
}

// One row of the table that Tls.Session runs through: how to connect and what should come of it.
struct TlsCase {
    const char *name;
    const char *host; // "" the server's address
    // Further connection string options, starting with ";".
    std::string extra;
    bool connects;
    // Null for a refused connect, where the test returns before it would compare this.
    const char *ssl; // what pg_stat_ssl shows for a session that connects
};

// Built on each call, because the CA path comes from server(). The name generator below calls it
// too, when gtest registers the tests, so server() has to work before any test body runs.
std::vector<TlsCase> cases() {
    std::string ca = ";TrustStore=" + server().get("ca");
    return {
        {"trusted_ca", "", ";EncryptionMethod=1;ValidateServerCertificate=1" + ca, true, "t"},
        {"no_encryption", "", ";EncryptionMethod=0", true, "f"},
        {"untrusted_refused", "", ";EncryptionMethod=1;ValidateServerCertificate=1", false, nullptr},
        {"unvalidated_accepted", "", ";EncryptionMethod=1;ValidateServerCertificate=0", true, "t"},
        {"servername_matches", "localhost",
         ";EncryptionMethod=1;ValidateServerCertificate=1" + ca + ";HostNameInCertificate=#SERVERNAME#", true,
         "t"},
        {"named_host_matches", "",
         ";EncryptionMethod=1;ValidateServerCertificate=1" + ca + ";HostNameInCertificate=localhost", true,
         "t"},
        {"other_name_refused", "",
         ";EncryptionMethod=1;ValidateServerCertificate=1" + ca + ";HostNameInCertificate=wrong.invalid",
         false, nullptr},
        {"requested_encryption", "", ";EncryptionMethod=6;ValidateServerCertificate=1" + ca, true, "t"},
    };
}

// The parameter is an index into cases(). Rows added or removed there need the same change in the
// Range below.
class Tls : public ::testing::TestWithParam<int> {};

TEST_P(Tls, Session) {
    // The case is copied out: cases() returns a temporary vector, and a reference to its element
    // would dangle after this statement.
    TlsCase c = cases()[GetParam()];
    // The case name makes the session name distinct, for example "tls_trusted_ca".
    std::string app = std::string("tls_") + c.name;
    Connection conn;
    ASSERT_TRUE(conn.ok());
    SQLRETURN rc = conn.driverConnect(tlsString(*c.host ? c.host : server().host(), c.extra, app));
    // Records belong to the last call on the handle, so they are fetched right after the connect.
    auto recs = diagnostics(SQL_HANDLE_DBC, conn.dbc());
    // A refusal must be an error whose first record has SQLSTATE 28000; a connect that fails for a
    // reason with another state does not pass.
    if (!c.connects) {
        EXPECT_EQ(rc, SQL_ERROR);
        ASSERT_FALSE(recs.empty());
        EXPECT_EQ(recs[0].state, "28000") << all(recs);
        return;
    }
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << all(recs);
    // Asked while the connection is still open. "no_encryption" expects "f", which shows that the
    // "t" of the other cases comes from their options and not from the server encrypting every
    // session.
    EXPECT_EQ(sslOf(app), c.ssl);
    EXPECT_EQ(SQLDisconnect(conn.dbc()), SQL_SUCCESS);
}

// Range excludes its end, so the indexes are 0 to 7 for the eight rows. A larger end would read
// past the vector, a smaller one would leave rows untested.
INSTANTIATE_TEST_SUITE_P(Cases, Tls, ::testing::Range(0, 8),
                         [](const auto &info) { return std::string(cases()[info.param].name); });

// The served certificate switched to one for another name: "#SERVERNAME#" now refuses the
// session, while a certificate check by CA alone still passes.
TEST(TlsMismatch, ServerNameRefusesAnotherName) {
    const ServerInfo &s = server();
    std::string here = __FILE__;
    // Found relative to this source file: tests/integration/test_tls.cpp leads to
    // tests/integration/../server/pgtest.sh.
    std::string script = here.substr(0, here.rfind('/')) + "/../server/pgtest.sh";
    const char *dirEnv = std::getenv("GP_TEST_SERVER_DIR");
    // An unset or empty directory ends the test before the server's certificate is touched.
    ASSERT_TRUE(dirEnv && *dirEnv);
    std::string dir = dirEnv;
    // The switch changes the running server that other tests use too. Without it the two connects
    // below would say nothing about a mismatch, hence the ASSERT.
    ASSERT_EQ(std::system(("bash '" + script + "' cert mismatch '" + dir + "' >/dev/null").c_str()), 0);
    std::string ca = ";TrustStore=" + s.get("ca");
    {
        // "#SERVERNAME#" stands for the HostName of the same string, here localhost, the pair that
        // "servername_matches" expects to succeed with the usual certificate.
        Connection conn;
        ASSERT_TRUE(conn.ok());
        EXPECT_EQ(conn.driverConnect(tlsString("localhost",
                                               ";EncryptionMethod=1;ValidateServerCertificate=1" + ca +
                                                   ";HostNameInCertificate=#SERVERNAME#",
                                               "tls_mismatch")),
                  SQL_ERROR);
    }
    {
        // The certificate options are those of "other_name_refused", yet success is expected: only
        // the served certificate differs, so the name check must follow the certificate and not
        // the host connected to.
        Connection conn;
        ASSERT_TRUE(conn.ok());
        SQLRETURN rc = conn.driverConnect(tlsString("localhost",
                                                    ";EncryptionMethod=1;ValidateServerCertificate=1" + ca +
                                                        ";HostNameInCertificate=wrong.invalid",
                                                    "tls_mismatch_named"));
        // EXPECT lets the test go on after a failed connect, so that the good certificate is still
        // put back below.
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << all(diagnostics(SQL_HANDLE_DBC, conn.dbc()));
        SQLDisconnect(conn.dbc());
    }
    // Puts the usual certificate back; cases such as "servername_matches" depend on it.
    EXPECT_EQ(std::system(("bash '" + script + "' cert good '" + dir + "' >/dev/null").c_str()), 0);
}

// A server without TLS: a relay that answers the SSL request with 'N' and then passes the bytes
// on to the test server, so the rest of the connect is real.
class NoTlsRelay {
public:
    // Port 0 in the zeroed address lets the system pick a free port, which getsockname then reads
    // back. If a step fails, port_ stays 0 and no thread starts, so a test has to check port()
    // first. Once listen has succeeded a client can connect even before the thread reaches
    // accept4.
    explicit NoTlsRelay(int target) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &n) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, target] { serve(target); });
    }
    // The thread uses fd_, so it is joined before the close. The join can last as long as serve
    // does: up to 10 seconds when no client comes, otherwise until one side closes or the traffic
    // pauses for 15 seconds.
    ~NoTlsRelay() {
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    int port() const { return port_; }
    bool sawSslRequest() const { return sawSslRequest_; }

private:
    // True also for a hang-up, which the following recv reports as 0 bytes; false on timeout and
    // on a poll error.
    static bool wait(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }
    // Handles a single client and then ends, so each test needs its own relay.
    void serve(int target) {
        if (!wait(fd_, 10000))
            return;
        int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        unsigned char request[8];
        size_t got = 0;
        // TCP may deliver the eight bytes in pieces, so they are gathered until complete, closed
        // or silent for 5 seconds.
        while (got < sizeof request && wait(client, 5000)) {
            ssize_t n = recv(client, request + got, sizeof request - got, 0);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        const unsigned char ssl[8] = {0, 0, 0, 8, 0x04, 0xD2, 0x16, 0x2F};
        // All eight bytes must match. A client that opens with anything else gets no answer and is
        // disconnected, so a driver that skips the request cannot connect through the relay.
        sawSslRequest_ = got == 8 && std::equal(request, request + 8, ssl);
        int up = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(target));
        // The 'N' goes out before the server is contacted; whatever the driver sends meanwhile
        // waits in the socket for the loop below. MSG_NOSIGNAL turns a closed peer into an error
        // instead of a SIGPIPE that would end the test program.
        if (sawSslRequest_ && send(client, "N", 1, MSG_NOSIGNAL) == 1 &&
            connect(up, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            pollfd p[2] = {{client, POLLIN, 0}, {up, POLLIN, 0}};
            char buf[16384];
            // Runs until a side closes, a send falls short, poll fails or nothing arrives for 15
            // seconds.
            for (bool open = true; open && poll(p, 2, 15000) > 0;) {
                for (int i = 0; i < 2 && open; ++i) {
                    if (!p[i].revents)
                        continue;
                    // Index 1 - i is the opposite side: bytes from the client (0) go to the server
                    // (1) and the other way round.
                    ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
                    open = n > 0 && send(p[1 - i].fd, buf, size_t(n), MSG_NOSIGNAL) == n;
                }
            }
        }
        close(up);
        close(client);
    }
    int fd_ = -1;
    int port_ = 0;
    bool sawSslRequest_ = false;
    std::thread thread_;
};

// Like tlsString, but with the loopback address and port the relay listens on.
std::string throughRelay(int port, const std::string &extra, const std::string &app) {
    const ServerInfo &s = server();
    return std::string("DRIVER={") + kDriverName + "};HostName=127.0.0.1;PortNumber=" + std::to_string(port) +
           ";Database=" + s.db() + ";UID=" + s.get("user_md5") + ";PWD=" + s.get("password_md5") + extra +
           ";InitializationString={SET application_name = '" + app + "'}";
}

TEST(TlsRefusedByServer, RequestedEncryptionGoesOnInTheClear) {
    NoTlsRelay relay(std::stoi(server().port()));
    ASSERT_NE(relay.port(), 0);
    Connection conn;
    ASSERT_TRUE(conn.ok());
    SQLRETURN rc = conn.driverConnect(throughRelay(
        relay.port(), ";EncryptionMethod=6;ValidateServerCertificate=1;TrustStore=" + server().get("ca"),
        "tls_refused_6"));
    auto recs = diagnostics(SQL_HANDLE_DBC, conn.dbc());
    // Plain SQL_SUCCESS and no records: falling back to an unencrypted session comes without a
    // warning.
    ASSERT_EQ(rc, SQL_SUCCESS) << all(recs);
    EXPECT_TRUE(recs.empty()) << all(recs);
    // Together with the "f" below this shows that the driver asked for TLS first and went on only
    // after the refusal.
    EXPECT_TRUE(relay.sawSslRequest());
    EXPECT_EQ(sslOf("tls_refused_6"), "f");
    EXPECT_EQ(SQLDisconnect(conn.dbc()), SQL_SUCCESS);
}

TEST(TlsRefusedByServer, RequiredEncryptionFails) {
    NoTlsRelay relay(std::stoi(server().port()));
    ASSERT_NE(relay.port(), 0);
    Connection conn;
    ASSERT_TRUE(conn.ok());
    // Validation is off, so the refusal by the server is the reason left for failing, not the
    // certificate.
    EXPECT_EQ(conn.driverConnect(throughRelay(relay.port(), ";EncryptionMethod=1;ValidateServerCertificate=0",
                                              "tls_refused_1")),
              SQL_ERROR);
    auto recs = diagnostics(SQL_HANDLE_DBC, conn.dbc());
    ASSERT_FALSE(recs.empty());
    EXPECT_NE(all(recs).find("The server refused an encrypted connection"), std::string::npos) << all(recs);
    // The driver must have asked; an error raised before the request would not count.
    EXPECT_TRUE(relay.sawSslRequest());
}

} // namespace
