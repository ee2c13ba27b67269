/*
 * Describes the server's data types and converts bit strings between text and packed bytes. A
 * fixed catalogue holds a row per type id, and buildTypeTable copies the part that suits the
 * server into a TypeTable, adjusts it to the settings and fills an index from type id to row.
 * Separate lookups turn a server type oid into a type id or SQL type, falling back to character
 * varying for oids they do not list. The bit functions work on whole values or on pieces, with the
 * caller keeping the carry between calls.
 */
#include "typeinfoentry.h"

#include <cstring>

#include "xumemory.h"

namespace {
constexpr const char16_t *Q = u"'";
constexpr uint16_t CS = kTypeCaseSensitive;
} // namespace

// clang-format off
const TypeInfoEntry kStaticTypeTable[kStaticTypeRows] = {
    // name, id, SQL type, size, prefix, suffix, create-params, nullable, searchable, flags, min, max scale
    {u"bit",                      20115, -7,  1,          Q,        Q,     0,     1, 2, 0,  0, 0,    0, 0},
    {u"bigint",                   20116, -5,  19,         nullptr,  nullptr, 0,   1, 3, 0,  0, 0,    0, 0},
    {u"bigserial",                20117, -5,  19,         nullptr,  nullptr, 0,   0, 3, 0,  0, 0,    0, 0},
    {u"bytea",                    20118, -4,  2147483647, Q,        Q,     0,     1, 3, CS, 0, 0,    0, 0},
    {u"bit varying",              20119, -3,  83886080,   Q,        Q,     20109, 1, 2, 0,  0, 0,    0, 0},
    {u"bit",                      20120, -2,  83886080,   Q,        Q,     20108, 1, 2, 0,  0, 0,    0, 0},
    {u"text",                     20121, -1,  1073741823, Q,        Q,     0,     1, 3, CS, 0, 0,    0, 0},
    {u"boolean",                  20122, -7,  1,          nullptr,  nullptr, 0,   1, 2, 0,  0, 0,    0, 0},
    {u"character",                20123, 1,   10485760,   Q,        Q,     20108, 1, 3, CS, 0, 0,    0, 0},
    {u"numeric",                  20124, 2,   1000,       nullptr,  nullptr, 20111, 1, 3, 0, 0, 1000, 0, 0},
    {u"integer",                  20125, 4,   10,         nullptr,  nullptr, 0,   1, 3, 0,  0, 0,    0, 0},
    {u"serial",                   20126, 4,   10,         nullptr,  nullptr, 0,   0, 3, 0,  0, 0,    0, 0},
    {u"smallint",                 20127, 5,   5,          nullptr,  nullptr, 0,   1, 3, 0,  0, 0,    0, 0},
    {u"real",                     20128, 7,   24,         nullptr,  nullptr, 0,   1, 3, 0,  0, 0,    0, 0},
    {u"double precision",         20129, 8,   53,         nullptr,  nullptr, 0,   1, 3, 0,  0, 0,    0, 0},
    {u"character varying",        20130, 12,  10485760,   Q,        Q,     20109, 1, 3, CS, 0, 0,    0, 0},
    {u"name",                     20131, 12,  64,         Q,        Q,     0,     0, 3, CS, 0, 0,    0, 0},
    {u"timestamp with time zone", 20132, 12,  34,         u"{ts '", u"'}", 0,     1, 3, 0,  0, 0,    0, 0},
    {u"date",                     20133, 91,  10,         u"{d '",  u"'}", 0,     1, 3, 0,  0, 0,    0, 0},
    {u"time",                     20134, 92,  15,         u"{t '",  u"'}", 0,     1, 3, 0,  0, 6,    0, 0},
    {u"timestamp",                20135, 93,  26,         u"{ts '", u"'}", 0,     1, 3, 0,  0, 6,    0, 0},
    {u"xml",                      20136, -10, 1073741823, Q,        Q,     0,     1, 3, CS, 0, 0,    0, 0},
    {u"box",                      20137, 12,  255,        Q,        Q,     0,     0, 3, CS, 0, 0,    0, 0},
    {u"cidr",                     20138, 12,  50,         Q,        Q,     0,     0, 3, CS, 0, 0,    0, 0},
    {u"circle",                   20139, 12,  255,        Q,        Q,     0,     0, 3, CS, 0, 0,    0, 0},
    {u"inet",                     20140, 12,  50,         Q,        Q,     0,     0, 3, CS, 0, 0,    0, 0},
    {u"integer",                  20141, 12,  255,        Q,        Q,     0,     0, 3, CS, 0, 0,    0, 0},
    {u"interval",                 20142, 12,  255,        Q,        Q,     0,     0, 3, CS, 0, 0,    0, 0},
    {u"lseg",                     20143, 12,  255,        Q,        Q,     0,     0, 3, CS, 0, 0,    0, 0},
    {u"macaddr",                  20144, 12,  17,         Q,        Q,     0,     0, 3, CS, 0, 0,    0, 0},
    {u"money",                    20145, 12,  255,        Q,        Q,     0,     0, 3, CS, 0, 0,    0, 0},
    {u"path",                     20146, 12,  255,        Q,        Q,     0,     0, 3, CS, 0, 0,    0, 0},
    {u"point",                    20147, 12,  255,        Q,        Q,     0,     0, 3, CS, 0, 0,    0, 0},
    {u"polygon",                  20148, 12,  255,        Q,        Q,     0,     0, 3, CS, 0, 0,    0, 0},
    {u"timetz",                   20149, 12,  255,        Q,        Q,     0,     0, 3, CS, 0, 0,    0, 0},
};

namespace {

// Ties a server type oid to a catalogue row and a SQL type. The SQL type is stored apart because
// it can differ from the row's: oid 18 shares row 20123 but reports -6 instead of 1.
struct OidRow {
    uint32_t oid;
    uint16_t typeId;
    int16_t sqlType;
};

// Oid 1560 is absent because its type depends on the modifier, and both lookups handle it before
// searching. Oid 1043 needs no row, as the fallback already gives 20130 and 12.
const OidRow kOidMap[] = {
    {16, 20122, -7},   {17, 20118, -4},   {18, 20123, -6},   {19, 20131, 12},   {20, 20116, -5},
    {21, 20127, 5},    {23, 20125, 4},    {26, 20125, 4},    {28, 20125, 4},    {29, 20125, 4},
    {25, 20121, -1},   {142, 20136, -10}, {600, 20147, 12},  {601, 20143, 12},  {602, 20146, 12},
    {603, 20137, 12},  {604, 20148, 12},  {650, 20138, 12},  {700, 20128, 7},   {701, 20129, 8},
    {718, 20139, 12},  {790, 20145, 12},  {829, 20144, 12},  {869, 20140, 12},  {1007, 20141, 12},
    {1042, 20123, 1},  {1082, 20133, 91}, {1083, 20134, 92}, {1114, 20135, 93}, {1184, 20132, 93},
    {1186, 20142, 12}, {1187, 20142, 12}, {1266, 20149, 12}, {1562, 20119, -3}, {1700, 20124, 2},
};

// A separate mapping that disagrees with kOidMap on purpose-specific points: oid 25 is 12 here
// instead of -1, and oid 700 is 6 instead of 7. Changing one table does not change the other.
const struct { uint32_t oid; int16_t sqlType; } kTranslationTypes[] = {
    {18, -6}, {20, -5}, {21, 5}, {23, 4}, {25, 12}, {700, 6}, {701, 8}, {1043, 12},
    {1082, 91}, {1083, 92}, {1114, 93}, {1700, 2}, {9, 4}, {13, 5}, {248, 1},
};
// clang-format on

// Rows of the reduced table of a ParAccel server, with their changed sizes.
const struct {
    uint16_t typeId;
    // Here and in maximumScale, 0 means that the catalogue value stays.
    uint32_t columnSize;
    uint16_t maximumScale;
} kParAccelRows[] = {
    {20116, 0, 0}, {20122, 0, 0}, {20123, 65535, 0}, {20124, 19, 18}, {20125, 0, 0}, {20127, 0, 0},
    {20128, 0, 0}, {20129, 0, 0}, {20130, 65535, 0}, {20133, 0, 0},   {20135, 0, 0},
};

const OidRow *findOid(uint32_t oid) {
    for (const OidRow &row : kOidMap) {
        if (row.oid == oid)
            return &row;
    }
    return nullptr;
}

} // namespace

TypeTable::~TypeTable() { clear(); }

// Frees the rows and invalidates pointers handed out by rowForTypeId. Resetting rows makes a later
// clear or the destructor harmless, and resetting the index makes each lookup miss until the table
// is built again.
void TypeTable::clear() {
    ramFree(rows);
    rows = nullptr;
    rowCount = 0;
    for (uint16_t &slot : index)
        slot = kNoTypeRow;
}

const TypeInfoEntry *TypeTable::rowForTypeId(uint16_t typeId) const {
    // The range test must come first, since the id is used as an index after subtracting
    // kFirstTypeId.
    if (typeId < kFirstTypeId || typeId >= kFirstTypeId + kStaticTypeRows)
        return nullptr;
    uint16_t row = index[typeId - kFirstTypeId];
    // The comparison with rowCount also turns the kNoTypeRow mark into null, which requires that
    // mark to be no valid row number.
    return row < rowCount ? &rows[row] : nullptr;
}

// Prefers the connection's adjusted row and falls back to the catalogue, so types outside the
// built table, such as box (20137), can still be described.
const TypeInfoEntry *TypeTable::describeRow(uint16_t typeId) const {
    if (const TypeInfoEntry *row = rowForTypeId(typeId))
        return row;
    if (typeId < kFirstTypeId || typeId >= kFirstTypeId + kStaticTypeRows)
        return nullptr;
    // Works only while catalogue ids are consecutive and in row order; a new row has to keep that
    // order.
    return &kStaticTypeTable[typeId - kFirstTypeId];
}

// Rebuilds from scratch. When memory runs out it returns 1 and the table stays empty, as it was
// cleared first.
int buildTypeTable(TypeTable *table, const TypeTableSettings &settings) {
    table->clear();
    // The version packs four 16-bit numbers, so the constant is 8.3.0.0. Older servers get the
    // first 21 catalogue rows; from 8.3 on the 22nd, xml, is included.
    uint16_t count = settings.parAccel ? uint16_t(sizeof kParAccelRows / sizeof kParAccelRows[0])
                     : settings.serverVersionNumber < 0x0008000300000000ull ? 21
                                                                            : 22;
    table->rows = static_cast<TypeInfoEntry *>(ramAlloc(sizeof(TypeInfoEntry) * count));
    if (!table->rows)
        return 1;
    table->rowCount = count;
    if (settings.parAccel) {
        for (uint16_t i = 0; i < count; ++i) {
            TypeInfoEntry &row = table->rows[i];
            // Starts from a copy of the catalogue row, so the overrides below never touch the
            // shared table.
            row = kStaticTypeTable[kParAccelRows[i].typeId - kFirstTypeId];
            if (kParAccelRows[i].columnSize)
                row.columnSize = kParAccelRows[i].columnSize;
            if (kParAccelRows[i].maximumScale)
                row.maximumScale = kParAccelRows[i].maximumScale;
            table->index[row.typeId - kFirstTypeId] = i;
        }
    } else {
        // The selected rows are the head of the catalogue, so row i belongs to type id
        // kFirstTypeId + i and the index is the identity.
        std::memcpy(table->rows, kStaticTypeTable, sizeof(TypeInfoEntry) * count);
        for (uint16_t i = 0; i < count; ++i)
            table->index[i] = i;
        // Row 21 is xml and exists only in the 22-row table, so the count has to be tested before
        // the row is changed.
        if (count == 22 && settings.xmlDescribeType == -4) {
            table->rows[21].sqlType = -4;
            table->rows[21].columnSize = 2147483647;
        }
    }
    // Gives timestamp with time zone the SQL type, size and scale of the plain timestamp row. The
    // ParAccel table has no row 20132, hence the slot test.
    if (settings.fetchTsWtzAsTimestamp) {
        uint16_t slot = table->index[20132 - kFirstTypeId];
        if (slot != kNoTypeRow) {
            table->rows[slot].sqlType = 93;
            table->rows[slot].columnSize = 26;
            table->rows[slot].maximumScale = 6;
        }
    }
    return 0;
}

uint16_t typeIdForOid(uint32_t oid, int32_t typeModifier) {
    // For bit the modifier is the declared length: bit(1) is the single-bit type 20115, while
    // bit(8) or an unknown length is the binary type 20120.
    if (oid == 1560)
        return typeModifier == 1 ? 20115 : 20120;
    const OidRow *row = findOid(oid);
    return row ? row->typeId : 20130;
}

int16_t sqlTypeForOid(uint32_t oid, int32_t typeModifier, int32_t xmlDescribeType) {
    if (oid == 1560)
        return typeModifier == 1 ? -7 : -2;
    // Tested before the table, whose fixed answer for xml could not follow the setting.
    if (oid == 142)
        return xmlDescribeType == -4 ? -4 : -10;
    const OidRow *row = findOid(oid);
    return row ? row->sqlType : 12;
}

int16_t translationSqlTypeForOid(uint32_t oid) {
    for (const auto &row : kTranslationTypes) {
        if (row.oid == oid)
            return row.sqlType;
    }
    return 12;
}

// Packs '0' and '1' characters into bytes. Without a carry the value is right-aligned: "101"
// becomes the byte 0x05. With one, only full bytes are written and up to 7 left-over characters go
// to the carry, which therefore needs 8 bytes.
uint64_t bitTextToBytes(const char *text, uint64_t n, uint8_t *out, uint64_t capacity, uint64_t *written,
                        char *carry) {
    // The leading bits that finish a byte begun earlier, as '0'/'1' characters: a count k of
    // leading characters is k bits of a short first byte, i.e. 8 - k zero bits before them.
    char lead[9] = {};
    uint64_t leadCount = 0;
    if (carry) {
        // A first byte below 8 is the caller's count for the first piece; the characters '0' and
        // '1' lie above that, so they mark left-over bits. With count 3, "10110" gives 0x05 and
        // carry "10"; the next piece "110110" then gives 0xB6.
        if (uint8_t(carry[0]) < 8) {
            uint64_t k = uint8_t(carry[0]);
            if (k)
                for (; leadCount < 8 - k; ++leadCount)
                    lead[leadCount] = '0';
        } else {
            while (leadCount < 8 && carry[leadCount])
                lead[leadCount] = carry[leadCount], ++leadCount;
        }
    } else if (n % 8) {
        for (; leadCount < 8 - n % 8; ++leadCount)
            lead[leadCount] = '0';
    }
    uint64_t total = leadCount + n;
    uint64_t tail = carry ? total % 8 : 0;
    uint64_t answer = carry ? total / 8 : (n + 7) / 8;
    // Also serves as a size query: the needed byte count is returned and the carry stays
    // untouched, so the same piece can be passed again with a larger buffer.
    if (!out || !capacity || capacity < answer) {
        if (written)
            *written = 0;
        return answer;
    }
    // The tail goes to the carry first: the output may overlay the text.
    char rest[8];
    for (uint64_t i = 0; i < tail; ++i) {
        uint64_t at = total - tail + i;
        rest[i] = at < leadCount ? lead[at] : text[at - leadCount];
    }
    for (uint64_t b = 0; b < answer; ++b) {
        uint8_t value = 0;
        for (uint64_t i = 0; i < 8; ++i) {
            uint64_t at = b * 8 + i; // position in lead + text
            char c = at < leadCount ? lead[at] : text[at - leadCount];
            // The lowest bit of '0' is 0 and of '1' is 1, so no comparison is needed.
            value = uint8_t((value << 1) | (c & 1));
        }
        out[b] = value;
    }
    if (carry) {
        // An empty carry (first byte 0) means the next piece begins on a byte boundary.
        std::memcpy(carry, rest, tail);
        carry[tail] = 0;
    }
    if (written)
        *written = answer;
    return answer;
}

// Here bitLength is both the declared length and the room in text. If the digits do not fit,
// nothing is written and the needed count is returned.
uint64_t bytesToBitText(const uint8_t *bytes, uint64_t n, char *text, uint64_t bitLength, uint64_t *written) {
    uint64_t drop = 0;
    // Removes the padding of a right-aligned value, but stops at the first set bit so that no data
    // is lost. For 0x05 and length 3, five zeros go and "101" remains; for 0xFF and length 3 none
    // go, and 8 is returned as too long.
    if (n && bitLength % 8) {
        uint64_t most = 8 - bitLength % 8;
        while (drop < most && !(bytes[0] & (0x80 >> drop)))
            ++drop;
    }
    uint64_t answer = n * 8 - drop;
    if (!text || bitLength < answer) {
        if (written)
            *written = 0;
        return answer;
    }
    // From the end, so that text may overlay the bytes.
    for (uint64_t i = n; i-- > 0;) {
        uint8_t value = bytes[i];
        // Only the first byte lost leading bits, so its loop stops at drop instead of 0.
        uint64_t first = i ? 0 : drop;
        for (uint64_t bit = 8; bit-- > first;)
            text[i * 8 - drop + bit] = char('0' + ((value >> (7 - bit)) & 1));
    }
    if (written)
        *written = answer;
    return answer;
}

// Shifts a byte string right for a positive shift and left for a negative one, by less than a
// byte. Mode 0 treats the input as complete, mode 2 continues from the carry, and mode 3 with no
// input flushes it. The carry holds the last source byte unshifted.
uint64_t shiftBitBytes(const uint8_t *source, uint64_t n, uint8_t *out, uint64_t capacity, int shift,
                       int mode, uint8_t *carry) {
    if (!n) {
        // Ends a left shift done in pieces: the last byte's low bits are still waiting in the
        // carry and come out padded with zeros.
        if (mode == 3 && carry && shift < 0 && out && capacity) {
            out[0] = uint8_t(*carry << -shift);
            return 1;
        }
        return 0;
    }
    uint64_t m = n < capacity ? n : capacity;
    if (!out || !m)
        return 0;
    if (shift == 0) {
        std::memmove(out, source, m);
        if (carry)
            *carry = source[m - 1];
        return m;
    }
    uint64_t w = 0;
    if (shift > 0) {
        // Right shift by 4 of AB CD gives 0A BC, with CD in the carry. A continuing piece takes
        // its top bits from the carry; otherwise zeros move in.
        uint8_t previous = mode == 2 && carry ? *carry : 0;
        for (uint64_t i = 0; i < m; ++i) {
            uint8_t current = source[i];
            out[w++] = uint8_t((current >> shift) | (previous << (8 - shift)));
            previous = current;
        }
        if (carry)
            *carry = previous;
        return w;
    }
    int t = -shift;
    uint64_t i = 0;
    uint8_t previous;
    if (mode == 2 && carry) {
        previous = *carry;
    } else {
        // A left shift needs the following byte to complete each output byte, so the first byte is
        // only held and the output runs one byte behind.
        previous = source[0];
        i = 1;
    }
    for (; i < m; ++i) {
        uint8_t current = source[i];
        out[w++] = uint8_t((previous << t) | (current >> (8 - t)));
        previous = current;
    }
    // Completes the held byte. Left shift by 4 of AB CD gives BC D0; if capacity cut the input
    // short, the next source byte supplies the low bits instead of zeros.
    if (mode == 0 && w < capacity) {
        uint8_t next = m < n ? source[m] : 0;
        out[w++] = uint8_t((previous << t) | (next >> (8 - t)));
    }
    // With pieces AB CD, then EF in mode 2, then an empty call in mode 3, a left shift by 4 yields
    // BC, DE and F0.
    if (carry)
        *carry = previous;
    return w;
}
