// Lending the connection's channel to statements: parking unread results in the spill store,
// giving a finished channel back, and releasing.
#include <gtest/gtest.h>

#include <string>

#include "../../fake/fakeserver.h"
#include "../streams/currentlist.h"
#include "serverchannel.h"

using namespace fake;

namespace {

// A statement that fetches one text column row by row.
struct Statement : ChannelOwner {
    int isAsynchronous() const override { return 0; }
    int64_t queryTimeout() const override { return 0; }
    void cancelAfterTimeout() override {}
    // Reads and drops messages up to ReadyForQuery. Any code other than the ones expected in a
    // reply ends the loop and is handed back. Unlike fetch(), it does not mark the results
    // complete itself.
    int32_t readRemainingResults() override {
        for (;;) {
            int32_t r = statementChannel()->processNextMessage();
            if (r == kChanReadyForQuery)
                return 0;
            if (r != kChanOk && r != kChanRowDescription && r != kChanCommandComplete)
                return r;
        }
    }
    // 1 and the value, or 0 at the end of the reply.
    int fetch(std::string *value) {
        ServerChannel *ch = statementChannel();
        for (;;) {
            int32_t r = ch->processNextMessage();
            // kChanOk alone does not mean a row, so the message type is checked as well.
            if (r == kChanOk && ch->messageType() == 'D') {
                // The column's length comes first, then that many bytes of text.
                int32_t n = 0;
                if (ch->readInt32(&n))
                    return -1;
                value->assign(size_t(n), '\0');
                return ch->readBytes(value->data(), uint64_t(n)) ? -1 : 1;
            }
            if (r == kChanReadyForQuery) {
                // From here on the channel can go to another statement without anything being
                // parked.
                setResultsComplete(1);
                return 0;
            }
            if (r != kChanOk && r != kChanRowDescription && r != kChanCommandComplete)
                return -1;
        }
    }
};

// A complete reply: rows("a", 3) describes column v, sends a0, a1 and a2, then the tag "SELECT 3"
// and ReadyForQuery.
std::string rows(const std::string &prefix, int count) {
    std::string s = rowDescription({"v"});
    for (int i = 0; i < count; ++i)
        s += dataRow({prefix + std::to_string(i)});
    return s + complete("SELECT " + std::to_string(count)) + ready();
}

struct Wire {
    MemorySocket socket;
    FakeConnection conn;
    Wire() {
        conn.socket = &socket;
        // With such a small buffer, ten thousand rows cannot all be in memory when the second
        // statement asks for the channel.
        conn.bufferSize = 256;
        conn.current = openServerChannel(&socket, 256);
    }
    // Deletes whichever channel is current at the end, which need not be the one opened in the
    // constructor.
    ~Wire() { delete conn.current; }
};

} // namespace

TEST(ChannelLending, UnreadResultsAreParkedAndReplayedAfterAnotherStatementUsedTheWire) {
    CurrentList diags;
    Wire w;
    // One reply for each query sent, in order: the first answers a, the second b.
    w.socket.repliesOnSend = {rows("a", 10000), rows("b", 1)};
    Statement a, b;
    ServerChannel *first = channelForStatement(&w.conn, &a);
    ASSERT_EQ(first, w.conn.current);
    ASSERT_EQ(first->sendQueryMessageNarrow("select a", 8), 0);
    // Marks the reply as unread; without it the channel would look free to be lent.
    a.setResultsComplete(0);
    std::string v;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(a.fetch(&v), 1);
        ASSERT_EQ(v, "a" + std::to_string(i));
    }

    // 9,990 rows of a are still unread, so they are parked and b gets a new channel, while a keeps
    // the old one in replay mode.
    ServerChannel *second = channelForStatement(&w.conn, &b);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(w.conn.current, second);
    EXPECT_EQ(a.statementChannel(), first);
    EXPECT_TRUE(first->replayMode());
    EXPECT_FALSE(a.resultsComplete()); // the flags are as they were
    ASSERT_EQ(second->sendQueryMessageNarrow("select b", 8), 0);
    ASSERT_EQ(b.fetch(&v), 1);
    EXPECT_EQ(v, "b0");
    EXPECT_EQ(b.fetch(&v), 0);

    // A's rows come back from the store, without touching the socket.
    int calls = w.socket.receiveCalls;
    // Replay has to go on with row 10, exactly where the direct reading stopped, with no row lost
    // or repeated.
    for (int i = 10; i < 10000; ++i) {
        ASSERT_EQ(a.fetch(&v), 1) << i;
        ASSERT_EQ(v, "a" + std::to_string(i));
    }
    EXPECT_EQ(a.fetch(&v), 0);
    EXPECT_EQ(w.socket.receiveCalls, calls);

    EXPECT_EQ(releaseStatementChannel(&w.conn, &a), 0); // deletes the parked channel
    EXPECT_EQ(a.statementChannel(), nullptr);
    EXPECT_EQ(releaseStatementChannel(&w.conn, &b), 0);
    // The current channel outlives its statement: releasing only clears its owner, and Wire
    // deletes it later.
    EXPECT_EQ(second->owner, nullptr);
    EXPECT_EQ(diags.list.count, 0u);
}

TEST(ChannelLending, AStatementWithAllResultsReadGivesTheChannelBack) {
    CurrentList diags;
    Wire w;
    w.socket.repliesOnSend = {rows("a", 3)};
    Statement a, b;
    ServerChannel *first = channelForStatement(&w.conn, &a);
    ASSERT_EQ(first->sendQueryMessageNarrow("select a", 8), 0);
    a.setResultsComplete(0);
    std::string v;
    // Reading on until fetch() returns 0 is what marks a's results complete.
    while (a.fetch(&v) == 1) {
    }
    // Nothing is left to park, so the same channel changes hands.
    EXPECT_EQ(channelForStatement(&w.conn, &b), first);
    EXPECT_EQ(a.statementChannel(), nullptr);
    EXPECT_EQ(first->owner, &b);
    EXPECT_FALSE(first->storeHoldsData());
}

TEST(ChannelLending, ReleaseDrainsAndRollsBackAFailedTransactionOnlyUnderBehaviourOne) {
    // The loop value doubles as the expected number of rollbacks further down.
    for (int behaviour : {1, 0}) {
        SCOPED_TRACE(behaviour);
        CurrentList diags;
        Wire w;
        w.conn.inTransaction = 1;
        w.conn.errorBehavior = behaviour;
        w.socket.repliesOnSend = {rowDescription({"v"}) + dataRow({"1"}) + error("22012", "division by zero") +
                                  ready('E')};
        Statement a;
        ServerChannel *ch = channelForStatement(&w.conn, &a);
        ASSERT_EQ(ch->sendQueryMessageNarrow("select 1/0", 10), 0);
        a.setResultsComplete(0);
        std::string v;
        // Takes the one row and stops, so the error and ReadyForQuery are still unread when the
        // release starts.
        ASSERT_EQ(a.fetch(&v), 1);
        EXPECT_EQ(releaseStatementChannel(&w.conn, &a), 0);
        EXPECT_EQ(ch->transactionStatus, 'E');
        // Under behaviour 0 the failed transaction is left for the application to end.
        EXPECT_EQ(w.conn.rollbacks, behaviour);
        EXPECT_EQ(ch->owner, nullptr);
        EXPECT_TRUE(a.resultsComplete());
        // Every scripted piece has been read, so nothing is left over for the next user of the
        // wire.
        EXPECT_EQ(w.socket.next, w.socket.pieces.size());
    }
}

TEST(ChannelLending, NoChannelPostsTheMessage) {
    CurrentList diags;
    // Unlike in Wire, no socket or channel is set up here, so there is nothing to lend.
    FakeConnection conn;
    Statement a;
    EXPECT_EQ(channelForStatement(&conn, &a), nullptr);
    ASSERT_NE(lastDiagnostic(), nullptr);
    EXPECT_EQ(lastDiagnostic()->messageNumber, 1206);
}
