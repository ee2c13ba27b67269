// Small arrays keyed by code-page number: XuIntCache holds open ICU converters (closed when the
// cache dies), XuPu8Cache heap byte tables (freed when it dies). Searched linearly.
#pragma once

#include <unicode/ucnv.h>

#include "xuobject.h"

template <typename Value> class XuKeyedCache : public XuObject {
public:
    // Room for `room` entries (at least 1); 1 when it cannot be had.
    int init(XUSIZE_T room);
    // Index of the key, or -1.
    XUSSIZE_T find(int64_t key) const;
    // Appends, doubling the arrays when full; 1 when they cannot grow (nothing added).
    int append(int64_t key, Value value);

    XUSIZE_T count = 0;
    XUSIZE_T capacity = 0;
    int64_t *keys = nullptr;
    Value *values = nullptr;

protected:
    void releaseArrays();
};

class XuIntCache : public XuKeyedCache<UConverter *> {
public:
    ~XuIntCache() override;
};

class XuPu8Cache : public XuKeyedCache<unsigned char *> {
public:
    ~XuPu8Cache() override;
};
