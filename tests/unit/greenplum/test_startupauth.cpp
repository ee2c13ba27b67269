// Start-up, SSL request and authentication against the scripted fake server on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>

#include "../../fake/fakeserver.h"
#include "../streams/currentlist.h"
#include "serverchannel.h"
#include "startupauth.h"

using namespace fake;
using S = ScriptedServer;

namespace {

const std::string kAfterOk = auth(0) + param("server_version", "15.14 (Debian 15.14-0+deb12u1)") +
                             param("client_encoding", "UTF8") + param("server_encoding", "LATIN1") +
                             keyData(4242, 7777) + notice("01000", "welcome") + ready();

// Builds the start-up packet from the protocol number on. 196608 is 3 * 65536, protocol 3.0; name
// and value pairs follow, each string ended by a zero byte, and one more zero byte closes the
// list. An empty user or database leaves out the whole pair, name included.
std::string startupBody(const std::string &user, const std::string &database) {
    std::string body = int32be(196608);
    if (!user.empty())
        body += cstr("user") + cstr(user);
    if (!database.empty())
        body += cstr("database") + cstr(database);
    return body + cstr("DateStyle") + cstr("ISO,YMD") + std::string(1, '\0');
}

// One scripted server with a client channel connected to it. Members are constructed in the order
// declared, and that order matters: the socket needs the server for connectClient(), and the
// channel is opened on the socket's address.
struct Session {
    ScriptedServer server;
    LoopbackSocket socket;
    ServerChannel *channel;
    char version[32] = {};
    StartupResult result;
    Session(std::vector<S::Step> script, int timeoutMs = 3000)
        : server(std::move(script)), socket(server.connectClient(), timeoutMs),
          channel(openServerChannel(&socket, 64)) {}
    // The channel goes first; the socket it was opened on is destroyed after this body, followed
    // by the server.
    ~Session() { delete channel; }
    int32_t run(FakeConnection &conn) {
        int32_t r = startupAndAuthenticate(channel, &conn, version, &result);
        // Waits for the script to end, so that the caller can read transcript and completed
        // without the server still changing them.
        server.join();
        return r;
    }
};

} // namespace

TEST(Startup, ClearTextPasswordAndTheParameterPhase) {
    CurrentList diags;
    FakeConnection conn;
    Session s({S::readUntyped(), S::send(auth(3)), S::readMessage(), S::send(kAfterOk)});
    EXPECT_EQ(s.run(conn), 0);
    ASSERT_TRUE(s.server.completed);
    ASSERT_EQ(s.server.transcript.size(), 2u);
    EXPECT_EQ(s.server.transcript[0].body, startupBody("alice", ""));
    EXPECT_EQ(s.server.transcript[1].type, 'p');
    EXPECT_EQ(s.server.transcript[1].body, cstr("secret"));
    EXPECT_STREQ(s.version, "15.14 (Debian 15.14-0+deb12u1)");
    EXPECT_EQ(s.result.clientEncoding, 106);
    EXPECT_EQ(s.result.serverEncoding, 4);
    EXPECT_EQ(s.result.backendProcessId, 4242);
    EXPECT_EQ(s.result.backendSecretKey, 7777);
    EXPECT_EQ(s.result.productVersionText.length, 0u);
    EXPECT_EQ(s.socket.timeoutMode(), kTimeoutConnection);
    EXPECT_EQ(diags.list.errorCount, 0u);
}

// PostgreSQL's MD5 answer hashes password and user name, then that hash in hex together with the
// salt, and puts md5 before the result. The bytes hashed are the UTF-8 forms, which the non-ASCII
// case checks.
TEST(Startup, Md5ResponseForKnownSalts) {
    struct Case {
        const char *name;
        int hasUser;
        std::u16string user, password, database;
        std::string salt, userBytes, databaseBytes, response;
    } cases[] = {
        {"ascii", 1, u"alice", u"secret", u"", "\x01\x02\x03\x04", "alice", "",
         "md598a0412b9c31436fc53776e863350083"},
        {"non-ASCII names in UTF-8", 1, u"jürgen", u"pässwörd", u"dätabase", "\xde\xad\xbe\xef",
         "j\xC3\xBCrgen", "d\xC3\xA4tabase", "md5aae7104c69c2981684fe7d3a7c824ea0"},
        {"no user id", 0, u"", u"secret", u"", "\x09\x08\x07\x06", "", "",
         "md56d8d240d65fa06b93dd873d82493c864"},
    };
    for (const Case &c : cases) {
        CurrentList diags;
        FakeConnection conn;
        conn.hasUser = c.hasUser;
        conn.user = c.user;
        conn.password = c.password;
        conn.database = c.database;
        Session s({S::readUntyped(), S::send(auth(5, c.salt)), S::readMessage(), S::send(kAfterOk)});
        EXPECT_EQ(s.run(conn), 0) << c.name;
        ASSERT_EQ(s.server.transcript.size(), 2u) << c.name;
        EXPECT_EQ(s.server.transcript[0].body, startupBody(c.userBytes, c.databaseBytes)) << c.name;
        EXPECT_EQ(s.server.transcript[1].type, 'p') << c.name;
        EXPECT_EQ(s.server.transcript[1].body, cstr(c.response)) << c.name;
    }
}

TEST(Startup, EveryOtherMethodIsRefusedByName) {
    struct Case {
        int code;
        const char16_t *name;
    } cases[] = {
        {2, u"KRBV5"},
        {4, u"CRYPT"},
        {6, u"SCM_CREDENTIAL"},
        {7, u"GSS"},
        {8, u"GSS"},
        {9, u"SSPI"},
        {10, u"UNKNOWN ID: 10"},
        {1, u"UNKNOWN ID: 1"},
        {12, u"UNKNOWN ID: 12"},
    };
    for (const Case &c : cases) {
        CurrentList diags;
        FakeConnection conn;
        // Request 10 carries a list of mechanism names, each ended by a zero byte, with an empty
        // one closing the list.
        std::string extra = c.code == 10 ? cstr("SCRAM-SHA-256") + std::string(1, '\0') : "";
        // The server stays connected for a moment after its request, so the refusal must come from
        // the client itself and not from a lost connection.
        Session s({S::readUntyped(), S::send(auth(c.code, extra)), S::staySilent(20)});
        EXPECT_EQ(s.run(conn), kChanError) << c.code;
        ASSERT_EQ(diags.list.errorCount, 1u) << c.code;
        XuError *e = lastDiagnostic();
        EXPECT_EQ(e->messageNumber, 1210) << c.code;
        std::u16string text = e->messageTextW();
        EXPECT_NE(text.find(c.name), std::u16string::npos) << c.code;
        EXPECT_EQ(CurrentList::lastState(), "08001");
        // Nothing was sent after the start-up packet.
        EXPECT_EQ(s.server.transcript.size(), 1u) << c.code;
        EXPECT_EQ(s.socket.timeoutMode(), kTimeoutConnection);
    }
}

TEST(Startup, ServerErrorDuringAuthenticationIsLeftPending) {
    CurrentList diags;
    FakeConnection conn;
    Session s({S::readUntyped(), S::send(auth(5, "abcd")), S::readMessage(),
               S::send(serverMessage('E', {{'S', "FATAL"},
                                           {'C', "28P01"},
                                           {'M', "password authentication failed for user \"alice\""}}))});
    EXPECT_EQ(s.run(conn), kChanError);
    EXPECT_STREQ(s.channel->pendingSqlState, "28P01");
    EXPECT_EQ(s.channel->pendingCode, 46);
    EXPECT_GT(s.channel->pendingLength, 0u);
    EXPECT_EQ(diags.list.count, 0u); // the connect posts it
}

// The server fails before it has reported client_encoding, so the text can only be converted
// correctly if the channel already assumes UTF-8. The posted state is 28000, not the 28P01 that
// the server sent.
TEST(Startup, TheFailureOfANonAsciiUserReadsBackInUtf8) {
    CurrentList diags;
    FakeConnection conn;
    conn.user = u"jürgen";
    Session s(
        {S::readUntyped(), S::send(auth(3)), S::readMessage(),
         S::send(serverMessage('E', {{'S', "FATAL"},
                                     {'C', "28P01"},
                                     {'M', "password authentication failed for user \"j\xC3\xBCrgen\""}}))});
    EXPECT_EQ(s.run(conn), kChanError);
    postChannelMessages(&conn, s.channel, 60);
    ASSERT_EQ(diags.list.errorCount, 1u);
    EXPECT_EQ(std::u16string(lastDiagnostic()->messageTextW()),
              u"FATAL: password authentication failed for user \"jürgen\"()");
    EXPECT_EQ(CurrentList::lastState(), "28000");
}

// The server goes straight to authentication OK, without asking for a password. The 3,000-byte
// parameter is far longer than the 64 given when the channel was opened and must not disturb the
// ones after it.
TEST(Startup, ParAccelStartupAndLongParameters) {
    CurrentList diags;
    FakeConnection conn;
    std::string after = auth(0) + param("application_name", std::string(3000, 'a')) +
                        param("server_version", std::string(60, '9')) + param("padb_version", "1.3.4.1") +
                        keyData(1, 2) + ready();
    Session s({S::readUntyped(), S::send(after)});
    EXPECT_EQ(s.run(conn), 0);
    EXPECT_EQ(std::string(s.result.productVersionText.text, s.result.productVersionText.length),
              "01.03.0004.1");
    EXPECT_EQ(s.result.productVersionNumber, 0x0001000300040001ull);
    // The version array has 32 bytes, so 31 of the 60 nines fit in front of the terminator.
    EXPECT_EQ(std::string(s.version), std::string(31, '9'));
    EXPECT_EQ(s.result.backendProcessId, 1);
}

// The text pads the first two parts to two digits and the third to four, and copies what follows
// unchanged. The number packs the first four parts into 16 bits each: 10.20.30.40.50 gives 000A
// 0014 001E 0028, and the 50 appears only in the text. Missing parts count as zero, as 2.5 shows.
TEST(Startup, ProductVersionTexts) {
    struct Case {
        const char *text;
        const char *version;
        uint64_t number;
    } cases[] = {
        {"1.3.4.1", "01.03.0004.1", 0x0001000300040001ull},
        {"2.5", "02.05.0000", 0x0002000500000000ull},
        {"1.0.2 build 5", "01.00.0002 build 5", 0x0001000000020000ull},
        {"10.20.30.40.50", "10.20.0030.40.50", 0x000A0014001E0028ull},
        {"", "00.00.0000", 0},
    };
    for (const Case &c : cases) {
        XuString text;
        uint64_t number = 0;
        ASSERT_EQ(parseProductVersion(c.text, &text, &number), 0);
        EXPECT_EQ(std::string(text.text, text.length), c.version) << c.text;
        EXPECT_EQ(number, c.number) << c.text;
    }
}

// Of these answers only S lets the connection go on; N and E both end in kChanError. The request
// has no type byte, hence readUntyped, and its code 80877103 is 1234 * 65536 + 5679.
TEST(Startup, SslRequestAnswers) {
    for (char answer : {'S', 'N', 'E'}) {
        CurrentList diags;
        Session s({S::readUntyped(), S::send(std::string(1, answer))});
        EXPECT_EQ(requestSsl(s.channel), answer == 'S' ? 0 : kChanError) << answer;
        s.server.join();
        ASSERT_EQ(s.server.transcript.size(), 1u);
        EXPECT_EQ(s.server.transcript[0].body, int32be(80877103));
    }
}

// The clear bytes arrive in the same send as the S. requestSsl() must take the single answer byte
// and leave the rest out of the channel's buffer, or they would later be parsed as if they had
// come over the encrypted connection.
TEST(Startup, ClearBytesBehindTheSslAnswerAreNeverRead) {
    CurrentList diags;
    Session s({S::readUntyped(), S::send("S" + auth(0) + ready())});
    EXPECT_EQ(requestSsl(s.channel), 0);
    s.server.join();
    EXPECT_EQ(s.channel->bytesHeld(), 0u);
}

// A lost connection or a broken message gives 08S01, and silence gives HYT00. The truncated case
// sends 7 bytes, which cuts the message two bytes into its four-byte code. Length 2 is impossible
// because the length counts its own four bytes. After the huge length the server falls silent, so
// a client that waited for the body would report HYT00 instead of 08S01.
TEST(Startup, ClosedTruncatedAndSilentServersFailWithinTheTimeouts) {
    struct Case {
        const char *name;
        std::vector<S::Step> script;
        const char *state;
    } cases[] = {
        {"closed at once", {S::readUntyped(), S::closeConnection()}, "08S01"},
        {"truncated authentication",
         {S::readUntyped(), S::send(auth(5).substr(0, 7)), S::closeConnection()},
         "08S01"},
        {"silent", {S::readUntyped(), S::staySilent(600)}, "HYT00"},
        {"malformed",
         {S::readUntyped(), S::send(std::string("R") + int32be(2)), S::staySilent(300)},
         "08S01"},
        {"huge length",
         {S::readUntyped(), S::send(std::string("R") + int32be(0x7FFFFFF0)), S::staySilent(300)},
         "08S01"},
    };
    for (Case &c : cases) {
        CurrentList diags;
        FakeConnection conn;
        // The client gives up after 300 ms, well before the silent server's 600. The script is
        // moved out of the case, which is why the loop variable is not const.
        Session s(std::move(c.script), 300);
        EXPECT_NE(s.run(conn), 0) << c.name;
        EXPECT_EQ(CurrentList::lastState(), c.state) << c.name;
    }
}

// The empty transcript proves that the failure comes before the start-up packet is sent, so the
// server sees nothing of the attempt.
TEST(Startup, CredentialsThatCannotBeRevealedEndTheExchange) {
    CurrentList diags;
    FakeConnection conn;
    conn.failReveal = 1;
    Session s({S::staySilent(200)});
    EXPECT_EQ(s.run(conn), kChanError);
    EXPECT_TRUE(s.server.transcript.empty());
}
