// Shared pieces of the statement tests: a statement whose database layer does nothing (no rows, no
// row count, parameters accepted and dropped), and the SQLSTATEs an error list holds.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "../odbc/odbctest.h"
#include "basedsc.h"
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

using Row = std::vector<std::optional<std::string>>;

// Text rows in memory, read forward row by row; the tests count the reads that reach this layer.
class MemoryStatement : public BaseStatement {
public:
    explicit MemoryStatement(BaseConnection *c) : BaseStatement(c) {}
    int executeStatement() override { return 0; }
    int fetchRowFromServer(int *end) override {
        ++serverFetches;
        *end = next >= rows.size();
        if (!*end)
            current = next++;
        return 0;
    }
    int getServerColumnData(uint16_t column, SQLSMALLINT cType, BaseOutString *out) override {
        ++columnReads;
        const std::optional<std::string> &v = rows[current][column - 1];
        if (!v)
            return out->writeNull(terminatorWidthForCType(connection->wideCodePage, cType));
        return convertFetchedValue(column, cType, out, v->data(), v->size(), VC_TEXT);
    }
    int serverRowCount(int64_t *n) override {
        *n = int64_t(rows.size());
        return 0;
    }
    int sendParameterValue(uint16_t, const void *, int64_t, int) override { return 0; }

    // Opens a result over the rows with the given column types, all of the given length.
    void openRows(const std::vector<int16_t> &types, std::vector<Row> data, int64_t length) {
        rows = std::move(data);
        next = current = 0;
        ASSERT_EQ(ird->setCount(types.size()), 0);
        for (size_t i = 0; i < types.size(); ++i) {
            auto *r = static_cast<BaseIRDRecord *>(ird->record(i + 1));
            r->type = types[i];
            r->length = length;
            r->octetLength = length;
            r->precision = int16_t(length);
            r->codePage = 106;
            r->nullable = SQL_NULLABLE;
        }
        resultColumns = uint16_t(types.size());
        state = kStateCursorOpen;
        resetFetchState();
    }

    std::vector<Row> rows;
    size_t next = 0, current = 0;
    int serverFetches = 0, columnReads = 0;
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
