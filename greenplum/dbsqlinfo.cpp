/*
 * Answers ODBC information queries for a connection and tells which ODBC functions the driver
 * offers. Fixed answers sit in a table ordered by information type; rows marked CMP get theirs
 * from computeDbSqlInfo, which works from the facts of one connection and has a case for each such
 * row. Small helpers turn a result into a value and kind pair, and texts returned that way are
 * fresh copies that the caller must free. No changing state is kept here, so answers depend only
 * on the arguments.
 */
#include "dbsqlinfo.h"

#include <cstdio>
#include <cstring>

#include "xumemory.h"

namespace {

// Short names for the kind column. CMP marks a row whose stored value is not the final answer: row
// 30 holds 63, but case 30 returns maxIdentifierLength. A new CMP row therefore needs a case in
// computeDbSqlInfo, otherwise that call reports kind -1 and the placeholder is all that is left.
constexpr int32_t U16 = kInfoUShort, U32 = kInfoMask, U32B = kInfoMaximum, TXT = kInfoText, CMP = kInfoDriver;

// Packs a text pointer into the integer value column so that numbers and texts share one row
// layout. The row keeps the address, not a copy, so the text must live as long as the table. A
// reinterpret_cast cannot appear in a constant expression, so rows using this may be filled in at
// start-up, and static initializers in other source files must not rely on them.
int64_t T(const char16_t *text) { return reinterpret_cast<intptr_t>(text); }

// The two literals are joined into one, so the comma that ends the first is needed: without it
// LOCALTIME and LOCALTIMESTAMP would run together as a single word.
constexpr const char16_t *kKeywords =
    u"ANALYSE,ANALYZE,ARRAY,ASYMMETRIC,BINARY,CURRENT_ROLE,DO,FREEZE,ILIKE,ISNULL,LIMIT,LOCALTIME,"
    u"LOCALTIMESTAMP,NEW,NOTNULL,OFF,OFFSET,OLD,PLACING,SIMILAR,SYMMETRIC,VERBOSE";

} // namespace

// Sorted by information type.
const InfoEntry kDbSqlInfoRows[97] = {
    {7, 0, CMP},                     // SQL_DRIVER_VER
    {13, 0, CMP},                    // SQL_SERVER_NAME
    {15, 1, U16},                    // SQL_ODBC_SQL_CONFORMANCE
    {17, 20101, CMP},                // SQL_DBMS_NAME
    {18, 0, CMP},                    // SQL_DBMS_VER
    {22, 0, U16},                    // SQL_CONCAT_NULL_BEHAVIOR
    {26, 2, U32},                    // SQL_DEFAULT_TXN_ISOLATION
    {27, T(u"Y"), TXT},              // SQL_EXPRESSIONS_IN_ORDERBY
    {28, 2, U16},                    // SQL_IDENTIFIER_CASE
    {29, T(u"\""), TXT},             // SQL_IDENTIFIER_QUOTE_CHAR
    {30, 63, CMP},                   // SQL_MAX_COLUMN_NAME_LEN
    {31, 63, CMP},                   // SQL_MAX_CURSOR_NAME_LEN
    {32, 63, CMP},                   // SQL_MAX_SCHEMA_NAME_LEN
    {33, 63, CMP},                   // SQL_MAX_PROCEDURE_NAME_LEN
    {34, 0, U16},                    // SQL_MAX_CATALOG_NAME_LEN
    {35, 63, CMP},                   // SQL_MAX_TABLE_NAME_LEN
    {36, T(u"Y"), TXT},              // SQL_MULT_RESULT_SETS
    {41, T(u""), TXT},               // SQL_CATALOG_NAME_SEPARATOR
    {42, T(u""), TXT},               // SQL_CATALOG_TERM
    {44, 19, CMP},                   // SQL_SCROLL_OPTIONS
    {46, 2, U16},                    // SQL_TXN_CAPABLE
    {48, 1, U32},                    // SQL_CONVERT_FUNCTIONS
    {49, 0xFDFFFF, U32},             // SQL_NUMERIC_FUNCTIONS
    {50, 0xF97DD9, U32},             // SQL_STRING_FUNCTIONS
    {51, 7, U32},                    // SQL_SYSTEM_FUNCTIONS
    {52, 0x1E0203, U32},             // SQL_TIMEDATE_FUNCTIONS
    {53, 0, CMP},                    // SQL_CONVERT_BIGINT
    {55, 0, CMP},                    // SQL_CONVERT_BIT
    {56, 0, CMP},                    // SQL_CONVERT_CHAR
    {57, 0, CMP},                    // SQL_CONVERT_DATE
    {58, 0, CMP},                    // SQL_CONVERT_DECIMAL
    {59, 0, CMP},                    // SQL_CONVERT_DOUBLE
    {60, 0, CMP},                    // SQL_CONVERT_FLOAT
    {61, 0, CMP},                    // SQL_CONVERT_INTEGER
    {62, 0, CMP},                    // SQL_CONVERT_LONGVARCHAR
    {63, 0, CMP},                    // SQL_CONVERT_NUMERIC
    {64, 0, CMP},                    // SQL_CONVERT_REAL
    {65, 0, CMP},                    // SQL_CONVERT_SMALLINT
    {66, 0, CMP},                    // SQL_CONVERT_TIME
    {67, 0, CMP},                    // SQL_CONVERT_TIMESTAMP
    {68, 0, CMP},                    // SQL_CONVERT_TINYINT
    {70, 0, CMP},                    // SQL_CONVERT_VARCHAR
    {72, 15, U32},                   // SQL_TXN_ISOLATION_OPTION
    {85, 0, U16},                    // SQL_NULL_COLLATION
    {86, 0x7F6B, U32},               // SQL_ALTER_TABLE
    {87, T(u"Y"), TXT},              // SQL_COLUMN_ALIAS
    {88, 2, U16},                    // SQL_GROUP_BY
    {89, T(kKeywords), TXT},         // SQL_KEYWORDS
    {90, T(u"N"), TXT},              // SQL_ORDER_BY_COLUMNS_IN_SELECT
    {92, 0, U32},                    // SQL_CATALOG_USAGE
    {93, 3, U16},                    // SQL_QUOTED_IDENTIFIER_CASE
    {103, T(u"Y"), TXT},             // SQL_MAX_ROW_SIZE_INCLUDES_LONG
    {105, 0, U32B},                  // SQL_MAX_STATEMENT_LEN
    {106, 0, U16},                   // SQL_MAX_TABLES_IN_SELECT
    {113, T(u"Y"), TXT},             // SQL_LIKE_ESCAPE_CLAUSE
    {114, 0, U16},                   // SQL_CATALOG_LOCATION
    {115, 127, U32},                 // SQL_OJ_CAPABILITIES
    {117, 30, U32},                  // SQL_ALTER_DOMAIN
    {119, 7, U32},                   // SQL_DATETIME_LITERALS
    {120, 2, U32},                   // SQL_BATCH_ROW_COUNT
    {121, 0, CMP},                   // SQL_BATCH_SUPPORT
    {130, 23, U32},                  // SQL_CREATE_DOMAIN
    {131, 3, U32},                   // SQL_CREATE_SCHEMA
    {132, 13855, U32},               // SQL_CREATE_TABLE
    {134, 1, U32},                   // SQL_CREATE_VIEW
    {139, 7, U32},                   // SQL_DROP_DOMAIN
    {140, 7, U32},                   // SQL_DROP_SCHEMA
    {141, 7, U32},                   // SQL_DROP_TABLE
    {143, 7, U32},                   // SQL_DROP_VIEW
    {146, 1, U32},                   // SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1
    {147, 4225, U32},                // SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2
    {148, 0, U32},                   // SQL_INDEX_KEYWORDS
    {150, 0, CMP},                   // SQL_KEYSET_CURSOR_ATTRIBUTES1
    {151, 0, CMP},                   // SQL_KEYSET_CURSOR_ATTRIBUTES2
    {152, 1, U32},                   // SQL_ODBC_INTERFACE_CONFORMANCE
    {155, 7, U32},                   // SQL_SQL92_DATETIME_FUNCTIONS
    {156, 15, U32},                  // SQL_SQL92_FOREIGN_KEY_DELETE_RULE
    {157, 15, U32},                  // SQL_SQL92_FOREIGN_KEY_UPDATE_RULE
    {158, 7664, U32},                // SQL_SQL92_GRANT
    {159, 63, U32},                  // SQL_SQL92_NUMERIC_VALUE_FUNCTIONS
    {160, 16263, U32},               // SQL_SQL92_PREDICATES
    {161, 1022, U32},                // SQL_SQL92_RELATIONAL_JOIN_OPERATORS
    {162, 30192, U32},               // SQL_SQL92_REVOKE
    {163, 3, U32},                   // SQL_SQL92_ROW_VALUE_CONSTRUCTOR
    {164, 255, U32},                 // SQL_SQL92_STRING_FUNCTIONS
    {165, 15, U32},                  // SQL_SQL92_VALUE_EXPRESSIONS
    {166, 2, U32},                   // SQL_STANDARD_CLI_CONFORMANCE
    {169, 127, U32},                 // SQL_AGGREGATE_FUNCTIONS
    {1015, T(u"_"), TXT},            // driver-specific
    {1016, T(u"_0123456789$"), TXT}, // driver-specific
    {1018, T(u"_"), TXT},            // driver-specific
    {1019, T(u"_0123456789$"), TXT}, // driver-specific
    {1024, 2, U16},                  // driver-specific
    {10002, T(u"N"), CMP},           // SQL_DESCRIBE_PARAMETER
    {10005, 63, CMP},                // SQL_MAX_IDENTIFIER_LEN
    {10021, 0, U32},                 // SQL_ASYNC_MODE: none, the attribute is refused
    {10022, 0, U32B},                // SQL_MAX_ASYNC_CONCURRENT_STATEMENTS
};

// The count repeats the array bound, so adding a row means changing the 97 here, in the definition
// and in the header. Too large a bound would leave zero-filled rows of type 0 at the end, which
// breaks the ordering.
const InfoTable kDbSqlInfoTable = {97, nullptr, kDbSqlInfoRows};

namespace {

// Needs a non-null text because strlen reads it at once. On failure it returns 1 and leaves value
// and kind untouched, so kind is still the -1 set by computeDbSqlInfo; callers must look at the
// return code before reading -1 as "use the table".
int answerText(const char *utf8, int64_t *value, int32_t *kind) {
    char16_t *text = dupNarrowToWide(utf8, std::strlen(utf8)); // ASCII texts only
    if (!text)
        return 1;
    *value = reinterpret_cast<intptr_t>(text);
    *kind = kInfoText;
    return 0;
}

int answerWide(const char16_t *wide, int64_t *value, int32_t *kind) {
    // A missing host name becomes an allocated empty text, so the caller can free the result in
    // the same way whether or not a name was known.
    char16_t *text = dupWide(wide ? wide : u"");
    if (!text)
        return 1;
    *value = reinterpret_cast<intptr_t>(text);
    *kind = kInfoText;
    return 0;
}

// Allocates nothing and cannot fail, which is why the cases using it go on to return 0.
void answerNumber(int64_t number, int32_t numberKind, int64_t *value, int32_t *kind) {
    *value = number;
    *kind = numberKind;
}

} // namespace

void formatDbmsVersion(const DbSqlInfoFacts &f, char *out, XUSIZE_T capacity) {
    // Each field is 16 bits, taken from the top, and the lowest 16 bits are not shown. For
    // example, 0x0008000200110000 gives 8, 2 and 17, printed as "08.02.0017 Greenplum " and then
    // the version text. The widths are minimums, so a larger field prints in full. A null version
    // text leaves the trailing space, and snprintf cuts whatever exceeds capacity.
    std::snprintf(out, capacity, "%02u.%02u.%04u %s %s", unsigned((f.serverVersion >> 48) & 0xFFFF),
                  unsigned((f.serverVersion >> 32) & 0xFFFF), unsigned((f.serverVersion >> 16) & 0xFFFF),
                  f.serverKind == 3 ? "HAWQ" : "Greenplum", f.serverVersionText ? f.serverVersionText : "");
}

// Sets kind to -1 first, so a type without a case returns 0 with kind -1 and value untouched. A
// return of 1 comes only from a text case whose copy could not be made.
int computeDbSqlInfo(const DbSqlInfoFacts &f, uint16_t type, int64_t *value, int32_t *kind) {
    *kind = -1;
    switch (type) {
    case 7:
        return answerText(getFileVersionString(), value, kind);
    case 13:
        return answerWide(f.hostName, value, kind);
    case 17:
        // The product version text is tested before serverKind, here and in case 18, so a server
        // that has one is reported as ParAccel even if its kind is 3.
        if (f.productVersionText)
            return answerText("ParAccel", value, kind);
        if (f.serverKind == 3)
            return answerText("HAWQ", value, kind);
        // The name is returned as a message number, not as text, so the caller has to resolve it
        // and has nothing to free.
        answerNumber(20101, kInfoMessage, value, kind);
        return 0;
    case 18: {
        if (f.productVersionText) {
            // The version texts are server bytes; they are ASCII in practice.
            return answerText(f.productVersionText, value, kind);
        }
        // A local buffer is enough because answerText copies it before the case returns. With room
        // for 79 characters, the 21 of "08.02.0017 Greenplum " leave 58 for the server's version
        // text.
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
        // 19 is 17 with bit 2 added, so the keyset setting changes just that bit. Cases 150 and
        // 151 test the same flag and drop to 0 without it; keep the three in step.
        answerNumber(f.keysetCursors ? 19 : 17, kInfoMask, value, kind);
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
        // One mask serves every conversion type listed. Types 54 and 69 have neither a row nor a
        // case, so they come back with kind -1.
        answerNumber(0x3F3FF, kInfoMask, value, kind);
        return 0;
    case 121:
        // Server kind 3 loses bit 4 of the mask: 7 becomes 3.
        answerNumber(f.serverKind == 3 ? 3 : 7, kInfoMask, value, kind);
        return 0;
    case 150:
        answerNumber(f.keysetCursors ? 0x8007 : 0, kInfoMask, value, kind);
        return 0;
    case 151:
        answerNumber(f.keysetCursors ? 0x100A9 : 0, kInfoMask, value, kind);
        return 0;
    case 10002:
        // Depends on the same setting as function 58 in dbSqlFunctionSupported, so pass both the
        // same value or the two answers will contradict each other.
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
    // 58 is left out of the list on purpose of this test: its answer varies by connection, while
    // listed functions are supported regardless of the flag.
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
// Joining the empty u"" literal to the macro makes the whole text UTF-16, so both version
// functions share one definition. The result is static storage and must not be freed.
__attribute__((visibility("default"))) const char16_t *getFileVersionStringW() { return u"" GP_VERSION_TEXT; }
__attribute__((visibility("default"))) const char *getCompanyNameString() {
    return "Oravex Software Corporation";
}
}
