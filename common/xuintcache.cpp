/*
 * Keeps two parallel arrays in which an index below count names one key and its value. init and
 * append allocate both new arrays before they give up the old pair, so a failure leaves the cache
 * as it was. The derived destructors release the values before the arrays.
 */
#include "xuintcache.h"

#include <cstring>

#include "xumemory.h"

template <typename Value> int XuKeyedCache<Value>::init(XUSIZE_T room) {
    if (room == 0)
        room = 1;
    auto *newKeys = static_cast<int64_t *>(ramAlloc(room * sizeof(int64_t)));
    auto *newValues = static_cast<Value *>(ramAlloc(room * sizeof(Value)));
    if (!newKeys || !newValues) {
        ramFree(newKeys);
        ramFree(newValues);
        return 1;
    }
    // Frees the arrays but not what the values point to, so init is meant for a cache without
    // entries.
    releaseArrays();
    keys = newKeys;
    values = newValues;
    capacity = room;
    count = 0;
    return 0;
}

template <typename Value> XUSSIZE_T XuKeyedCache<Value>::find(int64_t key) const {
    for (XUSIZE_T i = 0; i < count; ++i)
        if (keys[i] == key)
            return static_cast<XUSSIZE_T>(i);
    return -1;
}

// Does not look for the key first; of two equal keys, find returns the earlier.
template <typename Value> int XuKeyedCache<Value>::append(int64_t key, Value value) {
    if (count == capacity) {
        XUSIZE_T room = capacity ? capacity * 2 : 1;
        auto *newKeys = static_cast<int64_t *>(ramAlloc(room * sizeof(int64_t)));
        auto *newValues = static_cast<Value *>(ramAlloc(room * sizeof(Value)));
        if (!newKeys || !newValues) {
            ramFree(newKeys);
            ramFree(newValues);
            return 1;
        }
        // An empty cache may have null arrays, which memcpy must not be given.
        if (count) {
            std::memcpy(newKeys, keys, count * sizeof(int64_t));
            std::memcpy(newValues, values, count * sizeof(Value));
        }
        ramFree(keys);
        ramFree(values);
        keys = newKeys;
        values = newValues;
        capacity = room;
    }
    keys[count] = key;
    values[count] = value;
    ++count;
    return 0;
}

template <typename Value> void XuKeyedCache<Value>::releaseArrays() {
    ramFree(keys);
    ramFree(values);
    keys = nullptr;
    values = nullptr;
    count = 0;
    capacity = 0;
}

// The member bodies live here, so a further Value type needs its own line.
template class XuKeyedCache<UConverter *>;
template class XuKeyedCache<unsigned char *>;

XuIntCache::~XuIntCache() {
    for (XUSIZE_T i = 0; i < count; ++i)
        ucnv_close(values[i]);
    releaseArrays();
}

XuPu8Cache::~XuPu8Cache() {
    for (XUSIZE_T i = 0; i < count; ++i)
        ramFree(values[i]);
    releaseArrays();
}
