// Files addressed by handles that are the descriptor plus 1.
#include "bos.h"
#include "bosdiag.h"
#include "bosutf.h"
#include "xuansi.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Upper limit for one write call: 100000 bytes go out as 65534 and then 34466.
constexpr uint64_t kWritePiece = 65534;
constexpr size_t kTextStackBuffer = 1536;

// The shift by one leaves handle 0 free to mean "no file", since descriptor 0 is a valid one and
// becomes handle 1.
int descriptorOf(BosFile handle) { return handle - 1; }

// The temporary folder: TMPDIR when set and absolute, else /tmp.
const char *tempFolder() {
    const char *dir = std::getenv("TMPDIR");
    return dir && dir[0] == '/' ? dir : "/tmp";
}

// Returns 1 in every case, so a caller can post the error and fail in one statement.
int postOpenFailure(uint32_t flags, const char *path) {
    bosPostError((flags & BOS_OPEN_CREATE) ? BOS_MSG_CREATE_FAILED : BOS_MSG_OPEN_FAILED).text(path);
    return 1;
}

// A new file of a new name in the temporary folder, created exclusively with mode 0600; its
// descriptor is kept, so the name is never opened a second time.
int makeTempFile(char *path, uint32_t flags, int *fd) {
    const char *dir = tempFolder();
    char name[BOS_MAX_PATH];
    int n = std::snprintf(name, sizeof name, "%s/xuXXXXXX", dir);
    // A result of the buffer size or more means the name was cut, and mkostemp needs the six X
    // characters at its end.
    if (n < 0 || n >= int(sizeof name))
        return postOpenFailure(flags, dir);
    *fd = mkostemp(name, O_CLOEXEC);
    if (*fd < 0)
        return postOpenFailure(flags, dir);
    // The caller's buffer is written only once the file exists; it must have room for up to
    // BOS_MAX_PATH bytes, terminator included.
    std::memcpy(path, name, size_t(n) + 1);
    return 0;
}

// With BOS_OPEN_CREATE the file is opened for reading and writing and emptied, and the read-write,
// create-missing and append flags have no effect. Without it, BOS_OPEN_EXCLUSIVE is the one that
// is ignored.
int openFlagsFor(uint32_t flags) {
    int oflags = O_CLOEXEC;
    if (flags & BOS_OPEN_CREATE) {
        oflags |= O_RDWR | O_CREAT | O_TRUNC;
        if (flags & BOS_OPEN_EXCLUSIVE)
            oflags |= O_EXCL;
    } else {
        oflags |= (flags & BOS_OPEN_READWRITE) ? O_RDWR : O_RDONLY;
        // No O_TRUNC here: a file that already exists keeps its content.
        if (flags & BOS_OPEN_CREATE_MISSING)
            oflags |= O_CREAT;
        if (flags & BOS_OPEN_APPEND)
            oflags |= O_APPEND;
    }
    if (flags & BOS_OPEN_NOFOLLOW)
        oflags |= O_NOFOLLOW;
    return oflags;
}

int writeAll(int fd, const unsigned char *data, uint64_t count) {
    while (count) {
        size_t piece = count > kWritePiece ? size_t(kWritePiece) : size_t(count);
        ssize_t done;
        // A signal that arrives before anything is written ends the call with EINTR; the same
        // piece is then tried again.
        do
            done = ::write(fd, data, piece);
        while (done < 0 && errno == EINTR);
        if (done < 0)
            return bosMapOsErrorA(errno, nullptr);
        if (size_t(done) < piece) {
            // A regular file takes less than asked only when its device is full.
            if (done == 0)
                bosPostError(BOS_MSG_WRITE_NOTHING);
            else
                bosPostError(BOS_MSG_OS_ERROR).number(ENOSPC);
            return 1;
        }
        data += piece;
        count -= piece;
    }
    return 0;
}

} // namespace

// Turns an errno value into one posted error and returns 1, so callers can return its result
// directly. The path is used only by the messages that name a file, and null becomes an empty
// insert.
int bosMapOsErrorA(int error, const char *path) {
    switch (error) {
    case ENOENT:
        bosPostError(BOS_MSG_NOT_FOUND).text(path ? path : "");
        break;
    case EBADF:
        bosPostError(BOS_MSG_BAD_HANDLE);
        break;
    case ENOMEM:
        bosPostError(BOS_MSG_NO_MEMORY);
        break;
    case EACCES:
        bosPostError(BOS_MSG_ACCESS_DENIED).text(path ? path : "");
        break;
    case EMFILE:
        bosPostError(BOS_MSG_TOO_MANY_FILES);
        break;
    case ENAMETOOLONG:
        bosPostError(BOS_MSG_NAME_TOO_LONG);
        break;
    // Other values are reported by their number, such as the EILSEQ that bosFileWriteTextW passes
    // for text it could not convert.
    default:
        bosPostError(BOS_MSG_OS_ERROR).number(error);
        break;
    }
    return 1;
}

// A path that does not fit leaves narrow as an empty string, so the error is still posted, just
// without the name.
int bosMapOsError(int error, const char16_t *path) {
    char narrow[BOS_MAX_PATH * 4];
    if (path)
        bosUtf16ToUtf8Z(path, narrow, sizeof narrow);
    return bosMapOsErrorA(error, path ? narrow : nullptr);
}

// With BOS_OPEN_TEMPNAME, path is an output that receives the generated name; otherwise it is the
// input and stays unchanged. The handle is 0 after any failure.
int bosFileOpen(char *path, uint32_t flags, BosFile *handle) {
    *handle = 0;
    int fd = -1;
    if (flags & BOS_OPEN_TEMPNAME) {
        if (makeTempFile(path, flags, &fd))
            return 1;
    } else {
        char copy[BOS_MAX_PATH * 4];
        if (bosNormalizePathN(path, copy, sizeof copy, 1))
            return 1;
        // The mode 0600 matters only when this call creates the file; an existing file keeps its
        // permissions.
        do
            fd = ::open(copy, openFlagsFor(flags), 0600);
        while (fd < 0 && errno == EINTR);
        if (fd < 0)
            return postOpenFailure(flags, path);
    }
    // The name goes now; the file itself goes with its last descriptor.
    if (flags & BOS_OPEN_DELETE_ON_CLOSE)
        ::unlink(path);
    *handle = fd + 1;
    return 0;
}

int bosFileOpenW(char16_t *path, uint32_t flags, BosFile *handle) {
    *handle = 0;
    char narrow[BOS_MAX_PATH * 4];
    // For a temporary file the caller's path holds no input yet, so it is not converted. Any other
    // name must fit in UTF-8 before the open is tried.
    if (!(flags & BOS_OPEN_TEMPNAME) && !bosUtf16ToUtf8Z(path, narrow, sizeof narrow)) {
        bosPostError(BOS_MSG_NAME_TOO_LONG);
        return 1;
    }
    if (bosFileOpen(narrow, flags, handle))
        return 1;
    // Only a temporary open produces a name to hand back, and the caller's buffer must have room
    // for BOS_MAX_PATH units.
    if ((flags & BOS_OPEN_TEMPNAME) && !bosUtf8ToUtf16Z(narrow, path, BOS_MAX_PATH)) {
        bosFileClose(*handle);
        *handle = 0;
        bosPostError(BOS_MSG_NAME_TOO_LONG);
        return 1;
    }
    return 0;
}

// Closing handle 0 succeeds and does nothing, so a caller may close a handle whose open failed.
int bosFileClose(BosFile handle) {
    if (handle == 0)
        return 0;
    // On Linux the descriptor is already released when close reports EINTR. That counts as
    // success, because a second close could hit a descriptor another thread has just received.
    if (::close(descriptorOf(handle)) != 0 && errno != EINTR)
        return bosMapOsErrorA(errno, nullptr);
    return 0;
}

// Returns the new offset from the start of the file, or -1. Unlike the read and write functions it
// posts no error.
int64_t bosFileSeek(BosFile handle, int64_t offset, int origin) {
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // The origin indexes the whence table, so it must be 0, 1 or 2.
    if (handle <= 0 || origin < 0 || origin > 2)
        return -1;
    off_t pos = ::lseek(descriptorOf(handle), off_t(offset), whence[origin]);
    return pos < 0 ? -1 : int64_t(pos);
}

// Reads until count bytes have arrived or the file ends. Reaching the end is no error: asking for
// 100 bytes of a 60-byte file returns 0 with *countRead at 60, so callers must look at the count.
int bosFileRead(BosFile handle, int64_t position, void *buffer, uint64_t count, uint64_t *countRead) {
    *countRead = 0;
    int fd = descriptorOf(handle);
    // Position -1 means "go on from the current offset"; any other value moves the descriptor's
    // offset, which later calls then start from.
    if (position != -1 && ::lseek(fd, off_t(position), SEEK_SET) < 0)
        return bosMapOsErrorA(errno, nullptr);
    auto *out = static_cast<unsigned char *>(buffer);
    while (*countRead < count) {
        ssize_t got = ::read(fd, out + *countRead, size_t(count - *countRead));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // Bytes read before the failure stay counted in *countRead.
            return bosMapOsErrorA(errno, nullptr);
        }
        if (got == 0)
            break;
        *countRead += uint64_t(got);
    }
    return 0;
}

// Position -1 writes at the current offset. On a file opened with BOS_OPEN_APPEND the system puts
// the data at the end, whatever position is given.
int bosFileWrite(BosFile handle, int64_t position, const void *data, uint64_t count) {
    int fd = descriptorOf(handle);
    if (position != -1 && ::lseek(fd, off_t(position), SEEK_SET) < 0)
        return bosMapOsErrorA(errno, nullptr);
    return writeAll(fd, static_cast<const unsigned char *>(data), count);
}

// Converts the text to one narrow encoding and writes it without a terminator. A negative length
// means the text ends at its zero unit.
int bosFileWriteTextW(BosFile handle, int64_t position, const char16_t *text, int64_t length, int utf8) {
    size_t units = length < 0 ? bosUtf16Length(text) : size_t(length);
    char stack[kTextStackBuffer];
    char *buffer = stack;
    size_t bytes;
    if (utf8) {
        bytes = bosUtf16ToUtf8(text, int64_t(units), stack, sizeof stack);
        // The first pass also measures: up to 1536 bytes are already complete on the stack, while
        // a larger result is converted again into a block of the measured size.
        if (bytes > sizeof stack) {
            buffer = static_cast<char *>(bosAlloc(bytes + 1));
            if (!buffer)
                return 1;
            bosUtf16ToUtf8(text, int64_t(units), buffer, bytes);
        }
    } else {
        // The driver's ANSI page, as every other narrow text: unmappable characters become '?'.
        bytes = wideToAnsi(text, units, stack, sizeof stack);
        // A result of 0 for text that is not empty is taken as "did not fit", and the conversion
        // is repeated with a worst-case buffer: 1000 units get 4001 bytes.
        if (!bytes && units) {
            // A page takes at most 4 bytes per UTF-16 unit.
            size_t need = units * 4 + 1;
            buffer = static_cast<char *>(bosAlloc(need));
            if (!buffer)
                return 1;
            bytes = wideToAnsi(text, units, buffer, need);
            // With the large buffer a 0 counts as a failed conversion, and the block must be freed
            // before leaving.
            if (!bytes) {
                bosFree(buffer);
                return bosMapOsErrorA(EILSEQ, nullptr);
            }
        }
    }
    int rc = bosFileWrite(handle, position, buffer, uint64_t(bytes));
    // Only a buffer that was moved off the stack belongs to the heap; the result is kept in rc so
    // that this runs after a failed write too.
    if (buffer != stack)
        bosFree(buffer);
    return rc;
}

// A smaller size drops the tail and a larger one adds zero bytes; the current offset does not
// move. Handle 0 succeeds with nothing done.
int bosFileSetSize(BosFile handle, int64_t size) {
    if (handle == 0)
        return 0;
    if (::ftruncate(descriptorOf(handle), off_t(size)) != 0)
        return bosMapOsErrorA(errno, nullptr);
    return 0;
}

int bosFileTruncate(const char *path, int64_t size) {
    int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return bosMapOsErrorA(errno, path);
    int rc = 0;
    // The error is mapped before the close below, which could change errno.
    if (::ftruncate(fd, off_t(size)) != 0)
        rc = bosMapOsErrorA(errno, path);
    ::close(fd);
    return rc;
}

// The goal is that the name no longer exists, so a file that was missing from the start counts as
// deleted.
int bosFileDelete(const char *path) {
    char copy[BOS_MAX_PATH * 4];
    if (bosNormalizePathN(path, copy, sizeof copy, 1))
        return 1;
    if (::unlink(copy) != 0) {
        if (errno == ENOENT)
            return 0;
    } else {
        // After a successful unlink the name is looked up again, and success needs it to be gone.
        // lstat does not follow links, so even a dangling link under that name counts as still
        // there.
        struct stat st;
        if (::lstat(copy, &st) != 0 && errno == ENOENT)
            return 0;
    }
    bosPostError(BOS_MSG_DELETE_FAILED).text(path);
    return 1;
}

int bosFileDeleteW(const char16_t *path) {
    char narrow[BOS_MAX_PATH * 4];
    if (!bosUtf16ToUtf8Z(path, narrow, sizeof narrow)) {
        // The failed conversion left narrow empty, so the message takes the name from the wide
        // original.
        bosPostError(BOS_MSG_DELETE_FAILED).textW(path);
        return 1;
    }
    return bosFileDelete(narrow);
}

// Links are followed: a link to a directory or to nothing gives false. Anything else that is not a
// directory counts, devices included.
bool bosFileExists(const char *path) {
    struct stat st;
    return path && ::stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool bosFileExistsW(const char16_t *path) {
    char narrow[BOS_MAX_PATH * 4];
    return path && bosUtf16ToUtf8Z(path, narrow, sizeof narrow) && bosFileExists(narrow);
}

// Gives 0 when the path cannot be examined, 2 for a directory, 1 for a file this process may write
// and 5 for one it may not.
int bosFileAttributes(const char *path) {
    if (!path)
        return 0;
    if (std::strcmp(path, "..") == 0)
        return 2;
    struct stat st;
    if (::stat(path, &st) != 0)
        return 0;
    if (S_ISDIR(st.st_mode))
        return 2;
    return ::access(path, W_OK) == 0 ? 1 : 5;
}

int bosFileAttributesW(const char16_t *path) {
    char narrow[BOS_MAX_PATH * 4];
    if (!path || !bosUtf16ToUtf8Z(path, narrow, sizeof narrow))
        return 0;
    return bosFileAttributes(narrow);
}

// Gives the modification day in UTC as MM/DD/YYYY, so date needs 11 bytes. On failure it returns
// 1, posts nothing and leaves both outputs alone.
int bosFileSizeAndDate(const char *path, char *date, int64_t *size) {
    struct stat st;
    if (!path || ::stat(path, &st) != 0)
        return 1;
    struct tm utc;
    gmtime_r(&st.st_mtime, &utc);
    char text[48];
    // tm_mon counts from 0 and tm_year from 1900: 2, 7 and 124 become "03/07/2024".
    std::snprintf(text, sizeof text, "%02i/%02i/%04i", utc.tm_mon + 1, utc.tm_mday, utc.tm_year + 1900);
    std::memcpy(date, text, 10);
    date[10] = 0;
    *size = int64_t(st.st_size);
    return 0;
}

int bosFileSizeAndDateW(const char16_t *path, char16_t *date, int64_t *size) {
    char narrow[BOS_MAX_PATH * 4];
    char d[16];
    if (!path || !bosUtf16ToUtf8Z(path, narrow, sizeof narrow) || bosFileSizeAndDate(narrow, d, size))
        return 1;
    // 11 units are the ten characters of the date and the terminator.
    bosUtf8ToUtf16Z(d, date, 11);
    return 0;
}
