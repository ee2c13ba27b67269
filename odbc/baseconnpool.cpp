/*
 * Keeps open connections for reuse in pools keyed by their connect text, under one process-wide
 * manager whose reaper thread closes idle or marked ones. takeConnection either hands out a free
 * connection or tells the caller to open one, which then enters through addConnection and later
 * leaves through giveBack, discard or forget. Slots and counts are shared state under the
 * manager's lock, and closeLock is taken before that lock wherever the internal shell closes
 * connections. The functions at the end decide whether a connect wants pooling and build the key
 * text for connects by name, user and password.
 */
#include "baseconnpool.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "basecred.h"
#include "crc32.h"
#include "tracingmgr.h"
#include "xucritse.h"
#include "xuinifil.h"
#include "xumemory.h"
#include "xutextw.h"
#include "xuvaluep.h"

namespace {

BaseConnPoolManager *gManager = nullptr; // guarded by the connection-pool lock

// Wall-clock seconds, used for lastUse and for the time the reaper compares with it. The reaper's
// own sleep runs on the monotonic clock, so the two kinds of time must not be mixed.
int64_t nowSeconds() { return int64_t(std::time(nullptr)); }

void sleepMs(unsigned ms) { usleep(ms * 1000u); }

void shutdownAtExit() { shutdownConnPool(); }

// Exit handlers run in the reverse order of their registration, and all of them before the
// library's own unload step, which finds the run-time libraries (TLS above all) already cleaned
// up. Registered after each new pool's connects, the shutdown runs before the clean-up of every
// library those connects set up. Running it more than once does no harm.
// (Called under the manager lock; the count keeps a process with very many pools bounded.)
void shutdownBeforeExitCleanUp() {
    // Needs no lock of its own because addConnection calls this while it holds the manager lock. A
    // failed registration is not counted, so the next new pool tries again.
    static int registered = 0;
    if (registered < 64 && std::atexit(&shutdownAtExit) == 0)
        ++registered;
}

// The key of a set of letters, wiped when it goes out of scope.
class LetterKey {
public:
    explicit LetterKey(const char *letters) { deriveConnectKey(letters, key_); }
    ~LetterKey() { wipeBytes(key_, sizeof key_); }
    const char *bytes() const { return key_; }

private:
    char key_[8];
};

// The length is in UTF-16 units and the checksum runs over bytes, so a text of 10 units feeds 20
// bytes. It only narrows the search; sameKeyText makes the decision.
uint32_t keyOf(const char16_t *text, XUSIZE_T n) { return crc32Update(0, text, n * sizeof(char16_t)); }

// The pool's stored key text equals the given one (a CRC-32 alone would let two texts share
// a pool, and a connection of one user go to another).
int sameKeyText(BaseConnPool *pool, const char16_t *text, XUSIZE_T n) {
    XuMemoryBuffer plain;
    LetterKey key(pool->keyLetters);
    // A key text that cannot be decrypted counts as no match, so the caller moves on to the next
    // pool.
    if (plain.decryptFrom(pool->keyText, key.bytes()))
        return 0;
    const char16_t *stored = plain.plainText();
    // The lengths are compared first, so memcmp never reads past the shorter text, and two empty
    // texts match without touching a pointer that may be null.
    return plain.length == n && (n == 0 || (stored && std::memcmp(stored, text, n * sizeof(char16_t)) == 0));
}

void logPacketText(BaseConnection *c, const char *text) {
    if (!c->packetLog)
        return;
    c->packetLog->write(text, uint32_t(std::strlen(text)));
    c->packetLog->endPacket();
}

int hasRecordWithCode(XuErrorList *list, uint16_t code) {
    // The null test sits in the loop condition, so a missing list simply holds no such record.
    for (XUSIZE_T i = 0; list && i < list->count; ++i)
        if (list->recordAt(i)->internalCode == code)
            return 1;
    return 0;
}

// Turns an ODBC length argument into a count of UTF-16 units. A null text counts as empty whatever
// its length says, SQL_NTS measures up to the terminator, and other negative lengths count as 0.
XUSIZE_T measured(const char16_t *text, SQLSMALLINT length) {
    if (!text)
        return 0;
    if (length == SQL_NTS)
        return strLenW(text);
    return length < 0 ? 0 : XUSIZE_T(length);
}

void deleteChildren(BaseConnection *c) {
    // Takes the first node again on each round instead of walking on, since the node just handled
    // is already deleted.
    while (XuNode *n = c->statements.first()) {
        c->statements.remove(n);
        delete n;
    }
    while (XuNode *n = c->descriptors.first()) {
        c->descriptors.remove(n);
        delete n;
    }
}

} // namespace

// --- pools and credentials -----------------------------------------------------------------

BaseConnPoolCredentials::~BaseConnPoolCredentials() {
    // The name is a plain copy, so it is wiped before it is freed. The length counts UTF-16 units
    // and has to be turned into bytes.
    if (dataSourceName) {
        wipeBytes(dataSourceName, XUSIZE_T(dataSourceNameLength) * sizeof(char16_t));
        ramFree(dataSourceName);
    }
    wipeBytes(keyLetters, sizeof keyLetters);
}

// Frees the slot array as raw memory and closes no connection. The slots must therefore be emptied
// first, as shutdown does, or the connections in them are lost.
BaseConnPool::~BaseConnPool() {
    delete credentials;
    ramFree(slots);
    wipeBytes(keyLetters, sizeof keyLetters);
}

// --- the manager ---------------------------------------------------------------------------

BaseConnPoolManager::BaseConnPoolManager() {
    // With this flag deleteAll also deletes the pools themselves and not just the array's pointers
    // to them.
    pools.flags |= XuArray::ownsItems;
    pthread_mutex_init(&sleepMutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // sleepUntil gives its deadline on the monotonic clock, so the condition variable must wait on
    // the same clock. With the default clock, a change of the system time would stretch or cut the
    // wait.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&wake, &attr);
    pthread_condattr_destroy(&attr);
}

BaseConnPoolManager::~BaseConnPoolManager() {
    // A start that failed to create the thread leaves reaper at -1, so there is nothing to join
    // here.
    if (reaper != -1)
        shutdown();
    pools.deleteAll();
    delete internalShell;
    pthread_cond_destroy(&wake);
    pthread_mutex_destroy(&sleepMutex);
}

// A negative index, as set on connections outside a pool, gives null. Callers hold the lock and
// must keep it while they use the result.
BaseConnPool *BaseConnPoolManager::poolAt(int32_t index) const {
    return index >= 0 ? static_cast<BaseConnPool *>(pools.at(XUSIZE_T(index))) : nullptr;
}

int BaseConnPoolManager::start() {
    if (pools.allocate(16))
        return -1;
    // The internal shell has to exist before the thread starts, because the reaper closes
    // connections through it.
    if (!internalShell && !(internalShell = new BaseStubConnection(nullptr)))
        return -1;
    if (reportThreadStartFailure(startThread(&BaseConnPoolManager::reaperMain, this, &reaper))) {
        reaper = -1;
        return -1;
    }
    return 0;
}

// Finds the pool for the key text and a slot in it. With no such pool it returns kPoolOpenNew and
// leaves both indexes alone. With an empty slot it returns kPoolOpenNew and reserves that slot, so
// the caller must follow with addConnection or releaseReservation, or the slot stays blocked.
// Otherwise it attaches a pooled connection to the shell and returns success, with info when there
// are warnings.
SQLRETURN BaseConnPoolManager::takeConnection(BaseStubConnection *shell, int32_t *poolIndex,
                                              int32_t *slotIndex, const char16_t *keyText,
                                              XUSIZE_T keyLength) {
    uint32_t key = keyOf(keyText, keyLength);
    XuLockGuard guard(&lock);
    BaseConnPool *pool = nullptr;
    for (XUSIZE_T i = 0; i < pools.count; ++i) {
        auto *p = static_cast<BaseConnPool *>(pools.at(i));
        if (p->key == key && sameKeyText(p, keyText, keyLength)) {
            pool = p;
            *poolIndex = int32_t(i);
            break;
        }
    }
    if (!pool)
        return kPoolOpenNew;
    int64_t waits = 0;
    for (;;) {
        while (pool->inUseCount >= pool->maxPoolSize) {
            // Each wait below lasts 500 ms, so the limit in seconds is doubled: a waitLimit of 15
            // gives up after 30 waits. A limit of 0 waits for as long as the pool is full.
            if (pool->waitLimit != 0 && waits >= 2 * pool->waitLimit) {
                shell->errorList.resetForCall();
                postErrorCode(kErrTimeout);
                return SQL_ERROR;
            }
            // The lock is released for the sleep because giveBack needs it to lower inUseCount.
            xuLeave(&lock);
            sleepMs(500);
            xuEnter(&lock);
            ++waits;
        }
        for (int64_t s = 0; s < pool->maxPoolSize; ++s) {
            BaseConnPoolSlot &slot = pool->slots[s];
            // Reserved slots belong to a caller that is still connecting, and closing ones to the
            // reaper or to discard.
            if (slot.reserved || slot.closing || slot.inUse)
                continue;
            if (!slot.connection) {
                // The reservation stops a second caller from opening a connection for the same
                // slot. inUseCount does not rise until addConnection fills it.
                slot.reserved = 1;
                *slotIndex = int32_t(s);
                return kPoolOpenNew;
            }
            BaseConnection *c = slot.connection;
            if (c->linkLost) {
                slot.closing = 1; // the reaper closes it
                continue;
            }
            // Only the slot's flag is set here; inUseCount rises at the hand-out below. The
            // failure paths in between therefore clear the flag and leave the count alone.
            slot.inUse = 1;
            if (pool->connectionReset) {
                // The options are those of the same text, so what they set survives the reset.
                uint64_t workarounds = c->workarounds;
                // Kept aside with the workarounds because resetAttributes puts attributes back,
                // while these two come from the connect text that the next user shares.
                uint32_t isolation = c->txnIsolation;
                c->resetAttributes();
                c->workarounds = workarounds;
                c->txnIsolation = isolation;
                c->failoverMode = c->configuredFailoverMode;
                // A dead link costs only this connection: the errors are cleared, the slot is left
                // to the reaper and the search goes on. Any other error ends the call.
                if (hasRecordWithCode(&shell->errorList, kErrCommunicationLink)) {
                    shell->errorList.resetForCall();
                    slot.inUse = 0;
                    slot.closing = 1;
                    continue;
                }
                if (shell->errorList.hasErrors()) {
                    slot.inUse = 0;
                    slot.closing = 1;
                    return SQL_ERROR;
                }
            }
            // Hand out.
            slot.lastUse = nowSeconds();
            // A connection that the shell made but never connected gives way to the pooled one.
            // One that is connected is not deleted here.
            if (shell->current && !shell->current->isConnected())
                shell->deleteConnection(shell->current);
            shell->attachConnection(c);
            c->poolIndex = *poolIndex;
            c->poolSlot = int32_t(s);
            c->pooled = 1;
            *slotIndex = int32_t(s);
            ++pool->inUseCount;
            SQLRETURN result = SQL_SUCCESS;
            // The warnings of the pool's first connect are repeated for each later user, who would
            // otherwise not learn of them, since no new connect takes place.
            if (pool->savedDiagnostics.onlyWarnings()) {
                shell->errorList.setConnection(c);
                shell->errorList.copyFrom(pool->savedDiagnostics);
                result = SQL_SUCCESS_WITH_INFO;
            } else if (shell->errorList.onlyWarnings()) {
                result = SQL_SUCCESS_WITH_INFO; // a buffered attribute that did not apply
            }
            // The shell reconnects with the same text when it fails over.
            XuMemoryBuffer plain;
            LetterKey poolKey(pool->keyLetters);
            if (plain.decryptFrom(pool->keyText, poolKey.bytes()))
                return SQL_ERROR;
            // The shell gets key letters of its own, so the text is decrypted with the pool's key
            // and encrypted again with the shell's. The shell can then read it without the pool.
            drawKeyLetters(shell->stubKey);
            LetterKey stubKey(shell->stubKey);
            if (!shell->reconnectString)
                shell->reconnectString = new XuMemoryBuffer;
            if (!shell->reconnectString ||
                shell->reconnectString->storeEncrypted(plain.plainText() ? plain.plainText() : u"",
                                                       int64_t(plain.length), stubKey.bytes()))
                return SQL_ERROR;
            c->takenFromPool = 1;
            logPacketText(c, "\r\nConnection taken from connection pool.\r\n");
            return result;
        }
        // Reached when the pool is not full by count but no slot could be used, for example when
        // the free ones are all reserved or closing. The pause lets other callers and the reaper
        // finish with them.
        xuLeave(&lock);
        sleepMs(1000);
        xuEnter(&lock);
    }
}

// Undoes the reservation of takeConnection after a connect that failed. A slot that holds a
// connection by now is left alone.
void BaseConnPoolManager::releaseReservation(int32_t poolIndex, int32_t slotIndex) {
    XuLockGuard guard(&lock);
    BaseConnPool *pool = poolAt(poolIndex);
    if (pool && slotIndex >= 0 && slotIndex < pool->maxPoolSize && !pool->slots[slotIndex].connection)
        pool->slots[slotIndex].reserved = 0;
}

// Puts the shell's current connection into its pool, making the pool if needed. Returns 0 when the
// connection is pooled and 1 when it stays a plain one. The credentials belong to this call from
// the start: on each path they are either kept by the pool or deleted, so the caller must not use
// them again.
int BaseConnPoolManager::addConnection(BaseStubConnection *shell, int32_t *poolIndex, int32_t slotIndex,
                                       const char16_t *keyText, XUSIZE_T keyLength,
                                       BaseConnPoolCredentials *credentials) {
    BaseConnection *c = shell->current;
    if (!c) {
        delete credentials;
        return 1;
    }
    XuLockGuard guard(&lock);
    BaseConnPool *pool = poolAt(*poolIndex);
    if (!pool) {
        // Another caller may have made the pool since this one's take found none.
        uint32_t key = keyOf(keyText, keyLength);
        // Without this second search two callers that both found no pool would make two pools with
        // the same text. The slot index passed in means nothing for the pool found here, so a free
        // slot is picked anew.
        for (XUSIZE_T i = 0; i < pools.count && !pool; ++i) {
            auto *p = static_cast<BaseConnPool *>(pools.at(i));
            if (p->key != key || !sameKeyText(p, keyText, keyLength))
                continue;
            for (int64_t s = 0; s < p->maxPoolSize; ++s) {
                if (!p->slots[s].connection && !p->slots[s].reserved) {
                    pool = p;
                    *poolIndex = int32_t(i);
                    slotIndex = int32_t(s);
                    break;
                }
            }
            if (!pool) {
                delete credentials;
                return 1; // full: this connection stays a plain one
            }
        }
    }
    int fresh = 0;
    if (!pool) {
        // No slot for a first connection: the pool is not made and the connection is a plain one.
        if (c->maxPoolSize < 1) {
            delete credentials;
            return 1;
        }
        pool = new BaseConnPool;
        // The array is zero-filled, and a slot of zeros is an empty one: no connection, not
        // reserved, not in use, not closing.
        if (!pool || !(pool->slots = static_cast<BaseConnPoolSlot *>(
                           ramAllocZero(XUSIZE_T(c->maxPoolSize) * sizeof(BaseConnPoolSlot))))) {
            delete pool;
            delete credentials;
            return 1;
        }
        drawKeyLetters(pool->keyLetters);
        // The limits come from the first connection and hold for the life of the pool. Later
        // connections with the same text do not change them.
        pool->connectionReset = c->connectionReset;
        pool->loadBalanceTimeout = c->loadBalanceTimeout;
        pool->maxPoolSize = c->maxPoolSize;
        pool->minPoolSize = c->minPoolSize;
        {
            LetterKey key(pool->keyLetters);
            if (pool->keyText.storeEncrypted(keyText, int64_t(keyLength), key.bytes())) {
                delete pool;
                delete credentials;
                return 1;
            }
        }
        if (pools.append(pool)) {
            delete pool;
            delete credentials;
            return 1;
        }
        *poolIndex = int32_t(pools.count - 1);
        slotIndex = 0;
        fresh = 1;
    }
    // The first credentials are kept for the further connects below. Taking the pointer over and
    // setting it to null turns the delete that follows into a no-op.
    if (credentials && !pool->credentials) {
        pool->credentials = credentials;
        credentials = nullptr;
    }
    delete credentials;
    if (slotIndex < 0 || slotIndex >= pool->maxPoolSize)
        return 1;
    BaseConnPoolSlot &slot = pool->slots[slotIndex];
    slot.connection = c;
    slot.inUse = 1;
    slot.reserved = 0;
    slot.lastUse = nowSeconds();
    ++pool->connectionCount;
    ++pool->inUseCount;
    // Saved once: a refilled slot would repeat the same warnings for ever.
    if (pool->savedDiagnostics.count == 0)
        pool->savedDiagnostics.copyFrom(shell->errorList);
    c->pooled = 1;
    c->poolIndex = *poolIndex;
    c->poolSlot = slotIndex;
    // Filling one more slot of an existing pool ends here; the steps below are done once, for a
    // new pool.
    if (!fresh)
        return 0;
    // Set after the pool joined the list, but still under the same lock, so no search sees the
    // pool without its checksum.
    pool->key = keyOf(keyText, keyLength);
    pool->waitLimit = c->noLoginTimeout ? 0 : c->loginTimeoutInForce;

    // The further connections of MinPoolSize, each connected on a shell of its own so that the
    // caller's diagnostics stay those of its own connect.
    for (int64_t s = 1; s < pool->minPoolSize && s < pool->maxPoolSize; ++s) {
        BaseConnection *extra = nullptr;
        if (!shell->environment || shell->environment->createConnection(&extra, 0) != 0 || !extra)
            break;
        BaseStubConnection owner(nullptr);
        owner.environment = shell->environment;
        owner.attachConnection(extra);
        SQLRETURN rc = SQL_ERROR;
        // Credentials are there when the pool came from a connect with separate name, user and
        // password, and the same kind of connect is repeated. Otherwise the key text is itself a
        // connection string.
        if (BaseConnPoolCredentials *cred = pool->credentials) {
            XuMemoryBuffer user, secret;
            LetterKey key(cred->keyLetters);
            if (!user.decryptFrom(cred->userId, key.bytes()) &&
                !secret.decryptFrom(cred->password, key.bytes()))
                rc = extra->connect(
                    reinterpret_cast<SQLWCHAR *>(cred->dataSourceName),
                    SQLSMALLINT(cred->dataSourceNameLength),
                    reinterpret_cast<SQLWCHAR *>(user.plainText() ? user.plainText() : nullptr),
                    SQLSMALLINT(user.length),
                    reinterpret_cast<SQLWCHAR *>(secret.plainText() ? secret.plainText() : nullptr),
                    SQLSMALLINT(secret.length));
        } else {
            XuMemoryBuffer plain;
            LetterKey key(pool->keyLetters);
            if (!plain.decryptFrom(pool->keyText, key.bytes()))
                rc =
                    extra->driverConnect(nullptr, reinterpret_cast<SQLWCHAR *>(plain.plainText()),
                                         SQLSMALLINT(plain.length), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        }
        // The connection must let go of the local shell before that goes out of scope. Without
        // shell and environment it is in the same state as one that giveBack has returned.
        owner.removeConnection(extra);
        owner.environment = nullptr;
        extra->shell = nullptr;
        extra->environment = nullptr;
        // A connection that did not connect stays out of the pool.
        if (!SQL_SUCCEEDED(rc) || !extra->isConnected()) {
            delete extra;
            break;
        }
        BaseConnPoolSlot &more = pool->slots[s];
        more.connection = extra;
        // The time 0 looks idle at once, but the reaper closes idle connections only while the
        // pool holds more than its minimum.
        more.lastUse = 0;
        ++pool->connectionCount;
        extra->pooled = 1;
        extra->poolIndex = *poolIndex;
        extra->poolSlot = int32_t(s);
    }
    shutdownBeforeExitCleanUp();
    return 0;
}

// Says whether the connection still fits its slot. A slot marked as closing or a lost link gives
// 0, which is how a marked pool gets rid of connections that were in use at the time.
int BaseConnPoolManager::mayGiveBack(BaseConnection *c) {
    XuLockGuard guard(&lock);
    BaseConnPool *pool = poolAt(c->poolIndex);
    if (!pool || c->poolSlot < 0 || c->poolSlot >= pool->maxPoolSize)
        return 0;
    BaseConnPoolSlot &slot = pool->slots[c->poolSlot];
    return slot.connection == c && !slot.closing && !c->linkLost;
}

SQLRETURN BaseConnPoolManager::giveBack(BaseStubConnection *shell, BaseConnection *c) {
    SQLRETURN rc = c->disconnect(); // a pooled connection is reset, not closed
    // On an error the slot stays in use and the connection stays with its shell, so the caller
    // still has it to deal with.
    if (rc == SQL_ERROR)
        return rc;
    logPacketText(c, "\r\nConnection added to connection pool.\r\n");
    // What the application's session made goes with it: its statements (the Driver Manager
    // has let go of their handles) and the attribute events kept for a reconnect.
    deleteChildren(c);
    c->events.deleteAll();
    XuLockGuard guard(&lock);
    BaseConnPool *pool = poolAt(c->poolIndex);
    if (pool && c->poolSlot >= 0 && c->poolSlot < pool->maxPoolSize) {
        BaseConnPoolSlot &slot = pool->slots[c->poolSlot];
        slot.inUse = 0;
        slot.reserved = 0;
        --pool->inUseCount;
    }
    // Still under the lock, although the slot is already free: another caller must not take the
    // connection before it has left the old shell.
    shell->removeConnection(c);
    c->shell = nullptr;
    c->environment = nullptr; // the application may free its environment while this one waits
    return rc;
}

// Closes a connection for good instead of returning it. The lock is held only for the steps before
// and after the disconnect, so a slow link does not hold up the other pools.
void BaseConnPoolManager::discard(BaseStubConnection *shell, BaseConnection *c) {
    BaseConnPool *pool = nullptr;
    {
        XuLockGuard guard(&lock);
        pool = poolAt(c->poolIndex);
        if (pool && c->poolSlot >= 0 && c->poolSlot < pool->maxPoolSize)
            pool->slots[c->poolSlot].closing = 1; // kept in use: the reaper passes it
        c->pooled = 0;
    }
    c->disconnect();
    {
        // The slot is looked at again because the lock was free meanwhile. Only if it still holds
        // this connection is it emptied and the counts lowered; otherwise they would drop twice.
        XuLockGuard guard(&lock);
        if (pool && c->poolSlot >= 0 && c->poolSlot < pool->maxPoolSize &&
            pool->slots[c->poolSlot].connection == c) {
            if (pool->slots[c->poolSlot].inUse)
                --pool->inUseCount;
            pool->slots[c->poolSlot] = BaseConnPoolSlot{};
            --pool->connectionCount;
        }
        c->poolIndex = c->poolSlot = -1;
    }
    shell->deleteConnection(c);
}

// Takes the connection out of its pool without closing or deleting it; the caller keeps it as a
// plain one.
void BaseConnPoolManager::forget(BaseConnection *c) {
    XuLockGuard guard(&lock);
    BaseConnPool *pool = poolAt(c->poolIndex);
    if (pool && c->poolSlot >= 0 && c->poolSlot < pool->maxPoolSize &&
        pool->slots[c->poolSlot].connection == c) {
        if (pool->slots[c->poolSlot].inUse)
            --pool->inUseCount;
        pool->slots[c->poolSlot] = BaseConnPoolSlot{};
        --pool->connectionCount;
    }
    c->pooled = 0;
    c->poolIndex = c->poolSlot = -1;
}

// Only marks the slots. The reaper closes the idle ones on its next pass, while those in use stay
// open until their user is done.
int BaseConnPoolManager::markPoolForClosing(int32_t poolIndex) {
    XuLockGuard guard(&lock);
    BaseConnPool *pool = poolAt(poolIndex);
    if (!pool)
        return -1;
    for (int64_t s = 0; s < pool->maxPoolSize; ++s)
        if (pool->slots[s].connection)
            pool->slots[s].closing = 1;
    return 0;
}

int BaseConnPoolManager::markAllForClosing() {
    XuLockGuard guard(&lock);
    // markPoolForClosing takes the same lock again, so the lock has to allow a second entry by its
    // own thread.
    for (XUSIZE_T i = 0; i < pools.count; ++i)
        markPoolForClosing(int32_t(i));
    return 0;
}

// Fills six numbers; the first is always 1 and the others stay 0 for a connection outside a pool.
// A pool with 5 connections, 2 of them in use, gives 5, 2 and 3 idle, then the minimum and maximum
// sizes.
void BaseConnPoolManager::statistics(const BaseConnection *c, int64_t out[6]) {
    out[0] = 1;
    for (int i = 1; i < 6; ++i)
        out[i] = 0;
    XuLockGuard guard(&lock);
    BaseConnPool *pool = c->pooled ? poolAt(c->poolIndex) : nullptr;
    if (!pool)
        return;
    out[1] = pool->connectionCount;
    out[2] = pool->inUseCount;
    out[3] = pool->connectionCount - pool->inUseCount;
    out[4] = pool->minPoolSize;
    out[5] = pool->maxPoolSize;
}

int BaseConnPoolManager::hasCredentials(int32_t poolIndex) {
    XuLockGuard guard(&lock);
    BaseConnPool *pool = poolAt(poolIndex);
    return pool && pool->credentials;
}

int BaseConnPoolManager::hasOutputString(int32_t poolIndex) {
    XuLockGuard guard(&lock);
    BaseConnPool *pool = poolAt(poolIndex);
    return pool && pool->outputString.length;
}

int BaseConnPoolManager::storeOutputString(int32_t poolIndex, const char16_t *text, XUSIZE_T length) {
    XuLockGuard guard(&lock);
    BaseConnPool *pool = poolAt(poolIndex);
    // The first text that is not empty stays for the life of the pool. A later one, or a pool that
    // is gone, is no error.
    if (!pool || pool->outputString.length || !length)
        return 0;
    LetterKey key(pool->keyLetters);
    return pool->outputString.storeEncrypted(text, int64_t(length), key.bytes());
}

// Gives a caller served from the pool the completed connection string that a real connect would
// have returned. outSize counts UTF-16 units including the terminator, and cut tells whether the
// text was shortened.
int BaseConnPoolManager::revealOutputString(int32_t poolIndex, SQLWCHAR *out, SQLSMALLINT outSize,
                                            SQLSMALLINT *outLength, int *cut) {
    *cut = 0;
    XuLockGuard guard(&lock);
    BaseConnPool *pool = poolAt(poolIndex);
    if (!pool)
        return 1;
    XuMemoryBuffer plain;
    LetterKey key(pool->keyLetters);
    // The first connect gave no buffer: its input text is as good a completed string.
    const XuMemoryBuffer &source = pool->outputString.length ? pool->outputString : pool->keyText;
    if (plain.decryptFrom(source, key.bytes()))
        return 1;
    const char16_t *text = plain.plainText() ? plain.plainText() : u"";
    XUSIZE_T n = plain.length;
    // Reports the full length even when the text is cut, so the caller can bring a larger buffer.
    // It is held at 32767, the most that SQLSMALLINT can carry.
    if (outLength)
        *outLength = SQLSMALLINT(n > 32767 ? 32767 : n);
    if (out && outSize > 0) {
        XUSIZE_T room = XUSIZE_T(outSize) - 1;
        XUSIZE_T take = n < room ? n : room;
        // Keeps a surrogate pair whole. With 10 units and an outSize of 6 there is room for 5; if
        // the fifth is a high surrogate such as 0xD83D, only 4 are copied.
        if (take < n && take > 0 && (text[take - 1] & 0xFC00) == 0xD800)
            --take;
        std::memcpy(out, text, take * sizeof(char16_t));
        out[take] = 0;
        *cut = take < n;
    }
    return 0;
}

// --- the reaper ----------------------------------------------------------------------------

void BaseConnPoolManager::reaperMain(void *self) {
    auto *m = static_cast<BaseConnPoolManager *>(self);
    for (;;) {
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        // Taken before the pass, so that the time spent closing counts towards the interval. With
        // an interval of 60 seconds and a pass of 10, the sleep lasts about 50.
        int64_t passStart = int64_t(t.tv_sec);
        if (m->stopAsked())
            break;
        m->reapOnce(nowSeconds());
        if (m->sleepUntil(passStart + m->reaperInterval))
            break;
    }
    pthread_mutex_lock(&m->sleepMutex);
    // stopState goes from 0 for running to 1 for asked to stop and 2 for ended. Nothing here sets
    // it back, so a manager that was shut down stays without a reaper.
    m->stopState = 2;
    pthread_mutex_unlock(&m->sleepMutex);
}

int BaseConnPoolManager::stopAsked() {
    pthread_mutex_lock(&sleepMutex);
    int asked = stopState != 0;
    pthread_mutex_unlock(&sleepMutex);
    return asked;
}

// Sleeps until the monotonic second given or until a stop is asked for, and returns whether it
// was.
int BaseConnPoolManager::sleepUntil(int64_t deadline) {
    struct timespec until = {time_t(deadline), 0};
    pthread_mutex_lock(&sleepMutex);
    // The loop is needed because a timed wait may return early without a signal. State and clock
    // are checked again each time, and a stop asked for before the wait began is seen at once.
    while (stopState == 0) {
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        if (int64_t(t.tv_sec) >= deadline)
            break;
        pthread_cond_timedwait(&wake, &sleepMutex, &until);
    }
    int asked = stopState != 0;
    pthread_mutex_unlock(&sleepMutex);
    return asked;
}

// Closes and deletes a connection that no application shell holds. Callers hold closeLock, since
// the internal shell and its error list serve one close at a time.
void BaseConnPoolManager::closeConnection(BaseConnection *c) {
    // Cleared before the disconnect, so that whatever runs from there no longer finds a pool slot
    // through this connection.
    c->pooled = 0;
    c->poolIndex = c->poolSlot = -1;
    internalShell->attachConnection(c);
    c->disconnect();
    internalShell->removeConnection(c);
    XuErrorList *previous = currentErrorList();
    // Errors posted while the connection is deleted go to the internal shell's list and are
    // dropped below, so they do not turn up in the list of whoever runs on this thread.
    setCurrentErrorList(&internalShell->errorList);
    delete c;
    setCurrentErrorList(previous);
    internalShell->errorList.resetForCall();
}

// Makes one pass over the pools and returns how many connections it closed. closeLock is held
// throughout, which keeps shutdown from deleting pools and slots while the main lock is released
// for a close.
int BaseConnPoolManager::reapOnce(int64_t now) {
    int closed = 0;
    XuLockGuard closer(&closeLock);
    xuEnter(&lock);
    for (XUSIZE_T i = 0; i < pools.count; ++i) {
        auto *pool = static_cast<BaseConnPool *>(pools.at(i));
        for (int64_t s = 0; s < pool->maxPoolSize; ++s) {
            BaseConnPoolSlot &slot = pool->slots[s];
            if (slot.inUse || !slot.connection)
                continue;
            // The pool size is checked anew for each slot. With a minimum of 2 and three
            // connections idle for too long, the first is closed and the other two stay. lastUse
            // is the time of the last hand-out.
            int idleTooLong = pool->loadBalanceTimeout > 0 && now - slot.lastUse > pool->loadBalanceTimeout &&
                              pool->connectionCount > pool->minPoolSize;
            if (!slot.closing && !idleTooLong)
                continue;
            // Set before the lock is released, so that takeConnection passes over the slot while
            // its connection is being closed.
            slot.closing = 1;
            BaseConnection *c = slot.connection;
            xuLeave(&lock);
            closeConnection(c);
            xuEnter(&lock);
            slot = BaseConnPoolSlot{};
            --pool->connectionCount;
            ++closed;
            // Checked after each close, because closing many connections could otherwise hold up a
            // shutdown that waits for this thread.
            if (stopAsked()) {
                xuLeave(&lock);
                return closed;
            }
        }
    }
    xuLeave(&lock);
    return closed;
}

void BaseConnPoolManager::shutdown() {
    // The thread is stopped and joined before the two locks below are taken. The reaper needs both
    // in its pass, so joining while holding them would never end.
    if (reaper != -1) {
        pthread_mutex_lock(&sleepMutex);
        if (stopState == 0)
            stopState = 1;
        pthread_cond_broadcast(&wake);
        pthread_mutex_unlock(&sleepMutex);
        joinThread(reaper);
        reaper = -1;
    }
    // Same order as in reapOnce, closeLock first; the opposite order could leave two threads
    // waiting for each other.
    XuLockGuard closer(&closeLock);
    XuLockGuard guard(&lock);
    for (XUSIZE_T i = 0; i < pools.count; ++i) {
        auto *pool = static_cast<BaseConnPool *>(pools.at(i));
        for (int64_t s = 0; s < pool->maxPoolSize; ++s) {
            BaseConnPoolSlot &slot = pool->slots[s];
            BaseConnection *c = slot.connection;
            if (!c)
                continue;
            if (slot.inUse) {
                // Still with its shell, which now owns it as a plain connection.
                c->pooled = 0;
                c->poolIndex = c->poolSlot = -1;
            } else if (internalShell) {
                closeConnection(c);
            }
            slot = BaseConnPoolSlot{};
        }
        // Both counts go to 0 together because each slot has just been emptied, including those
        // whose connection lives on with its shell.
        pool->connectionCount = pool->inUseCount = 0;
    }
    pools.deleteAll();
}

// --- the process-wide manager --------------------------------------------------------------

BaseConnPoolManager *connPoolManager() {
    XuLockGuard guard(xuGlobalLock(XU_LOCK_POOL));
    return gManager;
}

namespace {

// A forked child has no reaper, and its copies of the pooled links are the parent's sessions:
// closing them would end those. The child forgets the parent's pools.
BaseConnPoolManager *volatile gParentManager = nullptr; // kept, never used or freed

// Runs in the child right after the fork. With gManager null, the next ensureConnPoolManager there
// makes a manager with a reaper of its own.
void forgetPoolsInChild() {
    gParentManager = gManager;
    gManager = nullptr;
}

} // namespace

BaseConnPoolManager *ensureConnPoolManager() {
    XuLockGuard guard(xuGlobalLock(XU_LOCK_POOL));
    if (gManager)
        return gManager;
    // As a static it is set on the first pass only, so the handler is registered once even if
    // managers come and go.
    static int forkHandler = pthread_atfork(nullptr, nullptr, &forgetPoolsInChild);
    (void)forkHandler;
    auto *m = new BaseConnPoolManager;
    if (!m)
        return nullptr;
    if (m->start() != 0) {
        delete m;
        return nullptr;
    }
    // Published only after a successful start, so no caller gets a manager without its reaper.
    gManager = m;
    return m;
}

void shutdownConnPool() {
    BaseConnPoolManager *m = nullptr;
    {
        XuLockGuard guard(xuGlobalLock(XU_LOCK_POOL));
        m = gManager;
        // Taking the pointer out under the lock means that only one caller gets it, and a second
        // call finds null and returns. The slow part then runs without the global lock.
        gManager = nullptr;
    }
    if (!m)
        return;
    m->shutdown();
    delete m;
}

// --- keys ----------------------------------------------------------------------------------

int isPoolingEnabledForDsn(const char16_t *dsn, XUSIZE_T length) {
    // The section buffer holds 256 units with the terminator, so 255 is the longest name that
    // fits.
    if (!dsn || !length || length > 255)
        return 0;
    char16_t section[256];
    std::memcpy(section, dsn, length * sizeof(char16_t));
    section[length] = 0;
    char16_t value[10] = {};
    readProfileStringW(section, u"Pooling", u"0", value, 10, u"ODBC.INI");
    // Only the first character counts: 1 turns pooling on, while 0, yes or a missing entry leave
    // it off.
    return value[0] == u'1';
}

int readPoolingFromConnectionString(const char16_t *text, XUSIZE_T length, int *pooled) {
    *pooled = 0;
    if (!text || !length)
        return 0;
    // Read as the connect itself reads the string, so that a value in braces is one value.
    XuValueParserW parsed(XuSubStringW(text, length), u';', nullptr, 1);
    parsed.setQuoteChars(0, 0, 0);
    parsed.setWordChars(u"_.()");
    char letters[17];
    drawKeyLetters(letters);
    LetterKey key(letters);
    XuErrorList *list = currentErrorList();
    // The number of records before the parse marks which ones the parse added, so only those are
    // removed if it fails and earlier ones stay.
    XUSIZE_T before = list ? list->count : 0;
    if (parsed.parse(key.bytes())) {
        // The connect reports the bad string; here it only means no pooling.
        while (list && list->count > before)
            list->discardLast();
        return 0;
    }
    XuStringW *value = nullptr;
    // An option in the string wins over the data source's setting, which is read only when the
    // string has none. Here only a value of exactly 0 turns pooling off.
    if (parsed.findValueEither(u"POOL", u"Pooling", value) == 0 && value) {
        *pooled = !(value->length == 1 && value->text[0] == u'0');
        return 0;
    }
    XuStringW *dsn = parsed.findValueByName(u"DSN");
    if (dsn && dsn->length)
        *pooled = isPoolingEnabledForDsn(dsn->text, dsn->length);
    return 0;
}

// Builds the pool key and the credentials of a connect by name, user and password. On success it
// returns 0 and the caller owns both results: the text goes to freePoolKeyText, the credentials to
// addConnection. On failure it returns 1 and the outputs stay null.
int buildConnectPoolKey(const char16_t *dsn, SQLSMALLINT dsnLength, const char16_t *uid,
                        SQLSMALLINT uidLength, const char16_t *pwd, SQLSMALLINT pwdLength,
                        BaseConnPoolCredentials **credentials, char16_t **keyText, XUSIZE_T *keyLength) {
    *credentials = nullptr;
    *keyText = nullptr;
    *keyLength = 0;
    XUSIZE_T nd = measured(dsn, dsnLength), nu = measured(uid, uidLength), np = measured(pwd, pwdLength);
    auto *cred = new BaseConnPoolCredentials;
    if (!cred)
        return 1;
    drawKeyLetters(cred->keyLetters);
    cred->dataSourceName = dupWideN(dsn ? dsn : u"", nd);
    cred->dataSourceNameLength = uint16_t(nd);
    LetterKey key(cred->keyLetters);
    if (!cred->dataSourceName || (nu && cred->userId.storeEncrypted(uid, int64_t(nu), key.bytes())) ||
        (np && cred->password.storeEncrypted(pwd, int64_t(np), key.bytes()))) {
        delete cred;
        return 1;
    }
    // The fixed parts take 4 + 5 + 5 = 14 units. A name of 5, a user of 3 and a password of 3 give
    // 25, and the allocation adds one for the terminator.
    XUSIZE_T n = nd + nu + np + 14;
    auto *text = static_cast<char16_t *>(ramAlloc((n + 1) * sizeof(char16_t)));
    if (!text) {
        delete cred;
        return 1;
    }
    XUSIZE_T at = 0;
    auto put = [&](const char16_t *s, XUSIZE_T k) {
        // An absent user or password is a null pointer with length 0, and memcpy must not be given
        // a null pointer even for no bytes.
        if (k)
            std::memcpy(text + at, s, k * sizeof(char16_t));
        at += k;
    };
    put(u"DSN=", 4);
    put(dsn, nd);
    put(u";UID=", 5);
    put(uid, nu);
    put(u";PWD=", 5);
    put(pwd, np);
    text[at] = 0;
    *credentials = cred;
    *keyText = text;
    *keyLength = n;
    return 0;
}

void freePoolKeyText(char16_t *keyText, XUSIZE_T keyLength) {
    if (!keyText)
        return;
    // The text holds the password in the clear, so all of it is wiped before the memory goes back.
    // keyLength must be the length that buildConnectPoolKey returned.
    wipeBytes(keyText, (keyLength + 1) * sizeof(char16_t));
    ramFree(keyText);
}
