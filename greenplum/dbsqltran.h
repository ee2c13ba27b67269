// Transaction commands and isolation levels of the Greenplum connection.
#pragma once

#include "xutypes.h"

enum DbSqlTransactionCommand : int { kTxnBegin = 1, kTxnCommit = 2, kTxnRollback = 4 };

// "BEGIN" for 1, "COMMIT" for 2, "ROLLBACK" for any other kind.
const char *transactionCommandText(int kind);
// The SET SESSION CHARACTERISTICS text of an ODBC isolation level (1, 2, 4, 8); null otherwise.
const char *isolationLevelText(uint32_t level);

// The warning text and native error (25P02 read in base 36) of a COMMIT the server answered with
// ROLLBACK.
inline constexpr const char *kServerRolledBackText = "Server ROLLBACK due to failed transaction.";
inline constexpr int64_t kNativeFailedTransaction = 3624914;
