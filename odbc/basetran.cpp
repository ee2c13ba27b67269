// Ending transactions and the lazy begin of a manual-commit transaction.
#include "baseconn.h"
#include "baseerr.h"
#include "baseinfo.h"

namespace {
constexpr uint16_t kErrInvalidTransactionCode = 69; // HY012
}

SQLRETURN BaseConnection::endTran(SQLSMALLINT completion) {
    if (enterApi(kApiEndTran))
        return exitApi(SQL_ERROR);
    if (completion != SQL_COMMIT && completion != SQL_ROLLBACK) {
        postErrorCode(kErrInvalidTransactionCode);
        return exitApi(SQL_ERROR);
    }
    return exitApi(endTransaction(completion == SQL_ROLLBACK) ? SQL_ERROR : SQL_SUCCESS);
}

int BaseConnection::endTransaction(int rollback) {
    if (autoCommit || !(flags1 & kTransactionOpen))
        return 0;
    uint16_t behaviour = 0;
    if (getInfoUShort(rollback ? SQL_CURSOR_ROLLBACK_BEHAVIOR : SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour))
        return 1;
    if (commitOrRollback(rollback ? 1 : 0))
        return 1;
    flags1 &= ~kTransactionOpen;
    // The statements' cursors follow the behaviour once the statement engine keeps statements on
    // the connection; this build has none to close.
    (void)behaviour;
    return 0;
}

int BaseConnection::ensureTransactionStarted() {
    if (autoCommit || (flags1 & kTransactionOpen) || enlistment == 1 || enlistment == 2)
        return 0;
    if (beginTransaction())
        return 1;
    flags1 |= kTransactionOpen;
    return 0;
}
