// Critical sections: re-entry, exclusion between threads, the no-locking switch and the lock table.
#include "platformtest.h"
#include "xucritse.h"

#include <atomic>
#include <thread>

namespace {

// Whether another thread could take the lock right now.
bool freeForOtherThread(XuCriticalSection &cs) {
    bool got = false;
    // The probe needs a thread of its own: the holder may enter again, so a trylock from the
    // calling thread would succeed and prove nothing.
    std::thread t([&] {
        if (pthread_mutex_trylock(&cs.mutex) == 0) {
            got = true;
            pthread_mutex_unlock(&cs.mutex);
        }
    });
    // The join makes the plain bool safe to read, since the other thread's write happens before it
    // returns.
    t.join();
    return got;
}

TEST(XuCriticalSectionTest, ReentryByTheHolderAndExclusionOfOthers) {
    XuCriticalSection cs;
    EXPECT_EQ(cs.initialised, 1);
    EXPECT_EQ(cs.noLocking, 0);
    xuEnter(&cs);
    xuEnter(&cs); // the holder enters again without blocking
    {
        XuLockGuard again(&cs);
        EXPECT_FALSE(freeForOtherThread(cs));
    }
    // Three enters were made and the guard has undone one. This leave undoes the second, so the
    // lock must still be held until the last one.
    xuLeave(&cs);
    EXPECT_FALSE(freeForOtherThread(cs));
    xuLeave(&cs);
    EXPECT_TRUE(freeForOtherThread(cs));
}

TEST(XuCriticalSectionTest, SerialisesConcurrentUpdates) {
    XuCriticalSection cs;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                XuLockGuard guard(&cs);
                XuLockGuard nested(&cs);
                // A plain long, so lost updates would show as a total below 4 * 20000 = 80000.
                ++counter;
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
}

TEST(XuCriticalSectionTest, NoLockingSwitchTakesNothing) {
    XuCriticalSection cs;
    cs.noLocking = 1;
    xuEnter(&cs);
    EXPECT_TRUE(freeForOtherThread(cs));
    xuLeave(&cs);
    {
        XuLockGuard guard(&cs);
        EXPECT_TRUE(freeForOtherThread(cs));
    }
    // A guard taken before the switch still leaves what it entered.
    cs.noLocking = 0;
    {
        XuLockGuard guard(&cs);
        // The switch flips while the guard holds the lock. If its destructor looked only at the
        // current switch, the mutex would stay locked and the probe after the block would fail.
        cs.noLocking = 1;
    }
    cs.noLocking = 0;
    EXPECT_TRUE(freeForOtherThread(cs));
    xuEnter(nullptr);
    xuLeave(nullptr);
}

TEST(XuCriticalSectionTest, DisableGlobalLocksSwitchesThreeLocks) {
    disableGlobalLocks();
    for (int i = 0; i < XU_LOCK_COUNT; ++i) {
        bool off = i == XU_LOCK_THREAD_INFO || i == XU_LOCK_SPARE1 || i == XU_LOCK_SPARE2;
        EXPECT_EQ(xuGlobalLock(XuGlobalLock(i))->noLocking, off ? 1 : 0) << i;
        // The global locks outlive this test, so the switch is put back to let later tests lock
        // again.
        xuGlobalLock(XuGlobalLock(i))->noLocking = 0;
    }
    EXPECT_EQ(xuGlobalLock(XU_LOCK_COUNT), nullptr);
}

TEST(XuCriticalSectionTest, LockTableLivesBetweenCreateAndDestroy) {
    EXPECT_EQ(lockTableEntry(0), nullptr);
    ASSERT_EQ(createLockTable(), 0);
    XuCriticalSection *perDriver = lockTableEntry(kXuLockTablePerDriver);
    ASSERT_NE(perDriver, nullptr);
    EXPECT_EQ(createLockTable(), 0); // a second environment keeps the table
    EXPECT_EQ(lockTableEntry(kXuLockTablePerDriver), perDriver);
    // Index 38 is the last valid one; 39 and -1 give null instead of reaching outside the table.
    EXPECT_NE(lockTableEntry(38), nullptr);
    EXPECT_EQ(lockTableEntry(39), nullptr);
    EXPECT_EQ(lockTableEntry(-1), nullptr);
    xuEnter(perDriver);
    EXPECT_FALSE(freeForOtherThread(*perDriver));
    xuLeave(perDriver);
    // One destroy empties the table after two creates, so creates are not counted. The repeated
    // destroy further down must cope with a table that is already gone.
    destroyLockTable();
    EXPECT_EQ(lockTableEntry(0), nullptr);
    destroyLockTable();
}

} // namespace
