// Row decoding and column data. Until the row decoder is built, rows are skipped and the
// column hooks report that they cannot run.
#include "dbsqlstmt.h"
#include "serverchannel.h"

int decodeDataRow(DbSqlStatement *statement, int16_t *noRow) {
    *noRow = int16_t(statement->resultsComplete());
    if (*noRow)
        return 0;
    ServerChannel *channel = statement->statementChannel();
    if (!channel) {
        statement->setResultsComplete(1);
        *noRow = 1;
        return 1;
    }
    for (;;) {
        int32_t rc = channel->processNextMessage();
        if (rc == 0 && channel->messageType() == kMsgDataRow)
            return channel->skipRestOfMessage() ? 1 : 0;
        if (rc == 0) {
            channel->skipRestOfMessage();
            continue;
        }
        statement->setResultsComplete(1);
        *noRow = 1;
        return rc == kChanReadyForQuery || rc == kChanCommandComplete ? 0 : 1;
    }
}

int DbSqlStatement::fetchRowFromServer(int *endOfData) {
    *endOfData = 1;
    return notCapable();
}

int DbSqlStatement::getServerColumnData(uint16_t, SQLSMALLINT, BaseOutString *) { return notCapable(); }

int DbSqlStatement::openColumnStream(uint16_t, SQLSMALLINT, XuDataSink *, int *isNull, BaseIRDRecord *,
                                     XuDataConverter **converter) {
    *isNull = 0;
    *converter = nullptr;
    return refused();
}
