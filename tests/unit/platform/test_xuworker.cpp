// Worker threads: plain threads started and joined, the request/answer worker and start reports.
#include "platformtest.h"
#include "utlthread.h"
#include "xuthread.h"
#include "xuworker.h"

#include <atomic>
#include <cerrno>
#include <thread>

namespace {

// Adds its arguments and remembers the thread it ran on.
class SumWorker : public XuWorker {
public:
    // Stops the thread while this class is still whole. Left to the base destructor, the stop
    // would come after runs and ranOn are gone and the override of operate() no longer applies.
    ~SumWorker() override { stop(); }
    std::atomic<int> runs{0};
    pthread_t ranOn{};

protected:
    int64_t operate() override {
        ++runs;
        ranOn = pthread_self();
        // The code is weighted by 1000 so that one result shows both parts: code 2 with arguments
        // 1, 2, 3 gives 2000 + 6 = 2006.
        int64_t sum = operationCode() * 1000;
        for (int i = 0; i < argumentCount(); ++i)
            sum += int64_t(argument(i));
        return sum;
    }
};

class WorkerTest : public PlatformTest {};

unsigned setFlag(void *p) {
    static_cast<std::atomic<int> *>(p)->store(1);
    return 42;
}

TEST_F(WorkerTest, ThreadStartsOnceAndIsJoined) {
    std::atomic<int> flag{0};
    XuThread t;
    // A join without a running thread returns 1, both before the start and after a successful
    // join.
    EXPECT_EQ(t.join(), 1); // nothing to join yet
    ASSERT_EQ(t.start(&setFlag, &flag), 0);
    EXPECT_TRUE(t.started());
    EXPECT_EQ(t.start(&setFlag, &flag), 1); // no second thread
    unsigned result = 0;
    ASSERT_EQ(t.join(&result), 0);
    EXPECT_EQ(result, 42u);
    EXPECT_EQ(flag.load(), 1);
    EXPECT_EQ(t.join(), 1);
}

TEST_F(WorkerTest, CallsRunOnTheWorkerThreadInTurn) {
    SumWorker w;
    EXPECT_EQ(w.state(), XuWorker::NotStarted);
    EXPECT_EQ(w.callWith(1, 2), -1); // not running: no wait for ever
    ASSERT_EQ(w.start(), 0);
    EXPECT_EQ(w.state(), XuWorker::Running);
    EXPECT_EQ(w.start(), 0); // started once only
    EXPECT_EQ(w.callWith(2, 1, 2, 3), 2006);
    EXPECT_FALSE(pthread_equal(w.ranOn, pthread_self()));
    pthread_t first = w.ranOn;

    uint64_t args[33];
    for (int i = 0; i < 33; ++i)
        args[i] = uint64_t(i + 1);
    // 32 arguments are the most a call accepts. With code 0 the result is the plain sum 1 + ... +
    // 32 = 528.
    EXPECT_EQ(w.call(0, 32, args), 528);
    const int runsBefore = w.runs;
    EXPECT_EQ(w.call(0, 33, args), -1); // refused without touching the worker
    EXPECT_EQ(w.runs, runsBefore);
    EXPECT_EQ(w.call(7, 0, nullptr), 7000);

    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&, t] {
            // Each expected value belongs to one caller only: i + 1 stays at or below 200, far
            // under the step of 1000. Caller 3 ends at 3000 + 199 + 1 = 3200, so an answer handed
            // to the wrong caller counts as wrong.
            for (int i = 0; i < 200; ++i)
                if (w.callWith(uint32_t(t), i, 1) != t * 1000 + i + 1)
                    ++wrong;
        });
    for (auto &c : callers)
        c.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(pthread_equal(w.ranOn, first)); // one fixed thread

    // An idle worker still serves calls; only stop() ends that. Afterwards calls return -1,
    // start() returns 1 and setIdle() cannot bring the worker back.
    w.setIdle();
    EXPECT_EQ(w.state(), XuWorker::Idle);
    EXPECT_EQ(w.callWith(1), 1000);
    w.stop();
    EXPECT_EQ(w.state(), XuWorker::Unusable);
    EXPECT_EQ(w.callWith(1), -1);
    EXPECT_EQ(w.start(), 1);
    w.setIdle();
    EXPECT_EQ(w.state(), XuWorker::Unusable);
}

TEST_F(WorkerTest, IdleStaysOffForWorkerNeverStarted) {
    SumWorker w;
    w.setIdle();
    EXPECT_EQ(w.state(), XuWorker::NotStarted);
}

void bump(void *p) { ++*static_cast<std::atomic<int> *>(p); }
// Ends the thread from inside its function; the stored 5 shows that it ran, and the handle must
// still be joinable.
void quit(void *p) {
    static_cast<std::atomic<int> *>(p)->store(5);
    endThread();
}

TEST_F(WorkerTest, StartThreadAndReports) {
    std::atomic<int> n{0};
    XuThreadHandle h = 0;
    XuThreadHandle r = startThread(&bump, &n, &h);
    ASSERT_NE(r, -1);
    EXPECT_EQ(r, h);
    EXPECT_EQ(joinThread(h), 0);
    EXPECT_EQ(n.load(), 1);
    ASSERT_NE(startThread(&quit, &n, &h), -1);
    EXPECT_EQ(joinThread(h), 0);
    EXPECT_EQ(n.load(), 5);
    EXPECT_EQ(joinThread(-1), 1);

    // A handle other than -1 counts as a successful start, so nothing is posted.
    EXPECT_EQ(reportThreadStartFailure(h), 0);
    EXPECT_TRUE(messages().empty());
    // Set directly before the report, because the message text must contain the current errno.
    // Another call in between could overwrite it.
    errno = EAGAIN;
    EXPECT_EQ(reportThreadStartFailure(-1), 1);
    BosDiagView v{};
    ASSERT_TRUE(bosDiagAt(0, &v));
    EXPECT_EQ(v.message, 2810u);
    EXPECT_EQ(v.internalCode, 60u);
    EXPECT_STREQ(v.sqlState, "HY000");
    EXPECT_NE(std::string(v.text).find(std::to_string(EAGAIN)), std::string::npos) << v.text;
    // The placeholder must have been replaced by the number, not left beside it.
    EXPECT_EQ(std::string(v.text).find("%d1"), std::string::npos) << v.text;
    EXPECT_EQ(bosDiagCount(), 1);
}

} // namespace
