/*
 * Writes packet-log bytes into a ring of numbered files. configure parses the settings, builds a
 * single path string and opens the first file; write appends to it and moves to the next number
 * when the size limit would be passed. Each file switch rewrites the digit field inside that path
 * string. The public methods take the lock, while configureFrom, openNextFile and closeFile take
 * none, so their callers must hold it or be the sole user, as the destructor is. Without an open
 * stream, write accepts and drops its bytes.
 */
#include "filetracing.h"

#include "xuerror.h"
#include "xumemory.h"
#include "xuvaluep.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxPath = 260;
constexpr size_t kMaxBase = 130;

// The result is always 1, so a caller can report and fail in one return statement.
int osError(int number, const char *appended) {
    XuError *e = postError(uint16_t(XU_MSG_TRACE_OS_ERROR));
    e->addSigned(number);
    if (appended)
        e->appendText(appended);
    return 1;
}

// If the joined text cannot be allocated, the error is still reported, with the prefix alone.
int osErrorWithPath(int number, const char *prefix, const char *path) {
    size_t n = std::strlen(prefix) + std::strlen(path) + 1;
    char *text = static_cast<char *>(ramAlloc(n));
    if (!text)
        return osError(number, prefix);
    std::strcpy(text, prefix);
    std::strcat(text, path);
    osError(number, text);
    ramFree(text);
    return 1;
}

// Packet logs can show what a connection sent: a file only its owner reads, never reached
// through a symbolic link, never someone else's file.
FILE *openLogFile(const char *path, int *error) {
    // O_TRUNC is absent because type and owner are checked only after the open; with it, a file
    // that is then refused would already have been emptied. ftruncate below does that job once the
    // checks have passed.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *error = errno;
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        *error = EPERM;
        ::close(fd);
        return nullptr;
    }
    // Opened without blocking so that a planted FIFO cannot hold the connection.
    int fl = fcntl(fd, F_GETFL);
    if (fl != -1)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    // The 0600 given to open applies only to a file it creates. An existing file with mode 0644,
    // say, is narrowed here before anything is written to it.
    if ((st.st_mode & 077) && fchmod(fd, 0600) != 0) {
        *error = errno;
        ::close(fd);
        return nullptr;
    }
    if (ftruncate(fd, 0) != 0) {
        *error = errno;
        ::close(fd);
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes it; on failure it still has to
    // be closed here.
    FILE *f = fdopen(fd, "w");
    if (!f) {
        *error = errno;
        ::close(fd);
    }
    return f;
}

} // namespace

XuFileTracing::~XuFileTracing() {
    closeFile();
    ramFree(path);
}

// Clearing stream makes repeated calls harmless and turns later writes into no-ops.
void XuFileTracing::closeFile() {
    if (stream) {
        std::fflush(stream);
        std::fclose(stream);
        stream = nullptr;
    }
}

int XuFileTracing::configure(const char *text) {
    XuLockGuard guard(&lock);
    XuValueParser *config;
    if (parseTraceConfig(config, text)) {
        closeFile();
        ramFree(path);
        // digitField points into path, so the two must be cleared together.
        path = digitField = nullptr;
        return 1;
    }
    int rc = configureFrom(*config);
    delete config;
    return rc;
}

int XuFileTracing::configureFrom(XuValueParser &config) {
    closeFile();
    ramFree(path);
    path = digitField = nullptr;
    fileNumber = bytesWritten = 0;

    const char *v;
    size_t n;
    uint64_t files, flush, kb;
    if (traceConfigNumber(config, "ODBCTraceMaxNumFiles", 10, &files))
        return 1;
    digits = 2;
    if (traceConfigValue(config, "ODBCTraceMaxNumFiles", &v, &n)) {
        // The width is the length of the setting's text, not its value: "10" gives two digits,
        // "010" gives three.
        digits = int32_t(n);
    }
    if (traceConfigNumber(config, "ODBCTraceFlush", 0, &flush))
        return 1;
    if (!traceConfigValue(config, "TraceFile", &v, &n) || n == 0)
        return osError(0, " No trace file");

    // Folder, base name and extension of the value.
    const char *name = v;
    for (size_t i = 0; i < n; ++i)
        if (v[i] == '/')
            name = v + i + 1;
    // The search starts after the last slash, so a dot in a folder name does not count, and the
    // last dot wins: "a.b.out" has the base "a.b".
    const char *dot = nullptr;
    for (const char *p = name; p < v + n; ++p)
        if (*p == '.')
            dot = p;
    size_t folderLength = size_t(name - v);
    size_t baseLength = dot ? size_t(dot - name) : size_t(v + n - name);
    const char *ext = dot ? dot + 1 : "LOG";
    size_t extLength = dot ? size_t(v + n - (dot + 1)) : 3;
    size_t d = size_t(digits);
    // With an extension, its dot is already counted in n; without one, ".LOG" adds 4 characters.
    if (n + d > kMaxPath || baseLength + d >= kMaxBase || (!dot && n + d + 4 > kMaxPath)) {
        char value[kMaxPath + 64];
        size_t m = n < kMaxPath + 32 ? n : kMaxPath + 32;
        std::memcpy(value, v, m);
        value[m] = 0;
        return osErrorWithPath(0, " Trace file too long: ", value);
    }
    // For "logs/pkt_.out" and two digits this is 5 + 4 + 2 + 1 + 3 = 15, the length of
    // "logs/pkt_01.out".
    size_t total = folderLength + baseLength + d + 1 + extLength;
    path = static_cast<char *>(ramAlloc(total + 1));
    if (!path)
        return 1;
    char *o = path;
    std::memcpy(o, v, folderLength + baseLength);
    o += folderLength + baseLength;
    digitField = o;
    std::memset(o, '0', d);
    o += d;
    *o++ = '.';
    std::memcpy(o, ext, extLength);
    o[extLength] = 0;

    maxFiles = files;
    flushMode = int32_t(flush);
    if (traceConfigNumber(config, "ODBCTraceMaxFileSize", 10240, &kb))
        return 1;
    maxFileSize = traceKilobytes(kb);
    return openNextFile();
}

int XuFileTracing::openNextFile() {
    closeFile();
    ++fileNumber;
    bytesWritten = 0;
    if (fileNumber > maxFiles)
        fileNumber = 1;
    // The number right-aligned in the digit field.
    uint64_t number = fileNumber;
    // Filled from the right with leading zeros: number 7 in two digits becomes "07".
    for (int i = digits - 1; i >= 0; --i, number /= 10)
        digitField[i] = char('0' + number % 10);
    int error = 0;
    stream = openLogFile(path, &error);
    // stream stays null here, so this call reports the error and later writes return 0 until
    // configure opens a file again.
    if (!stream)
        return osErrorWithPath(error, " ", path);
    return 0;
}

// A write is not split between files: with a limit of 1000 bytes and 900 written, 200 more go
// whole into the next file.
int XuFileTracing::write(const void *bytes, uint32_t count) {
    XuLockGuard guard(&lock);
    if (!stream || count == 0)
        return 0;
    // A fresh file takes a write of any size whole.
    if (bytesWritten > 0 && bytesWritten + count > maxFileSize && openNextFile())
        return 1;
    size_t done = std::fwrite(bytes, 1, count, stream);
    // Counts what was really accepted, even when the write falls short and is reported below.
    bytesWritten += done;
    if (done != count)
        return osError(errno, nullptr);
    if (flushMode == flushWrite)
        std::fflush(stream);
    return 0;
}

void XuFileTracing::endPacket() {
    XuLockGuard guard(&lock);
    if (stream && flushMode == flushPacket)
        std::fflush(stream);
}

void XuFileTracing::close() {
    XuLockGuard guard(&lock);
    closeFile();
}
