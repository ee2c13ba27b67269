// The wire reader on the fetch path: DataRow messages of a large reply read from memory in
// socket-sized pieces, values taken in place (peekBytes) or copied (readBytes).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "benchloop.h"
#include "channelsocket.h"
#include "protocolconstants.h"
#include "serverchannel.h"
#include "xuerror.h"

using namespace benchloop;

namespace {

// A reply of `rows` DataRows with five columns of the given widths.
std::string reply(int rows) {
    // The body is 2 + 5 * 4 + 55 = 77 bytes and a message 82, so 1000 rows exceed the 64 KB the
    // socket gives at once and some row is split between two receives.
    const int widths[] = {4, 8, 12, 30, 1};
    std::string row;
    row.push_back(char(0));
    row.push_back(char(5));
    for (int w : widths) {
        row.append(be32(uint32_t(w)));
        row.append(size_t(w), 'x');
    }
    return dataRowsReply(row, rows);
}

// Each iteration takes one message. The two closing messages of a reply use up iterations too, but
// only DataRows are counted as items.
void readRows(benchmark::State &state, bool inPlace) {
    ErrorListScope scope;
    LoopSocket socket(reply(1000));
    ServerChannel *channel = openServerChannel(&socket, 65536);
    // Must hold the widest column, 30 bytes here, since readBytes copies the whole value into it.
    char value[64];
    int64_t rows = 0;
    for (auto _ : state) {
        int32_t r = channel->processNextMessage();
        if (r == kChanOk && channel->messageType() == kMsgDataRow) {
            for (int c = 0; c < channel->columnCount; ++c) {
                int32_t n = 0;
                // The length has to be read first and exactly that many bytes taken after it, or
                // the next readInt32 would start inside a value.
                channel->readInt32(&n);
                if (inPlace) {
                    const uint8_t *data = nullptr;
                    uint64_t got = 0;
                    channel->peekBytes(uint64_t(n), &data, &got);
                    benchmark::DoNotOptimize(data);
                } else {
                    channel->readBytes(value, uint64_t(n));
                    benchmark::DoNotOptimize(value);
                }
            }
            ++rows;
        }
    }
    state.SetItemsProcessed(rows);
    // Deleted by hand while the socket, a local that the channel reads from, is still alive.
    delete channel;
}

void dataRowsInPlace(benchmark::State &state) { readRows(state, true); }
void dataRowsCopied(benchmark::State &state) { readRows(state, false); }
BENCHMARK(dataRowsInPlace);
BENCHMARK(dataRowsCopied);

// Leaves the row bodies unread, so each call must first get past what remains of the previous
// message. This gives the cost of framing alone, to set against the runs that take the values.
void skipWholeRows(benchmark::State &state) {
    ErrorListScope scope;
    LoopSocket socket(reply(1000));
    ServerChannel *channel = openServerChannel(&socket, 65536);
    for (auto _ : state)
        benchmark::DoNotOptimize(channel->processNextMessage());
    delete channel;
}
BENCHMARK(skipWholeRows);

} // namespace
