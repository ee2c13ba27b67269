// Shared pieces of the statement tests: a statement whose database layer does nothing (no rows, no
// row count, parameters accepted and dropped), and the SQLSTATEs an error list holds.
#pragma once

#include <string>

#include "../odbc/odbctest.h"
#include "basestmt.h"

namespace stmttest {

class StubStatement : public BaseStatement {
public:
    explicit StubStatement(BaseConnection *c) : BaseStatement(c) {}
    int executeStatement() override { return 0; }
    int fetchRowFromServer(int *end) override {
        *end = 1;
        return 0;
    }
    int getServerColumnData(uint16_t, SQLSMALLINT, BaseOutString *) override { return 0; }
    int serverRowCount(int64_t *n) override {
        *n = 0;
        return 0;
    }
    int sendParameterValue(uint16_t, const void *, int64_t, int) override { return 0; }
};

inline std::string stateOf(XuError *e) {
    char16_t s[6];
    e->sqlState(s);
    return odbctest::narrow(s);
}

// The records' SQLSTATEs separated by spaces, "" when there are none.
inline std::string states(BaseErrorList *list) {
    std::string out;
    for (XUSIZE_T i = 0; i < list->count; ++i)
        out += (out.empty() ? "" : " ") + stateOf(list->XuErrorList::recordAt(i));
    return out;
}

} // namespace stmttest
