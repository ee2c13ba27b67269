/*
 * Brackets ODBC calls on a connection between an entry and an exit guard, and supplies base bodies
 * for the operations of a driver. A BaseStubConnection is the shell that holds the error list and
 * the connection lock and owns the physical BaseConnection objects linked to it. enterApi chooses
 * and takes a lock, resets the error list, makes it current for the thread and records what it did
 * in a thread-local stack. exitApi undoes this from the record, so both must run on the same
 * thread and in pairs. Base operations that do no work either report success or post a general
 * error.
 */
#include "baseconn.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "icucache.h"
#include "tracingmgr.h"
#include "ucnvconv.h"
#include "xuansi.h"
#include "xumemory.h"
#include "xumemorybuffer.h"
#include "xumsg.h"
#include "xutextw.h"

namespace {

// The locks that the running calls of this thread took in their entry guards, innermost last.
// The exit guard releases exactly the entry's lock, whatever the call did to the thread-protection
// setting meanwhile; the record is per thread, so THREADSAFE calls on one connection never share it.
struct HeldLock {
    const void *owner; // the connection or shell whose guard took it
    XuCriticalSection *lock;
    int pushedList; // the guard made its list current (it was not already)
};
constexpr int kHeldDepth = 32;
thread_local HeldLock tHeld[kHeldDepth];
// Slots 0 to tHeldCount - 1 are in use, so the innermost entry sits at tHeldCount - 1.
thread_local int tHeldCount = 0;
thread_local int tHeldOverflow = 0; // entries beyond the record, which took nothing we know of

// Guards call this even when they took no lock: the entry with a null lock still tells the exit
// whether to pop the error list.
void pushHeld(const void *owner, XuCriticalSection *lock, int pushedList) {
    if (tHeldCount < kHeldDepth)
        tHeld[tHeldCount++] = {owner, lock, pushedList};
    else
        ++tHeldOverflow;
}

// The innermost entry of this owner, removed: what its exit releases.
HeldLock popHeld(const void *owner) {
    if (tHeldOverflow) {
        --tHeldOverflow;
        return {owner, nullptr, 1};
    }
    // The search runs from the innermost entry outwards, so nested calls on one handle are undone
    // in reverse order. The match need not be on top, because a call on one handle may run inside
    // a call on another.
    for (int i = tHeldCount - 1; i >= 0; --i) {
        if (tHeld[i].owner != owner)
            continue;
        HeldLock h = tHeld[i];
        // Closes the gap and keeps the order of the others. With owners A, B, C and B removed from
        // slot 1, C moves to slot 1 and the count falls from 3 to 2.
        for (int k = i; k + 1 < tHeldCount; ++k)
            tHeld[k] = tHeld[k + 1];
        --tHeldCount;
        return h;
    }
    return {owner, nullptr, 1};
}

// Makes the list current unless it already is (a nested call on the same handle must not link the
// list to itself); 1 when it was pushed.
int installList(XuErrorList *list) {
    // The 0 is kept in the held record, so the exit of a nested call leaves the list current for
    // the outer call that pushed it.
    if (!list || currentErrorList() == list)
        return 0;
    pushThreadErrorList(list);
    return 1;
}

void takeLock(XuCriticalSection *lock) { pthread_mutex_lock(&lock->mutex); }
void dropLock(XuCriticalSection *lock) { pthread_mutex_unlock(&lock->mutex); }

// Zero for a null lock, one that was not initialised, or one with locking switched off. Guards
// then go on without a lock instead of failing.
int usable(XuCriticalSection *lock) { return lock && lock->initialised && !lock->noLocking; }

constexpr uint32_t kShellMarker = 0x53485455; // never read

} // namespace

// --- BaseStubConnection --------------------------------------------------------------------

BaseStubConnection::BaseStubConnection(DummyEnv *env) : marker(kShellMarker), environment(env) {
    bufferedAttributes.flags |= XuArray::ownsItems;
    // Registers the shell with its environment; the destructor takes it out again under the same
    // null test.
    if (environment)
        environment->addConnection(this);
}

BaseStubConnection::~BaseStubConnection() {
    // Physical connections still linked here are deleted with the shell. Each is unlinked before
    // its delete, so the list never holds a freed node and first() moves on to the next one.
    while (XuNode *node = physical.first()) {
        physical.remove(node);
        delete static_cast<BaseConnection *>(node);
    }
    current = nullptr;
    bufferedAttributes.deleteAll();
    if (environment)
        environment->removeConnection(this);
    delete reconnectString;
    delete reauthentication;
}

// The owner id counts only while replayOwnerSet is non-zero. The thread that matches goes past the
// connection lock in the guards of BaseConnection.
int BaseStubConnection::callerIsReplayOwner() const {
    return replayOwnerSet && replayOwner == currentThreadId();
}

int BaseStubConnection::enterApi(uint16_t apiId) {
    XuCriticalSection *lock = environment ? environment->perDriverLock() : nullptr;
    // The lock comes before the first touch of errorList, which belongs to the shell and not to
    // the thread. When no lock is usable the pointer is set to null, so the exit releases nothing.
    if (usable(lock))
        takeLock(lock);
    else
        lock = nullptr;
    errorList.setConnection(current);
    errorList.resetForCall();
    pushHeld(this, lock, installList(&errorList));
    errorList.apiId = apiId;
    return 0;
}

SQLRETURN BaseStubConnection::exitApi(SQLRETURN code) {
    // Tells the application that there are diagnostics to fetch. Codes other than SQL_SUCCESS are
    // left as they are.
    if (code == SQL_SUCCESS && errorList.onlyWarnings())
        code = SQL_SUCCESS_WITH_INFO;
    HeldLock held = popHeld(this);
    if (held.pushedList)
        popThreadErrorList();
    // Sorting changes the shared list, so it is done before the lock is dropped.
    if (errorList.count > 1)
        errorList.sort();
    if (held.lock)
        dropLock(held.lock);
    return code;
}

// Links the connection and hands its ownership to the shell, but does not make it current;
// attachConnection does that as well.
int BaseStubConnection::addConnection(BaseConnection *connection) {
    physical.append(connection);
    connection->shell = this;
    return 0;
}

int BaseStubConnection::attachConnection(BaseConnection *connection) {
    addConnection(connection);
    current = connection;
    if (ansiApplication)
        connection->flags2 |= 1; // the Driver Manager declared an ANSI application
    connection->environment = environment;
    // Runs last, when the connection already has its shell, its environment and the ANSI flag.
    connection->applyBufferedAttributes();
    return 0;
}

// Only unlinks: the connection is not deleted, and the shell's destructor will no longer delete
// it.
void BaseStubConnection::removeConnection(BaseConnection *connection) {
    physical.remove(connection);
    if (current == connection)
        current = nullptr;
}

void BaseStubConnection::deleteConnection(BaseConnection *connection) {
    // Unlinking first also clears current when it points here, so the shell keeps no pointer to
    // the deleted object.
    removeConnection(connection);
    delete connection;
}

// --- BaseConnection: object ----------------------------------------------------------------

BaseConnection::BaseConnection(DummyEnv *env) : environment(env) {
    int64_t page = ansiCodePage();
    // A zero or negative result from ansiCodePage() falls back to code page 1252.
    appCodePage = page > 0 ? page : 1252;
    // Not an XuObject: made in a wrapper block; null (reported) leaves conversions to fail.
    if (void *block = ramAllocZero(sizeof(IcuConverterCache)))
        converterCache = new (block) IcuConverterCache;
}

BaseConnection::~BaseConnection() {
    delete packetLog;
    delete auxiliary;
    clearRecyclingPools();
    ramFree(spillBuffer);
    delete converterSet;
    // The set's converters are its own; the cache goes after it.
    if (converterCache) {
        // The cache was built by placement new in a block from ramAllocZero, so its destructor is
        // called by hand and the block goes back through ramFree; a plain delete would not match.
        converterCache->~IcuConverterCache();
        ramFree(converterCache);
    }
    ramFree(alternateServers);
    ramFree(serverDescription);
    ramFree(serverNameString);
    events.deleteAll();
    delete password;
    delete userId;
    ramFree(dataSourceName);
    ramFree(dataSourceNameA);
    ramFree(initializationString);
    ramFree(driverDescription);
    ramFree(dbmsName);
    for (char *t : {trustStore, keyStore, hostNameInCertificate, sslLibName, cryptoLibName})
        ramFree(t);
    delete trustStorePassword;
    delete keyStorePassword;
    delete keyPassword;
}

// Builds the narrow name on first use and keeps it in dataSourceNameA. The connection owns the
// result, so callers must not free it. "Default" is returned for a missing or empty name and when
// allocation fails; it is not cached, so a later call tries again. For u"Sales", n is 5 and 6
// bytes are allocated.
const char *BaseConnection::dataSourceNameNarrow() {
    if (dataSourceNameA)
        return dataSourceNameA;
    if (!dataSourceName || !dataSourceName[0])
        return "Default";
    XUSIZE_T n = strLenW(dataSourceName);
    auto *narrow = static_cast<char *>(ramAlloc(n + 1));
    if (!narrow)
        return "Default";
    // Section names are ASCII in practice; anything else keeps its low byte.
    for (XUSIZE_T i = 0; i < n; ++i)
        narrow[i] = static_cast<char>(dataSourceName[i] & 0xFF);
    narrow[n] = 0;
    dataSourceNameA = narrow;
    return narrow;
}

// --- BaseConnection: the guard -------------------------------------------------------------

BaseErrorList *BaseConnection::getErrorList() {
    if (shell)
        return &shell->errorList;
    return environment ? &environment->errorList : nullptr;
}

int BaseConnection::enterApi(uint16_t apiId) {
    XuCriticalSection *lock = nullptr;
    // Per-connection mode uses the shell's lock, which the replay owner skips; per-driver mode
    // uses the environment's lock. In other modes, or when the chosen lock is not usable, the call
    // runs without one.
    if (threadMode == kThreadPerConnection) {
        if (shell && !shell->callerIsReplayOwner() && usable(&shell->connectionLock))
            lock = &shell->connectionLock;
    } else if (threadMode == kThreadPerDriver) {
        XuCriticalSection *entry = environment ? environment->perDriverLock() : nullptr;
        if (usable(entry))
            lock = entry;
    }
    if (lock)
        takeLock(lock);
    BaseErrorList *list = getErrorList();
    if (list) {
        list->setConnection(this);
        list->resetForCall();
        list->apiId = apiId;
    }
    // Recorded before the hook below, so that exitApi finds its entry even when beforeApiCall
    // stops the call with a non-zero result.
    pushHeld(this, lock, installList(list));
    if (beforeApiCall(apiId))
        return 1;
    if (enlistment == 1 || enlistment == 2)
        return lockForTransaction();
    return 0;
}

SQLRETURN BaseConnection::exitApi(SQLRETURN code) {
    BaseErrorList *list = getErrorList();
    if (code == SQL_SUCCESS && list && list->onlyWarnings())
        code = SQL_SUCCESS_WITH_INFO;
    // Runs while the lock is still held and the error list still current. Its result replaces the
    // code, including a SQL_SUCCESS_WITH_INFO set just above.
    if (failoverMode != 0 && shell && !shell->failoverSuppressed)
        code = SQLRETURN(checkFailover(code));
    HeldLock held = popHeld(this);
    if (held.pushedList)
        popThreadErrorList();
    if (list && list->count > 1)
        list->sort();
    if (held.lock)
        dropLock(held.lock);
    uint16_t api = list ? list->apiId : 0;
    // A non-zero result from the hook turns even a successful call into SQL_ERROR.
    if (afterApiCall(api))
        return SQL_ERROR;
    if ((enlistment == 1 || enlistment == 2) && unlockForTransaction())
        return SQL_ERROR;
    return code;
}

// Takes the connection lock outside the API guards, whatever threadMode says. Nothing is recorded
// in tHeld, so the caller must pair it with leaveConnectionLock.
void BaseConnection::enterConnectionLock() {
    if (shell && !shell->callerIsReplayOwner() && usable(&shell->connectionLock))
        takeLock(&shell->connectionLock);
}

// Tests the conditions afresh instead of remembering what was taken, so replay ownership and
// noLocking must be the same as at the matching enterConnectionLock.
void BaseConnection::leaveConnectionLock() {
    if (shell && !shell->callerIsReplayOwner() && usable(&shell->connectionLock))
        dropLock(&shell->connectionLock);
}

void BaseConnection::switchLockingOff() {
    disableGlobalLocks();
    XuCriticalSection *off = nullptr;
    if (threadMode == kThreadPerConnection && shell)
        off = &shell->connectionLock;
    else if (threadMode == kThreadPerDriver && environment)
        off = environment->perDriverLock();
    // From here usable() returns 0 for this lock, so later entry guards pass it by. A guard
    // already waiting for it still gets it, and releases it through its own record.
    if (off)
        off->noLocking = 1;
    // The running call leaves its lock now, and its exit guard then has nothing to release.
    for (int i = tHeldCount - 1; i >= 0; --i) {
        if (tHeld[i].owner != this)
            continue;
        if (tHeld[i].lock)
            dropLock(tHeld[i].lock);
        // The entry itself stays, with only its lock cleared: exitApi still needs it to know
        // whether to pop the error list.
        tHeld[i].lock = nullptr;
        break;
    }
}

// Failover and replay come with their own code; until then a failure stays what it is.
int BaseConnection::checkFailover(SQLRETURN code) { return code; }

// --- BaseConnection: base bodies of the operations -----------------------------------------

namespace {

// Shared body for operations that the base class cannot perform: it posts the general error and
// returns 1, the failure value that callers can pass straight on.
int notCapable() {
    postErrorCode(kErrGeneral);
    return 1;
}

} // namespace

int BaseConnection::exportTable(const char *, const char16_t *, const char *, const char16_t *, int64_t,
                                int64_t, int64_t, const char *, const char16_t *) {
    return notCapable();
}
int BaseConnection::loadTable(const char *, const char16_t *, const char *, const char16_t *, int64_t,
                              int64_t, int64_t, const char *, const char16_t *) {
    return notCapable();
}
int BaseConnection::readConnectOptions(XuValueParser *) { return notCapable(); }
int BaseConnection::readConnectOptionsW(XuValueParserW *) { return notCapable(); }
int BaseConnection::promptAndConnect(SQLHWND, SQLUSMALLINT, XuValueParser *) { return notCapable(); }
// A driver without a logon prompt connects with what it has.
int BaseConnection::promptAndConnectW(SQLHWND, SQLUSMALLINT, XuValueParserW *) { return physicalConnect(); }

// The buffer must hold at least 512 bytes. Number 7 gives "7 Driver failed to override
// getDriverResourceStr", which shows up in place of the missing text.
int BaseConnection::getDriverResourceStr(uint16_t number, char *buffer) {
    std::snprintf(buffer, 512, "%u Driver failed to override getDriverResourceStr", unsigned(number));
    return 0;
}

// Widens the text from getDriverResourceStr byte by byte. The buffer must hold 512 char16_t units,
// as up to 511 are copied before the terminator. The cast to unsigned char stops sign extension:
// byte 0xE9 becomes 0x00E9, not 0xFFE9.
int BaseConnection::getDriverResourceStrW(uint16_t number, char16_t *buffer) {
    char narrow[512];
    getDriverResourceStr(number, narrow);
    XUSIZE_T i = 0;
    for (; narrow[i] && i + 1 < 512; ++i)
        buffer[i] = static_cast<unsigned char>(narrow[i]);
    buffer[i] = 0;
    return 0;
}

int BaseConnection::translateEscapes(void *, int, uint16_t *markerCount, int *returnValue, int,
                                     int *callKind) {
    // The escape translation comes with the statement engine; no text changes until then.
    if (markerCount)
        *markerCount = 0;
    if (returnValue)
        *returnValue = 0;
    if (callKind)
        *callKind = 0;
    return 0;
}
int BaseConnection::translateOuterJoin(void *) { return 0; }
int BaseConnection::translateEscapeW(XuReplaceStringW *, XUSIZE_T, int, int) { return notCapable(); }
int BaseConnection::translateEscape(XuString *, XUSIZE_T, int, int) { return notCapable(); }
int BaseConnection::beginTransaction() { return 0; }
int BaseConnection::commitOrRollback(int) { return notCapable(); }
int BaseConnection::getDriverInfo(uint16_t, int64_t *, int32_t *) { return notCapable(); }
int BaseConnection::parameterTypeFlag(SQLSMALLINT) { return 0; }
// Reports support for whatever function number is asked. The pointer is written without a test, so
// it must not be null.
int BaseConnection::isFunctionSupported(uint16_t, int *supported) {
    *supported = 1;
    return 0;
}
int BaseConnection::initialize() { return 0; }
int BaseConnection::getBrowseChoices(void *) { return 0; }
int BaseConnection::readOptionsAndConnectW(XuValueParserW *parsed) {
    // The server connection is opened only if reading the options returned 0. The || also reduces
    // the result to 0 or 1, so a specific non-zero code from either step does not reach the
    // caller.
    return readConnectOptionsW(parsed) || openServerConnection();
}
int BaseConnection::readOptionsAndConnect(XuValueParser *parsed) {
    return readConnectOptions(parsed) || openServerConnection();
}
// Shows no prompt and reports it as not cancelled, so a connect can go on. A null cancelled
// pointer is accepted.
int BaseConnection::promptBeforeConnectW(SQLHWND, SQLUSMALLINT, int *cancelled, XuValueParserW *) {
    if (cancelled)
        *cancelled = 0;
    return 0;
}
int BaseConnection::promptBeforeConnect(SQLHWND, SQLUSMALLINT, int *cancelled, XuValueParser *) {
    if (cancelled)
        *cancelled = 0;
    return 0;
}
// Success with a null result: the base class has no extra options, and callers must expect the
// null.
int BaseConnection::getExtraOptionsW(XuValueParserW **options) {
    *options = nullptr;
    return 0;
}
int BaseConnection::getExtraOptions(XuValueParser **options) {
    *options = nullptr;
    return 0;
}
// Both outputs are set to null before the failure is reported, so a caller that cleans up after an
// error finds no stray pointers.
int BaseConnection::getXaResourceInfo(char16_t **openString, char16_t **switchLibrary) {
    *openString = nullptr;
    *switchLibrary = nullptr;
    return notCapable();
}
int BaseConnection::enlistInTransaction(void *) { return notCapable(); }
int BaseConnection::beforeXaOpen() { return 0; }
int BaseConnection::afterTransactionOutcome(int) { return 0; }
int BaseConnection::afterXaOpen() { return 0; }
int BaseConnection::afterEnlist() { return 0; }
int BaseConnection::beforeUnenlist() { return 0; }
int BaseConnection::beforeApiCall(uint16_t) { return 0; }
int BaseConnection::afterApiCall(uint16_t) { return 0; }
// enterApi calls this when enlistment is 1 or 2, after the API lock is taken. An override that
// takes something else needs a matching unlockForTransaction.
int BaseConnection::lockForTransaction() {
    xuEnter(&transactionLock);
    return 0;
}
// exitApi calls this after it has dropped the API lock. A non-zero result from an override makes
// the call return SQL_ERROR.
int BaseConnection::unlockForTransaction() {
    xuLeave(&transactionLock);
    return 0;
}
int BaseConnection::prepareDtcWorker() { return 0; }
int BaseConnection::spareHook() { return 0; }
int BaseConnection::beforeXaRollback() { return 0; }
void *BaseConnection::getDtcWorker() { return nullptr; }
int BaseConnection::enlistInXa(void *) { return notCapable(); }
int BaseConnection::endXaEnlistment() { return notCapable(); }
const char16_t *BaseConnection::getServerAttributeNames() { return u"\0"; }
const char16_t *BaseConnection::getServerAttributeAbbreviations() { return u"\0"; }
const char16_t *BaseConnection::getServerAttributeDefaults() { return u"\0"; }
// This factory and the three after it post the general error and return null, so callers must test
// the pointer.
XuDataSink *BaseConnection::makeDataSink(int) {
    notCapable();
    return nullptr;
}
XuDataSource *BaseConnection::makeDataSource(int) {
    notCapable();
    return nullptr;
}
XuDataConverter *BaseConnection::makeDataConverter(int) {
    notCapable();
    return nullptr;
}
XuObject *BaseConnection::spareFactory(int) {
    notCapable();
    return nullptr;
}
int BaseConnection::beforeReuseReset() { return 0; }
int64_t BaseConnection::defaultSendBufferSize() { return -1; }
int64_t BaseConnection::defaultReceiveBufferSize() { return -1; }
int BaseConnection::closeLink() { return 0; }
int BaseConnection::spareFlag() { return 1; }
int BaseConnection::checkSqlText(void *) { return 0; }
// Returns null without posting an error, unlike the factories above, so a caller that treats null
// as a failure has to report it itself.
BaseITransactionResourceAsync *BaseConnection::createTransactionResource() { return nullptr; }

// Kept for the connect operations until the connect sequence lands.
int BaseConnection::bufferAttributesInShell() { return 0; }
