// Row decoding against recorded DataRow byte streams: every value fixed up the same way whether the
// row lies in the receive buffer or is read value by value, long values streamed piece by piece
// with escapes and digit pairs cut anywhere, NULLs, malformed rows and the end of a result.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../fake/fakeserver.h"
#include "dbsqlconn.h"
#include "dbsqlrows.h"
#include "dbsqlstmt.h"
#include "dbsqltest.h"
#include "serverchannel.h"
#include "valueslot.h"
#include "xudataconverter.h"
#include "xudatasink.h"
#include "xuresmod.h"

using namespace fake;

namespace {

// What a test says about one result column; serve copies it into the statement's slot in place of
// a row description from the server.
struct Column {
    uint32_t oid;
    int16_t format; // 0 text, 1 binary
    uint32_t valueClass;
};

// Builds eight bytes in network order by sending the high half before the low half.
std::string be64(uint64_t v) { return int32be(int64_t(v >> 32)) + int32be(int64_t(v & 0xFFFFFFFFu)); }

// Drives decodeDataRow over bytes from a socket in memory. A test calls serve to describe the
// columns and load the stream, next for each row, and then looks at the slots and at the posted
// SQLSTATEs.
class RowDecodeTest : public dbsqltest::ConnectionWithTextsTest {
protected:
    void SetUp() override {
        ConnectionWithTextsTest::SetUp();
        // The major version sits in the top 16 bits, so this is version 9.
        conn->serverVersion = uint64_t(9) << 48;
        // A fatal failure inside a helper only leaves that helper, so it is checked here before
        // the statement is used.
        ASSERT_NO_FATAL_FAILURE(makeStatement(&s));
        ASSERT_EQ(s->enterApi(kApiFetch), 0);
    }
    void TearDown() override {
        s->exitApi(SQL_SUCCESS);
        // The channel is owned by the fixture. It is detached before the statement is deleted,
        // then deleted itself, and the connection goes last.
        s->setStatementChannel(nullptr);
        delete s;
        delete channel;
        ConnectionWithTextsTest::TearDown();
    }
    // The statement reads the bytes from a channel of the given buffer size; the socket hands
    // them out in pieces of `piece` bytes (0: all at once).
    void serve(const std::vector<Column> &columns, const std::string &bytes, uint32_t capacity = 65536,
               size_t piece = 0) {
        // The slots must exist before the loop writes to them.
        ASSERT_EQ(ensureColumnSlots(s, uint16_t(columns.size())), 0);
        for (size_t i = 0; i < columns.size(); ++i) {
            ValueSlot &slot = s->ownColumns.slots[i];
            slot.typeOid = columns[i].oid;
            slot.formatCode = columns[i].format;
            slot.valueClass = columns[i].valueClass;
        }
        socket.load(bytes, piece);
        delete channel;
        channel = openServerChannel(&socket, capacity);
        ASSERT_NE(channel, nullptr);
        s->setStatementChannel(channel);
        // An earlier result leaves this flag set, and the decoder would then report the end at
        // once. Clearing it lets one test serve several results on the same statement.
        s->setResultsComplete(0);
    }
    // 0 a row, 1 the end of the result, -1 a failure.
    int next() {
        int16_t noRow = 0;
        // The failure is tested first, since noRow tells something only when the call succeeded.
        if (decodeDataRow(s, &noRow))
            return -1;
        return noRow ? 1 : 0;
    }
    ValueSlot &slot(int i) { return s->ownColumns.slots[i]; }
    // The value the conversion engine would read: from the slot, or whole from its long source.
    std::string value(int i) {
        ValueSlot &v = slot(i);
        // A long source goes before the slot's own value. It can remain from an earlier long value
        // of the column, and then it also holds the short one that follows.
        if (v.longSource) {
            auto *source = static_cast<XuTmpFileDataSource *>(v.longSource);
            std::string out(size_t(source->length()), '\0');
            // Rewinding lets a test ask for the same value more than once.
            EXPECT_EQ(source->rewind(), 0);
            int64_t done = 0;
            while (done < source->length()) {
                int64_t copied = 0;
                int32_t more = 0;
                EXPECT_EQ(source->read(out.data() + done, source->length() - done, &copied, &more), 0);
                // A read that delivers nothing would loop forever. Stopping leaves zero bytes at
                // the end of the text, so the comparison in the test fails instead.
                if (copied <= 0)
                    break;
                done += copied;
            }
            return out;
        }
        // The length is passed explicitly because decoded values may contain zero bytes.
        return std::string(reinterpret_cast<const char *>(v.value), size_t(v.valueLength));
    }
    // Joins the posted SQLSTATEs with spaces in list order; an empty text means that no diagnostic
    // was posted.
    std::string states() {
        std::string out;
        for (XUSIZE_T i = 0; i < s->errorList.count; ++i) {
            char16_t st[6];
            s->errorList.XuErrorList::recordAt(i)->sqlState(st);
            out += out.empty() ? "" : " ";
            for (int k = 0; k < 5; ++k)
                out += char(st[k]);
        }
        return out;
    }

    DbSqlStatement *s = nullptr;
    MemorySocket socket;
    ServerChannel *channel = nullptr;
};

// One value with its wire form and its decoded form. The server version is part of the case
// because the same type may arrive in different forms.
struct ValueCase {
    const char *name;
    Column column;
    std::string wire;     // the value's bytes as the server sends them
    std::string expected; // the bytes the conversion engine reads
    uint32_t valueClass;  // afterwards
    uint64_t serverVersion = uint64_t(9) << 48;
    int32_t fetchTsWtzAsTimestamp = 0;
};

// Numbers are expected in the byte order of the machine running the test, so they are taken from
// memory and not written out.
std::string hostBytes(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }

std::vector<ValueCase> valueCases() {
    int32_t i4 = 258;
    int16_t i2 = -2;
    int64_t i8 = -5000000000LL;
    double d = 2.5;
    float f = -0.75f;
    uint32_t fBits, dHigh, dLow;
    uint64_t dBits;
    // The bit patterns are copied with memcpy, as reading a float through an integer pointer is
    // undefined in C++.
    std::memcpy(&fBits, &f, 4);
    std::memcpy(&dBits, &d, 8);
    dHigh = uint32_t(dBits >> 32);
    dLow = uint32_t(dBits);
    const Column text = {25, 0, 1};
    // Bits end up right-aligned: the text 1010101011 is 0x2AB, so it becomes 02 AB. The binary
    // form sends the same ten bits left-aligned as AA C0 and has to be shifted, while 16 bits fill
    // their bytes and stay as they are. Times are padded to six fraction digits, and an offset of
    // +05:30 is cut to +05 or dropped when the value is fetched as a timestamp.
    return {
        {"text", text, "abc", "abc", 1},
        {"empty text", text, "", "", 1},
        {"bool t", {16, 0, 1}, "t", "1", 1},
        {"bool f", {16, 0, 1}, "f", "0", 1},
        {"bool 1", {16, 0, 1}, "1", "1", 1},
        {"bool yes", {16, 0, 1}, "yes", "1", 1},
        {"bytea hex", {17, 0, 0}, "\\x0aFF", "\x0a\xff", 0},
        {"bytea hex empty", {17, 0, 0}, "\\x", "", 0},
        {"bytea hex from Greenplum 6", {17, 0, 0}, "\\x0aff", "\x0a\xff", 0, uint64_t(6) << 48},
        {"bytea escape from a 9.x server", {17, 0, 0}, "a\\001", "a\x01", 0},
        {"bytea escape",
         {17, 0, 0},
         "a\\\\b\\001\\377",
         std::string("a\\b\x01\xff", 5),
         0,
         uint64_t(8) << 48 | uint64_t(4) << 32},
        {"bytea binary", {17, 1, 0}, std::string("\x00\x01\x5c", 3), std::string("\x00\x01\x5c", 3), 0},
        {"time", {1083, 0, 1}, "12:30:45", "12:30:45.000000", 1},
        {"time fraction", {1083, 0, 1}, "12:30:45.5", "12:30:45.500000", 1},
        {"timestamp", {1114, 0, 1}, "2020-01-02 03:04:05.5", "2020-01-02 03:04:05.500000", 1},
        {"timestamp six digits", {1114, 0, 1}, "2020-01-02 03:04:05.123456", "2020-01-02 03:04:05.123456", 1},
        {"timestamp BC", {1114, 0, 1}, "0044-03-15 12:00:00.5 BC", "0044-03-15 12:00:00.500000 BC", 1},
        {"timestamp infinity", {1114, 0, 1}, "infinity", "infinity", 1},
        {"timestamptz", {1184, 0, 1}, "2020-01-02 03:04:05+05:30", "2020-01-02 03:04:05.000000+05", 1},
        {"timestamptz negative",
         {1184, 0, 1},
         "2020-01-02 03:04:05.25-08",
         "2020-01-02 03:04:05.250000-08",
         1},
        {"timestamptz as timestamp",
         {1184, 0, 1},
         "2020-01-02 03:04:05+05:30",
         "2020-01-02 03:04:05.000000",
         1,
         uint64_t(9) << 48,
         1},
        {"bit text", {1562, 0, 0}, "1010101011", "\x02\xab", 0},
        {"bit text one", {1560, 0, 2}, "1", "\x01", 2},
        {"int4", {23, 1, 7}, int32be(i4), hostBytes(&i4, 4), 7},
        {"int2", {21, 1, 5}, int16be(i2), hostBytes(&i2, 2), 5},
        {"int8", {20, 1, 9}, be64(uint64_t(i8)), hostBytes(&i8, 8), 9},
        {"float4", {700, 1, 13}, int32be(fBits), hostBytes(&f, 4), 13},
        {"float8", {701, 1, 14}, int32be(dHigh) + int32be(dLow), hostBytes(&d, 8), 14},
        {"varbit binary 10 bits", {1562, 1, 0}, int32be(10) + "\xaa\xc0", "\x02\xab", 0},
        {"bit binary 16 bits", {1560, 1, 0}, int32be(16) + "\xaa\xc0", "\xaa\xc0", 0},
    };
}

// Runs every case through both ways of reading a row and expects the same result from each.
TEST_F(RowDecodeTest, ValuesAreFixedUpAlikeInPlaceAndFromTheChannel) {
    for (const ValueCase &c : valueCases()) {
        // 65536: the row lies in the buffer; 8: the buffer is smaller than the row.
        for (uint32_t capacity : {65536u, 8u}) {
            SCOPED_TRACE(std::string(c.name) + " buffer " + std::to_string(capacity));
            conn->serverVersion = c.serverVersion;
            conn->fetchTsWtzAsTimestamp = c.fetchTsWtzAsTimestamp;
            // The same column twice in two rows: the second row reuses what the first left.
            std::string row = dataRow({c.wire, "\x01NULL", c.wire});
            serve({c.column, {25, 0, 1}, c.column}, row + row + complete("SELECT 2") + ready(), capacity);
            for (int r = 0; r < 2; ++r) {
                ASSERT_EQ(next(), 0) << states();
                EXPECT_EQ(value(0), c.expected);
                // Some values grow when fixed up: 12:30:45 goes from 8 to 15 bytes. If that ran
                // over the bytes behind it in the buffer, this second copy would come out damaged.
                EXPECT_EQ(value(2), c.expected);
                EXPECT_EQ(slot(0).nullFlag, 0);
                EXPECT_EQ(slot(1).nullFlag, -1);
                // The fix-up changes the bytes but leaves the class that serve set; in every case
                // of the table the two are equal.
                EXPECT_EQ(slot(0).valueClass, c.valueClass);
            }
            EXPECT_EQ(next(), 1);
            EXPECT_EQ(states(), "");
        }
    }
}

TEST_F(RowDecodeTest, ANullIsClearedByTheNextValueOfTheColumn) {
    serve({{25, 0, 1}},
          dataRow({"\x01NULL"}) + dataRow({"x"}) + dataRow({""}) + complete("SELECT 3") + ready());
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(slot(0).nullFlag, -1);
    // A NULL and an empty text both have length 0, so only nullFlag tells them apart.
    EXPECT_EQ(slot(0).valueLength, 0u);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(slot(0).nullFlag, 0);
    EXPECT_EQ(value(0), "x");
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(slot(0).nullFlag, 0) << "an empty text is no NULL";
    EXPECT_EQ(value(0), "");
    EXPECT_EQ(next(), 1);
}

// Once the end was seen, further calls must answer from the statement's state. Another receive
// could block or take bytes that belong to the next reader.
TEST_F(RowDecodeTest, TheEndOfTheResultIsReportedWithoutReadingAgain) {
    serve({{25, 0, 1}}, dataRow({"a"}) + complete("SELECT 1") + ready());
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(next(), 1);
    // Counted after the end was first reported, so any receive made by the two later calls shows
    // up.
    int receives = socket.receiveCalls;
    EXPECT_EQ(next(), 1);
    EXPECT_EQ(next(), 1);
    EXPECT_EQ(socket.receiveCalls, receives);
    EXPECT_EQ(channel->messageType(), 'C') << "the ReadyForQuery is left for the next reader";
}

TEST_F(RowDecodeTest, NoticesBetweenRowsArePostedAsWarnings) {
    serve({{25, 0, 1}}, dataRow({"a"}) + notice("01000", "careful") + param("TimeZone", "UTC") +
                            dataRow({"b"}) + complete("SELECT 2") + ready());
    ASSERT_EQ(next(), 0);
    // One call passes over both messages and still returns the next row. The notice leaves a
    // diagnostic, the parameter message leaves none.
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(value(0), "b");
    EXPECT_EQ(states(), "01000");
    EXPECT_EQ(next(), 1);
}

// The row before the error is still delivered; the failure comes with the call that meets the
// error message.
TEST_F(RowDecodeTest, AServerErrorInsideTheResultFailsTheFetchAndEndsIt) {
    serve({{25, 0, 1}}, dataRow({"a"}) + error("22012", "division by zero") + ready());
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(next(), -1);
    EXPECT_EQ(states(), "22012");
    EXPECT_TRUE(s->resultsComplete());
    EXPECT_EQ(next(), 1) << "after a failure the result is complete";
}

// Each row breaks one rule: 10 bytes announced with 3 present, half a length field, a length of -2
// where only -1 has a meaning, 0 columns where 1 is described, and 3 bytes for a 4-byte integer.
TEST_F(RowDecodeTest, MalformedRowsAreRefused) {
    struct Case {
        const char *name;
        std::string row;
    } cases[] = {
        {"length beyond the message", msg('D', int16be(1) + int32be(10) + "abc")},
        {"length field cut", msg('D', int16be(1) + std::string("\x00\x00", 2))},
        {"negative length", msg('D', int16be(1) + int32be(-2))},
        {"fewer columns than described", msg('D', int16be(0))},
        {"binary int4 of 3 bytes", msg('D', int16be(1) + int32be(3) + "abc")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The column's format follows from the case's name, so a new case gets a binary column
        // only if its name contains "binary".
        bool binary = std::string(c.name).find("binary") != std::string::npos;
        serve({{23, int16_t(binary ? 1 : 0), binary ? 7u : 1u}}, c.row + complete("SELECT 1") + ready());
        // Without this the error of the previous case would satisfy the check for a posted state.
        s->errorList.clear();
        EXPECT_EQ(next(), -1);
        EXPECT_NE(states(), "");
        // The rest of the result is given up after a malformed row, so the next call reports the
        // end and doesn't try to decode what follows.
        EXPECT_TRUE(s->resultsComplete());
        EXPECT_EQ(next(), 1);
    }
}

// --- long values ---------------------------------------------------------------------------------

TEST_F(RowDecodeTest, ValuesOver64KAreStreamedAndReadBackWhole) {
    // At 70000 bytes the value is above the 65535 limit for values kept in the slot. The repeating
    // alphabet makes most lost, doubled or swapped pieces visible.
    std::string big(70000, 'x');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char('a' + i % 26);
    serve({{25, 0, 1}, {23, 0, 1}},
          dataRow({big, "7"}) + dataRow({"short", "8"}) + complete("SELECT 2") + ready(), 4096, 1000);
    ASSERT_EQ(next(), 0) << states();
    ASSERT_NE(slot(0).longSource, nullptr);
    EXPECT_EQ(slot(0).valueLength, big.size());
    EXPECT_EQ(value(0), big);
    // The column behind the long value shows that streaming consumed exactly the announced length.
    EXPECT_EQ(value(1), "7");
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(value(0).substr(0, 5), "short") << "the source left from the long value follows the short one";
    EXPECT_EQ(next(), 1);
}

TEST_F(RowDecodeTest, StreamedByteaCarriesCutDigitPairsAndEscapesIntoTheNextPiece) {
    std::string bytes;
    // Since 7 and 256 share no factor, each run of 256 steps yields every byte value once,
    // including zero, the backslash and the unprintable ones.
    for (int i = 0; i < 50000; ++i)
        bytes += char(i * 7 % 256);
    static const char hex[] = "0123456789abcdef";
    std::string hexForm = "\\x";
    std::string escapeForm;
    // The bytes are taken as unsigned because they index the digit table and are shifted; a
    // negative char would break both.
    for (unsigned char b : bytes) {
        hexForm += hex[b >> 4];
        hexForm += hex[b & 15];
        if (b == '\\')
            escapeForm += "\\\\";
        else if (b < 32 || b > 126) {
            // Unprintable bytes become a backslash and three octal digits: 255 gives 3, 7, 7.
            escapeForm += '\\';
            escapeForm += char('0' + (b >> 6));
            escapeForm += char('0' + ((b >> 3) & 7));
            escapeForm += char('0' + (b & 7));
        } else
            escapeForm += char(b);
    }
    // A shorter escape form would stay in the slot, and the streaming path would go untested.
    ASSERT_GT(escapeForm.size(), 65535u);
    // Pieces of odd sizes cut the escapes after every one of their characters.
    for (size_t piece : {997u, 1001u, 4099u, 13u}) {
        for (int escape = 0; escape < 2; ++escape) {
            SCOPED_TRACE((escape ? "escape, piece " : "hex, piece ") + std::to_string(piece));
            // The escape form is served as from a version 8 server and the hex form as from
            // version 9.
            conn->serverVersion = escape ? uint64_t(8) << 48 : uint64_t(9) << 48;
            serve({{17, 0, 0}}, dataRow({escape ? escapeForm : hexForm}) + complete("SELECT 1") + ready(),
                  4096, piece);
            ASSERT_EQ(next(), 0) << states();
            ASSERT_NE(slot(0).longSource, nullptr);
            // Compared as a condition, so that a failure prints two sizes and not 50000 bytes.
            EXPECT_TRUE(value(0) == bytes) << "decoded " << value(0).size() << " of " << bytes.size();
            EXPECT_EQ(next(), 1);
        }
    }
}

TEST_F(RowDecodeTest, StreamedBitValuesPackAcrossPieces) {
    // Bit counts with a partial first byte in the driver's packing; the text form streams from
    // 65,536 bits, the binary form from 524,288.
    for (int binary = 0; binary < 2; ++binary) {
        // Both counts leave 3 bits over after division by 8, so the first packed byte is partial.
        // In binary, 600003 bits make 75001 bytes plus the 4-byte count, which is above 65535.
        const uint64_t bits = binary ? 600003 : 70003;
        std::string text(bits, '0');
        for (uint64_t i = 0; i < bits; ++i)
            text[i] = (i * 2654435761u >> 7) & 1 ? '1' : '0';
        std::string packed((bits + 7) / 8, '\0');
        uint64_t written = 0;
        // Packs the whole text in one call as the reference, and the value streamed in pieces must
        // match it.
        bitTextToBytes(text.data(), bits, reinterpret_cast<uint8_t *>(packed.data()), packed.size(), &written,
                       nullptr);
        ASSERT_EQ(written, packed.size());
        // The server's binary form: the bit count, then the bits left-aligned.
        std::string wire((bits + 7) / 8, '\0');
        // Bit i goes to byte i / 8, highest bit first: bit 9 sets 0x40 in byte 1.
        for (uint64_t i = 0; i < bits; ++i)
            if (text[i] == '1')
                wire[i / 8] = char(uint8_t(wire[i / 8]) | (0x80 >> (i % 8)));
        std::string sent = binary ? int32be(int64_t(bits)) + wire : text;
        ASSERT_GT(sent.size(), 0xFFFFu);
        for (size_t piece : {997u, 4099u}) {
            SCOPED_TRACE(std::string(binary ? "binary" : "text") + ", piece " + std::to_string(piece));
            serve({{1562, int16_t(binary), 0}}, dataRow({sent}) + complete("SELECT 1") + ready(), 4096,
                  piece);
            ASSERT_EQ(next(), 0) << states();
            ASSERT_NE(slot(0).longSource, nullptr);
            if (binary) {
                // The byte length can't give the bit count back, since 75001 bytes fit eight
                // different counts; the slot therefore has to keep the count that was sent.
                EXPECT_EQ(slot(0).size, bits);
            }
            EXPECT_TRUE(value(0) == packed);
        }
    }
}

TEST_F(RowDecodeTest, AStreamedByteaWhoseFirstPieceIsALoneBackslash) {
    std::string hexForm = "\\x";
    std::string escapeForm;
    std::string bytes;
    // Every third byte is 1 and the rest are the letter a. Both forms come to 80002 characters,
    // enough to be streamed.
    for (int i = 0; i < 40000; ++i) {
        bytes += char(i % 3 == 0 ? 1 : 'a');
        hexForm += i % 3 == 0 ? "01" : "61";
        escapeForm += i % 3 == 0 ? "\\001" : "a";
    }
    for (int escape = 0; escape < 2; ++escape) {
        SCOPED_TRACE(escape ? "escape" : "hex");
        const std::string &form = escape ? escapeForm : hexForm;
        std::string row = dataRow({form});
        // The first receive ends behind the value's length and its backslash.
        const size_t header = 5 + 2 + 4;
        ASSERT_EQ(ensureColumnSlots(s, 1), 0);
        // Called with no bytes to set up the slot and the channel. The real stream is loaded
        // afterwards, because serve itself loads the socket.
        serve({{17, 0, 0}}, "", 4096);
        // The 11 bytes of header are the message type and length (5), the column count (2) and the
        // value length (4), so the first cut falls after byte 12, the backslash. At that point hex
        // and escape form look alike; only the next byte, x or 0, decides.
        socket.loadSplit(row + complete("SELECT 1") + ready(), {header + 1, header + 2, header + 5000});
        ASSERT_EQ(next(), 0) << states();
        ASSERT_NE(slot(0).longSource, nullptr);
        EXPECT_TRUE(value(0) == bytes) << value(0).size();
    }
}

TEST_F(RowDecodeTest, EscapeFormEndingInsideAPieceIsCompletedByTheNext) {
    // Direct pieces: "\" | "001", "\0" | "01", "\00" | "1", "\" | "\".
    struct Case {
        // The literals for the expected bytes are split after \x01, because a hex escape takes in
        // every hex digit behind it and would swallow the b.
        std::string first, second, expected;
    } cases[] = {
        {"a\\", "001b",
         std::string("a\x01"
                     "b",
                     3)},
        {"a\\0", "01b",
         std::string("a\x01"
                     "b",
                     3)},
        {"a\\00", "1b",
         std::string("a\x01"
                     "b",
                     3)},
        {"a\\", "\\b", "a\\b"},
        {"a\\3", "77", "a\xff"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first + "|" + c.second);
        // Starts as zeros, meaning nothing is pending, and is handed to both calls so that the
        // second can finish what the first left open.
        uint8_t carry[16] = {};
        std::string a = c.first, b = c.second;
        uint64_t la = a.size(), lb = b.size();
        // Decodes in place and shortens the length: "a\" keeps 1 byte, and the open backslash
        // moves to the carry.
        decodeByteaEscape(reinterpret_cast<uint8_t *>(a.data()), &la, carry);
        decodeByteaEscape(reinterpret_cast<uint8_t *>(b.data()), &lb, carry);
        EXPECT_EQ(a.substr(0, la) + b.substr(0, lb), c.expected);
        // Back at zero, so no half-read escape is left to leak into a later value.
        EXPECT_EQ(carry[0], 0);
    }
}

// The valid first digit doesn't save the value; the whole row fails with a general error.
TEST_F(RowDecodeTest, ANonHexDigitInByteaFailsTheRow) {
    serve({{17, 0, 0}}, dataRow({"\\x0g"}) + complete("SELECT 1") + ready());
    EXPECT_EQ(next(), -1);
    EXPECT_EQ(states(), "HY000");
}

TEST_F(RowDecodeTest, ARowWiderThanTheBufferIsReadValueByValue) {
    std::vector<std::string> values;
    std::vector<Column> columns;
    // Lengths run from 100 to 139, so each value fits the 512-byte buffer while the row of more
    // than 4600 bytes does not.
    for (int i = 0; i < 40; ++i) {
        values.push_back(std::string(size_t(100 + i), char('A' + i % 26)));
        columns.push_back({25, 0, 1});
    }
    values[7] = "\x01NULL";
    // The socket hands out 333 bytes at a time, so values are also cut between receives.
    serve(columns, dataRow(values) + complete("SELECT 1") + ready(), 512, 333);
    ASSERT_EQ(next(), 0) << states();
    for (int i = 0; i < 40; ++i) {
        if (i == 7)
            EXPECT_EQ(slot(i).nullFlag, -1);
        else
            EXPECT_EQ(value(i), values[size_t(i)]) << i;
    }
    EXPECT_EQ(next(), 1);
}

TEST_F(RowDecodeTest, TheTranslationLibrarySeesEveryValueOfTheFetchedRow) {
    std::string path = std::string(GP_ODBC_TEST_LIB_DIR) + "/kvtranslate.so";
    std::u16string wide(path.begin(), path.end());
    ASSERT_EQ(conn->loadTranslationLibrary(wide.c_str()), 0) << states();
    serve({{25, 0, 1}, {25, 0, 1}, {25, 0, 1}},
          dataRow({"abc", "\x01NULL", "x1"}) + dataRow({"def", "g", ""}) + complete("SELECT 2") + ready());
    int end = -1;
    // Goes through fetchRowFromServer and not next, since this test is about the translation
    // applied to a fetched row. The library turns the texts to upper case, and the NULL stays a
    // NULL.
    ASSERT_EQ(s->fetchRowFromServer(&end), 0) << states();
    EXPECT_EQ(end, 0);
    EXPECT_EQ(value(0), "ABC");
    EXPECT_EQ(slot(1).nullFlag, -1);
    EXPECT_EQ(value(2), "X1");
    conn->translationOption = 2; // the library shortens the data: refused
    // The second row is well formed, so the failure comes from the translation and has to be
    // posted as a diagnostic.
    EXPECT_EQ(s->fetchRowFromServer(&end), 1);
    EXPECT_NE(states(), "");
    conn->unloadTranslationLibrary();
}

// --- column streams --------------------------------------------------------------------------------

TEST_F(RowDecodeTest, ColumnStreamsPumpTheValueIntoTheSinkForTheCType) {
    std::string big(70000, 'q');
    serve({{25, 0, 1}, {17, 0, 0}, {25, 0, 1}, {25, 0, 1}},
          dataRow({"h\xc3\xa9llo", "\\x0aff", "\x01NULL", big}) + complete("SELECT 1") + ready());
    ASSERT_EQ(next(), 0) << states();
    s->appCodePage = 106;
    s->wideCodePage = 1014;
    struct Case {
        // Counted from 1, unlike the index of slot, which starts at 0.
        uint16_t column;
        SQLSMALLINT cType;
        std::string expected; // without the terminator
    } cases[] = {
        {1, SQL_C_CHAR, "h\xc3\xa9llo"},   {1, SQL_C_WCHAR, std::string("h\0\xe9\0l\0l\0o\0", 10)},
        {1, SQL_C_BINARY, "h\xc3\xa9llo"}, {2, SQL_C_CHAR, "0AFF"},
        {2, SQL_C_BINARY, "\x0a\xff"},     {4, SQL_C_CHAR, big},
    };
    // Large enough for the longest case, 70000 characters, with room for its terminator.
    std::vector<char> buffer(200000);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "column " << c.column << " C type " << c.cType);
        XuMemorySink sink;
        sink.setBuffer(buffer.data(), int64_t(buffer.size()));
        sink.setKept(1);
        int isNull = -1;
        XuDataConverter *converter = nullptr;
        ASSERT_EQ(s->openColumnStream(c.column, c.cType, &sink, &isNull, nullptr, &converter), 0) << states();
        EXPECT_EQ(isNull, 0);
        ASSERT_NE(converter, nullptr);
        ASSERT_EQ(converter->convert(), 0) << states();
        // The sink may hold more than the expected bytes because of the terminator, so this is a
        // lower bound; it also ensures the comparison reads only bytes that were written.
        ASSERT_GE(sink.used(), int64_t(c.expected.size()));
        EXPECT_TRUE(std::string(buffer.data(), c.expected.size()) == c.expected);
        // The converter came from the statement and is given back to it, not deleted here.
        s->returnDataConverter(converter, converter->kind());
    }
    int isNull = 0;
    XuDataConverter *converter = nullptr;
    XuMemorySink sink;
    // For a NULL the call succeeds but hands out no converter, so callers must check isNull before
    // they convert. The sink needs no buffer here.
    ASSERT_EQ(s->openColumnStream(3, SQL_C_CHAR, &sink, &isNull, nullptr, &converter), 0);
    EXPECT_EQ(isNull, 1);
    EXPECT_EQ(converter, nullptr);
    EXPECT_EQ(states(), "");
}

} // namespace
