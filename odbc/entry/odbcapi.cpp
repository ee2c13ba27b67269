// The exported ODBC functions. Each hands the application's arguments unchanged to one operation
// of its handle object and returns that operation's result; the handles are the objects.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "baseconn.h"
#include "baseconnpool.h"
#include "basedsc.h"
#include "baseinfo.h"
#include "basestmt.h"
#include "xuresmod.h"
#include "xutextw.h"

// Text buffers are passed on as char16_t by reinterpret_cast throughout, so a build with 4-byte
// SQLWCHAR has to stop here.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "SQLWCHAR must be UTF-16");

// C linkage keeps the plain ODBC names, and default visibility keeps them exported even when the
// library is built with hidden symbols.
#define GP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Result of an operation that wants to be called again. The wrappers act on it once: what the
// second call returns goes to the application unexamined.
constexpr SQLRETURN kRedispatch = -5;

// The environment keeps the resource-library references it took, so that freeing it gives back
// exactly those.
class DriverEnv : public DummyEnv {
public:
    // Sum of what the two loadResourceModule calls in allocEnv returned. It lives in the object,
    // so SQLFreeHandle copies it out before the delete.
    int resourceRefs = 0;
};

// A void pointer may be cast back only to the type it was stored from. allocEnv stores a
// DriverEnv, allocDbc a BaseStubConnection and allocChild a BaseStatement or a BaseDescriptor, the
// last converted to that base before it is stored. These casts and those stores must change
// together.
BaseStubConnection *shellOf(SQLHDBC dbc) { return static_cast<BaseStubConnection *>(dbc); }
DriverEnv *envOf(SQLHENV env) { return static_cast<DriverEnv *>(env); }
BaseStatement *stmtOf(SQLHSTMT stmt) { return static_cast<BaseStatement *>(stmt); }
BaseDescriptor *descOf(SQLHDESC desc) { return static_cast<BaseDescriptor *>(desc); }

// One operation of a handle object, called once more when its exit guard asks for a rerun.
template <class Object, class Call> SQLRETURN onHandle(Object *object, Call call) {
    // The single null check for operations that come through onStatement and onDescriptor; the
    // lambdas rely on it and use the pointer unchecked.
    if (!object)
        return SQL_INVALID_HANDLE;
    SQLRETURN rc = call(object);
    // The same callable runs twice, so it has to leave its captured arguments unchanged. The
    // exported functions capture by value and meet this.
    return rc == kRedispatch ? call(object) : rc;
}
template <class Call> SQLRETURN onDescriptor(SQLHDESC handle, Call call) {
    return onHandle(descOf(handle), call);
}
template <class Call> SQLRETURN onStatement(SQLHSTMT handle, Call call) {
    return onHandle(stmtOf(handle), call);
}

// The same for the functions that run SQL: on a connection just taken from the pool, a failure that
// the failover check turned into "reconnected" (internal code 50) is run once more.
template <class Call> SQLRETURN onStatementWithPoolRetry(SQLHSTMT handle, Call call) {
    // Runs the call, and on SQL_ERROR from a pooled connection looks through the statement's error
    // records for the sign of a reconnect. The statement is used again after the call, so an
    // operation that may destroy it must not come this way; SQLFreeStmt goes through onStatement.
    BaseStatement *s = stmtOf(handle);
    if (!s)
        return SQL_INVALID_HANDLE;
    SQLRETURN rc = call(s);
    BaseConnection *c = s->connection;
    // An error on a connection that did not come from the pool skips this block and is returned as
    // it is.
    if (c->takenFromPool && rc == SQL_ERROR) {
        BaseErrorList *list = s->getErrorList();
        bool reconnected = false;
        // The scan stops at the first matching record, wherever it stands in the list, since other
        // messages may surround it. The qualified name selects the XuErrorList version of
        // recordAt.
        for (XUSIZE_T i = 0; i < list->count && !reconnected; ++i)
            reconnected = list->XuErrorList::recordAt(i)->internalCode == kErrFailoverReconnected;
        if (!reconnected)
            return SQL_ERROR;
        // Clearing the flag before the rerun limits this to one retry for the connection: a second
        // failure is returned directly, and later calls no longer enter this branch. The
        // configured failover mode is put back first, so the rerun already works under it.
        c->takenFromPool = 0;
        c->failoverMode = c->configuredFailoverMode;
        return call(s);
    }
    return rc == kRedispatch ? call(s) : rc;
}

// A connection call that needs a physical connection on a shell that has none: the shell's guard
// reports the connection as not open.
SQLRETURN notConnected(BaseStubConnection *shell, uint16_t api) {
    // The result of enterApi does not matter here, as the call fails either way. The guard still
    // has to be entered and left as a pair, with the error posted in between.
    shell->enterApi(api);
    postErrorCode(kErrConnectionNotOpen);
    return shell->exitApi(SQL_ERROR);
}

// Makes the shell's physical connection at its first connect call; 0 or 1 (diagnostics on the
// shell's list, which the caller has pushed).
int ensurePhysical(BaseStubConnection *shell) {
    // A connection that already exists is kept, which is the case after SQLDisconnect has left the
    // current one in place for the next connect.
    if (shell->current)
        return 0;
    BaseConnection *connection = nullptr;
    // A factory that reports success but hands out no object counts as a failure too.
    if (!shell->environment || shell->environment->createConnection(&connection, 0) != 0 || !connection)
        return 1;
    return shell->attachConnection(connection);
}

// Empties the list before pushing it, so messages of an earlier call do not mix with new ones.
// Each push needs one popThreadErrorList on every way out of the caller.
void pushShellList(BaseStubConnection *shell) {
    shell->errorList.resetForCall();
    pushThreadErrorList(&shell->errorList);
}

// The shell's physical connection, made at its first connect call; null after posting to the
// shell's list.
BaseConnection *physicalOf(BaseStubConnection *shell) {
    // The list is popped before the result is looked at, so success and failure leave the thread's
    // stack of lists alike.
    pushShellList(shell);
    int failed = ensurePhysical(shell);
    popThreadErrorList();
    return failed ? nullptr : shell->current;
}

// The pool steps of one connect call: the key, the credential record of SQLConnectW, and the
// pool and slot that the take left for the connection the call opens.
struct PoolRequest {
    // Null means the call does not use the pool, and enter then does nothing.
    BaseConnPoolManager *manager = nullptr;
    // Owned until enter hands it to the pool; on every earlier return the destructor deletes it.
    BaseConnPoolCredentials *credentials = nullptr;
    char16_t *key = nullptr; // owned (SQLConnectW), wiped when freed
    // The application's own connection string (SQLDriverConnectW), valid just for the length of
    // the call and not freed here. keyLength belongs to whichever of the two keys is in use.
    const char16_t *borrowed = nullptr;
    XUSIZE_T keyLength = 0;
    // Filled by takeConnection when it answers that a new connection must be opened; enter needs
    // both numbers to find the reserved place again.
    int32_t index = -1;
    int32_t slot = -1;

    // Runs on every return of the connect functions, so the early exits need no clean-up of their
    // own.
    ~PoolRequest() {
        delete credentials;
        freePoolKeyText(key, keyLength);
    }
    void borrowKey(const char16_t *text, XUSIZE_T n) {
        borrowed = text;
        keyLength = n;
    }
    // After the connect: a connection that connected joins the pool, a failed one frees the
    // slot the take reserved. 1 when the connection joined.
    int enter(BaseStubConnection *shell, SQLRETURN rc) {
        if (!manager)
            return 0;
        // Without this the place reserved by the take would stay occupied by a connection that
        // never opened.
        if (!SQL_SUCCEEDED(rc)) {
            manager->releaseReservation(index, slot);
            return 0;
        }
        pushThreadErrorList(&shell->errorList);
        // The member is cleared before the hand-over; otherwise the destructor would delete a
        // record that the pool now holds.
        BaseConnPoolCredentials *taken = credentials;
        credentials = nullptr;
        // The index is passed by address and may change, so SQLDriverConnectW reads pool.index
        // again afterwards. The owned key is used if there is one, else the borrowed text.
        int failed = manager->addConnection(shell, &index, slot, key ? key : borrowed, keyLength, taken);
        popThreadErrorList();
        return !failed;
    }
};

void releaseResources(DriverEnv *env) {
    for (; env->resourceRefs > 0; --env->resourceRefs)
        unloadResourceModule();
}

SQLRETURN allocEnv(SQLHANDLE *out) {
    // The resource module is loaded before the environment is made and once more afterwards. If
    // both calls return 1, the environment holds 2 references and has to give back 2.
    int refs = loadResourceModule();
    // There is no environment yet whose list could take messages, so they go to a local one. It
    // ends with this function, and the application sees just SQL_ERROR.
    BaseErrorList local(nullptr);
    pushThreadErrorList(&local);
    auto *env = new DriverEnv;
    if (env) {
        env->resourceRefs = refs + loadResourceModule();
        if (env->initialize() == 0) {
            *out = env;
            popThreadErrorList();
            return SQL_SUCCESS;
        }
        // Must come before the delete, because the loop counts down a field of the environment.
        releaseResources(env);
        delete env;
    } else if (refs) {
        unloadResourceModule();
    }
    popThreadErrorList();
    return SQL_ERROR;
}

SQLRETURN allocDbc(SQLHENV input, SQLHANDLE *out) {
    DriverEnv *env = envOf(input);
    if (!env)
        return SQL_INVALID_HANDLE;
    // The new shell has no handle the application could query, so errors from making it are
    // collected on the environment.
    env->errorList.resetForCall();
    pushThreadErrorList(&env->errorList);
    // Just the shell is made here. The physical connection follows at the first connect call,
    // which is why the other functions must expect a null current.
    auto *shell = new BaseStubConnection(env);
    popThreadErrorList();
    if (!shell)
        return SQL_ERROR;
    *out = shell;
    return SQL_SUCCESS;
}

// Statements are made by the connection's factory, descriptors are explicit application
// descriptors of the connection; both inside the connection's guard.
SQLRETURN allocChild(SQLHDBC input, SQLHANDLE *out, int statement) {
    BaseStubConnection *shell = shellOf(input);
    if (!shell)
        return SQL_INVALID_HANDLE;
    // Children belong to the physical connection, not to the shell, so none can be made before a
    // connect.
    BaseConnection *c = shell->current;
    if (!c)
        return notConnected(shell, kApiAllocHandle);
    // A failed enterApi is still paired with exitApi, as in notConnected.
    if (c->enterApi(kApiAllocHandle))
        return c->exitApi(SQL_ERROR);
    SQLRETURN rc = SQL_ERROR;
    if (statement) {
        BaseStatement *made = nullptr;
        // Both conditions count: a factory that returns 0 without an object leaves rc at
        // SQL_ERROR.
        if (c->createStatement(&made) == 0 && made) {
            *out = made;
            rc = SQL_SUCCESS;
        }
    } else if (auto *made = new BaseAXDWR(c, 0)) {
        *out = static_cast<BaseDescriptor *>(made);
        rc = SQL_SUCCESS;
    }
    rc = c->exitApi(rc);
    // Running this again would create a second object, so a request for a rerun ends as SQL_ERROR.
    return rc == kRedispatch ? SQL_ERROR : rc;
}

// Finds the error list behind a handle and tells through odbc2 whether the environment asked for
// ODBC 2 states. Null stands for a null handle as well as for a wrong type; the callers look at
// the handle again to tell SQL_INVALID_HANDLE from SQL_ERROR.
BaseErrorList *diagList(SQLSMALLINT type, SQLHANDLE handle, int *odbc2) {
    *odbc2 = 0;
    if (!handle)
        return nullptr;
    if (type == SQL_HANDLE_ENV) {
        DriverEnv *env = envOf(handle);
        *odbc2 = env->isOdbc2();
        return &env->errorList;
    }
    if (type == SQL_HANDLE_DBC) {
        // Connection errors are read from the shell, which exists before and after any physical
        // connection.
        BaseStubConnection *shell = shellOf(handle);
        *odbc2 = shell->environment && shell->environment->isOdbc2();
        return &shell->errorList;
    }
    if (type == SQL_HANDLE_STMT) {
        // Checked, since a caller may pass another handle under this type.
        auto *s = dynamic_cast<BaseStatement *>(static_cast<XuObject *>(handle));
        // The dynamic cast gives null when the object is not a statement. It still needs a live
        // XuObject at that address, so it catches a mixed-up handle type but not a freed handle.
        if (!s)
            return nullptr;
        *odbc2 = s->connection->environment && s->connection->environment->isOdbc2();
        return s->getErrorList();
    }
    if (type == SQL_HANDLE_DESC) {
        // Checked like a statement. The connection may be null here, and odbc2 then stays 0.
        auto *d = dynamic_cast<BaseDescriptor *>(static_cast<XuObject *>(handle));
        if (!d)
            return nullptr;
        *odbc2 = d->connection && d->connection->environment && d->connection->environment->isOdbc2();
        return &d->errorList;
    }
    return nullptr;
}

} // namespace

// --- handles -------------------------------------------------------------------------------

GP_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE *output) {
    // With no place for the result there is nothing to do. Otherwise the output is set to null
    // first, so a failing allocation never leaves an old value in the application's variable.
    if (!output)
        return SQL_ERROR;
    *output = SQL_NULL_HANDLE;
    // The input handle plays no part for an environment; for the other types it is the parent, and
    // its null check is done in the function called.
    switch (type) {
    case SQL_HANDLE_ENV:
        return allocEnv(output);
    case SQL_HANDLE_DBC:
        return allocDbc(input, output);
    case SQL_HANDLE_STMT:
        return allocChild(input, output, 1);
    case SQL_HANDLE_DESC:
        return allocChild(input, output, 0);
    default:
        return SQL_ERROR;
    }
}

GP_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
    switch (type) {
    case SQL_HANDLE_ENV:
        // A null handle took no references, so it gives none back.
        if (DriverEnv *env = envOf(handle)) {
            // The count is saved because it disappears with the object. The environment is deleted
            // before the references are given back, so its destructor can still use the resource
            // module.
            int refs = env->resourceRefs;
            env->resourceRefs = 0;
            delete env;
            for (; refs > 0; --refs)
                unloadResourceModule();
        }
        return SQL_SUCCESS;
    case SQL_HANDLE_DBC:
        // Deleting a null pointer does nothing, so a null connection handle also answers
        // SQL_SUCCESS.
        delete shellOf(handle);
        return SQL_SUCCESS;
    case SQL_HANDLE_STMT:
        // Nothing is deleted at this level: freeStmt gets SQL_DROP, and the statement must not be
        // touched here afterwards.
        return onStatement(handle, [](BaseStatement *s) { return s->freeStmt(SQL_DROP); });
    case SQL_HANDLE_DESC: {
        BaseDescriptor *d = descOf(handle);
        if (!d)
            return SQL_INVALID_HANDLE;
        // Unlike a statement, the descriptor is deleted here, and just after a plain SQL_SUCCESS.
        // With any other result the object stays and the handle remains valid.
        SQLRETURN rc = onDescriptor(handle, [](BaseDescriptor *x) { return x->freeHandle(); });
        if (rc == SQL_SUCCESS)
            delete d;
        return rc;
    }
    default:
        return SQL_ERROR;
    }
}

// --- environment ---------------------------------------------------------------------------

GP_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value,
                                          SQLINTEGER length) {
    // The environment functions do the null check and the single rerun by hand instead of going
    // through onHandle.
    if (!env)
        return SQL_INVALID_HANDLE;
    SQLRETURN rc = envOf(env)->setEnvAttr(attribute, value, length);
    return rc == kRedispatch ? envOf(env)->setEnvAttr(attribute, value, length) : rc;
}

GP_EXPORT SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value,
                                          SQLINTEGER bufferLength, SQLINTEGER *length) {
    if (!env)
        return SQL_INVALID_HANDLE;
    SQLRETURN rc = envOf(env)->getEnvAttr(attribute, value, bufferLength, length);
    return rc == kRedispatch ? envOf(env)->getEnvAttr(attribute, value, bufferLength, length) : rc;
}

// On an environment the call goes to the environment's own endTran; on a connection handle it ends
// the transaction of the shell's current physical connection.
GP_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
    if (!handle)
        return SQL_INVALID_HANDLE;
    SQLRETURN rc;
    if (type == SQL_HANDLE_ENV) {
        rc = envOf(handle)->endTran(completion);
        return rc == kRedispatch ? envOf(handle)->endTran(completion) : rc;
    }
    if (type != SQL_HANDLE_DBC)
        return SQL_SUCCESS;
    BaseStubConnection *shell = shellOf(handle);
    BaseConnection *c = shell->current;
    if (!c)
        return notConnected(shell, kApiEndTran);
    // In auto-commit mode, or with no transaction open, this succeeds without sending a commit or
    // rollback.
    rc = c->endTran(completion);
    return rc == kRedispatch ? c->endTran(completion) : rc;
}

// --- diagnostics ---------------------------------------------------------------------------

GP_EXPORT SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT number,
                                           SQLWCHAR *state, SQLINTEGER *native, SQLWCHAR *message,
                                           SQLSMALLINT size, SQLSMALLINT *length) {
    // Reads one record from the list of the given handle and, for an ODBC 2 application, rewrites
    // the state after the read.
    int odbc2 = 0;
    BaseErrorList *list = diagList(type, handle, &odbc2);
    if (!list)
        return handle ? SQL_ERROR : SQL_INVALID_HANDLE;
    // Five characters and a terminator. It stands in when the application passes no state buffer,
    // so the list and the mapping always have a place to write.
    SQLWCHAR local[6];
    SQLWCHAR *out = state ? state : local;
    SQLRETURN rc = list->getDiagRec(number, out, native, message, size, length);
    if (rc == kRedispatch)
        rc = list->getDiagRec(number, out, native, message, size, length);
    // Mapping comes last, as it changes the state that getDiagRec has just written; after
    // SQL_NO_DATA or an error there is none to map.
    if (SQL_SUCCEEDED(rc) && odbc2)
        mapSqlStateToOdbc2(list, out);
    return rc;
}

GP_EXPORT SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT number,
                                             SQLSMALLINT field, SQLPOINTER value, SQLSMALLINT bufferLength,
                                             SQLSMALLINT *length) {
    int odbc2 = 0;
    BaseErrorList *list = diagList(type, handle, &odbc2);
    if (!list)
        return handle ? SQL_ERROR : SQL_INVALID_HANDLE;
    // For an ODBC 2 application the state takes a detour through a local buffer; all other fields
    // go straight to the application's buffer below.
    if (odbc2 && field == SQL_DIAG_SQLSTATE) {
        // Mapped whole before it is cut to the application's buffer.
        if (value && bufferLength < 0)
            return SQL_ERROR;
        SQLWCHAR state[6];
        // The local buffer has room for the whole state, 6 units or 12 bytes, so the length
        // reported is that of the full state however small the application's buffer is.
        SQLRETURN rc = list->getDiagField(number, field, state, sizeof state, length, odbc2);
        if (!SQL_SUCCEEDED(rc))
            return rc;
        mapSqlStateToOdbc2(list, state);
        // Copies 5 units and a terminator, which need 12 bytes. A buffer of 8 bytes gets 3
        // characters and SQL_SUCCESS_WITH_INFO; a null buffer only asks for the length and gets
        // SQL_SUCCESS.
        return putWideText(reinterpret_cast<char16_t *>(state), 5, value, bufferLength)
                   ? SQL_SUCCESS_WITH_INFO
                   : SQL_SUCCESS;
    }
    SQLRETURN rc = list->getDiagField(number, field, value, bufferLength, length, odbc2);
    if (rc == kRedispatch)
        rc = list->getDiagField(number, field, value, bufferLength, length, odbc2);
    return rc;
}

// --- connections ---------------------------------------------------------------------------

GP_EXPORT SQLRETURN SQL_API SQLConnectW(SQLHDBC dbc, SQLWCHAR *dsn, SQLSMALLINT dsnLength, SQLWCHAR *uid,
                                        SQLSMALLINT uidLength, SQLWCHAR *pwd, SQLSMALLINT pwdLength) {
    // Tries the pool first if the data source has pooling on, and opens a physical connection when
    // the pool has none to give. The shell's list is pushed for the pool steps and popped again
    // before the connect itself.
    BaseStubConnection *shell = shellOf(dbc);
    if (!shell)
        return SQL_INVALID_HANDLE;
    auto *d = reinterpret_cast<const char16_t *>(dsn);
    // SQL_NTS means terminated text and is measured. A null name or another negative length counts
    // as 0 units for the pooling check.
    XUSIZE_T dn = !d ? 0 : dsnLength == SQL_NTS ? strLenW(d) : dsnLength < 0 ? 0 : XUSIZE_T(dsnLength);
    PoolRequest pool;
    pushShellList(shell);
    if (isPoolingEnabledForDsn(d, dn)) {
        // The key is built from the data source, the user and the password together, so a pooled
        // connection is matched on all three. It gets the raw lengths, SQL_NTS included.
        if (buildConnectPoolKey(d, dsnLength, reinterpret_cast<const char16_t *>(uid), uidLength,
                                reinterpret_cast<const char16_t *>(pwd), pwdLength, &pool.credentials,
                                &pool.key, &pool.keyLength) ||
            !(pool.manager = ensureConnPoolManager())) {
            popThreadErrorList();
            return SQL_ERROR;
        }
        SQLRETURN rc = pool.manager->takeConnection(shell, &pool.index, &pool.slot, pool.key, pool.keyLength);
        // kPoolOpenNew is the one answer that goes on to a real connect. Any other result, success
        // or failure, is final and goes to the application.
        if (rc != kPoolOpenNew) {
            popThreadErrorList();
            return rc;
        }
    }
    int failed = ensurePhysical(shell);
    popThreadErrorList();
    if (failed)
        return SQL_ERROR;
    SQLRETURN rc = shell->current->connect(dsn, dsnLength, uid, uidLength, pwd, pwdLength);
    // The result is ignored on purpose of the return value: a connection that opened but could not
    // join the pool is still reported with its own rc.
    pool.enter(shell, rc);
    return rc;
}

GP_EXPORT SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC dbc, SQLHWND window, SQLWCHAR *in, SQLSMALLINT inLength,
                                              SQLWCHAR *out, SQLSMALLINT outSize, SQLSMALLINT *outLength,
                                              SQLUSMALLINT completion) {
    // Follows the same path as SQLConnectW with the connection string as the pool key, and in
    // addition remembers the completed output string, so that a later take from the pool can
    // return it without connecting.
    BaseStubConnection *shell = shellOf(dbc);
    if (!shell)
        return SQL_INVALID_HANDLE;
    auto *text = reinterpret_cast<const char16_t *>(in);
    XUSIZE_T n = !text ? 0 : inLength == SQL_NTS ? strLenW(text) : inLength < 0 ? 0 : XUSIZE_T(inLength);
    PoolRequest pool;
    int pooled = 0;
    pushShellList(shell);
    // Pooling is looked up just when no prompt may appear. With another completion mode pooled
    // stays 0 and the call always opens a connection itself.
    if (completion == SQL_DRIVER_NOPROMPT) {
        if (readPoolingFromConnectionString(text, n, &pooled)) {
            popThreadErrorList();
            return SQL_ERROR;
        }
    }
    if (pooled) {
        if (!(pool.manager = ensureConnPoolManager())) {
            popThreadErrorList();
            return SQL_ERROR;
        }
        // The text is neither copied nor freed here. It stays readable because the application's
        // buffer outlives the call, and so also the enter step further down.
        pool.borrowKey(text, n);
        SQLRETURN rc = pool.manager->takeConnection(shell, &pool.index, &pool.slot, text, n);
        if (rc != kPoolOpenNew) {
            // A credential record is attached just by SQLConnectW, which produces no output
            // string, so there is nothing to return for such an entry.
            if (SQL_SUCCEEDED(rc) && !pool.manager->hasCredentials(pool.index)) {
                int cut = 0;
                if (pool.manager->revealOutputString(pool.index, out, outSize, outLength, &cut)) {
                    popThreadErrorList();
                    return SQL_ERROR;
                }
                // A buffer without room is reported as truncation even if cut is 0: a non-null out
                // with outSize 0 gives the warning, a null out does not. The list is still pushed
                // here, so the warning reaches the shell.
                if (cut || (out && outSize <= 0)) {
                    postWarningCode(kErrStringTruncated);
                    rc = SQL_SUCCESS_WITH_INFO;
                }
            }
            popThreadErrorList();
            return rc;
        }
    }
    int failed = ensurePhysical(shell);
    popThreadErrorList();
    if (failed)
        return SQL_ERROR;
    SQLRETURN rc = shell->current->driverConnect(window, in, inLength, out, outSize, outLength, completion);
    // enter must stand first, as it does the pool work whatever the output buffer is, and its
    // success makes pool.manager usable in the later conditions. An entry that already has an
    // output string keeps it.
    if (pool.enter(shell, rc) && out && outSize > 0 && !pool.manager->hasOutputString(pool.index)) {
        XUSIZE_T written = 0;
        // Measures the text without reading past the buffer: with outSize 5 it stops at 4 at the
        // latest, or earlier at the terminator.
        while (written + 1 < XUSIZE_T(outSize) && out[written])
            ++written;
        if (pool.manager->storeOutputString(pool.index, reinterpret_cast<char16_t *>(out), written))
            return SQL_ERROR;
    }
    return rc;
}

GP_EXPORT SQLRETURN SQL_API SQLBrowseConnectW(SQLHDBC dbc, SQLWCHAR *in, SQLSMALLINT inLength, SQLWCHAR *out,
                                              SQLSMALLINT outSize, SQLSMALLINT *outLength) {
    BaseStubConnection *shell = shellOf(dbc);
    if (!shell)
        return SQL_INVALID_HANDLE;
    // Browsing never consults the pool. The same physical connection serves the repeated calls of
    // one browse, since it is made just the first time.
    if (!physicalOf(shell))
        return SQL_ERROR;
    SQLRETURN rc = shell->current->browseConnect(in, inLength, out, outSize, outLength);
    // A browse step is not repeated; the request for a rerun becomes an error.
    return rc == kRedispatch ? SQL_ERROR : rc;
}

GP_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC dbc) {
    // Closes everything the shell holds in one walk over its physical connections. An unpooled
    // current connection is disconnected but kept, pooled ones go back to the pool or are
    // discarded, and the rest are deleted.
    BaseStubConnection *shell = shellOf(dbc);
    if (!shell)
        return SQL_INVALID_HANDLE;
    // Done first, while the connection still exists: its attributes move to the shell, which stays
    // when the connection goes.
    if (shell->current)
        shell->current->bufferAttributesInShell();
    // May be null when no pool was ever made; unlike ensureConnPoolManager in the connect
    // functions, the result is checked before each use.
    BaseConnPoolManager *pool = connPoolManager();
    SQLRETURN result = SQL_SUCCESS;
    // Standby and replacement connections go; the current one stays for the next connect, or
    // goes back to its pool. The walk restarts from the first connection after every removal.
    int currentDone = 0;
    // With current A followed by standby B and C, the first pass disconnects A and removes B, the
    // second skips A and removes C, and the third finds no target and ends the loop.
    for (;;) {
        BaseConnection *target = nullptr;
        XuNode *node = shell->physical.first();
        for (XUSIZE_T i = 0; node && i < shell->physical.count; ++i, node = node->next) {
            auto *c = static_cast<BaseConnection *>(node);
            // Everything leaves the shell except a current connection that is not pooled.
            if (c != shell->current || (pool && c->pooled)) {
                target = c;
                break;
            }
            // The walk passes the current connection again after each removal; the flag keeps it
            // from being disconnected twice.
            if (!currentDone) {
                result = c->disconnect();
                currentDone = 1;
            }
        }
        if (!target)
            break;
        if (pool && target->pooled) {
            // Just the current connection can go back for reuse, and the pool may still refuse it.
            // Pooled connections that are not current are always discarded.
            if (target == shell->current && pool->mayGiveBack(target)) {
                result = pool->giveBack(shell, target);
                // The walk stops here, and connections not yet visited stay with the shell.
                if (result == SQL_ERROR)
                    return result;
            } else {
                pool->discard(shell, target);
            }
            // The next pass relies on giveBack or discard having taken the target off the shell's
            // list; otherwise the same one would be found again without end.
            continue;
        }
        // The result is dropped on purpose of the return value, which reports on the current
        // connection alone.
        target->disconnect();
        shell->deleteConnection(target);
    }
    return result;
}

GP_EXPORT SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value,
                                               SQLINTEGER bufferLength, SQLINTEGER *length) {
    BaseStubConnection *shell = shellOf(dbc);
    if (!shell)
        return SQL_INVALID_HANDLE;
    BaseConnection *c = shell->current;
    // Before the first connect there is no object to ask. The answer is SQL_NO_DATA with no
    // message posted, and attributes waiting in the shell are not looked up.
    if (!c)
        return SQL_NO_DATA;
    SQLRETURN rc = c->getConnectAttr(attribute, value, bufferLength, length);
    return rc == kRedispatch ? c->getConnectAttr(attribute, value, bufferLength, length) : rc;
}

GP_EXPORT SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value,
                                               SQLINTEGER length) {
    BaseStubConnection *shell = shellOf(dbc);
    if (!shell)
        return SQL_INVALID_HANDLE;
    BaseConnection *c = shell->current;
    // Set before the first connect, an attribute is kept in the shell instead of being refused.
    if (!c)
        return shell->setBufferedAttribute(attribute, value, length);
    SQLRETURN rc = c->setConnectAttr(attribute, value, length);
    return rc == kRedispatch ? c->setConnectAttr(attribute, value, length) : rc;
}

GP_EXPORT SQLRETURN SQL_API SQLGetInfoW(SQLHDBC dbc, SQLUSMALLINT type, SQLPOINTER value,
                                        SQLSMALLINT bufferLength, SQLSMALLINT *length) {
    BaseStubConnection *shell = shellOf(dbc);
    if (!shell)
        return SQL_INVALID_HANDLE;
    BaseConnection *c = shell->current;
    // The shell can answer by itself before a connect, unlike SQLGetFunctions and SQLNativeSqlW,
    // which report the connection as not open.
    if (!c) {
        SQLRETURN rc = shell->getInfo(type, value, bufferLength, length);
        return rc == kRedispatch ? shell->getInfo(type, value, bufferLength, length) : rc;
    }
    SQLRETURN rc = c->getInfo(type, value, bufferLength, length);
    return rc == kRedispatch ? c->getInfo(type, value, bufferLength, length) : rc;
}

GP_EXPORT SQLRETURN SQL_API SQLGetFunctions(SQLHDBC dbc, SQLUSMALLINT function, SQLUSMALLINT *supported) {
    BaseStubConnection *shell = shellOf(dbc);
    if (!shell)
        return SQL_INVALID_HANDLE;
    BaseConnection *c = shell->current;
    // notConnected posts the error on the shell's list, where SQLGetDiagRecW looks for connection
    // handles.
    if (!c)
        return notConnected(shell, kApiGetFunctions);
    SQLRETURN rc = c->getFunctions(function, supported);
    return rc == kRedispatch ? c->getFunctions(function, supported) : rc;
}

GP_EXPORT SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC dbc, SQLWCHAR *in, SQLINTEGER inLength, SQLWCHAR *out,
                                          SQLINTEGER outSize, SQLINTEGER *outLength) {
    BaseStubConnection *shell = shellOf(dbc);
    if (!shell)
        return SQL_INVALID_HANDLE;
    BaseConnection *c = shell->current;
    if (!c)
        return notConnected(shell, kApiNativeSql);
    // Works on the connection, not on a statement, so it gets the single rerun but not the retry
    // for pooled connections.
    SQLRETURN rc = c->nativeSql(in, inLength, out, outSize, outLength);
    return rc == kRedispatch ? c->nativeSql(in, inLength, out, outSize, outLength) : rc;
}

// --- statements and descriptors ------------------------------------------------------------

GP_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType,
                                       SQLPOINTER value, SQLLEN bufferLength, SQLLEN *indicator) {
    // Goes through onStatement: an error is returned at once, even on a pooled connection, and
    // takenFromPool stays set for a later call that can retry.
    return onStatement(
        stmt, [=](BaseStatement *s) { return s->bindCol(column, cType, value, bufferLength, indicator); });
}
GP_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT stmt, SQLUSMALLINT parameter, SQLSMALLINT ioType,
                                             SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize,
                                             SQLSMALLINT decimalDigits, SQLPOINTER value, SQLLEN bufferLength,
                                             SQLLEN *indicator) {
    // The lambda copies the pointers, not the data behind them, so a rerun binds the same
    // application buffers.
    return onStatement(stmt, [=](BaseStatement *s) {
        return s->bindParameter(parameter, ioType, cType, sqlType, columnSize, decimalDigits, value,
                                bufferLength, indicator);
    });
}
GP_EXPORT SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT stmt, SQLSMALLINT operation) {
    // Not retried after a reconnect, like the other functions that work on an open cursor.
    return onStatement(stmt, [=](BaseStatement *s) { return s->bulkOperations(operation); });
}
GP_EXPORT SQLRETURN SQL_API SQLCancel(SQLHSTMT stmt) {
    // A cancel that fails is not repeated on a new connection either; just the guard's request
    // leads to a second call.
    return onStatement(stmt, [](BaseStatement *s) { return s->cancel(); });
}
GP_EXPORT SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT stmt) {
    return onStatement(stmt, [](BaseStatement *s) { return s->closeCursor(); });
}
GP_EXPORT SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT field,
                                             SQLPOINTER text, SQLSMALLINT bufferLength, SQLSMALLINT *length,
                                             SQLLEN *numeric) {
    // Takes the plain path, while SQLDescribeColW, which also reports on result columns, takes the
    // one with the pool retry.
    return onStatement(stmt, [=](BaseStatement *s) {
        return s->colAttribute(column, field, text, bufferLength, length, numeric);
    });
}
GP_EXPORT SQLRETURN SQL_API SQLColumnPrivilegesW(SQLHSTMT stmt, SQLWCHAR *catalog, SQLSMALLINT catalogLength,
                                                 SQLWCHAR *schema, SQLSMALLINT schemaLength, SQLWCHAR *table,
                                                 SQLSMALLINT tableLength, SQLWCHAR *column,
                                                 SQLSMALLINT columnLength) {
    // The catalog functions can be the first to use a connection after it leaves the pool, so a
    // link that died there shows up here; after a reconnect the same request is sent once more.
    return onStatementWithPoolRetry(stmt, [=](BaseStatement *s) {
        return s->columnPrivileges(catalog, catalogLength, schema, schemaLength, table, tableLength, column,
                                   columnLength);
    });
}
GP_EXPORT SQLRETURN SQL_API SQLColumnsW(SQLHSTMT stmt, SQLWCHAR *catalog, SQLSMALLINT catalogLength,
                                        SQLWCHAR *schema, SQLSMALLINT schemaLength, SQLWCHAR *table,
                                        SQLSMALLINT tableLength, SQLWCHAR *column, SQLSMALLINT columnLength) {
    return onStatementWithPoolRetry(stmt, [=](BaseStatement *s) {
        return s->columns(catalog, catalogLength, schema, schemaLength, table, tableLength, column,
                          columnLength);
    });
}
GP_EXPORT SQLRETURN SQL_API SQLCopyDesc(SQLHDESC source, SQLHDESC target) {
    // onDescriptor checks just the target, so the source needs its own test. The copy runs as an
    // operation of the target, and its errors belong there.
    if (!source)
        return SQL_INVALID_HANDLE;
    return onDescriptor(target, [=](BaseDescriptor *d) { return d->copyDesc(descOf(source)); });
}
GP_EXPORT SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT stmt, SQLUSMALLINT column, SQLWCHAR *name,
                                            SQLSMALLINT bufferLength, SQLSMALLINT *nameLength,
                                            SQLSMALLINT *dataType, SQLULEN *columnSize,
                                            SQLSMALLINT *decimalDigits, SQLSMALLINT *nullable) {
    // Takes the retry path, so an error together with a reconnect record leads to one more call
    // with the same output pointers, which the second call may overwrite.
    return onStatementWithPoolRetry(stmt, [=](BaseStatement *s) {
        return s->describeCol(column, name, bufferLength, nameLength, dataType, columnSize, decimalDigits,
                              nullable);
    });
}
GP_EXPORT SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT stmt, SQLUSMALLINT parameter, SQLSMALLINT *dataType,
                                             SQLULEN *parameterSize, SQLSMALLINT *decimalDigits,
                                             SQLSMALLINT *nullable) {
    return onStatementWithPoolRetry(stmt, [=](BaseStatement *s) {
        return s->describeParam(parameter, dataType, parameterSize, decimalDigits, nullable);
    });
}
GP_EXPORT SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT stmt, SQLWCHAR *text, SQLINTEGER length) {
    // The captured text pointer is still valid for the rerun, because the application's call has
    // not returned yet.
    return onStatementWithPoolRetry(stmt, [=](BaseStatement *s) { return s->execDirect(text, length); });
}
GP_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT stmt) {
    // A rerun after a reconnect calls execute on the same statement object; nothing is prepared
    // again at this level.
    return onStatementWithPoolRetry(stmt, [](BaseStatement *s) { return s->execute(); });
}
GP_EXPORT SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT stmt, SQLUSMALLINT orientation, SQLLEN offset,
                                             SQLULEN *rowCount, SQLUSMALLINT *rowStatus) {
    // The fetch functions take the plain path: after a lost link the error goes to the application
    // rather than into a repeated fetch.
    return onStatement(
        stmt, [=](BaseStatement *s) { return s->extendedFetch(orientation, offset, rowCount, rowStatus); });
}
GP_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT stmt) {
    return onStatement(stmt, [](BaseStatement *s) { return s->fetch(); });
}
GP_EXPORT SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT stmt, SQLSMALLINT orientation, SQLLEN offset) {
    return onStatement(stmt, [=](BaseStatement *s) { return s->fetchScroll(orientation, offset); });
}
GP_EXPORT SQLRETURN SQL_API SQLForeignKeysW(SQLHSTMT stmt, SQLWCHAR *pkCatalog, SQLSMALLINT pkCatalogLength,
                                            SQLWCHAR *pkSchema, SQLSMALLINT pkSchemaLength, SQLWCHAR *pkTable,
                                            SQLSMALLINT pkTableLength, SQLWCHAR *fkCatalog,
                                            SQLSMALLINT fkCatalogLength, SQLWCHAR *fkSchema,
                                            SQLSMALLINT fkSchemaLength, SQLWCHAR *fkTable,
                                            SQLSMALLINT fkTableLength) {
    // The primary-key table's three names come before those of the foreign-key table, each with
    // its length. The two groups have the same types, so the compiler would not notice a swap.
    return onStatementWithPoolRetry(stmt, [=](BaseStatement *s) {
        return s->foreignKeys(pkCatalog, pkCatalogLength, pkSchema, pkSchemaLength, pkTable, pkTableLength,
                              fkCatalog, fkCatalogLength, fkSchema, fkSchemaLength, fkTable, fkTableLength);
    });
}
GP_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT stmt, SQLUSMALLINT option) {
    // The option may be SQL_DROP, the value SQLFreeHandle passes, so the statement may not be used
    // here after a normal return.
    return onStatement(stmt, [=](BaseStatement *s) { return s->freeStmt(option); });
}
GP_EXPORT SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT stmt, SQLWCHAR *name, SQLSMALLINT bufferLength,
                                              SQLSMALLINT *length) {
    return onStatement(stmt, [=](BaseStatement *s) { return s->getCursorName(name, bufferLength, length); });
}
GP_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType,
                                       SQLPOINTER value, SQLLEN bufferLength, SQLLEN *indicator) {
    // No retry for a pooled connection, as with the fetches whose rows it reads.
    return onStatement(
        stmt, [=](BaseStatement *s) { return s->getData(column, cType, value, bufferLength, indicator); });
}
GP_EXPORT SQLRETURN SQL_API SQLGetDescFieldW(SQLHDESC desc, SQLSMALLINT a0, SQLSMALLINT a1, SQLPOINTER a2,
                                             SQLINTEGER a3, SQLINTEGER *a4) {
    // Descriptor functions have just the guard's rerun; the retry for pooled connections exists
    // for statements alone.
    return onDescriptor(desc, [=](BaseDescriptor *d) { return d->getDescField(a0, a1, a2, a3, a4); });
}
GP_EXPORT SQLRETURN SQL_API SQLGetDescRecW(SQLHDESC desc, SQLSMALLINT a0, SQLWCHAR *a1, SQLSMALLINT a2,
                                           SQLSMALLINT *a3, SQLSMALLINT *a4, SQLSMALLINT *a5, SQLLEN *a6,
                                           SQLSMALLINT *a7, SQLSMALLINT *a8, SQLSMALLINT *a9) {
    return onDescriptor(
        desc, [=](BaseDescriptor *d) { return d->getDescRec(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9); });
}
GP_EXPORT SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value,
                                            SQLINTEGER bufferLength, SQLINTEGER *length) {
    // Reading an attribute takes the path with the pool retry, while SQLSetStmtAttrW below takes
    // the plain one.
    return onStatementWithPoolRetry(
        stmt, [=](BaseStatement *s) { return s->getStmtAttr(attribute, value, bufferLength, length); });
}
GP_EXPORT SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT stmt, SQLSMALLINT dataType) {
    return onStatementWithPoolRetry(stmt, [=](BaseStatement *s) { return s->getTypeInfo(dataType); });
}
GP_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT stmt) {
    return onStatement(stmt, [](BaseStatement *s) { return s->moreResults(); });
}
GP_EXPORT SQLRETURN SQL_API SQLNumParams(SQLHSTMT stmt, SQLSMALLINT *count) {
    // Shares the retry path with SQLPrepareW and SQLExecute, so a dead pooled link first noticed
    // here is handled as it is there.
    return onStatementWithPoolRetry(stmt, [=](BaseStatement *s) { return s->numParams(count); });
}
GP_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT stmt, SQLSMALLINT *count) {
    return onStatementWithPoolRetry(stmt, [=](BaseStatement *s) { return s->numResultCols(count); });
}
GP_EXPORT SQLRETURN SQL_API SQLParamData(SQLHSTMT stmt, SQLPOINTER *value) {
    // Neither this nor SQLPutData is retried after a reconnect: values already sent in pieces
    // would not be sent again by a rerun of this one call.
    return onStatement(stmt, [=](BaseStatement *s) { return s->paramData(value); });
}
GP_EXPORT SQLRETURN SQL_API SQLPrepareW(SQLHSTMT stmt, SQLWCHAR *text, SQLINTEGER length) {
    // The first statement call on a pooled connection is often this one. If the retry runs here,
    // takenFromPool is cleared, and a following SQLExecute no longer has that retry.
    return onStatementWithPoolRetry(stmt, [=](BaseStatement *s) { return s->prepare(text, length); });
}
GP_EXPORT SQLRETURN SQL_API SQLPrimaryKeysW(SQLHSTMT stmt, SQLWCHAR *catalog, SQLSMALLINT catalogLength,
                                            SQLWCHAR *schema, SQLSMALLINT schemaLength, SQLWCHAR *table,
                                            SQLSMALLINT tableLength) {
    return onStatementWithPoolRetry(stmt, [=](BaseStatement *s) {
        return s->primaryKeys(catalog, catalogLength, schema, schemaLength, table, tableLength);
    });
}
GP_EXPORT SQLRETURN SQL_API SQLProcedureColumnsW(SQLHSTMT stmt, SQLWCHAR *catalog, SQLSMALLINT catalogLength,
                                                 SQLWCHAR *schema, SQLSMALLINT schemaLength,
                                                 SQLWCHAR *procedure, SQLSMALLINT procedureLength,
                                                 SQLWCHAR *column, SQLSMALLINT columnLength) {
    return onStatementWithPoolRetry(stmt, [=](BaseStatement *s) {
        // Catalog, schema, procedure and column each travel with their length. They are passed on
        // unchecked, null and SQL_NTS included, for the statement to interpret.
        return s->procedureColumns(catalog, catalogLength, schema, schemaLength, procedure, procedureLength,
                                   column, columnLength);
    });
}
GP_EXPORT SQLRETURN SQL_API SQLProceduresW(SQLHSTMT stmt, SQLWCHAR *catalog, SQLSMALLINT catalogLength,
                                           SQLWCHAR *schema, SQLSMALLINT schemaLength, SQLWCHAR *procedure,
                                           SQLSMALLINT procedureLength) {
    return onStatementWithPoolRetry(stmt, [=](BaseStatement *s) {
        return s->procedures(catalog, catalogLength, schema, schemaLength, procedure, procedureLength);
    });
}
GP_EXPORT SQLRETURN SQL_API SQLPutData(SQLHSTMT stmt, SQLPOINTER data, SQLLEN length) {
    return onStatement(stmt, [=](BaseStatement *s) { return s->putData(data, length); });
}
GP_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT stmt, SQLLEN *count) {
    return onStatement(stmt, [=](BaseStatement *s) { return s->rowCount(count); });
}
GP_EXPORT SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT stmt, SQLWCHAR *name, SQLSMALLINT length) {
    return onStatement(stmt, [=](BaseStatement *s) { return s->setCursorName(name, length); });
}
GP_EXPORT SQLRETURN SQL_API SQLSetDescFieldW(SQLHDESC desc, SQLSMALLINT a0, SQLSMALLINT a1, SQLPOINTER a2,
                                             SQLINTEGER a3) {
    return onDescriptor(desc, [=](BaseDescriptor *d) { return d->setDescField(a0, a1, a2, a3); });
}
GP_EXPORT SQLRETURN SQL_API SQLSetDescRec(SQLHDESC desc, SQLSMALLINT a0, SQLSMALLINT a1, SQLSMALLINT a2,
                                          SQLLEN a3, SQLSMALLINT a4, SQLSMALLINT a5, SQLPOINTER a6,
                                          SQLLEN *a7, SQLLEN *a8) {
    // The lambda holds the three pointers by value and leaves what they point at to setDescRec.
    return onDescriptor(desc,
                        [=](BaseDescriptor *d) { return d->setDescRec(a0, a1, a2, a3, a4, a5, a6, a7, a8); });
}
GP_EXPORT SQLRETURN SQL_API SQLSetPos(SQLHSTMT stmt, SQLSETPOSIROW row, SQLUSMALLINT operation,
                                      SQLUSMALLINT lockType) {
    return onStatement(stmt, [=](BaseStatement *s) { return s->setPos(row, operation, lockType); });
}
GP_EXPORT SQLRETURN SQL_API SQLSetScrollOptions(SQLHSTMT stmt, SQLUSMALLINT concurrency, SQLLEN keyset,
                                                SQLUSMALLINT rowset) {
    return onStatement(stmt,
                       [=](BaseStatement *s) { return s->setScrollOptions(concurrency, keyset, rowset); });
}
GP_EXPORT SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value,
                                            SQLINTEGER length) {
    // An error is final here, apart from the guard's own rerun, so a failing set is not repeated
    // on a reconnected link.
    return onStatement(stmt, [=](BaseStatement *s) { return s->setStmtAttr(attribute, value, length); });
}
GP_EXPORT SQLRETURN SQL_API SQLSpecialColumnsW(SQLHSTMT stmt, SQLUSMALLINT identifierType, SQLWCHAR *catalog,
                                               SQLSMALLINT catalogLength, SQLWCHAR *schema,
                                               SQLSMALLINT schemaLength, SQLWCHAR *table,
                                               SQLSMALLINT tableLength, SQLUSMALLINT scope,
                                               SQLUSMALLINT nullable) {
    return onStatementWithPoolRetry(stmt, [=](BaseStatement *s) {
        return s->specialColumns(identifierType, catalog, catalogLength, schema, schemaLength, table,
                                 tableLength, scope, nullable);
    });
}
GP_EXPORT SQLRETURN SQL_API SQLStatisticsW(SQLHSTMT stmt, SQLWCHAR *catalog, SQLSMALLINT catalogLength,
                                           SQLWCHAR *schema, SQLSMALLINT schemaLength, SQLWCHAR *table,
                                           SQLSMALLINT tableLength, SQLUSMALLINT unique,
                                           SQLUSMALLINT reserved) {
    return onStatementWithPoolRetry(stmt, [=](BaseStatement *s) {
        // unique and reserved have the same type and stand side by side, so their order must match
        // the statement's method.
        return s->statistics(catalog, catalogLength, schema, schemaLength, table, tableLength, unique,
                             reserved);
    });
}
GP_EXPORT SQLRETURN SQL_API SQLTablePrivilegesW(SQLHSTMT stmt, SQLWCHAR *catalog, SQLSMALLINT catalogLength,
                                                SQLWCHAR *schema, SQLSMALLINT schemaLength, SQLWCHAR *table,
                                                SQLSMALLINT tableLength) {
    return onStatementWithPoolRetry(stmt, [=](BaseStatement *s) {
        return s->tablePrivileges(catalog, catalogLength, schema, schemaLength, table, tableLength);
    });
}
GP_EXPORT SQLRETURN SQL_API SQLTablesW(SQLHSTMT stmt, SQLWCHAR *catalog, SQLSMALLINT catalogLength,
                                       SQLWCHAR *schema, SQLSMALLINT schemaLength, SQLWCHAR *table,
                                       SQLSMALLINT tableLength, SQLWCHAR *type, SQLSMALLINT typeLength) {
    return onStatementWithPoolRetry(stmt, [=](BaseStatement *s) {
        // Has one pair more than the other table functions, the table type list with its length.
        // As with the rest, null pointers are handed on as they come.
        return s->tables(catalog, catalogLength, schema, schemaLength, table, tableLength, type, typeLength);
    });
}
