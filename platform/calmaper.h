// One library loaded at run time by file name, with a resolved table of its entry points.
#pragma once

#include "bos.h"
#include "bosdiag.h"

#include <cstddef>
#include <cstdint>

enum : unsigned {
    CALLMAPPER_MSG_LOAD_FAILED = 2733,   // library name
    CALLMAPPER_MSG_ENTRY_MISSING = 2734, // entry name, library name
};

constexpr size_t kCallMapperMaxName = 260;

struct CallMapperEntry {
    const char *name;
    size_t index;
};

struct CallMapperTable {
    const CallMapperEntry *entries;
    size_t count;
};

class CallMapper : public XuObject {
public:
    CallMapper() = default;
    ~CallMapper() override;

    int setLibraryName(const char *name);
    void setTable(const CallMapperTable *table) { table_ = table; }
    int resolveEntry(const char *entryName, size_t index);
    int load();

    const char *libraryName() const { return name_; }
    const CallMapperTable *table() const { return table_; }
    bool resolved() const { return resolved_ != 0; }
    BosModule module() const { return module_; }
    // Lends another mapper's module for resolving; take it back with lendModule(nullptr).
    void lendModule(BosModule module) { module_ = module; }
    void *entry(size_t index) const {
        return entries_ && table_ && index < table_->count ? entries_[index] : nullptr;
    }

private:
    void **entries_ = nullptr;
    BosModule module_ = nullptr;
    char name_[kCallMapperMaxName + 1] = {};
    int32_t resolved_ = 0;
    const CallMapperTable *table_ = nullptr;
};

// Frees every registered mapper and its library; at library unload, when nothing calls them.
void releaseCallMappers();
