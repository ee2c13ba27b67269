// The Greenplum connect against a scripted server on loopback: encryption on request answered
// 'N', a handshake that fails after 'S', the product check, a failing version query, the client
// encoding, and the transaction commands read through to ReadyForQuery.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../../fake/fakeserver.h"
#include "dbsqlconn.h"
#include "dbsqltest.h"
#include "serverchannel.h"
#include "ucnvconv.h"
#include "xumemory.h"

using fake::ScriptedServer;

namespace {

// Connects a DbSqlConnection to a scripted server on loopback and checks the outcome, the
// diagnostics and the queries the server received. startup() and answerVersion() supply the usual
// steps, join() chains them into one script, and target() points the connection at the server's
// port. The steps have to follow the order in which the driver sends its messages, since each read
// step takes the next one. Tests that inspect the transcript call server.join() first, so that the
// script has finished by then.
constexpr const char *kGreenplumVersion =
    "PostgreSQL 8.2.15 (Greenplum Database 4.3.8.1 build 1) on x86_64-unknown-linux-gnu";

// Steps of a successful start-up with a clear-text password. The encodings are parameters because
// the driver's choice of client encoding depends on them. The key data 77 and 99 come back as the
// process id and secret key on the connection.
std::vector<ScriptedServer::Step> startup(const std::string &serverEncoding = "UTF8",
                                          const std::string &clientEncoding = "UTF8") {
    return {
        ScriptedServer::readUntyped(), // start-up packet
        ScriptedServer::send(fake::auth(3)),
        ScriptedServer::readMessage(), // clear-text password
        ScriptedServer::send(fake::auth(0) + fake::param("server_version", "8.2.15") +
                             fake::param("server_encoding", serverEncoding) +
                             fake::param("client_encoding", clientEncoding) + fake::keyData(77, 99) +
                             fake::ready()),
    };
}

// A complete one-row reply, ending in ReadyForQuery so that the driver can send its next query.
ScriptedServer::Step answerVersion(const std::string &text) {
    return ScriptedServer::send(fake::rowDescription({"version"}) + fake::dataRow({text}) +
                                fake::complete("SELECT 1") + fake::ready());
}

// Flattens the groups in the order given, so the position of a group is its place in the
// conversation.
std::vector<ScriptedServer::Step> join(std::vector<std::vector<ScriptedServer::Step>> parts) {
    std::vector<ScriptedServer::Step> all;
    for (auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

class GreenplumConnect : public dbsqltest::ConnectionTest {
protected:
    void SetUp() override {
        ConnectionTest::SetUp();
        errors = conn->getErrorList();
        // These tests call the connection without enterApi, so its error list is made the thread's
        // current one by hand.
        pushThreadErrorList(errors);
        conn->drawConnectKey();
        ASSERT_EQ(conn->setUserId(u"alice", SQL_NTS), 0);
        ASSERT_EQ(conn->setPassword(u"secret", SQL_NTS), 0);
    }
    void TearDown() override {
        // Popped before the base class deletes the shell and, with it, the connection that owns
        // the list.
        popThreadErrorList();
        ConnectionTest::TearDown();
    }
    void target(const ScriptedServer &server) {
        // A test may point the same connection at several servers in turn, so the earlier strings
        // are released before they are replaced.
        ramFree(conn->hostName);
        ramFree(conn->portNumber);
        conn->hostName = dupWide(u"127.0.0.1");
        std::u16string port;
        for (char c : std::to_string(server.port()))
            port += char16_t(c);
        conn->portNumber = dupWide(port.c_str());
    }
    std::vector<std::string> queries(const ScriptedServer &server) {
        std::vector<std::string> q;
        // A Query body ends with a NUL, which is cut off so that the text compares equal to a
        // plain string.
        for (const fake::Received &r : server.transcript)
            if (r.type == 'Q')
                q.push_back(r.body.substr(0, r.body.size() - 1));
        return q;
    }
    std::string lastText() {
        XuError *e = lastDiagnostic();
        // Gives an empty text when nothing was posted, which lets tests use it freely in failure
        // messages.
        if (!e)
            return "";
        std::string s;
        for (const char16_t *t = e->messageTextW(); *t; ++t)
            s += char(*t);
        return s;
    }
    BaseErrorList *errors = nullptr;
};

TEST_F(GreenplumConnect, RequestedEncryptionRefusedGoesOnInTheClear) {
    // The encryption request is answered with "N", so the driver sends its start-up packet on the
    // same connection. The last read step takes the Terminate message sent on disconnect.
    ScriptedServer server(join(
        {{ScriptedServer::readUntyped(), ScriptedServer::send("N")},
         startup(),
         {ScriptedServer::readMessage(), answerVersion(kGreenplumVersion), ScriptedServer::readMessage()}}));
    target(server);
    conn->encryptionMethod = 6;
    conn->connectEncryption = 6;
    ASSERT_EQ(conn->openServerConnection(), 0) << lastText();
    EXPECT_EQ(errors->errorCount, 0u);
    EXPECT_EQ(conn->backendProcessId, 77);
    EXPECT_EQ(conn->backendSecretKey, 99);
    EXPECT_STREQ(conn->serverVersionText, "4.3.8.1 build 1");
    EXPECT_EQ(conn->serverVersion, 0x0004000300080001ull);
    EXPECT_EQ(conn->serverKind, 0);
    conn->closeServerConnection();
    server.join();
    EXPECT_EQ(queries(server), (std::vector<std::string>{"Select version()"}));
    ASSERT_FALSE(server.transcript.empty());
    EXPECT_EQ(server.transcript.back().type, 'X') << "disconnect sends Terminate";
}

TEST_F(GreenplumConnect, HandshakeFailingAfterYesFailsTheConnect) {
    // The server agrees with "S" and then sends plain text where a TLS record is due, so the
    // handshake cannot succeed.
    ScriptedServer server({ScriptedServer::readUntyped(), ScriptedServer::send("S"),
                           ScriptedServer::send(std::string("this is no TLS record at all\n")),
                           ScriptedServer::closeConnection()});
    target(server);
    conn->encryptionMethod = 6;
    conn->connectEncryption = 6;
    // With certificate checks off, the failure can only come from the handshake itself.
    conn->validateServerCertificate = 0;
    EXPECT_EQ(conn->openServerConnection(), 1);
    EXPECT_GT(errors->errorCount, 0u);
    server.join();
    // Nothing went to the server in the clear after its 'S'.
    EXPECT_EQ(server.transcript.size(), 1u);
}

TEST_F(GreenplumConnect, EncryptionRequiredAndRefusedFails) {
    // Staying silent keeps the socket open after the "N", so the failure comes from the answer and
    // not from a closed connection.
    ScriptedServer server(
        {ScriptedServer::readUntyped(), ScriptedServer::send("N"), ScriptedServer::staySilent(200)});
    target(server);
    // The same "N" that method 6 accepted above is fatal with method 1.
    conn->encryptionMethod = 1;
    EXPECT_EQ(conn->openServerConnection(), 1);
    ASSERT_NE(lastDiagnostic(), nullptr);
    EXPECT_EQ(lastDiagnostic()->messageNumber, 1213);
    server.join();
}

TEST_F(GreenplumConnect, FailingVersionQueryLeavesNoRecord) {
    // The start-up succeeds and only the version query gets an error. The connect still has to
    // succeed and drop that error from the list.
    ScriptedServer server(join(
        {startup(),
         {ScriptedServer::readMessage(),
          ScriptedServer::send(fake::error("42883", "function version() does not exist") + fake::ready())}}));
    target(server);
    ASSERT_EQ(conn->openServerConnection(), 0) << lastText();
    // Checks `count` instead of `errorCount`, so a leftover warning would fail the test too.
    EXPECT_EQ(errors->count, 0u) << lastText();
    // The start-up's server_version stands.
    EXPECT_STREQ(conn->serverVersionText, "8.2.15");
    conn->closeServerConnection();
}

// `message` is read only for refused servers and `serverKind` only for accepted ones; the other
// field is left at 0.
struct ProductCase {
    const char *version;
    int connects;
    uint16_t message;
    int serverKind;
};

TEST_F(GreenplumConnect, ServerCheck) {
    const ProductCase cases[] = {
        {"PostgreSQL 8.4 (HAWQ 2.4.0.0 build dev) on x86_64", 1, 0, 3},
        {"EnterpriseDB 9.5.0.5 on x86_64", 0, 1209, 0},
        {"PostgreSQL 15.14 (Debian 15.14-1.pgdg120+1) on x86_64-pc-linux-gnu", 0, 1208, 0},
    };
    for (const ProductCase &c : cases) {
        // One connection serves all rows, so messages from the previous row are removed before the
        // next attempt.
        errors->clear();
        ScriptedServer server(join({startup(), {ScriptedServer::readMessage(), answerVersion(c.version)}}));
        target(server);
        // openServerConnection returns 0 on success, the reverse of `connects`.
        EXPECT_EQ(conn->openServerConnection(), c.connects ? 0 : 1) << c.version;
        if (c.connects) {
            EXPECT_EQ(conn->serverKind, c.serverKind);
            // The only accepted row is a HAWQ server, so its mask is written here directly.
            // Another accepted product would need its own value in the table.
            EXPECT_EQ(conn->positionedMask, 0x11240u);
            conn->closeServerConnection();
        } else {
            ASSERT_NE(lastDiagnostic(), nullptr);
            EXPECT_EQ(lastDiagnostic()->messageNumber, c.message);
            // The refusal has to quote the server's version text, so the user can see what was
            // actually reached.
            EXPECT_NE(lastText().find(c.version), std::string::npos) << lastText();
        }
        server.join();
    }
}

TEST_F(GreenplumConnect, AnsiApplicationInTheServersEncoding) {
    // The driver is expected to send a SET before the version query, so the script answers that
    // first. In another order the replies would no longer match the requests.
    ScriptedServer server(
        join({startup("WIN1252", "UTF8"),
              {ScriptedServer::readMessage(), ScriptedServer::send(fake::complete("SET") + fake::ready()),
               ScriptedServer::readMessage(), answerVersion(kGreenplumVersion)}}));
    target(server);
    // The ANSI flag and the application's code page are what make this connect differ from the
    // Unicode one below, which faces the same server encodings.
    conn->flags2 |= BaseConnection::kAnsiApplication;
    conn->appCodePage = 2252;
    // Nothing in this fixture gives the connection a converter set, so the test creates and
    // initialises one before connecting.
    conn->converterSet = new CodePageConverterSet;
    ASSERT_EQ(conn->converterSet->init(31), 0);
    ASSERT_EQ(conn->openServerConnection(), 0) << lastText();
    // The channel takes over the application's code page, so text travels in the server's
    // encoding.
    EXPECT_EQ(conn->channel->clientCodePage, 2252);
    conn->closeServerConnection();
    server.join();
    EXPECT_EQ(queries(server),
              (std::vector<std::string>{"SET CLIENT_ENCODING TO 'SQL_ASCII'", "Select version()"}));
}

TEST_F(GreenplumConnect, UnicodeApplicationKeepsUtf8WithoutASet) {
    // There is no step for a SET here: if the driver sent one, the server would answer it with the
    // version row and the query list below would differ.
    ScriptedServer server(join(
        {startup("WIN1252", "UTF8"), {ScriptedServer::readMessage(), answerVersion(kGreenplumVersion)}}));
    target(server);
    ASSERT_EQ(conn->openServerConnection(), 0) << lastText();
    EXPECT_EQ(conn->channel->clientCodePage, 106);
    conn->closeServerConnection();
    server.join();
    EXPECT_EQ(queries(server), (std::vector<std::string>{"Select version()"}));
}

TEST_F(GreenplumConnect, TransactionCommandsReadThroughToReadyForQuery) {
    // Each group answers one command. The notice before the first CommandComplete checks that the
    // driver reads on to ReadyForQuery; if it stopped early, the rest would be taken for the reply
    // to the next command.
    ScriptedServer server(join({
        startup(),
        {ScriptedServer::readMessage(), answerVersion(kGreenplumVersion)},
        // BEGIN with a notice ahead of its CommandComplete.
        {ScriptedServer::readMessage(), ScriptedServer::send(fake::notice("01000", "a notice first") +
                                                             fake::complete("BEGIN") + fake::ready('T'))},
        // The isolation change on the same channel, then a COMMIT that the server rolled back.
        {ScriptedServer::readMessage(), ScriptedServer::send(fake::complete("SET") + fake::ready('T'))},
        {ScriptedServer::readMessage(), ScriptedServer::send(fake::complete("ROLLBACK") + fake::ready('I'))},
        {ScriptedServer::readMessage(), ScriptedServer::send(fake::complete("ROLLBACK") + fake::ready('I'))},
    }));
    target(server);
    ASSERT_EQ(conn->openServerConnection(), 0) << lastText();
    EXPECT_EQ(conn->beginTransaction(), 0) << lastText();
    EXPECT_EQ(conn->channel->transactionStatus, 'T');
    // The mode is 1 while the transaction is open and back to 0 once it has ended.
    EXPECT_EQ(conn->channel->transactionErrorMode, 1);
    EXPECT_EQ(errors->errorCount, 0u);
    // Level 8 is sent as SERIALIZABLE, as the query list at the end shows.
    EXPECT_EQ(conn->setIsolationLevel(8), 0) << lastText();
    // Emptied so that the diagnostic checked next can only come from the commit.
    errors->clear();
    // Argument 0 sends COMMIT. The server's tag says ROLLBACK, yet the call returns 0 and reports
    // the lost work as a warning only.
    EXPECT_EQ(conn->commitOrRollback(0), 0) << lastText();
    ASSERT_NE(lastDiagnostic(), nullptr);
    EXPECT_TRUE(lastDiagnostic()->isWarning());
    EXPECT_EQ(lastDiagnostic()->nativeError, 3624914);
    EXPECT_EQ(lastText(), "Server ROLLBACK due to failed transaction.");
    EXPECT_EQ(conn->channel->transactionErrorMode, 0);
    errors->clear();
    // Argument 1 sends ROLLBACK, so the same tag is now the expected answer.
    EXPECT_EQ(conn->commitOrRollback(1), 0) << lastText();
    EXPECT_EQ(errors->count, 0u) << "a ROLLBACK answered ROLLBACK warns of nothing";
    conn->closeServerConnection();
    server.join();
    EXPECT_EQ(queries(server), (std::vector<std::string>{
                                   "Select version()", "BEGIN",
                                   "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL SERIALIZABLE",
                                   "COMMIT", "ROLLBACK"}));
}

TEST_F(GreenplumConnect, SilentServerTimesOutAtTheLoginTimeout) {
    // The silence lasts longer than the 2.5 seconds allowed below, so an early return has to come
    // from the driver's own timeout and not from the server closing.
    ScriptedServer server({ScriptedServer::readUntyped(), ScriptedServer::staySilent(3000)});
    target(server);
    // Replaces the 15 seconds the constructor declares, which would outlast the server's silence.
    conn->loginTimeoutInForce = 1;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(conn->openServerConnection(), 1);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 2.5);
    ASSERT_NE(lastDiagnostic(), nullptr);
    char16_t state[6];
    errors->first()->sqlState(state);
    EXPECT_EQ(std::u16string(state), u"HYT00") << lastText();
    server.join();
}

TEST_F(GreenplumConnect, ServerClosingDuringStartupIsACommunicationFailure) {
    // The server takes the start-up packet before closing, so the connection is lost in the middle
    // of the exchange and not refused at the outset.
    ScriptedServer server({ScriptedServer::readUntyped(), ScriptedServer::closeConnection()});
    target(server);
    EXPECT_EQ(conn->openServerConnection(), 1);
    ASSERT_NE(errors->first(), nullptr);
    char16_t state[6];
    errors->first()->sqlState(state);
    EXPECT_EQ(std::u16string(state), u"08S01") << lastText();
    server.join();
}

TEST_F(GreenplumConnect, MissingHostOrPort) {
    // target() is never called here, so the connection has neither host nor port.
    EXPECT_EQ(conn->openServerConnection(), 1);
    EXPECT_EQ(lastDiagnostic()->messageNumber, 1207);
}

TEST_F(GreenplumConnect, ClosedPortNamesTheHost) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which makes bind pick a free one. getsockname then
    // tells which, and closing the socket leaves a port where nothing should be listening.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    ::close(fd);
    conn->hostName = dupWide(u"127.0.0.1");
    std::u16string port;
    // getsockname stores the port in network byte order, so it is converted before being written
    // as decimal digits.
    for (char c : std::to_string(ntohs(a.sin_port)))
        port += char16_t(c);
    conn->portNumber = dupWide(port.c_str());
    EXPECT_EQ(conn->openServerConnection(), 1);
    // The message has to name the host, so a user can tell which server could not be reached.
    EXPECT_NE(lastText().find("127.0.0.1"), std::string::npos) << lastText();
    EXPECT_EQ(lastDiagnostic()->internalCode, 21);
}

} // namespace
