/*
 * Holds the table of data source options, with their long and short names, input kinds, choices
 * and defaults, and finds a row by either name. The lookup scans the table in order and returns a
 * pointer into it, so callers share the constant rows and nothing is allocated.
 */
#include "dbsqlopts.h"

#include "xustrcmp.h"

namespace {
// These name input kinds, not options. PWD in particular is not a short name in the table, so
// looking up "PWD" finds nothing.
constexpr uint8_t TXT = kOptionText, CHK = kOptionCheckBox, LST = kOptionList, PWD = kOptionPassword;
} // namespace

// List rows keep their choices in one comma-separated text, so a choice cannot itself contain a
// comma, and the default repeats one choice in full, number included, as in "1 - Rollback". Text
// and password rows have no choices and a nonzero size; check box and list rows have size 0. The
// declared count must equal the number of rows: extra elements would be zero-filled, and the
// lookup would hand their null names to strEqualNoCaseW.
const DbSqlDsnOption kDbSqlDsnOptions[kDbSqlDsnOptionCount] = {
    {u"Description", 402, TXT, nullptr, u"", 80, nullptr, 0, 1},
    {u"HostName", 300, TXT, nullptr, u"", 60, u"Host", 1, 0},
    {u"PortNumber", 301, TXT, nullptr, u"5432", 80, u"Port", 1, 0},
    {u"Database", 303, TXT, nullptr, u"", 63, u"DB", 1, 1},
    {u"LogonID", 304, TXT, nullptr, u"", 63, u"UID", 1, 0},
    {u"ApplicationUsingThreads", 313, CHK, u"1", u"1", 0, u"AUT", 1, 1},
    {u"EnableDescribeParam", 328, CHK, u"1", u"1", 0, u"EDP", 1, 1},
    {u"LoadBalancing", 320, CHK, u"1", u"0", 0, u"LB", 1, 1},
    {u"ConnectionRetryCount", 322, TXT, nullptr, u"0", 10, u"CRC", 1, 1},
    {u"ConnectionRetryDelay", 323, TXT, nullptr, u"3", 10, u"CRD", 1, 1},
    {u"AlternateServers", 321, TXT, nullptr, u"", 1000, u"ASRV", 1, 1},
    {u"ReportCodepageConversionErrors", 319, LST, u"0 - Ignore Errors,1 - Return Error,2 - Return Warning",
     u"0 - Ignore Errors", 0, u"RCCE", 1, 1},
    {u"EncryptionMethod", 333, LST, u"0 - No Encryption,1 - SSL,6 - Request SSL", u"0 - No Encryption", 0,
     u"EM", 1, 1},
    {u"TrustStore", 334, TXT, nullptr, u"", 255, u"TS", 1, 1},
    {u"TrustStorePassword", 335, PWD, nullptr, u"", 255, u"TSP", 1, 1},
    {u"KeyStore", 336, TXT, nullptr, u"", 255, u"KS", 1, 1},
    {u"KeyStorePassword", 337, PWD, nullptr, u"", 255, u"KSP", 1, 1},
    {u"KeyPassword", 338, PWD, nullptr, u"", 255, u"KP", 1, 1},
    {u"HostNameInCertificate", 339, TXT, nullptr, u"", 255, u"HNIC", 1, 1},
    {u"ValidateServerCertificate", 340, CHK, u"0", u"1", 0, u"VSC", 1, 1},
    {u"TransactionErrorBehavior", 329, LST, u"0 - Do Nothing,1 - Rollback", u"1 - Rollback", 0, u"TEB", 1, 1},
    {u"XMLDescribeType", 330, LST, u"-10 - SQL_WLONGVARCHAR,-4 - SQL_LONGVARBINARY",
     u"-10 - SQL_WLONGVARCHAR", 0, u"XDT", 1, 1},
    {u"FetchTSWTZasTimestamp", 331, CHK, u"1", u"0", 0, u"FTSWTZAT", 1, 1},
    {u"FetchTWFKelvraTime", 332, CHK, u"1", u"0", 0, u"FTWFKLT", 1, 1},
    {u"FetchRefCursor", 347, CHK, u"1", u"1", 0, u"FRC", 1, 1},
    {u"ExtendedColumnMetadata", 348, CHK, u"0", u"0", 0, u"ECMD", 1, 1},
    {u"LoginTimeout", 341, TXT, nullptr, u"15", 255, u"LT", 1, 1},
    {u"QueryTimeout", 342, TXT, nullptr, u"0", 255, u"QT", 1, 1},
    {u"InitializationString", 343, TXT, nullptr, u"", 1024, u"IS", 1, 1},
    {u"FailoverMode", 344, LST, u"0 - Connection,1 - Extended Connection,2 - Select", u"0 - Connection", 0,
     u"FM", 1, 1},
    {u"FailoverGranularity", 345, LST,
     u"0 - Non-Atomic,1 - Atomic,2 - Atomic Including Repositioning,3 - Disable Integrity Check",
     u"0 - Non-Atomic", 0, u"FG", 1, 1},
    {u"FailoverPreconnect", 346, CHK, u"1", u"0", 0, u"FP", 1, 1},
    {u"Pooling", 502, CHK, u"0", u"0", 0, u"POOL", 1, 1},
    {u"ConnectionReset", 503, CHK, u"0", u"0", 0, u"CR", 1, 1},
    {u"MaxPoolSize", 507, TXT, nullptr, u"100", 10, u"MXPS", 1, 1},
    {u"MinPoolSize", 509, TXT, nullptr, u"0", 10, u"MNPS", 1, 1},
    {u"LoadBalanceTimeout", 505, TXT, nullptr, u"0", 10, u"LBT", 1, 1},
    {u"MaxCharSize", 350, TXT, nullptr, u"", 20, u"MCS", 1, 1},
    {u"MaxVarcharSize", 351, TXT, nullptr, u"", 20, u"MVS", 1, 1},
    {u"MaxLongVarcharSize", 352, TXT, nullptr, u"", 20, u"MLVS", 1, 1},
    {u"EnableKeysetCursors", 353, CHK, u"0", u"0", 0, u"EKC", 1, 1},
    {u"KeysetCursorOptions", 354, LST, u"0 - RowID Columns,1 - RowID and Searchable Columns",
     u"0 - RowID Columns", 0, u"KCO", 1, 1},
    {u"ExtendedOptions", 405, TXT, nullptr, u"", 2048, u"XO", 1, 1},
};

// Returns null for a null or unknown name. The first match wins, so a new long or short name must
// differ from all those already present, or the later row can't be reached by it.
const DbSqlDsnOption *findDbSqlDsnOption(const char16_t *name) {
    if (!name)
        return nullptr;
    // Iterating by reference matters, since the address returned must be that of the table row and
    // not of a loop copy. The short name is tested for null first because Description has none.
    // "UID", for example, fails against the long name LogonID and then matches that row's short
    // name.
    for (const DbSqlDsnOption &o : kDbSqlDsnOptions)
        if (strEqualNoCaseW(o.longName, name) || (o.shortName && strEqualNoCaseW(o.shortName, name)))
            return &o;
    return nullptr;
}
