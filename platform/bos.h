// Operating-system layer: files by small integer handles, paths, environment, local time,
// run-time loading of libraries and the companion resource library. Every failing call posts a
// diagnostic by message number and returns 1; success returns 0.
#pragma once

#include <cstddef>
#include <cstdint>

// Path buffers of the callers hold this many characters, terminator included.
constexpr int BOS_MAX_PATH = 260;

// File handle: the descriptor plus 1; 0 means no file.
typedef int32_t BosFile;

// Open flags of bosFileOpen and bosFileOpenW.
enum : uint32_t {
    BOS_OPEN_CREATE = 0x1,          // read-write, create, truncate
    BOS_OPEN_READWRITE = 0x2,       // (without CREATE) read-write, else read-only
    BOS_OPEN_CREATE_MISSING = 0x4,  // (without CREATE) create when missing
    BOS_OPEN_EXCLUSIVE = 0x20,      // (with CREATE) fail when the file exists
    BOS_OPEN_TEMPNAME = 0x40,       // make a new temporary file first; its path replaces the name
    BOS_OPEN_APPEND = 0x4000,       // (without CREATE) every write appends
    BOS_OPEN_NOFOLLOW = 0x10000000, // refuse to open through a symbolic link
    BOS_OPEN_PLAIN = 0x20000000,    // no sharing mode (no difference here)
    BOS_OPEN_DELETE_ON_CLOSE = 0x40000000,
};

// Messages of this layer.
enum : unsigned {
    BOS_MSG_CREATE_FAILED = 1501,
    BOS_MSG_DELETE_FAILED = 1502,
    BOS_MSG_NO_MEMORY = 1503,
    BOS_MSG_WRITE_NOTHING = 1506,
    BOS_MSG_BAD_HANDLE = 1507,
    BOS_MSG_ACCESS_DENIED = 1508,
    BOS_MSG_NOT_FOUND = 1509,
    BOS_MSG_NAME_TOO_LONG = 1512,
    BOS_MSG_OPEN_FAILED = 30040,
    BOS_MSG_OS_ERROR = 30041,
    BOS_MSG_TOO_MANY_FILES = 30045,
};

int bosFileOpen(char *path, uint32_t flags, BosFile *handle);
int bosFileOpenW(char16_t *path, uint32_t flags, BosFile *handle);
int bosFileClose(BosFile handle);
int64_t bosFileSeek(BosFile handle, int64_t offset, int origin);
int bosFileRead(BosFile handle, int64_t position, void *buffer, uint64_t count, uint64_t *countRead);
int bosFileWrite(BosFile handle, int64_t position, const void *data, uint64_t count);
int bosFileWriteTextW(BosFile handle, int64_t position, const char16_t *text, int64_t length, int utf8);
int bosFileSetSize(BosFile handle, int64_t size);
int bosFileTruncate(const char *path, int64_t size);
int bosFileDelete(const char *path);
int bosFileDeleteW(const char16_t *path);
bool bosFileExists(const char *path);
bool bosFileExistsW(const char16_t *path);
// 0 missing, 1 file, 2 folder, 5 read-only file.
int bosFileAttributes(const char *path);
int bosFileAttributesW(const char16_t *path);
// Size and last-write date ("%02i/%02i/%04i", month/day/year, UTC); 0 found, 1 not found.
int bosFileSizeAndDate(const char *path, char *date, int64_t *size);
int bosFileSizeAndDateW(const char16_t *path, char16_t *date, int64_t *size);

// Paths (in place, BOS_MAX_PATH characters).
void bosFullPath(char *path);
void bosFullPathW(char16_t *path);
int bosNormalizePath(const char *path, char *copy, int upperCase);
int bosNormalizePathW(const char16_t *path, char16_t *copy, int upperCase);
// bosNormalizePath into a buffer of `capacity` bytes.
int bosNormalizePathN(const char *path, char *copy, size_t capacity, int upperCase);
char *getCurrentDir(int drive, char *buffer);
char16_t *getCurrentDirW(int drive, char16_t *buffer);

// The buffer, or null when the variable is unset, empty or does not fit.
char *bosGetEnv(const char *name, char *buffer, size_t size);
char16_t *bosGetEnvW(const char16_t *name, char16_t *buffer, size_t size);

// Maps an errno value to its message and posts it (path where the message takes one); returns 1.
int bosMapOsError(int error, const char16_t *path);
int bosMapOsErrorA(int error, const char *path);

void bosSleep(uint16_t milliseconds);
int toUpperChar(int byte);

struct BosLocalTime {
    uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};
void bosGetLocalTime(BosLocalTime *out);

// Modules: dlopen handles. The driver's own module is found through the address of its code.
typedef void *BosModule;
BosModule bosOwnModule();
// The module's file name into buffer (terminated); 0, or 1 when unknown or it does not fit.
int bosModuleFileName(BosModule module, char *buffer, size_t capacity);
int splitModulePath(BosModule module, char *folder, char *fileName);
BosModule bosLoadLibrary(const char *name, int flag);
BosModule bosLoadLibraryW(const char16_t *name, int flag);
void bosFreeLibrary(BosModule module);
void *bosLibraryEntry(BosModule module, const char *name);

// The companion resource library, loaded only from the folder of the given driver module.
// Its path: the driver's folder and file name with the last extension replaced by "R.so".
int resourceDllPath(BosModule driver, int flag, char *path, size_t capacity);
int loadResourceDll(BosModule driver, int flag, BosModule *handle, int64_t *refCount);
int freeResourceDll(BosModule *handle, int64_t *refCount);
// The process-wide resource-library handle and reference count.
BosModule *bosResourceModule();
int64_t *bosResourceRefCount();
// A resource text from the loaded resource library (kind as in kvresource.h), or null.
const char *bosResourceLookup(int kind, int id);
