// The statement object without a server: construction, the call guard and its locks, the exit
// guard's result rules, SQLCancel, SQLFreeStmt, SQLCloseCursor, closing results and the pools.
#include "stmttest.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "basestmt.h"
#include "xudatasink.h"
#include "xustreampools.h"

using namespace odbctest;
using namespace stmttest;

namespace {

// A statement whose database-layer hooks record their calls and fail on request.
class TestStatement : public StubStatement {
public:
    explicit TestStatement(BaseConnection *c) : StubStatement(c) {}
    int releaseServerPrepare(int final) override {
        ++releasePrepareCalls;
        lastReleaseFinal = final;
        return failReleasePrepare;
    }
    // A non-zero answer makes closing the results fail, which is how the SQL_DROP test keeps a
    // statement alive.
    int freeStatementResources(int) override {
        ++freeResourcesCalls;
        return failFreeResources;
    }
    int closeServerCursor() override {
        ++closeCursorCalls;
        return 0;
    }
    int cancelStatement() override {
        ++cancelCalls;
        return 0;
    }
    // Non-zero refuses the call at the entry guard; failExit does the same at the exit guard.
    int checkApiEnter(uint16_t) override { return failEnter; }
    int checkApiExit(uint16_t) override { return failExit; }

    // lastReleaseFinal starts at -1, a value the tests never expect from a call, so "not called"
    // differs from a call with 0.
    int releasePrepareCalls = 0, lastReleaseFinal = -1, failReleasePrepare = 0;
    int freeResourcesCalls = 0, failFreeResources = 0;
    int closeCursorCalls = 0;
    // Atomic because cancel() may come from another thread than the guarded call.
    std::atomic<int> cancelCalls{0};
    int failEnter = 0, failExit = 0;
};

// Whether another thread could take the lock now.
bool lockFree(XuCriticalSection *lock) {
    // The attempt needs a thread of its own: the owner can enter the lock again, as the nested
    // calls below do, so a try from the calling thread could succeed although the lock is held.
    bool free = false;
    std::thread t([&] {
        if (pthread_mutex_trylock(&lock->mutex) == 0) {
            free = true;
            pthread_mutex_unlock(&lock->mutex);
        }
    });
    // After the join the plain bool can be read without further synchronisation.
    t.join();
    return free;
}

class StatementTest : public HandleTest {
protected:
    void SetUp() override {
        HandleTest::SetUp();
        // Both settings must be in place before make(), because the statement decides at
        // construction whether its locks work and whether it owns a converter set.
        conn->flags1 |= BaseConnection::kApplicationUsingThreads;
        conn->threadMode = kThreadSafe;
    }
    TestStatement *make() {
        auto *s = new TestStatement(conn);
        EXPECT_NE(s, nullptr);
        // Descriptors are a second step, since a constructor has no return value to report a
        // failure with. A statement built without this step must still be deletable, as the
        // threaded allocation test does.
        EXPECT_EQ(s->setUpDescriptors(), 0);
        return s;
    }
};

TEST_F(StatementTest, ConstructionJoinsTheConnectionAndDestructionLeavesIt) {
    XUSIZE_T before = conn->statements.count;
    TestStatement *s = make();
    EXPECT_EQ(conn->statements.count, before + 1);
    EXPECT_EQ(s->state, kStateAllocated);
    EXPECT_EQ(s->textOrigin, kOriginNone);
    EXPECT_EQ(s->runningApi, BaseStatement::kNoApi);
    EXPECT_EQ(s->cachedThreadId, XU_NO_THREAD);
    // -1 means that no row count is cached; 0 would be a real count. Closing the results puts it
    // back to -1.
    EXPECT_EQ(s->cachedRowCount, -1);
    EXPECT_EQ(s->attributes[kAttrConcurrency], uint64_t(SQL_CONCUR_READ_ONLY));
    EXPECT_EQ(s->attributes[kAttrRowsetSize], 1u);
    EXPECT_FALSE(s->apiLock.noLocking);
    EXPECT_NE(s->converterSet, nullptr) << "THREADSAFE statements own their converter set";
    delete s;
    EXPECT_EQ(conn->statements.count, before);
}

TEST_F(StatementTest, ThreadsMakeAndFreeStatementsOfOneConnectionAtOnce) {
    // THREADSAFE takes no connection lock for the allocation, so the list must stay whole anyway.
    XUSIZE_T before = conn->statements.count;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Four threads each join and leave the list 200 times. One lost update among the 800
            // pairs would leave the count off, or damage the links.
            for (int i = 0; i < 200; ++i)
                delete new TestStatement(conn);
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(conn->statements.count, before);
}

TEST_F(StatementTest, WithoutApplicationThreadsNoStatementLockIsTaken) {
    // Cleared before make(), as the statement's locks are switched off at construction and not at
    // each call.
    conn->flags1 &= ~BaseConnection::kApplicationUsingThreads;
    TestStatement *s = make();
    EXPECT_TRUE(s->apiLock.noLocking);
    EXPECT_TRUE(s->stateLock.noLocking);
    // The guard still runs and tracks the call; only the locking is left out.
    ASSERT_EQ(s->enterApi(kApiFetch), 0);
    EXPECT_TRUE(lockFree(&s->apiLock));
    s->exitApi(SQL_SUCCESS);
    delete s;
}

// Which lock the guard holds during the call, by thread-protection mode.
class GuardLockTest : public StatementTest, public ::testing::WithParamInterface<int> {};

TEST_P(GuardLockTest, HoldsTheLockOfTheModeUntilExit) {
    conn->threadMode = GetParam();
    TestStatement *s = make();
    // THREADSAFE locks the single statement, THREADPERCONNECTION the lock shared by the
    // connection's statements, and the remaining mode one lock for the whole driver.
    XuCriticalSection *expected = GetParam() == kThreadSafe            ? &s->apiLock
                                  : GetParam() == kThreadPerConnection ? &shell->connectionLock
                                                                       : env->perDriverLock();
    ASSERT_NE(expected, nullptr);
    ASSERT_EQ(s->enterApi(kApiExecute), 0);
    EXPECT_EQ(s->runningApi, kApiExecute);
    EXPECT_FALSE(lockFree(expected));
    s->exitApi(SQL_SUCCESS);
    EXPECT_TRUE(lockFree(expected));
    EXPECT_EQ(s->runningApi, BaseStatement::kNoApi);
    // runningApi is reset on exit, while lastApiId keeps the finished call.
    EXPECT_EQ(s->lastApiId, kApiExecute);
    delete s;
}

INSTANTIATE_TEST_SUITE_P(Modes, GuardLockTest, ::testing::Values(0, 1, 2));

TEST_F(StatementTest, GuardInstallsTheStatementListAndRestoresThePrevious) {
    TestStatement *s = make();
    BaseErrorList outer(conn);
    pushThreadErrorList(&outer);
    // This goes to outer, the current list at this point; the statement's list must not pick it
    // up.
    postErrorCode(60); // a stale record from an earlier call
    ASSERT_EQ(s->enterApi(kApiFetch), 0);
    EXPECT_EQ(currentErrorList(), s->getErrorList());
    postWarningCode(4);
    EXPECT_EQ(s->exitApi(SQL_SUCCESS), SQL_SUCCESS_WITH_INFO) << "warnings alone turn success into info";
    // The statement's list is no longer current after exit, but its records stay readable until
    // the next entry empties it.
    EXPECT_EQ(currentErrorList(), &outer);
    EXPECT_EQ(states(s->getErrorList()), "01004");

    // The next call starts from an empty list.
    ASSERT_EQ(s->enterApi(kApiFetch), 0);
    EXPECT_EQ(s->getErrorList()->count, 0u);
    // The warning is posted before the error on purpose, so the order checked below can only come
    // from the sort at exit.
    postWarningCode(4);
    postErrorCode(60);
    EXPECT_EQ(s->exitApi(SQL_SUCCESS), SQL_SUCCESS) << "an error among the records leaves the code alone";
    EXPECT_EQ(states(s->getErrorList()), "HY000 01004") << "sorted: errors before warnings";
    // outer is a local, so it must leave the thread's stack of lists before it is destroyed.
    popThreadErrorList();
    delete s;
}

TEST_F(StatementTest, NestedGuardedCallsReleaseInOrder) {
    // An operation may run another guarded one on the same statement; each exit gives back only
    // what its own entry took.
    TestStatement *s = make();
    BaseErrorList outer(conn);
    pushThreadErrorList(&outer);
    // Several depths show that each entry saves its own state. With a single saved slot, the
    // second entry would overwrite the first and outer would not come back.
    for (int depth = 1; depth <= 6; ++depth) {
        SCOPED_TRACE(depth);
        for (int i = 0; i < depth; ++i)
            ASSERT_EQ(s->enterApi(kApiExecDirect), 0);
        for (int i = 0; i < depth; ++i) {
            // Checked before each exit: at depth 3 the lock must still be held after one and after
            // two exits, and be free only after the third.
            EXPECT_FALSE(lockFree(&s->apiLock));
            EXPECT_EQ(currentErrorList(), s->getErrorList());
            s->exitApi(SQL_SUCCESS);
        }
        EXPECT_TRUE(lockFree(&s->apiLock));
        EXPECT_EQ(currentErrorList(), &outer);
    }
    popThreadErrorList();
    delete s;
}

TEST_F(StatementTest, DatabaseLayerChecksFailTheCall) {
    TestStatement *s = make();
    s->failEnter = 1;
    // Non-zero tells the caller to skip the work, but exitApi is still due, with SQL_ERROR.
    EXPECT_EQ(s->enterApi(kApiFetch), 1);
    EXPECT_EQ(s->exitApi(SQL_ERROR), SQL_ERROR);
    EXPECT_TRUE(lockFree(&s->apiLock)) << "a refused entry still leaves through the exit guard";
    s->failEnter = 0;
    s->failExit = 1;
    ASSERT_EQ(s->enterApi(kApiFetch), 0);
    // The hook at exit can still turn a call that succeeded into an error.
    EXPECT_EQ(s->exitApi(SQL_SUCCESS), SQL_ERROR);
    delete s;
}

// The exit guard's "no data" rule for searched changes.
struct NoDataCase {
    const char *name;
    // Non-zero for an application with ODBC 2 behaviour, which gets plain success where ODBC 3
    // reports no data.
    int odbc2;
    uint16_t api;
    int32_t kind;
    uint16_t columns;
    // Becomes lastRowCount, the number of rows the change touched.
    int64_t rows;
    SQLRETURN in;
    SQLRETURN out;
};

class NoDataTest : public StatementTest, public ::testing::WithParamInterface<NoDataCase> {};

TEST_P(NoDataTest, SearchedChangeThatTouchedNoRow) {
    const NoDataCase &c = GetParam();
    env->odbc2 = c.odbc2;
    TestStatement *s = make();
    ASSERT_EQ(s->enterApi(c.api), 0);
    // Set between entry and exit, where a real execution would set them; the exit guard derives
    // its result from these fields.
    s->statementKind = c.kind;
    s->resultColumns = c.columns;
    s->lastRowCount = c.rows;
    EXPECT_EQ(s->exitApi(c.in), c.out);
    delete s;
}

// The first three cases meet the whole rule: ODBC 3 behaviour, an executing call, an INSERT,
// UPDATE or DELETE, no row touched and a succeeding code. Each other case departs from it
// somewhere; InsertOneRow, for example, has a count of 1 and keeps SQL_SUCCESS. An error is never
// softened to SQL_NO_DATA.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoDataTest,
    ::testing::Values(
        NoDataCase{"InsertNoRow", 0, kApiExecDirect, kStmtInsert, 0, 0, SQL_SUCCESS, SQL_NO_DATA},
        NoDataCase{"UpdateInfo", 0, kApiExecute, kStmtUpdate, 0, 0, SQL_SUCCESS_WITH_INFO, SQL_NO_DATA},
        NoDataCase{"DeleteNoRow", 0, kApiExecDirect, kStmtDelete, 0, 0, SQL_SUCCESS, SQL_NO_DATA},
        NoDataCase{"Odbc2Insert", 1, kApiExecDirect, kStmtInsert, 0, 0, SQL_SUCCESS, SQL_SUCCESS},
        NoDataCase{"InsertOneRow", 0, kApiExecDirect, kStmtInsert, 0, 1, SQL_SUCCESS, SQL_SUCCESS},
        NoDataCase{"SelectNoRow", 0, kApiExecDirect, kStmtSelect, 1, 0, SQL_SUCCESS, SQL_SUCCESS},
        NoDataCase{"FailedInsert", 0, kApiExecDirect, kStmtInsert, 0, 0, SQL_ERROR, SQL_ERROR},
        NoDataCase{"NotAnExecution", 0, kApiFetch, kStmtInsert, 0, 0, SQL_SUCCESS, SQL_SUCCESS}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StatementTest, HeaderRowCountsByCall) {
    TestStatement *s = make();
    BaseErrorList *list = s->getErrorList();
    ASSERT_EQ(s->enterApi(kApiExecute), 0);
    s->statementKind = kStmtUpdate;
    s->lastRowCount = 7;
    // Written after entry, because the entry guard starts the list afresh.
    list->cursorRowCount = 5;
    EXPECT_EQ(s->exitApi(SQL_SUCCESS), SQL_SUCCESS);
    EXPECT_EQ(list->rowCount, 7);
    EXPECT_EQ(narrow(list->dynamicFunction), "UPDATE WHERE");
    EXPECT_EQ(list->cursorRowCount, 0) << "forward-only cursors here do not keep a cursor row count";

    // The connection's words: static, dynamic, keyset-driven, forward-only.
    conn->cursorCapabilities[0] |= 0x200;
    ASSERT_EQ(s->enterApi(kApiExecute), 0);
    // Set again for each call, since the exit before it cleared the value.
    list->cursorRowCount = 5;
    s->exitApi(SQL_SUCCESS);
    EXPECT_EQ(list->cursorRowCount, 0) << "what static cursors keep says nothing of a forward-only one";
    // Cleared again so that the next part depends on the forward-only word alone.
    conn->cursorCapabilities[0] &= ~0x200u;

    conn->cursorCapabilities[3] |= 0x200;
    ASSERT_EQ(s->enterApi(kApiExecute), 0);
    list->cursorRowCount = 5;
    s->exitApi(SQL_SUCCESS);
    EXPECT_EQ(list->cursorRowCount, 5) << "forward-only cursors keep it now";

    // The capability bit is still set here, but a fetch is no execution, so its header carries
    // neither counts nor a function name.
    ASSERT_EQ(s->enterApi(kApiFetch), 0);
    list->cursorRowCount = 5;
    s->exitApi(SQL_SUCCESS);
    EXPECT_EQ(list->rowCount, 0);
    EXPECT_EQ(list->cursorRowCount, 0);
    EXPECT_EQ(narrow(list->dynamicFunction), "");
    delete s;
}

TEST_F(StatementTest, OperationsNotBuiltAnswerThroughTheGuard) {
    TestStatement *s = make();
    // The three calls run while the array is being built, in order, before the loop looks at their
    // codes. Each entry empties the list, so only the SQLTables record is left for the checks
    // after the loop.
    struct Case {
        const char *function;
        SQLRETURN rc;
    } cases[] = {
        {"SQLExecDirect", s->execDirect(nullptr, 0)},
        {"SQLSetPos", s->setPos(1, SQL_POSITION, SQL_LOCK_NO_CHANGE)},
        {"SQLTables", s->tables(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        EXPECT_EQ(c.rc, SQL_ERROR);
    }
    // The last call's record: optional feature not implemented, naming the function.
    BaseErrorList *list = s->getErrorList();
    ASSERT_EQ(list->count, 1u);
    EXPECT_EQ(states(list), "HYC00");
    SQLWCHAR text[256];
    SQLSMALLINT length = 0;
    // Record numbers start at 1; the outputs that are not wanted are passed as null.
    ASSERT_EQ(list->getDiagRec(1, nullptr, nullptr, text, 256, &length), SQL_SUCCESS);
    EXPECT_NE(narrow(reinterpret_cast<char16_t *>(text)).find("SQLTables"), std::string::npos)
        << narrow(reinterpret_cast<char16_t *>(text));
    EXPECT_EQ(s->runningApi, BaseStatement::kNoApi);
    EXPECT_TRUE(lockFree(&s->apiLock));
    delete s;
}

TEST_F(StatementTest, FreeStmtCloseByTextOrigin) {
    TestStatement *s = make();
    // A prepared statement keeps its preparation.
    s->textOrigin = kOriginPrepared;
    s->state = kStateCursorOpen;
    s->resultColumns = 2;
    EXPECT_EQ(s->freeStmt(SQL_CLOSE), SQL_SUCCESS);
    // Closing a prepared statement ends the cursor but goes back only as far as prepared, so it
    // can be executed again without a new prepare. That is why the resources hook is not called.
    EXPECT_EQ(s->state, kStatePrepared);
    EXPECT_EQ(s->textOrigin, kOriginPrepared);
    EXPECT_EQ(s->closeCursorCalls, 1);
    EXPECT_EQ(s->freeResourcesCalls, 0);
    // One run directly goes back to allocated, without the state check of SQLCloseCursor.
    s->textOrigin = kOriginExecDirect;
    // Executed without an open cursor: closeCursor() would answer 24000 here, but SQL_CLOSE
    // accepts it.
    s->state = kStateExecuted;
    EXPECT_EQ(s->freeStmt(SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(s->state, kStateAllocated);
    EXPECT_EQ(s->textOrigin, kOriginNone);
    EXPECT_EQ(s->resultColumns, 0);
    EXPECT_EQ(s->freeResourcesCalls, 1);
    EXPECT_EQ(s->freeStmt(SQL_CLOSE), SQL_SUCCESS) << "closing an allocated statement is harmless";
    delete s;
}

TEST_F(StatementTest, FreeStmtOptions) {
    TestStatement *s = make();
    EXPECT_EQ(s->freeStmt(SQL_UNBIND), SQL_SUCCESS);
    EXPECT_EQ(s->freeStmt(SQL_RESET_PARAMS), SQL_SUCCESS);
    EXPECT_EQ(s->releasePrepareCalls, 1);
    // Resetting the parameters reaches the database layer as a release with the argument 1.
    EXPECT_EQ(s->lastReleaseFinal, 1);
    // With the bit set the call still succeeds, but the hook is skipped, so its counter stays at
    // 1.
    conn->workarounds2 |= 1u << 4;
    EXPECT_EQ(s->freeStmt(SQL_RESET_PARAMS), SQL_SUCCESS);
    EXPECT_EQ(s->releasePrepareCalls, 1) << "WORKAROUNDS2 bit 4 keeps the parameters";
    // ODBC defines the options 0 to 3, so 4 is the first value beyond them.
    EXPECT_EQ(s->freeStmt(4), SQL_SUCCESS) << "an option the driver does not know changes nothing";
    EXPECT_EQ(s->getErrorList()->count, 0u);
    delete s;
}

TEST_F(StatementTest, FreeStmtDropDeletesUnlessClosingFails) {
    TestStatement *s = make();
    XUSIZE_T before = conn->statements.count;
    s->failFreeResources = 1;
    s->state = kStateExecuted;
    // Dropping closes the results first and deletes only if that worked, so after this error the
    // pointer is still valid and the caller may try again.
    EXPECT_EQ(s->freeStmt(SQL_DROP), SQL_ERROR);
    EXPECT_EQ(conn->statements.count, before) << "kept when its results cannot be closed";
    EXPECT_EQ(s->state, kStateExecuted) << "closing stops at the failing step";
    s->failFreeResources = 0;
    // On success the statement has deleted itself; s must not be used or deleted after this line.
    EXPECT_EQ(s->freeStmt(SQL_DROP), SQL_SUCCESS);
    EXPECT_EQ(conn->statements.count, before - 1);
}

TEST_F(StatementTest, CloseCursorNeedsAnOpenResult) {
    TestStatement *s = make();
    struct Case {
        int32_t state;
        uint16_t columns;
        // Decides where a successful close lands: prepared text returns to kStatePrepared,
        // directly executed text to kStateAllocated.
        int32_t origin;
        SQLRETURN rc;
        int32_t after;
    } cases[] = {
        {kStateAllocated, 0, kOriginNone, SQL_ERROR, kStateAllocated},
        {kStatePrepared, 2, kOriginPrepared, SQL_ERROR, kStatePrepared},
        {kStateExecuted, 0, kOriginExecDirect, SQL_ERROR, kStateExecuted},
        {kStateCursorOpen, 2, kOriginExecDirect, SQL_SUCCESS, kStateAllocated},
        {kStateCursorOpen, 2, kOriginPrepared, SQL_SUCCESS, kStatePrepared},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        // One statement serves all the cases, so each sets all three fields over what the last one
        // left.
        s->state = c.state;
        s->resultColumns = c.columns;
        s->textOrigin = c.origin;
        EXPECT_EQ(s->closeCursor(), c.rc);
        EXPECT_EQ(s->state, c.after);
        if (c.rc == SQL_ERROR) {
            EXPECT_EQ(states(s->getErrorList()), "24000");
        }
    }
    delete s;
}

TEST_F(StatementTest, CloseResultsRestoresTheRequestedConcurrency) {
    TestStatement *s = make();
    s->attributes[kAttrConcurrency] = SQL_CONCUR_READ_ONLY;
    // This slot holds what the application asked for while the statement runs with another
    // concurrency. Closing moves it back and leaves 0, which is free to mean "nothing to restore"
    // because ODBC's concurrency values start at 1.
    s->attributes[kAttrRequestedConcurrency] = SQL_CONCUR_LOCK;
    s->state = kStateCursorOpen;
    s->cachedRowCount = 12;
    EXPECT_EQ(s->closeResults(0, 0), 0);
    EXPECT_EQ(s->attributes[kAttrConcurrency], uint64_t(SQL_CONCUR_LOCK));
    EXPECT_EQ(s->attributes[kAttrRequestedConcurrency], 0u);
    EXPECT_EQ(s->cachedRowCount, -1);
    EXPECT_EQ(s->state, kStateAllocated);
    delete s;
}

TEST_F(StatementTest, CancelWithNoCallRunning) {
    TestStatement *s = make();
    // A failed call comes first, so that there is an old record for the cancel to remove.
    s->enterApi(kApiFetch);
    postErrorCode(60);
    s->exitApi(SQL_ERROR);
    EXPECT_EQ(s->cancel(), SQL_SUCCESS);
    EXPECT_EQ(s->getErrorList()->count, 0u) << "a cancel with nothing to cancel starts a fresh list";
    // The server is asked to stop only when a call is running.
    EXPECT_EQ(s->cancelCalls, 0);
    EXPECT_EQ(s->runningApi, BaseStatement::kNoApi);
    EXPECT_TRUE(lockFree(&s->apiLock));
    // The flag it leaves is cleared by the next call before that call waits.
    ASSERT_EQ(s->enterApi(kApiFetch), 0);
    EXPECT_EQ(s->exitApi(SQL_SUCCESS), SQL_SUCCESS);
    delete s;
}

// Cancelling a data-at-execution exchange (and any ODBC 2 cancel) closes the statement.
TEST_F(StatementTest, CancelOfNeedDataClosesWithWarning) {
    for (int32_t st : {kStateNeedData, kStateMustPut, kStateCanPut}) {
        SCOPED_TRACE(st);
        TestStatement *s = make();
        s->state = st;
        s->textOrigin = kOriginExecDirect;
        // The result follows from the posted warning: the exit guard turns success with only
        // warnings into success with info.
        EXPECT_EQ(s->cancel(), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(states(s->getErrorList()), "01S05");
        EXPECT_EQ(s->state, kStateAllocated);
        delete s;
    }
    // Set only after the loop, so the cases above run with ODBC 3 behaviour, where it is the
    // data-at-execution state that makes a cancel close the statement.
    env->odbc2 = 1;
    TestStatement *s = make();
    s->textOrigin = kOriginPrepared;
    s->state = kStateCursorOpen;
    EXPECT_EQ(s->cancel(), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(s->state, kStatePrepared);
    delete s;
}

TEST_F(StatementTest, CancelDoesNotWaitForTheRunningCall) {
    TestStatement *s = make();
    // A handshake: the call thread reports that it is inside the guard, then stays there until the
    // main thread has cancelled and checked.
    std::atomic<int> entered{0}, release{0};
    SQLRETURN result = 0;
    std::thread call([&] {
        ASSERT_EQ(s->enterApi(kApiExecDirect), 0);
        entered = 1;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        result = s->exitApi(SQL_SUCCESS);
    });
    while (!entered)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(s->cancel(), SQL_SUCCESS) << "returns while the call still holds its lock";
    EXPECT_EQ(s->cancelCalls, 1) << "the server is asked to stop the running command";
    // The flag stays up until the running call leaves, so that call can still notice it.
    EXPECT_EQ(s->cancelFlag, 1);
    release = 1;
    call.join();
    // A cancel is only a request; this call finished its work normally and keeps its own result.
    EXPECT_EQ(result, SQL_SUCCESS);
    EXPECT_EQ(s->cancelFlag, 0) << "the exit guard consumes the cancel";
    delete s;
}

TEST_F(StatementTest, CancelWhileWaitingForTheLockFailsTheCall) {
    // Under THREADPERCONNECTION another statement's call holds the shared lock; the call on this
    // statement waits, and a cancel arrives in the meantime.
    conn->threadMode = kThreadPerConnection;
    TestStatement *other = make();
    TestStatement *s = make();
    // The main thread now holds the shared lock through the other statement, so the waiter's entry
    // blocks.
    ASSERT_EQ(other->enterApi(kApiExecute), 0);
    std::atomic<int> started{0};
    SQLRETURN result = 0;
    std::string state;
    std::thread waiter([&] {
        started = 1;
        // The entry gets the lock in the end, finds that it was cancelled while waiting, and
        // returns non-zero with the record posted.
        int failed = s->enterApi(kApiFetch);
        if (failed)
            state = states(s->getErrorList());
        // The refused call still has to leave through the guard, or the shared lock would stay
        // taken.
        result = s->exitApi(failed ? SQL_ERROR : SQL_SUCCESS);
    });
    while (!started)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The waiter sets started before it enters the guard, so that flag cannot show that it is
    // blocked. The two pauses put the steps in order: wait, cancel, release. A cancel before the
    // entry would be wiped out by it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // let it reach the lock
    // On its own thread, so that the main thread can go on to release the shared lock even if the
    // cancel has to wait for it.
    std::thread canceller([&] { s->cancel(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    other->exitApi(SQL_SUCCESS);
    waiter.join();
    canceller.join();
    EXPECT_EQ(result, SQL_ERROR);
    EXPECT_EQ(state, "HY008");
    delete s;
    delete other;
}

TEST_F(StatementTest, ExecDirectTextCopy) {
    TestStatement *s = make();
    BaseErrorList list(conn);
    // copyExecDirectText is called outside the guard here, so the test has to supply the list its
    // error goes to.
    pushThreadErrorList(&list);
    const SQLWCHAR text[] = {u'S', u'E', u'L', 0};
    SQLINTEGER length = SQL_NTS;
    ASSERT_EQ(s->copyExecDirectText(text, &length), 0);
    // The length is written back: SQL_NTS goes in and the counted 3 comes out.
    EXPECT_EQ(length, 3);
    EXPECT_EQ(narrow(s->execDirectText), "SEL");
    SQLINTEGER same = 3;
    EXPECT_EQ(s->copyExecDirectText(reinterpret_cast<SQLWCHAR *>(s->execDirectText), &same), 0);
    EXPECT_EQ(narrow(s->execDirectText), "SEL") << "the kept text itself is not copied over itself";
    // -7 is neither a length nor SQL_NTS, which is -3, so it is refused with HY090.
    SQLINTEGER bad = -7;
    EXPECT_EQ(s->copyExecDirectText(text, &bad), 1);
    EXPECT_EQ(states(&list), "HY090");
    popThreadErrorList();
    delete s;
}

TEST_F(StatementTest, LostConnectionIsSeenInTheList) {
    TestStatement *s = make();
    ASSERT_EQ(s->enterApi(kApiExecDirect), 0);
    postErrorCode(60);
    // Posted behind another error, so the answer cannot depend on this being the first one
    // reported.
    postErrorCode(27);
    s->exitApi(SQL_ERROR);
    EXPECT_TRUE(s->failedWithLostConnection(SQL_ERROR));
    // The same list gives false with a succeeding code: both the code and a record are needed.
    EXPECT_FALSE(s->failedWithLostConnection(SQL_SUCCESS_WITH_INFO));
    // The new entry empties the list, so the lost-connection record of the last call no longer
    // counts.
    ASSERT_EQ(s->enterApi(kApiExecDirect), 0);
    postErrorCode(60);
    s->exitApi(SQL_ERROR);
    EXPECT_FALSE(s->failedWithLostConnection(SQL_ERROR));
    delete s;
}

TEST_F(StatementTest, ThreadSafeStatementsRecycleInTheirOwnPools) {
    TestStatement *s = make();
    BaseErrorList list(conn);
    pushThreadErrorList(&list);
    XuDataSink *sink = s->takeDataSink(1);
    ASSERT_NE(sink, nullptr);
    s->returnDataSink(sink, 1);
    EXPECT_EQ(s->takeDataSink(1), sink) << "the returned sink is taken again";
    // The check above took the sink out again; without this second return the pool would count 0
    // and the sink would never be deleted.
    s->returnDataSink(sink, 1);
    // THREADSAFE calls on one connection can run at the same time, so each statement recycles in
    // pools of its own.
    EXPECT_EQ(conn->streamPools, nullptr) << "the connection's pools stay untouched";
    ASSERT_NE(s->ownPools, nullptr);
    EXPECT_EQ(s->ownPools->pooledSinks(1), 1);
    popThreadErrorList();
    delete s; // deletes what its pools hold
}

TEST_F(StatementTest, AFullPoolDeletesWhatComesBack) {
    TestStatement *s = make();
    BaseErrorList list(conn);
    pushThreadErrorList(&list);
    std::vector<XuDataSink *> sinks;
    // All sinks are taken before the first is returned; taking and returning in turn would reuse
    // one sink and never fill the pool.
    for (int i = 0; i < XuStreamPools::kMaxPooled + 1; ++i) {
        XuDataSink *sink = s->takeDataSink(1);
        ASSERT_NE(sink, nullptr);
        sinks.push_back(sink);
    }
    for (XuDataSink *sink : sinks)
        s->returnDataSink(sink, 1); // the 257th is deleted (the leak checker of the sanitizer build sees it)
    EXPECT_EQ(s->ownPools->pooledSinks(1), XuStreamPools::kMaxPooled);
    popThreadErrorList();
    delete s;
}

TEST_F(StatementTest, SerialisedStatementsShareTheConnectionPools) {
    // In this mode calls on one connection run one after another, so its statements can share
    // pools without a lock per statement.
    conn->threadMode = kThreadPerConnection;
    TestStatement *a = make();
    TestStatement *b = make();
    BaseErrorList list(conn);
    pushThreadErrorList(&list);
    XuDataSource *source = a->takeDataSource(1);
    ASSERT_NE(source, nullptr);
    a->returnDataSource(source, 1);
    // The same pointer from the other statement shows that both draw on one pool.
    EXPECT_EQ(b->takeDataSource(1), source);
    // Returned before the statements are deleted, so the connection's pools hold it and not a
    // caller.
    b->returnDataSource(source, 1);
    EXPECT_EQ(a->ownPools, nullptr);
    popThreadErrorList();
    delete a;
    delete b;
}

} // namespace
