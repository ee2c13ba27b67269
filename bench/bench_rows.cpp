// Row decoding on the fetch path: DataRows of a large reply decoded into the statement's column
// slots with their per-type fix-ups, text rows and binary rows, rows that lie in the receive buffer
// and rows wider than it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "benchloop.h"
#include "channelsocket.h"
#include "dbsqlconn.h"
#include "dbsqlstmt.h"
#include "protocolconstants.h"
#include "serverchannel.h"
#include "valueslot.h"
#include "xuerror.h"

using namespace benchloop;

namespace {

// One column of the replayed row: what the decoder is told about it, and the value's bytes as they
// go over the wire, text for format 0 and binary for format 1.
struct Column {
    uint32_t oid;
    int16_t format;
    uint32_t valueClass;
    std::string value;
};

// Builds the DataRow body: a 2-byte big-endian column count, then a 4-byte length and the bytes of
// each value. The length is the string's own size, so an empty string is sent as length 0 and no
// column is null.
std::string reply(const std::vector<Column> &columns, int rows) {
    std::string row;
    row.push_back(char(columns.size() >> 8));
    row.push_back(char(columns.size()));
    for (const Column &c : columns) {
        row.append(be32(uint32_t(c.value.size())));
        row.append(c.value);
    }
    return dataRowsReply(row, rows);
}

void decodeRows(benchmark::State &state, const std::vector<Column> &columns, uint32_t bufferSize) {
    ErrorListScope scope;
    DummyEnv env;
    auto *shell = new BaseStubConnection(&env);
    auto *conn = new DbSqlConnection(&env);
    // conn is handed to shell here, and only shell is deleted at the end.
    shell->attachConnection(conn);
    conn->serverVersion = uint64_t(9) << 48;
    BaseStatement *made = nullptr;
    conn->createStatement(&made);
    auto *s = static_cast<DbSqlStatement *>(made);
    // The slots must exist before the loop fills them. The reply holds no row description, so
    // type, format and value class are set by hand.
    ensureColumnSlots(s, uint16_t(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i) {
        s->ownColumns.slots[i].typeOid = columns[i].oid;
        s->ownColumns.slots[i].formatCode = columns[i].format;
        s->ownColumns.slots[i].valueClass = columns[i].valueClass;
    }
    LoopSocket socket(reply(columns, 1000));
    ServerChannel *channel = openServerChannel(&socket, bufferSize);
    s->setStatementChannel(channel);
    s->setResultsComplete(0);
    int64_t rows = 0;
    for (auto _ : state) {
        int16_t noRow = 0;
        if (decodeDataRow(s, &noRow)) {
            state.SkipWithError("decode failed");
            break;
        }
        // The decoder reports no row once the 1000 rows are used up. Such an iteration only steps
        // to the next pass and is not counted, which is why the item count comes from rows and not
        // from the iterations.
        if (noRow) {
            // The ReadyForQuery of the reply, then the replay starts again.
            channel->processNextMessage();
            s->setResultsComplete(0);
            continue;
        }
        benchmark::DoNotOptimize(s->ownColumns.slots[0].value);
        ++rows;
    }
    state.SetItemsProcessed(rows);
    // The channel is detached before the statement is deleted, and the statement goes before its
    // connection. The channel is deleted while the socket it reads from, a local, still exists.
    s->setStatementChannel(nullptr);
    delete s;
    delete channel;
    delete shell;
}

const std::vector<Column> kTextRow = {
    {23, 0, 1, "123456"},      {25, 0, 1, "a customer name of thirty ch."},
    {1700, 0, 1, "12345.678"}, {1114, 0, 1, "2024-02-29 12:30:45.5"},
    {16, 0, 1, "t"},           {1043, 0, 1, "varchar value"},
};

// Binary values need an explicit length, because a string built from the bare literal would end at
// its first zero byte.
const std::vector<Column> kBinaryRow = {
    {23, 1, 7, std::string("\x00\x01\xe2\x40", 4)},
    {20, 1, 9, std::string("\x00\x00\x00\x00\x00\x01\xe2\x40", 8)},
    {701, 1, 14, std::string("\x40\x09\x21\xfb\x54\x44\x2d\x18", 8)},
    {21, 1, 5, std::string("\x00\x07", 2)},
    {25, 0, 1, "a customer name of thirty ch."},
};

// Each value takes 204 bytes with its length, so a row body is 20 * 204 + 2 = 4082 bytes, about
// four times the 1024-byte buffer it is read through.
std::vector<Column> wideRow() {
    std::vector<Column> columns;
    for (int i = 0; i < 20; ++i)
        columns.push_back({25, 0, 1, std::string(200, char('a' + i))});
    return columns;
}

void textRowsInPlace(benchmark::State &state) { decodeRows(state, kTextRow, 65536); }
void binaryRowsInPlace(benchmark::State &state) { decodeRows(state, kBinaryRow, 65536); }
// Rows of 4 KB through a 1 KB buffer: value by value from the channel.
void wideRowsFromTheChannel(benchmark::State &state) { decodeRows(state, wideRow(), 1024); }
BENCHMARK(textRowsInPlace);
BENCHMARK(binaryRowsInPlace);
BENCHMARK(wideRowsFromTheChannel);

} // namespace
