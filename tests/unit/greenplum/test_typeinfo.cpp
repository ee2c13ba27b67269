// The type table, the OID maps and the bit-string helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "typeinfoentry.h"

// Pins the mapping from server OIDs to type ids and SQL types, the type table built for a
// connection, and the packing of bit strings. A type id finds its row in the connection's table
// or, when only a description is wanted, falls back to the static table. The bit helpers convert
// between text of 0 and 1 digits and packed bytes, whole, in place or in pieces; for pieces, a
// carry passed from call to call holds what is unfinished.
TEST(TypeOids, TypeIdAndSqlTypeOfEveryMappedOid) {
    struct Case {
        uint32_t oid;
        // The modifier matters for the bit type 1560: 1 gives SQL type -7, a single bit, while 8
        // gives the binary type -2 under another type id.
        int32_t modifier;
        uint16_t typeId;
        int16_t sqlType;
    } cases[] = {
        {16, -1, 20122, -7},   {17, -1, 20118, -4},   {18, -1, 20123, -6},    {19, -1, 20131, 12},
        {20, -1, 20116, -5},   {21, -1, 20127, 5},    {23, -1, 20125, 4},     {26, -1, 20125, 4},
        {28, -1, 20125, 4},    {29, -1, 20125, 4},    {25, -1, 20121, -1},    {142, -1, 20136, -10},
        {600, -1, 20147, 12},  {601, -1, 20143, 12},  {602, -1, 20146, 12},   {603, -1, 20137, 12},
        {604, -1, 20148, 12},  {650, -1, 20138, 12},  {700, -1, 20128, 7},    {701, -1, 20129, 8},
        {718, -1, 20139, 12},  {790, -1, 20145, 12},  {829, -1, 20144, 12},   {869, -1, 20140, 12},
        {1007, -1, 20141, 12}, {1042, 14, 20123, 1},  {1082, -1, 20133, 91},  {1083, -1, 20134, 92},
        {1114, -1, 20135, 93}, {1184, -1, 20132, 93}, {1186, -1, 20142, 12},  {1187, -1, 20142, 12},
        {1266, -1, 20149, 12}, {1560, 1, 20115, -7},  {1560, 8, 20120, -2},   {1562, 10, 20119, -3},
        {1700, -1, 20124, 2},  {1043, 54, 20130, 12}, {16385, -1, 20130, 12}, {0, -1, 20130, 12},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(typeIdForOid(c.oid, c.modifier), c.typeId) << c.oid;
        EXPECT_EQ(sqlTypeForOid(c.oid, c.modifier, -10), c.sqlType) << c.oid;
    }
    // The third argument is the SQL type to report for XML, OID 142; it was -10 in the loop above.
    EXPECT_EQ(sqlTypeForOid(142, -1, -4), -4);
}

// These differ in places from sqlTypeForOid(): text, 25, is 12 here and -1 there, and 700 is 6
// instead of 7.
TEST(TypeOids, TranslationTypes) {
    struct Case {
        uint32_t oid;
        int16_t sqlType;
    } cases[] = {{18, -6},   {20, -5},   {21, 5},    {23, 4},   {25, 12}, {700, 6}, {701, 8}, {1043, 12},
                 {1082, 91}, {1083, 92}, {1114, 93}, {1700, 2}, {9, 4},   {13, 5},  {248, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(translationSqlTypeForOid(c.oid), c.sqlType) << c.oid;
}

// The ids run without gaps, so a row's index is its id minus kFirstTypeId: 20132, timestamp with
// time zone, sits at 17 because the first id is 20115.
TEST(TypeTable, StaticRowsCarryTheirIdsInOrder) {
    for (uint16_t i = 0; i < kStaticTypeRows; ++i)
        EXPECT_EQ(kStaticTypeTable[i].typeId, kFirstTypeId + i);
    EXPECT_EQ(std::u16string(kStaticTypeTable[17].typeName), u"timestamp with time zone");
    EXPECT_EQ(std::u16string(kStaticTypeTable[17].literalPrefix), u"{ts '");
    EXPECT_EQ(kStaticTypeTable[9].maximumScale, 1000);
    EXPECT_EQ(kStaticTypeTable[9].createParams, 20111);
}

// The version number holds 16 bits per part, so 0x0008000300000000 is 8.3. The XML row is there
// for 8.3 but not for 8.2, which makes 22 rows instead of 21. Reporting timestamptz as timestamp
// changes its type from 12 to 93 and its size from 34 to 26.
TEST(TypeTable, BuiltByServerVersionAndSettings) {
    struct Case {
        const char *name;
        TypeTableSettings settings;
        uint16_t rows;
        int hasXml;
        int16_t xmlType;
        int16_t tstzType;
        uint32_t tstzSize;
    } cases[] = {
        {"8.2", {0x0008000200000000ull, 0, -10, 0}, 21, 0, 0, 12, 34},
        {"8.3", {0x0008000300000000ull, 0, -10, 0}, 22, 1, -10, 12, 34},
        {"9.4 xml as binary", {0x0009000400000000ull, 0, -4, 0}, 22, 1, -4, 12, 34},
        {"timestamptz as timestamp", {0x0009000400000000ull, 0, -10, 1}, 22, 1, -10, 93, 26},
    };
    for (const Case &c : cases) {
        TypeTable table;
        ASSERT_EQ(buildTypeTable(&table, c.settings), 0) << c.name;
        EXPECT_EQ(table.rowCount, c.rows) << c.name;
        const TypeInfoEntry *xml = table.rowForTypeId(20136);
        EXPECT_EQ(xml != nullptr, c.hasXml != 0) << c.name;
        if (xml) {
            EXPECT_EQ(xml->sqlType, c.xmlType) << c.name;
            EXPECT_EQ(xml->columnSize, c.xmlType == -4 ? 2147483647u : 1073741823u) << c.name;
        }
        const TypeInfoEntry *tstz = table.rowForTypeId(20132);
        ASSERT_NE(tstz, nullptr);
        EXPECT_EQ(tstz->sqlType, c.tstzType) << c.name;
        EXPECT_EQ(tstz->columnSize, c.tstzSize) << c.name;
        // Types the connection has no row for describe as their static row.
        EXPECT_EQ(table.rowForTypeId(20142), nullptr);
        ASSERT_NE(table.describeRow(20142), nullptr);
        EXPECT_EQ(table.describeRow(20142)->sqlType, 12);
        EXPECT_EQ(table.describeRow(20142)->columnSize, 255u);
        // The static table itself is never changed.
        EXPECT_EQ(kStaticTypeTable[17].sqlType, 12);
        EXPECT_EQ(kStaticTypeTable[21].sqlType, -10);
    }
}

TEST(TypeTable, ParAccelGetsTheReducedTable) {
    TypeTable table;
    TypeTableSettings settings;
    settings.serverVersionNumber = 0x0008000000000000ull;
    settings.parAccel = 1;
    ASSERT_EQ(buildTypeTable(&table, settings), 0);
    ASSERT_EQ(table.rowCount, 11);
    const std::vector<std::u16string> names = {
        u"bigint", u"boolean",          u"character",         u"numeric", u"integer",  u"smallint",
        u"real",   u"double precision", u"character varying", u"date",    u"timestamp"};
    for (uint16_t i = 0; i < 11; ++i) {
        EXPECT_EQ(std::u16string(table.rows[i].typeName), names[i]);
        // Comparing addresses also catches two rows with the same id, since the lookup could then
        // return the right row for only one of them.
        EXPECT_EQ(table.rowForTypeId(table.rows[i].typeId), &table.rows[i]);
    }
    EXPECT_EQ(table.rowForTypeId(20123)->columnSize, 65535u);
    EXPECT_EQ(table.rowForTypeId(20130)->columnSize, 65535u);
    EXPECT_EQ(table.rowForTypeId(20124)->columnSize, 19u);
    EXPECT_EQ(table.rowForTypeId(20124)->maximumScale, 18);
    EXPECT_EQ(table.rowForTypeId(20121), nullptr); // no text
    EXPECT_EQ(table.rowForTypeId(20132), nullptr);
}

namespace {
std::string bytesOf(const uint8_t *p, uint64_t n) {
    return std::string(reinterpret_cast<const char *>(p), n);
}
} // namespace

// The digits are right-aligned, so a length that is no multiple of 8 shortens the first byte, not
// the last: 1010101011 splits into 10 and 10101011, which gives 02 AB.
TEST(BitStrings, TextToBytesWithoutCarry) {
    struct Case {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"1010101011", "\x02\xAB"},
        {"1", "\x01"},
        {"10000000", "\x80"},
        {"111111110", std::string("\x01\xFE", 2)},
        {"", ""},
    };
    for (const Case &c : cases) {
        uint8_t out[8] = {};
        // Starts at 99 so that the test notices if the helper leaves it unset, even where 0 bytes
        // are written.
        uint64_t written = 99;
        uint64_t need = bitTextToBytes(c.text.data(), c.text.size(), out, sizeof out, &written, nullptr);
        EXPECT_EQ(need, c.bytes.size()) << c.text;
        EXPECT_EQ(written, c.bytes.size()) << c.text;
        EXPECT_EQ(bytesOf(out, written), c.bytes) << c.text;
        // Too small: nothing written, the size still answered.
        if (need) {
            uint8_t small[1] = {0x55};
            // The capacity offered is one byte short. No case needs more than two bytes, so it
            // never exceeds the one byte of small.
            EXPECT_EQ(bitTextToBytes(c.text.data(), c.text.size(), small, need - 1 ? need - 1 : 0, &written,
                                     nullptr),
                      need);
            EXPECT_EQ(written, 0u);
        }
    }
    // In place.
    char text[] = "1010101011";
    uint64_t written = 0;
    // Sharing the buffer can work because a byte of output stands for up to eight digits already
    // read, so writing need not overtake reading.
    bitTextToBytes(text, 10, reinterpret_cast<uint8_t *>(text), 10, &written, nullptr);
    EXPECT_EQ(std::string(text, 2), "\x02\xAB");
}

TEST(BitStrings, PiecesWithCarryGiveTheSameBytesAsTheWhole) {
    const std::string whole = "1011001110001111010101101"; // 25 bits: the first byte holds one bit
    uint8_t expected[8];
    uint64_t n = bitTextToBytes(whole.data(), whole.size(), expected, sizeof expected, nullptr, nullptr);
    for (size_t piece : {1u, 3u, 7u, 8u, 9u, 24u}) {
        // The first carry byte starts as the number of digits due in the first output byte, here
        // 25 % 8 = 1. A piece does not tell the total length, so the helper could not otherwise
        // know where the byte boundaries fall.
        char carry[10] = {char(whole.size() % 8)};
        std::string got;
        for (size_t at = 0; at < whole.size(); at += piece) {
            std::string part = whole.substr(at, piece);
            uint8_t out[8];
            uint64_t written = 0;
            bitTextToBytes(part.data(), part.size(), out, sizeof out, &written, carry);
            got += bytesOf(out, written);
        }
        EXPECT_EQ(got, bytesOf(expected, n)) << "pieces of " << piece;
        EXPECT_EQ(carry[0], 0) << piece;
    }
}

// Leading zeros are dropped down to the bit length: 02 AB has 16 digits, of which 10 are wanted,
// so six zeros go. 82 AB starts with a 1, so all 16 digits stay although 10 were asked for.
TEST(BitStrings, BytesToText) {
    struct Case {
        std::string bytes;
        uint64_t bitLength;
        std::string text;
    } cases[] = {
        {"\x02\xAB", 10, "1010101011"},       {"\x02\xAB", 16, "0000001010101011"},
        {"\x82\xAB", 10, "1000001010101011"}, // a leading '1' stops the dropping
        {std::string(1, '\0'), 1, "0"},       {"\xFF", 8, "11111111"},
    };
    for (const Case &c : cases) {
        char text[64] = {};
        uint64_t written = 0;
        // The capacity is the larger of the two lengths, since the text can be longer than the bit
        // length, as with 82 AB.
        uint64_t need = bytesToBitText(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size(),
                                       text, std::max<uint64_t>(c.bitLength, c.text.size()), &written);
        EXPECT_EQ(need, c.text.size()) << c.text;
        EXPECT_EQ(std::string(text, written), c.text) << c.text;
    }
    // In place, produced from the end.
    char buffer[16] = {char(0x02), char(0xAB)};
    uint64_t written = 0;
    bytesToBitText(reinterpret_cast<uint8_t *>(buffer), 2, buffer, 10, &written);
    EXPECT_EQ(std::string(buffer, written), "1010101011");
}

// A negative shift moves bits towards the high end and a positive one towards the low end. 02 AB
// moved by -6 becomes AA C0, and 6 brings it back.
TEST(BitStrings, ShiftedBytes) {
    const uint8_t value[] = {0x02, 0xAB}; // 1010101011 right-aligned
    uint8_t out[4] = {};
    uint8_t carry = 0;
    // Left-aligning in one go adds the final byte.
    EXPECT_EQ(shiftBitBytes(value, 2, out, sizeof out, -6, 0, &carry), 2u);
    EXPECT_EQ(bytesOf(out, 2), "\xAA\xC0");
    // And back towards the low end.
    EXPECT_EQ(shiftBitBytes(out, 2, out + 2, 2, 6, 0, &carry), 2u);
    EXPECT_EQ(bytesOf(out + 2, 2), "\x02\xAB");
    // Streamed: the first piece primes the carry, the next continue it, mode 3 flushes it.
    const uint8_t stream[] = {0x01, 0x23, 0x45, 0x67};
    uint8_t whole[8];
    uint64_t n = shiftBitBytes(stream, 4, whole, sizeof whole, -4, 0, &carry);
    std::string pieces;
    uint8_t part[8];
    // Shifted by -4, 01 23 45 67 becomes 12 34 56 70. The second output byte needs the 3 of 23 and
    // the 4 of 45, which arrive in different calls, so the same carry has to go through all of
    // them.
    uint64_t w = shiftBitBytes(stream, 2, part, sizeof part, -4, 1, &carry);
    pieces += bytesOf(part, w);
    w = shiftBitBytes(stream + 2, 2, part, sizeof part, -4, 2, &carry);
    pieces += bytesOf(part, w);
    w = shiftBitBytes(nullptr, 0, part, sizeof part, -4, 3, &carry);
    pieces += bytesOf(part, w);
    EXPECT_EQ(pieces, bytesOf(whole, n));
    EXPECT_EQ(shiftBitBytes(stream, 0, out, 4, 3, 0, &carry), 0u);
    EXPECT_EQ(shiftBitBytes(stream, 4, out, 4, 0, 0, &carry), 4u);
    EXPECT_EQ(bytesOf(out, 4), bytesOf(stream, 4));
}
