// The Greenplum connection's information values: the static table chained ahead of the
// framework's, the values computed per connection, and the functions the driver supports.
#pragma once

#include "baseinfo.h"

// The driver's 97 rows, chained ahead of the framework's table.
extern const InfoEntry kDbSqlInfoRows[97];
extern const InfoTable kDbSqlInfoTable;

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
