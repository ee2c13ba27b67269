// The Greenplum connection's information values: the static table chained ahead of the
// framework's, the values computed per connection, and the functions the driver supports.
#pragma once

#include "xutypes.h"

// Kinds of an information value.
enum DbSqlInfoKind : int32_t {
    kInfoUShort = 0,
    kInfoUInt = 1,
    kInfoUInt2 = 2,
    kInfoText = 3,
    kInfoMessage = 4, // a message number whose text is the answer
    kInfoComputed = 5,
};

struct DbSqlInfoEntry {
    uint16_t type;
    int64_t value;        // the number, or the value used when a computed entry gets none
    const char16_t *text; // the text of kind 3 (and of a computed text's fallback)
    int32_t kind;
};

extern const DbSqlInfoEntry kDbSqlInfoTable[97];

// The table's entry of an information type (binary search), or null.
const DbSqlInfoEntry *findDbSqlInfo(uint16_t type);

// What the computed values depend on.
struct DbSqlInfoFacts {
    const char16_t *hostName = nullptr;
    const char *productVersionText = nullptr; // set for a ParAccel server
    const char *serverVersionText = nullptr;
    uint64_t serverVersion = 0;
    int32_t serverKind = 0; // 3 HAWQ
    int keysetCursors = 0;
    int describeParameters = 0;
    uint16_t maxIdentifierLength = 63;
};

// A computed value: kind 0/1 numbers in *value, kind 3 a new UTF-16 text (ramFree) in *value,
// kind 4 a message number; *kind -1 when the table's value stands. 0, or 1 after out of memory.
int computeDbSqlInfo(const DbSqlInfoFacts &facts, uint16_t type, int64_t *value, int32_t *kind);

// SQL_DBMS_VER of a server without a product version text: "%02u.%02u.%04u" of the first
// three fields and " Greenplum <version text>" (" HAWQ <...>" for server kind 3). UTF-8 text
// written to out (capacity bytes), terminated.
void formatDbmsVersion(const DbSqlInfoFacts &facts, char *out, XUSIZE_T capacity);

// Whether the driver supports an ODBC function (SQLDescribeParam only with describeParameters).
int dbSqlFunctionSupported(uint16_t function, int describeParameters);

extern "C" {
const char *getFileVersionString();
const char16_t *getFileVersionStringW();
const char *getCompanyNameString();
}
