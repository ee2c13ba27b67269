// The environment handle: the application's ODBC version, its connection shells and diagnostics,
// and the process-wide lock table that the environments own together.
#pragma once

#include "baseerr.h"
#include "xulist.h"

class BaseConnection;
class BaseStubConnection;
class XuCriticalSection;

class BaseEnv : public XuObject {
public:
    explicit BaseEnv(int32_t driverIndex);
    ~BaseEnv() override;

    virtual SQLRETURN getEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                 SQLINTEGER *length);
    virtual SQLRETURN setEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
    virtual SQLRETURN endTran(SQLSMALLINT completion);
    virtual int initialize();
    // 0 with the new physical connection, -1 with null.
    virtual int createConnection(BaseConnection **connection, int skipInitialise) = 0;

    void addConnection(BaseStubConnection *shell);
    void removeConnection(BaseStubConnection *shell);

    int enterApi(uint16_t apiId);
    SQLRETURN exitApi(SQLRETURN code);

    int isOdbc2() const { return odbc2 != 0; }
    // Entry `driverIndex` of the lock table (null while the table is absent).
    XuCriticalSection *perDriverLock() const;
    // 1 when the table exists (the constructor could make it).
    int hasLockTable() const { return lockTableTaken; }

    BaseErrorList errorList;
    XuList connections; // with its own iteration cursor
    uint16_t connectionCount = 0;
    int32_t driverIndex;
    int32_t odbc2 = 0;

private:
    int32_t lockTableTaken = 0;
};

class DummyEnv : public BaseEnv {
public:
    DummyEnv();
    ~DummyEnv() override;
    int createConnection(BaseConnection **connection, int skipInitialise) override;
};

// The maker of the physical connections: the entry layer installs the driver's at start-up.
using BaseConnectionFactory = BaseConnection *(*)(DummyEnv *environment);
void setConnectionFactory(BaseConnectionFactory factory);

// The number of live environments (tests and shutdown read it).
int64_t liveEnvironmentCount();
