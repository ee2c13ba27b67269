// What the channel asks of the objects around it: the statement that owns it for a while, and
// the connection it belongs to. The Greenplum statement and connection implement these.
#pragma once

#include <cstdint>

class ChannelSocket;
class CodePageConverterSet;
class ServerChannel;
class XuMemoryBuffer;

class ChannelOwner {
public:
    virtual ~ChannelOwner() = default;
    // Asynchronous execution: reads poll and answer -3 when nothing has arrived.
    virtual int isAsynchronous() const = 0;
    // Seconds; 0 for none.
    virtual int64_t queryTimeout() const = 0;
    // Sends the cancel request after a query time-out.
    virtual void cancelAfterTimeout() = 0;

    // Lending: the statement's channel (lent or parked) and its result flags.
    ServerChannel *statementChannel() const { return channel_; }
    void setStatementChannel(ServerChannel *channel) { channel_ = channel; }
    int resultsComplete() const { return resultsComplete_; }
    void setResultsComplete(int complete) { resultsComplete_ = uint8_t(complete != 0); }
    int moreResults() const { return moreResults_; }
    void setMoreResults(int more) { moreResults_ = uint8_t(more != 0); }
    // Set while the statement reads its own results ahead.
    int isReadingAhead() const { return readingAhead_; }
    void setReadingAhead(int on) { readingAhead_ = uint8_t(on != 0); }
    // Reads every remaining result of the statement through its own next-result operation, so
    // that the marked channel keeps the bytes for later; 0, or the failing read's code.
    virtual int32_t readRemainingResults() { return 0; }

private:
    ServerChannel *channel_ = nullptr;
    uint8_t resultsComplete_ = 1;
    uint8_t moreResults_ = 0;
    uint8_t readingAhead_ = 0;
};

class ChannelConnection {
public:
    virtual ~ChannelConnection() = default;
    // The converter cache for text in code pages other than UTF-8; may be null.
    virtual CodePageConverterSet *converters() = 0;

    // Credentials revealed into plain buffers that wipe themselves; 0 ok, 1 after posting.
    virtual int hasUserId() const = 0;
    virtual int revealUserId(XuMemoryBuffer *plain) = 0;
    virtual int revealPassword(XuMemoryBuffer *plain) = 0;
    // The Database option, or null / empty for none.
    virtual const char16_t *databaseName() const = 0;
    // The code page of a server encoding name; 0 when the name is unknown.
    virtual int64_t encodingCodeForName(const char *name) const = 0;

    // Transactions, for the rollback that a failed transaction under TransactionErrorBehavior 1
    // needs once its message is posted.
    virtual int transactionOpen() const = 0;
    virtual int transactionErrorBehavior() const = 0;
    virtual int rollbackTransaction() = 0;

    // The connection's current channel, the socket its channels use and their buffer size (SCMBS).
    virtual ServerChannel *currentChannel() const = 0;
    virtual void setCurrentChannel(ServerChannel *channel) = 0;
    virtual ChannelSocket *channelSocket() = 0;
    virtual uint32_t channelBufferSize() const = 0;
};
