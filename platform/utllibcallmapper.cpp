#include "utllibcallmapper.h"

#include "xuarray.h"
#include "xucritse.h"

#include <cstring>
#include <new>

namespace {

// The registry of loaded mappers, guarded by the call-mapper lock. Made on first use, so static
// initialisers may already load libraries, and never destroyed, so the releaser still finds it.
XuArray &registry() {
    alignas(XuArray) static unsigned char storage[sizeof(XuArray)];
    static XuArray *mappers = ::new (static_cast<void *>(storage)) XuArray();
    return *mappers;
}

// Frees the mappers when the library goes; callers must have stopped using their entries.
struct Releaser {
    ~Releaser() { releaseCallMappers(); }
} gReleaser;

} // namespace

void releaseCallMappers() {
    XuLockGuard guard(xuGlobalLock(XU_LOCK_CALL_MAPPER));
    // Newest first: a mapper that borrowed a module never owns it, its first owner comes earlier.
    XuArray &mappers = registry();
    while (mappers.count) {
        auto *m = static_cast<CallMapper *>(mappers.at(mappers.count - 1));
        mappers.removeAt(mappers.count - 1);
        delete m;
    }
    mappers.setSize(0); // gives the block back as well
}

size_t callMapperCount() {
    XuLockGuard guard(xuGlobalLock(XU_LOCK_CALL_MAPPER));
    return registry().count;
}

UtlLibCallMapper::UtlLibCallMapper(const char *libraryName, const CallMapperTable *table) : table_(table) {
    setLibraryName(libraryName);
}

UtlLibCallMapper::~UtlLibCallMapper() { bosFree(name_); }

int UtlLibCallMapper::setLibraryName(const char *name) {
    if (mapper_)
        return 1;
    bosFree(name_);
    name_ = nullptr;
    if (!name)
        return 0;
    size_t n = std::strlen(name);
    name_ = static_cast<char *>(bosAlloc(n + 1));
    if (!name_)
        return 1;
    std::memcpy(name_, name, n + 1);
    return 0;
}

int UtlLibCallMapper::load() {
    if (mapper_)
        return 0;
    if (!name_ || !table_)
        return 1;
    XuLockGuard guard(xuGlobalLock(XU_LOCK_CALL_MAPPER));
    // File names are case-sensitive here, so the same library means the same name exactly.
    CallMapper *sameName = nullptr;
    XuArray &mappers = registry();
    for (XUSIZE_T i = 0; i < mappers.count; ++i) {
        auto *m = static_cast<CallMapper *>(mappers.at(i));
        if (std::strcmp(m->libraryName(), name_) != 0)
            continue;
        if (m->table() == table_) {
            mapper_ = m;
            return 0;
        }
        if (!sameName && m->module())
            sameName = m;
    }
    CallMapper *fresh = new CallMapper();
    if (!fresh)
        return 1;
    if (fresh->setLibraryName(name_)) {
        bosPostError(CALLMAPPER_MSG_LOAD_FAILED).text(name_);
        delete fresh;
        return 1;
    }
    fresh->setTable(table_);
    int rc;
    if (sameName) {
        // Resolve through the module the first mapper owns; only that one frees it.
        fresh->lendModule(sameName->module());
        rc = fresh->load();
        fresh->lendModule(nullptr);
    } else {
        rc = fresh->load();
    }
    if (rc == 0) {
        mapper_ = fresh;
        if (afterLoad() != 0) {
            mapper_ = nullptr;
            rc = 1;
        } else if (mappers.append(fresh)) {
            mapper_ = nullptr;
            rc = 1;
        }
    }
    if (rc) {
        delete fresh;
        return 1;
    }
    return 0;
}
