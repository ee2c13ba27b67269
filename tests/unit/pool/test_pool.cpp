// The driver's connection pools through the exported connect and disconnect calls, over a driver
// layer that counts its server connects and closes: reuse, keys, the give-back reset, waiting
// for a slot, MinPoolSize, attributes 1068 and 1070, the reaper pass and the shutdown.
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../odbc/optiontest.h"
#include "baseconnpool.h"

namespace {

// Tests compare these totals to tell a reused connection from a new one: a second connect that
// leaves opens at 1 was served from the pool.
struct Counters {
    int opens = 0;
    int closes = 0;
    int commits = 0;
};
Counters gCount;
// The connections closed so far (the reaper thread closes too).
std::mutex gClosedLock;
// Addresses serve only as keys here and are not dereferenced, so a lookup does not need the
// connection to exist any more.
std::set<const void *> gClosed;

bool wasClosed(const void *c) {
    std::lock_guard<std::mutex> hold(gClosedLock);
    return gClosed.count(c) != 0;
}

class PoolConnection : public odbctest::TestConnection {
public:
    explicit PoolConnection(DummyEnv *env) : TestConnection(env) {
        capabilities |= kCapLoginTimeout;
        // Read committed by default; every level offered.
        static const InfoEntry rows[] = {{26, 2, kInfoMask}, {72, 15, kInfoMask}};
        // Static like the rows, because infoTable keeps pointing at it after the constructor
        // returns.
        static const InfoTable table = {2, nullptr, rows};
        infoTable = &table;
    }
    int openServerConnection() override {
        ++gCount.opens;
        return 0;
    }
    int closeServerConnection() override {
        std::this_thread::yield(); // a close is never instant: lets a racing pass run meanwhile
        {
            std::lock_guard<std::mutex> hold(gClosedLock);
            gClosed.insert(this);
        }
        ++gCount.closes;
        return 0;
    }
    int commitOrRollback(int) override {
        ++gCount.commits;
        return 0;
    }
};

BaseConnection *makePoolConnection(DummyEnv *env) { return new PoolConnection(env); }

// Gives the five-character state of one diagnostic record, or an empty string if there is no such
// record.
std::string stateOf(SQLSMALLINT type, SQLHANDLE h, int record = 1) {
    SQLWCHAR state[6] = {};
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, h, SQLSMALLINT(record), state, nullptr, nullptr, 0, nullptr)))
        return "";
    return odbctest::narrow(reinterpret_cast<char16_t *>(state));
}

// The result starts at 0, so a 0 alone does not prove that a record exists; check stateOf() first.
SQLINTEGER nativeOf(SQLHDBC h, int record = 1) {
    SQLWCHAR state[6];
    SQLINTEGER native = 0;
    SQLGetDiagRecW(SQL_HANDLE_DBC, h, SQLSMALLINT(record), state, &native, nullptr, 0, nullptr);
    return native;
}

class PoolTest : public ::testing::Test {
protected:
    // With the factory set, the handles allocated by the tests get PoolConnection objects below
    // them. It is taken back after the last test of the suite.
    static void SetUpTestSuite() {
        setResourceModuleFolder(GP_DRIVER_DIR);
        setConnectionFactory(&makePoolConnection);
    }
    static void TearDownTestSuite() { setConnectionFactory(nullptr); }
    void SetUp() override {
        gCount = {};
        gClosed.clear();
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    }
    // The order matters: disconnecting returns pooled connections, freeing drops the shells, the
    // shutdown then closes what lies idle, and the environment goes last because the handles were
    // allocated from it. Results are ignored, as a test may have disconnected its handles already.
    void TearDown() override {
        for (SQLHDBC d : dbcs) {
            SQLDisconnect(d);
            SQLFreeHandle(SQL_HANDLE_DBC, d);
        }
        shutdownConnPool();
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // Each handle is remembered for TearDown. A test that frees one itself must take it out of
    // dbcs first, or it would be freed twice.
    SQLHDBC newDbc() {
        SQLHDBC d = SQL_NULL_HDBC;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &d), SQL_SUCCESS);
        dbcs.push_back(d);
        return d;
    }
    SQLRETURN driverConnect(SQLHDBC d, const std::u16string &in,
                            SQLUSMALLINT completion = SQL_DRIVER_NOPROMPT, std::u16string *out = nullptr,
                            SQLSMALLINT outSize = 512) {
        // The call takes a non-const pointer, so it gets a copy of the text.
        std::u16string text = in;
        SQLWCHAR buffer[512] = {};
        SQLSMALLINT n = 0;
        // outSize is counted in characters and must not exceed the 512 of the buffer; a smaller
        // value lets a test provoke truncation.
        SQLRETURN rc = SQLDriverConnectW(d, nullptr, reinterpret_cast<SQLWCHAR *>(text.data()), SQL_NTS,
                                         buffer, outSize, &n, completion);
        if (out)
            *out = std::u16string(reinterpret_cast<char16_t *>(buffer));
        return rc;
    }
    // The application's handle is a shell, and current is the connection lent to it. It is null
    // after a pooled disconnect, so comparing these pointers shows whether two connects shared a
    // connection.
    BaseConnection *physical(SQLHDBC d) { return static_cast<BaseStubConnection *>(d)->current; }
    // Attribute 1070 fills six 64-bit numbers. The second to sixth are the connections in the
    // pool, those in use, those idle, MinPoolSize and MaxPoolSize. So {1, 3, 1, 2, 3, 5} means
    // three connections, one in use and two idle, with limits 3 and 5. The -1 presets expose a
    // value that was not written.
    std::vector<int64_t> stats(SQLHDBC d) {
        int64_t v[6] = {-1, -1, -1, -1, -1, -1};
        SQLINTEGER n = 0;
        EXPECT_EQ(SQLGetConnectAttrW(d, 1070, v, sizeof v, &n), SQL_SUCCESS);
        return std::vector<int64_t>(v, v + 6);
    }
    SQLHENV env = SQL_NULL_HENV;
    std::vector<SQLHDBC> dbcs;
};

const std::u16string kPooled = u"DRIVER={x};POOL=1;Description=one";

TEST_F(PoolTest, DisconnectKeepsTheConnectionAndTheNextConnectTakesIt) {
    SQLHDBC a = newDbc();
    ASSERT_EQ(driverConnect(a, kPooled), SQL_SUCCESS);
    BaseConnection *first = physical(a);
    // Without size settings in the string the minimum is 0 and the maximum 100.
    EXPECT_EQ(stats(a), (std::vector<int64_t>{1, 1, 1, 0, 0, 100}));
    ASSERT_EQ(SQLDisconnect(a), SQL_SUCCESS);
    EXPECT_EQ(gCount.closes, 0) << "the link stays open in the pool";
    EXPECT_EQ(physical(a), nullptr) << "the shell gave the connection back";

    SQLHDBC b = newDbc();
    ASSERT_EQ(driverConnect(b, kPooled), SQL_SUCCESS);
    EXPECT_EQ(physical(b), first);
    EXPECT_EQ(gCount.opens, 1);
    EXPECT_EQ(stats(b), (std::vector<int64_t>{1, 1, 1, 0, 0, 100}));
    // The same handle connects again from the pool as well.
    ASSERT_EQ(SQLDisconnect(b), SQL_SUCCESS);
    // Handle a gave its connection away earlier, and b has used it since; a shell is not tied to
    // the connection it had first.
    ASSERT_EQ(driverConnect(a, kPooled), SQL_SUCCESS);
    EXPECT_EQ(physical(a), first);
    EXPECT_EQ(gCount.opens, 1);
}

struct PoolingCase {
    const char16_t *second;
    SQLUSMALLINT completion;
    int reused; // the second connect takes the first one's connection
};

class PoolKeys : public PoolTest, public ::testing::WithParamInterface<PoolingCase> {};

// The first connect always uses kPooled and is returned before the second one starts. A matching
// key therefore finds an idle connection and opens stays at 1; otherwise a second one is opened.
TEST_P(PoolKeys, SecondConnectReusesOnlyForTheSameText) {
    const PoolingCase &c = GetParam();
    SQLHDBC a = newDbc(), b = newDbc();
    ASSERT_EQ(driverConnect(a, kPooled), SQL_SUCCESS);
    BaseConnection *first = physical(a);
    ASSERT_EQ(SQLDisconnect(a), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(b, c.second, c.completion)));
    EXPECT_EQ(physical(b) == first, c.reused != 0);
    EXPECT_EQ(gCount.opens, c.reused ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PoolKeys,
    ::testing::Values(PoolingCase{u"DRIVER={x};POOL=1;Description=one", SQL_DRIVER_NOPROMPT, 1},
                      // Order and case of the attributes name another pool.
                      PoolingCase{u"DRIVER={x};Description=one;POOL=1", SQL_DRIVER_NOPROMPT, 0},
                      PoolingCase{u"DRIVER={x};POOL=1;DESCRIPTION=one", SQL_DRIVER_NOPROMPT, 0},
                      // Only a connect without prompting uses the pool.
                      PoolingCase{u"DRIVER={x};POOL=1;Description=one", SQL_DRIVER_COMPLETE, 0}));

TEST(PoolingSetting, ReadFromTheConnectionString) {
    struct Case {
        const char16_t *text;
        int pooled;
    } cases[] = {
        {u"DRIVER={x};POOL=1", 1},
        {u"DRIVER={x};Pooling=yes", 1},
        {u"DRIVER={x};pooling=1", 1},
        {u"DRIVER={x};POOL=0", 0},
        {u"DRIVER={x}", 0},
        // A value in braces is one value, whatever it holds.
        {u"DRIVER={x};InitializationString={SET a.POOL=1}", 0},
    };
    for (const Case &c : cases) {
        // Starts at -1, so a reader that returns 0 without setting the result fails the
        // comparison.
        int pooled = -1;
        std::u16string t = c.text;
        EXPECT_EQ(readPoolingFromConnectionString(t.c_str(), t.size(), &pooled), 0);
        EXPECT_EQ(pooled, c.pooled) << odbctest::narrow(c.text);
    }
}

TEST(PoolingSetting, DataSourceValueAndThePoolKeyOfConnect) {
    opttest::PrivateIni ini;
    ini.write("[pooled]\nPooling=1\n[plain]\nPooling=0\n");
    EXPECT_EQ(isPoolingEnabledForDsn(u"pooled", 6), 1);
    EXPECT_EQ(isPoolingEnabledForDsn(u"plain", 5), 0);
    // A data source that is not in the file counts as not pooled rather than as an error.
    EXPECT_EQ(isPoolingEnabledForDsn(u"missing", 7), 0);
    int pooled = -1;
    // The string has no pooling attribute of its own, so the answer comes from the data source's
    // entry.
    std::u16string t = u"DSN=pooled;UID=u";
    EXPECT_EQ(readPoolingFromConnectionString(t.c_str(), t.size(), &pooled), 0);
    EXPECT_EQ(pooled, 1);
    t = u"DSN=pooled;POOL=0";
    EXPECT_EQ(readPoolingFromConnectionString(t.c_str(), t.size(), &pooled), 0);
    EXPECT_EQ(pooled, 0) << "the string wins over the data source";

    BaseConnPoolCredentials *cred = nullptr;
    char16_t *key = nullptr;
    XUSIZE_T n = 0;
    // SQL_NTS lengths are resolved to real ones, hence the 6 for "pooled". A null password becomes
    // an empty one and still leaves its PWD= in the key.
    ASSERT_EQ(buildConnectPoolKey(u"pooled", SQL_NTS, u"me", 2, nullptr, SQL_NTS, &cred, &key, &n), 0);
    EXPECT_EQ(std::u16string(key, n), u"DSN=pooled;UID=me;PWD=");
    ASSERT_NE(cred, nullptr);
    EXPECT_EQ(cred->dataSourceNameLength, 6);
    EXPECT_EQ(cred->password.length, 0u);
    // Both results belong to the caller: the key text goes back through its own function together
    // with its length, the credentials through delete.
    freePoolKeyText(key, n);
    delete cred;
}

TEST_F(PoolTest, ConnectWithPoolingDataSourceReusesForTheSameCredentials) {
    opttest::PrivateIni ini;
    ini.write("[pooled]\nPooling=1\n");
    SQLHDBC a = newDbc(), b = newDbc(), c = newDbc();
    std::u16string dsn = u"pooled", uid = u"me", pwd = u"secret", other = u"other";
    auto w = [](std::u16string &s) { return reinterpret_cast<SQLWCHAR *>(s.data()); };
    ASSERT_TRUE(SQL_SUCCEEDED(SQLConnectW(a, w(dsn), SQL_NTS, w(uid), SQL_NTS, w(pwd), SQL_NTS)));
    BaseConnection *first = physical(a);
    ASSERT_EQ(SQLDisconnect(a), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLConnectW(b, w(dsn), SQL_NTS, w(uid), SQL_NTS, w(other), SQL_NTS)));
    EXPECT_NE(physical(b), first) << "another password is another pool";
    // The third connect repeats the first one's credentials while b still holds its own
    // connection. It must find the one a returned, which leaves opens at 2: one for a and one for
    // b.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLConnectW(c, w(dsn), SQL_NTS, w(uid), SQL_NTS, w(pwd), SQL_NTS)));
    EXPECT_EQ(physical(c), first);
    EXPECT_EQ(gCount.opens, 2);
}

TEST_F(PoolTest, GiveBackCommitsTheOpenTransactionAndRestoresDefaults) {
    SQLHDBC a = newDbc();
    ASSERT_EQ(driverConnect(a, kPooled), SQL_SUCCESS);
    ASSERT_EQ(SQLSetConnectAttrW(a, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    BaseConnection *c = physical(a);
    c->flags1 |= BaseConnection::kTransactionOpen; // as the first statement of the transaction leaves it
    // Set on the connection itself, below the handle, so that the level read through b later can
    // only be right if the connection was reset in between.
    c->txnIsolation = SQL_TXN_SERIALIZABLE;
    // The disconnect succeeds, but the commit of a transaction still open is reported as a warning
    // with state 01000 and native code 0.
    ASSERT_EQ(SQLDisconnect(a), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(stateOf(SQL_HANDLE_DBC, a), "01000");
    EXPECT_EQ(nativeOf(a), 0);
    EXPECT_EQ(gCount.commits, 1);
    EXPECT_EQ(gCount.closes, 0);
    EXPECT_EQ(c->flags1 & BaseConnection::kTransactionOpen, 0u);

    SQLHDBC b = newDbc();
    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(b, kPooled)));
    ASSERT_EQ(physical(b), c);
    SQLUINTEGER v = 0;
    ASSERT_EQ(SQLGetConnectAttrW(b, SQL_ATTR_AUTOCOMMIT, &v, 0, nullptr), SQL_SUCCESS);
    // The first user switched autocommit off; the next one must find it on again, or its
    // statements would silently join a transaction.
    EXPECT_EQ(v, SQLUINTEGER(SQL_AUTOCOMMIT_ON));
    ASSERT_EQ(SQLGetConnectAttrW(b, SQL_ATTR_TXN_ISOLATION, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, SQLUINTEGER(SQL_TXN_READ_COMMITTED)) << "the driver's default level";
}

TEST_F(PoolTest, FullPoolTimesOutAfterTheLoginTimeout) {
    const std::u16string one = u"DRIVER={x};POOL=1;MaxPoolSize=1;LoginTimeout=1";
    SQLHDBC a = newDbc(), b = newDbc();
    ASSERT_EQ(driverConnect(a, one), SQL_SUCCESS);
    // The only slot is taken, so this connect waits for the one second of LoginTimeout and fails
    // with HYT00. It opens no connection beyond the limit.
    EXPECT_EQ(driverConnect(b, one), SQL_ERROR);
    EXPECT_EQ(stateOf(SQL_HANDLE_DBC, b), "HYT00");
    EXPECT_EQ(gCount.opens, 1);
    // Once the first is back, the second gets it.
    ASSERT_EQ(SQLDisconnect(a), SQL_SUCCESS);
    // The failed attempt leaves handle b usable, and the returned connection is taken without
    // another open.
    ASSERT_EQ(driverConnect(b, one), SQL_SUCCESS);
    EXPECT_EQ(gCount.opens, 1);
}

TEST_F(PoolTest, MinPoolSizeOpensTheRestAtTheFirstConnect) {
    const std::u16string three = u"DRIVER={x};POOL=1;MinPoolSize=3;MaxPoolSize=5";
    SQLHDBC a = newDbc(), b = newDbc();
    ASSERT_EQ(driverConnect(a, three), SQL_SUCCESS);
    EXPECT_EQ(gCount.opens, 3);
    // The first connect opened three: one went to a and two lie idle.
    EXPECT_EQ(stats(a), (std::vector<int64_t>{1, 3, 1, 2, 3, 5}));
    ASSERT_EQ(driverConnect(b, three), SQL_SUCCESS);
    EXPECT_NE(physical(b), physical(a));
    EXPECT_EQ(gCount.opens, 3) << "a pre-opened one was taken";
    // The second connect moves one from idle to in use, from 1 and 2 to 2 and 1, while the total
    // stays at 3.
    EXPECT_EQ(stats(b), (std::vector<int64_t>{1, 3, 2, 1, 3, 5}));
}

TEST_F(PoolTest, MaxPoolSizeZeroDoesNotPool) {
    const std::u16string none = u"DRIVER={x};POOL=1;MaxPoolSize=0";
    SQLHDBC a = newDbc();
    ASSERT_EQ(driverConnect(a, none), SQL_SUCCESS);
    // With a maximum of 0 the connect still works, but the connection is counted nowhere and the
    // disconnect closes it at once.
    EXPECT_EQ(stats(a), (std::vector<int64_t>{1, 0, 0, 0, 0, 0}));
    ASSERT_EQ(SQLDisconnect(a), SQL_SUCCESS);
    EXPECT_EQ(gCount.closes, 1);
}

TEST_F(PoolTest, ClosePoolsAttributeDropsConnectionsAtGiveBackAndInTheReaper) {
    const std::u16string two = u"DRIVER={x};POOL=1;MinPoolSize=2";
    SQLHDBC a = newDbc();
    ASSERT_EQ(driverConnect(a, two), SQL_SUCCESS);
    ASSERT_EQ(gCount.opens, 2);
    // 0: this connection's pool.
    ASSERT_EQ(SQLSetConnectAttrW(a, 1068, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
    // The address is taken before the disconnect, since the shell has no connection to ask for
    // afterwards.
    const BaseConnection *own = physical(a);
    ASSERT_EQ(SQLDisconnect(a), SQL_SUCCESS);
    EXPECT_TRUE(wasClosed(own)) << "the handle's own connection is closed, not given back";
    // The reaper thread's own pass may come first; after this pass the idle one is closed either way.
    connPoolManager()->reapOnce(std::time(nullptr));
    EXPECT_EQ(gCount.closes, 2) << "the idle one is closed by the reaper";
    ASSERT_EQ(driverConnect(a, two), SQL_SUCCESS);
    // Only one more is opened although MinPoolSize is 2: filling up to the minimum belongs to the
    // pool's first connect and is not repeated here.
    EXPECT_EQ(gCount.opens, 3) << "an emptied pool opens anew";

    // 1 on a shell without a connection: every pool.
    SQLHDBC b = newDbc();
    // Handle b has no connection and so no pool of its own, yet the value 1 also reaches the pool
    // a is using. Its connection is therefore closed at the disconnect, the third close.
    ASSERT_EQ(SQLSetConnectAttrW(b, 1068, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLDisconnect(a), SQL_SUCCESS);
    EXPECT_EQ(gCount.closes, 3);
}

TEST_F(PoolTest, ReaperClosesConnectionsIdleBeyondTheTimeoutDownToMinPoolSize) {
    const std::u16string idle = u"DRIVER={x};POOL=1;LoadBalanceTimeout=30";
    const std::u16string kept = u"DRIVER={x};POOL=1;LoadBalanceTimeout=30;MinPoolSize=1";
    SQLHDBC a = newDbc(), b = newDbc();
    // The last-use times lie between these two readings, which may be seconds apart.
    int64_t before = std::time(nullptr);
    ASSERT_EQ(driverConnect(a, idle), SQL_SUCCESS);
    ASSERT_EQ(driverConnect(b, kept), SQL_SUCCESS);
    ASSERT_EQ(SQLDisconnect(a), SQL_SUCCESS);
    ASSERT_EQ(SQLDisconnect(b), SQL_SUCCESS);
    int64_t after = std::time(nullptr);
    BaseConnPoolManager *m = connPoolManager();
    // No connection was returned before the first reading, so at this time none has been idle for
    // more than 30 seconds. The limit itself does not count as exceeded.
    EXPECT_EQ(m->reapOnce(before + 30), 0) << "not yet idle longer than 30 seconds";
    // Both connections have now been idle for at least 31 seconds. The first pool may shrink to 0
    // and loses its connection, while the second is already at its minimum of 1, so one close is
    // reported.
    EXPECT_EQ(m->reapOnce(after + 31), 1) << "the pool with MinPoolSize 1 keeps its one";
    EXPECT_EQ(gCount.closes, 1);
}

// Passes running at once (the reaper thread's and others) close each marked connection once.
TEST_F(PoolTest, ConcurrentReaperPassesCloseEachConnectionOnce) {
    SQLHDBC a = newDbc();
    for (int round = 1; round <= 4; ++round) {
        // A new pool each round, filled to MinPoolSize by its first connect.
        const std::u16string many = u"DRIVER={x};POOL=1;MinPoolSize=16;MaxPoolSize=16;Description=" +
                                    std::u16string(1, char16_t(u'0' + round));
        ASSERT_EQ(driverConnect(a, many), SQL_SUCCESS);
        ASSERT_EQ(gCount.opens, 16 * round);
        // Marks the whole pool for closing. The disconnect that follows closes the connection in
        // use, which leaves the 15 idle ones to the reaper passes.
        ASSERT_EQ(SQLSetConnectAttrW(a, 1068, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLDisconnect(a), SQL_SUCCESS);
        BaseConnPoolManager *m = connPoolManager();
        std::atomic<int> ready{0};
        std::vector<std::thread> passes;
        for (int t = 0; t < 4; ++t)
            passes.emplace_back([&] {
                ++ready;
                // Spins until all four threads have arrived, so that the passes start together and
                // compete for the same connections.
                while (ready.load() < 4) {
                }
                m->reapOnce(std::time(nullptr));
            });
        for (std::thread &t : passes)
            t.join();
        // Each round adds 16 closes: one from the disconnect and 15 from the passes. A connection
        // closed by two passes would push the total above 16 * round, a missed one would leave it
        // below.
        ASSERT_EQ(gCount.closes, 16 * round) << "every connection closed exactly once";
    }
}

TEST_F(PoolTest, ShutdownClosesIdleConnectionsAndLeavesBusyOnesToTheirHandles) {
    SQLHDBC a = newDbc(), b = newDbc();
    ASSERT_EQ(driverConnect(a, kPooled), SQL_SUCCESS);
    ASSERT_EQ(driverConnect(b, kPooled), SQL_SUCCESS);
    ASSERT_EQ(SQLDisconnect(a), SQL_SUCCESS);
    // Called while b is still connected: the idle connection of a is closed, but the one b uses
    // must survive.
    shutdownConnPool();
    EXPECT_EQ(connPoolManager(), nullptr);
    EXPECT_EQ(gCount.closes, 1);
    // The connection no longer counts as pooled, so its disconnect does not try to return it to a
    // manager that is gone.
    EXPECT_EQ(physical(b)->pooled, 0);
    ASSERT_EQ(SQLDisconnect(b), SQL_SUCCESS);
    EXPECT_EQ(gCount.closes, 2) << "a plain connection now, closed at its disconnect";
}

TEST_F(PoolTest, SecondDriverConnectGetsTheStoredOutputString) {
    SQLHDBC a = newDbc(), b = newDbc();
    std::u16string first, second;
    ASSERT_EQ(driverConnect(a, kPooled, SQL_DRIVER_NOPROMPT, &first), SQL_SUCCESS);
    ASSERT_EQ(SQLDisconnect(a), SQL_SUCCESS);
    ASSERT_EQ(driverConnect(b, kPooled, SQL_DRIVER_NOPROMPT, &second), SQL_SUCCESS);
    EXPECT_FALSE(first.empty());
    // No new connection is opened for b, so the output string has to come from what was kept at
    // the first connect.
    EXPECT_EQ(second, first);
    ASSERT_EQ(SQLDisconnect(b), SQL_SUCCESS);
    // A short buffer: cut, terminated and reported.
    ASSERT_EQ(driverConnect(b, kPooled, SQL_DRIVER_NOPROMPT, &second, 6), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(second, first.substr(0, 5));
    EXPECT_EQ(stateOf(SQL_HANDLE_DBC, b), "01004");
}

TEST_F(PoolTest, FreeingAShellWithAPooledConnectionEmptiesItsSlot) {
    SQLHDBC a = newDbc();
    ASSERT_EQ(driverConnect(a, kPooled), SQL_SUCCESS);
    // The handle is freed by the test itself, so TearDown must not see it again.
    dbcs.clear();
    // Freed without a disconnect, so the connection is not returned for reuse. The next connect
    // has to open a second one, and the count of 1 in its pool shows that the old slot was
    // emptied.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, a), SQL_SUCCESS);
    SQLHDBC b = newDbc();
    ASSERT_EQ(driverConnect(b, kPooled), SQL_SUCCESS);
    EXPECT_EQ(gCount.opens, 2);
    EXPECT_EQ(stats(b), (std::vector<int64_t>{1, 1, 1, 0, 0, 100}));
}

TEST_F(PoolTest, WaitingConnectGetsTheConnectionGivenBackMeanwhile) {
    const std::u16string one = u"DRIVER={x};POOL=1;MaxPoolSize=1;LoginTimeout=10";
    SQLHDBC a = newDbc(), b = newDbc();
    ASSERT_EQ(driverConnect(a, one), SQL_SUCCESS);
    BaseConnection *first = physical(a);
    std::thread later([&] {
        // Long enough for the main thread to be waiting in its connect, and well within the
        // LoginTimeout of 10 seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        SQLDisconnect(a);
    });
    SQLRETURN rc = driverConnect(b, one);
    // Joined before the first ASSERT, because a failing ASSERT returns from the test, and
    // destroying a thread that is still joinable terminates the program.
    later.join();
    ASSERT_EQ(rc, SQL_SUCCESS);
    // The waiting connect was served with the very connection a gave back, so opens stays at 1.
    EXPECT_EQ(physical(b), first);
    EXPECT_EQ(gCount.opens, 1);
}

// The second connect uses the same text as the first and so meets the same pool; accessModeAfter
// is the mode its user finds.
struct ResetCase {
    const char16_t *text;
    SQLUINTEGER accessModeAfter;
};

class ConnectionReset : public PoolTest, public ::testing::WithParamInterface<ResetCase> {};

// What one user set stays on the connection unless ConnectionReset asks for a reset at the take.
TEST_P(ConnectionReset, AttributesOfThePreviousUser) {
    const ResetCase &c = GetParam();
    SQLHDBC a = newDbc(), b = newDbc();
    ASSERT_EQ(driverConnect(a, c.text), SQL_SUCCESS);
    ASSERT_EQ(
        SQLSetConnectAttrW(a, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0),
        SQL_SUCCESS);
    ASSERT_EQ(SQLDisconnect(a), SQL_SUCCESS);
    ASSERT_EQ(driverConnect(b, c.text), SQL_SUCCESS);
    // 9 is no valid value of either attribute, so a call that succeeds without writing its result
    // is noticed.
    SQLUINTEGER mode = 9, isolation = 9;
    ASSERT_EQ(SQLGetConnectAttrW(b, SQL_ATTR_ACCESS_MODE, &mode, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(mode, c.accessModeAfter);
    ASSERT_EQ(SQLGetConnectAttrW(b, SQL_ATTR_TXN_ISOLATION, &isolation, 0, nullptr), SQL_SUCCESS);
    // Expected with and without the reset, because the isolation level is restored when the
    // connection is returned and not when it is taken.
    EXPECT_EQ(isolation, SQLUINTEGER(SQL_TXN_READ_COMMITTED)) << "the level the give-back restored";
}

// CR is accepted as the short form of ConnectionReset. With 0 the read-only mode set through a is
// still there for b; with 1 it is back to read-write.
INSTANTIATE_TEST_SUITE_P(Modes, ConnectionReset,
                         ::testing::Values(ResetCase{u"DRIVER={x};POOL=1;CR=0", SQL_MODE_READ_ONLY},
                                           ResetCase{u"DRIVER={x};POOL=1;CR=1", SQL_MODE_READ_WRITE}));

} // namespace
