// Shared pieces of the fetch-path benchmarks: the thread's error list for the run, a socket that
// replays one recorded reply, and big-endian Int32 bytes.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "channelsocket.h"
#include "protocolconstants.h"
#include "xuerror.h"

namespace benchloop {

struct ErrorListScope {
    ErrorListScope() { pushThreadErrorList(&list); }
    ~ErrorListScope() { popThreadErrorList(); }
    XuErrorList list;
};

// Replays one reply over and over, at most 64 KB per receive like a TCP socket.
class LoopSocket : public ChannelSocket {
public:
    explicit LoopSocket(const std::string &bytes) : bytes_(bytes) {}
    int32_t send(const void *, uint64_t) override { return 0; }
    int32_t receive(void *buffer, uint64_t capacity, uint64_t *received, int32_t) override {
        uint64_t n = std::min<uint64_t>({capacity, bytes_.size() - at_, 65536});
        std::memcpy(buffer, bytes_.data() + at_, n);
        at_ = (at_ + n) % bytes_.size();
        *received = n;
        return 0;
    }
    void useConnectionTimeout() override {}
    void useLoginTimeout() override {}
    void useQueryTimeout(int64_t) override {}
    int32_t timeoutMode() const override { return kTimeoutNone; }

private:
    std::string bytes_;
    uint64_t at_ = 0;
};

inline std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A reply of `rows` DataRow messages with this body, then CommandComplete and ReadyForQuery.
inline std::string dataRowsReply(const std::string &row, int rows) {
    std::string message(1, 'D');
    message.append(be32(uint32_t(row.size() + 4)));
    message.append(row);
    std::string out;
    for (int i = 0; i < rows; ++i)
        out.append(message);
    out.push_back('C');
    out.append(be32(15));
    out.append("SELECT 100");
    out.push_back(char(0));
    out.push_back('Z');
    out.append(be32(5));
    out.push_back('I');
    return out;
}

} // namespace benchloop
