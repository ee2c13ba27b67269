/*
 * Supplies a connection's stream pools, takes the connection down or readies it for reuse, and
 * answers several small ODBC calls. Sources, sinks and converters are taken from and returned to
 * one pool object that is created on first use and configured again at each access. Disconnecting
 * first checks for open transactions, then either resets a pooled connection while keeping its
 * link, or closes the link and puts the members back to their defaults. The remaining calls report
 * supported functions, translate SQL escapes, fetch resource texts as UTF-16 and give default
 * column sizes.
 */
#include "baseconn.h"
#include "baseevent.h"
#include "baseinfo.h"
#include "convbin.h"
#include "convchar.h"
#include "icucache.h"
#include "tracingmgr.h"
#include "ucnvconv.h"
#include "xuansi.h"
#include "xumemory.h"
#include "xumemorybuffer.h"
#include "xustreampools.h"
#include "xustringw.h"
#include "xutextw.h"
#include "xuvaluep.h"

#include <cstring>

namespace {

// The pools of one connection: kinds the common library does not know go to the driver's hooks.
class BaseConnStreamPools : public XuStreamPools {
public:
    explicit BaseConnStreamPools(BaseConnection *c) : connection(c) {}

protected:
    XuDataSink *makeDataSink(int32_t kind) override { return connection->makeDataSink(kind); }
    XuDataSource *makeDataSource(int32_t kind) override { return connection->makeDataSource(kind); }
    XuDataConverter *makeDataConverter(int32_t kind) override { return connection->makeDataConverter(kind); }

private:
    // Borrowed, not owned: the connection holds these pools in streamPools, so it must outlive
    // them.
    BaseConnection *connection;
};

// The settings are passed on at each access, so a change to the connection's converter cache,
// error reporting or spill size reaches pools that already exist. Null means that there are no
// pools; the take methods then return null and the return methods dispose of the object
// themselves.
XuStreamPools *poolsOf(BaseConnection *c) {
    if (!c->streamPools)
        c->streamPools = new BaseConnStreamPools(c);
    if (c->streamPools)
        c->streamPools->configure(c->converterCache, c->reportCodepageErrors, c->spillSize);
    return c->streamPools;
}

// The ODBC functions this driver exports, by SQL_API identifier.
const uint16_t kExportedFunctions[] = {
    4,    5,    6,    7,    8,    9,    11,   12,   13,   16,   17,   18,   19,   20,   21,
    24,   40,   41,   43,   44,   45,   47,   48,   49,   52,   53,   54,   55,   56,   58,
    59,   60,   61,   62,   63,   65,   66,   67,   68,   69,   70,   72,   1001, 1003, 1004,
    1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1014, 1016, 1017, 1018, 1019, 1020, 1021,
};

int isExported(uint16_t id) {
    for (uint16_t f : kExportedFunctions)
        if (f == id)
            return 1;
    return 0;
}

} // namespace

// --- long-data factories ------------------------------------------------------------------------

XuDataSink *BaseConnection::takeDataSink(int kind) {
    XuStreamPools *p = poolsOf(this);
    return p ? p->takeDataSink(kind) : nullptr;
}

XuDataSource *BaseConnection::takeDataSource(int kind) {
    XuStreamPools *p = poolsOf(this);
    return p ? p->takeDataSource(kind) : nullptr;
}

XuDataConverter *BaseConnection::takeDataConverter(int kind) {
    XuStreamPools *p = poolsOf(this);
    return p ? p->takeDataConverter(kind) : nullptr;
}

XuDataSink *BaseConnection::takeMemorySink(void *buffer, int64_t size) {
    XuStreamPools *p = poolsOf(this);
    return p ? p->takeMemorySink(buffer, size) : nullptr;
}

XuDataConverter *BaseConnection::takeBinaryConverter(XuDataSource *source, XuDataSink *sink, int setting1,
                                                     int setting2) {
    // The cast relies on kind kBinary yielding an XuBinaryConverter, a rule that an override of
    // makeDataConverter must keep as well.
    auto *c = static_cast<XuBinaryConverter *>(takeDataConverter(XuDataConverter::kBinary));
    if (!c)
        return nullptr;
    // A converter that could not be bound is detached and deleted instead of going back to the
    // pool, and the caller gets null.
    if (c->setSourceAndSink(source, sink, setting1, setting2)) {
        c->detach();
        delete c;
        return nullptr;
    }
    return c;
}

XuDataConverter *BaseConnection::takeCharConverter(XuDataSource *source, XuDataSink *sink,
                                                   int64_t sourceCodePage, int64_t targetCodePage, int flag) {
    auto *c = static_cast<XuCharConverter *>(takeDataConverter(XuDataConverter::kChar));
    if (!c)
        return nullptr;
    if (c->rebind(source, sink, int32_t(sourceCodePage), int32_t(targetCodePage), flag)) {
        c->detach();
        delete c;
        return nullptr;
    }
    return c;
}

void BaseConnection::returnDataSink(XuDataSink *sink, int kind) {
    if (XuStreamPools *p = poolsOf(this))
        p->returnDataSink(sink, kind);
    else
        delete sink;
}

void BaseConnection::returnDataSource(XuDataSource *source, int kind) {
    if (XuStreamPools *p = poolsOf(this))
        p->returnDataSource(source, kind);
    else
        delete source;
}

void BaseConnection::returnDataConverter(XuDataConverter *converter, int kind) {
    if (XuStreamPools *p = poolsOf(this))
        p->returnDataConverter(converter, kind);
    else if (converter && !converter->converterKept())
        delete converter;
}

// The null matters: the next access through poolsOf then builds new pools, even when that access
// only returns an object.
void BaseConnection::clearRecyclingPools() {
    delete streamPools;
    streamPools = nullptr;
}

// --- disconnect -----------------------------------------------------------------------------------

SQLRETURN BaseConnection::disconnect() {
    // connect opened no link in this mode, so there is nothing to close. The test stands before
    // enterApi, which is why this return does not go through exitApi.
    if (workarounds & 0xF000)
        return SQL_SUCCESS;
    if (enterApi(kApiDisconnect))
        return exitApi(SQL_ERROR);
    if ((flags1 & kTransactionOpen) || enlistment) {
        // A connection whose link is gone can always be let go.
        SQLUINTEGER dead = SQL_CD_FALSE;
        // If the attribute cannot be read, the link is taken to be alive and the disconnect is
        // refused with the transaction-state error. Only a confirmed dead link lets an open
        // transaction or an enlistment be dropped.
        if (getAttribute(SQL_ATTR_CONNECTION_DEAD, &dead, sizeof dead, nullptr) || dead == SQL_CD_FALSE) {
            postErrorCode(kErrInvalidTransactionState);
            return exitApi(SQL_ERROR);
        }
    }
    return exitApi(physicalDisconnect() ? SQL_ERROR : SQL_SUCCESS);
}

// Changes members only and sends nothing to the server. Clearing workarounds also ends the mode in
// which connect and disconnect return at once, until options set those bits again.
void BaseConnection::resetAttributes() {
    unloadTranslationLibrary();
    events.deleteAll();
    failoverMode = 0;
    failoverPreconnect = 0;
    staticToKeyset = 0;
    loginTimeout = loginTimeoutInForce = 15;
    noLoginTimeout = 0;
    autoCommit = 1;
    workarounds = 0;
    accessMode = 0;
    txnIsolation = 0;
    quietMode = nullptr;
    packetSize = 0;
    connectionTimeoutAttr = 0;
    queryTimeoutAttr = 0;
}

int BaseConnection::physicalDisconnect() {
    // A pooled connection keeps its link, statements and credentials; only its session state is
    // reset.
    if (pooled)
        return resetForReuse();
    resetAttributes();
    // If closing fails, nothing below has been released and the connected flag still stands,
    // though the attributes are already back at their defaults.
    if (closeServerConnection())
        return 1;
    flags1 &= ~(kConnected | kTransactionOpen);
    linkLost = 0;
    delete packetLog;
    packetLog = nullptr;
    ramFree(initializationString);
    initializationString = nullptr;
    // Taking the first node again each time avoids stepping through a list that is being emptied.
    // A node is unlinked before it is deleted, so the list never points at freed memory.
    while (XuNode *n = statements.first()) {
        statements.remove(n);
        delete n;
    }
    while (XuNode *n = descriptors.first()) {
        descriptors.remove(n);
        delete n;
    }
    setUserId(nullptr, 0);
    setPassword(nullptr, 0);
    // These buffers are emptied but stay allocated for the next connect, unlike the texts below,
    // which are freed and set to null.
    for (XuMemoryBuffer *b : {trustStorePassword, keyStorePassword, keyPassword})
        if (b)
            b->clear();
    for (char16_t **t : {&dataSourceName, &dbmsName, &driverDescription}) {
        ramFree(*t);
        *t = nullptr;
    }
    for (char **t :
         {&dataSourceNameA, &trustStore, &keyStore, &hostNameInCertificate, &sslLibName, &cryptoLibName}) {
        ramFree(*t);
        *t = nullptr;
    }
    delete browseState;
    browseState = nullptr;
    // Marks any browse as over, so the next browseConnect discards text kept from an earlier one.
    flags1 |= kBrowseIdle;
    flags2 &= ~kAnsiApplication;
    statementAnsiApplication = 0;
    appStringMode = 1;
    wideCodePage = 1014;
    wideUnitWidth = 2;
    appMaxCharBytes = 4;
    appMinCharBytes = 1;
    appCodePage = ansiCodePage();
    if (appCodePage <= 0)
        appCodePage = 1252; // as the constructor
    delete converterSet;
    converterSet = nullptr;
    openSslOptions = 0;
    return 0;
}

int BaseConnection::resetForReuse() {
    if (beforeReuseReset())
        return 1;
    // Dropped here, the pools are rebuilt on next use; otherwise the next user of the connection
    // inherits them.
    if (connectionReset)
        clearRecyclingPools();
    // With autocommit on there is nothing to settle. Otherwise an open transaction has to be ended
    // first, with a warning, before autocommit is switched back on for the next user.
    if (!autoCommit) {
        if (flags1 & kTransactionOpen) {
            if (commitOrRollback(0))
                return 1;
            flags1 &= ~kTransactionOpen;
            postWarningCodeMessage(kErrGeneralWarning, kMsgCommittedOpenTransaction);
        }
        if (setAttribute(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(uintptr_t(1)), 0))
            return 1;
    }
    uint16_t level = 0;
    // The level to return to is the data source's own default. The change is made only when the
    // current level differs, and txnIsolation is updated only once it has succeeded.
    if (getInfoUShort(SQL_DEFAULT_TXN_ISOLATION, &level))
        return 1;
    if (level != txnIsolation &&
        changeAttribute(SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(uintptr_t(level)), 0))
        return 1;
    txnIsolation = level;
    return 0;
}

// --- the small calls ------------------------------------------------------------------------------

SQLRETURN BaseConnection::getFunctions(SQLUSMALLINT function, SQLUSMALLINT *supported) {
    if (enterApi(kApiGetFunctions))
        return exitApi(SQL_ERROR);
    if (!supported)
        return exitApi(SQL_SUCCESS);
    // The return value tells failure and *yes carries the answer, so an unsupported function is
    // not an error. Two identifiers can be switched off by workaround bits before the export list
    // is consulted.
    auto ask = [&](uint16_t id, int *yes) {
        *yes = 0;
        if ((id == 59 && (workarounds & 0x400)) || (id == 1017 && (workarounds & 0x4000000)))
            return 0;
        // Only what the library exports counts, whatever the driver layer answers for the rest.
        if (!isExported(id))
            return 0;
        return isFunctionSupported(id, yes);
    };
    int yes = 0;
    if (function == SQL_API_ALL_FUNCTIONS) {
        // This older form fills an array of 100 entries indexed by identifier, so identifiers from
        // 1001 up cannot appear in it.
        for (uint16_t id = 0; id < 100; ++id) {
            if (ask(id, &yes))
                return exitApi(SQL_ERROR);
            supported[id] = yes ? SQL_TRUE : SQL_FALSE;
        }
    } else if (function == SQL_API_ODBC3_ALL_FUNCTIONS) {
        memset(supported, 0, SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * sizeof(SQLUSMALLINT));
        for (uint16_t f : kExportedFunctions) {
            if (ask(f, &yes))
                return exitApi(SQL_ERROR);
            // One bit per function, sixteen to a word: identifier 1021 lands in word 63, bit 13.
            // The array was zeroed first, so functions that are not visited read as unsupported.
            if (yes)
                supported[f >> 4] |= SQLUSMALLINT(1u << (f & 15));
        }
    } else {
        if (ask(function, &yes))
            return exitApi(SQL_ERROR);
        *supported = yes ? SQL_TRUE : SQL_FALSE;
    }
    return exitApi(SQL_SUCCESS);
}

SQLRETURN BaseConnection::nativeSql(SQLWCHAR *in, SQLINTEGER inLength, SQLWCHAR *out, SQLINTEGER outSize,
                                    SQLINTEGER *outLength) {
    if (enterApi(kApiNativeSql))
        return exitApi(SQL_ERROR);
    if (!in) {
        postErrorCode(kErrNullPointer);
        return exitApi(SQL_ERROR);
    }
    if (inLength < 0 && inLength != SQL_NTS) {
        postErrorCode(kErrInvalidLength);
        return exitApi(SQL_ERROR);
    }
    if (out && outSize < 0) {
        postErrorCode(kErrInvalidLength);
        return exitApi(SQL_ERROR);
    }
    const char16_t *text = reinterpret_cast<const char16_t *>(in);
    XUSIZE_T n = inLength == SQL_NTS ? strLenW(text) : XUSIZE_T(inLength);
    // Our own copy: the escape translation rewrites it, and the caller's output may overlap.
    XuStringW sql;
    if (sql.initCopy(text, n))
        return exitApi(SQL_ERROR);
    if (checkSqlText(&sql))
        return exitApi(SQL_ERROR);
    uint16_t markers = 0;
    int returnValue = 0, callKind = 0;
    if (translateEscapes(&sql, 1, &markers, &returnValue, 0, &callKind))
        return exitApi(SQL_ERROR);
    // The length is that of the translated text, which may differ from the input, and it is
    // reported in full even when the output is cut.
    if (outLength)
        *outLength = SQLINTEGER(sql.length);
    // The output size counts characters.
    if (putWideText(sql.text, sql.length, out, int64_t(outSize) * int64_t(sizeof(char16_t)))) {
        postWarningCode(kErrStringTruncated);
        return exitApi(SQL_SUCCESS_WITH_INFO);
    }
    return exitApi(SQL_SUCCESS);
}

// The caller's buffer needs room for 512 characters, since the conversion path can write 511 and a
// terminator. It is set empty first, so it holds a valid text when that path fails.
int BaseConnection::getDriverResourceText(uint16_t number, char16_t *buffer) {
    buffer[0] = 0;
    if (worksInUtf16())
        return getDriverResourceStrW(number, buffer);
    char narrow[512];
    narrow[0] = 0;
    if (getDriverResourceStr(number, narrow))
        return 1;
    narrow[511] = 0;
    XuStringW s;
    XUSIZE_T n = strlen(narrow);
    int failed;
    if (appStringMode == 2) {
        failed = s.initCopy(reinterpret_cast<const char16_t *>(narrow), n / 2);
    } else {
        // String mode 3 always converts from code page 106; the modes left over use the
        // application's own code page.
        failed = s.assignFromCodePage(narrow, n, appStringMode == 3 ? 106 : appCodePage);
    }
    if (failed)
        return 1;
    XUSIZE_T copy = s.length < 511 ? s.length : 511;
    if (copy)
        memcpy(buffer, s.text, copy * sizeof(char16_t));
    buffer[copy] = 0;
    return 0;
}

// Returns a fixed size for types whose width follows from the type, such as 36 for a GUID written
// as 32 hex digits and four hyphens. Other types get the caller's size back unchanged.
int64_t BaseConnection::defaultColumnSize(SQLSMALLINT sqlType, int64_t size, const char16_t *, int mode,
                                          int binaryPrecision) {
    switch (sqlType) {
    case SQL_INTEGER:
    case SQL_TYPE_DATE:
        return 10;
    case SQL_SMALLINT:
        return 5;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        // The same precision in two units: 53 binary digits or 15 decimal ones, and for SQL_REAL
        // 24 or 7.
        return binaryPrecision ? 53 : 15;
    case SQL_REAL:
        return binaryPrecision ? 24 : 7;
    case -150:
        return 8000;
    case SQL_GUID:
        return 36;
    case SQL_BIT:
        return 1;
    case SQL_TINYINT:
        return 3;
    case SQL_BIGINT:
        // Mode 0 gives the 19 digits of 9223372036854775807 and mode 1 gives 20. Any other mode
        // leaves the caller's size in force.
        return mode == 0 ? 19 : mode == 1 ? 20 : size;
    default:
        return size;
    }
}
