// Parameters. Until the parameter conversion is built, the hooks report that they cannot run.
#include "dbsqlstmt.h"

int DbSqlStatement::sendParameterValue(uint16_t, const void *, int64_t, int) {
    setMoreResults(0);
    return notCapable();
}

int DbSqlStatement::describeParameter(uint16_t, SQLSMALLINT *, SQLULEN *, SQLSMALLINT *, SQLSMALLINT *) {
    return notCapable();
}
