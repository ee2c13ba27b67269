// Server ErrorResponse and NoticeResponse messages: composing the pending message, mapping the
// server's SQLSTATE to an internal error code, and posting pending messages as diagnostics.
#pragma once

#include <cstdint>

class ChannelConnection;
class ServerChannel;
class XuError;

// Internal error code of a server SQLSTATE (5 characters); 0 when the table has no row.
int16_t errorCodeForSqlState(const char *state);
// The SQLSTATE read as a base-36 number ("25P02" is 3624914); 0 for a text that is no SQLSTATE.
int64_t nativeErrorForSqlState(const char *state);

// For a current 'E' or 'N' message: composes the pending message from its body (at most 3,996
// bytes are examined, the rest skipped). The message length (body + 4); -1 when the body could
// not be read; 0 for any other message type.
int32_t parseErrorFields(ServerChannel *channel);
// Pending code and class from the pending SQLSTATE. An ErrorResponse is always of error class;
// a NoticeResponse is an error only for codes of 21 and above.
void mapSqlStateToErrorNumber(ServerChannel *channel, int errorResponse);

// Posts the one pending message: a warning for severity 2, else an error; the pending code, or
// the default when it is 0. With allowRollback, a 25P02 under TransactionErrorBehavior 1 rolls
// the open transaction back (only safe once the reply has been read). 0, or 1 when nothing was
// pending.
int postServerMessage(ChannelConnection *connection, ServerChannel *channel, uint16_t defaultCode,
                      int severity, int allowRollback);
// Posts every pending message, reading on while messages of notice class follow; 0 or the
// severity.
int postServerMessages(ChannelConnection *connection, uint16_t defaultCode, int severity,
                       ServerChannel *channel);
// postServerMessages with severity 60.
int postChannelMessages(ChannelConnection *connection, ServerChannel *channel, uint16_t defaultCode);

// Posting by internal code on the thread's current list: the message number's text, or that of
// code + 149 when the number is 0.
XuError *postCodeMessage(uint16_t code, uint16_t messageNumber, int warning);
XuError *postCodeTextW(uint16_t code, int64_t nativeError, const char16_t *text, int warning);
