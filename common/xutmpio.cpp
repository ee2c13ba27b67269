/*
 * Reads and writes an unnamed temporary file through POSIX calls. The caller keeps the descriptor
 * from tmpFileCreate, gives an offset with each transfer and ends with tmpFileClose. Because pread
 * and pwrite leave the file position alone, transfers may come in any order.
 */
#include "xutmpio.h"

#include "xustreamsupport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int tmpFileCreate(int *fd, char *name) {
    const char *dir = std::getenv("TMPDIR");
    // A folder name that leaves no room for the file name is ignored like an unset one.
    if (!dir || !*dir || std::strlen(dir) > kTmpNameSize - 16)
        dir = "/tmp";
    std::size_t len = std::strlen(dir);
    // The longest folder accepted has 245 characters; with a slash, the eight name characters and
    // the terminator that makes 255 of the 261 bytes.
    std::snprintf(name, kTmpNameSize, "%s%sxuXXXXXX", dir, len && dir[len - 1] == '/' ? "" : "/");
    int f = mkostemp(name, O_CLOEXEC);
    if (f < 0) {
        streamPostError(kMsgFileCreate, 0, nullptr, name);
        *fd = -1;
        return 1;
    }
    // mkstemp makes the file 0600 already; fchmod guards against an unusual umask handling.
    fchmod(f, S_IRUSR | S_IWUSR);
    unlink(name);
    *fd = f;
    return 0;
}

int tmpFileWriteAt(int fd, int64_t offset, const void *data, std::size_t n) {
    const char *p = static_cast<const char *>(data);
    // pwrite may take fewer bytes than asked, so the loop goes on with the rest; taking none is an
    // error, or the loop might not end.
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, static_cast<off_t>(offset));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return streamPostErrno(errno, nullptr);
        }
        if (w == 0)
            return streamPostError(kMsgWriteNothing);
        p += w;
        n -= static_cast<std::size_t>(w);
        offset += w;
    }
    return 0;
}

int tmpFileReadAt(int fd, int64_t offset, void *buffer, std::size_t n, std::size_t *got) {
    char *p = static_cast<char *>(buffer);
    std::size_t total = 0;
    while (total < n) {
        ssize_t r = pread(fd, p + total, n - total, static_cast<off_t>(offset + static_cast<int64_t>(total)));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            *got = total;
            return streamPostErrno(errno, nullptr);
        }
        // The end of the file is no error here; the caller sees it as *got below n.
        if (r == 0)
            break;
        total += static_cast<std::size_t>(r);
    }
    *got = total;
    return 0;
}

int tmpFileReadExact(int fd, int64_t offset, void *buffer, std::size_t n) {
    std::size_t got = 0;
    if (tmpFileReadAt(fd, offset, buffer, n, &got))
        return 1;
    if (got != n) {
        // A short read sets no errno, so EIO is reported in its place.
        int64_t number = EIO;
        return streamPostError(kMsgOsError, 0, nullptr, nullptr, &number, 1);
    }
    return 0;
}

int tmpFileTruncate(int fd, int64_t size) {
    if (ftruncate(fd, static_cast<off_t>(size)) != 0)
        return streamPostErrno(errno, nullptr);
    return 0;
}

// Setting *fd to -1 makes a repeated call do nothing.
void tmpFileClose(int *fd) {
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}
