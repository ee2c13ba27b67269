// Running a statement on the server: the choice of protocol, the Bind batch of a prepared
// statement, the simple Query, and the walk over the replies up to the first data row.
#include <cstring>

#include "dbsqlconn.h"
#include "dbsqlstmt.h"
#include "dbsqltran.h"
#include "serverchannel.h"
#include "servermessages.h"

namespace {

// Fixed type numbers from the server's pg_type catalog. appendParameterValue uses them to pick the
// binary layout of a value.
constexpr uint32_t kOidChar = 18;
constexpr uint32_t kOidInt8 = 20;
constexpr uint32_t kOidInt2 = 21;
constexpr uint32_t kOidInt4 = 23;
constexpr uint32_t kOidFloat4 = 700;
constexpr uint32_t kOidFloat8 = 701;
constexpr uint32_t kOidBit = 1560;
constexpr uint32_t kOidVarbit = 1562;

// Parameters of this type are never sent to the server, so both the Bind batch and the count check
// in executeStatement leave them out.
constexpr int16_t kParamOutput = 4;

bool asyncPending(const DbSqlStatement *s) { return (s->flags1 & BaseStatement::kAsyncPending) != 0; }

void setAsyncPending(DbSqlStatement *s, int on) {
    if (on)
        s->flags1 |= BaseStatement::kAsyncPending;
    else
        s->flags1 &= ~BaseStatement::kAsyncPending;
}

void markDescribed(DbSqlStatement *s) { s->flags1 |= BaseStatement::kDescribed; }

bool isDescribed(const DbSqlStatement *s) { return (s->flags1 & BaseStatement::kDescribed) != 0; }

// BEGIN, COMMIT or ROLLBACK read through to ReadyForQuery; 0 or 1 after posting.
int sendTransactionCommand(ServerChannel *channel, DbSqlConnection *connection, int kind) {
    // The command words are plain ASCII, so widening each character is enough. The longest,
    // ROLLBACK, needs 8 of the 16 units, and no terminator is written because the length is passed
    // along.
    const char *text = transactionCommandText(kind);
    char16_t wide[16];
    XUSIZE_T n = 0;
    for (; text[n]; ++n)
        wide[n] = char16_t(text[n]);
    return channel->runCommand(connection, wide, n);
}

// ROLLBACK after a failure: what is left of the failed reply is read first, so that the
// ROLLBACK's own reply is the one read.
int rollbackOn(ServerChannel *channel, DbSqlConnection *connection) {
    // Nothing is drained when the channel already stands on a fully read ReadyForQuery; draining
    // then would wait for a reply that is not coming.
    if (!(channel->messageType() == kMsgReadyForQuery && channel->bodyRemaining() == 0) &&
        channel->drainToReadyForQuery())
        return 1;
    channel->clearPendingMessage();
    return sendTransactionCommand(channel, connection, kTxnRollback);
}

// Reads one message while honouring asynchronous polling: kChanStillExecuting is passed on
// untouched; any other answer ends the wait.
int32_t nextMessage(DbSqlStatement *s, ServerChannel *channel) {
    int32_t rc = channel->processNextMessage();
    if (rc == kChanStillExecuting && s->isAsynchronous())
        return rc;
    // While earlier results are being read ahead the flag is left alone, because the message
    // belongs to an execution that is already over.
    if (!s->isReadingAhead())
        setAsyncPending(s, 0);
    return rc;
}

// The value bytes of one parameter in its wire form.
int32_t appendParameterValue(ServerChannel *channel, const ValueSlot *slot) {
    // The protocol marks NULL by length -1 with no bytes behind it. An empty value has length 0,
    // so the two stay distinct.
    if (slot->nullFlag == -1)
        return channel->appendInt32(-1);
    if (slot->longSource) {
        // Streamed from the application: the length first, then every block in order.
        XuDataSource *source = slot->longSource;
        int32_t rc = channel->appendInt32(int32_t(slot->valueLength));
        if (rc)
            return rc;
        // The bit count is part of the value on the wire, and valueLength already includes its 4
        // bytes, as in the unstreamed case below.
        if (slot->formatCode == 1 && (slot->typeOid == kOidBit || slot->typeOid == kOidVarbit)) {
            rc = channel->appendInt32(int32_t(slot->size));
            if (rc)
                return rc;
        }
        // A statement can be executed more than once with the same source, so each send starts
        // from the beginning.
        if (source->rewind())
            return kChanError;
        for (;;) {
            const char *block = nullptr;
            int64_t length = 0;
            int32_t more = 0;
            if (source->nextBlock(&block, &length, &more))
                return kChanError;
            if (length > 0) {
                rc = channel->appendBytes(block, uint64_t(length));
                if (rc)
                    return rc;
            }
            // A last block that still brings bytes is sent and the source is asked once more; the
            // value ends at a call that has neither bytes nor more to come.
            if (!more && length == 0)
                return kChanOk;
            if (!more && !block)
                return kChanOk;
        }
    }
    const uint8_t *v = slot->value;
    uint64_t n = slot->valueLength;
    if (slot->formatCode == 1) {
        switch (slot->typeOid) {
        case kOidChar: {
            int32_t rc = channel->appendInt32(1);
            return rc ? rc : channel->appendBytes(v, 1);
        }
        case kOidInt2: {
            int16_t x;
            // The value buffer is a byte array with no promised alignment, so the number is copied
            // out and not read through a cast pointer.
            std::memcpy(&x, v, 2);
            int32_t rc = channel->appendInt32(2);
            return rc ? rc : channel->appendInt16(x);
        }
        case kOidInt4:
        // A float4 shares the int4 path: its 32 bits are moved unchanged, with no numeric
        // conversion. float8 does the same with int8 below.
        case kOidFloat4: {
            int32_t x;
            std::memcpy(&x, v, 4);
            int32_t rc = channel->appendInt32(4);
            return rc ? rc : channel->appendInt32(x);
        }
        case kOidInt8:
        case kOidFloat8: {
            int64_t x;
            std::memcpy(&x, v, 8);
            int32_t rc = channel->appendInt32(8);
            return rc ? rc : channel->appendInt64(x);
        }
        case kOidBit:
        case kOidVarbit: {
            // The value length counts the Int32 bit count written before the packed bits.
            int32_t rc = channel->appendInt32(int32_t(n));
            if (!rc)
                rc = channel->appendInt32(int32_t(slot->size));
            // For 10 bits the packed data takes 2 bytes and n is 6: length 6, bit count 10, then n
            // - 4 = 2 bytes. The test keeps a shorter n from wrapping around as an unsigned
            // number.
            return rc ? rc : channel->appendBytes(v, n >= 4 ? n - 4 : 0);
        }
        default:
            break;
        }
    }
    int32_t rc = channel->appendInt32(int32_t(n));
    return rc || n == 0 ? rc : channel->appendBytes(v, n);
}

// Bind, Execute, Close and Sync of the prepared statement, in one batch.
int32_t sendBindBatch(DbSqlStatement *s, ServerChannel *channel) {
    // The name's length includes its terminating zero (deallocateServerStatement subtracts it), so
    // appending these bytes also ends the string as the protocol requires.
    const char *name = s->serverName;
    uint32_t nameLength = s->serverNameLength;
    ValueSlotSet *params = &s->parameters;
    ValueSlotSet *columns = s->currentColumns;
    int16_t sent = 0;
    // Output parameters take no place in the message, so the counts announced below have to come
    // from this number and not from params->count.
    for (int16_t i = 0; i < params->count; ++i)
        if (params->slots[i].parameterType != kParamOutput)
            ++sent;
    int allTextParams = s->textParameterCount >= sent;
    int16_t columnCount = int16_t(s->resultColumns);
    int allTextColumns = s->textResultColumnCount == columnCount;

    channel->startMessage(kMsgBind);
    // The portal gets the same name as the prepared statement, so the name goes out twice: first
    // the portal, then the statement.
    int32_t rc = channel->appendBytes(name, nameLength);
    if (!rc)
        rc = channel->appendBytes(name, nameLength);
    // A format count of 0 tells the server that every parameter is text. Otherwise one code per
    // sent parameter follows, and the count must match the loop below exactly.
    if (!rc)
        rc = channel->appendInt16(allTextParams ? 0 : sent);
    for (int16_t i = 0; !rc && !allTextParams && i < params->count; ++i) {
        const ValueSlot *slot = &params->slots[i];
        if (slot->parameterType != kParamOutput)
            rc = channel->appendInt16(slot->formatCode == 1 ? 1 : 0);
    }
    if (!rc)
        rc = channel->appendInt16(sent);
    for (int16_t i = 0; !rc && i < params->count; ++i) {
        const ValueSlot *slot = &params->slots[i];
        if (slot->parameterType != kParamOutput)
            rc = appendParameterValue(channel, slot);
    }
    if (!rc)
        rc = channel->appendInt16(allTextColumns ? 0 : columnCount);
    for (int16_t i = 0; !rc && !allTextColumns && i < columnCount && i < columns->count; ++i)
        rc = channel->appendInt16(columns->slots[i].formatCode);

    if (!rc)
        rc = channel->beginMessage(kMsgExecute);
    if (!rc)
        rc = channel->appendBytes(name, nameLength);
    // The row limit of Execute; 0 means no limit.
    if (!rc)
        rc = channel->appendInt32(int32_t(uint32_t(s->attributes[kAttrMaxRows])));
    if (!rc)
        rc = channel->beginMessage(kMsgClose);
    // 'P' closes the portal and leaves the prepared statement alive. A named portal cannot be
    // bound again while it is open, so a repeated execution inside one transaction would fail
    // without this.
    if (!rc)
        rc = channel->appendByte('P');
    if (!rc)
        rc = channel->appendBytes(name, nameLength);
    // Sync makes the server answer with ReadyForQuery, and after an error the server discards
    // messages up to it. Readers of the reply rely on that end mark.
    if (!rc)
        rc = channel->beginMessage(kMsgSync);
    return rc ? rc : channel->flushMessages();
}

// With ESVQBF on, the formats of the result columns are decided once per description.
void decideResultFormats(DbSqlStatement *s, DbSqlConnection *connection) {
    // Without binary transfer the text count equals the column count, and sendBindBatch then sends
    // no format codes for the result.
    if (!connection->binaryTransfer) {
        s->textResultColumnCount = int16_t(s->resultColumns);
        return;
    }
    // -1 means not decided yet. Any other value is kept for later executions, so a new description
    // has to set it back to -1.
    if (s->textResultColumnCount != -1)
        return;
    s->textResultColumnCount = 0;
    ValueSlotSet *columns = s->currentColumns;
    for (int16_t i = 0; i < columns->count; ++i) {
        ValueSlot *slot = &columns->slots[i];
        if (slot->valueClass == kValueText)
            slot->valueClass = resultFormatForOid(s, slot->typeOid, connection, slot->typeModifier);
        // Text and bit classes are requested as text, all others as binary. If one of three
        // columns is binary, the count ends at 2, differs from the 3 columns, and the batch lists
        // a code for each.
        slot->formatCode = (slot->valueClass == kValueText || slot->valueClass == kValueBit) ? 0 : 1;
        if (slot->formatCode == 0)
            ++s->textResultColumnCount;
    }
}

// A {? = call ...} text reads "SELECT * FROM ?," and the call: the return-value marker (never
// substituted) and its comma give way to blanks, so the server sees the call alone.
void blankReturnValueMarker(XuStringW *t) {
    constexpr XUSIZE_T kPrefix = 14; // "SELECT * FROM "
    XUSIZE_T i = kPrefix;
    while (i < t->length && t->text[i] == u' ')
        ++i;
    // The text is changed in place, so a repeated execution meets it again. The marker is blank by
    // then, the scan stops at the call's name, and nothing more is changed.
    if (i >= t->length || t->text[i] != u'?')
        return;
    XUSIZE_T comma = i + 1;
    while (comma < t->length && t->text[comma] == u' ')
        ++comma;
    if (comma >= t->length || t->text[comma] != u',')
        return;
    // In "SELECT * FROM ?,f(1)" the marker is at 14 and the comma at 15. Writing blanks over them
    // keeps the length, so nothing has to be moved.
    t->text[i] = u' ';
    t->text[comma] = u' ';
}

// The text a simple Query sends: the literal-mode text, or the statement's own.
void queryTextToSend(DbSqlStatement *s, const char16_t **text, XUSIZE_T *units) {
    // The pointers handed back refer to the statement's own text, so that text must stay unchanged
    // until it has been sent.
    if (s->literalMode && s->nativeText && s->nativeText->text) {
        XuStringW *t = s->nativeText;
        if (s->callKind == 3)
            blankReturnValueMarker(t);
        *text = t->text;
        *units = t->length;
        return;
    }
    *text = s->queryText.text ? s->queryText.text : u"";
    *units = s->queryText.length;
}

// The first reply of a prepared statement; one without result columns is read up to its
// CommandComplete.
int readExtendedReply(DbSqlStatement *s, ServerChannel *channel, int *stillExecuting) {
    DbSqlConnection *connection = s->dbConnection();
    *stillExecuting = 0;
    int32_t rc = nextMessage(s, channel);
    if (rc == kChanStillExecuting && s->isAsynchronous()) {
        *stillExecuting = 1;
        return 0;
    }
    int bindComplete = rc == kChanOk && channel->messageType() == kMsgBindComplete;
    // Any first reply other than BindComplete closes the result at once, which leads to the error
    // handling below. After BindComplete a statement with columns leaves its rows unread for the
    // fetches.
    s->setResultsComplete(!bindComplete);
    if (bindComplete && s->resultColumns == 0) {
        for (;;) {
            rc = channel->processNextMessage();
            if (rc == kChanOk && channel->pendingNotice) {
                // Posting reads on behind the notice: what follows may already be the end.
                if (postServerMessages(connection, kCodeGeneralWarning, 2, channel) == 60) {
                    s->setResultsComplete(1);
                    return 1;
                }
                if (channel->messageType() != kMsgCommandComplete)
                    continue;
                rc = kChanCommandComplete;
            }
            // An empty query has no CommandComplete; its EmptyQueryResponse ends the wait instead.
            if (rc == kChanOk && channel->messageType() != kMsgEmptyQueryResponse)
                continue; // NoData, ParameterStatus
            break;
        }
        if (rc == kChanCommandComplete || rc == kChanOk) {
            // rc is still kChanOk only when the loop ended at an EmptyQueryResponse, which carries
            // no row count, so -1 is stored.
            s->rowsAffected = rc == kChanOk ? -1 : channel->rowsAffected;
            channel->resultsPending = 0;
            rc = kChanOk;
        }
        s->setResultsComplete(1);
    }
    if (s->resultsComplete()) {
        if (!channel->pendingNotice) {
            // Covers a broken transport, a timeout or a channel error for which no server notice
            // is pending. A pending notice takes the other branch, where only severity 60 makes
            // the execution fail.
            if (rc == kChanTransportFailed || rc == kChanTimedOut || rc == kChanError) {
                postServerMessages(connection, kCodeGeneralError, 60, channel);
                return 1;
            }
        } else if (postServerMessages(connection, kCodeGeneralWarning, 2, channel) == 60) {
            return 1;
        }
    }
    if (rc != kChanOk) {
        postServerMessages(connection, kCodeGeneralError, 60, channel);
        return 1;
    }
    if (bindComplete && s->resultColumns == 0) {
        // One portal gives one result: its CloseComplete and ReadyForQuery follow at once, and
        // reading them now lets the channel go back to the connection.
        do
            rc = channel->processNextMessage();
        while (rc == kChanOk && !channel->pendingNotice);
        // The loop should end at ReadyForQuery. If a notice stopped it instead, that is posted as
        // a warning and the execution still succeeds; a remaining ReadyForQuery is picked up later
        // by holdsUnreadReplies.
        if (rc != kChanReadyForQuery) {
            postServerMessages(connection, kCodeGeneralError, channel->pendingNotice ? 2 : 60, channel);
            if (rc != kChanOk)
                return 1;
        }
    }
    return 0;
}

// A statement whose reply is complete and whose ReadyForQuery has already arrived gives the
// channel back at once, so the connection's next query needs no fresh channel.
void releaseIfFinished(DbSqlStatement *s, ServerChannel *channel) {
    if (!s->resultsComplete() || s->resultColumns != 0 || s->isReadingAhead())
        return;
    // Only a message that has already arrived is read here, so finishing a statement never waits
    // on the network.
    if (channel->messageType() != kMsgReadyForQuery && channel->nextBufferedType() == kMsgReadyForQuery) {
        if (channel->processNextMessage() != kChanReadyForQuery)
            return;
    }
    if (channel->messageType() == kMsgReadyForQuery) {
        channel->resultsPending = 0;
        s->setMoreResults(0);
        if (!channel->replayMode())
            parkUnreadResults(s);
    }
}

} // namespace

int postStatementServerMessages(DbSqlStatement *statement, uint16_t code, int severity,
                                ServerChannel *channel) {
    return postServerMessages(statement->dbConnection(), code, severity, channel);
}

// --- execution -------------------------------------------------------------------------------------

int DbSqlStatement::executeStatement() {
    DbSqlConnection *c = dbConnection();
    commitExpected = 0;
    endOfDataLatch = 0;
    if (keysetState == 5) {
        // A refused keyset cursor is reported once; the statement runs as a static one.
        postWarningCode(kErrOptionValueChanged);
        keysetState = 0;
    }
    int began = 0;
    int failed = 0;
    ServerChannel *channel = statementChannel();
    // With asynchronous polling this method is called again for the same execution. The pending
    // flag says that the request is already out, so a repeated call goes straight to the reading
    // part and must not send again.
    if (!asyncPending(this)) {
        // Replies to an earlier request have to be read first, or they would be taken for the
        // answer to this one.
        if (holdsUnreadReplies() && drainPendingResults())
            return 1;
        if (callKind && preparedNameState == 0) {
            // A call whose preparation waited for its parameter values.
            if (prepareStatementW(queryText.text, int64_t(queryText.length)))
                return 1;
            for (int16_t i = 0; i < parameters.count; ++i) {
                ValueSlot *slot = &parameters.slots[i];
                if (sendParameterValue(uint16_t(i + 1), slot->value, int64_t(slot->valueLength), 0))
                    return 1;
            }
            int16_t outputs = 0;
            for (int16_t i = 0; i < parameters.count; ++i)
                if (parameters.slots[i].parameterType == kParamOutput)
                    ++outputs;
            // The server counts only the parameters it receives. With 3 parameters, 1 of them
            // output, it must have reported 2; any other number stops the execution before
            // anything is bound.
            if (parameters.count != serverParameterCount + outputs) {
                postErrorCode(95);
                return 1;
            }
        }
        channel = channelForStatement(c, this);
        if (!channel)
            return 1;
        if (preparedNameState == 1) {
            if (callKind) {
                // A cursor that a function returns closes with its transaction. Under autocommit
                // the call is therefore wrapped in a transaction of its own, unless one is already
                // open.
                if (c->fetchRefCursorAutoCommit && channel->transactionStatus == kTxIdle) {
                    if (sendTransactionCommand(channel, c, kTxnBegin))
                        return 1;
                    began = 1;
                }
                if (savedCallColumns.count) {
                    ValueSlotSet own = ownColumns;
                    ownColumns = savedCallColumns;
                    savedCallColumns = own;
                }
                resultColumns = uint16_t(currentColumns->count);
                // Makes the text count equal to the column count, so a call's results are all
                // requested as text.
                textResultColumnCount = currentColumns->count;
            } else {
                decideResultFormats(this, c);
            }
            int32_t rc = sendBindBatch(this, channel);
            if (rc) {
                postServerMessages(c, kCodeGeneralError, 60, channel);
                // A BEGIN sent above must not stay open after a failed send, or later statements
                // would run inside it.
                if (began)
                    rollbackOn(channel, c);
                return 1;
            }
        } else {
            const char16_t *text;
            XUSIZE_T units;
            queryTextToSend(this, &text, &units);
            if (callKind && c->fetchRefCursorAutoCommit && channel->transactionStatus == kTxIdle) {
                // BEGIN travels in the same message as the call, which saves a round trip. The
                // server answers it with a CommandComplete of its own.
                XuStringW batch;
                int32_t rc = batch.initCopy(u"BEGIN;", 6) || batch.append(text, units) ? kChanOutOfMemory : 0;
                if (!rc)
                    rc = channel->sendQueryMessage(batch.text, batch.length, c->converters());
                if (!rc) {
                    channel->transactionStatus = kTxInBlock;
                    // Reads the answer to BEGIN only. The reply of the call itself is read further
                    // down, like that of any simple query.
                    if (readCommandResponses(this))
                        rc = kChanError;
                } else {
                    postServerMessages(c, kCodeGeneralError, 60, channel);
                }
                if (rc) {
                    rollbackOn(channel, c);
                    return 1;
                }
                began = 2;
            } else {
                int32_t rc = channel->sendQueryMessage(text, units, c->converters());
                if (rc) {
                    postServerMessages(c, kCodeGeneralError, 60, channel);
                    return 1;
                }
            }
        }
        setMoreResults(1);
        // The request is out and the caller polls by executing again. A call that opened its own
        // transaction does not return here, because its COMMIT or ROLLBACK has to follow in this
        // same run.
        if (isAsynchronous() && began == 0) {
            setResultsComplete(0);
            setAsyncPending(this, 1);
            return 0;
        }
    } else if (!channel) {
        // The channel was lost while an answer was awaited. Clearing the flag lets the next
        // execution start afresh and not poll for ever.
        setAsyncPending(this, 0);
        return 1;
    }

    // Reading.
    if (preparedNameState == 1) {
        int still = 0;
        failed = readExtendedReply(this, channel, &still);
        if (still)
            return 0;
    } else {
        failed = readCommandResponses(this);
        // The reader returns 0 both when it is done and when the server is still working; the
        // pending flag tells the two apart.
        if (!failed && asyncPending(this))
            return 0;
    }
    if (callKind) {
        int flag = began != 0;
        if (fetchRefCursors(this, &flag))
            failed = 1;
        // If the flag comes back as 0, the transaction is no longer this method's to end, and the
        // COMMIT below is skipped.
        if (!flag)
            began = 0;
    }
    inOutParameterCount = outParameterCount = inParameterCount = 0;

    if (began) {
        if (!failed) {
            ServerChannel *own = channelForStatement(c, nullptr);
            if (!own || sendTransactionCommand(own, c, kTxnCommit))
                failed = 1;
        }
        // Also reached when the COMMIT itself failed. The statement may have given up its channel
        // by then, so the connection's current one serves as a fallback.
        if (failed) {
            ServerChannel *own = statementChannel() ? statementChannel() : c->currentChannel();
            if (own)
                rollbackOn(own, c);
            return 1;
        }
        return 0;
    }
    // An error can follow right behind the row description. Looking for it now reports it from the
    // execution and not from the first fetch.
    if (!resultsComplete() && !channel->pendingNotice && !failed && checkQueuedError(this))
        failed = 1;
    if (!failed)
        releaseIfFinished(this, channel);
    return failed;
}

// --- replies ---------------------------------------------------------------------------------------

int readCommandResponses(DbSqlStatement *s) {
    DbSqlConnection *c = s->dbConnection();
    ServerChannel *channel = s->statementChannel();
    if (!channel)
        return 1;
    // Allows one retry only: if the original text is refused too, its errors are posted and the
    // method fails.
    int resent = 0;
    for (;;) {
        int32_t rc = channel->processNextMessage();
        if (rc == kChanStillExecuting && s->isAsynchronous())
            return 0;
        if (!s->isReadingAhead())
            setAsyncPending(s, 0);
        // Taken as complete until a row description proves otherwise; that branch sets it back to
        // 0.
        s->setResultsComplete(1);
        int description = 0;
        if (rc == kChanOk || rc == kChanCommandComplete) {
            // While reading ahead, the replies belong to the previous execution and must not
            // overwrite the statement's column count and row count.
            if (!s->isReadingAhead()) {
                markDescribed(s);
                s->resultColumns = 0;
                s->rowsAffected = channel->rowsAffected;
            }
            if (rc == kChanOk && channel->messageType() == kMsgParameterStatus) {
                channel->skipRestOfMessage();
                continue;
            }
        } else if (rc == kChanRowDescription) {
            description = 1;
        } else if (rc == kChanReadyForQuery) {
            return 0;
        } else {
            if (s->savedText.length && !resent && !s->isReadingAhead()) {
                // The text with " LIMIT n" appended was refused: the original text once more,
                // and the first attempt's errors are not reported.
                resent = 1;
                channel->clearPendingMessage();
                // The refused query's ReadyForQuery has to be consumed before the original text
                // goes out, or it would be taken for the end of the second reply.
                if (channel->drainToReadyForQuery() == 0 &&
                    channel->sendQueryMessage(s->savedText.text, s->savedText.length, c->converters()) == 0)
                    continue;
                postServerMessages(c, kCodeGeneralError, 60, channel);
                return 1;
            }
            // Errors in results that nobody will fetch are dropped, so the drain can go on to the
            // end.
            if (s->isReadingAhead())
                return 0;
            markDescribed(s);
            s->resultColumns = 0;
            postServerMessages(c, kCodeGeneralError, 60, channel);
            return 1;
        }
        if (!description && channel->pendingNotice) {
            // Posting reads on behind the notice: the message after it is then the current one.
            if (postServerMessages(c, kCodeGeneralWarning, 2, channel) == 60)
                return 1;
            if (channel->messageType() == kMsgRowDescription)
                description = 1;
            else if (channel->messageType() == kMsgCommandComplete && !s->isReadingAhead())
                s->rowsAffected = channel->rowsAffected;
            else if (channel->messageType() == kMsgNoticeResponse ||
                     channel->messageType() == kMsgParameterStatus)
                continue;
        }
        // Read-ahead passes over the whole result. Otherwise the method stops after the
        // description and leaves the rows for the fetches; -1 stands for a row count not known
        // yet.
        if (description) {
            if (s->isReadingAhead()) {
                if (channel->readToCompletion())
                    return 1;
            } else {
                s->setResultsComplete(0);
                s->resultColumns = uint16_t(channel->columnCount);
                s->rowsAffected = -1;
                if (readRowDescription(s))
                    return 1;
                // A statement prepared under a server name already has its column descriptions, so
                // only the others build them from this reply.
                if (s->preparedNameState != 1 && describeResultColumns(s))
                    return 1;
            }
        }
        markDescribed(s);
        return 0;
    }
}

// Looks for an error or notice queued behind the current message, and returns 1 only if it ends
// the result. A mere warning is posted and the result stays open.
int checkQueuedError(DbSqlStatement *s) {
    DbSqlConnection *c = s->dbConnection();
    ServerChannel *channel = s->statementChannel();
    if (!channel)
        return 0;
    int next = channel->nextBufferedType();
    if (next != kMsgErrorResponse && next != kMsgNoticeResponse)
        return 0;
    // Only the message right behind the current one is looked at: the rest of the row stays.
    if (channel->bodyRemaining() && channel->skipRestOfMessage())
        return 0;
    int32_t rc = channel->processNextMessage();
    if (rc != kChanOk) {
        postServerMessages(c, kCodeGeneralError, 60, channel);
    } else if (postServerMessages(c, kCodeGeneralWarning, 2, channel) != 60) {
        return 0;
    }
    s->setResultsComplete(1);
    return 1;
}

int DbSqlStatement::holdsUnreadReplies() {
    // A parameter value sent for this execution clears more-results, while a ReadyForQuery of
    // the last one may still be unread: a new request must not meet that old reply.
    ServerChannel *held = statementChannel();
    if (held && held->resultsPending &&
        !(held->messageType() == kMsgReadyForQuery && held->bodyRemaining() == 0))
        setMoreResults(1);
    return ChannelOwner::moreResults();
}

int DbSqlStatement::drainPendingResults() {
    // In this mode nextResult skips rows without decoding them, and readCommandResponses leaves
    // the statement's own counts alone. Both ways out must switch it off again, or the next
    // execution's replies would be skipped as well.
    setReadingAhead(1);
    while (ChannelOwner::moreResults()) {
        int noMore = 0;
        if (nextResult(&noMore)) {
            setReadingAhead(0);
            return 1;
        }
        if (noMore)
            break;
    }
    setMoreResults(0);
    setReadingAhead(0);
    return 0;
}

// Moves past the current result to the next reply. *noMore starts as 1 and turns 0 only where
// another result, or a queued error or notice of one, has been found. The return value reports
// failure separately, so a caller needs both.
int DbSqlStatement::nextResult(int *noMore) {
    if (!noMore)
        return 1;
    *noMore = 1;
    ServerChannel *channel = statementChannel();
    // The next reply lies behind the rows still unread. Read-ahead passes over them in one go;
    // otherwise they are decoded one by one until no row is left.
    while (!resultsComplete()) {
        if (isReadingAhead() || !channel) {
            setResultsComplete(1);
            if (channel && channel->readToCompletion())
                return 1;
            break;
        }
        int16_t noRow = 0;
        if (decodeDataRow(this, &noRow))
            return 1;
        if (noRow)
            break;
    }
    // ReadyForQuery ends the whole reply. Reading on would wait for a message the server does not
    // send until the next request.
    if (!channel || channel->messageType() == kMsgReadyForQuery)
        return 0;
    int answer = readCommandResponses(this);
    if (answer)
        return 1;
    // An expected COMMIT answers a command the application did not send as a result of its own, so
    // it is passed over. The flag is cleared before reading on, so one expectation skips one
    // reply.
    while (commitExpected && channel->messageType() == kMsgCommandComplete &&
           channel->commandTag.length >= 6 && std::memcmp(channel->commandTag.text, "COMMIT", 6) == 0) {
        commitExpected = 0;
        answer = readCommandResponses(this);
        if (answer)
            return 1;
    }
    if (!resultsComplete() && !channel->pendingNotice) {
        if (checkQueuedError(this)) {
            *noMore = 0;
            return 1;
        }
        if (channel->pendingNotice) {
            *noMore = 0;
            return answer;
        }
    }
    if (channel->resultsPending) {
        *noMore = 0;
        return answer;
    }
    // The execution is over.
    if (channel->replayMode()) {
        DbSqlConnection *c = dbConnection();
        // The connection's own channel is only detached from the statement, since the connection
        // goes on using it; any other one is freed here. The statement's pointer is cleared in
        // both cases.
        if (c->currentChannel() == channel)
            channel->owner = nullptr;
        else
            delete channel;
        setStatementChannel(nullptr);
    } else if (!isReadingAhead()) {
        parkUnreadResults(this);
    }
    return 0;
}

// Gives -1 for a result with rows, as set when its description was read.
int DbSqlStatement::serverRowCount(int64_t *count) {
    *count = rowsAffected;
    return 0;
}

int DbSqlStatement::describeResult() {
    if (isDescribed(this))
        return 0;
    // Only a SELECT is run to learn its columns. Anything else is described as having none, so
    // that asking for a description does not change data.
    if (statementKind != kStmtSelect) {
        markDescribed(this);
        resultColumns = 0;
        return 0;
    }
    // The query really runs on the server here. On failure the described flag is taken back, so a
    // later call tries again.
    if (executeStatement()) {
        flags1 &= ~kDescribed;
        return 1;
    }
    return 0;
}

// Frees the prepared statement on the server, if one was made under this name. The name is cleared
// even when that fails, so the command is not tried twice, and the columns are emptied in every
// case.
int deallocateServerStatement(DbSqlStatement *s) {
    int answer = 0;
    if (s->serverName[0] && s->preparedNameState == 1) {
        DbSqlConnection *c = s->dbConnection();
        ServerChannel *channel = channelForStatement(c, s);
        if (!channel) {
            answer = 1;
        } else {
            // The quotes keep the name's case and also separate it from the keyword, so no blank
            // is needed. The 40 bytes hold 11 for the opening text, up to 27 for the name, the
            // closing quote and the zero.
            char text[40] = "DEALLOCATE\"";
            size_t n = std::strlen(text);
            // serverNameLength counts the terminating zero, which must not land inside the quotes.
            std::memcpy(text + n, s->serverName, s->serverNameLength - 1u);
            n += s->serverNameLength - 1u;
            text[n++] = '"';
            text[n] = 0;
            if (channel->sendQueryMessageNarrow(text, n) || channel->drainToReadyForQuery())
                answer = 1;
            if (!answer) {
                s->setResultsComplete(1);
                channel->resultsPending = 0;
                parkUnreadResults(s);
            }
        }
        s->serverName[0] = 0;
    }
    s->ownColumns.count = 0;
    return answer;
}

// --- procedure calls with ref cursors: hook points -----------------------------------------------

int fetchRefCursors(DbSqlStatement *, int *) { return 0; }

int sendQueuedCommands(DbSqlStatement *statement) {
    statement->queuedText.length = 0;
    return 0;
}
