// Run-time loading of libraries, module file names and the companion resource library.
#include "bos.h"
#include "bosdiag.h"
#include "bosutf.h"
#include "xuresmod.h"

#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// Guards the reference count: environments and message loaders take references from any thread.
pthread_mutex_t gResourceMutex = PTHREAD_MUTEX_INITIALIZER;
BosModule gResourceModule;
int64_t gResourceRefs;

typedef const char *(*LookupFn)(int, int);
LookupFn gLookup;    // of gResourceModule, cached while it is loaded
int64_t gCommonRefs; // references of the process pair held through the common loader

} // namespace

BosModule bosOwnModule() {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void *>(&bosOwnModule), &info) || !info.dli_fname)
        return nullptr;
    // RTLD_NOLOAD only finds the module that is already there; the extra reference is dropped at
    // once so the driver can still be unloaded. The handle stays valid while this code runs.
    void *self = dlopen(info.dli_fname, RTLD_NOLOAD | RTLD_LAZY);
    if (!self)
        self = dlopen(nullptr, RTLD_LAZY);
    if (self)
        dlclose(self);
    return self;
}

int bosModuleFileName(BosModule module, char *buffer, size_t capacity) {
    if (!capacity)
        return 1;
    buffer[0] = 0;
    struct link_map *map = nullptr;
    if (!module || dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return 1;
    const char *name = map->l_name;
    char exe[4096];
    if (!name || !name[0]) {
        // The main program has no name in its link map.
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0)
            return 1;
        exe[n] = 0;
        name = exe;
    }
    size_t n = std::strlen(name);
    if (n >= capacity)
        return 1;
    std::memcpy(buffer, name, n + 1);
    return 0;
}

int splitModulePath(BosModule module, char *folder, char *fileName) {
    char path[BOS_MAX_PATH];
    folder[0] = fileName[0] = 0;
    if (bosModuleFileName(module, path, sizeof path))
        return 1;
    char *slash = std::strrchr(path, '/');
    if (!slash)
        return 1;
    std::strcpy(fileName, slash + 1);
    slash[1] = 0;
    std::strcpy(folder, path);
    return 0;
}

BosModule bosLoadLibrary(const char *name, int /*flag*/) {
    if (!name || !name[0])
        return nullptr;
    // A name with a folder part must be absolute: the current folder is never searched.
    if (name[0] != '/' && std::strchr(name, '/'))
        return nullptr;
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

BosModule bosLoadLibraryW(const char16_t *name, int flag) {
    char narrow[BOS_MAX_PATH * 4];
    if (!name || !bosUtf16ToUtf8Z(name, narrow, sizeof narrow))
        return nullptr;
    return bosLoadLibrary(narrow, flag);
}

void bosFreeLibrary(BosModule module) {
    if (module)
        dlclose(module);
}

void *bosLibraryEntry(BosModule module, const char *name) {
    return module && name ? dlsym(module, name) : nullptr;
}

int resourceDllPath(BosModule driver, int flag, char *path, size_t capacity) {
    char folder[BOS_MAX_PATH], file[BOS_MAX_PATH];
    if (!capacity || splitModulePath(driver, folder, file))
        return 1;
    // The last extension, dot included, becomes "R.so"; the flag also drops the character before it.
    char *dot = std::strrchr(file, '.');
    size_t stem = dot ? size_t(dot - file) : std::strlen(file);
    if (flag && stem)
        --stem;
    size_t f = std::strlen(folder);
    if (f + stem + sizeof("R.so") > capacity)
        return 1;
    std::memcpy(path, folder, f);
    std::memcpy(path + f, file, stem);
    std::memcpy(path + f + stem, "R.so", sizeof("R.so"));
    return 0;
}

int loadResourceDll(BosModule driver, int flag, BosModule *handle, int64_t *refCount) {
    // The driver's own resource library has one reference-counted loader in the process: the
    // common library's. The process pair mirrors its handle.
    if (handle == &gResourceModule && !flag && driver && driver == bosOwnModule()) {
        if (!loadResourceModule())
            return 1;
        pthread_mutex_lock(&gResourceMutex);
        gResourceModule = static_cast<BosModule>(resourceModuleHandle());
        gLookup = nullptr;
        ++gCommonRefs;
        ++*refCount;
        pthread_mutex_unlock(&gResourceMutex);
        return 0;
    }
    char path[BOS_MAX_PATH * 2];
    if (resourceDllPath(driver, flag, path, sizeof path))
        return 1;
    pthread_mutex_lock(&gResourceMutex);
    if (*refCount != 0) {
        ++*refCount;
        pthread_mutex_unlock(&gResourceMutex);
        return 0;
    }
    // Only from the driver's own folder: never through the search path.
    BosModule module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    *handle = module;
    if (module)
        ++*refCount;
    pthread_mutex_unlock(&gResourceMutex);
    return module ? 0 : 1;
}

int freeResourceDll(BosModule *handle, int64_t *refCount) {
    pthread_mutex_lock(&gResourceMutex);
    if (handle == &gResourceModule && gCommonRefs > 0) {
        --gCommonRefs;
        if (*refCount > 0 && --*refCount == 0) {
            gLookup = nullptr;
            *handle = nullptr;
        }
        pthread_mutex_unlock(&gResourceMutex);
        unloadResourceModule();
        return 0;
    }
    if (*refCount > 0 && --*refCount == 0) {
        if (handle == &gResourceModule)
            gLookup = nullptr;
        if (*handle)
            dlclose(*handle);
        *handle = nullptr;
    }
    pthread_mutex_unlock(&gResourceMutex);
    return 0;
}

BosModule *bosResourceModule() { return &gResourceModule; }
int64_t *bosResourceRefCount() { return &gResourceRefs; }

const char *bosResourceLookup(int kind, int id) {
    pthread_mutex_lock(&gResourceMutex);
    if (!gLookup && gResourceModule && gResourceRefs > 0)
        gLookup = reinterpret_cast<LookupFn>(dlsym(gResourceModule, "kvResourceLookup"));
    LookupFn fn = gLookup;
    pthread_mutex_unlock(&gResourceMutex);
    // The texts are static data of the library, valid while a reference is held.
    return fn ? fn(kind, id) : nullptr;
}
