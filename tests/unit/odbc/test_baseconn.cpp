// The connection guard: which lock each thread-protection model takes, that the exit guard
// releases exactly what the entry took, ApplicationUsingThreads=0, and the environment's share of
// the lock table and its attributes.
#include "odbctest.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace odbctest;

namespace {

// Whether another thread could take the lock right now.
bool freeForOthers(XuCriticalSection *cs) {
    bool free = false;
    // The probe needs a thread of its own because the thread that holds the lock can take it
    // again, so a try from there would succeed and prove nothing. Joining before the return makes
    // the result visible to the caller. The probe works on the mutex directly, so it does not
    // depend on the lock's noLocking setting.
    std::thread([&] {
        if (pthread_mutex_trylock(&cs->mutex) == 0) {
            free = true;
            pthread_mutex_unlock(&cs->mutex);
        }
    }).join();
    return free;
}

// The two locks differ in scope: the shell's lock belongs to one connection, while the per-driver
// lock comes from the environment and is common to its connections.
class GuardTest : public HandleTest {
protected:
    XuCriticalSection *shellLock() { return &shell->connectionLock; }
    XuCriticalSection *driverLock() { return env->perDriverLock(); }
};

TEST_F(GuardTest, EachModeTakesItsLock) {
    struct Case {
        int mode;
        bool shellHeld, driverHeld;
    };
    for (Case c : {Case{kThreadSafe, false, false}, Case{kThreadPerConnection, true, false},
                   Case{kThreadPerDriver, false, true}}) {
        SCOPED_TRACE(c.mode);
        conn->threadMode = c.mode;
        ASSERT_EQ(conn->enterApi(kApiGetInfo), 0);
        EXPECT_EQ(!freeForOthers(shellLock()), c.shellHeld);
        EXPECT_EQ(!freeForOthers(driverLock()), c.driverHeld);
        conn->exitApi(SQL_SUCCESS);
        EXPECT_TRUE(freeForOthers(shellLock()));
        EXPECT_TRUE(freeForOthers(driverLock()));
    }
}

// A call that changes the thread-protection setting (a connect reading THREADCAPABILITY) leaves
// through the lock it entered, never through the new mode's lock.
TEST_F(GuardTest, ExitReleasesWhatEntryTookAfterAModeChange) {
    // If the exit went by the current mode, the first row would unlock a per-driver lock it never
    // took and leave the shell's lock held. In the last row the entry took nothing, so the exit
    // must release nothing.
    const int changes[][2] = {{kThreadPerConnection, kThreadPerDriver},
                              {kThreadPerConnection, kThreadSafe},
                              {kThreadPerDriver, kThreadPerConnection},
                              {kThreadSafe, kThreadPerDriver}};
    for (auto &ch : changes) {
        SCOPED_TRACE(ch[0] * 10 + ch[1]);
        conn->threadMode = ch[0];
        ASSERT_EQ(conn->enterApi(kApiDriverConnect), 0);
        conn->threadMode = ch[1];
        conn->exitApi(SQL_SUCCESS);
        EXPECT_TRUE(freeForOthers(shellLock()));
        EXPECT_TRUE(freeForOthers(driverLock()));
    }
}

TEST_F(GuardTest, NestedCallsOnOneThreadUnwindInOrder) {
    conn->threadMode = kThreadPerConnection;
    XuErrorList *before = currentErrorList();
    ASSERT_EQ(conn->enterApi(kApiConnect), 0);
    // The second entry must not block on the lock its own thread already holds, and each exit
    // undoes just one entry.
    ASSERT_EQ(conn->enterApi(kApiGetInfo), 0);
    conn->exitApi(SQL_SUCCESS);
    EXPECT_FALSE(freeForOthers(shellLock())) << "the outer call still holds it";
    EXPECT_EQ(currentErrorList(), &shell->errorList);
    conn->exitApi(SQL_SUCCESS);
    EXPECT_TRUE(freeForOthers(shellLock()));
    EXPECT_EQ(currentErrorList(), before) << "the same list entered twice is not linked to itself";
}

// Guards that do not nest strictly still each release their own lock.
TEST_F(GuardTest, InterleavedShellAndConnectionGuards) {
    conn->threadMode = kThreadPerConnection;
    // The shell's guard takes the per-driver lock and the connection's guard takes the shell's
    // connection lock. Leaving in the order of entry, not the reverse, shows that each exit finds
    // its own lock rather than the most recent one.
    ASSERT_EQ(shell->enterApi(kApiGetInfo), 0);
    ASSERT_EQ(conn->enterApi(kApiGetInfo), 0);
    shell->exitApi(SQL_SUCCESS);
    EXPECT_TRUE(freeForOthers(driverLock()));
    EXPECT_FALSE(freeForOthers(shellLock()));
    conn->exitApi(SQL_SUCCESS);
    EXPECT_TRUE(freeForOthers(shellLock()));
    EXPECT_EQ(currentErrorList(), nullptr);
}

TEST_F(GuardTest, ReplayOwnerPassesTheConnectionLock) {
    conn->threadMode = kThreadPerConnection;
    // The test thread names itself as replay owner, so its entry skips the connection lock even
    // though the mode asks for it. The mark is removed at the end so that later guards lock
    // normally again.
    shell->replayOwnerSet = 1;
    shell->replayOwner = currentThreadId();
    ASSERT_EQ(conn->enterApi(kApiGetInfo), 0);
    EXPECT_TRUE(freeForOthers(shellLock()));
    conn->exitApi(SQL_SUCCESS);
    shell->replayOwnerSet = 0;
}

TEST_F(GuardTest, FailingAfterHookTurnsSuccessIntoError) {
    // The hook can overturn the result on the way out, so a caller has to return what exitApi
    // gives back and not the code it passed in. The second round shows that a failure does not
    // stick to the connection.
    conn->failAfter = 1;
    ASSERT_EQ(conn->enterApi(kApiGetInfo), 0);
    EXPECT_EQ(conn->exitApi(SQL_SUCCESS), SQL_ERROR);
    conn->failAfter = 0;
    ASSERT_EQ(conn->enterApi(kApiGetInfo), 0);
    EXPECT_EQ(conn->exitApi(SQL_SUCCESS), SQL_SUCCESS);
}

TEST_F(GuardTest, GuardInstallsAndRestoresTheCurrentList) {
    // This list is a local object, so it must be popped before the test returns; otherwise the
    // thread's current list would point to a dead object.
    BaseErrorList outer;
    pushThreadErrorList(&outer);
    ASSERT_EQ(conn->enterApi(kApiGetInfo), 0);
    EXPECT_EQ(currentErrorList(), &shell->errorList);
    EXPECT_EQ(shell->errorList.apiId, kApiGetInfo);
    EXPECT_EQ(shell->errorList.connection(), conn);
    conn->exitApi(SQL_SUCCESS);
    EXPECT_EQ(currentErrorList(), &outer);
    popThreadErrorList();
}

TEST_F(GuardTest, ShellGuardAlwaysUsesThePerDriverLock) {
    ASSERT_EQ(shell->enterApi(kApiSetConnectAttr), 0);
    EXPECT_FALSE(freeForOthers(driverLock()));
    EXPECT_TRUE(freeForOthers(shellLock()));
    // The warning lands in the shell's list because its guard is active, and the exit then raises
    // SQL_SUCCESS to SQL_SUCCESS_WITH_INFO.
    postWarningCode(kErrOptionValueChanged);
    EXPECT_EQ(shell->exitApi(SQL_SUCCESS), SQL_SUCCESS_WITH_INFO);
    EXPECT_TRUE(freeForOthers(driverLock()));
}

// Two threads on two connections: thread A runs a call and waits (bounded) for B's call to start.
// B starts during A's call exactly when the model lets the two overlap.
class TwoConnections : public GuardTest {
protected:
    // Both shells are built on the same environment, so they share the per-driver lock but each
    // has a connection lock of its own. The results of the three mode tests rest on that. The base
    // set-up comes first because it provides the environment.
    void SetUp() override {
        GuardTest::SetUp();
        shell2 = new BaseStubConnection(env);
        BaseConnection *c = nullptr;
        ASSERT_EQ(env->createConnection(&c, 0), 0);
        shell2->attachConnection(c);
        conn2 = static_cast<TestConnection *>(c);
    }
    void TearDown() override {
        // The second shell goes before the base class tears down, since it was created on the
        // environment of that fixture.
        delete shell2;
        GuardTest::TearDown();
    }
    bool overlap(int mode) {
        conn->threadMode = mode;
        conn2->threadMode = mode;
        std::atomic<bool> aInside{false}, bEntered{false};
        bool sawB = false;
        std::thread a([&] {
            conn->enterApi(kApiGetInfo);
            aInside = true;
            // The limit is necessary: in the per-driver model B cannot enter until A leaves, so an
            // unbounded wait would never end. That case uses up the full 1.5 seconds, while the
            // overlapping ones stop as soon as B is in.
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
            while (!bEntered && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Must be read before A leaves, because B may enter right after the release and would
            // then look like an overlap.
            sawB = bEntered;
            conn->exitApi(SQL_SUCCESS);
        });
        std::thread b([&] {
            // B holds back until A is inside; if B came first, it could finish before A starts and
            // its entry would say nothing about locking.
            while (!aInside)
                std::this_thread::yield();
            conn2->enterApi(kApiGetInfo);
            bEntered = true;
            conn2->exitApi(SQL_SUCCESS);
        });
        a.join();
        b.join();
        return sawB;
    }
    BaseStubConnection *shell2 = nullptr;
    TestConnection *conn2 = nullptr;
};

TEST_F(TwoConnections, PerDriverSerialises) { EXPECT_FALSE(overlap(kThreadPerDriver)); }
TEST_F(TwoConnections, PerConnectionOverlaps) { EXPECT_TRUE(overlap(kThreadPerConnection)); }
TEST_F(TwoConnections, ThreadSafeOverlaps) { EXPECT_TRUE(overlap(kThreadSafe)); }

TEST_F(TwoConnections, OneConnectionSerialisesItsThreads) {
    conn->threadMode = kThreadPerConnection;
    std::atomic<bool> inside{false}, secondEntered{false};
    // Starts as true so that the test passes only if the first thread really reached its check and
    // found the second one still outside.
    bool overlapped = true;
    std::thread a([&] {
        conn->enterApi(kApiGetInfo);
        inside = true;
        // Gives the second thread time to reach the lock. Without the pause the first could leave
        // before the second had even tried, and the test would pass without contention.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        overlapped = secondEntered;
        conn->exitApi(SQL_SUCCESS);
    });
    std::thread b([&] {
        while (!inside)
            std::this_thread::yield();
        conn->enterApi(kApiGetInfo);
        secondEntered = true;
        conn->exitApi(SQL_SUCCESS);
    });
    a.join();
    b.join();
    EXPECT_FALSE(overlapped);
}

// ApplicationUsingThreads=0: the running call gives up its lock and no guard locks again, the
// call's own exit guard included. Runs last in its own program: it switches process locks off.
TEST_F(TwoConnections, ZZApplicationNotUsingThreadsSwitchesLockingOff) {
    for (int mode : {kThreadPerConnection, kThreadPerDriver}) {
        SCOPED_TRACE(mode);
        conn->threadMode = mode;
        XuCriticalSection *lock = mode == kThreadPerConnection ? shellLock() : driverLock();
        ASSERT_EQ(conn->enterApi(kApiDriverConnect), 0);
        EXPECT_FALSE(freeForOthers(lock));
        // Called in the middle of a running call, so the lock taken at entry has to be given up
        // here; the exit that follows must not unlock it a second time.
        conn->switchLockingOff();
        EXPECT_TRUE(freeForOthers(lock));
        conn->exitApi(SQL_SUCCESS);
        EXPECT_TRUE(freeForOthers(lock));
        EXPECT_EQ(lock->noLocking, 1);
        ASSERT_EQ(conn->enterApi(kApiGetInfo), 0);
        EXPECT_TRUE(freeForOthers(lock)) << "locking is off from now on";
        conn->exitApi(SQL_SUCCESS);
        // Turns locking back on for this lock, as later entries would otherwise pass it without
        // locking.
        lock->noLocking = 0;
    }
}

TEST(EnvironmentTable, SharedByEnvironmentsUntilTheLast) {
    setResourceModuleFolder(GP_DRIVER_DIR);
    // Requires that no environment is alive from an earlier test; this one uses no fixture, so the
    // two objects below are the only users of the table entry.
    ASSERT_EQ(lockTableEntry(kXuLockTablePerDriver), nullptr);
    auto *first = new DummyEnv;
    auto *second = new DummyEnv;
    XuCriticalSection *entry = first->perDriverLock();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(second->perDriverLock(), entry);
    EXPECT_EQ(liveEnvironmentCount(), 2);
    delete first;
    // Deleting the first environment must not remove the entry, because the second still uses the
    // same lock. Only the last one to go clears it.
    EXPECT_EQ(lockTableEntry(kXuLockTablePerDriver), entry);
    delete second;
    EXPECT_EQ(lockTableEntry(kXuLockTablePerDriver), nullptr);
    EXPECT_EQ(liveEnvironmentCount(), 0);
    EXPECT_EQ(resourceModuleHandle(), nullptr) << "the table's resource reference is released";
}

TEST(EnvironmentAttributes, VersionPoolingAndUnknown) {
    setResourceModuleFolder(GP_DRIVER_DIR);
    DummyEnv env;
    SQLINTEGER v = 0;
    struct Step {
        SQLINTEGER set;
        SQLINTEGER expect;
    };
    // Version 3.80 reads back as 3, because only the major version is reported. SQL_OV_ODBC2 comes
    // between the two ODBC 3 steps so that the final 3 has to come from its own set and not from
    // the earlier one.
    for (Step s :
         {Step{SQL_OV_ODBC2, 2}, Step{SQL_OV_ODBC3_80, 3}, Step{SQL_OV_ODBC2, 2}, Step{SQL_OV_ODBC3, 3}}) {
        ASSERT_EQ(env.setEnvAttr(SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(intptr_t(s.set)), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(env.getEnvAttr(SQL_ATTR_ODBC_VERSION, &v, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(v, s.expect);
    }
    EXPECT_EQ(
        env.setEnvAttr(SQL_ATTR_CONNECTION_POOLING, reinterpret_cast<SQLPOINTER>(SQL_CP_ONE_PER_DRIVER), 0),
        SQL_SUCCESS);
    EXPECT_EQ(env.getEnvAttr(SQL_ATTR_OUTPUT_NTS, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, SQL_TRUE);
    // Pooling can be set but not read back. The getter fails with HYC00, and that is the only
    // record in the list, so the successful calls before it left none.
    EXPECT_EQ(env.getEnvAttr(SQL_ATTR_CONNECTION_POOLING, &v, 0, nullptr), SQL_ERROR);
    ASSERT_EQ(env.errorList.count, 1u);
    SQLWCHAR state[6];
    ASSERT_EQ(env.errorList.getDiagRec(1, state, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(narrow(reinterpret_cast<char16_t *>(state)), "HYC00");
}

} // namespace
