// What the Greenplum connect learns about its server: the encoding names the server uses, the
// version numbers in its version texts, and which product the version text names.
#pragma once

#include "xutypes.h"

struct DbSqlEncoding {
    const char *name; // the server's name, compared exactly
    int64_t codePage;
};

extern const DbSqlEncoding kDbSqlEncodings[39];

// The code page of a server encoding name; 0 when the table has none.
int64_t encodingCodeForName(const char *name);
// The first table name of a code page; null when the table has none.
const char *encodingNameForCode(int64_t codePage);

// The client code page the connection asks for: the application's when the server already uses
// it, else UTF-8.
int64_t chooseClientCodePage(int64_t wanted, int64_t serverEncoding);

// Up to four numbers read by their leading digits, separated by '.' (or by blanks in a text
// without a '.'), as 16-bit fields, first highest. Stops at the first character that continues
// no number: "15.14 (Debian 15.14-1)" is 15.14. Returns the count of numbers read.
int parseVersionNumber(const char *text, XUSIZE_T length, uint64_t *number);

enum DbSqlProduct : int {
    kProductGreenplum = 0,
    kProductHawq = 3,
    kProductEnterpriseDb = 100,
    kProductUnknown = 101,
};

// Which product a "Select version()" answer names, and where its product version lies: from 19
// characters after "Greenplum" (5 after "HAWQ") to the next ')', or 15 characters without one.
DbSqlProduct classifyServerVersion(const char *text, XUSIZE_T length, const char **productVersion,
                                   XUSIZE_T *productLength);
