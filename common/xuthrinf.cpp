#include "xuthrinf.h"

#include <pthread.h>

namespace {

pthread_mutex_t gRegistryLock = PTHREAD_MUTEX_INITIALIZER;
XuThreadInfo *gHead = nullptr;
uint64_t gLastId = 0;

uint64_t newThreadId() {
    // Called under the registry lock.
    if (++gLastId == XU_NO_THREAD)
        ++gLastId;
    return gLastId;
}

// Links the record on construction and unlinks it when the thread ends.
struct ThreadRecord {
    ThreadRecord();
    ~ThreadRecord();
    XuThreadInfo info;
};

// Trivial, so it stays readable while the thread's other storage is being torn down.
thread_local int tState = 0; // 0 not made, 1 live, 2 ended

ThreadRecord::ThreadRecord() {
    pthread_mutex_lock(&gRegistryLock);
    info.threadId = newThreadId();
    info.next = gHead;
    gHead = &info;
    pthread_mutex_unlock(&gRegistryLock);
}

ThreadRecord::~ThreadRecord() {
    tState = 2;
    pthread_mutex_lock(&gRegistryLock);
    for (XuThreadInfo **p = &gHead; *p; p = &(*p)->next) {
        if (*p == &info) {
            *p = info.next;
            break;
        }
    }
    pthread_mutex_unlock(&gRegistryLock);
}

} // namespace

XuThreadInfo *currentThreadInfo() {
    if (tState == 2)
        return nullptr;
    thread_local ThreadRecord record;
    tState = 1;
    return &record.info;
}

uint64_t currentThreadId() {
    XuThreadInfo *info = currentThreadInfo();
    return info ? info->threadId : XU_NO_THREAD;
}

XuThreadInfo *findOrCreateThreadInfo(uint64_t threadId) {
    XuThreadInfo *own = currentThreadInfo();
    if (!own || own->threadId == threadId)
        return own;
    pthread_mutex_lock(&gRegistryLock);
    XuThreadInfo *found = nullptr;
    for (XuThreadInfo *p = gHead; p; p = p->next)
        if (p->threadId == threadId && !p->free) {
            found = p;
            break;
        }
    pthread_mutex_unlock(&gRegistryLock);
    return found;
}

void *threadSlot(int index) {
    XuThreadInfo *info = currentThreadInfo();
    return info && index >= 0 && index < XuThreadInfo::slotCount ? info->slots[index] : nullptr;
}

void **threadSlotAddress(int index) {
    XuThreadInfo *info = currentThreadInfo();
    return info && index >= 0 && index < XuThreadInfo::slotCount ? &info->slots[index] : nullptr;
}

void setThreadSlot(int index, void *value) {
    if (void **slot = threadSlotAddress(index))
        *slot = value;
}
