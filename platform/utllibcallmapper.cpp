#include "utllibcallmapper.h"

#include "xucritse.h"

#include <cstring>

namespace {

// The registry of loaded mappers, guarded by the call-mapper lock.
CallMapper **gMappers;
size_t gMapperCount;
size_t gMapperCapacity;

int appendMapper(CallMapper *mapper) {
    if (gMapperCount == gMapperCapacity) {
        size_t capacity = gMapperCapacity + 16;
        auto **grown = static_cast<CallMapper **>(bosAlloc(capacity * sizeof(CallMapper *)));
        if (!grown)
            return 1;
        if (gMapperCount)
            std::memcpy(grown, gMappers, gMapperCount * sizeof(CallMapper *));
        bosFree(gMappers);
        gMappers = grown;
        gMapperCapacity = capacity;
    }
    gMappers[gMapperCount++] = mapper;
    return 0;
}

// Frees the mappers when the library goes; callers must have stopped using their entries.
struct Releaser {
    ~Releaser() { releaseCallMappers(); }
} gReleaser;

} // namespace

void releaseCallMappers() {
    XuLockGuard guard(xuGlobalLock(XU_LOCK_CALL_MAPPER));
    // Newest first: a mapper that borrowed a module never owns it, its first owner comes earlier.
    while (gMapperCount)
        delete gMappers[--gMapperCount];
    bosFree(gMappers);
    gMappers = nullptr;
    gMapperCapacity = 0;
}

size_t callMapperCount() {
    XuLockGuard guard(xuGlobalLock(XU_LOCK_CALL_MAPPER));
    return gMapperCount;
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
    for (size_t i = 0; i < gMapperCount; ++i) {
        CallMapper *m = gMappers[i];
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
        } else if (appendMapper(fresh)) {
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
