// The Greenplum physical connection: the driver's options, the connect sequence with the server
// checks, information values and attributes, transactions, and the channel's view of it.
#pragma once

#include "baseconn.h"
#include "channelpeers.h"
#include "channelsocket.h"
#include "typeinfoentry.h"

class BaseSocket;
class ServerChannel;

// The channel's socket over the connection's socket wrapper.
class DbSqlChannelSocket : public ChannelSocket {
public:
    // The pointer is only stored here. The class declares no destructor, so the wrapper is not
    // freed with it and must outlive this object.
    explicit DbSqlChannelSocket(BaseSocket *socket) : socket_(socket) {}
    int32_t send(const void *data, uint64_t size) override;
    int32_t receive(void *buffer, uint64_t capacity, uint64_t *received, int32_t polling) override;
    void useConnectionTimeout() override;
    void useLoginTimeout() override;
    void useQueryTimeout(int64_t seconds) override;
    int32_t timeoutMode() const override;

private:
    BaseSocket *socket_;
};

// One object plays two roles. The framework drives it as a BaseConnection, while a channel reaches
// it as a ChannelConnection for credentials, converters, the socket and the transaction state.
// Methods that both sides use therefore work on the same fields, and a change to one of them shows
// on both sides at once.
class DbSqlConnection : public BaseConnection, public ChannelConnection {
public:
    explicit DbSqlConnection(DummyEnv *environment);
    ~DbSqlConnection() override;

    // Framework hooks.
    int createStatement(BaseStatement **statement) override;
    int getDriverFileName(char16_t *name, XUSIZE_T capacity) override;
    int readConnectOptionsW(XuValueParserW *parsed) override;
    int openServerConnection() override;
    int closeServerConnection() override;
    int promptAndConnectW(SQLHWND window, SQLUSMALLINT completion, XuValueParserW *parsed) override;
    int getDriverResourceStrW(uint16_t number, char16_t *buffer) override;
    // The text arrives as void * but is cast to XuStringW *, so a caller must pass exactly that
    // type.
    int translateEscapes(void *text, int nativeSql, uint16_t *markerCount, int *returnValue, int reserved,
                         int *callKind) override;
    // Handles a single clause: the translator calls it with the clause's body as the unread part
    // of the text. It returns 0, or 1 after posting or on a failed write.
    int translateEscapeW(XuReplaceStringW *text, XUSIZE_T length, int kind, int functionNumber) override;
    int beginTransaction() override;
    int commitOrRollback(int rollback) override;
    int getDriverInfo(uint16_t type, int64_t *value, int32_t *kind) override;
    int getAttribute(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                     SQLINTEGER *length) override;
    int setAttribute(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) override;
    int parameterTypeFlag(SQLSMALLINT sqlType) override;
    int isFunctionSupported(uint16_t function, int *supported) override;
    const char16_t *getServerAttributeNames() override;
    const char16_t *getServerAttributeAbbreviations() override;
    const char16_t *getServerAttributeDefaults() override;
    XuDataSource *makeDataSource(int kind) override;
    int closeLink() override;

    // The channel's view of the connection.
    CodePageConverterSet *converters() override { return converterSet; }
    int hasUserId() const override;
    // The qualified call matters here and in the next method: an unqualified one would find this
    // override again and recurse without end.
    int revealUserId(XuMemoryBuffer *plain) override { return BaseConnection::revealUserId(plain); }
    int revealPassword(XuMemoryBuffer *plain) override { return BaseConnection::revealPassword(plain); }
    const char16_t *databaseName() const override { return database; }
    int64_t encodingCodeForName(const char *name) const override;
    // Reads the connection's own flag. The status the server reported is kept apart, in the
    // channel's transactionStatus, and that is the one executeStatement tests before it opens a
    // transaction.
    int transactionOpen() const override { return (flags1 & kTransactionOpen) != 0; }
    int transactionErrorBehavior() const override { return transactionErrorMode; }
    int rollbackTransaction() override { return endTransaction(1); }
    ServerChannel *currentChannel() const override { return channel; }
    // Replaces the pointer and frees nothing. Whoever takes a channel off the connection has to
    // see to the old one first.
    void setCurrentChannel(ServerChannel *c) override { channel = c; }
    // The address of a member, so a channel that keeps it must not be used after the connection is
    // destroyed.
    ChannelSocket *channelSocket() override { return &channelSocket_; }
    uint32_t channelBufferSize() const override { return channelBuffer; }

    // Transactions and isolation.
    int endTransactionKind(int kind);
    int setIsolationLevel(uint32_t level);
    // The channel the connection's own queries use; null after message 1206.
    ServerChannel *channelForConnection();

    // Fields of the connect.
    BaseSocket *socket = nullptr;
    // The statement code compares its own channel with this one when a replay ends: the
    // connection's channel is detached from its owner, another one is deleted.
    ServerChannel *channel = nullptr;
    char16_t *hostName = nullptr;
    char16_t *portNumber = nullptr;
    char16_t *database = nullptr;
    uint32_t channelBuffer = 65536;
    int32_t enableDescribeParam = 1;
    // With 0, the result columns of a prepared statement other than a call are all requested as
    // text. Otherwise decideResultFormats picks a format for each column from its type.
    int32_t binaryTransfer = 0;
    int32_t extendedColumnMetadata = 0;
    int32_t fetchTsWtzAsTimestamp = 0;
    int32_t fetchTimeCutsFraction = 0;
    int64_t xmlDescribeType = -10;
    uint8_t transactionErrorMode = 1;
    int32_t fetchRefCursor = 1;
    // When set, a procedure call made while the channel is idle gets its own BEGIN, and a COMMIT
    // or ROLLBACK once its replies are read.
    int32_t fetchRefCursorAutoCommit = 1;
    uint16_t maxNumericPrecision = 1000;
    int32_t describeTextAsVarchar = 0;
    // 10485760 is 10 * 1024 * 1024, the largest length PostgreSQL accepts for a character(n)
    // column.
    int64_t maxCharSize = 10485760;
    int64_t maxVarcharSize = INT64_MAX;
    int64_t maxLongVarcharSize = INT64_MAX;
    int32_t keysetCursors = 0;
    int32_t keysetCursorOptions = 0;
    int32_t cancelOnStatementClose = 0;
    int32_t serverKind = 0; // 3 HAWQ
    // PostgreSQL hands out this number and the key below together at connect, and a cancel request
    // must carry both.
    int32_t backendProcessId = 0;
    int32_t backendSecretKey = 0;
    int64_t serverEncoding = 0;
    int64_t clientEncoding = 106;
    // Room for the 31 bytes that parseServerVersion copies at most, and the terminating zero.
    char serverVersionText[32] = {};
    uint64_t serverVersion = 0;
    char *productVersionText = nullptr;
    uint64_t productVersion = 0;
    uint16_t connectEncryption = 0; // the EncryptionMethod the connect uses
    uint16_t maxIdentifierLength = 0;
    uint32_t isolation = 2;
    TypeTable typeTable;

private:
    int failConnect();
    int setClientEncoding();
    int detectServerProduct();
    int runInitializationString();

    DbSqlChannelSocket channelSocket_;
};

// Copies at most 31 bytes of a version text (length -1: up to its terminator) into the
// connection's server version text, and parses it into the server version number.
void parseServerVersion(DbSqlConnection *connection, const char *text, int64_t length);
