/*
 * Carries a statement from its creation on a connection to its deletion and wraps its API calls.
 * enterApi takes the lock that the connection's thread mode asks for, makes the statement's error
 * list current on the thread and records both in held_. exitApi settles the return code and the
 * diagnostics, then undoes this in reverse, so the two must be paired even when enterApi fails.
 * closeResults takes the statement back to allocated, closeCursorKeepPrepared only back to
 * prepared. Streams and converters come from the connection's pools, or from the statement's own
 * pools in kThreadSafe mode.
 */
#include "basestmt.h"

#include <cstring>

#include "BlkTmpFile.h"
#include "convbin.h"
#include "convchar.h"
#include "ucnvconv.h"
#include "xudatasink.h"
#include "xumemory.h"
#include "xustreampools.h"
#include "xustringw.h"

namespace {

// Internal error codes the statement guard and its neighbours post.
constexpr uint16_t kErrOperationCanceled = 65;

constexpr uint16_t kMsgOperationNotBuilt = 6420;

// Either of these two bits in cursorCapabilityWord() lets exitApi keep errorList.cursorRowCount
// after an executing call; with neither set the count is zeroed.
constexpr uint32_t kCursorCapKeepsRowCount = 0x200;
constexpr uint32_t kCursorCapCachedStatic = 0x800000;

// A null lock, one not initialised and one with noLocking set are treated alike: takeCallLock then
// locks nothing and returns null.
int usable(const XuCriticalSection *lock) { return lock && lock->initialised && !lock->noLocking; }

// Under THREADSAFE the connection guard takes no lock, so two threads may make or free statements
// of one connection at once: the list changes are serialised here.
pthread_mutex_t gStatementListLock = PTHREAD_MUTEX_INITIALIZER;

// The statement-attribute defaults of a connection that keeps none of its own.
void defaultAttributes(uint64_t *a, const BaseConnection *c) {
    // In ODBC a maximum length or row count of 0 means no limit, not "nothing".
    a[kAttrMaxLength] = 0;
    a[kAttrQueryTimeout] = c->queryTimeoutAttr;
    a[kAttrMaxRows] = 0;
    a[kAttrCursorType] = SQL_CURSOR_FORWARD_ONLY;
    a[kAttrConcurrency] = SQL_CONCUR_READ_ONLY;
    // Zero means that no replaced concurrency is waiting to be restored; closeResults acts only on
    // a nonzero value here.
    a[kAttrRequestedConcurrency] = 0;
    a[kAttrRowsetSize] = 1;
    a[kAttrKeysetSize] = 0;
    a[kAttrCursorSensitivity] = SQL_UNSPECIFIED;
    a[kAttrFlags] = BaseStatement::kAttrFlagRetrieveData;
}

} // namespace

// --- construction ---------------------------------------------------------------------------------

BaseStatement::BaseStatement(BaseConnection *owner) : connection(owner), errorList(owner) {
    errorList.setConnection(owner);
    // The copy takes the size of the statement's own array, so the connection's defaults must hold
    // at least as many entries in the same order.
    if (owner->stmtAttrDefaults)
        std::memcpy(attributes, owner->stmtAttrDefaults, sizeof(attributes));
    else
        defaultAttributes(attributes, owner);
    // Without application threads neither lock is ever taken.
    if (!(owner->flags1 & BaseConnection::kApplicationUsingThreads)) {
        apiLock.noLocking = 1;
        stateLock.noLocking = 1;
    }
    appCodePage = owner->appCodePage;
    pthread_mutex_lock(&gStatementListLock);
    owner->statements.append(this);
    pthread_mutex_unlock(&gStatementListLock);
    // Only in kThreadSafe mode do the statement's own pools, which are configured with this cache,
    // come into use.
    if (owner->threadMode == kThreadSafe)
        converterCache.setReportMode(owner->reportCodepageErrors);
    if (owner->failoverMode != 0)
        setState(kStateAllocated);
}

// The statement leaves the connection's list first, so that a thread walking the list under the
// same lock cannot meet one that is half torn down.
BaseStatement::~BaseStatement() {
    pthread_mutex_lock(&gStatementListLock);
    connection->statements.remove(this);
    pthread_mutex_unlock(&gStatementListLock);
    ramFree(cursorNameText);
    ramFree(conversionScratch);
    ramFree(execDirectText);
    deleteDescriptors();
    // The stream and the spool sink go back before ownPools is deleted: in kThreadSafe mode the
    // return functions reach the pool through that pointer, which is not cleared afterwards.
    if (columnStream) {
        returnDataConverter(columnStream, columnStreamKind);
        columnStream = nullptr;
    }
    if (spoolSink)
        returnDataSink(spoolSink, XuDataSink::kTmpFile);
    delete subStatement;
    delete ownPools;
    delete checksumFile;
    checksumsToOverwrite = 0;
    rowsFetched = 0;
    ramFree(savedParameters);
    ramFree(checksumBuffer);
    ramFree(cacheCellBuffer);
    for (XuTmpFile *&file : rowCache) {
        delete file;
        file = nullptr;
    }
    for (XuObject *result : catalogResult)
        delete result;
    delete nativeText;
    delete substitutionText;
    forgetAnalysis();
    releaseParameterBuffers();
    // A converter set that is not owned is only borrowed and stays alive for its owner.
    if (ownsConverterSet)
        delete converterSet;
}

// --- the guard ------------------------------------------------------------------------------------

XuCriticalSection *BaseStatement::takeCallLock() {
    // The lock's scope follows the thread mode: one statement, the whole connection shell, or the
    // environment's driver-wide lock. Null means that nothing was locked, and exitApi then has
    // nothing to unlock. Since guarded calls may nest on one thread, the mutex has to let its
    // holder lock it again.
    XuCriticalSection *lock = nullptr;
    switch (connection->threadMode) {
    case kThreadSafe:
        lock = &apiLock;
        break;
    case kThreadPerConnection: {
        BaseStubConnection *shell = connection->shell;
        // The thread that is running a replay gets no lock here, and enterApi does not push the
        // error list for it either.
        if (shell && !shell->callerIsReplayOwner())
            lock = &shell->connectionLock;
        break;
    }
    case kThreadPerDriver:
        lock = connection->environment ? connection->environment->perDriverLock() : nullptr;
        break;
    default:
        break;
    }
    // The switch is read once, so a lock switched off while held is still left.
    if (!usable(lock))
        return nullptr;
    pthread_mutex_lock(&lock->mutex);
    return lock;
}

int BaseStatement::enterApi(uint16_t apiId) {
    cancelFlag = 0; // before waiting: a cancel that comes while we wait is seen below
    XuCriticalSection *lock = takeCallLock();
    xuEnter(&stateLock);
    runningApi = apiId;
    xuLeave(&stateLock);
    errorList.resetForCall();

    uint64_t thread = currentThreadId();
    // The thread information is looked up again only when another thread calls, or when none was
    // found before.
    if (thread != cachedThreadId || !cachedThreadInfo) {
        cachedThreadInfo = currentThreadInfo();
        cachedThreadId = thread;
    }
    BaseStubConnection *shell = connection->shell;
    int pushed = 0;
    // A nested call on the same statement finds its list already current and pushes nothing, so
    // only the call that pushed will pop it.
    if (!(shell && shell->callerIsReplayOwner()) && cachedThreadInfo && currentErrorList() != &errorList) {
        errorList.pushOnThread(cachedThreadInfo);
        pushed = 1;
    }
    // The record is made before the first failing return below. That is why a caller must run
    // exitApi after a refused entry too, or the lock stays held.
    if (heldDepth_ < kGuardDepth) {
        held_[heldDepth_++] = {lock, pushed};
    } else {
        // Deeper nesting than any operation uses: the outer calls of this thread hold the lock.
        ++heldOverflow_;
        if (lock)
            pthread_mutex_unlock(&lock->mutex);
    }
    errorList.apiId = apiId;

    // The flag is read again now that the wait for the call lock is over. It stays set on this
    // path, and exitApi uses it to drop the column stream before clearing it.
    xuEnter(&stateLock);
    int cancelled = cancelFlag;
    xuLeave(&stateLock);
    if (cancelled) {
        postErrorCode(kErrOperationCanceled);
        return 1;
    }
    // The failover sub-state is handled by the replay machinery, which is not part of this build.
    if (checkApiEnter(apiId))
        return 1;
    if (connection->enlistment == 1)
        onEnlistedApiEnter(apiId);
    // The code pages are taken over again on each accepted call, so a change on the connection
    // reaches existing statements.
    appCodePage = connection->appCodePage;
    wideCodePage = connection->wideCodePage;
    return 0;
}

SQLRETURN BaseStatement::exitApi(SQLRETURN code) {
    // This looks at the list before the later steps, so a warning turns plain success into
    // SQL_SUCCESS_WITH_INFO, while other codes pass unchanged.
    if (code == SQL_SUCCESS && errorList.onlyWarnings())
        code = SQL_SUCCESS_WITH_INFO;
    // The cancel flag and the running API are settled under one hold of stateLock, so a thread
    // that takes this lock sees both from before or both from after the call.
    xuEnter(&stateLock);
    if (cancelFlag) {
        // A kept converter does not go to the pool; only the statement's pointer to it is dropped.
        if (columnStream && !columnStream->converterKept())
            returnDataConverter(columnStream, columnStreamKind);
        columnStream = nullptr;
        cancelFlag = 0;
    }
    // Only executing and row-changing calls publish lastRowCount. Other calls show 0 in the
    // diagnostics header, though the statement still remembers the count.
    uint16_t api = runningApi;
    switch (api) {
    case kApiExecDirect:
    case kApiExecute:
        errorList.rowCount = lastRowCount;
        errorList.setDynamicFunction(statementKind, objectKind, positioned, callKind);
        break;
    case kApiBulkOperations:
    case kApiParamData:
    case kApiMoreResults:
    case kApiSetPos:
        errorList.rowCount = lastRowCount;
        errorList.resetDynamicFunction();
        break;
    default:
        errorList.rowCount = 0;
        errorList.resetDynamicFunction();
        break;
    }
    bool keepsCursorCount = false;
    if (api == kApiExecDirect || api == kApiExecute || api == kApiParamData || api == kApiMoreResults) {
        // A cached static cursor knows its exact count; SQLGetInfo promises it (SQL_CA2_CRC_EXACT).
        keepsCursorCount = (cursorCapabilityWord() & (kCursorCapKeepsRowCount | kCursorCapCachedStatic)) != 0;
    }
    if (!keepsCursorCount)
        errorList.cursorRowCount = 0;
    bool odbc2 = connection->environment && connection->environment->isOdbc2();
    // ODBC 3 reports a DELETE, INSERT or UPDATE that touched no row as SQL_NO_DATA. The test needs
    // the rowCount set by the switch above. An UPDATE with rowCount 0 that came back as
    // SQL_SUCCESS_WITH_INFO also becomes SQL_NO_DATA; with rowCount 3 the code stays as it was.
    if (!odbc2 && (api == kApiExecDirect || api == kApiExecute || api == kApiParamData) &&
        resultColumns == 0 &&
        (statementKind == kStmtDelete || statementKind == kStmtInsert || statementKind == kStmtUpdate) &&
        errorList.rowCount == 0 && SQL_SUCCEEDED(code))
        code = SQL_NO_DATA;
    lastApiId = api;
    runningApi = kNoApi;
    xuLeave(&stateLock);

    Held held = {nullptr, 0};
    // Calls beyond kGuardDepth are the innermost ones and so end first. With kGuardDepth + 2
    // entries, the first two exits only count heldOverflow_ down, and the third takes the top
    // record from held_.
    if (heldOverflow_)
        --heldOverflow_;
    else if (heldDepth_ > 0)
        held = held_[--heldDepth_];
    if (held.pushedList)
        popThreadErrorList();
    errorList.rowSource = nullptr;
    errorList.columnSource = nullptr;
    if (errorList.count > 1)
        errorList.sort();
    // A failed exit check overrides any code settled above, and the enlistment hook then does not
    // run. Both happen while the call lock is still held.
    if (checkApiExit(api))
        code = SQL_ERROR;
    else if (connection->enlistment == 1)
        onEnlistedApiExit(api);
    if (held.lock)
        pthread_mutex_unlock(&held.lock->mutex);
    return code;
}

// With failover switched off, the closing functions write the field directly instead of coming
// through here.
void BaseStatement::setState(int32_t newState) { state = newState; }

// --- closing results ------------------------------------------------------------------------------

int BaseStatement::releaseLockedRow() {
    if (lockedRow == 0)
        return 0;
    // The row is forgotten before the release is tried, so a failed release is reported once and a
    // repeated close gets past this step.
    int64_t row = lockedRow;
    lockedRow = 0;
    return releaseRowLock(row) ? 1 : 0;
}

// Returns the statement to the allocated state. It stops with 1 at the first of the row lock, the
// prepared statement or the resources that cannot be released, and whatever was reset before that
// point stays reset. A nonzero `final` is passed on to the release steps and also lets an owned
// converter set go.
int BaseStatement::closeResults(uint16_t final, uint16_t release) {
    (void)release;
    ramFree(execDirectText);
    execDirectText = nullptr;
    execDirectLength = 0;
    if (releaseLockedRow())
        return 1;
    if (connection->flags2 & (1u << 8)) {
        ramFree(numericAliases);
        numericAliases = nullptr;
    }
    if (releaseServerPrepare(final))
        return 1;
    flags1 &= ~kPerExecutionFlags;
    parameterMarkers = 0;
    callKind = 0;
    positioned = 0;
    statementKind = 0;
    objectKind = 0;
    dropCursorDescriptors();
    if (columnStream) {
        if (!columnStream->converterKept())
            returnDataConverter(columnStream, columnStreamKind);
        columnStream = nullptr;
    }
    if (freeStatementResources(final))
        return 1;
    cachedRows = 0;
    // The cache files are closed but the objects stay for the next result; the destructor deletes
    // them. Cached rows are counted from 1.
    for (XuTmpFile *file : rowCache)
        if (file)
            file->close(true);
    currentCachedRow = 1;
    clearResultColumns();
    for (XuObject *&result : catalogResult) {
        delete result;
        result = nullptr;
    }
    delete substitutionText;
    substitutionText = nullptr;
    delete nativeText;
    nativeText = nullptr;
    forgetAnalysis();
    getDataState = -1;
    pieceOffset = 0;
    convertedCopyLength = 0;
    pieceAdvance = 0;
    textOrigin = kOriginNone;
    if (connection->failoverMode != 0)
        setState(kStateAllocated);
    else
        state = kStateAllocated;
    // A count of 0 is a valid cached result, so -1 marks "not counted yet" for resultRowCount.
    cachedRowCount = -1;
    errorList.cursorRowCount = 0;
    if (flags1 & kRowOperationPending) {
        abortRowOperation();
        flags1 &= ~kRowOperationPending;
    }
    if (subStatement) {
        // The sub-statement closes its own results first, which also takes care of a sub-statement
        // of its own; its return value does not stop this close.
        subStatement->closeResults(0, 0);
        delete subStatement;
        subStatement = nullptr;
    }
    // Puts back the concurrency that was set aside. With 1 in kAttrConcurrency and 4 in
    // kAttrRequestedConcurrency, the close leaves 4 and 0.
    if (attributes[kAttrRequestedConcurrency]) {
        attributes[kAttrConcurrency] = attributes[kAttrRequestedConcurrency];
        attributes[kAttrRequestedConcurrency] = 0;
    }
    if (final && connection->threadMode != kThreadPerConnection && ownsConverterSet) {
        delete converterSet;
        converterSet = nullptr;
        // Clearing the ownership mark with the pointer keeps the destructor from treating the set
        // as still owned.
        ownsConverterSet = 0;
    }
    if (connection->failoverMode == 2) {
        delete checksumFile;
        checksumFile = nullptr;
        checksumsToOverwrite = 0;
        rowsFetched = 0;
        ramFree(savedParameters);
        savedParameters = nullptr;
    }
    return 0;
}

// Unlike closeResults, this leaves the statement kind, marker count, text analysis and result
// columns in place, so the statement can be executed again without a new prepare. Cached rows, the
// row count and the sub-statement belong to one execution and go.
int BaseStatement::closeCursorKeepPrepared() {
    if (releaseLockedRow())
        return 1;
    if (closeServerCursor())
        return 1;
    cachedRows = 0;
    for (XuTmpFile *file : rowCache)
        if (file)
            file->close(true);
    currentCachedRow = 1;
    delete substitutionText;
    substitutionText = nullptr;
    delete nativeText;
    nativeText = nullptr;
    if (connection->failoverMode != 0)
        setState(kStatePrepared);
    else
        state = kStatePrepared;
    cachedRowCount = -1;
    if (flags1 & kRowOperationPending) {
        abortRowOperation();
        flags1 &= ~kRowOperationPending;
    }
    if (subStatement) {
        subStatement->closeResults(0, 0);
        delete subStatement;
        subStatement = nullptr;
    }
    if (columnStream) {
        if (!columnStream->converterKept())
            returnDataConverter(columnStream, columnStreamKind);
        columnStream = nullptr;
    }
    // While a failover sub-state is active, the checksums and saved parameters survive the cursor
    // close; closeResults makes no such exception.
    if (connection->failoverMode == 2 && failoverSubState == 0) {
        delete checksumFile;
        checksumFile = nullptr;
        checksumsToOverwrite = 0;
        rowsFetched = 0;
        ramFree(savedParameters);
        savedParameters = nullptr;
    }
    return 0;
}

int BaseStatement::resultRowCount(int64_t *count) {
    // kNoRowCountCache forces a new count on each call, though the result is stored all the same.
    // When counting fails, the old cached value stays.
    if (!(flags1 & kNoRowCountCache) && cachedRowCount >= 0) {
        *count = cachedRowCount;
        return 0;
    }
    if (countResultRows(count))
        return 1;
    cachedRowCount = *count;
    return 0;
}

int BaseStatement::copyExecDirectText(const SQLWCHAR *text, SQLINTEGER *length) {
    // The text is already the statement's own copy, so there is nothing to do; the length is left
    // as the caller gave it.
    if (text && reinterpret_cast<const char16_t *>(text) == execDirectText)
        return 0;
    SQLINTEGER n = *length;
    // SQL_NTS is itself negative, so it must be handled before the check for negative lengths. The
    // counted length goes back to the caller, and a null text counts as empty.
    if (n == SQL_NTS) {
        n = 0;
        if (text)
            while (text[n])
                ++n;
        *length = n;
    } else if (n < 0) {
        postErrorCode(kErrInvalidLength);
        return 1;
    }
    // Lengths are in 16-bit units: 5 units need 12 bytes, of which 10 are copied and the last unit
    // becomes the terminator. The old text is freed only after the copy, so it survives a failed
    // allocation.
    auto *copy = static_cast<char16_t *>(ramAlloc((XUSIZE_T(n) + 1) * sizeof(char16_t)));
    if (!copy)
        return 1;
    if (n)
        std::memcpy(copy, text, XUSIZE_T(n) * sizeof(char16_t));
    copy[n] = 0;
    ramFree(execDirectText);
    execDirectText = copy;
    execDirectLength = n;
    return 0;
}

// Only SQL_ERROR counts; a communication-link record beside another code is ignored. The whole
// list is searched because the record need not be the first.
bool BaseStatement::failedWithLostConnection(SQLRETURN code) {
    if (code != SQL_ERROR)
        return false;
    for (XUSIZE_T i = 0; i < errorList.count; ++i)
        if (errorList.XuErrorList::recordAt(i)->internalCode == kErrCommunicationLink)
            return true;
    return false;
}

// --- the recycling pools --------------------------------------------------------------------------

XuStreamPools *BaseStatement::pools() {
    // In the other modes streams come from the connection's pools. Under kThreadSafe the call lock
    // covers one statement only, so statements running side by side need pools of their own, made
    // on first use.
    if (connection->threadMode != kThreadSafe)
        return nullptr;
    if (!ownPools) {
        ownPools = new XuStreamPools;
        if (ownPools)
            ownPools->configure(&converterCache, connection->reportCodepageErrors, connection->spillSize);
    }
    return ownPools;
}

XuDataSink *BaseStatement::takeDataSink(int kind) {
    if (connection->threadMode != kThreadSafe)
        return connection->takeDataSink(kind);
    XuStreamPools *p = pools();
    return p ? p->takeDataSink(kind) : nullptr;
}

XuDataSink *BaseStatement::takeMemorySink(void *buffer, int64_t size) {
    if (connection->threadMode != kThreadSafe)
        return connection->takeMemorySink(buffer, size);
    XuStreamPools *p = pools();
    return p ? p->takeMemorySink(buffer, size) : nullptr;
}

XuDataSource *BaseStatement::takeDataSource(int kind) {
    if (connection->threadMode != kThreadSafe)
        return connection->takeDataSource(kind);
    XuStreamPools *p = pools();
    return p ? p->takeDataSource(kind) : nullptr;
}

XuDataConverter *BaseStatement::takeDataConverter(int kind) {
    if (connection->threadMode != kThreadSafe)
        return connection->takeDataConverter(kind);
    XuStreamPools *p = pools();
    return p ? p->takeDataConverter(kind) : nullptr;
}

void BaseStatement::returnDataSink(XuDataSink *sink, int kind) {
    // The thread mode picks the pool here just as it did when the sink was taken, and `kind` must
    // be the one it was taken with.
    if (connection->threadMode != kThreadSafe)
        return connection->returnDataSink(sink, kind);
    if (XuStreamPools *p = pools())
        p->returnDataSink(sink, kind);
    else
        delete sink;
}

void BaseStatement::returnDataSource(XuDataSource *source, int kind) {
    if (connection->threadMode != kThreadSafe)
        return connection->returnDataSource(source, kind);
    if (XuStreamPools *p = pools())
        p->returnDataSource(source, kind);
    else
        delete source;
}

void BaseStatement::returnDataConverter(XuDataConverter *converter, int kind) {
    if (connection->threadMode != kThreadSafe)
        return connection->returnDataConverter(converter, kind);
    // Without a pool the converter is deleted, unless it is a kept one, which must not be
    // destroyed here.
    if (XuStreamPools *p = pools())
        p->returnDataConverter(converter, kind);
    else if (converter && !converter->converterKept())
        delete converter;
}

XuDataConverter *BaseStatement::takeBinaryConverter(XuDataSource *source, XuDataSink *sink, int widthMode,
                                                    int terminate) {
    // The cast relies on kBinary yielding an XuBinaryConverter. If the setup fails, the converter
    // is detached from source and sink and deleted rather than put back in the pool, and the
    // caller gets null.
    auto *c = static_cast<XuBinaryConverter *>(takeDataConverter(XuDataConverter::kBinary));
    if (!c)
        return nullptr;
    if (c->setSourceAndSink(source, sink, widthMode, terminate)) {
        c->detach();
        delete c;
        return nullptr;
    }
    return c;
}

XuDataConverter *BaseStatement::takeCharConverter(XuDataSource *source, XuDataSink *sink,
                                                  int64_t fromCodePage, int64_t toCodePage, int terminate) {
    auto *c = static_cast<XuCharConverter *>(takeDataConverter(XuDataConverter::kChar));
    if (!c)
        return nullptr;
    if (c->rebind(source, sink, int32_t(fromCodePage), int32_t(toCodePage), terminate)) {
        c->detach();
        delete c;
        return nullptr;
    }
    return c;
}

// --- shared bodies --------------------------------------------------------------------------------

int BaseStatement::notCapable(uint16_t message) {
    // The fixed result 1 lets a caller post the diagnostic and fail in a single return statement;
    // refused works the same way under another error code.
    postErrorCodeMessage(kErrGeneral, message);
    return 1;
}

int BaseStatement::refused(uint16_t message) {
    postErrorCodeMessage(kErrNotImplemented, message);
    return 1;
}

SQLRETURN BaseStatement::notBuilt(uint16_t apiId, const char *function) {
    // Both paths end in exitApi, because a refused entry may already hold the call lock. The
    // function name is added only when the entry was accepted.
    if (enterApi(apiId))
        return exitApi(SQL_ERROR);
    postErrorCodeMessage(kErrNotImplemented, kMsgOperationNotBuilt)->addText(function);
    return exitApi(SQL_ERROR);
}
