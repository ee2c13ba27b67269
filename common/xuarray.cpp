/*
 * Manages a block of pointer-sized slots that is either the array's own or lent by a caller, with
 * flag bits deciding what gets freed. Growth goes through rebuild, which fills a fresh zeroed
 * block before the old one is given up; setSize instead reallocates a block the array owns.
 * insertAt calls grow when the slots run out, and the destructors dispose of items before the
 * block that lists them. Functions returning int give 0 on success and 1 on failure.
 */
#include "xuarray.h"

#include <cstring>
#include <limits>

#include "xumemory.h"

namespace {
// Half of what could be addressed, so the byte count n * sizeof(void *) cannot overflow and a
// capacity within the limit can be doubled without wrapping.
constexpr XUSIZE_T kMaxSlots = std::numeric_limits<XUSIZE_T>::max() / sizeof(void *) / 2;
}

XuArray::~XuArray() {
    if (flags & ownsItems)
        deleteAll();
    releaseBlock();
}

// A borrowed block is just forgotten. Capacity and count keep their old values, so the caller must
// set them to match.
void XuArray::releaseBlock() {
    if (flags & ownsBlock)
        ramFree(items);
    items = nullptr;
    flags &= ~ownsBlock;
}

int XuArray::rebuild(XUSIZE_T n, XUSIZE_T keepSlots) {
    if (n > kMaxSlots) {
        reportOutOfMemory();
        return 1;
    }
    auto **block = static_cast<void **>(ramAllocZero(n * sizeof(void *)));
    if (!block)
        return 1;
    // Shrinking keeps only what fits: 8 slots to keep in a block of 4 copies 4.
    if (keepSlots > n)
        keepSlots = n;
    if (items && keepSlots)
        std::memcpy(block, items, keepSlots * sizeof(void *));
    releaseBlock();
    items = block;
    capacity = n;
    flags |= ownsBlock;
    return 0;
}

int XuArray::allocate(XUSIZE_T n) {
    // Items the count still includes are carried over, so they are neither lost nor leaked.
    if (count) {
        // With 5 items in 8 slots, allocate(3) still makes 5 slots and copies all 5.
        XUSIZE_T keep = count < capacity ? count : capacity;
        return rebuild(n > count ? n : count, keep);
    }
    // With nothing counted there is nothing to preserve, so a failure leaves the array without a
    // block, unlike the branch above.
    if (rebuild(n, 0)) {
        releaseBlock();
        capacity = 0;
        return 1;
    }
    return 0;
}

int XuArray::grow(XUSIZE_T step, int keep) {
    XUSIZE_T n;
    if (step == 0)
        n = capacity ? capacity * 2 : 1;
    else
        n = capacity + step;
    // The first test catches an addition that wrapped round.
    if (n < capacity || n > kMaxSlots) {
        reportOutOfMemory();
        return 1;
    }
    // Without keep only the slots beyond the count start empty; counted items always survive.
    XUSIZE_T inUse = count < capacity ? count : capacity;
    return rebuild(n, keep ? capacity : inUse);
}

int XuArray::setSize(XUSIZE_T n) {
    // Size 0 gives up an own block but leaves a borrowed one attached with its capacity. Items are
    // not deleted in either case.
    if (n == 0) {
        if (flags & ownsBlock) {
            releaseBlock();
            capacity = 0;
        }
        count = 0;
        return 0;
    }
    if (!(flags & ownsBlock) && items) {
        // A caller's block is never claimed beyond its real size.
        if (n <= capacity) {
            if (n > count)
                std::memset(items + count, 0, (n - count) * sizeof(void *));
            count = n;
            return 0;
        }
        if (rebuild(n, count < capacity ? count : capacity))
            return 1;
        count = n;
        return 0;
    }
    if (n > kMaxSlots) {
        reportOutOfMemory();
        return 1;
    }
    // Reached only with an own block or with none at all, so a caller's block is never
    // reallocated.
    auto **block = static_cast<void **>(ramRealloc(items, n * sizeof(void *)));
    if (!block)
        return 1;
    // Slots past the old count hold nothing until they are set.
    XUSIZE_T used = count < capacity ? count : capacity;
    if (n > used)
        std::memset(block + used, 0, (n - used) * sizeof(void *));
    items = block;
    flags |= ownsBlock;
    capacity = n;
    count = n;
    return 0;
}

int XuArray::insertAt(void *item, XUSIZE_T index) {
    if (index > count)
        return 1;
    if (count >= capacity && grow(growStep, 1))
        return 1;
    // Inserting at 1 among 4 items moves slots 1 to 3 up to 2 to 4. An index equal to the count
    // moves nothing and appends.
    if (index < count)
        std::memmove(items + index + 1, items + index, (count - index) * sizeof(void *));
    items[index] = item;
    ++count;
    return 0;
}

void XuArray::removeAt(XUSIZE_T index) {
    if (index >= count)
        return;
    std::memmove(items + index, items + index + 1, (count - index - 1) * sizeof(void *));
    --count;
    // The vacated slot is cleared because a walk over the whole capacity would otherwise delete a
    // stale pointer.
    items[count] = nullptr;
}

void XuArray::deleteAt(XUSIZE_T index) {
    if (index >= count)
        return;
    delete static_cast<XuObject *>(items[index]);
    removeAt(index);
}

void XuArray::deleteAll() {
    XUSIZE_T n = (flags & walkCapacity) ? capacity : count;
    for (XUSIZE_T i = 0; i < n && items; ++i) {
        if (items[i]) {
            delete static_cast<XuObject *>(items[i]);
            items[i] = nullptr;
        }
    }
    count = 0;
}

// Runs before the base destructor, which would delete the slots as XuObject. Freeing and clearing
// them here leaves it only null slots, even when it walks the capacity.
XuArrayPVoid::~XuArrayPVoid() {
    if (flags & ownsItems) {
        XUSIZE_T n = (flags & walkCapacity) ? capacity : count;
        for (XUSIZE_T i = 0; i < n && items; ++i) {
            ramFree(items[i]);
            items[i] = nullptr;
        }
        count = 0;
    }
}
