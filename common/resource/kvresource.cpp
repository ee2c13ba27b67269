#include "kvresource.h"

#include <algorithm>
#include <cstddef>

namespace {

struct Entry {
    int id;
    const char *text;
};

// Each table lists one range of resources; files are added per subsystem.
const Entry kMessages[] = {
#include "messages.inc"
};

const Entry kStrings[] = {
#include "strings.inc"
};

template <std::size_t N> const char *find(const Entry (&table)[N], int id) {
    // Tables are kept sorted by id; a linear fall-back keeps a mis-sorted entry reachable.
    const Entry *end = table + N;
    const Entry *hit = std::lower_bound(table, end, id, [](const Entry &e, int v) { return e.id < v; });
    if (hit != end && hit->id == id)
        return hit->text;
    for (const Entry &e : table)
        if (e.id == id)
            return e.text;
    return nullptr;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const char *kvResourceLookup(int kind, int id) {
    switch (kind) {
    case KV_RES_MESSAGE:
        return find(kMessages, id);
    case KV_RES_STRING:
        return find(kStrings, id);
    default:
        return nullptr;
    }
}
