// A connection event: an attribute set on a physical connection, kept in order so that it can
// be applied again once the connection (or a replacement) is connected.
#pragma once

#include "xulist.h"

class BaseBufferedEvent : public XuDNode {
public:
    ~BaseBufferedEvent() override; // frees the value when owned

    int32_t attribute = 0;
    intptr_t value = 0; // an integer, or a pointer to an owned UTF-16 copy
    int32_t length = 0;
    int32_t owned = 0;
};

// A copy of a terminated narrow text in a new buffer (ramFree), or null after the out-of-memory
// report.
char *dupNarrow(const char *text);
