// The Greenplum statement's exchanges with the server over a socket in memory: the bytes of the
// Bind batch (format codes, NULL and output parameters, binary values, maximum rows), the reply
// of a command without result columns, errors behind the first rows, the LIMIT text resent
// without its limit, DEALLOCATE at free, and the value slots' arrays and long-value source.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../fake/fakeserver.h"
#include "basedsc.h"
#include "basedscr.h"
#include "dbsqlconn.h"
#include "dbsqlstmt.h"
#include "dbsqltest.h"
#include "serverchannel.h"
#include "xumemory.h"

namespace {

// One message as the client sent it. The body leaves out both the type byte and the length word,
// so tests compare contents only.
struct Sent {
    char type;
    std::string body;
};

// The frontend messages of a transcript.
std::vector<Sent> split(const std::string &bytes) {
    // A message is a type byte, then a big-endian length that counts its own four bytes but not
    // the type. The body is therefore n - 4 bytes from i + 5, and the next message starts 1 + n
    // further on. A Sync, 'S' 00 00 00 04, gives an empty body and moves i by 5.
    std::vector<Sent> out;
    size_t i = 0;
    while (i + 5 <= bytes.size()) {
        // Each byte goes through uint8_t first, since a plain char of 0x80 or more may be negative
        // and would spread its sign over the higher bits.
        uint32_t n = (uint32_t(uint8_t(bytes[i + 1])) << 24) | (uint32_t(uint8_t(bytes[i + 2])) << 16) |
                     (uint32_t(uint8_t(bytes[i + 3])) << 8) | uint8_t(bytes[i + 4]);
        out.push_back({bytes[i], bytes.substr(i + 5, n - 4)});
        i += 1 + n;
    }
    return out;
}

// Only the name and type OID vary per column. The rest is fixed: table OID 0, attribute number 0,
// type size 4, modifier -1 for none and format 0 for text. Tests can thus tell columns apart only
// by name and type.
std::string rowDescription(const std::vector<std::pair<std::string, int32_t>> &columns) {
    std::string body = fake::int16be(int(columns.size()));
    for (const auto &c : columns)
        body += fake::cstr(c.first) + fake::int32be(0) + fake::int16be(0) + fake::int32be(c.second) +
                fake::int16be(4) + fake::int32be(-1) + fake::int16be(0);
    return fake::msg('T', body);
}

// The settings of one value slot, in the form preparedWith copies them. The direction takes the
// ODBC constants; the tables below write them as numbers, 1 for SQL_PARAM_INPUT and 4 for
// SQL_PARAM_OUTPUT.
struct Param {
    uint32_t oid;
    int16_t format;
    std::string bytes; // machine order for binary integers
    bool null;
    int16_t direction;
};

// The connection's channel runs over the memory socket: a test scripts the server's replies there,
// runs the statement, then reads what was sent from socket.sent. The socket is a member, so it
// still exists while TearDown deletes the statement, which may yet use the channel.
class StatementExchange : public dbsqltest::ConnectionTest {
protected:
    void SetUp() override {
        ConnectionTest::SetUp();
        conn->channel = openServerChannel(&socket, 65536);
        ASSERT_NE(conn->channel, nullptr);
        conn->channel->clientCodePage = 106;
        ASSERT_NO_FATAL_FAILURE(makeStatement(&stmt));
        pushThreadErrorList(stmt->getErrorList());
    }
    void TearDown() override {
        popThreadErrorList();
        delete stmt;
        ConnectionTest::TearDown();
    }
    // A statement prepared on the server with these parameters and no result columns.
    void preparedWith(const std::vector<Param> &params) {
        // No Parse is sent. The state and the first character of the name are set by hand, which
        // is enough because the rest of the name is already in place.
        stmt->preparedNameState = 1;
        stmt->serverName[0] = 'S';
        stmt->resultColumns = 0;
        ASSERT_EQ(ensureParameterSlots(stmt, uint16_t(params.size())), 0);
        stmt->textParameterCount = 0;
        // The slots below point into these strings and do not own the bytes. Keeping the copy in a
        // member lets the pointers outlive this call, until the next preparedWith replaces the
        // copy and sets the slots it needs again.
        values = params;
        for (size_t i = 0; i < params.size(); ++i) {
            ValueSlot *slot = &stmt->parameters.slots[i];
            slot->typeOid = params[i].oid;
            slot->formatCode = params[i].format;
            slot->nullFlag = params[i].null ? -1 : 0;
            slot->parameterType = params[i].direction;
            slot->value = reinterpret_cast<uint8_t *>(values[i].bytes.data());
            slot->valueLength = values[i].bytes.size();
            // Only text parameters that are really sent count. In the NULL and output case below,
            // the NULL input counts, the output parameter does not and the binary one does not, so
            // the count is 1 of the 2 values sent.
            if (params[i].format == 0 && params[i].direction != SQL_PARAM_OUTPUT)
                ++stmt->textParameterCount;
        }
    }
    // serverNameLength includes the terminating zero, so the result is already a protocol string
    // and can be joined to other fields without fake::cstr.
    std::string name() const { return std::string(stmt->serverName, stmt->serverNameLength); }
    std::string commandReply(const std::string &tag) {
        // BindComplete, CommandComplete, CloseComplete and ReadyForQuery answer, in that order,
        // the Bind, Execute, Close and Sync of one batch.
        return fake::msg('2', "") + fake::complete(tag) + fake::msg('3', "") + fake::ready();
    }

    DbSqlStatement *stmt = nullptr;
    fake::MemorySocket socket;
    std::vector<Param> values;
};

TEST_F(StatementExchange, ServerNameIsSTAndTheObjectsHexAddress) {
    char expected[24];
    std::snprintf(expected, sizeof expected, "ST%llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(stmt)));
    // The name is built before any prepare, with only its first character held back. Putting the
    // 'S' in completes it, while the state still says that nothing is prepared.
    stmt->serverName[0] = 'S';
    EXPECT_STREQ(stmt->serverName, expected);
    EXPECT_EQ(stmt->serverNameLength, std::strlen(expected) + 1);
    EXPECT_EQ(stmt->preparedNameState, -1);
}

TEST_F(StatementExchange, BindBatchLayout) {
    int32_t seven = 7;
    int64_t big = 0x0102030405060708;
    // The slots take integers in machine order but the expected bytes are big-endian. On a
    // little-endian machine the 7 is stored as 07 00 00 00 and must go out as 00 00 00 07. The
    // eight distinct bytes of big would show a swap done in the wrong width.
    std::string int4(reinterpret_cast<char *>(&seven), 4), int8(reinterpret_cast<char *>(&big), 8);
    struct Case {
        const char *what;
        std::vector<Param> params;
        uint64_t maxRows;
        // A count of 0 means that all parameters are text. As soon as one is binary, there is a
        // code for each value sent, so the last case has two codes for three slots.
        std::string formats; // Int16 count and codes
        std::string values;  // Int16 count and the values
    };
    const Case cases[] = {
        {"all text: no format codes",
         {{25, 0, "ab", false, 1}, {25, 0, "c", false, 1}, {25, 0, "", false, 1}},
         0,
         fake::int16be(0),
         fake::int16be(3) + fake::int32be(2) + "ab" + fake::int32be(1) + "c" + fake::int32be(0)},
        {"one binary among three: three codes",
         {{25, 0, "x", false, 1}, {23, 1, int4, false, 1}, {25, 0, "y", false, 1}},
         10,
         fake::int16be(3) + fake::int16be(0) + fake::int16be(1) + fake::int16be(0),
         fake::int16be(3) + fake::int32be(1) + "x" + fake::int32be(4) + fake::int32be(7) + fake::int32be(1) +
             "y"},
        {"NULL as length -1, output parameter left out",
         {{25, 0, "", true, 1}, {25, 0, "zz", false, 4}, {20, 1, int8, false, 1}},
         0,
         fake::int16be(2) + fake::int16be(0) + fake::int16be(1),
         fake::int16be(2) + fake::int32be(-1) + fake::int32be(8) + std::string("\1\2\3\4\5\6\7\x08", 8)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The transcript only grows, so without this split would return the earlier cases'
        // messages too.
        socket.sent.clear();
        socket.repliesOnSend = {commandReply("INSERT 0 3")};
        preparedWith(c.params);
        stmt->attributes[kAttrMaxRows] = c.maxRows;
        ASSERT_EQ(stmt->executeStatement(), 0);
        std::vector<Sent> sent = split(socket.sent);
        ASSERT_EQ(sent.size(), 4u);
        EXPECT_EQ(sent[0].type, 'B');
        // The portal takes the same name as the prepared statement, hence the name twice. The
        // final zero count asks for no particular result formats, as the command has no columns.
        EXPECT_EQ(sent[0].body, name() + name() + c.formats + c.values + fake::int16be(0));
        EXPECT_EQ(sent[1].type, 'E');
        // The maximum goes out as Execute's row limit, where 0 means no limit.
        EXPECT_EQ(sent[1].body, name() + fake::int32be(int64_t(c.maxRows)));
        EXPECT_EQ(sent[2].type, 'C');
        // 'P' closes the portal only; the prepared statement stays on the server for further
        // executions.
        EXPECT_EQ(sent[2].body, "P" + name());
        EXPECT_EQ(sent[3].type, 'S');
        EXPECT_EQ(sent[3].body, "");
        EXPECT_EQ(socket.sendCalls, 1) << "the batch fits the buffer: one transport call";
        socket.sendCalls = 0;
        int64_t count = 0;
        EXPECT_EQ(stmt->serverRowCount(&count), 0);
        EXPECT_EQ(count, 3);
        EXPECT_EQ(stmt->statementChannel(), nullptr) << "a finished command gives the channel back";
    }
}

TEST_F(StatementExchange, BinaryTransferAsksForBinaryNumbersOnce) {
    conn->binaryTransfer = 1;
    preparedWith({});
    ASSERT_EQ(ensureColumnSlots(stmt, 3), 0);
    // OIDs 23, 25 and 701 are int4, text and float8. The two numbers should change to binary and
    // the text column should stay as it is.
    const uint32_t oids[] = {23, 25, 701};
    for (int i = 0; i < 3; ++i) {
        stmt->ownColumns.slots[i].typeOid = oids[i];
        stmt->ownColumns.slots[i].valueClass = kValueText;
    }
    stmt->resultColumns = 3;
    // Minus one stands for formats not yet chosen. The first execution replaces it with 1, the
    // single text column, so the second round starts from slots already changed and must still ask
    // for the same formats.
    stmt->textResultColumnCount = -1;
    std::string rows = fake::msg('2', "") + fake::complete("SELECT 0") + fake::msg('3', "") + fake::ready();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        socket.sent.clear();
        socket.repliesOnSend = {rows};
        ASSERT_EQ(stmt->executeStatement(), 0);
        std::vector<Sent> sent = split(socket.sent);
        ASSERT_FALSE(sent.empty());
        // Result formats are the last field of a Bind, so comparing the end of the body is enough:
        // three codes, 1, 0 and 1.
        std::string tail = fake::int16be(3) + fake::int16be(1) + fake::int16be(0) + fake::int16be(1);
        ASSERT_GE(sent[0].body.size(), tail.size());
        EXPECT_EQ(sent[0].body.substr(sent[0].body.size() - tail.size()), tail);
        EXPECT_EQ(stmt->textResultColumnCount, 1);
        EXPECT_EQ(stmt->ownColumns.slots[0].valueClass, uint32_t(kValueInt32));
        EXPECT_EQ(stmt->ownColumns.slots[2].valueClass, uint32_t(kValueDouble));
        stmt->closeServerCursor();
    }
}

TEST_F(StatementExchange, LateReadyForQueryIsReadBeforeTheNextRequest) {
    ASSERT_EQ(stmt->queryText.initCopy(u"INSERT INTO t VALUES (1)", 24), 0);
    // The reply stops after CommandComplete, so the first execution returns while its
    // ReadyForQuery is still outstanding.
    socket.repliesOnSend = {fake::complete("INSERT 0 1")};
    ASSERT_EQ(stmt->executeStatement(), 0);
    int64_t count = 0;
    stmt->serverRowCount(&count);
    EXPECT_EQ(count, 1);
    // The ReadyForQuery arrives only now, and a parameter value sent for the next execution
    // has cleared more-results.
    socket.pieces.push_back(fake::ready());
    stmt->setMoreResults(0);
    socket.repliesOnSend = {fake::complete("INSERT 0 2") + fake::ready()};
    ASSERT_EQ(stmt->executeStatement(), 0);
    stmt->serverRowCount(&count);
    EXPECT_EQ(count, 2) << "the old ReadyForQuery is not taken for the new reply";
    // The transcript was not cleared, so two messages mean one for each execution: catching up
    // with the old reply sends nothing extra.
    EXPECT_EQ(split(socket.sent).size(), 2u);
}

TEST_F(StatementExchange, ErrorAtBindFailsWithTheServersMessage) {
    preparedWith({{23, 0, "x", false, 1}});
    // After an error the server skips the rest of the batch up to the Sync, so the reply has no
    // completion messages, only the error and ReadyForQuery.
    socket.repliesOnSend = {fake::error("22P02", "invalid input syntax for integer") + fake::ready()};
    EXPECT_EQ(stmt->executeStatement(), 1);
    ASSERT_NE(lastDiagnostic(), nullptr);
    std::string text;
    for (const char16_t *t = lastDiagnostic()->messageTextW(); *t; ++t)
        text += char(*t);
    EXPECT_NE(text.find("invalid input syntax"), std::string::npos) << text;
    // The statement's close reads the rest of the reply: the channel is usable again.
    EXPECT_EQ(stmt->closeServerCursor(), 0);
    EXPECT_EQ(conn->channel->owner, nullptr);
}

TEST_F(StatementExchange, ErrorQueuedBehindTheDescriptionFailsTheExecution) {
    ASSERT_EQ(stmt->queryText.initCopy(u"SELECT 1/0", 10), 0);
    // The description alone would look like success. The execution has to look at the message
    // behind it before returning, or the error would first appear at a fetch.
    socket.repliesOnSend = {rowDescription({{"x", 23}}) + fake::error("22012", "division by zero") +
                            fake::ready()};
    EXPECT_EQ(stmt->executeStatement(), 1);
    EXPECT_GT(stmt->getErrorList()->errorCount, 0u);
    EXPECT_TRUE(stmt->resultsComplete());
}

TEST_F(StatementExchange, RowDescriptionReadWholeOrInPieces) {
    std::string longName(3000, 'n');
    std::string reply = rowDescription({{"first", 23}, {longName, 1043}}) + fake::dataRow({"1", "a"});
    // Both rounds load the same bytes. Pieces of three bytes are shorter than the four-byte
    // integers, so fields are cut in the middle and have to be joined across reads.
    for (size_t piece : {size_t(0), size_t(3)}) {
        SCOPED_TRACE(piece);
        ASSERT_EQ(stmt->queryText.initCopy(u"SELECT 1", 8), 0);
        socket.load(reply, piece);
        ASSERT_EQ(stmt->executeStatement(), 0);
        ASSERT_EQ(stmt->resultColumns, 2);
        EXPECT_EQ(std::string(stmt->ownColumns.slots[0].columnName.text), "first");
        EXPECT_EQ(stmt->ownColumns.slots[0].typeOid, 23u);
        EXPECT_EQ(std::string(stmt->ownColumns.slots[1].columnName.text), longName);
        EXPECT_EQ(stmt->ownColumns.slots[1].typeOid, 1043u);
        EXPECT_EQ(stmt->ownColumns.slots[1].typeModifier, -1);
        EXPECT_EQ(std::u16string(stmt->ird->record(1)->name), u"first");
        // The reply ends after one row, with neither CommandComplete nor ReadyForQuery, so the
        // statement cannot finish normally. The unread input is dropped and the completion flags
        // are reset by hand, or the second round would start with results still pending.
        conn->channel->discardInput();
        stmt->setResultsComplete(1);
        stmt->setMoreResults(0);
        conn->channel->resultsPending = 0;
    }
}

TEST_F(StatementExchange, RowDescriptionShorterThanItsFieldsIsRefused) {
    ASSERT_EQ(stmt->queryText.initCopy(u"SELECT 1", 8), 0);
    // The field stops after its type OID, leaving out type size, modifier and format: 2 + 4 + 2 =
    // 8 bytes. The message's own length is consistent, so the shortage shows only when the fields
    // are read.
    std::string body =
        fake::int16be(1) + fake::cstr("x") + fake::int32be(0) + fake::int16be(0) + fake::int32be(23);
    socket.repliesOnSend = {fake::msg('T', body) + fake::ready()};
    EXPECT_EQ(stmt->executeStatement(), 1);
    ASSERT_NE(lastDiagnostic(), nullptr);
    EXPECT_EQ(lastDiagnostic()->internalCode, 82);
    std::string text;
    for (const char16_t *t = lastDiagnostic()->messageTextW(); *t; ++t)
        text += char(*t);
    EXPECT_NE(text.find("Metadata length > Message total"), std::string::npos) << text;
}

TEST_F(StatementExchange, NoticeQueuedBehindTheDescriptionIsAWarning) {
    ASSERT_EQ(stmt->queryText.initCopy(u"SELECT 1", 8), 0);
    socket.repliesOnSend = {rowDescription({{"x", 23}}) + fake::notice("01000", "look out") +
                            fake::dataRow({"1"}) + fake::complete("SELECT 1") + fake::ready()};
    EXPECT_EQ(stmt->executeStatement(), 0);
    EXPECT_EQ(stmt->getErrorList()->errorCount, 0u);
    ASSERT_NE(lastDiagnostic(), nullptr);
    EXPECT_TRUE(lastDiagnostic()->isWarning());
    EXPECT_FALSE(stmt->resultsComplete()) << "the row is still to be fetched";
    // Looking ahead has used up the notice but not the row, which is still first in the buffer for
    // the fetch.
    EXPECT_EQ(conn->channel->nextBufferedType(), kMsgDataRow);
}

TEST_F(StatementExchange, RefusedLimitTextIsSentAgainWithoutIt) {
    stmt->statementKind = kStmtSelect;
    stmt->runningApi = kApiExecDirect;
    // The maximum of 5 rows is what puts LIMIT 5 behind the text.
    stmt->attributes[kAttrMaxRows] = 5;
    ASSERT_EQ(stmt->prepareStatementW(u"SELECT x FROM t FOR UPDATE", -1), 0);
    EXPECT_TRUE(socket.sent.empty()) << "SQLExecDirect without markers sends nothing at prepare";
    // One reply for each send: the first refuses the text with the limit, the second answers the
    // text without it.
    socket.repliesOnSend = {fake::error("42601", "syntax error at LIMIT") + fake::ready(),
                            rowDescription({{"x", 23}}) + fake::dataRow({"1"}) + fake::complete("SELECT 1") +
                                fake::ready()};
    ASSERT_EQ(stmt->executeStatement(), 0);
    std::vector<Sent> sent = split(socket.sent);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].body, fake::cstr("SELECT x FROM t FOR UPDATE LIMIT 5"));
    EXPECT_EQ(sent[1].body, fake::cstr("SELECT x FROM t FOR UPDATE"));
    EXPECT_EQ(stmt->getErrorList()->errorCount, 0u) << "the first attempt's error is not reported";
    EXPECT_EQ(stmt->resultColumns, 1);
    EXPECT_FALSE(stmt->resultsComplete());
}

TEST_F(StatementExchange, PrepareCutsForUpdateOfColumnsAndNumbersMarkers) {
    stmt->statementKind = kStmtSelect;
    stmt->runningApi = kApiPrepare;
    // The marker count is set by hand. The text has three question marks, but the one in quotes is
    // a literal, so only two become $1 and $2.
    stmt->parameterMarkers = 2;
    std::string describe = fake::msg('1', "") +
                           fake::msg('t', fake::int16be(2) + fake::int32be(23) + fake::int32be(25)) +
                           rowDescription({{"a", 23}, {"b", 1043}}) + fake::ready();
    socket.repliesOnSend = {describe};
    ASSERT_EQ(
        stmt->prepareStatementW(u"SELECT a, b FROM t WHERE a = ? AND b = '?' || ? FOR UPDATE OF a, b", -1),
        0);
    std::vector<Sent> sent = split(socket.sent);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].type, 'P');
    // The column list is cut from the word OF on, which leaves the space after UPDATE. The zero
    // count at the end declares no parameter types, so OIDs 23 and 25 in the slots can only come
    // from the server's parameter description.
    EXPECT_EQ(sent[0].body, name() +
                                fake::cstr("SELECT a, b FROM t WHERE a = $1 AND b = '?' || $2 FOR UPDATE ") +
                                fake::int16be(0));
    EXPECT_EQ(sent[1].type, 'D');
    EXPECT_EQ(sent[1].body, "S" + name());
    EXPECT_EQ(sent[2].type, 'S');
    EXPECT_EQ(stmt->preparedNameState, 1);
    EXPECT_EQ(stmt->serverParameterCount, 2);
    ASSERT_EQ(stmt->parameters.count, 2);
    EXPECT_EQ(stmt->parameters.slots[0].typeOid, 23u);
    EXPECT_EQ(stmt->parameters.slots[1].typeOid, 25u);
    // Prepare fills in the type but leaves the format at -1, which is neither text (0) nor binary
    // (1).
    EXPECT_EQ(stmt->parameters.slots[0].formatCode, -1);
    EXPECT_EQ(stmt->resultColumns, 2);
    EXPECT_EQ(std::string(stmt->ownColumns.slots[1].columnName.text), "b");
    EXPECT_EQ(stmt->ownColumns.slots[1].typeOid, 1043u);
}

TEST_F(StatementExchange, FreeDeallocatesTheServerStatementByItsQuotedName) {
    stmt->preparedNameState = 1;
    stmt->serverName[0] = 'S';
    // Copied first, because freeing zeroes the name's first character. Unlike name(), this copy
    // has no terminating zero and can be put between quotes.
    std::string serverName = stmt->serverName;
    socket.repliesOnSend = {fake::complete("DEALLOCATE") + fake::ready()};
    EXPECT_EQ(stmt->freeStatementResources(0), 0);
    std::vector<Sent> sent = split(socket.sent);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 'Q');
    // The quotes are needed: the name has capital letters, and the server folds unquoted
    // identifiers to lower case.
    EXPECT_EQ(sent[0].body, fake::cstr("DEALLOCATE\"" + serverName + "\""));
    EXPECT_EQ(stmt->serverName[0], 0);
    EXPECT_EQ(stmt->preparedNameState, -1);
}

TEST_F(StatementExchange, ColumnDescriptionsBySizeAndOption) {
    struct Case {
        const char *what;
        uint32_t oid;
        int32_t modifier; // as the slot holds it (already less 4)
        uint16_t maxNumericPrecision;
        int32_t textAsVarchar;
        uint16_t octetSize;
        int16_t type;
        int64_t length;
        // Minus one leaves the precision unchecked.
        int16_t precision;
        int16_t scale;
        int64_t octetLength;
        // Zero leaves the slot size unchecked.
        uint32_t slotSize;
    };
    // The character width depends on the connection's client encoding, so it is asked for here and
    // not assumed. With 3 bytes per character, varchar(10) would have to report 30 octets.
    const int64_t b = [&] {
        int32_t maxBytes = 1, minBytes = 1;
        stmt->converterCache.charSizes(conn->clientEncoding, &maxBytes, &minBytes);
        return int64_t(maxBytes);
    }();
    // A numeric modifier holds the precision in its upper 16 bits and the scale in the lower. For
    // (10,2) the octet length is 10 + 2 = 12. Without a modifier the precision is the maximum,
    // 1000, and with scale 0 there is no point, so 1001. Under a maximum of 8 the precision drops
    // to 8 and the octets to 10, while the length stays 10.
    const Case cases[] = {
        // Precision, a sign and a decimal point.
        {"numeric(10,2)", 1700, (10 << 16) | 2, 1000, 0, 0, SQL_NUMERIC, 10, 10, 2, 12, 12},
        {"numeric without modifier", 1700, -1, 1000, 0, 0, SQL_NUMERIC, 1000, 1000, 0, 1001, 1001},
        {"numeric(10,2) under MaxNumericPrecision 8", 1700, (10 << 16) | 2, 8, 0, 0, SQL_NUMERIC, 10, 8, 2,
         10, 10},
        {"text as varchar", 25, -1, 1000, 1, 0, SQL_VARCHAR, 10485760, -1, 0, 10485760, 0},
        {"varchar(10), octet size by bytes per character", 1043, 10, 1000, 0, 1, SQL_VARCHAR, 10, 10, 0,
         10 * b, 10},
        {"varchar(10), octet size off", 1043, 10, 1000, 0, 0, SQL_VARCHAR, 10, 10, 0, 10, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        conn->maxNumericPrecision = c.maxNumericPrecision;
        conn->describeTextAsVarchar = c.textAsVarchar;
        conn->octetSizeCalculation = c.octetSize;
        // The cases share one slot, so every field the description depends on is set again below.
        ASSERT_EQ(ensureColumnSlots(stmt, 1), 0);
        ValueSlot *slot = &stmt->ownColumns.slots[0];
        slot->typeOid = c.oid;
        slot->typeModifier = c.modifier;
        slot->formatCode = 0;
        slot->valueClass = kValueText;
        slot->attributeNumber = 1;
        // Two bytes copy the letter and its terminator; the length counts the letter alone.
        std::memcpy(slot->columnName.text, "c", 2);
        slot->columnName.length = 1;
        stmt->resultColumns = 1;
        ASSERT_EQ(describeResultColumns(stmt), 0);
        BaseRecord *r = stmt->ird->record(1);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->type, c.type);
        EXPECT_EQ(r->length, c.length);
        if (c.precision >= 0) {
            EXPECT_EQ(r->precision, c.precision);
        }
        EXPECT_EQ(r->scale, c.scale);
        EXPECT_EQ(r->octetLength, c.octetLength);
        if (c.slotSize) {
            EXPECT_EQ(slot->size, c.slotSize);
        }
        EXPECT_EQ(std::u16string(r->name), u"c");
    }
}

TEST(ValueSlots, ColumnSlotsGrowOnlyWhenMoreAreNeeded) {
    DummyEnv env;
    BaseStubConnection shell(&env);
    auto *conn = new DbSqlConnection(&env);
    shell.attachConnection(conn);
    // Declared last, the statement is destroyed before the shell and environment its connection
    // was set up with.
    DbSqlStatement stmt(conn);
    ASSERT_EQ(ensureColumnSlots(&stmt, 3), 0);
    EXPECT_EQ(stmt.ownColumns.count, 3);
    EXPECT_EQ(stmt.ownColumns.capacity, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(stmt.ownColumns.slots[i].columnName.capacity, kColumnNameCapacity);
    ValueSlot *first = stmt.ownColumns.slots;
    ASSERT_EQ(ensureColumnSlots(&stmt, 2), 0);
    EXPECT_EQ(stmt.ownColumns.slots, first) << "fewer slots reuse the array";
    EXPECT_EQ(stmt.ownColumns.count, 2);
    ASSERT_EQ(ensureColumnSlots(&stmt, 5), 0);
    // The array grows to exactly the number asked for, and the added slots get name buffers just
    // like the first three.
    EXPECT_EQ(stmt.ownColumns.capacity, 5);
    EXPECT_EQ(stmt.ownColumns.slots[4].columnName.capacity, kColumnNameCapacity);
    EXPECT_EQ(stmt.ownColumns.slots[4].valueLength, 0u);
}

TEST(ValueSlots, TemporaryFileSourceServesAnAttachedBlock) {
    XuTmpFileDataSource source;
    ASSERT_EQ(source.open(), 0);
    char *block = static_cast<char *>(ramAlloc(6));
    std::memcpy(block, "abcdef", 6);
    ASSERT_EQ(source.attachBuffer(block, 6, 1), 0);
    char out[8] = {};
    int64_t copied = 0;
    int32_t more = 0;
    ASSERT_EQ(source.read(out, sizeof out, &copied, &more), 0);
    EXPECT_EQ(std::string(out, size_t(copied)), "abcdef");
    const char stay[] = "xyz";
    // The third argument is 0 for this local array, which must not be freed, and 1 for the
    // ramAlloc block above, which the test itself does not free.
    ASSERT_EQ(source.attachBuffer(stay, 3, 0), 0);
    ASSERT_EQ(source.read(out, sizeof out, &copied, &more), 0);
    // The buffer still holds the earlier text behind the new bytes, "xyzdef", so only the copied
    // count marks where the value ends.
    EXPECT_EQ(std::string(out, size_t(copied)), "xyz");
}

TEST(ValueSlots, ConnectionMakesOnlyTemporaryFileSources) {
    DummyEnv env;
    BaseStubConnection shell(&env);
    auto *conn = new DbSqlConnection(&env);
    shell.attachConnection(conn);
    // There is no statement here, so the connection's own list is pushed to receive the diagnostic
    // of the refused kind below. It is popped before the connection's shell goes out of scope.
    pushThreadErrorList(conn->getErrorList());
    XuDataSource *made = conn->makeDataSource(XuTmpFileDataSource::kPoolKind);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dynamic_cast<XuTmpFileDataSource *>(made), nullptr);
    delete made;
    EXPECT_EQ(conn->makeDataSource(1), nullptr);
    ASSERT_NE(lastDiagnostic(), nullptr);
    EXPECT_EQ(lastDiagnostic()->internalCode, 2);
    popThreadErrorList();
}

} // namespace
