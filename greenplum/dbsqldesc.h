// The statement's implementation descriptors: result columns that remember their server type,
// and parameter and current-of-cursor records with room for driver data.
#pragma once

#include "basedsc.h"
#include "basedscr.h"

class DbSqlIRDRecord : public BaseIRDRecord {
public:
    uint32_t typeOid = 0;   // server type of the column
    int64_t columnSize = 0; // as derived at the description
};

class DbSqlIPDRecord : public BaseIPDRecord {
public:
    int copyFrom(const BaseRecord *source) override;
    void *driverExtension() override { return driverData; }

    uint8_t driverData[16] = {};
};

class DbSqlCofCRecord : public BaseCofCRecord {
public:
    int copyFrom(const BaseRecord *source) override;
    void *driverExtension() override { return driverData; }

    uint8_t driverData[16] = {};
};

class DbSqlIRD : public BaseIRD {
public:
    DbSqlIRD(BaseStatement *statement, BaseConnection *connection);
    ~DbSqlIRD() override;
    int newRecord(XUSIZE_T number, BaseRecord **record) override;

    DbSqlIRDRecord record0;
};

class DbSqlIPD : public BaseIPD {
public:
    DbSqlIPD(BaseStatement *statement, BaseConnection *connection);
    ~DbSqlIPD() override;
    int newRecord(XUSIZE_T number, BaseRecord **record) override;

    DbSqlIPDRecord record0;
};

class DbSqlCofC : public BaseCofC {
public:
    explicit DbSqlCofC(BaseConnection *connection) : BaseCofC(connection) {}
    int newRecord(XUSIZE_T number, BaseRecord **record) override;
};
