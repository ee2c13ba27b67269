/*
 * Creates a statement's row, parameter and current-of-cursor descriptors and copies the driver
 * data of their records. The statement's create methods make the descriptors; the row and
 * parameter ones adopt a record 0 that lives inside them, and newRecord supplies further records
 * from the heap. Records of the parameter kinds start out as input parameters. Each copyFrom lets
 * its base class copy first and adds the driver bytes only when that succeeded.
 */
#include "dbsqldesc.h"

#include <cstring>

#include "dbsqlstmt.h"

int DbSqlIPDRecord::copyFrom(const BaseRecord *source) {
    if (BaseIPDRecord::copyFrom(source))
        return 1;
    // Driver data travels between parameter descriptors only, never from an application record.
    if (source->isParameterImplementation())
        if (auto *ipd = dynamic_cast<const DbSqlIPDRecord *>(source))
            std::memcpy(driverData, ipd->driverData, sizeof driverData);
    return 0;
}

int DbSqlCofCRecord::copyFrom(const BaseRecord *source) {
    if (BaseCofCRecord::copyFrom(source))
        return 1;
    // A source of another record class is no error: its common fields are copied and driverData
    // here keeps its old bytes.
    if (auto *cofc = dynamic_cast<const DbSqlCofCRecord *>(source))
        std::memcpy(driverData, cofc->driverData, sizeof driverData);
    return 0;
}

DbSqlIRD::DbSqlIRD(BaseStatement *statement, BaseConnection *connection) : BaseIRD(connection, statement) {
    record0.owner = this;
    // Record 0 is a member, so it lives and dies with the descriptor and must not be deleted
    // through the base's record list.
    adoptInlineRecord(&record0);
}

DbSqlIRD::~DbSqlIRD() = default;

int DbSqlIRD::newRecord(XUSIZE_T, BaseRecord **record) {
    auto *made = new DbSqlIRDRecord;
    *record = made;
    if (!made)
        return 1;
    made->owner = this;
    return 0;
}

namespace {
void asInputParameter(BaseIPDRecord *r, BaseDescriptor *owner, uint16_t apdRecord) {
    r->owner = owner;
    r->apdRecord = apdRecord;
    r->parameterType = SQL_PARAM_INPUT;
    r->effectiveParameterType = SQL_PARAM_INPUT;
}
} // namespace

DbSqlIPD::DbSqlIPD(BaseStatement *statement, BaseConnection *connection) : BaseIPD(connection, statement) {
    asInputParameter(&record0, this, 0);
    adoptInlineRecord(&record0);
}

DbSqlIPD::~DbSqlIPD() = default;

int DbSqlIPD::newRecord(XUSIZE_T number, BaseRecord **record) {
    auto *made = new DbSqlIPDRecord;
    *record = made;
    if (!made)
        return 1;
    // The record is tied to the application record of the same number, which is narrowed to 16
    // bits: a number above 65535 would wrap.
    asInputParameter(made, this, uint16_t(number));
    return 0;
}

int DbSqlCofC::newRecord(XUSIZE_T, BaseRecord **record) {
    auto *made = new DbSqlCofCRecord;
    *record = made;
    if (!made)
        return 1;
    // These records have no application parameter behind them, so they carry the marker value and
    // not a number.
    asInputParameter(made, this, kNoApdRecord);
    return 0;
}

int DbSqlStatement::createIrd(BaseIRD **out) {
    *out = new DbSqlIRD(this, connection);
    return *out ? 0 : 1;
}

int DbSqlStatement::createIpd(BaseIPD **out) {
    *out = new DbSqlIPD(this, connection);
    return *out ? 0 : 1;
}

int DbSqlStatement::createCofC(BaseCofC **out) {
    *out = new DbSqlCofC(connection);
    return *out ? 0 : 1;
}
