// The type table of a connection, the static rows it is built from, the maps from a server
// type OID to a type id and to an ODBC SQL type, and the bit-string helpers.
#pragma once

#include <cstdint>

struct TypeInfoEntry {
    const char16_t *typeName;
    uint16_t typeId; // 20115 + static row; also the message number of the local type name
    int16_t sqlType;
    uint32_t columnSize;
    const char16_t *literalPrefix; // null for none
    const char16_t *literalSuffix;
    uint16_t createParams; // message number, 0 for none
    uint16_t nullable;
    uint16_t searchable;
    uint16_t flags; // kTypeUnsigned, kTypeCaseSensitive, kTypeFixedPrecScale, kTypeAutoUnique
    uint16_t minimumScale;
    uint16_t maximumScale;
    uint16_t intervalPrecision;
    uint16_t reserved;
};

enum : uint16_t { kTypeUnsigned = 1, kTypeCaseSensitive = 4, kTypeFixedPrecScale = 8, kTypeAutoUnique = 16 };

constexpr uint16_t kFirstTypeId = 20115;
constexpr uint16_t kStaticTypeRows = 35;
constexpr uint16_t kNoTypeRow = 0xFFFF;

extern const TypeInfoEntry kStaticTypeTable[kStaticTypeRows];

// What the table depends on at connect.
struct TypeTableSettings {
    uint64_t serverVersionNumber = 0; // 16-bit fields, major highest (8.3 is 0x0008000300000000)
    int parAccel = 0;                 // the server reported a product version
    int32_t xmlDescribeType = -10;    // XMLDescribeType: -10 or -4
    int fetchTsWtzAsTimestamp = 0;    // FetchTSWTZasTimestamp
};

// The per-connection table: owned rows and the index by type id.
struct TypeTable {
    TypeInfoEntry *rows = nullptr;
    uint16_t rowCount = 0;
    uint16_t index[kStaticTypeRows] = {};

    ~TypeTable();
    void clear();
    // The connection's row of a type id, or null when it has none.
    const TypeInfoEntry *rowForTypeId(uint16_t typeId) const;
    // The connection's row, else the static row (types without a row describe as their static row).
    const TypeInfoEntry *describeRow(uint16_t typeId) const;
};

// 1 when memory runs out (posted), else 0.
int buildTypeTable(TypeTable *table, const TypeTableSettings &settings);

uint16_t typeIdForOid(uint32_t oid, int32_t typeModifier);
int16_t sqlTypeForOid(uint32_t oid, int32_t typeModifier, int32_t xmlDescribeType);
// The SQL type handed to the translation library with a fetched value; 12 for OIDs it does not list.
int16_t translationSqlTypeForOid(uint32_t oid);

// Bit strings: '0'/'1' text to packed bytes, most significant bit first.
uint64_t bitTextToBytes(const char *text, uint64_t n, uint8_t *out, uint64_t capacity, uint64_t *written,
                        char *carry);
uint64_t bytesToBitText(const uint8_t *bytes, uint64_t n, char *text, uint64_t bitLength, uint64_t *written);
uint64_t shiftBitBytes(const uint8_t *source, uint64_t n, uint8_t *out, uint64_t capacity, int shift,
                       int mode, uint8_t *carry);
