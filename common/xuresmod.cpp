#include "xuresmod.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>

#include "resource/kvresource.h"

namespace {

constexpr char kDefaultName[] = "kvgplm27R.so";
constexpr XUSIZE_T kPathRoom = 4096;

// One lock guards the handle, the count and every lookup, so texts are never read from a
// library that another thread is unloading.
pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
void *gHandle = nullptr;
KvResourceLookupFn gLookup = nullptr;
uint64_t gReferences = 0;
char gFolderOverride[kPathRoom] = {};

// The library's path: the driver's folder (or the test folder) and the driver's file name with
// its extension replaced by "R.so"; a module that is not a shared object uses the default name.
bool libraryPath(char *path, XUSIZE_T room) {
    Dl_info info{};
    const char *self = nullptr;
    if (dladdr(reinterpret_cast<void *>(&libraryPath), &info) && info.dli_fname)
        self = info.dli_fname;
    char folder[kPathRoom] = {};
    const char *name = kDefaultName;
    char derived[kPathRoom] = {};
    if (self) {
        const char *slash = std::strrchr(self, '/');
        const char *file = slash ? slash + 1 : self;
        if (slash && XUSIZE_T(slash - self) < sizeof folder)
            std::memcpy(folder, self, XUSIZE_T(slash - self));
        XUSIZE_T fileLength = std::strlen(file);
        if (fileLength > 3 && !std::strcmp(file + fileLength - 3, ".so") && fileLength + 2 < sizeof derived) {
            std::memcpy(derived, file, fileLength - 3);
            std::strcat(derived, "R.so");
            name = derived;
        }
    }
    if (gFolderOverride[0])
        std::strcpy(folder, gFolderOverride);
    if (!folder[0])
        return false; // never fall back to the search path
    int written = snprintf(path, room, "%s/%s", folder, name);
    return written > 0 && XUSIZE_T(written) < room;
}

} // namespace

int loadResourceModule() {
    pthread_mutex_lock(&gLock);
    int loaded = 1;
    if (gReferences) {
        ++gReferences;
    } else {
        char path[kPathRoom];
        void *handle = libraryPath(path, sizeof path) ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
        auto lookup =
            handle ? reinterpret_cast<KvResourceLookupFn>(dlsym(handle, "kvResourceLookup")) : nullptr;
        if (handle && lookup) {
            gHandle = handle;
            gLookup = lookup;
            gReferences = 1;
        } else {
            if (handle)
                dlclose(handle);
            loaded = 0;
        }
    }
    pthread_mutex_unlock(&gLock);
    return loaded;
}

void unloadResourceModule() {
    pthread_mutex_lock(&gLock);
    if (gReferences && --gReferences == 0) {
        dlclose(gHandle);
        gHandle = nullptr;
        gLookup = nullptr;
    }
    pthread_mutex_unlock(&gLock);
}

XUSIZE_T copyResourceText(int kind, int id, char *buffer, XUSIZE_T size) {
    if (!buffer || !size)
        return 0;
    buffer[0] = 0;
    pthread_mutex_lock(&gLock);
    const char *text = gLookup ? gLookup(kind, id) : nullptr;
    XUSIZE_T n = 0;
    if (text) {
        n = std::strlen(text);
        if (n >= size) {
            n = size - 1;
            // Cut before a UTF-8 continuation byte, never inside a character.
            while (n && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
                --n;
        }
        std::memcpy(buffer, text, n);
        buffer[n] = 0;
    }
    pthread_mutex_unlock(&gLock);
    return n;
}

void setResourceModuleFolder(const char *folder) {
    pthread_mutex_lock(&gLock);
    gFolderOverride[0] = 0;
    if (folder && std::strlen(folder) < sizeof gFolderOverride)
        std::strcpy(gFolderOverride, folder);
    pthread_mutex_unlock(&gLock);
}

void *resourceModuleHandle() {
    pthread_mutex_lock(&gLock);
    void *handle = gHandle;
    pthread_mutex_unlock(&gLock);
    return handle;
}
