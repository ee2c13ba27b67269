// The Greenplum statement: the statement object that every statement handle of this driver is.
// Running statements on the server comes with the execution engine; until then the server-side
// hooks report that they cannot run.
#pragma once

#include "basestmt.h"

class DbSqlStatement : public BaseStatement {
public:
    explicit DbSqlStatement(BaseConnection *connection);
    ~DbSqlStatement() override;

    int executeStatement() override;
    int fetchRowFromServer(int *endOfData) override;
    int getServerColumnData(uint16_t column, SQLSMALLINT cType, BaseOutString *out) override;
    int serverRowCount(int64_t *count) override;
    int sendParameterValue(uint16_t parameter, const void *data, int64_t length, int mode) override;
};
