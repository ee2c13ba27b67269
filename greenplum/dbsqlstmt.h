// The Greenplum statement: the statement object that every statement handle of this driver is,
// its execution state on the server and the hooks the framework calls.
//
// The hooks live in the files of their areas: dbsqlstmt.cpp (object, close, free, cancel),
// dbsqlexec.cpp (execution and results), dbsqlprep.cpp (prepare and column metadata),
// dbsqlrows.cpp (row decoding and column data), dbsqlparm.cpp (parameters), dbsqldesc.cpp
// (descriptors).
#pragma once

#include "basestmt.h"
#include "channelpeers.h"
#include "valueslot.h"
#include "xustring.h"
#include "xustringw.h"

class DbSqlConnection;
class ServerChannel;

class DbSqlStatement : public BaseStatement, public ChannelOwner {
public:
    static constexpr uint32_t kServerNameCapacity = 20;

    explicit DbSqlStatement(BaseConnection *connection);
    ~DbSqlStatement() override;

    DbSqlConnection *dbConnection() const;

    // --- object, close, free, cancel (dbsqlstmt.cpp) --------------------------------------------
    int closeServerCursor() override;
    int freeStatementResources(int keepErrors) override;
    int cancelStatement() override;
    int cancelAsync() override;
    int defaultProcedureSchema(char16_t **schema) override;
    int moveToConnection(BaseConnection *connection) override;
    // The channel's view of the statement.
    int isAsynchronous() const override;
    int64_t queryTimeout() const override;
    void cancelAfterTimeout() override;
    int32_t readRemainingResults() override;

    // --- execution and results (dbsqlexec.cpp) ---------------------------------------------------
    int executeStatement() override;
    int nextResult(int *noMore) override;
    int serverRowCount(int64_t *count) override;
    int describeResult() override;
    // Reads and discards every result the previous execution left on the channel.
    int drainPendingResults();
    // 1 when replies of an earlier request are still to be read from the statement's channel.
    int holdsUnreadReplies();

    // --- prepare and column metadata (dbsqlprep.cpp) ---------------------------------------------
    int prepareStatementW(const char16_t *text, int64_t length) override;

    // --- row decoding and column data (dbsqlrows.cpp) --------------------------------------------
    int fetchRowFromServer(int *endOfData) override;
    int getServerColumnData(uint16_t column, SQLSMALLINT cType, BaseOutString *out) override;
    int openColumnStream(uint16_t column, SQLSMALLINT cType, XuDataSink *sink, int *isNull,
                         BaseIRDRecord *record, XuDataConverter **converter) override;

    // --- parameters (dbsqlparm.cpp) --------------------------------------------------------------
    int sendParameterValue(uint16_t parameter, const void *data, int64_t length, int mode) override;
    int describeParameter(uint16_t parameter, SQLSMALLINT *sqlType, SQLULEN *columnSize,
                          SQLSMALLINT *decimalDigits, SQLSMALLINT *nullable) override;

    // --- descriptors (dbsqldesc.cpp) -------------------------------------------------------------
    int createIrd(BaseIRD **out) override;
    int createIpd(BaseIPD **out) override;
    int createCofC(BaseCofC **out) override;

    // --- execution state -------------------------------------------------------------------------
    // The channel, results-complete, more-results and reading-ahead flags are the ChannelOwner's.

    // "ST" and the upper-case hex digits of the object's address, NUL-terminated; the length
    // counts the NUL. The first byte is 0 while no server prepared statement exists, 'S' once
    // one is made. The same text names the portal.
    char serverName[kServerNameCapacity] = {};
    uint8_t serverNameLength = 0;
    // -1 not prepared on the server; 0 a procedure call prepared at execution; 1 prepared.
    int32_t preparedNameState = -1;
    // Parameters are substituted into the text as literals; the text runs as a simple Query.
    int32_t literalMode = 0;

    // Column sets: the current one points at ownColumns or, during a ref-cursor walk, at
    // another; savedCallColumns keeps a procedure call's own result columns meanwhile.
    ValueSlotSet *currentColumns = &ownColumns;
    ValueSlotSet ownColumns = {};
    ValueSlotSet parameters = {};
    ValueSlotSet extraValues = {};
    ValueSlotSet savedCallColumns = {};

    // Counters.
    int16_t inOutParameterCount = 0;
    int16_t outParameterCount = 0;
    int16_t inParameterCount = 0;
    int16_t textParameterCount = 0;
    int16_t textResultColumnCount = -1; // -1 = not yet counted since the last description
    int16_t serverParameterCount = 0;   // from ParameterDescription

    uint32_t commitExpected = 0; // a "COMMIT;" behind ref-cursor fetches must be skipped
    uint8_t endOfDataLatch = 0;
    int64_t rowsAffected = -1;  // the last CommandComplete's count, -1 when none

    // The text a simple Query sends (the prepared text, with " LIMIT n" when one was appended),
    // and the copy made before the limit was appended (empty when none).
    XuStringW queryText;
    XuStringW savedText;
    // "CLOSE " commands for ref cursors, sent by the next exchange.
    XuString queuedText;

    // Keyset-cursor state: 0 none, 1 requested, 5 refused (the rest belongs to keyset cursors).
    int32_t keysetState = 0;
    // Markers of a procedure call left out of the parsed text (return value, output parameters).
    int16_t removedMarkers = 0;

private:
    int closeChannel();
};

// Reads the replies of one command up to its description, its CommandComplete or ReadyForQuery.
int readCommandResponses(DbSqlStatement *statement);
// An ErrorResponse or NoticeResponse that already waits behind the current message.
int checkQueuedError(DbSqlStatement *statement);
// Removes the statement's server prepared statement; the own column set's count becomes 0.
int deallocateServerStatement(DbSqlStatement *statement);
// Posts the server messages waiting on the channel for the statement's connection.
int postStatementServerMessages(DbSqlStatement *statement, uint16_t code, int severity,
                                ServerChannel *channel);

// Prepare side, used by execution.
int readRowDescription(DbSqlStatement *statement);
int readParameterDescription(DbSqlStatement *statement);
int describeParameters(DbSqlStatement *statement);
int describeResultColumns(DbSqlStatement *statement);
// Schema, table and base column names and nullability of the result columns from the catalog.
int queryColumnMetadata(DbSqlStatement *statement, const char16_t *text, XUSIZE_T units);
uint32_t resultFormatForOid(DbSqlStatement *statement, uint32_t typeOid, DbSqlConnection *connection,
                            int32_t typeModifier);

// Row decoding: the next DataRow into the column slots; noRow := 1 when the result has no more.
int decodeDataRow(DbSqlStatement *statement, int16_t *noRow);

// Procedure calls with ref cursors: hook points, not built (the call's results come back as they
// are and nothing is queued).
int fetchRefCursors(DbSqlStatement *statement, int *beganTransaction);
int sendQueuedCommands(DbSqlStatement *statement);
