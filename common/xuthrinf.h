// Per-thread records: each thread that calls into the driver has one, holding its current error list.
#pragma once

#include "xuobject.h"

// Lives in the thread's own storage and ends with the thread, so a process that keeps starting
// threads does not accumulate records. Identifiers are never reused: a new thread never matches an
// identifier remembered for an ended one.
class XuThreadInfo : public XuObject {
public:
    static constexpr int slotCount = 6;

    XuThreadInfo *next = nullptr;
    uint64_t threadId = 0;
    void *slots[slotCount] = {};
    int32_t free = 0;
};

// The identifier that stands for no thread.
constexpr uint64_t XU_NO_THREAD = 0xFEDCBA89u;

// The calling thread's record and identifier (made on first use; null once the thread is ending).
XuThreadInfo *currentThreadInfo();
uint64_t currentThreadId();
// The record of a live thread by identifier; the calling thread's is made when missing.
XuThreadInfo *findOrCreateThreadInfo(uint64_t threadId);

void *threadSlot(int index);
void **threadSlotAddress(int index);
void setThreadSlot(int index, void *value);
