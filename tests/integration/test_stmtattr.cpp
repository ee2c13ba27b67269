// Statement attributes, scroll options and cursor names through the Driver Manager: values the
// driver replaces by weaker ones, capped and refused values, whole 64-bit reads, the row number of
// the current row and the cursor names of the connection's statements.
#include "odbcharness.h"

#include <gtest/gtest.h>

#include <string>

using namespace gptest;

namespace {

// Adds short wrappers for attributes and cursor names to the connection and statement that
// StatementTest provides. The wrappers take the statement as an argument, so tests can use several
// on one connection.
class StmtAttr : public StatementTest {
protected:
    void TearDown() override {
        // Extra statements belong to the connection, so they are freed before the base class tears
        // down.
        for (SQLHSTMT s : extra)
            SQLFreeHandle(SQL_HANDLE_STMT, s);
        StatementTest::TearDown();
    }
    // The caller owns the handle and puts it in extra to have it freed. On failure the result is a
    // null handle and the test is already marked as failed.
    SQLHSTMT allocate() {
        SQLHSTMT s = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, conn.dbc(), &s), SQL_SUCCESS);
        return s;
    }
    // For integer attributes ODBC takes the value itself in the pointer argument, not an address,
    // hence the cast.
    SQLRETURN set(SQLHSTMT s, SQLINTEGER attribute, SQLULEN value) {
        return SQLSetStmtAttrW(s, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
    }
    // Read into a variable full of ones: every byte of the SQLULEN must be written.
    SQLULEN get(SQLHSTMT s, SQLINTEGER attribute) {
        // If only the low 32 bits of a 64-bit value were written, a 5 would read back as
        // 0xFFFFFFFF00000005 on a little-endian machine and not match.
        SQLULEN v = ~SQLULEN(0);
        EXPECT_EQ(SQLGetStmtAttrW(s, attribute, &v, 0, nullptr), SQL_SUCCESS)
            << all(diagnostics(SQL_HANDLE_STMT, s));
        return v;
    }
    std::string state(SQLHSTMT s) { return firstStateOf(s); }
    // A failure ends only this helper, not the test that called it, so the fetch after it still
    // runs.
    void exec(SQLHSTMT s, const std::string &sql) {
        ASSERT_TRUE(SQL_SUCCEEDED(execDirect(s, sql))) << all(diagnostics(SQL_HANDLE_STMT, s));
    }
    // Returns an empty string when the call fails; tests that care about the code itself pass rc.
    // The buffer size is counted in characters, not bytes.
    std::string cursorName(SQLHSTMT s, SQLRETURN *rc = nullptr) {
        SQLWCHAR name[64] = {};
        SQLSMALLINT length = -1;
        SQLRETURN r = SQLGetCursorNameW(s, name, 64, &length);
        if (rc)
            *rc = r;
        return SQL_SUCCEEDED(r) ? toUtf8(name) : "";
    }
    SQLRETURN setName(SQLHSTMT s, const std::string &name) {
        std::u16string n = toU16(name);
        return SQLSetCursorNameW(s, w(n), SQL_NTS);
    }
    std::vector<SQLHSTMT> extra;
};

TEST_F(StmtAttr, CursorTypesTheServerDoesNotOfferAreReplacedWithAWarning) {
    SQLUINTEGER options = 0;
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLGetInfoW(conn.dbc(), SQL_SCROLL_OPTIONS, &options, sizeof options, nullptr)));
    ASSERT_FALSE(options & (SQL_SO_DYNAMIC | SQL_SO_MIXED)) << "the driver offers no dynamic cursor";
    // The expectation follows what the driver reports: keyset-driven if offered, otherwise static,
    // otherwise forward-only.
    SQLULEN expected = (options & SQL_SO_KEYSET_DRIVEN) ? SQL_CURSOR_KEYSET_DRIVEN
                       : (options & SQL_SO_STATIC)      ? SQL_CURSOR_STATIC
                                                        : SQL_CURSOR_FORWARD_ONLY;
    EXPECT_EQ(set(stmt, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC), SQL_SUCCESS_WITH_INFO);
    // Read before get(), whose own call on the statement would replace the diagnostic.
    EXPECT_EQ(state(stmt), "01S02");
    EXPECT_EQ(get(stmt, SQL_ATTR_CURSOR_TYPE), expected);
    EXPECT_EQ(set(stmt, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY), SQL_SUCCESS);
    EXPECT_EQ(get(stmt, SQL_ATTR_CURSOR_TYPE), SQLULEN(SQL_CURSOR_FORWARD_ONLY));
}

TEST_F(StmtAttr, ScrollOptionsSetCursorTypeConcurrencyAndRowset) {
    SQLUINTEGER options = 0, concurrency = 0;
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLGetInfoW(conn.dbc(), SQL_SCROLL_OPTIONS, &options, sizeof options, nullptr)));
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLGetInfoW(conn.dbc(), SQL_SCROLL_CONCURRENCY, &concurrency, sizeof concurrency, nullptr)));
    ASSERT_TRUE(concurrency & SQL_SCCO_READ_ONLY);
    EXPECT_EQ(SQLSetScrollOptions(stmt, SQL_CONCUR_READ_ONLY, SQL_SCROLL_FORWARD_ONLY, 7), SQL_SUCCESS)
        << all(diagnostics(SQL_HANDLE_STMT, stmt));
    // One rowset size must show under both attributes: SQL_ROWSET_SIZE, which SQLExtendedFetch
    // uses, and SQL_ATTR_ROW_ARRAY_SIZE.
    EXPECT_EQ(get(stmt, SQL_ROWSET_SIZE), 7u);
    EXPECT_EQ(get(stmt, SQL_ATTR_ROW_ARRAY_SIZE), 7u);
    EXPECT_EQ(get(stmt, SQL_ATTR_CURSOR_TYPE), SQLULEN(SQL_CURSOR_FORWARD_ONLY));
    // Unlike setting SQL_ATTR_CURSOR_TYPE, where a dynamic cursor is replaced with a warning, this
    // call refuses it outright.
    EXPECT_EQ(SQLSetScrollOptions(stmt, SQL_CONCUR_READ_ONLY, SQL_SCROLL_DYNAMIC, 1), SQL_ERROR);
    EXPECT_EQ(state(stmt), "HYC00");
    // Checked only when the driver doesn't report lock concurrency, as the request would otherwise
    // be legitimate.
    if (!(concurrency & SQL_SCCO_LOCK)) {
        EXPECT_EQ(SQLSetScrollOptions(stmt, SQL_CONCUR_LOCK, SQL_SCROLL_FORWARD_ONLY, 1), SQL_ERROR);
        EXPECT_EQ(state(stmt), "HYC00");
    }
    // The refused calls asked for a rowset of 1, so a 7 here shows that the size wasn't stored
    // before the refusal.
    EXPECT_EQ(get(stmt, SQL_ROWSET_SIZE), 7u) << "a refusal changes nothing";
}

TEST_F(StmtAttr, CappedIgnoredAndRefusedValues) {
    // Too large a rowset is lowered to 10000 with a warning, whereas the zero tried further down
    // is an error because there is no nearest value to use.
    EXPECT_EQ(set(stmt, SQL_ATTR_ROW_ARRAY_SIZE, 20000), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(state(stmt), "01S02");
    EXPECT_EQ(get(stmt, SQL_ATTR_ROW_ARRAY_SIZE), 10000u);
    EXPECT_EQ(set(stmt, SQL_ATTR_KEYSET_SIZE, 100), SQL_SUCCESS_WITH_INFO);
    // The warning stands for a value that was ignored: the keyset size still reads 0, not 100.
    EXPECT_EQ(get(stmt, SQL_ATTR_KEYSET_SIZE), 0u);
    EXPECT_EQ(set(stmt, SQL_ATTR_ROW_ARRAY_SIZE, 0), SQL_ERROR);
    EXPECT_EQ(state(stmt), "HY024");
    SQLULEN v = 0;
    // Calls the API directly because get() expects success.
    EXPECT_EQ(SQLGetStmtAttrW(stmt, SQL_ATTR_CURSOR_SENSITIVITY, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(state(stmt), "HYC00");
    EXPECT_EQ(set(stmt, SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON), SQL_ERROR);
    EXPECT_EQ(state(stmt), "HYC00");
}

TEST_F(StmtAttr, MaxRowsLimitsTheRowsAndEveryAttributeReadsWhole) {
    // Set before execution, so that it applies to the result opened below.
    EXPECT_EQ(set(stmt, SQL_ATTR_MAX_ROWS, 5), SQL_SUCCESS);
    EXPECT_EQ(get(stmt, SQL_ATTR_MAX_ROWS), 5u);
    EXPECT_EQ(get(stmt, SQL_ATTR_CONCURRENCY), SQLULEN(SQL_CONCUR_READ_ONLY));
    EXPECT_EQ(get(stmt, SQL_ATTR_QUERY_TIMEOUT), 0u);
    EXPECT_EQ(get(stmt, SQL_ATTR_NOSCAN), SQLULEN(SQL_NOSCAN_OFF));
    EXPECT_EQ(get(stmt, SQL_ATTR_RETRIEVE_DATA), SQLULEN(SQL_RD_ON));
    EXPECT_EQ(get(stmt, SQL_ATTR_ROW_BIND_TYPE), SQLULEN(SQL_BIND_BY_COLUMN));
    exec(stmt, "SELECT g FROM generate_series(1, 20) AS g");
    int rows = 0;
    // Stops at the first code other than plain success. With 20 rows in the series, a count of 5
    // can only come from the limit.
    while (SQLFetch(stmt) == SQL_SUCCESS)
        ++rows;
    EXPECT_EQ(rows, 5);
}

TEST_F(StmtAttr, RowNumberIsTheCurrentRowsNumber) {
    SQLULEN v = 0;
    // Without an open cursor there is no current row, so the read fails with an invalid cursor
    // state instead of returning 0.
    EXPECT_EQ(SQLGetStmtAttrW(stmt, SQL_ATTR_ROW_NUMBER, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(state(stmt), "24000");
    exec(stmt, "SELECT g FROM generate_series(1, 10) AS g");
    for (SQLULEN row = 1; row <= 3; ++row) {
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
        EXPECT_EQ(get(stmt, SQL_ATTR_ROW_NUMBER), row);
    }
}

TEST_F(StmtAttr, RowStatusAndRowsFetchedPointersAreFilledByTheFetch) {
    // 9 is neither SQL_ROW_SUCCESS nor SQL_ROW_NOROW, so an entry the fetch didn't write is
    // recognisable.
    SQLUSMALLINT status[4] = {9, 9, 9, 9};
    SQLULEN fetched = 0;
    ASSERT_EQ(set(stmt, SQL_ATTR_ROW_ARRAY_SIZE, 4), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    // A pointer attribute reads back as the address that was set, compared here as an integer.
    EXPECT_EQ(get(stmt, SQL_ATTR_ROW_STATUS_PTR), SQLULEN(reinterpret_cast<uintptr_t>(status)));
    SQLINTEGER values[4] = {};
    SQLLEN ind[4] = {};
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, values, 0, ind), SQL_SUCCESS);
    exec(stmt, "SELECT g FROM generate_series(1, 6) AS g");
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(fetched, 4u);
    EXPECT_EQ(values[3], 4);
    // Six rows in rowsets of four leave two for this fetch, rows 5 and 6. Row 6 is therefore in
    // values[1], and status entries from index 2 on must say there is no row.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(values[1], 6);
    EXPECT_EQ(status[1], SQL_ROW_SUCCESS);
    EXPECT_EQ(status[2], SQL_ROW_NOROW);
}

TEST_F(StmtAttr, AnExplicitDescriptorServesAsTheRowDescriptor) {
    SQLHDESC desc = SQL_NULL_HDESC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, conn.dbc(), &desc), SQL_SUCCESS);
    // From here on, SQLBindCol on the statement records its bindings in desc.
    ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_APP_ROW_DESC, desc, 0), SQL_SUCCESS)
        << all(diagnostics(SQL_HANDLE_STMT, stmt));
    SQLHDESC current = SQL_NULL_HDESC;
    ASSERT_EQ(SQLGetStmtAttrW(stmt, SQL_ATTR_APP_ROW_DESC, &current, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(current, desc);
    // A binding made on the descriptor is the statement's.
    SQLINTEGER value = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &value, 0, &ind), SQL_SUCCESS)
        << all(diagnostics(SQL_HANDLE_STMT, stmt));
    exec(stmt, "SELECT 41 + 1");
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(value, 42);
    // The cursor has to be closed before the statement is executed again below.
    SQLCloseCursor(stmt);
    // Back to the implicit one, which has no binding.
    ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_APP_ROW_DESC, SQL_NULL_HDESC, 0), SQL_SUCCESS);
    // Cleared so that the final check can tell: a binding that survived the switch would write 42
    // here again.
    value = 0;
    exec(stmt, "SELECT 41 + 1");
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(value, 0);
    // Freed last, when the statement has gone back to its implicit descriptor and no longer uses
    // this one.
    SQLFreeHandle(SQL_HANDLE_DESC, desc);
}

TEST_F(StmtAttr, CursorNamesAreMadeForResultsAndUniqueOnTheConnection) {
    SQLRETURN rc;
    // Nothing has been executed and no name has been set, so there is no name to return yet.
    cursorName(stmt, &rc);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(state(stmt), "HY015");

    exec(stmt, "SELECT 1");
    std::string made = cursorName(stmt, &rc);
    EXPECT_EQ(rc, SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt));
    // The "SQL_CUR" prefix takes 7 characters, leaving 16 for the part that follows.
    EXPECT_EQ(made.size(), 23u);
    EXPECT_EQ(made.substr(0, 7), "SQL_CUR");

    SQLHSTMT other = allocate();
    extra.push_back(other);
    ASSERT_EQ(setName(other, "orders"), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, other));
    EXPECT_EQ(cursorName(other), "orders");
    SQLHSTMT third = allocate();
    extra.push_back(third);
    // The name is still in use by the other statement on this connection, so it counts as a
    // duplicate.
    EXPECT_EQ(setName(third, "orders"), SQL_ERROR);
    EXPECT_EQ(state(third), "34000");
    EXPECT_EQ(setName(third, made), SQL_ERROR) << "a made name is reserved";
    // Names starting with "SQLCUR" are reserved as well as those with "SQL_CUR". "SQL_CU" below is
    // one letter short of the prefix and therefore allowed.
    EXPECT_EQ(setName(third, "SQLCUR9"), SQL_ERROR);
    EXPECT_EQ(setName(third, "ORDERS"), SQL_SUCCESS) << "names differ by case";
    // Replaces the name "ORDERS" that this statement got just before, so a name can be changed
    // while no cursor is open.
    EXPECT_EQ(setName(third, "SQL_CU"), SQL_SUCCESS);
    EXPECT_EQ(cursorName(third), "SQL_CU");

    // Room for three characters and the terminator. The call must cut "orders" to "ord", warn, and
    // still report the full length of 6, from which a caller can size a second try.
    SQLWCHAR small[4];
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLGetCursorNameW(other, small, 4, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(state(other), "01004");
    EXPECT_EQ(length, 6);
    EXPECT_EQ(toUtf8(small), "ord");
}

} // namespace
