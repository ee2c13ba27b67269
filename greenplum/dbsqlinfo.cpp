#include "dbsqlinfo.h"

#include <cstdio>
#include <cstring>

#include "xumemory.h"

namespace {

constexpr int32_t U16 = kInfoUShort, U32 = kInfoUInt, U32B = kInfoUInt2, TXT = kInfoText, CMP = kInfoComputed;

constexpr const char16_t *kKeywords =
    u"ANALYSE,ANALYZE,ARRAY,ASYMMETRIC,BINARY,CURRENT_ROLE,DO,FREEZE,ILIKE,ISNULL,LIMIT,LOCALTIME,"
    u"LOCALTIMESTAMP,NEW,NOTNULL,OFF,OFFSET,OLD,PLACING,SIMILAR,SYMMETRIC,VERBOSE";

} // namespace

// Sorted by information type.
const DbSqlInfoEntry kDbSqlInfoTable[97] = {
    {7, 0, nullptr, CMP},            // SQL_DRIVER_VER
    {13, 0, nullptr, CMP},           // SQL_SERVER_NAME
    {15, 1, nullptr, U16},           // SQL_ODBC_SQL_CONFORMANCE
    {17, 20101, nullptr, CMP},       // SQL_DBMS_NAME
    {18, 0, nullptr, CMP},           // SQL_DBMS_VER
    {22, 0, nullptr, U16},           // SQL_CONCAT_NULL_BEHAVIOR
    {26, 2, nullptr, U32},           // SQL_DEFAULT_TXN_ISOLATION
    {27, 0, u"Y", TXT},              // SQL_EXPRESSIONS_IN_ORDERBY
    {28, 2, nullptr, U16},           // SQL_IDENTIFIER_CASE
    {29, 0, u"\"", TXT},             // SQL_IDENTIFIER_QUOTE_CHAR
    {30, 63, nullptr, CMP},          // SQL_MAX_COLUMN_NAME_LEN
    {31, 63, nullptr, CMP},          // SQL_MAX_CURSOR_NAME_LEN
    {32, 63, nullptr, CMP},          // SQL_MAX_SCHEMA_NAME_LEN
    {33, 63, nullptr, CMP},          // SQL_MAX_PROCEDURE_NAME_LEN
    {34, 0, nullptr, U16},           // SQL_MAX_CATALOG_NAME_LEN
    {35, 63, nullptr, CMP},          // SQL_MAX_TABLE_NAME_LEN
    {36, 0, u"Y", TXT},              // SQL_MULT_RESULT_SETS
    {41, 0, u"", TXT},               // SQL_CATALOG_NAME_SEPARATOR
    {42, 0, u"", TXT},               // SQL_CATALOG_TERM
    {44, 19, nullptr, CMP},          // SQL_SCROLL_OPTIONS
    {46, 2, nullptr, U16},           // SQL_TXN_CAPABLE
    {48, 1, nullptr, U32},           // SQL_CONVERT_FUNCTIONS
    {49, 0xFDFFFF, nullptr, U32},    // SQL_NUMERIC_FUNCTIONS
    {50, 0xF97DD9, nullptr, U32},    // SQL_STRING_FUNCTIONS
    {51, 7, nullptr, U32},           // SQL_SYSTEM_FUNCTIONS
    {52, 0x1E0203, nullptr, U32},    // SQL_TIMEDATE_FUNCTIONS
    {53, 0, nullptr, CMP},           // SQL_CONVERT_BIGINT
    {55, 0, nullptr, CMP},           // SQL_CONVERT_BIT
    {56, 0, nullptr, CMP},           // SQL_CONVERT_CHAR
    {57, 0, nullptr, CMP},           // SQL_CONVERT_DATE
    {58, 0, nullptr, CMP},           // SQL_CONVERT_DECIMAL
    {59, 0, nullptr, CMP},           // SQL_CONVERT_DOUBLE
    {60, 0, nullptr, CMP},           // SQL_CONVERT_FLOAT
    {61, 0, nullptr, CMP},           // SQL_CONVERT_INTEGER
    {62, 0, nullptr, CMP},           // SQL_CONVERT_LONGVARCHAR
    {63, 0, nullptr, CMP},           // SQL_CONVERT_NUMERIC
    {64, 0, nullptr, CMP},           // SQL_CONVERT_REAL
    {65, 0, nullptr, CMP},           // SQL_CONVERT_SMALLINT
    {66, 0, nullptr, CMP},           // SQL_CONVERT_TIME
    {67, 0, nullptr, CMP},           // SQL_CONVERT_TIMESTAMP
    {68, 0, nullptr, CMP},           // SQL_CONVERT_TINYINT
    {70, 0, nullptr, CMP},           // SQL_CONVERT_VARCHAR
    {72, 15, nullptr, U32},          // SQL_TXN_ISOLATION_OPTION
    {85, 0, nullptr, U16},           // SQL_NULL_COLLATION
    {86, 0x7F6B, nullptr, U32},      // SQL_ALTER_TABLE
    {87, 0, u"Y", TXT},              // SQL_COLUMN_ALIAS
    {88, 2, nullptr, U16},           // SQL_GROUP_BY
    {89, 0, kKeywords, TXT},         // SQL_KEYWORDS
    {90, 0, u"N", TXT},              // SQL_ORDER_BY_COLUMNS_IN_SELECT
    {92, 0, nullptr, U32},           // SQL_CATALOG_USAGE
    {93, 3, nullptr, U16},           // SQL_QUOTED_IDENTIFIER_CASE
    {103, 0, u"Y", TXT},             // SQL_MAX_ROW_SIZE_INCLUDES_LONG
    {105, 0, nullptr, U32B},         // SQL_MAX_STATEMENT_LEN
    {106, 0, nullptr, U16},          // SQL_MAX_TABLES_IN_SELECT
    {113, 0, u"Y", TXT},             // SQL_LIKE_ESCAPE_CLAUSE
    {114, 0, nullptr, U16},          // SQL_CATALOG_LOCATION
    {115, 127, nullptr, U32},        // SQL_OJ_CAPABILITIES
    {117, 30, nullptr, U32},         // SQL_ALTER_DOMAIN
    {119, 7, nullptr, U32},          // SQL_DATETIME_LITERALS
    {120, 2, nullptr, U32},          // SQL_BATCH_ROW_COUNT
    {121, 0, nullptr, CMP},          // SQL_BATCH_SUPPORT
    {130, 23, nullptr, U32},         // SQL_CREATE_DOMAIN
    {131, 3, nullptr, U32},          // SQL_CREATE_SCHEMA
    {132, 13855, nullptr, U32},      // SQL_CREATE_TABLE
    {134, 1, nullptr, U32},          // SQL_CREATE_VIEW
    {139, 7, nullptr, U32},          // SQL_DROP_DOMAIN
    {140, 7, nullptr, U32},          // SQL_DROP_SCHEMA
    {141, 7, nullptr, U32},          // SQL_DROP_TABLE
    {143, 7, nullptr, U32},          // SQL_DROP_VIEW
    {146, 1, nullptr, U32},          // SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1
    {147, 4225, nullptr, U32},       // SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2
    {148, 0, nullptr, U32},          // SQL_INDEX_KEYWORDS
    {150, 0, nullptr, CMP},          // SQL_KEYSET_CURSOR_ATTRIBUTES1
    {151, 0, nullptr, CMP},          // SQL_KEYSET_CURSOR_ATTRIBUTES2
    {152, 1, nullptr, U32},          // SQL_ODBC_INTERFACE_CONFORMANCE
    {155, 7, nullptr, U32},          // SQL_SQL92_DATETIME_FUNCTIONS
    {156, 15, nullptr, U32},         // SQL_SQL92_FOREIGN_KEY_DELETE_RULE
    {157, 15, nullptr, U32},         // SQL_SQL92_FOREIGN_KEY_UPDATE_RULE
    {158, 7664, nullptr, U32},       // SQL_SQL92_GRANT
    {159, 63, nullptr, U32},         // SQL_SQL92_NUMERIC_VALUE_FUNCTIONS
    {160, 16263, nullptr, U32},      // SQL_SQL92_PREDICATES
    {161, 1022, nullptr, U32},       // SQL_SQL92_RELATIONAL_JOIN_OPERATORS
    {162, 30192, nullptr, U32},      // SQL_SQL92_REVOKE
    {163, 3, nullptr, U32},          // SQL_SQL92_ROW_VALUE_CONSTRUCTOR
    {164, 255, nullptr, U32},        // SQL_SQL92_STRING_FUNCTIONS
    {165, 15, nullptr, U32},         // SQL_SQL92_VALUE_EXPRESSIONS
    {166, 2, nullptr, U32},          // SQL_STANDARD_CLI_CONFORMANCE
    {169, 127, nullptr, U32},        // SQL_AGGREGATE_FUNCTIONS
    {1015, 0, u"_", TXT},            // driver-specific
    {1016, 0, u"_0123456789$", TXT}, // driver-specific
    {1018, 0, u"_", TXT},            // driver-specific
    {1019, 0, u"_0123456789$", TXT}, // driver-specific
    {1024, 2, nullptr, U16},         // driver-specific
    {10002, 0, u"N", CMP},           // SQL_DESCRIBE_PARAMETER
    {10005, 63, nullptr, CMP},       // SQL_MAX_IDENTIFIER_LEN
    {10021, 2, nullptr, U32},        // SQL_ASYNC_MODE
    {10022, 0, nullptr, U32B},       // SQL_MAX_ASYNC_CONCURRENT_STATEMENTS
};

const DbSqlInfoEntry *findDbSqlInfo(uint16_t type) {
    XUSIZE_T low = 0, high = sizeof kDbSqlInfoTable / sizeof kDbSqlInfoTable[0];
    while (low < high) {
        XUSIZE_T mid = (low + high) / 2;
        if (kDbSqlInfoTable[mid].type < type)
            low = mid + 1;
        else
            high = mid;
    }
    return low < sizeof kDbSqlInfoTable / sizeof kDbSqlInfoTable[0] && kDbSqlInfoTable[low].type == type
               ? &kDbSqlInfoTable[low]
               : nullptr;
}

namespace {

int answerText(const char *utf8, int64_t *value, int32_t *kind) {
    char16_t *text = dupNarrowToWide(utf8, std::strlen(utf8)); // ASCII texts only
    if (!text)
        return 1;
    *value = reinterpret_cast<intptr_t>(text);
    *kind = kInfoText;
    return 0;
}

int answerWide(const char16_t *wide, int64_t *value, int32_t *kind) {
    char16_t *text = dupWide(wide ? wide : u"");
    if (!text)
        return 1;
    *value = reinterpret_cast<intptr_t>(text);
    *kind = kInfoText;
    return 0;
}

void answerNumber(int64_t number, int32_t numberKind, int64_t *value, int32_t *kind) {
    *value = number;
    *kind = numberKind;
}

} // namespace

void formatDbmsVersion(const DbSqlInfoFacts &f, char *out, XUSIZE_T capacity) {
    std::snprintf(out, capacity, "%02u.%02u.%04u %s %s", unsigned((f.serverVersion >> 48) & 0xFFFF),
                  unsigned((f.serverVersion >> 32) & 0xFFFF), unsigned((f.serverVersion >> 16) & 0xFFFF),
                  f.serverKind == 3 ? "HAWQ" : "Greenplum", f.serverVersionText ? f.serverVersionText : "");
}

int computeDbSqlInfo(const DbSqlInfoFacts &f, uint16_t type, int64_t *value, int32_t *kind) {
    *kind = -1;
    switch (type) {
    case 7:
        return answerText(getFileVersionString(), value, kind);
    case 13:
        return answerWide(f.hostName, value, kind);
    case 17:
        if (f.productVersionText)
            return answerText("ParAccel", value, kind);
        if (f.serverKind == 3)
            return answerText("HAWQ", value, kind);
        answerNumber(20101, kInfoMessage, value, kind);
        return 0;
    case 18: {
        if (f.productVersionText) {
            // The version texts are server bytes; they are ASCII in practice.
            return answerText(f.productVersionText, value, kind);
        }
        char text[80];
        formatDbmsVersion(f, text, sizeof text);
        return answerText(text, value, kind);
    }
    case 30:
    case 31:
    case 32:
    case 35:
    case 10005:
        answerNumber(f.maxIdentifierLength, kInfoUShort, value, kind);
        return 0;
    case 33:
        answerNumber(f.serverKind == 3 ? 0 : f.maxIdentifierLength, kInfoUShort, value, kind);
        return 0;
    case 44:
        answerNumber(f.keysetCursors ? 19 : 17, kInfoUInt, value, kind);
        return 0;
    case 53:
    case 55:
    case 56:
    case 57:
    case 58:
    case 59:
    case 60:
    case 61:
    case 62:
    case 63:
    case 64:
    case 65:
    case 66:
    case 67:
    case 68:
    case 70:
        answerNumber(0x3F3FF, kInfoUInt, value, kind);
        return 0;
    case 121:
        answerNumber(f.serverKind == 3 ? 3 : 7, kInfoUInt, value, kind);
        return 0;
    case 150:
        answerNumber(f.keysetCursors ? 0x8007 : 0, kInfoUInt, value, kind);
        return 0;
    case 151:
        answerNumber(f.keysetCursors ? 0x100A9 : 0, kInfoUInt, value, kind);
        return 0;
    case 10002:
        return answerText(f.describeParameters ? "Y" : "N", value, kind);
    default:
        return 0;
    }
}

int dbSqlFunctionSupported(uint16_t function, int describeParameters) {
    static const uint16_t kSupported[] = {
        4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   16,   17,   18,   19,   20,
        21,   24,   40,   41,   43,   44,   45,   47,   48,   49,   52,   53,   54,   55,   56,
        59,   60,   61,   62,   63,   65,   66,   67,   68,   69,   70,   72,   1001, 1003, 1004,
        1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1014, 1016, 1017, 1018, 1019, 1020, 1021};
    if (function == 58)
        return describeParameters ? 1 : 0;
    for (uint16_t f : kSupported)
        if (f == function)
            return 1;
    return 0;
}

#define GP_VERSION_TEXT "07.10.0027 (B0027, U0001)"

extern "C" {
__attribute__((visibility("default"))) const char *getFileVersionString() { return GP_VERSION_TEXT; }
__attribute__((visibility("default"))) const char16_t *getFileVersionStringW() { return u"" GP_VERSION_TEXT; }
__attribute__((visibility("default"))) const char *getCompanyNameString() {
    return "Oravex Software Corporation";
}
}
