// The Greenplum connection without a server: what its constructor declares, the physical
// connect's diagnostic, the supported functions and the server attributes.
#include <gtest/gtest.h>

#include <string>

#include "dbsqlconn.h"
#include "dbsqlstmt.h"
#include "dbsqltest.h"
#include "xuresmod.h"

namespace {

// Checks what a DbSqlConnection knows and does before any server is involved: its declared
// settings, the refusal to connect without a host, the statements it makes, and the functions,
// attributes and texts it reports. The helpers turn the driver's UTF-16 strings into std::string
// for comparison. The fixture loads the driver's message texts for the whole suite, so tests can
// compare wording as well as numbers. Calls that need an API context are placed between enterApi
// and exitApi.
std::string narrow(const char16_t *s) {
    std::string out;
    for (; *s; ++s)
        out += char(*s);
    return out;
}

// The texts of a multi-string (each ends with a NUL, an empty text ends the list).
std::vector<std::string> texts(const char16_t *multi, int count) {
    std::vector<std::string> out;
    // The count ends the walk, not the empty text that closes the list, because an entry may
    // itself be empty. The attribute defaults are "", "5432" and "".
    for (int i = 0; i < count; ++i) {
        out.push_back(narrow(multi));
        while (*multi)
            ++multi;
        // Steps over the NUL to the start of the next text.
        ++multi;
    }
    return out;
}

using DbSqlConnectionTest = dbsqltest::ConnectionWithTextsTest;

TEST_F(DbSqlConnectionTest, ConstructorDeclaresTheDriverLayer) {
    EXPECT_TRUE(conn->worksInUtf16());
    EXPECT_EQ(conn->threadMode, kThreadPerConnection);
    EXPECT_EQ(conn->positionedMask, 0x1FE40u) << "HAWQ servers get 0x11240 at connect";
    EXPECT_EQ(conn->encryptionMask, 0x42u);
    EXPECT_EQ(conn->quoteIdentifier, u'"');
    EXPECT_EQ(conn->quoteLiteral, u'\'');
    EXPECT_EQ(conn->capabilities & (1u << 8), 0u) << "no asynchronous execution";
    EXPECT_EQ(conn->flags1 & (BaseConnection::kEnlistMsdtc | BaseConnection::kEnlistXa), 0u);
    EXPECT_EQ(conn->loginTimeout, 15);
    EXPECT_EQ(conn->autoCommit, 1u);
}

TEST_F(DbSqlConnectionTest, PhysicalConnectNeedsHostAndPort) {
    // No host or port has been set, so the connect below fails before any network use.
    ASSERT_EQ(conn->enterApi(kApiDriverConnect), 0);
    EXPECT_EQ(conn->openServerConnection(), 1);
    EXPECT_EQ(conn->exitApi(SQL_ERROR), SQL_ERROR);
    SQLWCHAR state[6], text[512];
    SQLINTEGER native = -1;
    // The record is read from the shell's list, where the application's handle finds it, once
    // exitApi has run.
    ASSERT_EQ(shell->errorList.getDiagRec(1, state, &native, text, 512, nullptr), SQL_SUCCESS);
    EXPECT_EQ(narrow(reinterpret_cast<char16_t *>(state)), "HY000");
    EXPECT_EQ(native, 1207);
    EXPECT_NE(narrow(reinterpret_cast<char16_t *>(text)).find("host name and a port number"),
              std::string::npos);
}

TEST_F(DbSqlConnectionTest, StatementFactoryMakesAStatementOnTheConnection) {
    ASSERT_EQ(conn->enterApi(kApiAllocHandle), 0);
    // Taken before the call, so the test depends only on the change and not on what the connection
    // already holds.
    XUSIZE_T before = conn->statements.count;
    BaseStatement *s = nullptr;
    EXPECT_EQ(conn->createStatement(&s), 0);
    EXPECT_EQ(conn->exitApi(SQL_SUCCESS), SQL_SUCCESS);
    ASSERT_NE(dynamic_cast<DbSqlStatement *>(s), nullptr);
    EXPECT_EQ(conn->statements.count, before + 1);
    EXPECT_EQ(s->connection, conn);
    EXPECT_EQ(s->converterSet, conn->converterSet) << "serialised statements share the connection's set";
    delete s;
    // Deleting a statement also takes it off its connection's list.
    EXPECT_EQ(conn->statements.count, before);
}

TEST_F(DbSqlConnectionTest, SupportedFunctions) {
    struct Case {
        uint16_t function;
        int supported;
    };
    // SQLDescribeParam is the one function here whose answer depends on a setting, so it is
    // switched off for the table and on again afterwards.
    conn->enableDescribeParam = 0;
    const Case cases[] = {{SQL_API_SQLFETCH, 1},
                          {SQL_API_SQLBROWSECONNECT, 1},
                          {SQL_API_SQLDESCRIBEPARAM, 0},
                          {SQL_API_SQLEXTENDEDFETCH, 1},
                          {14, 0},
                          {SQL_API_SQLFETCHSCROLL, 1},
                          {SQL_API_SQLBULKOPERATIONS, 1},
                          {1013, 0},
                          {1015, 0},
                          {1022, 0},
                          {64, 0},
                          {71, 0}};
    for (const Case &c : cases) {
        // Starts at neither 0 nor 1, so an answer that was never written fails the comparison.
        int yes = -1;
        EXPECT_EQ(conn->isFunctionSupported(c.function, &yes), 0);
        EXPECT_EQ(yes, c.supported) << c.function;
    }
    conn->enableDescribeParam = 1;
    int yes = 0;
    conn->isFunctionSupported(SQL_API_SQLDESCRIBEPARAM, &yes);
    EXPECT_EQ(yes, 1);
}

TEST_F(DbSqlConnectionTest, ServerAttributes) {
    // The three lists run in parallel: position two is PortNumber, abbreviated Port, with the
    // default 5432. A new attribute needs an entry at the same place in each.
    EXPECT_EQ(texts(conn->getServerAttributeNames(), 3),
              (std::vector<std::string>{"HostName", "PortNumber", "Database"}));
    EXPECT_EQ(texts(conn->getServerAttributeAbbreviations(), 3),
              (std::vector<std::string>{"Host", "Port", "DB"}));
    EXPECT_EQ(texts(conn->getServerAttributeDefaults(), 3), (std::vector<std::string>{"", "5432", ""}));
}

TEST_F(DbSqlConnectionTest, DriverFileNameHasNoFolder) {
    char16_t name[522];
    ASSERT_EQ(conn->getDriverFileName(name, 522), 0);
    std::string file = narrow(name);
    // Only the file's name may come back, even though the module was loaded from a path.
    EXPECT_EQ(file.find('/'), std::string::npos);
    EXPECT_EQ(file, "unit_dbsqlconn") << "the module holding the driver code (here the test program)";
}

TEST_F(DbSqlConnectionTest, DriverTexts) {
    char16_t text[512];
    conn->getDriverResourceStrW(20101, text);
    EXPECT_EQ(narrow(text), "Greenplum");
    conn->getDriverResourceStrW(20112, text);
    EXPECT_EQ(narrow(text), "Greenplum");
}

} // namespace
