/*
 * Links and unlinks nodes of circular lists that store the last node, whose next is the first, so
 * append needs no walk. The links live in the nodes, so a node can sit in one list at a time. A
 * removed node loses its links, and a cursor resting on it is cleared.
 */
#include "xulist.h"

void XuList::append(XuNode *node) {
    if (!last) {
        node->next = node;
    } else {
        node->next = last->next;
        last->next = node;
    }
    last = node;
    ++count;
}

int XuList::remove(XuNode *node) {
    if (!last || !node)
        return 1;
    XuNode *before = last;
    // The first node compared is the head, as the walk starts at last. The test after the loop
    // tells a match from a full circle.
    for (XUSIZE_T i = 0; i < count && before->next != node; ++i)
        before = before->next;
    if (before->next != node)
        return 1;
    if (before == node)
        last = nullptr;
    else {
        before->next = node->next;
        if (last == node)
            last = before;
    }
    node->next = nullptr;
    --count;
    if (cursor == node)
        cursor = nullptr;
    return 0;
}

void XuDList::append(XuDNode *node) {
    if (!last) {
        node->next = node->previous = node;
    } else {
        XuDNode *head = last->next;
        node->previous = last;
        node->next = head;
        last->next = node;
        head->previous = node;
    }
    last = node;
    ++count;
}

void XuDList::remove(XuDNode *node) {
    // A null next marks a node in no list, so removing it twice does not lower count twice.
    if (!node || !node->next)
        return;
    if (node->next == node) {
        if (last == node)
            last = nullptr;
    } else {
        node->previous->next = node->next;
        node->next->previous = node->previous;
        if (last == node)
            last = node->previous;
    }
    node->next = node->previous = nullptr;
    --count;
    if (cursor == node)
        cursor = nullptr;
}

void XuDList::deleteAll() {
    while (last) {
        cursor = last->next;
        XuDNode *node = cursor;
        // Unlinking comes before delete because it still reads and writes the node.
        remove(node);
        delete node;
    }
    cursor = nullptr;
}

XuDNode *XuDList::nodeAt(XUSIZE_T index) {
    cursor = nullptr;
    if (index >= count)
        return nullptr;
    XuDNode *node = last->next;
    for (XUSIZE_T i = 0; i < index; ++i)
        node = node->next;
    cursor = node;
    return node;
}
