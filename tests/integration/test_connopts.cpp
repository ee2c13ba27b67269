// Connection options and attributes through unixODBC: where an option value comes from (string by
// short or long name, the DSN's section, the default), attributes set before the connect, and what
// the Driver Manager forwards.
#include "odbcharness.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace gptest;

namespace {

constexpr const char *kOptionDsn = "gpoptions";

// A second DSN whose section sets the option the tests look at.
void addOptionDsn() {
    static bool done = false;
    if (done)
        return;
    std::ofstream(configDir() + "/odbc.ini", std::ios::app)
        << "\n[" << kOptionDsn << "]\nDriver=" << kDriverName << "\nHostName=" << server().host()
        << "\nPortNumber=" << server().port() << "\nBulkLoadFieldDelimiter=fromdsn\n";
    done = true;
}

// Markers of a connect that got past the option loader: the server refuses a DSN without a
// password, and a string without a user ID stops at the driver's prompt.
const char *kNoServerLayer = "password authentication failed";
const char *kNoUserId = "a user ID is required";

// The option's bad value names itself in the error, so the text tells which source won.
TEST(ConnectionOptions, PrecedenceStringShortLongDsnDefault) {
    addOptionDsn();
    const std::string dsn = std::string("DSN=") + kOptionDsn + ";";
    const struct {
        std::string connStr;
        const char *expected; // part of the only error's text
        const char *state = "HY000";
    } cases[] = {
        {dsn + "BLFD=short", "Invalid BulkLoadFieldDelimiter: short"},
        {dsn + "BulkLoadFieldDelimiter=long", "Invalid BulkLoadFieldDelimiter: long"},
        {dsn, "Invalid BulkLoadFieldDelimiter: fromdsn"},
        {std::string("DSN=") + kDsnName, kNoServerLayer, "28000"}, // the default ","
        {std::string("DRIVER={") + kDriverName + "};DSN=" + kOptionDsn,
         kNoUserId}, // DRIVER skips the DSN
        {dsn + "BLFD=a;BulkLoadFieldDelimiter=b", "BLFD"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.connStr);
        Connection conn;
        ASSERT_TRUE(conn.ok());
        ASSERT_EQ(conn.driverConnect(c.connStr), SQL_ERROR);
        auto recs = diagnostics(SQL_HANDLE_DBC, conn.dbc());
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].state, c.state);
        EXPECT_NE(recs[0].text.find(c.expected), std::string::npos) << recs[0].text;
    }
}

TEST(ConnectionOptions, BadNumbersAndCheckedValuesStopTheConnect) {
    const struct {
        const char *options;
        const char *expected;
    } cases[] = {
        {"MAXROWSETSIZE=many", "\"many\" is not a valid number."},
        {"EncryptionMethod=2", "supported values are 0, 1, 6"},
        {"MaxPoolSize=1;MinPoolSize=5", "MaxPoolSize must not be less than MinPoolSize"},
        {"XO=1", "XO"},
        {"TRANSLATIONDLL=/nowhere/libtranslate.so", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        Connection conn;
        ASSERT_TRUE(conn.ok());
        ASSERT_EQ(conn.driverConnect(std::string("DSN=") + kDsnName + ";" + c.options), SQL_ERROR);
        auto recs = diagnostics(SQL_HANDLE_DBC, conn.dbc());
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_NE(recs[0].text.find(c.expected), std::string::npos) << recs[0].text;
        EXPECT_EQ(recs[0].text.find(kNoServerLayer), std::string::npos)
            << "stopped before the physical connect";
    }
}

// unixODBC keeps attributes set before the connect itself and hands them over once the driver is
// loaded; the driver buffers them in the shell. A refused one does not stop the connect.
TEST(ConnectionAttributes, SetBeforeConnectReachTheDriver) {
    Connection conn;
    ASSERT_TRUE(conn.ok());
    EXPECT_EQ(SQLSetConnectAttrW(conn.dbc(), SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0),
              SQL_SUCCESS);
    EXPECT_EQ(SQLSetConnectAttrW(conn.dbc(), SQL_ATTR_PACKET_SIZE, reinterpret_cast<SQLPOINTER>(8192), 0),
              SQL_SUCCESS);
    ASSERT_EQ(conn.driverConnect(std::string("DSN=") + kDsnName), SQL_ERROR);
    auto recs = diagnostics(SQL_HANDLE_DBC, conn.dbc());
    ASSERT_FALSE(recs.empty());
    EXPECT_NE(recs.back().text.find(kNoServerLayer), std::string::npos) << recs.back().text;
}

// Before any connect unixODBC has not loaded the driver: SQLGetInfoW is answered by the manager.
TEST(DriverInformation, BeforeConnectTheManagerAnswers) {
    Connection conn;
    ASSERT_TRUE(conn.ok());
    SQLUINTEGER v = 0;
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLGetInfoW(conn.dbc(), SQL_FETCH_DIRECTION, &v, sizeof v, &length), SQL_ERROR);
    auto recs = diagnostics(SQL_HANDLE_DBC, conn.dbc());
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs[0].state, "08003");
    EXPECT_EQ(recs[0].text.rfind("[unixODBC][Driver Manager]", 0), 0u) << recs[0].text;
}

} // namespace
