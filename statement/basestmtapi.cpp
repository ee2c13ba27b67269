// The statement's ODBC operations. SQLFreeStmt, SQLCloseCursor and SQLCancel are complete here; the
// operations of the execution, fetch, attribute and catalog engine answer through the guard that
// they are not available yet.
#include "basestmt.h"

#include "xudataconverter.h"

namespace {

constexpr uint16_t kErrCancelTreatedAsClose = 12;
constexpr uint16_t kErrInvalidCursorState = 44;

// Each bit belongs to its own word of the connection (flags1, workarounds, workarounds2), so a
// mask means something only against the word it is tested with here. The statement has a flags1 of
// its own, which holds kAsyncPending.
constexpr uint32_t kFlags1Odbc2CancelWithoutLock = 1u << 10;
constexpr uint64_t kWorkaroundsUnbindOnClose = 1u << 5;
constexpr uint64_t kWorkarounds2KeepParamsOnReset = 1u << 4;
constexpr uint64_t kWorkarounds2CancelCloses = 1u << 18;

// cancel() locks the raw mutex, so a null, uninitialised or switched-off lock has to be ruled out
// first.
int usable(const XuCriticalSection *lock) { return lock && lock->initialised && !lock->noLocking; }

} // namespace

// --- SQLFreeStmt, SQLCloseCursor, SQLCancel ---------------------------------------------------------

SQLRETURN BaseStatement::freeStmt(SQLUSMALLINT option) {
    if (enterApi(kApiFreeStmt))
        return exitApi(SQL_ERROR);
    switch (option) {
    case SQL_DROP: {
        int failed = closeResults(1, 0);
        // exitApi works on the statement, so it must run before the delete. On failure the object
        // stays alive and the application's handle remains valid.
        exitApi(failed ? SQL_ERROR : SQL_SUCCESS);
        if (failed)
            return SQL_ERROR;
        // Nothing may touch the statement after this; in particular no second dispatch.
        delete this;
        return SQL_SUCCESS;
    }
    case SQL_CLOSE: {
        // A prepared statement keeps its prepared form when its cursor closes, so it can be
        // executed again without a new prepare.
        int failed = textOrigin == kOriginPrepared ? closeCursorKeepPrepared() : closeResults(0, 0);
        if (!failed)
            resetFetchState();
        if (!failed && (connection->workarounds & kWorkaroundsUnbindOnClose))
            failed = unbindAllColumns();
        return exitApi(failed ? SQL_ERROR : SQL_SUCCESS);
    }
    case SQL_UNBIND:
        return exitApi(unbindAllColumns() ? SQL_ERROR : SQL_SUCCESS);
    case SQL_RESET_PARAMS:
        if (connection->workarounds2 & kWorkarounds2KeepParamsOnReset)
            return exitApi(SQL_SUCCESS);
        // The server-side prepare is released first; if that fails, the parameters stay as they
        // were.
        if (releaseServerPrepare(1) || resetParameters())
            return exitApi(SQL_ERROR);
        return exitApi(SQL_SUCCESS);
    default:
        // Options this driver does not know change nothing.
        return exitApi(SQL_SUCCESS);
    }
}

// Stricter than SQLFreeStmt(SQL_CLOSE): without an open result set the call fails with the invalid
// cursor state error. An executed statement with resultColumns 0, such as an UPDATE, counts as
// having no cursor.
SQLRETURN BaseStatement::closeCursor() {
    if (enterApi(kApiCloseCursor))
        return exitApi(SQL_ERROR);
    if ((state != kStateExecuted && state != kStateCursorOpen) || resultColumns == 0) {
        postErrorCode(kErrInvalidCursorState);
        return exitApi(SQL_ERROR);
    }
    int failed = textOrigin == kOriginPrepared ? closeCursorKeepPrepared() : closeResults(0, 0);
    if (!failed)
        resetFetchState();
    return exitApi(failed ? SQL_ERROR : SQL_SUCCESS);
}

SQLRETURN BaseStatement::cancel() {
    bool odbc2 = connection->environment && connection->environment->isOdbc2() &&
                 !(connection->flags1 & kFlags1Odbc2CancelWithoutLock);
    // An ODBC 2 cancel closes the statement, so it waits for the call that runs on it.
    XuCriticalSection *outer = nullptr;
    if (odbc2) {
        // The lock follows the thread mode: the shell's connection lock, which a replay owner does
        // not take, or the environment's per-driver lock. In other modes outer stays null.
        if (connection->threadMode == kThreadPerConnection && connection->shell &&
            !connection->shell->callerIsReplayOwner())
            outer = &connection->shell->connectionLock;
        else if (connection->threadMode == kThreadPerDriver && connection->environment)
            outer = connection->environment->perDriverLock();
        // From here on a non-null outer means that the mutex is held, and the unlocks below rely
        // on that.
        if (usable(outer))
            pthread_mutex_lock(&outer->mutex);
        else
            outer = nullptr;
    }

    xuEnter(&stateLock);
    // The flag, the test of runningApi and cancelStatement share one hold of stateLock, the lock
    // under which this function also writes runningApi. A pending asynchronous call does not
    // return here but goes on to cancelAsync below.
    cancelFlag = 1;
    if (runningApi != kNoApi && !(flags1 & kAsyncPending)) {
        // Another thread runs a call here: ask the server to stop it and do not wait.
        cancelStatement();
        xuLeave(&stateLock);
        if (outer)
            pthread_mutex_unlock(&outer->mutex);
        return SQL_SUCCESS;
    }
    xuLeave(&stateLock);

    // stateLock is released before this call, so waiting for the call lock does not block a thread
    // that needs the state. The result may be null, meaning there is nothing to unlock later.
    XuCriticalSection *lock = takeCallLock();
    xuEnter(&stateLock);
    bool callRan = runningApi != kNoApi;
    runningApi = kApiCancel;
    xuLeave(&stateLock);
    // runningApi was read again because it may have changed between the two holds of stateLock. If
    // a call was still registered, its errors are kept.
    if (!callRan)
        errorList.resetForCall();
    int pushed = 0;
    // Errors must land in this statement's list. pushed records whether a list was added, so that
    // the pop below matches it exactly.
    if (currentErrorList() != &errorList) {
        pushThreadErrorList(&errorList);
        pushed = 1;
    }
    errorList.apiId = kApiCancel;

    SQLRETURN rc = SQL_SUCCESS;
    if (flags1 & kAsyncPending) {
        if (cancelAsync())
            rc = SQL_ERROR;
    } else if (odbc2 || state == kStateNeedData || state == kStateMustPut || state == kStateCanPut ||
               (connection->workarounds2 & kWorkarounds2CancelCloses)) {
        // The data-at-execution exchange ends here, as SQLFreeStmt(SQL_CLOSE) would end it.
        int failed = releaseDataAtExecBuffers();
        // Each step runs only if the one before it succeeded, so a failed close leaves the fetch
        // state alone.
        if (!failed)
            failed = textOrigin == kOriginPrepared ? closeCursorKeepPrepared() : closeResults(0, 0);
        if (!failed)
            resetFetchState();
        if (failed) {
            rc = SQL_ERROR;
        } else {
            // The close path does not ask whether a cursor was open: an ODBC 2 cancel on an idle
            // statement also ends in SQL_SUCCESS_WITH_INFO.
            postWarningCode(kErrCancelTreatedAsClose);
            rc = SQL_SUCCESS_WITH_INFO;
        }
    }
    if (pushed)
        popThreadErrorList();
    if (errorList.count > 1)
        errorList.sort();
    // runningApi is cleared while the call lock is still held, so the next holder finds the
    // statement idle. The locks are then released in reverse order, the outer one last.
    xuEnter(&stateLock);
    runningApi = kNoApi;
    xuLeave(&stateLock);
    if (lock)
        pthread_mutex_unlock(&lock->mutex);
    if (outer)
        pthread_mutex_unlock(&outer->mutex);
    return rc;
}

// --- operations of the engine still to come -------------------------------------------------------

SQLRETURN BaseStatement::bulkOperations(SQLSMALLINT) {
    // Like the catalog functions below, this ignores its arguments, so wrong arguments get the
    // same answer as correct ones.
    return notBuilt(kApiBulkOperations, "SQLBulkOperations");
}

SQLRETURN BaseStatement::columnPrivileges(SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *,
                                          SQLSMALLINT, SQLWCHAR *, SQLSMALLINT) {
    return notBuilt(kApiColumnPrivileges, "SQLColumnPrivileges");
}

SQLRETURN BaseStatement::columns(SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT,
                                 SQLWCHAR *, SQLSMALLINT) {
    return notBuilt(kApiColumns, "SQLColumns");
}

SQLRETURN BaseStatement::foreignKeys(SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *,
                                     SQLSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT,
                                     SQLWCHAR *, SQLSMALLINT) {
    return notBuilt(kApiForeignKeys, "SQLForeignKeys");
}

SQLRETURN BaseStatement::getTypeInfo(SQLSMALLINT) { return notBuilt(kApiGetTypeInfo, "SQLGetTypeInfo"); }

SQLRETURN BaseStatement::primaryKeys(SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *,
                                     SQLSMALLINT) {
    return notBuilt(kApiPrimaryKeys, "SQLPrimaryKeys");
}

SQLRETURN BaseStatement::procedureColumns(SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *,
                                          SQLSMALLINT, SQLWCHAR *, SQLSMALLINT) {
    return notBuilt(kApiProcedureColumns, "SQLProcedureColumns");
}

SQLRETURN BaseStatement::procedures(SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *,
                                    SQLSMALLINT) {
    return notBuilt(kApiProcedures, "SQLProcedures");
}

SQLRETURN BaseStatement::setPos(SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) {
    return notBuilt(kApiSetPos, "SQLSetPos");
}

SQLRETURN BaseStatement::specialColumns(SQLUSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT,
                                        SQLWCHAR *, SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT) {
    return notBuilt(kApiSpecialColumns, "SQLSpecialColumns");
}

SQLRETURN BaseStatement::statistics(SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT,
                                    SQLUSMALLINT, SQLUSMALLINT) {
    return notBuilt(kApiStatistics, "SQLStatistics");
}

SQLRETURN BaseStatement::tablePrivileges(SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *,
                                         SQLSMALLINT) {
    return notBuilt(kApiTablePrivileges, "SQLTablePrivileges");
}

SQLRETURN BaseStatement::tables(SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT,
                                SQLWCHAR *, SQLSMALLINT) {
    return notBuilt(kApiTables, "SQLTables");
}
