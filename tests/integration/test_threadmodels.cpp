// Thread-protection models through the Driver Manager: two threads on two connections overlap or
// serialise as THREADCAPABILITY and ApplicationUsingThreads say. A relay in this process stands
// between the driver and the server and holds the traffic of connection A, so A's call stays in
// flight inside the driver for as long as the test wants; a call on B then either reaches the
// relay (the calls overlap) or does not (they serialise). Every wait is bounded.
#include "odbcharness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace gptest;
using namespace std::chrono_literals;

namespace {

// A TCP relay on 127.0.0.1 with one session per accepted connection, in accept order. A held
// session keeps what the driver sends (and counts it) instead of passing it to the server.
class Relay {
public:
    ~Relay() { stop(); }

    bool start(const std::string &host, const std::string &port) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
            return false;
        server_ = *reinterpret_cast<sockaddr_in *>(found->ai_addr);
        freeaddrinfo(found);
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof local;
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
            listen(listen_, 8) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr *>(&local), &size) != 0 ||
            pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        port_ = ntohs(local.sin_port);
        thread_ = std::thread([this] { run(); });
        return true;
    }

    int port() const { return port_; }

    // Closes every socket, so a driver call waiting on the server fails instead of hanging.
    void stop() {
        if (thread_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                stopping_ = true;
            }
            poke();
            thread_.join();
        }
        for (Session &s : sessions_) {
            close(s.client);
            close(s.server);
        }
        sessions_.clear();
        for (int *fd : {&listen_, &wake_[0], &wake_[1]}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
    }

    void hold(size_t session, bool on) {
        {
            std::lock_guard lock(mutex_);
            if (session < sessions_.size())
                sessions_[session].held = on;
        }
        poke();
    }

    // Sessions accepted so far.
    size_t count() {
        std::lock_guard lock(mutex_);
        return sessions_.size();
    }

    // Bytes the driver has sent on the session so far (0 for a session not yet accepted).
    size_t sent(size_t session) {
        std::lock_guard lock(mutex_);
        return session < sessions_.size() ? sessions_[session].fromClient : 0;
    }

    // True once the driver has sent more than `mark` bytes on the session within the limit.
    bool sentMoreThan(size_t session, size_t mark, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(
            lock, limit, [&] { return session < sessions_.size() && sessions_[session].fromClient > mark; });
    }

private:
    struct Session {
        int client = -1;
        int server = -1;
        size_t fromClient = 0;
        bool held = false;
        bool clientEof = false;
        bool serverEof = false;
        std::string pending; // held bytes, sent on release
    };

    void poke() {
        char c = 1;
        if (wake_[1] >= 0)
            (void)!write(wake_[1], &c, 1);
    }

    static void sendAll(int fd, const char *data, size_t n) {
        while (n > 0) {
            ssize_t k = send(fd, data, n, MSG_NOSIGNAL);
            if (k <= 0)
                return;
            data += k;
            n -= size_t(k);
        }
    }

    void accept1() {
        int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (server < 0 || connect(server, reinterpret_cast<sockaddr *>(&server_), sizeof server_) != 0) {
            close(client);
            if (server >= 0)
                close(server);
            return;
        }
        Session s;
        s.client = client;
        s.server = server;
        sessions_.push_back(std::move(s));
    }

    void run() {
        char buffer[16384];
        for (;;) {
            std::vector<pollfd> fds{{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            std::vector<std::pair<size_t, bool>> owners{{0, false}, {0, false}}; // session, from client
            {
                std::lock_guard lock(mutex_);
                if (stopping_)
                    return;
                for (size_t k = 0; k < sessions_.size(); ++k) {
                    Session &s = sessions_[k];
                    if (!s.held && !s.pending.empty()) {
                        sendAll(s.server, s.pending.data(), s.pending.size());
                        s.pending.clear();
                    }
                    if (!s.clientEof) {
                        fds.push_back({s.client, POLLIN, 0});
                        owners.push_back({k, true});
                    }
                    if (!s.serverEof) {
                        fds.push_back({s.server, POLLIN, 0});
                        owners.push_back({k, false});
                    }
                }
            }
            if (poll(fds.data(), fds.size(), 200) < 0)
                continue;
            std::lock_guard lock(mutex_);
            if (fds[1].revents)
                while (read(wake_[0], buffer, sizeof buffer) > 0) {
                }
            if (fds[0].revents & POLLIN)
                accept1();
            for (size_t i = 2; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                Session &s = sessions_[owners[i].first];
                bool fromClient = owners[i].second;
                ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    // One side closed: pass the end on and stop reading that side.
                    shutdown(fromClient ? s.server : s.client, SHUT_WR);
                    (fromClient ? s.clientEof : s.serverEof) = true;
                    continue;
                }
                if (!fromClient) {
                    sendAll(s.client, buffer, size_t(n));
                    continue;
                }
                s.fromClient += size_t(n);
                if (s.held)
                    s.pending.append(buffer, size_t(n));
                else
                    sendAll(s.server, buffer, size_t(n));
                changed_.notify_all();
            }
        }
    }

    sockaddr_in server_{};
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Session> sessions_;
    bool stopping_ = false;
};

// An ODBC call on a thread of its own, awaited with a bound. A call that never returns is left
// on its detached thread, so the test reports it instead of hanging.
class Call {
public:
    explicit Call(std::function<SQLRETURN()> fn) : state_(std::make_shared<State>()) {
        std::thread([s = state_, fn = std::move(fn)] {
            SQLRETURN rc = fn();
            std::lock_guard lock(s->mutex);
            s->rc = rc;
            s->done = true;
            s->finished.notify_all();
        }).detach();
    }

    bool wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(state_->mutex);
        return state_->finished.wait_for(lock, limit, [&] { return state_->done; });
    }

    SQLRETURN rc() {
        std::lock_guard lock(state_->mutex);
        return state_->rc;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        SQLRETURN rc = SQL_ERROR;
    };
    std::shared_ptr<State> state_;
};

// A call that sends one message to the server: the isolation level differs from the session's.
SQLRETURN setSerializable(SQLHDBC dbc) {
    return SQLSetConnectAttrW(dbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQL_TXN_SERIALIZABLE),
                              0);
}

std::string all(SQLHDBC dbc) {
    std::string s;
    for (const DiagRecord &r : diagnostics(SQL_HANDLE_DBC, dbc))
        s += r.state + " " + r.text + "\n";
    return s;
}

struct Model {
    const char *name;
    const char *options; // appended to the connection string
    bool overlap;
};
void PrintTo(const Model &m, std::ostream *os) { *os << m.name; }

// How long B's bytes may take to arrive in the overlapping models; in the serialising one, how
// long the test waits before it decides that B did not get past the guard.
constexpr auto kArrival = 1500ms;
// Upper bound of everything that has to happen (a call reaching the relay, a call returning).
constexpr auto kBound = 10s;

class ThreadModels : public ::testing::TestWithParam<Model> {};

TEST_P(ThreadModels, TwoConnectionsOverlapOrSerialise) {
    const Model &m = GetParam();
    const ServerInfo &s = server();
    Relay relay;
    ASSERT_TRUE(relay.start(s.host(), s.port()));
    // Not freed when a call never returned: a thread may still be inside the driver with them.
    auto a = std::make_unique<Connection>(), b = std::make_unique<Connection>();
    ASSERT_TRUE(a->ok() && b->ok());
    std::string target = std::string("DRIVER={") + kDriverName +
                         "};HostName=127.0.0.1;PortNumber=" + std::to_string(relay.port()) +
                         ";Database=" + s.db() + ";LogonID=" + s.get("user_md5") +
                         ";Password=" + s.get("password_md5") + ";" + m.options;
    ASSERT_TRUE(SQL_SUCCEEDED(a->driverConnect(target))) << all(a->dbc());
    const size_t sa = relay.count() - 1; // the link of A, by the time its connect returned
    ASSERT_TRUE(SQL_SUCCEEDED(b->driverConnect(target))) << all(b->dbc());
    const size_t sb = relay.count() - 1;
    ASSERT_NE(sa, sb);

    relay.hold(sa, true);
    size_t markA = relay.sent(sa), markB = relay.sent(sb);
    Call callA([dbc = a->dbc()] { return setSerializable(dbc); });
    bool aInFlight = relay.sentMoreThan(sa, markA, kBound);
    bool bArrived = false, bDoneWhileAHeld = false;
    std::unique_ptr<Call> callB;
    if (aInFlight) {
        callB = std::make_unique<Call>([dbc = b->dbc()] { return setSerializable(dbc); });
        bArrived = relay.sentMoreThan(sb, markB, m.overlap ? kBound : kArrival);
        bDoneWhileAHeld = bArrived && callB->wait(m.overlap ? kBound : kArrival);
    }
    relay.hold(sa, false);
    EXPECT_TRUE(aInFlight) << "A's call never reached the server";
    if (m.overlap) {
        EXPECT_TRUE(bArrived) << "B waited for A's call";
        EXPECT_TRUE(bDoneWhileAHeld) << "B's call did not finish while A's was in flight";
    } else {
        EXPECT_FALSE(bArrived) << "B's call ran while A's was in flight";
        // Released, A finishes and B follows.
        EXPECT_TRUE(relay.sentMoreThan(sb, markB, kBound)) << "B never ran after A finished";
    }

    bool finished = callA.wait(kBound) && (!callB || callB->wait(kBound));
    if (finished) {
        EXPECT_EQ(callA.rc(), SQL_SUCCESS) << all(a->dbc());
        if (callB) {
            EXPECT_EQ(callB->rc(), SQL_SUCCESS) << all(b->dbc());
        }
        // No lock was left behind: both connections still take calls, from another thread too.
        Call endA([dbc = a->dbc()] { return SQLDisconnect(dbc); });
        Call endB([dbc = b->dbc()] { return SQLDisconnect(dbc); });
        finished = endA.wait(kBound) && endB.wait(kBound);
        EXPECT_TRUE(finished) << "a disconnect waited for a lock that no call holds";
        if (finished) {
            EXPECT_EQ(endA.rc(), SQL_SUCCESS) << all(a->dbc());
            EXPECT_EQ(endB.rc(), SQL_SUCCESS) << all(b->dbc());
        }
    } else {
        ADD_FAILURE() << "a call did not return";
        // Closed links end a call that waits on the server; one that waits on a lock stays.
        relay.stop();
        finished = callA.wait(kBound) && (!callB || callB->wait(kBound));
    }
    if (!finished) {
        (void)a.release();
        (void)b.release();
    }
}

// ApplicationUsingThreads=0 switches the per-driver lock off for the whole process, so it comes last.
INSTANTIATE_TEST_SUITE_P(Models, ThreadModels,
                         ::testing::Values(Model{"ThreadSafe", "THREADCAPABILITY=THREADSAFE", true},
                                           Model{"ThreadPerConnection", "", true},
                                           Model{"ThreadPerDriver", "TCA=threadperdriver", false},
                                           Model{"NotUsingThreads", "THREADCAPABILITY=THREADPERDRIVER;AUT=0",
                                                 true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
