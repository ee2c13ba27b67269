// An array of objects kept in the order of their compare operation.
#pragma once

#include "xuarray.h"

class XuSortedArray : public XuArray {
public:
    // Order flags: either bit makes insert append without searching.
    static constexpr uint32_t appendOnInsert = 1;
    static constexpr uint32_t appendOnInsert2 = 2;

    XuSortedArray() = default;

    int insert(XuObject *element);
    // Sets index; returns 1 when an equal element was found there.
    int findPosition(const XuObject *element, XUSIZE_T &index) const;
    XUSIZE_T lastEqual(const XuObject *element, XUSIZE_T start) const;
    int sort();
    int removeDuplicates();

    XuObject *elementAt(XUSIZE_T index) const { return static_cast<XuObject *>(at(index)); }

    uint32_t orderFlags = 0;
};
