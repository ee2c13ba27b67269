#include "dbsqlstmt.h"

#include <cstdio>
#include <cstring>

#include "basesock.h"
#include "convchar.h"
#include "dbsqlconn.h"
#include "serverchannel.h"
#include "startupauth.h"
#include "xuerror.h"
#include "xusock.h"

DbSqlStatement::DbSqlStatement(BaseConnection *connection) : BaseStatement(connection) {
    // The name is fixed for the statement's life; its first byte says whether it is in use.
    int n = std::snprintf(serverName, sizeof serverName, "ST%llX",
                          static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
    serverNameLength = uint8_t(n + 1);
    serverName[0] = 0;
}

DbSqlStatement::~DbSqlStatement() {
    DbSqlConnection *c = dbConnection();
    if (statementChannel() && c)
        releaseStatementChannel(c, this);
    freeValueSlots(this, &ownColumns);
    freeValueSlots(this, &parameters);
    freeValueSlots(this, &extraValues);
    freeValueSlots(this, &savedCallColumns);
}

DbSqlConnection *DbSqlStatement::dbConnection() const { return static_cast<DbSqlConnection *>(connection); }

// --- the channel's view ----------------------------------------------------------------------------

int DbSqlStatement::isAsynchronous() const { return (attributes[kAttrFlags] & kAttrFlagAsyncEnable) != 0; }

int64_t DbSqlStatement::queryTimeout() const { return int64_t(attributes[kAttrQueryTimeout]); }

void DbSqlStatement::cancelAfterTimeout() { cancelStatement(); }

int32_t DbSqlStatement::readRemainingResults() {
    int noMore = 0;
    while (!noMore) {
        if (nextResult(&noMore))
            return kChanError;
    }
    return 0;
}

// --- close and free --------------------------------------------------------------------------------

int DbSqlStatement::closeChannel() {
    DbSqlConnection *c = dbConnection();
    ServerChannel *channel = statementChannel();
    // Rows still to come are not worth reading when the server can be told to stop sending them.
    if (channel && c->cancelOnStatementClose && c->autoCommit && !resultsComplete() &&
        !channel->tailIsReadyForQuery())
        cancelStatement();
    return releaseStatementChannel(c, this);
}

int DbSqlStatement::closeServerCursor() {
    int answer = closeChannel();
    if (queuedText.length && sendQueuedCommands(this))
        answer = 1;
    return answer;
}

int DbSqlStatement::freeStatementResources(int keepErrors) {
    if (ChannelOwner::moreResults())
        releaseAllColumnStreams(this, &parameters);
    int answer = closeChannel();
    if (queuedText.length && sendQueuedCommands(this))
        answer = 1;
    if (deallocateServerStatement(this))
        answer = 1;
    savedText.length = 0;
    queryText.length = 0;
    literalMode = 0;
    serverParameterCount = 0;
    setMoreResults(0);
    preparedNameState = -1;
    parameters.count = 0;
    extraValues.count = 0;
    keysetState = 0;
    textParameterCount = 0;
    textResultColumnCount = -1;
    if (answer && keepErrors)
        answer = 0;
    return answer;
}

// --- cancel ----------------------------------------------------------------------------------------

namespace {

// The cancel request reports nothing: whatever it posts on the way is taken off again.
class QuietMark {
public:
    QuietMark() : list_(currentErrorList()), count_(list_ ? list_->count : 0) {}
    ~QuietMark() {
        while (list_ && list_->count > count_)
            list_->discardLast();
    }

private:
    XuErrorList *list_;
    XUSIZE_T count_;
};

} // namespace

int DbSqlStatement::cancelStatement() {
    DbSqlConnection *c = dbConnection();
    if (!c || !c->hostName || !c->portNumber || !c->channel)
        return 0;
    QuietMark quiet;
    // Its own plain socket and channel: the statement's channel may be in use on another thread.
    BaseSocket socket(c);
    if (socket.openPlain() || !socket.transport())
        return 0;
    socket.transport()->setErrorReporting(0);
    if (socket.connectToServer(c->hostName, c->portNumber))
        return 0;
    DbSqlChannelSocket channelSocket(&socket);
    ServerChannel *channel = openServerChannel(&channelSocket, 1024);
    if (!channel)
        return 0;
    if (c->connectEncryption != 0 && (requestSsl(channel) != 0 || socket.switchToTls())) {
        delete channel;
        return 0;
    }
    // The channel writes the length (16) in front.
    channel->startUntypedMessage();
    int32_t rc = channel->appendInt32(kCancelRequestCode);
    if (!rc)
        rc = channel->appendInt32(c->backendProcessId);
    if (!rc)
        rc = channel->appendInt32(c->backendSecretKey);
    if (!rc)
        rc = channel->flushMessages();
    if (!rc) {
        // The server closes when it has read the request; waiting for that (at most 3 seconds)
        // keeps the closing socket from discarding the request before it arrives.
        socket.transport()->setReceiveTimeout(3, 0);
        uint8_t byte;
        uint64_t got = 0;
        socket.transport()->receive(&byte, 1, &got, 0);
    }
    delete channel;
    return 0;
}

int DbSqlStatement::cancelAsync() {
    cancelStatement();
    return 0;
}

int DbSqlStatement::defaultProcedureSchema(char16_t **schema) {
    *schema = nullptr;
    return 0;
}

int DbSqlStatement::moveToConnection(BaseConnection *to) {
    // Only a stream from the connection's pools uses the connection's converter cache.
    if (!to || to->threadMode == kThreadSafe || !columnStream)
        return 0;
    if (columnStreamKind == XuDataConverter::kChar || columnStreamKind == XuDataConverter::kCharInput) {
        if (auto *pump = dynamic_cast<XuCharPump *>(columnStream))
            pump->setCache(to->converterCache);
    } else if (columnStreamKind == XuDataConverter::kSimpleChar) {
        if (auto *simple = dynamic_cast<XuSimpleCharConverter *>(columnStream))
            simple->setCache(to->converterCache);
    }
    return 0;
}
