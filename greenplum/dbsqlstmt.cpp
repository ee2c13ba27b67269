#include "dbsqlstmt.h"

DbSqlStatement::DbSqlStatement(BaseConnection *connection) : BaseStatement(connection) {}

DbSqlStatement::~DbSqlStatement() = default;

int DbSqlStatement::executeStatement() { return notCapable(); }

int DbSqlStatement::fetchRowFromServer(int *endOfData) {
    *endOfData = 1;
    return notCapable();
}

int DbSqlStatement::getServerColumnData(uint16_t, SQLSMALLINT, BaseOutString *) { return notCapable(); }

int DbSqlStatement::serverRowCount(int64_t *count) {
    *count = 0;
    return notCapable();
}

int DbSqlStatement::sendParameterValue(uint16_t, const void *, int64_t, int) { return notCapable(); }
