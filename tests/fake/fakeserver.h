// A scripted fake server for the unit tests of the wire protocol: recorded byte streams served
// from memory, and a listener thread on 127.0.0.1 that plays a script against a real socket.
// It covers what a real server cannot be made to send: other authentication methods, a
// ParAccel start-up, malformed and truncated messages, silence.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "channelpeers.h"
#include "channelsocket.h"
#include "protocolconstants.h"
#include "servermessages.h"
#include "xumemorybuffer.h"
#include "xuresmod.h"

namespace fake {

// The message texts and SQLSTATEs come from the built resource library.
struct ResourceLibrary {
    // The folder has to be set before the load that uses it.
    ResourceLibrary() {
        setResourceModuleFolder(GP_DRIVER_DIR);
        loadResourceModule();
    }
    ~ResourceLibrary() { unloadResourceModule(); }
};
// One object for the whole test program, as inline variables are shared between translation units.
// Its constructor loads the texts during static initialisation, and its destructor unloads them at
// exit.
inline ResourceLibrary resourceLibrary;

// ---- Building backend bytes ----

inline std::string int16be(int v) { return std::string{char((v >> 8) & 0xFF), char(v & 0xFF)}; }
inline std::string int32be(int64_t v) {
    // Keeps the low 32 bits, so both sizes and -1 can be passed; -1 becomes four FF bytes.
    uint32_t u = uint32_t(v);
    return std::string{char(u >> 24), char((u >> 16) & 0xFF), char((u >> 8) & 0xFF), char(u & 0xFF)};
}
// The NUL is added as a counted string, because a "\0" literal would be read as empty.
inline std::string cstr(const std::string &s) { return s + std::string(1, '\0'); }
inline std::string msg(char type, const std::string &body) {
    // The length covers its own four bytes and the body but not the type: a body of one byte gives
    // 5.
    return std::string(1, type) + int32be(body.size() + 4) + body;
}

inline std::string ready(char status = 'I') { return msg('Z', std::string(1, status)); }
inline std::string complete(const std::string &tag) { return msg('C', cstr(tag)); }
// The code comes first, and extra holds whatever bytes the authentication method puts after it.
inline std::string auth(int code, const std::string &extra = "") { return msg('R', int32be(code) + extra); }
inline std::string param(const std::string &name, const std::string &value) {
    return msg('S', cstr(name) + cstr(value));
}
inline std::string keyData(int32_t pid, int32_t key) { return msg('K', int32be(pid) + int32be(key)); }
// One text column per name.
inline std::string rowDescription(const std::vector<std::string> &names) {
    // The column count leads. Each column is then its name with a NUL and 18 bytes of fixed
    // description, the same for every column.
    std::string body = int16be(int(names.size()));
    for (const std::string &n : names)
        body += cstr(n) + int32be(0) + int16be(0) + int32be(25) + int16be(-1) + int32be(-1) + int16be(0);
    return msg('T', body);
}
// Values; "\x01NULL" stands for a NULL.
inline std::string dataRow(const std::vector<std::string> &values) {
    // A NULL is a length of -1 with no bytes after it, which keeps it apart from an empty string
    // of length 0.
    std::string body = int16be(int(values.size()));
    for (const std::string &v : values)
        body += v == "\x01NULL" ? int32be(-1) : int32be(v.size()) + v;
    return msg('D', body);
}
// Fields as (type, value) pairs.
inline std::string serverMessage(char type, const std::vector<std::pair<char, std::string>> &fields) {
    std::string body;
    for (const auto &f : fields)
        body += std::string(1, f.first) + cstr(f.second);
    // The extra NUL ends the field list; each value already has one of its own.
    return msg(type, body + std::string(1, '\0'));
}
inline std::string error(const std::string &state, const std::string &text) {
    return serverMessage('E', {{'S', "ERROR"}, {'C', state}, {'M', text}});
}
inline std::string notice(const std::string &state, const std::string &text) {
    return serverMessage('N', {{'S', "NOTICE"}, {'C', state}, {'M', text}});
}

// ---- A socket over bytes in memory ----

// Serves the incoming bytes in the given pieces (each receive returns at most one piece); at the
// end it reports the peer closed (posting 08S01 as the transport does) or a time-out.
class MemorySocket : public ChannelSocket {
public:
    enum End { kClosed, kTimeout };
    MemorySocket() = default;
    MemorySocket(const std::string &bytes, size_t piece = 0, End end = kClosed) { load(bytes, piece, end); }

    // Starts the incoming side afresh. The bytes sent, the counters and the queued replies stay as
    // they were, so a test can load more in the middle of a conversation.
    void load(const std::string &bytes, size_t piece = 0, End end = kClosed) {
        pieces.clear();
        next = 0;
        offset = 0;
        this->end = end;
        // A piece size of zero delivers everything at once. Otherwise the last piece may be
        // shorter: 10 bytes by 4 come as 4, 4 and 2.
        if (!piece)
            piece = bytes.size() ? bytes.size() : 1;
        for (size_t i = 0; i < bytes.size(); i += piece)
            pieces.push_back(bytes.substr(i, piece));
    }
    // Split points of the pieces, as byte offsets.
    void loadSplit(const std::string &bytes, const std::vector<size_t> &cuts, End end = kClosed) {
        pieces.clear();
        next = 0;
        offset = 0;
        this->end = end;
        size_t from = 0;
        for (size_t cut : cuts) {
            // Cuts must ascend. One that is not past the previous cut, or not inside the bytes, is
            // ignored. "abcdef" cut at 2 and 4 is served as ab, cd and ef.
            if (cut > from && cut < bytes.size()) {
                pieces.push_back(bytes.substr(from, cut - from));
                from = cut;
            }
        }
        // The rest is added without a test, so empty bytes make one empty piece, which a receive
        // reports as success with 0 bytes.
        pieces.push_back(bytes.substr(from));
    }

    int32_t send(const void *data, uint64_t size) override {
        ++sendCalls;
        // A failing send is counted, but it records no bytes and releases no reply.
        if (failSends)
            return failSends;
        sent.append(static_cast<const char *>(data), size);
        // A reply exists only once its request has gone out.
        if (!repliesOnSend.empty()) {
            // One reply is released for each successful call, however many messages the call
            // carries.
            pieces.push_back(repliesOnSend.front());
            repliesOnSend.erase(repliesOnSend.begin());
        }
        return 0;
    }
    int32_t receive(void *buffer, uint64_t capacity, uint64_t *received, int32_t polling) override {
        ++receiveCalls;
        *received = 0;
        // All pieces are used up. Polling is answered first with -3, nothing there yet, so the
        // chosen end shows only to a blocking receive. -2 is the time-out and -13 the closed
        // connection, the one result that also posts a diagnostic.
        if (next >= pieces.size()) {
            if (polling)
                return -3;
            if (end == kTimeout)
                return -2;
            postCodeMessage(kCodeCommunicationLink, 0, 0);
            return -13;
        }
        const std::string &p = pieces[next];
        // Never crosses into the next piece. What does not fit stays for the next call, which goes
        // on from offset.
        uint64_t n = std::min<uint64_t>(capacity, p.size() - offset);
        std::memcpy(buffer, p.data() + offset, n);
        offset += n;
        if (offset == p.size()) {
            ++next;
            offset = 0;
        }
        *received = n;
        // Records the room offered, not the bytes delivered, so a test can see how large a buffer
        // the reader used.
        largestReceive = std::max(largestReceive, capacity);
        return 0;
    }
    // The three mode switches only record what was asked for; no time passes in this socket.
    void useConnectionTimeout() override { mode = kTimeoutConnection; }
    void useLoginTimeout() override {
        mode = kTimeoutLogin;
        ++loginTimeoutCalls;
    }
    void useQueryTimeout(int64_t seconds) override {
        mode = kTimeoutQuery;
        querySeconds = seconds;
    }
    int32_t timeoutMode() const override { return mode; }

    std::vector<std::string> pieces;
    // Moved to the end of the incoming pieces one at a time by send, in this order.
    std::vector<std::string> repliesOnSend;
    size_t next = 0;
    size_t offset = 0;
    End end = kClosed;
    std::string sent;
    // When nonzero, every send returns this value as its result.
    int32_t failSends = 0;
    int sendCalls = 0;
    int receiveCalls = 0;
    uint64_t largestReceive = 0;
    int32_t mode = kTimeoutConnection;
    int64_t querySeconds = 0;
    int loginTimeoutCalls = 0;
};

// ---- A socket over a real TCP connection ----

// Poll-based receive with a time-out in milliseconds, as the transport behaves.
class LoopbackSocket : public ChannelSocket {
public:
    // Takes over the descriptor, which the destructor closes; the caller must not close it as
    // well.
    explicit LoopbackSocket(int fd, int timeoutMs = 2000) : fd_(fd), timeoutMs_(timeoutMs) {}
    ~LoopbackSocket() override {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int32_t send(const void *data, uint64_t size) override {
        const char *p = static_cast<const char *>(data);
        // A send may take only part of the data, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test program.
        while (size) {
            ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                postCodeMessage(kCodeCommunicationLink, 0, 0);
                return -13;
            }
            p += n;
            size -= uint64_t(n);
        }
        return 0;
    }
    int32_t receive(void *buffer, uint64_t capacity, uint64_t *received, int32_t polling) override {
        *received = 0;
        pollfd pfd{fd_, POLLIN, 0};
        // Polling looks once without waiting. The same empty result is therefore -3 when polling
        // and -2 after a full wait.
        int r = ::poll(&pfd, 1, polling ? 0 : timeoutMs_);
        if (r == 0)
            return polling ? -3 : -2;
        ssize_t n = ::recv(fd_, buffer, capacity, 0);
        // Zero bytes means that the peer has closed, which is reported just like a failure.
        if (n <= 0) {
            postCodeMessage(kCodeCommunicationLink, 0, 0);
            return -13;
        }
        *received = uint64_t(n);
        return 0;
    }
    // The modes are recorded for timeoutMode and nothing else; the wait stays at the time-out
    // given to the constructor.
    void useConnectionTimeout() override { mode_ = kTimeoutConnection; }
    void useLoginTimeout() override { mode_ = kTimeoutLogin; }
    void useQueryTimeout(int64_t) override { mode_ = kTimeoutQuery; }
    int32_t timeoutMode() const override { return mode_; }

private:
    int fd_;
    int timeoutMs_;
    int32_t mode_ = kTimeoutConnection;
};

// ---- The scripted server ----

// What the client sent, as the server read it.
struct Received {
    char type = 0; // 0 for an untyped packet (start-up, SSL request)
    std::string body;
};

// A listener on 127.0.0.1 that accepts one connection and plays the script on its thread. Each
// step reads from or writes to the client; the transcript keeps what was read.
class ScriptedServer {
public:
    using Step = std::function<bool(ScriptedServer &)>;

    explicit ScriptedServer(std::vector<Step> script) : script_(std::move(script)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port, which getsockname reads back below. Tests
        // running side by side do not collide.
        a.sin_port = 0;
        int on = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(listen_, 1);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, once the socket listens and the port is known. A client can connect as
        // soon as the constructor returns, even before the thread reaches accept.
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedServer() {
        // The thread uses both sockets, so it has to end before they are closed.
        if (thread_.joinable())
            thread_.join();
        if (peer_ >= 0)
            ::close(peer_);
        ::close(listen_);
    }

    // A connected client socket.
    int connectClient() const {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port_);
        // The caller owns the descriptor returned; -1 means that no connection was made.
        if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    uint16_t port() const { return port_; }
    // Call this before looking at transcript or completed: the server thread writes them without a
    // lock. A second call does nothing.
    void join() {
        if (thread_.joinable())
            thread_.join();
    }

    // Steps.
    static Step readUntyped() {
        return [](ScriptedServer &s) {
            std::string len;
            if (!s.readExact(4, len))
                return false;
            // The length counts its own four bytes, so 8 announces a body of 4.
            uint32_t n =
                (uint8_t(len[0]) << 24) | (uint8_t(len[1]) << 16) | (uint8_t(len[2]) << 8) | uint8_t(len[3]);
            std::string body;
            // A length below 4 would wrap around in the subtraction and ask for a body of nearly 4
            // GB.
            if (n < 4 || !s.readExact(n - 4, body))
                return false;
            s.transcript.push_back({0, body});
            return true;
        };
    }
    static Step readMessage() {
        return [](ScriptedServer &s) {
            std::string head;
            // One type byte and four of length. The length leaves out the type, so the body is
            // again 4 shorter than the length says.
            if (!s.readExact(5, head))
                return false;
            uint32_t n = (uint8_t(head[1]) << 24) | (uint8_t(head[2]) << 16) | (uint8_t(head[3]) << 8) |
                         uint8_t(head[4]);
            std::string body;
            if (n < 4 || !s.readExact(n - 4, body))
                return false;
            s.transcript.push_back({head[0], body});
            return true;
        };
    }
    static Step send(std::string bytes) {
        // The lambda keeps its own copy of the bytes, since it runs later on the server's thread.
        // The step fails unless a single call takes them all.
        return [bytes](ScriptedServer &s) {
            return ::send(s.peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
        };
    }
    static Step closeConnection() {
        return [](ScriptedServer &s) {
            ::shutdown(s.peer_, SHUT_RDWR);
            return true;
        };
    }
    // Waits until the client closes (or the time passes) without sending anything.
    static Step staySilent(int ms) {
        return [ms](ScriptedServer &s) {
            // Also wakes early when the client sends something. Nothing is read, so those bytes
            // remain for the next step, and the script goes on in either case.
            pollfd pfd{s.peer_, POLLIN, 0};
            ::poll(&pfd, 1, ms);
            return true;
        };
    }

    std::vector<Received> transcript;
    bool completed = false;

private:
    bool readExact(size_t n, std::string &out) {
        out.resize(n);
        size_t got = 0;
        while (got < n) {
            pollfd pfd{peer_, POLLIN, 0};
            // The five seconds apply to each wait for more bytes, not to the whole read. A silent
            // client thus ends the script instead of hanging the test.
            if (::poll(&pfd, 1, 5000) <= 0)
                return false;
            ssize_t r = ::recv(peer_, &out[got], n - got, 0);
            if (r <= 0)
                return false;
            got += size_t(r);
        }
        return true;
    }
    void run() {
        pollfd pfd{listen_, POLLIN, 0};
        // Without a client the thread gives up after five seconds, so that join and the destructor
        // return.
        if (::poll(&pfd, 1, 5000) <= 0)
            return;
        peer_ = ::accept(listen_, nullptr, nullptr);
        if (peer_ < 0)
            return;
        for (Step &step : script_) {
            // The first step that fails ends the script and leaves completed false, which is how a
            // test tells a full run from a broken one.
            if (!step(*this))
                return;
        }
        completed = true;
    }

    std::vector<Step> script_;
    int listen_ = -1;
    int peer_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// ---- The connection side ----

class FakeConnection : public ChannelConnection {
public:
    CodePageConverterSet *converters() override { return converterSet; }
    int hasUserId() const override { return hasUser; }
    int revealUserId(XuMemoryBuffer *plain) override { return reveal(user, plain); }
    int revealPassword(XuMemoryBuffer *plain) override { return reveal(password, plain); }
    const char16_t *databaseName() const override { return database.c_str(); }
    int64_t encodingCodeForName(const char *name) const override {
        // Names other than these three give 0.
        std::string n = name;
        return n == "UTF8" ? 106 : n == "LATIN1" ? 4 : n == "SQL_ASCII" ? 3 : 0;
    }
    int transactionOpen() const override { return inTransaction; }
    int transactionErrorBehavior() const override { return errorBehavior; }
    int rollbackTransaction() override {
        // Counted and marked as done, with nothing sent to a server; it cannot fail.
        ++rollbacks;
        inTransaction = 0;
        return 0;
    }
    ServerChannel *currentChannel() const override { return current; }
    void setCurrentChannel(ServerChannel *channel) override { current = channel; }
    ChannelSocket *channelSocket() override { return socket; }
    uint32_t channelBufferSize() const override { return bufferSize; }

    // These pointers are not owned: the test sets them and keeps their objects alive as long as
    // the connection is used.
    CodePageConverterSet *converterSet = nullptr;
    ServerChannel *current = nullptr;
    ChannelSocket *socket = nullptr;
    uint32_t bufferSize = 65536;

    int hasUser = 1;
    std::u16string user = u"alice";
    std::u16string password = u"secret";
    std::u16string database;
    // When nonzero, revealing the user id and the password both fail.
    int failReveal = 0;
    int inTransaction = 0;
    int errorBehavior = 0;
    int rollbacks = 0;

private:
    int reveal(const std::u16string &text, XuMemoryBuffer *plain) {
        // The buffer must be allocated before plainText is used. The size is in characters here
        // and in bytes for the copy below, at two bytes each.
        if (failReveal || plain->allocatePlain(text.size()))
            return 1;
        std::memcpy(plain->plainText(), text.data(), text.size() * 2);
        return 0;
    }
};

} // namespace fake
