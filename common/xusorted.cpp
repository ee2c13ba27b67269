/*
 * Keeps an array of object pointers in the order given by the elements' own compare. insert finds
 * its place by binary search unless an order flag asks for plain appending, in which case sort has
 * to run before findPosition or removeDuplicates can be relied on.
 */
#include "xusorted.h"

#include "sort.h"

namespace {
inline XuObject *slot(void *const *items, XUSIZE_T i) { return static_cast<XuObject *>(items[i]); }
} // namespace

int XuSortedArray::insert(XuObject *element) {
    XUSIZE_T index = count;
    if (!(orderFlags & (appendOnInsert | appendOnInsert2)) && count) {
        // A new element goes behind its equals, so they keep insertion order: adding 20 to 10, 20,
        // 20, 30 finds index 1, lastEqual gives 2, and it is inserted at 3.
        if (findPosition(element, index))
            index = lastEqual(element, index) + 1;
    }
    return insertAt(element, index);
}

int XuSortedArray::findPosition(const XuObject *element, XUSIZE_T &index) const {
    index = 0;
    if (!count || element->compare(slot(items, 0)) < 0)
        return 0;
    // Signed bounds so that high can drop below low without wrapping.
    XUSSIZE_T low = 0, high = static_cast<XUSSIZE_T>(count) - 1, middle = 0;
    int last = 0;
    while (low <= high) {
        middle = low + (high - low) / 2;
        last = element->compare(slot(items, static_cast<XUSIZE_T>(middle)));
        if (last == 0) {
            index = static_cast<XUSIZE_T>(middle);
            return 1;
        }
        if (last < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    // The last probe decides the insertion point: for 25 in 10, 20, 30 the probes are 1 and 2, the
    // last compares lower, so index is 2.
    index = static_cast<XUSIZE_T>(last > 0 ? middle + 1 : middle);
    return 0;
}

XUSIZE_T XuSortedArray::lastEqual(const XuObject *element, XUSIZE_T start) const {
    XUSIZE_T i = start;
    while (i + 1 < count && element->compare(slot(items, i + 1)) == 0)
        ++i;
    return i;
}

int XuSortedArray::sort() {
    if (count < 2)
        return 0;
    XuSort sorter(sizeof(void *));
    if (sorter.addKey(XuSort::keyObject, 0, sizeof(void *)))
        return 1;
    sorter.setRecords(count, items);
    return sorter.sort();
}

int XuSortedArray::removeDuplicates() {
    XUSIZE_T i = 1;
    while (i < count) {
        // Only neighbours are compared; i stays put after a deletion because the next element is
        // expected to move into that slot.
        if (slot(items, i - 1)->compare(slot(items, i)) == 0)
            deleteAt(i);
        else
            ++i;
    }
    return 0;
}
