// Intrusive circular lists: singly linked (XuList of XuNode) and doubly linked (XuDList of XuDNode).
#pragma once

#include "xuobject.h"

class XuNode : public XuObject {
public:
    XuNode *next = nullptr;
};

class XuList : public XuObject {
public:
    XuList() = default;
    XuList(const XuList &) = delete;
    XuList &operator=(const XuList &) = delete;

    void append(XuNode *node);
    // Returns 1 when the node was not in the list.
    int remove(XuNode *node);
    XuNode *first() const { return last ? last->next : nullptr; }

    XuNode *last = nullptr;
    XUSIZE_T count = 0;
    XuNode *cursor = nullptr;
};

class XuDNode : public XuObject {
public:
    XuDNode *next = nullptr;
    XuDNode *previous = nullptr;
};

class XuDList : public XuObject {
public:
    XuDList() = default;
    XuDList(const XuDList &) = delete;
    XuDList &operator=(const XuDList &) = delete;

    void append(XuDNode *node);
    void remove(XuDNode *node);
    void deleteAll();
    XuDNode *nodeAt(XUSIZE_T index);
    XuDNode *first() const { return last ? last->next : nullptr; }

    XuDNode *last = nullptr;
    XUSIZE_T count = 0;
    XuDNode *cursor = nullptr;
};
