/*
 * Finds the code page of the application's text by asking several sources in turn and taking the
 * first usable number. resolveAppCodePage tries the connection string and hands the data source
 * name to appCodePageFromSettings, which reads that section, then the global ones, and ends with
 * the system's ANSI page. Settings are read through currentReader, which prefers the hook to the
 * installer's function. One lock guards the reader pointers and is released before a reader is
 * called.
 */
#include "appcodepage.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unicode/ustring.h>

#include "codepage.h"
#include "xuansi.h"
#include "xumemory.h"

namespace {

pthread_mutex_t gReaderLock = PTHREAD_MUTEX_INITIALIZER;
void *gInstallerLibrary = nullptr;
ProfileStringReader gInstallerReader = nullptr;
ProfileStringReader gHookReader = nullptr;
int gReaderLoaded = 0;

constexpr int kValueRoom = 100;
constexpr int64_t kAbsentValue = -666666;

ProfileStringReader currentReader() {
    pthread_mutex_lock(&gReaderLock);
    ProfileStringReader reader = gHookReader;
    pthread_mutex_unlock(&gReaderLock);
    if (reader)
        return reader;
    // Called without the lock, because it takes the same mutex, which is not recursive, and would
    // block on itself.
    loadProfileStringReader();
    pthread_mutex_lock(&gReaderLock);
    reader = gInstallerReader;
    pthread_mutex_unlock(&gReaderLock);
    return reader;
}

// 1 and the number when the key holds one; "&" (the default), -1 and -666666 count as absent.
int readSettingNumber(const char *section, const char *key, const char *file, int64_t *value) {
    // Preset to the default mark, so a reader that writes nothing counts as an absent key.
    char buffer[kValueRoom] = "&";
    ProfileStringReader reader = currentReader();
    if (!reader)
        return 0;
    reader(section, key, "&", buffer, kValueRoom, file);
    buffer[kValueRoom - 1] = 0;
    if (buffer[0] == '&')
        return 0;
    const char *p = buffer;
    while (*p == ' ' || *p == '\t')
        ++p;
    int negative = 0;
    if (*p == '-') {
        negative = 1;
        ++p;
    }
    int64_t number = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        int64_t digit = *p - '0';
        // The limit is tested before multiplying, so a long number stops at INT64_MAX instead of
        // overflowing, and negating that still fits.
        number = number > (INT64_MAX - digit) / 10 ? INT64_MAX : number * 10 + digit;
    }
    if (negative)
        number = -number;
    if (number == -1 || number == kAbsentValue)
        return 0;
    *value = number;
    return 1;
}

// The first key is taken as it stands, while the second goes through the legacy mapping. A legacy
// number without a mapping counts as absent, so the caller goes on to its next source.
int readIanaThenLegacy(const char *section, const char *file, int64_t *codePage) {
    int64_t value;
    if (readSettingNumber(section, "IANAAppCodePage", file, &value)) {
        *codePage = value;
        return 1;
    }
    if (readSettingNumber(section, "AppCodePage", file, &value)) {
        int64_t number = codePageFromLegacy(value);
        if (number != CP_NONE) {
            *codePage = number;
            return 1;
        }
    }
    return 0;
}

} // namespace

void loadProfileStringReader() {
    pthread_mutex_lock(&gReaderLock);
    if (!gReaderLoaded) {
        // Set before the lookup and even if it fails, so a missing library is searched for once
        // and not at every read.
        gReaderLoaded = 1;
        // The Driver Manager has usually loaded the installer library already.
        void *entry = dlsym(RTLD_DEFAULT, "SQLGetPrivateProfileString");
        if (!entry) {
            gInstallerLibrary = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_LOCAL);
            if (gInstallerLibrary)
                entry = dlsym(gInstallerLibrary, "SQLGetPrivateProfileString");
        }
        gInstallerReader = reinterpret_cast<ProfileStringReader>(entry);
    }
    pthread_mutex_unlock(&gReaderLock);
}

// Closes the library only if it was opened here; a function found in the process leaves the handle
// null. No read may be running, since readers are called outside the lock. The next load looks the
// function up again, and a hook stays set.
void freeProfileStringReader() {
    pthread_mutex_lock(&gReaderLock);
    gInstallerReader = nullptr;
    if (gInstallerLibrary)
        dlclose(gInstallerLibrary);
    gInstallerLibrary = nullptr;
    gReaderLoaded = 0;
    pthread_mutex_unlock(&gReaderLock);
}

void setProfileStringReader(ProfileStringReader reader) {
    pthread_mutex_lock(&gReaderLock);
    gHookReader = reader;
    pthread_mutex_unlock(&gReaderLock);
}

int64_t appCodePageFromSettings(const char *dsn) {
    int64_t codePage;
    // A null or empty name skips the data source section and goes straight to the global ones.
    if (dsn && *dsn) {
        int64_t value;
        if (readSettingNumber(dsn, "IANAAppCodePage", "ODBC.INI", &value))
            return value;
        if (readSettingNumber(dsn, "AppCodePage", "ODBC.INI", &value)) {
            int64_t number = codePageFromLegacy(value);
            if (number != CP_NONE)
                return number;
        }
    }
    // The second file is read only if the first gives no usable number.
    if (readIanaThenLegacy("ODBC", "ODBC.INI", &codePage) ||
        readIanaThenLegacy("ODBC", "ODBCINST.INI", &codePage))
        return codePage;
    codePage = codePageFromWindows(ansiWindowsCodePage());
    // An ANSI page without a mapping falls back to Windows 1252.
    return codePage != CP_NONE ? codePage : codePageFromWindows(1252);
}

int64_t resolveAppCodePage(const char16_t *text, XUSIZE_T n, char16_t **dsn) {
    int64_t codePage = parseAppCodePage(text, n, dsn);
    if (codePage != CP_NONE)
        return codePage;
    if (!dsn || !*dsn)
        return appCodePageFromSettings(nullptr);
    XUSIZE_T units = 0;
    while ((*dsn)[units])
        ++units;
    // Allows four bytes for each UTF-16 unit and one for the terminator, so a name of 5 units gets
    // 21.
    XUSIZE_T room = units * 4 + 1;
    char *name = static_cast<char *>(ramAlloc(room));
    // Without memory for the name the global settings are still used, so the caller gets a code
    // page in this case too.
    if (!name)
        return appCodePageFromSettings(nullptr);
    u_austrncpy(name, reinterpret_cast<const UChar *>(*dsn), static_cast<int32_t>(room - 1));
    // u_austrncpy writes no terminator when the text fills the given length, so one is set here.
    name[room - 1] = 0;
    codePage = appCodePageFromSettings(name);
    ramFree(name);
    return codePage;
}
