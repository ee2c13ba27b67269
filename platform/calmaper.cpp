/*
 * Loads a library by name and fills an array with the addresses of the functions listed in a
 * table. The name and the table must be in place before load, which opens the library, allocates
 * the array and resolves the entries in turn. The destructor releases both, after which the
 * addresses must not be called.
 */
#include "calmaper.h"

#include "utllibcallmapper.h"

#include <cstring>

CallMapper::~CallMapper() {
    bosFree(entries_);
    entries_ = nullptr;
    if (module_)
        bosFreeLibrary(module_);
    module_ = nullptr;
}

int CallMapper::setLibraryName(const char *name) {
    // Once the library is loaded its name is fixed, as later messages quote it.
    if (module_ || !name)
        return 1;
    size_t n = std::strlen(name);
    if (n > kCallMapperMaxName)
        return 1;
    std::memcpy(name_, name, n + 1);
    return 0;
}

int CallMapper::resolveEntry(const char *entryName, size_t index) {
    if (!module_ || !entries_ || !table_ || index >= table_->count)
        return 1;
    void *address = bosLibraryEntry(module_, entryName);
    if (!address) {
        bosPostError(CALLMAPPER_MSG_ENTRY_MISSING).text(entryName).text(name_);
        return 1;
    }
    // The slot comes from the entry's own index, not from its place in the table.
    entries_[index] = address;
    return 0;
}

int CallMapper::load() {
    if (!table_)
        return 1;
    // What an earlier call obtained is kept, so load can be repeated after a failure.
    if (!module_) {
        module_ = bosLoadLibrary(name_, 0);
        if (!module_) {
            bosPostError(CALLMAPPER_MSG_LOAD_FAILED).text(name_);
            return 1;
        }
    }
    if (!entries_) {
        entries_ = static_cast<void **>(bosAlloc(sizeof(void *) * (table_->count ? table_->count : 1)));
        if (!entries_)
            return 1;
        std::memset(entries_, 0, sizeof(void *) * (table_->count ? table_->count : 1));
    }
    for (size_t i = 0; i < table_->count; ++i)
        if (resolveEntry(table_->entries[i].name, table_->entries[i].index))
            return 1;
    resolved_ = 1;
    return 0;
}
