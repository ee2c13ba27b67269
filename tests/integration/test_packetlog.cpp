// Packet logging on a real connect through the Driver Manager: the log files are private to their
// owner and never hold a password, in clear, as hex or as the MD5 response. The log also shows
// what the connect sends, here for the client encoding.
#include "odbcharness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace gptest;
namespace fs = std::filesystem;

namespace {

std::string hex(const std::string &bytes, bool upper, const char *between) {
    static const char *digits[] = {"0123456789abcdef", "0123456789ABCDEF"};
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += between;
        out += digits[upper][c >> 4];
        out += digits[upper][c & 15];
    }
    return out;
}

// The bytes of the dump rows of every send or receive record, back in one stream each.
struct Streams {
    std::string sent, received;
    int records = 0;
};

Streams decode(const std::string &log) {
    Streams s;
    std::istringstream in(log);
    std::string line;
    std::string *into = nullptr;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("Sending ", 0) == 0 || line.rfind("Reading ", 0) == 0) {
            into = line[0] == 'S' ? &s.sent : &s.received;
            ++s.records;
            continue;
        }
        if (!into || line.rfind("HEX", 0) == 0)
            continue;
        // A row: 16 cells "XX " (blanks past the end), then a tab.
        for (size_t i = 0;
             i + 2 <= line.size() && i < 48 && std::isxdigit(static_cast<unsigned char>(line[i])); i += 3)
            into->push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
    }
    return s;
}

// True when the stream holds a password message ('p') whose whole body is hidden.
bool hasHiddenPasswordMessage(const std::string &sent) {
    for (size_t at = sent.find('p'); at != std::string::npos; at = sent.find('p', at + 1)) {
        if (at + 5 > sent.size())
            break;
        uint32_t length = 0;
        for (int i = 1; i <= 4; ++i)
            length = length << 8 | static_cast<unsigned char>(sent[at + i]);
        if (length <= 4 || length > 1024 || at + 1 + length > sent.size())
            continue;
        std::string body = sent.substr(at + 5, length - 4);
        if (std::all_of(body.begin(), body.end(), [](char c) { return c == '*'; }))
            return true;
    }
    return false;
}

// "md5" followed by 32 hex digits: the MD5 response.
bool hasMd5Response(const std::string &bytes) {
    for (size_t at = bytes.find("md5"); at != std::string::npos; at = bytes.find("md5", at + 1)) {
        size_t n = 0;
        while (at + 3 + n < bytes.size() && std::isxdigit(static_cast<unsigned char>(bytes[at + 3 + n])))
            ++n;
        if (n >= 32)
            return true;
    }
    return false;
}

struct LogCase {
    const char *name;
    const char *user;
    const char *password;
    const char *extra;
};
void PrintTo(const LogCase &c, std::ostream *os) { *os << c.name; }

class PacketLog : public ::testing::TestWithParam<LogCase> {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "gppktlog.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir.empty())
            fs::remove_all(dir, ec);
    }
    // Connects with the packet log on, disconnects, and returns the log; empty when it failed.
    std::string connectLogged(const std::string &connStr) {
        {
            Connection c;
            if (!c.ok())
                return {};
            SQLRETURN rc = c.driverConnect(connStr +
                                           ";EnablePacketLogging=1;PacketLoggingFlush=1;"
                                           "PacketLoggingFilePrefix=" +
                                           dir + "/pkt");
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << all(diagnostics(SQL_HANDLE_DBC, c.dbc()));
            if (!SQL_SUCCEEDED(rc))
                return {};
            EXPECT_EQ(SQLDisconnect(c.dbc()), SQL_SUCCESS);
        } // freeing the connection closes the log
        std::string log;
        for (const fs::directory_entry &e : fs::directory_iterator(dir)) {
            struct stat st {};
            EXPECT_EQ(lstat(e.path().c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << e.path();
            EXPECT_EQ(st.st_mode & 07777, 0600u) << e.path();
            EXPECT_EQ(e.path().filename().string().rfind("pkt", 0), 0u) << e.path();
            std::ifstream in(e.path(), std::ios::binary);
            log.append(std::istreambuf_iterator<char>(in), {});
        }
        EXPECT_FALSE(log.empty()) << "no packet log in " << dir;
        return log;
    }
    std::string dir;
};

TEST_P(PacketLog, FilesArePrivateAndHoldNoPassword) {
    const LogCase &p = GetParam();
    const ServerInfo &s = server();
    const std::string user = s.get(p.user), password = s.get(p.password);
    ASSERT_FALSE(password.empty());
    std::string log = connectLogged(std::string("DRIVER={") + kDriverName + "};HostName=" + s.host() +
                                    ";PortNumber=" + s.port() + ";Database=" + s.db() + ";UID=" + user +
                                    ";PWD=" + password + p.extra);
    ASSERT_FALSE(log.empty());

    Streams st = decode(log);
    ASSERT_GT(st.records, 2) << log.substr(0, 2000);
    // The start-up message was logged and read back, so the search below sees the traffic.
    ASSERT_NE(st.sent.find(std::string("user\0", 5) + user + '\0'), std::string::npos);
    EXPECT_NE(st.received.find(std::string("server_version\0", 15)), std::string::npos);

    for (const std::string &form :
         {password, hex(password, false, ""), hex(password, true, ""), hex(password, true, " ")}) {
        EXPECT_EQ(log.find(form), std::string::npos) << "password in the log as " << form;
        EXPECT_EQ(st.sent.find(form), std::string::npos) << "password in the sent bytes as " << form;
    }
    EXPECT_FALSE(hasMd5Response(st.sent)) << "MD5 response in the log";
    // Nor does the server's log hold it.
    std::ifstream serverLog(s.get("log"), std::ios::binary);
    ASSERT_TRUE(serverLog) << s.get("log");
    std::string serverText((std::istreambuf_iterator<char>(serverLog)), {});
    EXPECT_EQ(serverText.find(password), std::string::npos) << "password in the server log";
    EXPECT_TRUE(hasHiddenPasswordMessage(st.sent)) << "no hidden password message in the log";
}

INSTANTIATE_TEST_SUITE_P(Roles, PacketLog,
                         ::testing::Values(LogCase{"md5", "user_md5", "password_md5", ""},
                                           LogCase{"clear", "user_clear", "password_clear", ""},
                                           LogCase{"md5_tls", "user_md5", "password_md5",
                                                   ";EncryptionMethod=1;ValidateServerCertificate=0"},
                                           LogCase{"clear_tls", "user_clear", "password_clear",
                                                   ";EncryptionMethod=1;ValidateServerCertificate=0"}),
                         [](const auto &info) { return std::string(info.param.name); });

using ClientEncoding = PacketLog;

// A wide-character application works in UTF-8: a UTF8 database already reports it, so nothing is
// set; a LATIN1 database is switched to UTF8, and non-ASCII text then arrives intact.
TEST_F(ClientEncoding, Utf8AndSetOnlyWhereTheServerDiffers) {
    const ServerInfo &s = server();
    const std::string app = "enc_" + std::to_string(getpid());
    const struct {
        std::string db;
        bool setSent;
    } cases[] = {{s.db(), false}, {s.get("db_latin1"), true}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.db);
        ASSERT_FALSE(k.db.empty());
        for (const fs::directory_entry &e : fs::directory_iterator(dir))
            fs::remove(e.path());
        const std::string init = "SET application_name = '" + app + "'; SELECT 'Grüße ½'";
        std::string log =
            connectLogged(std::string("DRIVER={") + kDriverName + "};HostName=" + s.host() +
                          ";PortNumber=" + s.port() + ";Database=" + k.db + ";UID=" + s.get("user_md5") +
                          ";PWD=" + s.get("password_md5") + ";InitializationString={" + init + "}");
        ASSERT_FALSE(log.empty());
        Streams st = decode(log);
        EXPECT_EQ(st.sent.find("SET CLIENT_ENCODING TO 'UTF8'") != std::string::npos, k.setSent);
        EXPECT_NE(st.sent.find(init), std::string::npos) << "the initialization string in UTF-8";
        // The server's own report of the encoding at start-up, and after the SET.
        std::string report = std::string("client_encoding\0", 16);
        EXPECT_NE(st.received.find(report + (k.setSent ? "LATIN1" : "UTF8") + '\0'), std::string::npos);
        if (k.setSent) {
            EXPECT_NE(st.received.find(report + "UTF8" + '\0'), std::string::npos);
        }
    }
}

// The text as the LATIN1 database stored it, read back in UTF-8 from a second session: a text
// sent in UTF-8 while the server took it for LATIN1 would come back as "GrÃ¼Ã\u009fe".
TEST(ClientEncodingStored, NonAsciiTextArrivesIntact) {
    const ServerInfo &s = server();
    const std::string app = "enc_stored_" + std::to_string(getpid());
    Connection c;
    ASSERT_TRUE(c.ok());
    SQLRETURN rc = c.driverConnect(
        std::string("DRIVER={") + kDriverName + "};HostName=" + s.host() + ";PortNumber=" + s.port() +
        ";Database=" + s.get("db_latin1") + ";UID=" + s.get("user_md5") + ";PWD=" + s.get("password_md5") +
        ";InitializationString={SET application_name = '" + app + "'; SELECT 'Grüße, ½ ©'}");
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << all(diagnostics(SQL_HANDLE_DBC, c.dbc()));
    EXPECT_EQ(adminQueryIn(s.get("db_latin1"),
                         "SELECT query FROM pg_stat_activity WHERE application_name = '" + app + "'"),
              "SET application_name = '" + app + "'; SELECT 'Grüße, ½ ©'");
    EXPECT_EQ(SQLDisconnect(c.dbc()), SQL_SUCCESS);
}

} // namespace
