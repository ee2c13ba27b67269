// The lock embedded in every class and global that needs mutual exclusion.
#pragma once

#include "bosdiag.h"

#include <cstdint>
#include <pthread.h>

// A recursive mutex (a thread that holds it may enter again) with a no-locking switch. Users test
// the switch themselves, or go through xuEnter/xuLeave and XuLockGuard, which do.
class XuCriticalSection : public XuObject {
public:
    XuCriticalSection();
    ~XuCriticalSection() override;
    XuCriticalSection(const XuCriticalSection &) = delete;
    XuCriticalSection &operator=(const XuCriticalSection &) = delete;

    pthread_mutex_t mutex;
    int32_t initialised;
    int32_t noLocking;
};

inline void xuEnter(XuCriticalSection *cs) {
    if (cs && cs->initialised && !cs->noLocking)
        pthread_mutex_lock(&cs->mutex);
}

inline void xuLeave(XuCriticalSection *cs) {
    if (cs && cs->initialised && !cs->noLocking)
        pthread_mutex_unlock(&cs->mutex);
}

// Enters at construction and leaves at destruction. The no-locking switch is read once on entry,
// so a switch turned on while the lock is held does not leave a mutex locked for ever.
class XuLockGuard {
public:
    explicit XuLockGuard(XuCriticalSection *cs)
        : cs_(cs && cs->initialised && !cs->noLocking ? cs : nullptr) {
        if (cs_)
            pthread_mutex_lock(&cs_->mutex);
    }
    ~XuLockGuard() {
        if (cs_)
            pthread_mutex_unlock(&cs_->mutex);
    }
    XuLockGuard(const XuLockGuard &) = delete;
    XuLockGuard &operator=(const XuLockGuard &) = delete;

private:
    XuCriticalSection *cs_;
};

// The process-wide locks, made on first use and kept for the life of the library.
enum XuGlobalLock {
    XU_LOCK_THREAD_INFO, // the per-thread record list
    XU_LOCK_CALL_MAPPER, // the library-mapper registry
    XU_LOCK_INSTALLER,   // the installer library and the settings files
    XU_LOCK_DTC,         // the transaction coordinator's library
    XU_LOCK_PREFIX,      // the message prefix
    XU_LOCK_ENVIRONMENT, // the environment count and the lock table
    XU_LOCK_POOL,        // the connection pool
    XU_LOCK_SPARE1,      // taken by no code
    XU_LOCK_SPARE2,      // taken by no code
    XU_LOCK_SPARE3,      // taken by no code
    XU_LOCK_COUNT
};

XuCriticalSection *xuGlobalLock(XuGlobalLock which);

// Switches off the locks of the per-thread record list and the spare locks (an application that
// promised not to use threads).
void disableGlobalLocks();

// The table of 39 locks that lives while at least one environment exists; made and destroyed by
// the environment under the environment lock. Entry 32 serialises THREADPERDRIVER connections.
constexpr int kXuLockTableSize = 39;
constexpr int kXuLockTablePerDriver = 32;
int createLockTable();   // 0, or 1 after the out-of-memory report (the table stays absent)
void destroyLockTable(); // the table must no longer be in use
XuCriticalSection *lockTableEntry(int index); // null when the table is absent or index out of range
