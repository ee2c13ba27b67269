// The Driver Manager loads the built driver from the private configuration and
// forwards handle allocation and connects to it.
#include "odbcharness.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace gptest;

namespace {

std::vector<std::string> listed(SQLRETURN (*next)(SQLHENV, SQLUSMALLINT, std::u16string &), SQLHENV env) {
    std::vector<std::string> names;
    std::u16string name;
    for (SQLUSMALLINT dir = SQL_FETCH_FIRST; SQL_SUCCEEDED(next(env, dir, name)); dir = SQL_FETCH_NEXT)
        names.push_back(toUtf8(reinterpret_cast<const SQLWCHAR *>(name.c_str())));
    return names;
}

SQLRETURN nextDriver(SQLHENV env, SQLUSMALLINT dir, std::u16string &name) {
    SQLWCHAR desc[256], attrs[1024];
    SQLSMALLINT descLen, attrsLen;
    SQLRETURN rc = SQLDriversW(env, dir, desc, 256, &descLen, attrs, 1024, &attrsLen);
    name.assign(reinterpret_cast<char16_t *>(desc));
    return rc;
}

SQLRETURN nextDsn(SQLHENV env, SQLUSMALLINT dir, std::u16string &name) {
    SQLWCHAR dsn[256], desc[256];
    SQLSMALLINT dsnLen, descLen;
    SQLRETURN rc = SQLDataSourcesW(env, dir, dsn, 256, &dsnLen, desc, 256, &descLen);
    name.assign(reinterpret_cast<char16_t *>(dsn));
    return rc;
}

TEST(DriverManager, SeesPrivateConfiguration) {
    Connection c;
    ASSERT_TRUE(c.ok());
    auto drivers = listed(nextDriver, c.env());
    EXPECT_NE(std::find(drivers.begin(), drivers.end(), kDriverName), drivers.end())
        << "odbcinst.ini in " << configDir() << " not read";
    auto dsns = listed(nextDsn, c.env());
    EXPECT_NE(std::find(dsns.begin(), dsns.end(), kDsnName), dsns.end())
        << "odbc.ini in " << configDir() << " not read";
}

struct ConnectCase {
    const char *name;
    bool useConnect; // SQLConnectW with the DSN, else SQLDriverConnectW with `connStr`
    std::string connStr;
};

std::vector<ConnectCase> connectCases() {
    const ServerInfo &s = server();
    std::string target = "HostName=" + s.host() + ";PortNumber=" + s.port() + ";Database=" + s.db() +
                         ";LogonID=" + s.get("user_md5") + ";Password=" + s.get("password_md5");
    return {
        {"SQLConnectW_dsn", true, ""},
        {"SQLDriverConnectW_dsn", false,
         std::string("DSN=") + kDsnName + ";Password=" + s.get("password_md5")},
        {"SQLDriverConnectW_driver", false, std::string("DRIVER={") + kDriverName + "};" + target},
    };
}

class DriverConnect : public ::testing::TestWithParam<int> {};

// unixODBC loads the driver at the first connect, then allocates the driver's
// environment (setting the ODBC version) and connection and forwards the call.
TEST_P(DriverConnect, ReachesDriver) {
    ConnectCase tc = connectCases()[GetParam()];
    SCOPED_TRACE(tc.name);
    Connection c;
    ASSERT_TRUE(c.ok());
    SQLRETURN rc = tc.useConnect ? c.connect(kDsnName, server().get("user_md5"), server().get("password_md5"))
                                 : c.driverConnect(tc.connStr);
    ASSERT_TRUE(SQL_SUCCEEDED(rc));
    EXPECT_EQ(SQLDisconnect(c.dbc()), SQL_SUCCESS);

    // The connection stays usable for another attempt; without a password the server refuses.
    rc = tc.useConnect ? c.connect(kDsnName, server().get("user_md5"), "")
                       : c.driverConnect(tc.connStr + ";PWD=x");
    EXPECT_EQ(rc, SQL_ERROR);
    auto recs = diagnostics(SQL_HANDLE_DBC, c.dbc());
    ASSERT_FALSE(recs.empty());
    EXPECT_NE(recs[0].text.find("[Kelvra Orvix to Greenplum]"), std::string::npos) << recs[0].text;
}

INSTANTIATE_TEST_SUITE_P(Paths, DriverConnect, ::testing::Range(0, 3),
                         [](const ::testing::TestParamInfo<int> &i) {
                             return std::string(connectCases()[i.param].name);
                         });

// Control: a failure of the Driver Manager itself carries its own prefix, so
// the test above really tells the driver's answer from the manager's.
TEST(DriverManager, UnknownDriverIsManagersError) {
    Connection c;
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(c.driverConnect("DRIVER={No Such Driver};HostName=127.0.0.1"), SQL_ERROR);
    auto recs = diagnostics(SQL_HANDLE_DBC, c.dbc());
    // unixODBC takes an unknown driver name for a library path: "Can't open lib".
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs[0].text.rfind("[unixODBC][Driver Manager]", 0), 0u) << recs[0].text;
    EXPECT_EQ(recs[0].text.find("[Kelvra Orvix to Greenplum]"), std::string::npos) << recs[0].text;
}

} // namespace
