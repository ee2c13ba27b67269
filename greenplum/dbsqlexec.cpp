#include "dbsqlconn.h"
#include "dbsqlstmt.h"
#include "serverchannel.h"
#include "servermessages.h"

int postStatementServerMessages(DbSqlStatement *statement, uint16_t code, int severity,
                                ServerChannel *channel) {
    return postServerMessages(statement->dbConnection(), code, severity, channel);
}

int DbSqlStatement::executeStatement() { return notCapable(); }

int DbSqlStatement::nextResult(int *noMore) {
    if (noMore)
        *noMore = 1;
    return noMore ? 0 : 1;
}

int DbSqlStatement::serverRowCount(int64_t *count) {
    *count = rowsAffected;
    return 0;
}

int DbSqlStatement::describeResult() { return BaseStatement::describeResult(); }

int DbSqlStatement::drainPendingResults() {
    setMoreResults(0);
    return 0;
}

int readCommandResponses(DbSqlStatement *) { return 1; }
int checkQueuedError(DbSqlStatement *) { return 0; }
int deallocateServerStatement(DbSqlStatement *statement) {
    statement->ownColumns.count = 0;
    return 0;
}

int fetchRefCursors(DbSqlStatement *, int *) { return 0; }
int sendQueuedCommands(DbSqlStatement *statement) {
    statement->queuedText.length = 0;
    return 0;
}
