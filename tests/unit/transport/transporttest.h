// Shared pieces of the transport tests: an in-process loopback peer and diagnostics checks.
#pragma once

#include "../platform/platformtest.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// A listener on 127.0.0.1 whose one accepted connection runs a script on a thread of its own.
class LoopbackPeer {
public:
    using Script = std::function<void(int fd)>;

    explicit LoopbackPeer(Script script) : script_(std::move(script)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        ::listen(listener_, 4);
        thread_ = std::thread([this] {
            // The peer writes without MSG_NOSIGNAL (OpenSSL); a client that left must not kill the test.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            // Never wait for ever: a test that does not connect ends the peer after 10 s.
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)
                return;
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0)
                return;
            script_(fd);
            ::close(fd);
        });
    }
    ~LoopbackPeer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    uint16_t port = 0;

private:
    Script script_;
    int listener_ = -1;
    std::thread thread_;
};

// A port on which nothing listens.
inline uint16_t closedPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// Reads exactly n bytes (or until the peer closes or 5 s pass).
inline std::string readExactly(int fd, size_t n) {
    std::string out;
    char buf[4096];
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            break;
        ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (got <= 0)
            break;
        out.append(buf, size_t(got));
    }
    return out;
}

inline void sendAll(int fd, const std::string &data) {
    size_t at = 0;
    while (at < data.size()) {
        ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        at += size_t(n);
    }
}

class TransportTest : public PlatformTest {
protected:
    // The record of message number, or null.
    bool find(unsigned message, BosDiagView *out) const {
        for (int i = 0; bosDiagAt(i, out); ++i)
            if (out->message == message)
                return true;
        return false;
    }
    void expectRecord(unsigned message, const char *state, unsigned code) const {
        BosDiagView v;
        ASSERT_TRUE(find(message, &v)) << "no record " << message << "; first: " << textOf(0);
        EXPECT_STREQ(v.sqlState, state) << message;
        if (code) {
            EXPECT_EQ(v.internalCode, code) << message;
        }
        EXPECT_FALSE(v.warning);
    }
};

inline double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}
