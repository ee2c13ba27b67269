// The driver's own connection pools: physical connections kept open after SQLDisconnect and
// handed to a later connect with the same connection text, and the reaper thread that closes
// the ones idle too long.
#pragma once

#include <pthread.h>

#include "baseconn.h"
#include "utlthread.h"
#include "xumemorybuffer.h"

class BaseStubConnection;

// takeConnection: the caller opens a new connection (into the reserved slot when one is given).
constexpr SQLRETURN kPoolOpenNew = -55;

struct BaseConnPoolSlot {
    BaseConnection *connection = nullptr; // owned by the pool while not handed out
    int64_t inUse = 0;
    int64_t reserved = 0; // a caller is opening a connection for this slot
    int64_t closing = 0;  // to be closed instead of handed out again
    int64_t lastUse = 0;  // seconds since 1970
};

// The credentials of a pool made by SQLConnectW, protected under its own letters.
class BaseConnPoolCredentials : public XuObject {
public:
    ~BaseConnPoolCredentials() override;

    char16_t *dataSourceName = nullptr;
    uint16_t dataSourceNameLength = 0;
    XuMemoryBuffer userId;
    XuMemoryBuffer password;
    char keyLetters[17] = {};
};

class BaseConnPool : public XuObject {
public:
    ~BaseConnPool() override; // the connections must be gone

    int64_t connectionCount = 0;
    int64_t inUseCount = 0;
    uint32_t key = 0; // CRC-32 of the key text
    XuMemoryBuffer keyText;
    int64_t waitLimit = 0; // seconds; 0 no limit
    BaseConnPoolCredentials *credentials = nullptr;
    XuMemoryBuffer outputString; // the completed string of the first SQLDriverConnectW
    BaseConnPoolSlot *slots = nullptr;
    int64_t connectionReset = 0;
    int64_t loadBalanceTimeout = 0;
    int64_t maxPoolSize = 0;
    int64_t minPoolSize = 0;
    BaseErrorList savedDiagnostics;
    char keyLetters[17] = {};
};

class BaseConnPoolManager : public XuObject {
public:
    BaseConnPoolManager();
    ~BaseConnPoolManager() override; // after shutdown

    // Makes the internal shell and starts the reaper; 0, or -1 after posting.
    int start();
    // SQL_SUCCESS or SQL_SUCCESS_WITH_INFO with a connection attached to the shell; kPoolOpenNew
    // with the pool index (-1: no such pool) and a reserved slot; SQL_ERROR after posting.
    SQLRETURN takeConnection(BaseStubConnection *shell, int32_t *poolIndex, int32_t *slotIndex,
                             const char16_t *keyText, XUSIZE_T keyLength);
    // Enters the shell's current connection in its pool (made when the index is -1), then opens
    // the pool's further MinPoolSize connections. Takes the credential record. 0 or 1.
    int addConnection(BaseStubConnection *shell, int32_t *poolIndex, int32_t slotIndex,
                      const char16_t *keyText, XUSIZE_T keyLength, BaseConnPoolCredentials *credentials);
    // A slot reserved by the take whose connect failed becomes free again.
    void releaseReservation(int32_t poolIndex, int32_t slotIndex);

    // SQLDisconnect: 1 when the connection may go back (slot not closing, link not lost).
    int mayGiveBack(BaseConnection *connection);
    // Resets the connection and puts it back as idle; SQL_ERROR leaves it with the shell.
    SQLRETURN giveBack(BaseStubConnection *shell, BaseConnection *connection);
    // Closes the connection and empties its slot; the connection is deleted.
    void discard(BaseStubConnection *shell, BaseConnection *connection);
    // A shell that goes with a pooled connection still in it: the slot forgets the connection.
    void forget(BaseConnection *connection);

    // Connection attribute 1068: -1 when there is no pool at that index.
    int markPoolForClosing(int32_t poolIndex);
    int markAllForClosing();
    // Connection attribute 1070: 1, connections, in use, idle, MinPoolSize, MaxPoolSize.
    void statistics(const BaseConnection *connection, int64_t out[6]);

    // The completed output string of the pool's first SQLDriverConnectW.
    int hasCredentials(int32_t poolIndex);
    int hasOutputString(int32_t poolIndex);
    int storeOutputString(int32_t poolIndex, const char16_t *text, XUSIZE_T length);
    // Written cut to the buffer (size in characters) and terminated; 01004 when cut. 0 or 1.
    int revealOutputString(int32_t poolIndex, SQLWCHAR *out, SQLSMALLINT outSize, SQLSMALLINT *outLength,
                           int *cut);

    // One pass of the reaper at `now`; the number of connections closed.
    int reapOnce(int64_t now);
    // Stops and joins the reaper, closes the idle connections, lets go of those in use.
    void shutdown();

    XuArray pools; // of BaseConnPool
    int64_t reaperInterval = 10;
    XuCriticalSection lock; // every pool and slot
    // Held by a reaper pass and the shutdown's closing, before `lock`: one closer at a time, since
    // a slot marked closing keeps its connection while it is closed, and the internal shell is shared.
    XuCriticalSection closeLock;
    int32_t stopState = 0; // 0 running, 1 stop asked, 2 reaper stopped
    BaseStubConnection *internalShell = nullptr;
    XuThreadHandle reaper = -1;

private:
    static void reaperMain(void *self);
    // Waits until `deadline` or a stop; 1 when stop was asked.
    int sleepUntil(int64_t deadline);
    int stopAsked();
    void closeConnection(BaseConnection *connection);
    BaseConnPool *poolAt(int32_t index) const;

    pthread_mutex_t sleepMutex;
    pthread_cond_t wake;
};

// The process-wide manager: null until the first pooled connect.
BaseConnPoolManager *connPoolManager();
// Makes and starts it when missing; null after posting.
BaseConnPoolManager *ensureConnPoolManager();
// Library unload: shuts the manager down and deletes it.
void shutdownConnPool();

// The data source's Pooling value in ODBC.INI starts with "1".
int isPoolingEnabledForDsn(const char16_t *dsn, XUSIZE_T length);
// Pooling or POOL of a connection string (any value but "0" pools), else the Pooling value of its
// DSN. 0, or 1 when memory is exhausted.
int readPoolingFromConnectionString(const char16_t *text, XUSIZE_T length, int *pooled);
// "DSN=...;UID=...;PWD=..." (freed with freePoolKeyText, which wipes it) and the credential
// record of SQLConnectW. Lengths may be SQL_NTS. 0, or 1 after posting.
int buildConnectPoolKey(const char16_t *dsn, SQLSMALLINT dsnLength, const char16_t *uid,
                        SQLSMALLINT uidLength, const char16_t *pwd, SQLSMALLINT pwdLength,
                        BaseConnPoolCredentials **credentials, char16_t **keyText, XUSIZE_T *keyLength);
void freePoolKeyText(char16_t *keyText, XUSIZE_T keyLength);
