/*
 * Opens, uses and closes one blocking TCP socket, held in fd_. connect() resolves the host, tries
 * its addresses in turn and keeps the first socket that connects; send() and receive() then work
 * on that descriptor, with pollReadable() in front of a read that has a time limit. A lost
 * connection clears connected_ but leaves the descriptor open until close() or releaseHandle().
 * Failures of a transfer are reported through the base class and returned as a status, while a
 * time-out is returned without a report.
 */
#include "xutcpip.h"

#include "bosdiag.h"
#include "bosutf.h"
#include "xuerror.h"
#include "xunumtxt.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace {

constexpr uint64_t kMaxTransfer = 0xFFFFFFFFull;

// The unit depends on the processor: cycle counts on x86, nanoseconds elsewhere. Only differences
// are used, for the packet log.
uint64_t ticksNow() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
#endif
}

// Errors after which the socket carries nothing more.
bool isLost(int error) {
    switch (error) {
    case ENOTSOCK:
    case EBADF:
    case ENOTCONN:
    case ECONNABORTED:
    case ECONNRESET:
    case ESHUTDOWN:
    case EPIPE:
        return true;
    default:
        return false;
    }
}

const char16_t *skipBlanksW(const char16_t *s) {
    while (*s == u' ' || *s == u'\t')
        ++s;
    return s;
}

const char *skipBlanks(const char *s) {
    while (*s == ' ' || *s == '\t')
        ++s;
    return s;
}

// Both fields are added up in microseconds first, so an oversized second field carries over: {1,
// 2500000} becomes 3 s and 500000000 ns. A negative sum becomes a wait of zero.
timespec toTimespec(XuWait w) {
    int64_t us = int64_t(w.seconds) * 1000000 + w.microseconds;
    if (us < 0)
        us = 0;
    return timespec{time_t(us / 1000000), long(us % 1000000) * 1000};
}

} // namespace

XuTCPIP::XuTCPIP() {
    kind_ = XU_SOCK_KIND_TCPIP;
    setPacketLogging(0);
}

XuTCPIP::XuTCPIP(XuTCPIP &other, int takeOver)
    : XuSock(other, takeOver), fd_(other.fd_), handshakeWait_(other.handshakeWait_),
      keepAlive_(other.keepAlive_), sendOutOfBand_(other.sendOutOfBand_),
      desiredSendBuffer_(other.desiredSendBuffer_), desiredReceiveBuffer_(other.desiredReceiveBuffer_),
      actualSendBuffer_(other.actualSendBuffer_), actualReceiveBuffer_(other.actualReceiveBuffer_),
      maxReceivePiece_(other.maxReceivePiece_) {
    kind_ = XU_SOCK_KIND_TCPIP;
    // The string is duplicated, not shared, because each object's destructor frees its own.
    rememberHost(other.connectHost_);
    if (takeOver) {
        other.fd_ = -1;
        other.connected_ = 0;
    } else {
        // Two owners of one descriptor would close it twice; the copy gets its own.
        fd_ = other.fd_ >= 0 ? fcntl(other.fd_, F_DUPFD_CLOEXEC, 0) : -1;
        if (fd_ < 0)
            connected_ = 0;
    }
}

XuTCPIP::~XuTCPIP() {
    // In a destructor this virtual call resolves to this class's version, whatever the derived
    // class overrides.
    releaseHandle();
    bosFree(connectHost_);
}

void XuTCPIP::rememberHost(const char *host) {
    bosFree(connectHost_);
    connectHost_ = nullptr;
    if (!host)
        return;
    size_t n = std::strlen(host);
    connectHost_ = static_cast<char *>(bosAlloc(n + 1));
    if (connectHost_)
        std::memcpy(connectHost_, host, n + 1);
}

void XuTCPIP::applySocketOptions(int fd) {
    // Failures here leave the system's defaults; the connection works without them.
    linger lg{1, 0};
    // Linger switched on with zero seconds makes close() reset the connection and discard unsent
    // data instead of finishing in the background.
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    int v = keepAlive_;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &v, sizeof v);
    v = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &v, sizeof v);
    // Small writes leave at once instead of waiting for earlier data to be acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v);
}

// Raises a buffer but never asks for a smaller one: with 131072 in place, a desired 65536 changes
// nothing, while 262144 is requested. A desired size of 0 or less just records and logs the
// current one.
void XuTCPIP::sizeBuffer(int fd, int option, int64_t desired, int32_t *actual, int changed, int failed,
                         int current) {
    int size = 0;
    socklen_t len = sizeof size;
    if (desired > 0 && getsockopt(fd, SOL_SOCKET, option, &size, &len) == 0 && size < desired) {
        int want = desired > 0x7FFFFFFF ? 0x7FFFFFFF : int(desired);
        int rc = setsockopt(fd, SOL_SOCKET, option, &want, sizeof want);
        if (isPacketLogging())
            logPacket(nullptr, size, rc == 0 ? changed : failed, 0, want);
    }
    // The size is read back because the system may grant something other than what was asked.
    size = 0;
    len = sizeof size;
    *actual = getsockopt(fd, SOL_SOCKET, option, &size, &len) == 0 ? size : 0;
    if (desired <= 0 && isPacketLogging())
        logPacket(nullptr, *actual, current, 0, 0);
}

// Returns 0 or an errno value, not -1, so the caller can keep it as the reason for the failure.
int XuTCPIP::connectAddress(int fd, const sockaddr *address, unsigned length) {
    if (::connect(fd, address, socklen_t(length)) == 0)
        return 0;
    if (errno != EINTR)
        return errno;
    // Interrupted: the connect goes on by itself; wait for its outcome.
    pollfd p{fd, POLLOUT, 0};
    int rc;
    do
        rc = poll(&p, 1, -1);
    while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return errno;
    // The socket also becomes writable when the connect fails; SO_ERROR tells the two apart.
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
        return errno;
    return error;
}

int32_t XuTCPIP::connect(uint16_t port, const char16_t *hostW, const char *hostA, const char16_t *portText) {
    const bool report = errorReporting_ != 0;
    if ((port == 0 && !portText) || !((hostW && hostW[0]) || (hostA && hostA[0]))) {
        if (report)
            postNet(XU_MSG_SOCK_NO_TARGET, 0, nullptr, true);
        return XU_SOCK_ERROR;
    }
    if (hostW)
        hostW = skipBlanksW(hostW);
    if (hostA)
        hostA = skipBlanks(hostA);
    // hostW takes precedence whenever it is not null. Without it, the first check has already
    // proved that hostA is not null, so it can be read here.
    if ((hostW && !*hostW) || (!hostW && !*hostA)) {
        if (report)
            postNet(XU_MSG_SOCK_NO_HOST, 0, "empty host name", true);
        return XU_SOCK_ERROR;
    }
    // The text before an '@' can replace the port: for "5000@x" the scan stops at 4 and those four
    // characters are parsed. Without an '@', or when parsing fails, the port argument stands.
    if (portText) {
        XUSIZE_T at = 0;
        while (portText[at] && portText[at] != u'@')
            ++at;
        uint16_t parsed = 0;
        if (portText[at] == u'@' && parseUInt16NW(portText, at, &parsed) == 0)
            port = parsed;
    }

    // A transport that is still open is released first, so its descriptor is not lost.
    releaseHandle();

    char *hostUtf8 = nullptr;
    const char *host = hostA;
    if (hostW) {
        size_t n = bosUtf16ToUtf8(hostW, -1, nullptr, 0);
        hostUtf8 = static_cast<char *>(bosAlloc(n + 1));
        if (!hostUtf8)
            return XU_SOCK_ERROR;
        bosUtf16ToUtf8(hostW, -1, hostUtf8, n);
        hostUtf8[n] = 0;
        host = hostUtf8;
    }
    rememberHost(host);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    // No service is given, so the returned addresses carry no port; it is filled in for each one
    // before connecting.
    int rc = getaddrinfo(host, nullptr, &hints, &list);
    if (rc != 0 || !list) {
        if (report) {
            char detail[600];
            const char *why = rc == EAI_SYSTEM ? std::strerror(errno) : rc ? gai_strerror(rc) : "no address";
            // Capping the host at 500 characters leaves room in the buffer for the reason after
            // it.
            std::snprintf(detail, sizeof detail, "%.500s: %s", host, why);
            postNet(XU_MSG_SOCK_SYSTEM, rc == EAI_SYSTEM ? errno : rc, detail, true);
        }
        if (list)
            freeaddrinfo(list);
        bosFree(hostUtf8);
        return XU_SOCK_ERROR;
    }

    int lastError = 0;
    // Each address gets a fresh socket of its own family. A failure moves on to the next address,
    // and only the last error is reported.
    for (addrinfo *a = list; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        applySocketOptions(fd);
        // Buffer sizes are set before connecting because TCP settles its window scaling during the
        // connection handshake.
        sizeBuffer(fd, SO_RCVBUF, desiredReceiveBuffer_, &actualReceiveBuffer_, XU_LOG_RCVBUF_CHANGED,
                   XU_LOG_RCVBUF_FAILED, XU_LOG_RCVBUF_IS);
        sizeBuffer(fd, SO_SNDBUF, desiredSendBuffer_, &actualSendBuffer_, XU_LOG_SNDBUF_CHANGED,
                   XU_LOG_SNDBUF_FAILED, XU_LOG_SNDBUF_IS);
        if (a->ai_family == AF_INET || a->ai_family == AF_INET6) {
            if (a->ai_family == AF_INET)
                reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_port = htons(port);
            else
                reinterpret_cast<sockaddr_in6 *>(a->ai_addr)->sin6_port = htons(port);
            lastError = connectAddress(fd, a->ai_addr, a->ai_addrlen);
            if (lastError == 0) {
                freeaddrinfo(list);
                bosFree(hostUtf8);
                fd_ = fd;
                connected_ = 1;
                return XU_SOCK_OK;
            }
        }
        ::close(fd);
    }
    freeaddrinfo(list);
    if (report) {
        char detail[600];
        std::snprintf(detail, sizeof detail, "%.500s:%u: %s", host, unsigned(port),
                      lastError ? std::strerror(lastError) : "no usable address");
        postNet(XU_MSG_SOCK_NO_HOST, 0, detail, true);
    }
    bosFree(hostUtf8);
    return XU_SOCK_ERROR;
}

void XuTCPIP::dropSocket() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    connected_ = 0;
}

int32_t XuTCPIP::close() {
    if (fd_ < 0) {
        connected_ = 0;
        return XU_SOCK_OK;
    }
    // The descriptor is gone after close() even when it reports an error; never close it twice.
    int rc = ::close(fd_);
    // errno is saved at once, before later calls can overwrite it.
    int error = errno;
    bool wasConnected = connected_ != 0;
    fd_ = -1;
    connected_ = 0;
    // An interrupted close counts as success, and so does an error on a connection already known
    // to be lost.
    if (rc != 0 && wasConnected && error != EINTR) {
        reportError(XU_SOCK_ERROR, error);
        return XU_SOCK_ERROR;
    }
    return XU_SOCK_OK;
}

void XuTCPIP::releaseHandle() { dropSocket(); }

// A send or receive that failed: a connection the peer or the network dropped is lost for good.
int32_t XuTCPIP::transferFailed(int error) {
    // Only a lost connection clears connected_; after another error the transport still counts as
    // connected.
    if (isLost(error)) {
        connected_ = 0;
        reportError(XU_SOCK_LOST, 0);
        return XU_SOCK_LOST;
    }
    reportError(XU_SOCK_ERROR, error);
    return XU_SOCK_ERROR;
}

int32_t XuTCPIP::send(const void *data, uint64_t size, int32_t outOfBand) {
    if (fd_ < 0) {
        connected_ = 0;
        reportError(XU_SOCK_LOST, 0);
        return XU_SOCK_LOST;
    }
    if (size > kMaxTransfer) {
        reportError(XU_SOCK_ERROR, -1);
        return XU_SOCK_ERROR;
    }
    const bool logging = isPacketLogging();
    uint64_t start = logging ? ticksNow() : 0;
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE, which isLost() recognises,
    // instead of a SIGPIPE that could end the process.
    const int flags = MSG_NOSIGNAL | (outOfBand || sendOutOfBand_ ? MSG_OOB : 0);
    const char *p = static_cast<const char *>(data);
    uint64_t left = size;
    int error = 0;
    // A blocking send takes everything unless a signal cuts it short; the rest goes after it.
    while (left) {
        ssize_t n = ::send(fd_, p, left, flags);
        // An error after a partial send fails the whole call; the caller is not told how many
        // bytes went out.
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        p += n;
        left -= uint64_t(n);
    }
    if (logging)
        logPacket(static_cast<const uint8_t *>(data), int32_t(size), XU_LOG_SEND, ticksNow() - start, 0);
    if (error) {
        return transferFailed(error);
    }
    return XU_SOCK_OK;
}

// The limit is kept as a point on the monotonic clock, so signals cannot stretch it: a 2 s wait
// interrupted after 0.5 s resumes with 1.5 s.
int XuTCPIP::pollReadable(XuWait wait) {
    timespec left = toTimespec(wait);
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += left.tv_sec;
    deadline.tv_nsec += left.tv_nsec;
    // Nanoseconds must stay below one second: 0.7 s plus 0.6 s carries into 1 s and 300000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        pollfd p{fd_, POLLIN | POLLPRI, 0};
        int rc = ppoll(&p, 1, &left, nullptr);
        if (rc > 0) {
            // poll counts a bad descriptor as a ready one, so it has to be turned into a failure
            // here.
            if (p.revents & POLLNVAL) {
                errno = EBADF;
                return -1;
            }
            return 1; // data, or a hang-up or error that the read reports
        }
        if (rc == 0)
            return 0;
        if (errno != EINTR)
            return -1;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        int64_t ns =
            (int64_t(deadline.tv_sec) - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
        if (ns <= 0)
            return 0;
        left = timespec{time_t(ns / 1000000000LL), long(ns % 1000000000LL)};
    }
}

int32_t XuTCPIP::waitReadable() {
    if (fd_ < 0) {
        connected_ = 0;
        reportError(XU_SOCK_LOST, 0);
        return XU_SOCK_LOST;
    }
    int rc = pollReadable(handshakeWait_);
    if (rc > 0)
        return XU_SOCK_OK;
    // A time-out leaves the connection state as it was, so the caller may wait again.
    if (rc == 0)
        return XU_SOCK_HANDSHAKE_TIMEOUT;
    connected_ = 0;
    reportError(XU_SOCK_LOST, 0);
    return XU_SOCK_LOST;
}

// Makes one successful read at most, so fewer bytes than asked for is normal and the caller loops
// if it needs more. The count is cleared first, so failures and time-outs leave it at 0.
int32_t XuTCPIP::receive(void *buffer, uint64_t capacity, uint64_t *received, int32_t handshake) {
    if (received)
        *received = 0;
    if (fd_ < 0) {
        connected_ = 0;
        reportError(XU_SOCK_LOST, 0);
        return XU_SOCK_LOST;
    }
    uint64_t ask = capacity;
    // The smaller limit wins: a capacity of 8192 with a piece size of 1000 asks for 1000.
    if (maxReceivePiece_ > 0 && uint64_t(maxReceivePiece_) < ask)
        ask = uint64_t(maxReceivePiece_);
    if (ask > kMaxTransfer)
        ask = kMaxTransfer;
    if (ask == 0)
        return XU_SOCK_OK; // an empty read would look like the peer's close
    // A handshake read uses the handshake wait even if a receive time-out is set. With neither,
    // recv blocks until data, a close or an error.
    if (handshake || !receiveTimeout_.isZero()) {
        int rc = pollReadable(handshake ? handshakeWait_ : receiveTimeout_);
        if (rc == 0)
            return handshake ? XU_SOCK_HANDSHAKE_TIMEOUT : XU_SOCK_TIMEOUT;
        if (rc < 0) {
            connected_ = 0;
            reportError(XU_SOCK_LOST, 0);
            return XU_SOCK_LOST;
        }
    }
    const bool logging = isPacketLogging();
    uint64_t start = logging ? ticksNow() : 0;
    ssize_t n;
    do
        n = ::recv(fd_, buffer, ask, 0);
    while (n < 0 && errno == EINTR);
    int error = n < 0 ? errno : 0;
    uint64_t elapsed = logging ? ticksNow() - start : 0;
    if (n < 0)
        return transferFailed(error);
    // Since at least one byte was asked for, zero means that the peer has closed its side; it is
    // reported as a lost connection.
    if (n == 0) {
        connected_ = 0;
        reportError(XU_SOCK_LOST, 0);
        return XU_SOCK_LOST;
    }
    if (received)
        *received = uint64_t(n);
    if (logging)
        logPacket(static_cast<const uint8_t *>(buffer), int32_t(n), XU_LOG_RECEIVE, elapsed, int32_t(ask));
    return XU_SOCK_OK;
}
