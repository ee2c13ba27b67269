/*
 * Looks up message texts and string resources by number. Static tables, put together from include
 * files, are copied into two sorted indexes on the first call of kvResourceLookup, and each lookup
 * is then a binary search in the index its kind selects.
 */
#include "kvresource.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

struct Entry {
    int id;
    const char *text;
};

// One table file per area of the driver; the files need not be sorted.
const Entry kMessages[] = {
#include "messages_common.inc"
#include "messages_codepage.inc"
#include "messages_text.inc"
#include "messages_platform.inc"
#include "messages_security.inc"
#include "messages_transport.inc"
#include "messages_streams.inc"
#include "messages_odbc.inc"
#include "messages_connect.inc"
#include "messages_statement.inc"
#include "messages_greenplum.inc"
#include "messages_catalog.inc"
#include "messages_bulk.inc"
#include "messages_setup.inc"
#include "messages_exec.inc"
#include "messages_fetch.inc"
#include "messages_gpexec.inc"
#include "messages_gprows.inc"
#include "messages_params.inc"
};

const Entry kStrings[] = {
#include "strings.inc"
};

class Index {
public:
    template <std::size_t N> explicit Index(const Entry (&table)[N]) : entries_(table, table + N) {
        // The stable sort keeps entries with the same id in table order and lower_bound finds the
        // first of them, so for a duplicate id the include file listed earlier wins.
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const Entry &a, const Entry &b) { return a.id < b.id; });
    }
    const char *find(int id) const {
        auto hit = std::lower_bound(entries_.begin(), entries_.end(), id,
                                    [](const Entry &e, int v) { return e.id < v; });
        // An entry with a null text is reported like a missing id.
        return hit != entries_.end() && hit->id == id && hit->text ? hit->text : nullptr;
    }

private:
    std::vector<Entry> entries_;
};

} // namespace

extern "C" __attribute__((visibility("default"))) const char *kvResourceLookup(int kind, int id) {
    // Local statics are built once, at the first call of whatever kind, and C++ guards that
    // against concurrent first calls.
    static const Index messages(kMessages);
    static const Index strings(kStrings);
    switch (kind) {
    case KV_RES_MESSAGE:
        return messages.find(id);
    case KV_RES_STRING:
        return strings.find(id);
    // Dialog templates end here too, as no table holds them.
    default:
        return nullptr;
    }
}
