#include "libmain.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>

#include <unicode/uclean.h>

#include "baseconnpool.h"
#include "calmaper.h"
#include "xuinifil.h"

namespace {

char gModulePath[4096];
int gAttached = 0;

void stampAssertsFile() {
    const char *name = std::getenv("XU_ASSERTS_FILE");
    if (!name || !name[0] || std::strlen(name) > 260)
        return;
    FILE *f = std::fopen(name, "a");
    if (!f)
        return; // an unwritable file leaves the load unaffected
    std::time_t now = std::time(nullptr);
    std::tm local{};
    char stamp[64] = "";
    if (localtime_r(&now, &local))
        asctime_r(&local, stamp);
    std::fprintf(f, "--- %s", stamp);
    std::fclose(f);
}

} // namespace

int libraryAttach() {
    if (gAttached)
        return 0;
    gAttached = 1;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&libraryAttach), &info) && info.dli_fname &&
        std::strlen(info.dli_fname) < sizeof gModulePath)
        std::strcpy(gModulePath, info.dli_fname);
    loadInstallerLibrary();
    UErrorCode status = U_ZERO_ERROR;
    u_init(&status); // its status is not examined
    stampAssertsFile();
    return 0;
}

void libraryDetach() {
    if (!gAttached)
        return;
    gAttached = 0;
    // The reaper is joined and the idle pooled connections closed before anything they use goes.
    shutdownConnPool();
    // ICU is left as it is: the application or another library in the process may still use it.
    unloadInstallerLibrary();
    releaseCallMappers();
}

const char *driverModulePath() { return gModulePath; }
