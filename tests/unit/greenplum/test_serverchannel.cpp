// The wire-protocol channel against recorded byte streams: replies split at every byte, small
// buffers, notices and errors inside replies, malformed, truncated and silent streams, the
// writer's batches and the spill store's replay.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../fake/fakeserver.h"
#include "../streams/currentlist.h"
#include "codepage.h"
#include "serverchannel.h"
#include "servermessages.h"
#include "ucnvconv.h"

using namespace fake;

namespace {

// Test fixture that ties one ServerChannel to a scripted MemorySocket, so a test loads the
// server's bytes into ch.socket and drives the channel through ch->. Reader tests then compare
// result codes, channel fields and the diagnostics collected by a CurrentList, while writer tests
// compare the bytes gathered in ch.socket.sent. The socket is declared before the channel because
// openServerChannel is given its address, and the destructor deletes the channel while the socket
// still exists. Tests pass a small capacity to force refills and overflow; 65536 holds a short
// reply whole.
struct Channel {
    MemorySocket socket;
    ServerChannel *channel;
    explicit Channel(uint32_t capacity = 65536) : channel(openServerChannel(&socket, capacity)) {}
    ~Channel() { delete channel; }
    ServerChannel *operator->() { return channel; }
};

// Reads a reply to its ReadyForQuery and writes what it saw, one token per message.
std::string trace(ServerChannel *ch, int limit = 100) {
    std::string out;
    // The limit bounds a stream that never reaches ReadyForQuery: the trace then ends in "..." and
    // the comparison fails instead of the test hanging.
    for (int i = 0; i < limit; ++i) {
        int32_t r = ch->processNextMessage();
        switch (r) {
        case kChanRowDescription:
            out += "T" + std::to_string(ch->columnCount) + " ";
            break;
        case kChanCommandComplete:
            out += "C" + std::to_string(ch->rowsAffected) + " ";
            break;
        case kChanReadyForQuery:
            out += std::string("Z") + char(ch->transactionStatus);
            return out;
        // kChanOk leaves the message body to the caller, so the values of a DataRow are read here.
        // The channel has already taken the row's 16-bit field count, which is why the first
        // readInt32 gives a value length.
        case kChanOk:
            if (ch->messageType() == 'D') {
                out += "D[";
                for (int c = 0; c < ch->columnCount; ++c) {
                    int32_t n = 0;
                    if (ch->readInt32(&n))
                        return out + "!";
                    // A negative length marks a null and no value bytes follow it, so readBytes
                    // must not be called.
                    if (n < 0) {
                        out += "null";
                    } else {
                        std::string v(size_t(n), '\0');
                        if (ch->readBytes(v.data(), uint64_t(n)))
                            return out + "!";
                        out += v;
                    }
                    out += c + 1 < ch->columnCount ? "," : "";
                }
                out += "] ";
            } else if (ch->messageType() == 'N') {
                out += "N" + std::string(ch->pendingSqlState) + " ";
            } else {
                out += std::string("?") + char(ch->messageType()) + " ";
            }
            break;
        case kChanError:
            out += "E" + std::string(ch->pendingSqlState) + " ";
            break;
        // Any other result ends the trace with its number, for example "#1205" when the peer
        // closes. A failed read inside a row ends in "!" instead, so the two kinds of failure can
        // be told apart.
        default:
            return out + "#" + std::to_string(r);
        }
    }
    return out + "...";
}

// "\x01NULL" is the marker that makes dataRow write a null; the hex escape stops at the N, which
// is no hex digit. The 300-byte value is longer than the 256-byte buffer used below, so a value
// has to span refills.
const std::string kSelectReply = rowDescription({"a", "b"}) + dataRow({"one", "\x01NULL"}) +
                                 dataRow({std::string(300, 'x'), "22"}) + notice("01000", "just so") +
                                 complete("SELECT 2") + ready('T');
// Must be kept in step with kSelectReply: T2 for two columns, one D token per row, the notice's
// state, C2 from the tag "SELECT 2", and ZT, with no blank after it because trace returns there.
const std::string kSelectTrace = "T2 D[one,null] D[" + std::string(300, 'x') + ",22] N01000 C2 ZT";

} // namespace

TEST(ChannelReader, ReplySplitAtEveryByteReadsTheSame) {
    CurrentList diags;
    // Both ends are included, so the reply is also read with nothing before the cut and with
    // nothing after it. Each cut gets a new channel, so a failure at one cut cannot disturb the
    // next.
    for (size_t cut = 0; cut <= kSelectReply.size(); ++cut) {
        Channel ch(256);
        ch.socket.loadSplit(kSelectReply, {cut});
        ASSERT_EQ(trace(ch.channel), kSelectTrace) << "cut at " << cut;
    }
    Channel bytewise(256);
    bytewise.socket.load(kSelectReply, 1);
    EXPECT_EQ(trace(bytewise.channel), kSelectTrace);
    // processNextMessage hands a notice to its caller without posting it. Posting is a separate
    // step, tested with postChannelMessages further down.
    EXPECT_EQ(diags.list.count, 0u);
}

TEST(ChannelReader, SmallBuffersForceRefillsAndMessagesLongerThanTheBuffer) {
    CurrentList diags;
    // A message header is five bytes, a type and a 32-bit length, so a capacity of 5 holds exactly
    // one header and nothing of the body.
    for (uint32_t capacity : {5u, 6u, 7u, 13u, 64u}) {
        Channel ch(capacity);
        ch.socket.load(kSelectReply, 97);
        EXPECT_EQ(trace(ch.channel), kSelectTrace) << "capacity " << capacity;
        // All these capacities lie below 4096, so the bound in force here is 4096 bytes for a
        // single receive.
        EXPECT_LE(ch.socket.largestReceive, std::max<uint64_t>(capacity, 4096));
    }
}

TEST(ChannelReader, LargeValuesAreReceivedStraightIntoTheCallersMemory) {
    CurrentList diags;
    std::string big(200000, 'q');
    Channel ch(1024);
    // The stream is 200017 bytes: 11 bytes before the value, 200000 of value and 6 of
    // ReadyForQuery. In pieces of 70000 it takes three deliveries, whereas going through the
    // 1024-byte buffer would take about 196 receives, far above the limit checked below.
    ch.socket.load(dataRow({big}) + ready(), 70000);
    ASSERT_EQ(ch->processNextMessage(), kChanOk);
    int32_t n = 0;
    ASSERT_EQ(ch->readInt32(&n), 0);
    ASSERT_EQ(n, 200000);
    std::string v(size_t(n), '\0');
    ASSERT_EQ(ch->readBytes(v.data(), uint64_t(n)), 0);
    EXPECT_EQ(v, big);
    // Few large receives, not one per buffer-full.
    EXPECT_LT(ch.socket.receiveCalls, 10);
    // Bytes received past the buffer must still be counted against the message; otherwise the next
    // header would be looked for in the wrong place.
    EXPECT_EQ(ch->processNextMessage(), kChanReadyForQuery);
}

// The last number of a tag is the row count, and INSERT has an oid before it: "INSERT 17 5" gives
// 5 rows and oid 17. A tag without a number gives -1, which keeps "CREATE TABLE" apart from
// "DELETE 0".
TEST(ChannelReader, CommandTags) {
    struct Case {
        const char *tag;
        int64_t rows;
        uint32_t oid;
    } cases[] = {
        {"INSERT 0 1", 1, 0},    {"INSERT 17 5", 5, 17}, {"SELECT 3", 3, 0}, {"UPDATE 3", 3, 0},
        {"CREATE TABLE", -1, 0}, {"BEGIN", -1, 0},       {"COPY 12", 12, 0}, {"DELETE 0", 0, 0},
    };
    CurrentList diags;
    for (const Case &c : cases) {
        Channel ch;
        ch.socket.load(complete(c.tag) + ready());
        // Cleared first, so that the expected 0 for tags without an oid does not rest on the value
        // a newly opened channel starts with.
        ch->insertOid = 0;
        EXPECT_EQ(ch->processNextMessage(), kChanCommandComplete) << c.tag;
        EXPECT_EQ(ch->rowsAffected, c.rows) << c.tag;
        EXPECT_EQ(ch->insertOid, c.oid) << c.tag;
    }
    EXPECT_EQ(diags.list.count, 0u);
}

// msg writes the body as given, without the terminating zero that complete adds. The length in the
// header is still right, so the channel can skip the row and stop after ReadyForQuery; a bad
// header, as in the next test, leaves no such way back.
TEST(ChannelReader, TagWithoutTerminatorIsAFaultAndLeavesTheChannelAfterReadyForQuery) {
    CurrentList diags;
    Channel ch;
    ch.socket.load(msg('C', "SELECT 1") + dataRow({"x"}) + ready('I') + complete("SELECT 9"));
    EXPECT_EQ(ch->processNextMessage(), kChanError);
    EXPECT_EQ(ch->messageType(), 'Z');
    ASSERT_NE(lastDiagnostic(), nullptr);
    EXPECT_EQ(lastDiagnostic()->internalCode, 82);
    // The next message is the one after the ReadyForQuery.
    EXPECT_EQ(ch->processNextMessage(), kChanCommandComplete);
    EXPECT_EQ(ch->rowsAffected, 9);
}

// The length counts its own four bytes, so nothing below 4 is possible, and a ReadyForQuery has
// exactly length 5. Once a length is wrong the start of the next message is unknown, hence the
// channel marks itself broken.
TEST(ChannelReader, MalformedHeadersAreFaultsThatNeverReadOn) {
    struct Case {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"length below 4", std::string("C") + int32be(3) + "xyz"},
        {"length 0", std::string("D") + int32be(0)},
        {"negative length", std::string("D") + int32be(-20)},
        {"absurd small-message length", std::string("C") + int32be(0x7FFFFFF0)},
        {"absurd length", std::string("D") + int32be(int64_t(0x80000010))},
        {"ReadyForQuery of length 6", std::string("Z") + int32be(6) + "II"},
        {"bad transaction status", std::string("Z") + int32be(5) + "Q"},
    };
    for (const Case &c : cases) {
        CurrentList diags;
        Channel ch;
        // A valid ReadyForQuery follows the bad bytes, so a channel that carried on could find
        // something to read and would be caught by the receive count.
        ch.socket.load(c.bytes + ready());
        EXPECT_EQ(ch->processNextMessage(), kChanError) << c.name;
        EXPECT_EQ(CurrentList::lastState(), "08S01") << c.name;
        EXPECT_TRUE(ch->isBroken()) << c.name;
        // Nothing more is read from a stream that can no longer be followed.
        int calls = ch.socket.receiveCalls;
        // The broken state lasts: later reads and drains answer kChanError at once, without
        // touching the socket.
        EXPECT_EQ(ch->processNextMessage(), kChanError) << c.name;
        EXPECT_EQ(ch->drainToReadyForQuery(), kChanError) << c.name;
        EXPECT_EQ(ch.socket.receiveCalls, calls) << c.name;
    }
}

TEST(ChannelReader, AValueLongerThanItsMessageIsAFault) {
    CurrentList diags;
    Channel ch;
    // A DataRow that announces 1000 bytes of value but carries 3.
    ch.socket.load(msg('D', int16be(1) + int32be(1000) + "abc") + ready());
    // The header agrees with the bytes that follow it, so the message itself is accepted. The
    // fault shows only when the value is read: 1000 bytes are asked for and 3 are left, and the
    // read must not run on into the ReadyForQuery.
    ASSERT_EQ(ch->processNextMessage(), kChanOk);
    int32_t n = 0;
    ASSERT_EQ(ch->readInt32(&n), 0);
    std::string v(1000, '\0');
    EXPECT_EQ(ch->readBytes(v.data(), 1000), kChanError);
    EXPECT_EQ(CurrentList::lastState(), "08S01");
    EXPECT_TRUE(ch->isBroken());
}

TEST(ChannelReader, PeerClosingMidMessageGivesNoMoreDataAndTheTransportsDiagnostic) {
    std::string reply = kSelectReply;
    // The cuts are: no bytes at all, inside the first header, just after that header, inside the
    // first body, and inside the last header, where only the Z and three length bytes remain. None
    // falls within a DataRow, where trace would end in "!" and not in a number.
    for (size_t cut : {size_t(0), size_t(3), size_t(5), size_t(40), reply.size() - 2}) {
        CurrentList diags;
        Channel ch(64);
        ch.socket.load(reply.substr(0, cut), 7, MemorySocket::kClosed);
        std::string t = trace(ch.channel);
        // Searched for and not compared whole, because the tokens before the failure depend on
        // where the cut lies.
        EXPECT_NE(t.find("#1205"), std::string::npos) << cut << ": " << t;
        EXPECT_EQ(CurrentList::lastState(), "08S01");
    }
}

TEST(ChannelReader, SilenceTimesOutWithHYT00) {
    CurrentList diags;
    Channel ch;
    ch.socket.load(rowDescription({"a"}), 0, MemorySocket::kTimeout);
    // The complete message is delivered first; the silence counts only once the channel needs
    // bytes that have not come.
    EXPECT_EQ(ch->processNextMessage(), kChanRowDescription);
    EXPECT_EQ(ch->processNextMessage(), kChanTimedOut);
    EXPECT_EQ(CurrentList::lastState(), "HYT00");
}

namespace {
// Stands in for the statement that owns the channel. The channel asks it whether to wait and for
// how long, and calls cancelAfterTimeout when the query's time runs out; the counter shows how
// often that happened.
struct Owner : ChannelOwner {
    int async = 0;
    int64_t timeout = 0;
    int cancels = 0;
    int isAsynchronous() const override { return async; }
    int64_t queryTimeout() const override { return timeout; }
    void cancelAfterTimeout() override { ++cancels; }
};
} // namespace

TEST(ChannelReader, QueryTimeoutCancelsAndRestoresTheConnectionTimeout) {
    CurrentList diags;
    Channel ch;
    Owner owner;
    owner.timeout = 1;
    ch->owner = &owner;
    ch.socket.load("", 0, MemorySocket::kTimeout);
    // With no pieces left to deliver, the first receive meets the timeout directly.
    ch.socket.pieces.clear();
    EXPECT_EQ(ch->processNextMessage(), kChanTimedOut);
    EXPECT_EQ(owner.cancels, 1);
    // The owner's limit of 1 second reaches the socket for the wait, and afterwards the socket is
    // back in connection mode, so a query's limit does not carry over to later reads.
    EXPECT_EQ(ch.socket.querySeconds, 1);
    EXPECT_EQ(ch.socket.mode, kTimeoutConnection);
    EXPECT_EQ(CurrentList::lastState(), "HYT00");
}

TEST(ChannelReader, AsynchronousReadAnswersStillExecutingAndResumesAtTheHeader) {
    CurrentList diags;
    Channel ch;
    Owner owner;
    owner.async = 1;
    ch->owner = &owner;
    std::string reply = complete("SELECT 4") + ready();
    // Three bytes of the header arrive, then nothing yet.
    ch.socket.load(reply.substr(0, 3));
    // The type and two of the four length bytes have arrived. Asking twice shows that a repeated
    // call neither loses nor rereads them.
    EXPECT_EQ(ch->processNextMessage(), kChanStillExecuting);
    EXPECT_EQ(ch->processNextMessage(), kChanStillExecuting);
    // Only the remainder is loaded. Had the channel dropped its three bytes, it would take the
    // rest of the length for a message type.
    ch.socket.load(reply.substr(3), 4);
    EXPECT_EQ(ch->processNextMessage(), kChanCommandComplete);
    EXPECT_EQ(ch->rowsAffected, 4);
    EXPECT_EQ(ch->processNextMessage(), kChanReadyForQuery);
}

TEST(ChannelReader, DrainFindsReadyForQueryByParsingNotByTrailingBytes) {
    CurrentList diags;
    Channel ch(64);
    // A value that looks like a ReadyForQuery at the end of a buffer-full.
    std::string fake = std::string("Z") + int32be(5) + "I";
    std::string stream = dataRow({"ab" + fake}) + error("42P01", "missing") + notice("01000", "n") +
                         dataRow({fake}) + ready('E') + complete("AFTER 1");
    ch.socket.load(stream, 9);
    // The row is left with its value unread, so the drain has to skip the rest of this body before
    // it can look at headers.
    ASSERT_EQ(ch->processNextMessage(), kChanOk);
    EXPECT_EQ(ch->drainToReadyForQuery(), 0);
    EXPECT_EQ(ch->transactionStatus, 'E');
    EXPECT_EQ(ch->resultsPending, 0);
    EXPECT_EQ(diags.list.count, 0u); // draining posts nothing
    // The drain stops right behind ReadyForQuery and leaves the following reply to be read
    // normally.
    EXPECT_EQ(ch->processNextMessage(), kChanCommandComplete);
    EXPECT_EQ(ch->rowsAffected, 1);
}

TEST(ChannelReader, CopyInIsRefusedWithCopyFailAndTheServersErrorReported) {
    CurrentList diags;
    FakeConnection conn;
    Channel ch;
    ch->clientCodePage = 106;
    // The G message asks the client for copy data: a format byte, a count of one column and that
    // column's format. The server would wait until the client sends data or gives up, so the
    // channel has to answer before the error can arrive.
    ch.socket.load(msg('G', std::string(1, '\0') + int16be(1) + int16be(0)) +
                   error("57014", "COPY from stdin failed: refused") + ready());
    EXPECT_EQ(ch->runCommand(&conn, u"COPY t FROM STDIN", 17), 1);
    // The query, then the CopyFail.
    ASSERT_GT(ch.socket.sent.size(), 24u);
    // Offset of the second message: type, 32-bit length, 17 bytes of text and the terminating zero
    // make 23 bytes. The text is plain ASCII, so in code page 106 it has one byte per character.
    // The size check above keeps the index in range.
    size_t q = 1 + 4 + 17 + 1;
    EXPECT_EQ(ch.socket.sent[q], 'f');
    ASSERT_NE(lastDiagnostic(), nullptr);
    EXPECT_EQ(lastDiagnostic()->internalCode, 65);
    EXPECT_FALSE(lastDiagnostic()->isWarning());
    // All scripted pieces are used up, which means the reply was read to its ReadyForQuery and the
    // connection is left ready for the next command.
    EXPECT_EQ(ch.socket.next, ch.socket.pieces.size());
}

TEST(ChannelQueries, NoticeBeforeTheReplyAndReadingThroughToReadyForQuery) {
    CurrentList diags;
    FakeConnection conn;
    Channel ch;
    ch->clientCodePage = 106;
    ch.socket.load(notice("01000", "first a notice") + rowDescription({"version"}) +
                   dataRow({"PostgreSQL 15.14"}) + complete("SELECT 1") + notice("01000", "and a late one") +
                   ready());
    char value[64] = {};
    // Goes in as the size of the buffer and comes back as the length of the value, here 16 without
    // the terminating zero.
    int64_t length = sizeof value;
    EXPECT_EQ(ch->queryOneValue(&conn, u"select version()", value, &length), 0);
    EXPECT_STREQ(value, "PostgreSQL 15.14");
    EXPECT_EQ(length, 16);
    EXPECT_EQ(ch.socket.next, ch.socket.pieces.size()); // ReadyForQuery consumed
    EXPECT_EQ(ch->messageType(), 'Z');
    // Unlike the bare reader, queryOneValue posts what it meets: one notice from before the row
    // and one from after it, both as warnings, so the call still returns 0.
    EXPECT_EQ(diags.list.count, 2u);
    EXPECT_EQ(diags.list.errorCount, 0u);
}

TEST(ChannelQueries, ValueCutToTheBufferAndNullLeftAlone) {
    CurrentList diags;
    FakeConnection conn;
    {
        Channel ch;
        ch.socket.load(rowDescription({"v"}) + dataRow({"abcdefghij"}) + complete("SELECT 1") + ready());
        char value[5] = {};
        int64_t length = sizeof value;
        EXPECT_EQ(ch->queryOneValue(&conn, u"q", value, &length), 0);
        EXPECT_STREQ(value, "abcd");
        // Four characters and the terminating zero fill the buffer of 5, while the length reports
        // the full 10, which lets a caller notice the cut.
        EXPECT_EQ(length, 10);
    }
    {
        Channel ch;
        ch.socket.load(rowDescription({"v"}) + dataRow({"\x01NULL"}) + complete("SELECT 1") + ready());
        char value[8] = "keep";
        int64_t length = sizeof value;
        EXPECT_EQ(ch->queryOneValue(&conn, u"q", value, &length), 0);
        // A null returns 0 but writes neither the buffer nor the length, so the caller's default
        // survives and the length is still the buffer size.
        EXPECT_STREQ(value, "keep");
        EXPECT_EQ(length, 8);
    }
    {
        Channel ch;
        ch.socket.load(rowDescription({"v"}) + complete("SELECT 0") + ready());
        char value[8] = "";
        int64_t length = sizeof value;
        // A reply without a row is a failure, unlike a null, yet it too is read to its end.
        EXPECT_EQ(ch->queryOneValue(&conn, u"q", value, &length), 1);
        EXPECT_EQ(ch.socket.next, ch.socket.pieces.size());
    }
}

TEST(ChannelQueries, ErrorMidReplyIsReportedAndTheReplyReadToItsEnd) {
    CurrentList diags;
    FakeConnection conn;
    Channel ch;
    ch.socket.load(rowDescription({"v"}) + dataRow({"1"}) + error("22012", "division by zero") + ready());
    char value[8] = {};
    int64_t length = sizeof value;
    // The row arrives before the error, so a value having been received does not make the call
    // succeed. The reply is still read on to ReadyForQuery.
    EXPECT_EQ(ch->queryOneValue(&conn, u"select 1/0", value, &length), 1);
    ASSERT_EQ(diags.list.errorCount, 1u);
    EXPECT_EQ(lastDiagnostic()->internalCode, 39);
    EXPECT_EQ(ch.socket.next, ch.socket.pieces.size());
}

TEST(ChannelQueries, UnlistedServerErrorsAreErrorsNotNotices) {
    // Deadlock, lock not available, bad encoding: none has a row in the mapping table.
    for (const char *state : {"40P01", "55P03", "22021", "2BP01", "25P02"}) {
        CurrentList diags;
        FakeConnection conn;
        Channel ch;
        ch.socket.load(error(state, "boom") + ready('E'));
        EXPECT_EQ(ch->runCommand(&conn, u"COMMIT", 6), 1) << state;
        ASSERT_EQ(diags.list.errorCount, 1u) << state;
        // States outside the table become the general HY000. The native error is computed from the
        // server's own state, so the cause can still be told apart.
        EXPECT_EQ(CurrentList::lastState(), "HY000") << state;
        EXPECT_EQ(lastDiagnostic()->nativeError, nativeErrorForSqlState(state)) << state;
    }
}

TEST(ChannelQueries, FailedTransactionUnderRollbackModeRollsBackOnceTheReplyIsRead) {
    CurrentList diags;
    FakeConnection conn;
    // The rollback needs an open transaction as well as the rollback mode, which is set both on
    // the connection and on the channel.
    conn.inTransaction = 1;
    conn.errorBehavior = 1;
    Channel ch;
    ch->transactionErrorMode = 1;
    ch.socket.load(error("42P01", "relation \"nope\" does not exist") + ready('E'));
    EXPECT_EQ(ch->runCommand(&conn, u"select * from nope", 18), 1);
    // Two errors are posted: the server's own, then the one that says the transaction was rolled
    // back, which is why the last diagnostic has the native error 3624914.
    EXPECT_EQ(diags.list.errorCount, 2u);
    EXPECT_EQ(lastDiagnostic()->nativeError, 3624914);
    EXPECT_EQ(conn.rollbacks, 1);
    // The status stays as the last ReadyForQuery gave it; the fake connection counts the rollback
    // and puts no new reply on this channel.
    EXPECT_EQ(ch->transactionStatus, 'E');
}

TEST(ChannelQueries, PostChannelMessagesPostsFollowingNotices) {
    CurrentList diags;
    FakeConnection conn;
    Channel ch;
    ch.socket.load(error("42P01", "gone") + notice("01000", "also this") + ready());
    EXPECT_EQ(ch->processNextMessage(), kChanError);
    // The caller's code comes back unchanged after posting, so a reader can return it directly.
    // The notice behind the error is posted in the same call.
    EXPECT_EQ(postChannelMessages(&conn, ch.channel, 60), 60);
    EXPECT_EQ(diags.list.count, 2u);
}

namespace {

// Splits sent bytes into typed messages; "" when a length is wrong.
std::vector<std::pair<char, std::string>> parseSent(const std::string &bytes) {
    std::vector<std::pair<char, std::string>> out;
    size_t i = 0;
    while (i < bytes.size()) {
        if (i + 5 > bytes.size())
            return {};
        // The bytes are taken as unsigned before shifting, since char may be signed. The 150-byte
        // body below has length 154, or 0x9A, which would otherwise extend to a negative number
        // and spoil the result.
        uint32_t n = (uint8_t(bytes[i + 1]) << 24) | (uint8_t(bytes[i + 2]) << 16) |
                     (uint8_t(bytes[i + 3]) << 8) | uint8_t(bytes[i + 4]);
        // The length covers itself but not the type byte, so a message takes 1 + n bytes and its
        // body n - 4. Any mismatch empties the whole result, which the count check in the caller
        // then catches.
        if (n < 4 || i + 1 + n > bytes.size())
            return {};
        out.push_back({bytes[i], bytes.substr(i + 5, n - 4)});
        i += 1 + n;
    }
    return out;
}

} // namespace

TEST(ChannelWriter, QueryAndParseDescribeSyncAreBuiltExactlyAndSentInOneCall) {
    CurrentList diags;
    Channel ch;
    ch->clientCodePage = 106;
    // Ten UTF-16 units become eleven bytes, because é takes two in UTF-8; the length in the
    // message must count the converted bytes.
    EXPECT_EQ(ch->sendQueryMessage(u"select 'é'", 10, nullptr), 0);
    EXPECT_EQ(ch.socket.sent, msg('Q', cstr("select '\xC3\xA9'")));
    EXPECT_EQ(ch.socket.sendCalls, 1);
    ch.socket.sent.clear();
    // The statement name's length of 5 includes its terminating zero, while the 9 for the query
    // text does not.
    EXPECT_EQ(ch->sendParseDescribeSync(u"select $1", 9, "ST1F", 5, nullptr), 0);
    EXPECT_EQ(ch.socket.sent, msg('P', cstr("ST1F") + cstr("select $1") + int16be(0)) +
                                  msg('D', "S" + cstr("ST1F")) + msg('S', ""));
    // sent was cleared but the call counter was not, so 2 means that Parse, Describe and Sync left
    // together in one further send.
    EXPECT_EQ(ch.socket.sendCalls, 2);
}

TEST(ChannelWriter, BatchesLargerThanTheBufferGoOutInOrderWithCorrectLengths) {
    CurrentList diags;
    // The 2500-byte body exceeds even the largest of these buffers, so its header must announce
    // 2504 although the message never fits in one piece. The empty body checks a message made of a
    // header alone.
    for (uint32_t capacity : {16u, 64u, 1000u}) {
        Channel ch(capacity);
        std::vector<std::string> bodies = {std::string(3, 'a'),    std::string(150, 'b'),
                                           std::string(10, 'c'),   "",
                                           std::string(2500, 'd'), std::string(7, 'e')};
        const char types[] = {'B', 'E', 'C', 'S', 'B', 'H'};
        // startMessage opens the batch and beginMessage each further message, hence the loop skips
        // the call for index 0.
        ch->startMessage(types[0]);
        for (size_t i = 0; i < bodies.size(); ++i) {
            if (i) {
                ASSERT_EQ(ch->beginMessage(types[i]), 0);
            }
            ASSERT_EQ(ch->appendBytes(bodies[i].data(), bodies[i].size()), 0);
        }
        ASSERT_EQ(ch->flushMessages(), 0);
        auto sent = parseSent(ch.socket.sent);
        // parseSent returns nothing for a wrong length, so this must stop the test before the loop
        // indexes the result.
        ASSERT_EQ(sent.size(), bodies.size()) << capacity;
        for (size_t i = 0; i < bodies.size(); ++i) {
            EXPECT_EQ(sent[i].first, types[i]) << capacity;
            EXPECT_EQ(sent[i].second, bodies[i]) << capacity << " message " << i;
        }
    }
}

TEST(ChannelWriter, SendFailuresAndTimeouts) {
    CurrentList diags;
    Channel ch;
    // -2 is the socket's timeout and -13 another failure. Both give the same return code, so a
    // caller learns of a timeout from the posted HYT00.
    ch.socket.failSends = -2;
    EXPECT_EQ(ch->sendQueryMessageNarrow("select 1", 8), kChanTransportFailed);
    EXPECT_EQ(CurrentList::lastState(), "HYT00");
    ch.socket.failSends = -13;
    EXPECT_EQ(ch->sendQueryMessageNarrow("select 1", 8), kChanTransportFailed);
}

TEST(ChannelSpill, MarkedResultsAreReplayedFromTheStoreWithoutTheSocket) {
    CurrentList diags;
    std::string stream = rowDescription({"n"});
    std::string expected = "T1 ";
    for (int i = 0; i < 400; ++i) {
        stream += dataRow({"row" + std::to_string(i)});
        // The first ten rows are read by hand before the mark, so the trace begins with row10.
        if (i >= 10)
            expected += "D[row" + std::to_string(i) + "] ";
    }
    stream += complete("SELECT 400") + ready();
    expected += "C400 ZI";
    Channel ch(48);
    ch.socket.load(stream, 33);
    // Read the description and ten rows, then park the rest.
    ASSERT_EQ(ch->processNextMessage(), kChanRowDescription);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(ch->processNextMessage(), kChanOk);
        // Moves past the row's value, so that the mark set after the loop lies on a message
        // boundary.
        ASSERT_EQ(ch->skipRestOfMessage(), 0);
    }
    ch->markReadPosition();
    // 390 rows and the two closing messages remain, more than trace's default limit of 100. They
    // come to over 6000 bytes against a buffer of 48, so the marked part cannot stay in the buffer
    // and has to go to the store.
    std::string ahead = trace(ch.channel, 1000);
    EXPECT_EQ("T1 " + ahead, expected);
    ASSERT_TRUE(ch->storeHoldsData());
    ASSERT_EQ(ch->rewindToMark(), 0);
    // Counted after the rewind, so any receive during the replay would show up as a difference.
    int calls = ch.socket.receiveCalls;
    EXPECT_EQ("T1 " + trace(ch.channel, 1000), expected);
    EXPECT_EQ(ch.socket.receiveCalls, calls);
    // A parked channel runs dry instead of reading the socket.
    EXPECT_EQ(ch->processNextMessage(), kChanNoMoreData);
    EXPECT_EQ(ch.socket.receiveCalls, calls);
}

TEST(ChannelFailedTransaction, RewriteOnlyUnderRollbackModeAndNothingIsReadPastReadyForQuery) {
    for (int mode : {0, 1}) {
        CurrentList diags;
        FakeConnection conn;
        conn.inTransaction = 1;
        conn.errorBehavior = mode;
        Channel ch;
        // The channel's mode follows the connection's, so the two runs differ in nothing but the
        // rollback mode.
        ch->transactionErrorMode = uint8_t(mode);
        ch.socket.load(error("22012", "division by zero") + ready('E'), 0, MemorySocket::kTimeout);
        ASSERT_EQ(ch->processNextMessage(), kChanError);
        EXPECT_EQ(postChannelMessages(&conn, ch.channel, 60), 60);
        // The ReadyForQuery was read while looking for following notices, and nothing after it
        // (the socket would have timed out, posting HYT00).
        EXPECT_EQ(ch->messageType(), 'Z');
        EXPECT_EQ(ch->transactionStatus, 'E');
        if (mode == 1) {
            EXPECT_EQ(std::u16string(lastDiagnostic()->messageTextW()),
                      u"Failed transaction. The current transaction rolled back.");
            EXPECT_EQ(lastDiagnostic()->nativeError, 3624914);
            EXPECT_EQ(conn.rollbacks, 1);
        } else {
            EXPECT_EQ(conn.rollbacks, 0);
        }
        // Mode 1 adds the rollback message to the server's error; mode 0 posts the server's error
        // alone and leaves the transaction to the application.
        EXPECT_EQ(diags.list.count, mode ? 2u : 1u);
    }
}

TEST(ChannelFailedTransaction, ServerSent25P02MidReplyRollsBackOnlyAfterTheReply) {
    CurrentList diags;
    FakeConnection conn;
    conn.inTransaction = 1;
    conn.errorBehavior = 1;
    Channel ch;
    ch.socket.load(error("25P02", "current transaction is aborted") + ready('E'), 0, MemorySocket::kTimeout);
    ASSERT_EQ(ch->processNextMessage(), kChanError);
    EXPECT_EQ(postChannelMessages(&conn, ch.channel, 60), 60);
    EXPECT_EQ(conn.rollbacks, 1);
    EXPECT_EQ(ch->messageType(), 'Z');
    EXPECT_EQ(ch->resultsPending, 0);
    // One diagnostic, where the 22012 error in the test above gives two under the same connection
    // mode. The rollback still takes place.
    EXPECT_EQ(diags.list.count, 1u);
}

TEST(ChannelReader, ATimeoutMidMessageKeepsTheStreamInStep) {
    CurrentList diags;
    Channel ch(32);
    std::string reply = dataRow({std::string(40, 'v')}) + complete("SELECT 1") + ready();
    // Eleven of the 20 bytes come before the value, so 9 of its 40 bytes arrive and the read then
    // runs into the timeout.
    ch.socket.load(reply.substr(0, 20), 0, MemorySocket::kTimeout);
    ASSERT_EQ(ch->processNextMessage(), kChanOk);
    int32_t n = 0;
    ASSERT_EQ(ch->readInt32(&n), 0);
    std::string v(size_t(n), '\0');
    EXPECT_EQ(ch->readBytes(v.data(), uint64_t(n)), kChanTimedOut);
    EXPECT_EQ(CurrentList::lastState(), "HYT00");
    // The rest arrives later (the cancelled statement's reply): draining stays in step.
    ch.socket.pieces.push_back(reply.substr(20));
    // The channel must remember that the other 31 bytes still belong to the interrupted row;
    // taking them for a header would break the stream. A timeout, unlike a malformed length,
    // therefore leaves the channel usable.
    EXPECT_EQ(ch->drainToReadyForQuery(), 0);
    EXPECT_EQ(ch->transactionStatus, 'I');
    EXPECT_FALSE(ch->isBroken());
}

TEST(ChannelCodePages, TextGoesOutAndComesBackInTheClientCodePage) {
    CurrentList diags;
    CodePageConverterSet set;
    ASSERT_EQ(set.init(4), 0);
    FakeConnection conn;
    // Incoming messages are converted through the connection's set, while outgoing text uses the
    // set passed to sendQueryMessage.
    conn.converterSet = &set;
    int64_t latin9 = codePageFromName("ISO-8859-15");
    int64_t eucJp = codePageFromName("EUC-JP");
    struct Case {
        int64_t codePage;
        const char16_t *text;
        std::string bytes;
    } cases[] = {
        {latin9, u"\u20ac 5", "\xA4 5"},
        {eucJp, u"\u65e5\u672c", "\xC6\xFC\xCB\xDC"},
        {106, u"\u20ac", "\xE2\x82\xAC"},
    };
    for (const Case &c : cases) {
        Channel ch(64);
        ch->clientCodePage = c.codePage;
        std::u16string text = c.text;
        ASSERT_EQ(ch->sendQueryMessage(text.data(), text.size(), &set), 0) << c.codePage;
        EXPECT_EQ(ch.socket.sent, msg('Q', cstr(c.bytes))) << c.codePage;
        // A long text takes the overflow buffer.
        std::u16string longText;
        std::string longBytes;
        // A hundred repeats give 300 or 400 bytes after conversion, well over the buffer of 64.
        for (int i = 0; i < 100; ++i) {
            longText += text;
            longBytes += c.bytes;
        }
        ch.socket.sent.clear();
        ASSERT_EQ(ch->sendQueryMessage(longText.data(), longText.size(), &set), 0) << c.codePage;
        EXPECT_EQ(ch.socket.sent, msg('Q', cstr(longBytes))) << c.codePage;
        // The server's messages in that code page.
        ch.socket.load(error("42P01", "missing " + c.bytes) + ready());
        ASSERT_EQ(ch->processNextMessage(), kChanError);
        postServerMessage(&conn, ch.channel, 60, 60, 1);
        // The posted text has the severity in front and "()" behind. The message in between must
        // come back as the same UTF-16 text the query was sent with.
        EXPECT_EQ(std::u16string(lastDiagnostic()->messageTextW()), u"ERROR: missing " + text + u"()")
            << c.codePage;
    }
    // The list lives outside the loop, so it has gathered one error from each of the three code
    // pages.
    EXPECT_EQ(diags.list.errorCount, 3u);
}

TEST(ChannelWriter, SideMessagesLeaveTheReadBufferAlone) {
    CurrentList diags;
    Channel ch;
    ch.socket.load(dataRow({"abc"}) + ready());
    ASSERT_EQ(ch->processNextMessage(), kChanOk);
    // Sent while a row is half read: the value and the ReadyForQuery may already sit in the read
    // buffer, and building the outgoing message there would overwrite them.
    ASSERT_EQ(ch->sendSideMessage(kMsgTerminate, nullptr, 0), 0);
    EXPECT_EQ(ch.socket.sent, msg('X', ""));
    int32_t n = 0;
    ASSERT_EQ(ch->readInt32(&n), 0);
    std::string v(3, '\0');
    ASSERT_EQ(ch->readBytes(v.data(), 3), 0);
    EXPECT_EQ(v, "abc");
    EXPECT_EQ(ch->processNextMessage(), kChanReadyForQuery);
}
