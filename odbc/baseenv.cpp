/*
 * Counts the live environments of the process; the first one creates the lock table and loads the
 * message resources, and the last one gives them up. Each API method runs between enterApi and
 * exitApi, which make the environment's error list the thread's current one, so diagnostics posted
 * meanwhile land in it. Connection shells are linked in a list that endTran walks to reach their
 * physical connections. Those come from an installed factory, which has to be set before
 * createConnection can succeed.
 */
#include "baseenv.h"

#include <atomic>

#include "baseconn.h"
#include "xucritse.h"
#include "xuresmod.h"

namespace {

// Guarded by the environment lock.
int64_t gEnvironments = 0;
std::atomic<BaseConnectionFactory> gFactory{nullptr};
int gTableResourceRef = 0;

} // namespace

int64_t liveEnvironmentCount() {
    XuLockGuard guard(xuGlobalLock(XU_LOCK_ENVIRONMENT));
    return gEnvironments;
}

BaseEnv::BaseEnv(int32_t index) : errorList(nullptr), driverIndex(index) {
    XuLockGuard guard(xuGlobalLock(XU_LOCK_ENVIRONMENT));
    // Creation happens under the same lock as the count, so a second environment starting at the
    // same moment waits and then finds the table made.
    if (gEnvironments == 0) {
        createLockTable(); // failure: out-of-memory report, the table stays absent
        gTableResourceRef = loadResourceModule();
    }
    lockTableTaken = lockTableEntry(driverIndex) != nullptr;
    ++gEnvironments;
}

BaseEnv::~BaseEnv() {
    {
        XuLockGuard guard(xuGlobalLock(XU_LOCK_ENVIRONMENT));
        if (gEnvironments > 0 && --gEnvironments == 0) {
            destroyLockTable();
            if (gTableResourceRef)
                unloadResourceModule();
            gTableResourceRef = 0;
        }
    }
    // Shells still listed (the application never freed them) only lose their owner here.
    while (XuNode *node = connections.first()) {
        // Unlinking the node is what lets the loop end, since first() is asked again on each turn.
        // The shell itself is not deleted.
        connections.remove(node);
        static_cast<BaseStubConnection *>(node)->environment = nullptr;
    }
}

XuCriticalSection *BaseEnv::perDriverLock() const { return lockTableEntry(driverIndex); }

void BaseEnv::addConnection(BaseStubConnection *shell) {
    connections.append(shell);
    ++connectionCount;
}

void BaseEnv::removeConnection(BaseStubConnection *shell) {
    // Only a zero answer from remove() lowers the count, and the test of connectionCount keeps the
    // unsigned value from wrapping below zero.
    if (!connections.remove(shell) && connectionCount)
        --connectionCount;
}

int BaseEnv::enterApi(uint16_t apiId) {
    errorList.resetForCall();
    pushThreadErrorList(&errorList);
    errorList.apiId = apiId;
    return 0;
}

SQLRETURN BaseEnv::exitApi(SQLRETURN code) {
    if (code == SQL_SUCCESS && errorList.onlyWarnings())
        code = SQL_SUCCESS_WITH_INFO;
    popThreadErrorList();
    if (errorList.count > 1)
        errorList.sort();
    return code;
}

SQLRETURN BaseEnv::getEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER, SQLINTEGER *) {
    enterApi(kApiGetEnvAttr);
    SQLINTEGER answer;
    switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
        answer = odbc2 ? SQL_OV_ODBC2 : SQL_OV_ODBC3;
        break;
    case SQL_ATTR_OUTPUT_NTS:
        answer = SQL_TRUE;
        break;
    case 1065:
        answer = 1;
        break;
    default:
        postErrorCode(kErrNotImplemented);
        return exitApi(SQL_ERROR);
    }
    // A null value pointer is the Driver Manager's business; here it only loses the answer.
    if (value)
        *static_cast<SQLINTEGER *>(value) = answer;
    return exitApi(SQL_SUCCESS);
}

SQLRETURN BaseEnv::setEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
    enterApi(kApiSetEnvAttr);
    // ODBC passes this integer in the pointer itself, so value is cast and not read through. Other
    // attributes are accepted without effect.
    if (attribute == SQL_ATTR_ODBC_VERSION)
        odbc2 = reinterpret_cast<intptr_t>(value) == SQL_OV_ODBC2;
    return exitApi(SQL_SUCCESS);
}

SQLRETURN BaseEnv::endTran(SQLSMALLINT completion) {
    enterApi(kApiEndTran);
    SQLRETURN rc = SQL_SUCCESS;
    // Every connected physical connection of the environment ends its transaction.
    for (XuNode *node = connections.first(); node;) {
        auto *shell = static_cast<BaseStubConnection *>(node);
        if (shell->current && shell->current->isConnected()) {
            SQLRETURN one = shell->current->endTran(completion);
            // SQL_ERROR sticks once seen: info, error, success gives SQL_ERROR, while success,
            // info, success gives SQL_SUCCESS_WITH_INFO. The walk goes on after a failure, so the
            // remaining connections still end their transactions.
            if (one == SQL_ERROR)
                rc = SQL_ERROR;
            else if (one == SQL_SUCCESS_WITH_INFO && rc == SQL_SUCCESS)
                rc = SQL_SUCCESS_WITH_INFO;
        }
        node = node == connections.last ? nullptr : node->next;
    }
    return exitApi(rc);
}

int BaseEnv::initialize() { return 0; }

DummyEnv::DummyEnv() : BaseEnv(kXuLockTablePerDriver) {}

DummyEnv::~DummyEnv() = default;

void setConnectionFactory(BaseConnectionFactory factory) { gFactory.store(factory); }

int DummyEnv::createConnection(BaseConnection **connection, int skipInitialise) {
    *connection = nullptr;
    BaseConnectionFactory factory = gFactory.load();
    BaseConnection *made = factory ? factory(this) : nullptr;
    if (!made)
        return -1; // the allocation has made the out-of-memory report
    // On this path the half-made connection is deleted and *connection stays null, so the caller
    // has nothing to free.
    if (!skipInitialise && made->initialize() == 1) {
        delete made;
        return -1;
    }
    *connection = made;
    return 0;
}
