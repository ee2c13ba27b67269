#include "dbsqlstmt.h"
#include "serverchannel.h"

int DbSqlStatement::prepareStatementW(const char16_t *, int64_t) { return notCapable(); }
int readRowDescription(DbSqlStatement *statement) {
    return statement->statementChannel()->skipRestOfMessage() ? 1 : 0;
}
int describeResultColumns(DbSqlStatement *) { return 0; }
uint32_t resultFormatForOid(DbSqlStatement *, uint32_t, DbSqlConnection *, int32_t) { return kValueText; }
