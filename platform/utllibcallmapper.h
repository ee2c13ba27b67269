// The handle through which an owner calls the entries of a library loaded at run time. Holders
// of the same library and table share one process-wide CallMapper.
#pragma once

#include "calmaper.h"

class UtlLibCallMapper : public XuObject {
public:
    UtlLibCallMapper(const char *libraryName, const CallMapperTable *table);
    ~UtlLibCallMapper() override;

    // Runs once, right after a new CallMapper for this library and table was loaded: 0 accepts it.
    virtual int afterLoad() { return 0; }

    // 0 bound to a loaded mapper, 1 failed (posted); may be tried again.
    int load();
    bool loaded() const { return mapper_ != nullptr; }
    int setLibraryName(const char *name);
    const char *libraryName() const { return name_; }
    CallMapper *mapper() const { return mapper_; }

    // The resolved entry of a table index; only after a successful load.
    void *entry(size_t index) const { return mapper_ ? mapper_->entry(index) : nullptr; }
    template <class Fn> Fn entryAs(size_t index) const { return reinterpret_cast<Fn>(entry(index)); }

private:
    CallMapper *mapper_ = nullptr;
    char *name_ = nullptr;
    const CallMapperTable *table_;
};

// Number of registered mappers (for tests and diagnostics).
size_t callMapperCount();
