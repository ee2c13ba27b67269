// The buffered reader and writer of protocol version 3 messages on the connection's socket.
// One buffer serves both directions: a send resets it. Results are 0 or the codes of
// protocolconstants.h.
#pragma once

#include <cstdint>

#include "protocolconstants.h"
#include "xuobject.h"
#include "xustring.h"

class BlkTmpFile;
class ChannelConnection;
class ChannelOwner;
class ChannelSocket;
class CodePageConverterSet;

class ServerChannel : public XuObject {
public:
    static constexpr uint32_t kPendingTextSize = 4094; // the text and its terminator

    explicit ServerChannel(ChannelSocket *socket);
    ~ServerChannel() override;
    ServerChannel(const ServerChannel &) = delete;
    ServerChannel &operator=(const ServerChannel &) = delete;

    // Capacity at least 5; drops the spill store. 363 when memory runs out.
    int32_t allocateBuffer(uint32_t size);

    // Writing.
    void startMessage(uint8_t type);
    void startUntypedMessage();
    int32_t beginMessage(uint8_t type);
    int32_t appendBytes(const void *data, uint64_t n);
    int32_t appendByte(uint8_t value) { return appendBytes(&value, 1); }
    int32_t appendInt16(int16_t value);
    int32_t appendInt32(int32_t value);
    int32_t appendInt64(int64_t value);
    // UTF-16 text in the client code page (through the converters unless that page is UTF-8);
    // a NUL follows when terminator is set.
    int32_t appendText(const char16_t *text, uint64_t units, CodePageConverterSet *converters,
                       int terminator);
    // Narrow text as it stands.
    int32_t appendNarrow(const char *text, uint64_t n, int terminator);
    // The current message's length is given now (type byte excluded); its bytes then stream out.
    void setLengthInAdvance(uint32_t length);
    int32_t flushMessages();
    int32_t sendQueryMessage(const char16_t *text, uint64_t units, CodePageConverterSet *converters);
    int32_t sendQueryMessageNarrow(const char *text, uint64_t n);
    int32_t sendParseDescribeSync(const char16_t *sqlText, uint64_t units, const char *statementName,
                                  uint32_t nameLength, CodePageConverterSet *converters);
    // A one-message send that leaves the read buffer alone (CopyFail, Terminate).
    int32_t sendSideMessage(uint8_t type, const char *body, uint32_t bodyLength);

    // Reading; every read is bounded by the end of the current message.
    int32_t readMessageHeader();
    // One byte outside any message (the answer to the SSL request).
    int32_t readRawByte(uint8_t *out);
    // Forgets every byte received and not yet read.
    void discardInput() { resetRead(); }
    int32_t readByte(uint8_t *out);
    int32_t readBytes(void *dst, uint64_t n);
    int32_t readInt16(int16_t *out);
    int32_t readInt32(int32_t *out);
    int32_t readInt64(int64_t *out);
    int32_t readCString(char *dst, uint64_t capacity, uint64_t *count);
    int32_t peekBytes(uint64_t n, const uint8_t **data, uint64_t *got);
    int32_t skipBytes(uint64_t n);
    int32_t skipRestOfMessage();
    int32_t processNextMessage();
    int32_t readToCompletion();
    int32_t drainToReadyForQuery();
    int readFollowingNotice();
    // The type byte of the message behind the current one when it has already arrived, else -1.
    int nextBufferedType() const;
    // The bytes received so far end in a ReadyForQuery: the whole reply has arrived.
    int tailIsReadyForQuery() const;

    // Internal queries: the reply is read through to ReadyForQuery. Notices are posted as
    // warnings, every error of the reply is posted; 0, or 1 when anything failed.
    int runCommand(ChannelConnection *connection, const char16_t *text, uint64_t units);
    // The first column of the first row; cut to the buffer (terminated), length = full length;
    // a NULL leaves both alone.
    int queryOneValue(ChannelConnection *connection, const char16_t *text, char *buffer, int64_t *length);

    // The spill store for results read ahead.
    int32_t spillBuffer();
    int32_t refillBuffer();
    void markReadPosition();
    int32_t rewindToMark();
    void leaveReplayMode() { replayMode_ = 0; }
    void dropSpillStore();

    // Pending server message (ErrorResponse or NoticeResponse).
    void setPendingMessage(const char *sqlState, const char *text, uint64_t length, int notice);
    void clearPendingMessage() { pendingLength = 0; }

    // Wiring.
    ChannelSocket *socket() const { return socket_; }
    ChannelOwner *owner = nullptr;

    // Current incoming message.
    uint8_t messageType() const { return type_; }
    uint32_t bodyLength() const { return bodyLength_; }
    uint32_t bodyConsumed() const { return consumed_; }
    uint32_t bodyRemaining() const { return bodyLength_ - consumed_; }
    uint32_t capacity() const { return capacity_; }
    uint32_t bytesHeld() const { return held_; }
    uint32_t position() const { return position_; }
    // Overwrites the bytes the buffer holds (it may have held a password).
    void wipeBuffer();

    // Reply state.
    int64_t rowsAffected = -1;
    int16_t columnCount = 0;
    uint8_t resultsPending = 0;
    uint32_t insertOid = 0;
    XuString commandTag;

    // Connection-level state.
    uint8_t transactionStatus = kTxIdle;
    uint8_t transactionErrorMode = 0;
    int64_t clientCodePage = 4; // ISO-8859-1 until the connect sets the client encoding

    // Pending server message.
    char pendingSqlState[6] = {};
    char pendingText[kPendingTextSize] = {};
    uint32_t pendingLength = 0;
    uint8_t pendingNotice = 0;
    int16_t pendingCode = -1;
    uint8_t pendingHasState = 0;
    uint8_t pendingFatal = 0; // FATAL or PANIC: the server ends the session, nothing follows

    // Spill store state (read by the statement's read-ahead).
    uint8_t storeHoldsData() const { return storeHoldsData_; }
    uint8_t markSet() const { return markSet_; }
    uint8_t replayMode() const { return replayMode_; }
    // Set after a malformed message; every later read fails.
    uint8_t isBroken() const { return broken_; }

private:
    friend int32_t parseErrorFields(ServerChannel *channel);

    int32_t ensureRoom(uint32_t n);
    int32_t sendRaw(const void *data, uint64_t n);
    int32_t receiveRaw(void *dst, uint64_t capacity, uint64_t *got);
    int32_t readHeaderBytes(uint8_t *dst, uint32_t n);
    int32_t protocolFault(uint8_t type, int64_t length);
    int32_t readPastMessage();
    int32_t parseCommandTag();
    int32_t handleCopyIn();
    int finishReply(ChannelConnection *connection, char *buffer, int64_t *length);
    void patchLength();
    int32_t flushSpilled();
    int32_t encodeInto(char *dst, uint64_t room, const char16_t *text, uint64_t units,
                       CodePageConverterSet *converters, uint64_t *written);
    void resetRead();
    int32_t readFixed(uint8_t *scratch, uint32_t n, const uint8_t **bytes);
    void discardStoreData();

    ChannelSocket *socket_;
    uint8_t *buffer_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t held_ = 0;
    uint32_t position_ = 0;

    uint8_t type_ = 0;
    uint32_t bodyLength_ = 0;
    uint32_t consumed_ = 0;
    uint8_t sentSinceRead_ = 0;
    uint8_t broken_ = 0; // a malformed message: the stream can no longer be followed

    // Outgoing batch.
    uint64_t running_ = 0;
    uint64_t messageStart_ = 0;
    uint64_t lengthStreamOffset_ = 0; // of the current message's length field
    uint64_t spilledOut_ = 0;         // bytes of the batch moved to the store
    uint8_t lengthWritten_ = 0;
    uint8_t lengthInAdvance_ = 0;
    uint8_t untyped_ = 0;

    XuString overflow_;

    BlkTmpFile *store_ = nullptr;
    uint64_t writeOffset_ = 0;
    uint64_t readOffset_ = 0;
    uint8_t storeHoldsData_ = 0;
    uint8_t markSet_ = 0;
    uint8_t replayMode_ = 0;
    struct SavedRead {
        uint32_t position;
        uint32_t consumed;
        uint32_t bodyLength;
        int64_t rowsAffected;
        int16_t columnCount;
        uint8_t resultsPending;
        uint8_t type;
    } saved_ = {};
};

// A channel on the socket with a buffer of that size; null after out of memory (posted).
ServerChannel *openServerChannel(ChannelSocket *socket, uint32_t bufferSize);

// Lending the wire. The connection's current channel for the statement (null: the connection
// itself); a statement that still has unread results keeps its channel, parked, and the
// connection gets a fresh one on the same socket. Null after message 1206.
ServerChannel *channelForStatement(ChannelConnection *connection, ChannelOwner *statement);
// 1 when the statement has no channel or gave it back; 0 when it keeps it with its remaining
// results read ahead into the spill store.
int parkUnreadResults(ChannelOwner *statement);
// Ends the statement's use of its channel: drains to ReadyForQuery (1 when that fails), deletes
// a parked channel, and rolls a failed transaction back.
int releaseStatementChannel(ChannelConnection *connection, ChannelOwner *statement);
