// Paths, the current folder, environment variables, sleeping and the local time.
#include "bos.h"
#include "bosdiag.h"
#include "bosutf.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

// Removes every "/../" together with the component before it, from the left.
template <class C> void dropParentSteps(C *path) {
    // Each pass removes the leftmost step and searches again from the start, because a removal can
    // bring a new pair together. A pass shortens the path by at least three characters, so the
    // loop ends. Only the text is examined, never the links on disk.
    for (;;) {
        C *hit = nullptr;
        for (C *p = path; p[0]; ++p)
            if (p[0] == '/' && p[1] == '.' && p[2] == '.' && p[3] == '/') {
                hit = p;
                break;
            }
        if (!hit)
            return;
        // In "/a/b/../c" the hit is the slash after b. start moves back to b and then to the slash
        // before it, rest is "/c", and the result is "/a/c". In "/../x" there is nothing to step
        // back over, which leaves "/x".
        C *start = hit;
        while (start > path && start[-1] != '/')
            --start;
        if (start > path)
            --start; // the slash in front of the dropped component
        C *rest = hit + 3;
        size_t n = 0;
        while (rest[n])
            ++n;
        // Source and target overlap, so memcpy would not do; n + 1 takes the terminator along.
        std::memmove(start, rest, (n + 1) * sizeof(C));
    }
}

template <class C> size_t lengthOf(const C *s) {
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

} // namespace

// Works in place, so for a relative path the buffer must have room for BOS_MAX_PATH bytes. If the
// current folder cannot be read, the path stays as it was.
void bosFullPath(char *path) {
    if (path[0] != '/') {
        char dir[BOS_MAX_PATH];
        if (!getCurrentDir(0, dir))
            return;
        char joined[BOS_MAX_PATH];
        size_t d = std::strlen(dir);
        std::memcpy(joined, dir, d);
        // The root folder already ends in a slash and gets no second one.
        if (d && dir[d - 1] != '/' && d < BOS_MAX_PATH - 1)
            joined[d++] = '/';
        // One byte is kept back for the terminator. d is at most BOS_MAX_PATH - 1 here, so the
        // subtraction cannot wrap, and the name is cut to what is left.
        size_t room = BOS_MAX_PATH - 1 - d;
        size_t n = std::strlen(path);
        if (n > room)
            n = room;
        std::memcpy(joined + d, path, n);
        joined[d + n] = 0;
        std::memcpy(path, joined, d + n + 1);
    }
    dropParentSteps(path);
}

// The same steps as bosFullPath, with lengths in UTF-16 units; the byte counts for memcpy are
// therefore multiplied by the unit size.
void bosFullPathW(char16_t *path) {
    char narrow[BOS_MAX_PATH * 4];
    if (path[0] != u'/') {
        if (!bosUtf16ToUtf8Z(path, narrow, sizeof narrow))
            return;
        char dir[BOS_MAX_PATH];
        char16_t wdir[BOS_MAX_PATH];
        if (!getCurrentDir(0, dir) || !bosUtf8ToUtf16Z(dir, wdir, BOS_MAX_PATH))
            return;
        char16_t joined[BOS_MAX_PATH];
        size_t d = lengthOf(wdir);
        std::memcpy(joined, wdir, d * sizeof(char16_t));
        if (d && wdir[d - 1] != u'/' && d < BOS_MAX_PATH - 1)
            joined[d++] = u'/';
        size_t room = BOS_MAX_PATH - 1 - d;
        size_t n = lengthOf(path);
        if (n > room)
            n = room;
        std::memcpy(joined + d, path, n * sizeof(char16_t));
        joined[d + n] = 0;
        std::memcpy(path, joined, (d + n + 1) * sizeof(char16_t));
    }
    dropParentSteps(path);
}

// Linux file systems keep and respect case, so the copy is never upper-cased.
int bosNormalizePathN(const char *path, char *copy, size_t capacity, int /*upperCase*/) {
    // A null path is treated as an empty one and succeeds with an empty copy.
    size_t n = path ? std::strlen(path) : 0;
    // A length equal to the capacity fails too, since the terminator needs a byte. The copy is
    // then emptied, if it has any room, so no cut name can be used by mistake.
    if (n >= capacity) {
        if (capacity)
            copy[0] = 0;
        bosPostError(BOS_MSG_NAME_TOO_LONG);
        return 1;
    }
    std::memcpy(copy, path ? path : "", n + 1);
    return 0;
}

// The copy has no size argument here: it must have room for BOS_MAX_PATH bytes.
int bosNormalizePath(const char *path, char *copy, int upperCase) {
    return bosNormalizePathN(path, copy, BOS_MAX_PATH, upperCase);
}

int bosNormalizePathW(const char16_t *path, char16_t *copy, int /*upperCase*/) {
    size_t n = path ? lengthOf(path) : 0;
    if (n >= size_t(BOS_MAX_PATH)) {
        copy[0] = 0;
        bosPostError(BOS_MSG_NAME_TOO_LONG);
        return 1;
    }
    std::memcpy(copy, path ? path : u"", (n + 1) * sizeof(char16_t));
    return 0;
}

char *getCurrentDir(int /*drive*/, char *buffer) {
    if (!::getcwd(buffer, BOS_MAX_PATH)) {
        // getcwd leaves the content undefined when it fails, so the buffer is made an empty
        // string.
        buffer[0] = 0;
        return nullptr;
    }
    return buffer;
}

char16_t *getCurrentDirW(int drive, char16_t *buffer) {
    char narrow[BOS_MAX_PATH];
    if (!getCurrentDir(drive, narrow) || !bosUtf8ToUtf16Z(narrow, buffer, BOS_MAX_PATH)) {
        buffer[0] = 0;
        return nullptr;
    }
    return buffer;
}

// Null stands for unset, empty and too long alike, and the buffer is then untouched.
char *bosGetEnv(const char *name, char *buffer, size_t size) {
    const char *value = name ? std::getenv(name) : nullptr;
    if (!value || !value[0])
        return nullptr;
    size_t n = std::strlen(value);
    if (n >= size)
        return nullptr;
    std::memcpy(buffer, value, n + 1);
    return buffer;
}

char16_t *bosGetEnvW(const char16_t *name, char16_t *buffer, size_t size) {
    char narrow[256];
    if (!name || !bosUtf16ToUtf8Z(name, narrow, sizeof narrow))
        return nullptr;
    const char *value = std::getenv(narrow);
    // Unlike in bosGetEnv, a value that does not fit leaves an empty string in the buffer,
    // provided size is not 0.
    if (!value || !value[0] || !bosUtf8ToUtf16Z(value, buffer, size))
        return nullptr;
    return buffer;
}

void bosSleep(uint16_t milliseconds) {
    if (!milliseconds)
        return;
    // tv_nsec must stay below one second: 1500 becomes 1 s and 500000000 ns.
    struct timespec ts = {milliseconds / 1000, long(milliseconds % 1000) * 1000000L};
    // nanosleep stores the time still left in its second argument, so after a signal the loop
    // sleeps only the remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int toUpperChar(int byte) {
    // islower is defined only for unsigned char values and EOF; a negative char such as -1 becomes
    // 255 first.
    unsigned char c = static_cast<unsigned char>(byte);
    return std::islower(c) ? c - 32 : c;
}

void bosGetLocalTime(BosLocalTime *out) {
    struct timespec now;
    // Seconds and milliseconds come from one clock reading, so they belong to the same instant;
    // 123456789 ns give 123.
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    out->year = uint16_t(local.tm_year + 1900);
    out->month = uint16_t(local.tm_mon + 1);
    out->dayOfWeek = uint16_t(local.tm_wday);
    out->day = uint16_t(local.tm_mday);
    out->hour = uint16_t(local.tm_hour);
    out->minute = uint16_t(local.tm_min);
    out->second = uint16_t(local.tm_sec);
    out->milliseconds = uint16_t(now.tv_nsec / 1000000);
}
