/*
 * Implements the recursive lock and hands out two sets of locks: the global ones, built once in
 * static storage, and a heap table that is created and destroyed on demand. Both are reached
 * through functions that return null for an index out of range, which xuEnter, xuLeave and
 * XuLockGuard accept as no lock.
 */
#include "xucritse.h"

#include <new>

XuCriticalSection::XuCriticalSection() : initialised(0), noLocking(0) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    // If this fails, initialised stays 0 and the enter and leave helpers pass the lock by.
    if (pthread_mutex_init(&mutex, &attr) == 0)
        initialised = 1;
    pthread_mutexattr_destroy(&attr);
}

XuCriticalSection::~XuCriticalSection() {
    if (initialised)
        pthread_mutex_destroy(&mutex);
    initialised = 0;
}

namespace {

// Made on first use so that static initialisers of other units may already take them.
XuCriticalSection *globalLocks() {
    alignas(XuCriticalSection) static unsigned char storage[sizeof(XuCriticalSection) * XU_LOCK_COUNT];
    static XuCriticalSection *locks = [] {
        auto *p = reinterpret_cast<XuCriticalSection *>(storage);
        for (int i = 0; i < XU_LOCK_COUNT; ++i)
            ::new (static_cast<void *>(p + i)) XuCriticalSection();
        return p;
    }();
    // Never destroyed: a thread still unwinding at process exit may take one.
    return locks;
}

XuCriticalSection *gLockTable;

} // namespace

XuCriticalSection *xuGlobalLock(XuGlobalLock which) {
    if (which < 0 || which >= XU_LOCK_COUNT)
        return nullptr;
    return globalLocks() + which;
}

// xuLeave tests the switch again, so no thread may be between xuEnter and xuLeave on these locks
// when it is set.
void disableGlobalLocks() {
    xuGlobalLock(XU_LOCK_THREAD_INFO)->noLocking = 1;
    xuGlobalLock(XU_LOCK_SPARE1)->noLocking = 1;
    xuGlobalLock(XU_LOCK_SPARE2)->noLocking = 1;
}

// Calls are not counted: a second one keeps the existing table, and a single destroyLockTable
// removes it.
int createLockTable() {
    if (gLockTable)
        return 0;
    void *block = bosAlloc(sizeof(XuCriticalSection) * kXuLockTableSize);
    if (!block)
        return 1;
    auto *table = static_cast<XuCriticalSection *>(block);
    for (int i = 0; i < kXuLockTableSize; ++i)
        ::new (static_cast<void *>(table + i)) XuCriticalSection();
    // Published only when all entries are constructed.
    gLockTable = table;
    return 0;
}

void destroyLockTable() {
    XuCriticalSection *table = gLockTable;
    if (!table)
        return;
    // Cleared first, so lockTableEntry gives null from here on instead of an entry being
    // destroyed.
    gLockTable = nullptr;
    for (int i = 0; i < kXuLockTableSize; ++i)
        table[i].~XuCriticalSection();
    bosFree(table);
}

XuCriticalSection *lockTableEntry(int index) {
    if (!gLockTable || index < 0 || index >= kXuLockTableSize)
        return nullptr;
    return gLockTable + index;
}
