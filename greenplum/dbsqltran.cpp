/*
 * Turns transaction command codes and isolation levels into SQL text held in string literals, so
 * callers own and free nothing.
 */
#include "dbsqltran.h"

const char *transactionCommandText(int kind) {
    switch (kind) {
    case kTxnBegin:
        return "BEGIN";
    case kTxnCommit:
        return "COMMIT";
    default:
        return "ROLLBACK";
    }
}

// The levels are single bits: a mask such as 3 matches no case and gives null.
const char *isolationLevelText(uint32_t level) {
    switch (level) {
    case 1:
        return "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL READ UNCOMMITTED";
    case 2:
        return "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL READ COMMITTED";
    case 4:
        return "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL REPEATABLE READ";
    case 8:
        return "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL SERIALIZABLE";
    default:
        return nullptr;
    }
}
