// Growable arrays of pointer-sized slots, optionally owning their items.
#pragma once

#include "xuobject.h"

class XuArray : public XuObject {
public:
    // Flag bits.
    static constexpr uint32_t ownsItems = 1;    // the destructor deletes the items
    static constexpr uint32_t walkCapacity = 2; // deleteAll visits the whole capacity
    static constexpr uint32_t ownsBlock = 4;    // the block is the array's own

    XuArray() = default;
    ~XuArray() override;
    XuArray(const XuArray &) = delete;
    XuArray &operator=(const XuArray &) = delete;

    int allocate(XUSIZE_T n);
    int grow(XUSIZE_T step, int keep);
    int setSize(XUSIZE_T n);
    int insertAt(void *item, XUSIZE_T index);
    int append(void *item) { return insertAt(item, count); }
    void removeAt(XUSIZE_T index);
    void deleteAt(XUSIZE_T index);
    void deleteAll();

    void *at(XUSIZE_T index) const { return index < count ? items[index] : nullptr; }

    void **items = nullptr;
    XUSIZE_T capacity = 0;
    XUSIZE_T count = 0;
    XUSIZE_T growStep = 16;
    uint32_t flags = 0;

protected:
    // Replaces the block by a zeroed one of n slots holding the first `keepSlots` old slots.
    int rebuild(XUSIZE_T n, XUSIZE_T keepSlots);
    void releaseBlock();
};

// Raw allocations (ramAlloc); owned items are freed with ramFree.
class XuArrayPVoid : public XuArray {
public:
    ~XuArrayPVoid() override;
};

// Unsigned sizes held in the slots themselves.
class XuArrayXUSIZE_T : public XuArray {
public:
    int appendValue(XUSIZE_T v) { return append(reinterpret_cast<void *>(static_cast<uintptr_t>(v))); }
    XUSIZE_T valueAt(XUSIZE_T i) const { return static_cast<XUSIZE_T>(reinterpret_cast<uintptr_t>(at(i))); }
};

// Signed sizes held in the slots themselves.
class XuArrayXUSSIZE_T : public XuArray {
public:
    int appendValue(XUSSIZE_T v) { return append(reinterpret_cast<void *>(static_cast<intptr_t>(v))); }
    XUSSIZE_T valueAt(XUSIZE_T i) const { return static_cast<XUSSIZE_T>(reinterpret_cast<intptr_t>(at(i))); }
};
