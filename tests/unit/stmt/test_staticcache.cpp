// The static cursor row cache over a statement whose database layer serves text rows from memory:
// the result is read once forward, then positioning and column reads never reach the server.
#include "stmttest.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "basedsc.h"
#include "basefetch.h"
#include "basestmt.h"

using namespace odbctest;
using namespace stmttest;

namespace {

// The cache reads the rows once, right at open; the row count the server gives is unknown.
class CachedStatement : public MemoryStatement {
public:
    explicit CachedStatement(BaseConnection *c) : MemoryStatement(c) {}
    // With the count unknown, the 5 expected by the first test can come only from counting the
    // rows read.
    int serverRowCount(int64_t *n) override {
        *n = -1;
        return 0;
    }

    // Opens the rows on the statement, fills the cache and only then zeroes the counters, so later
    // counts show what scrolling and column reads cost, without the fill.
    void open(std::vector<int16_t> types, std::vector<Row> data) {
        openRows(types, std::move(data), 30);
        for (size_t i = 0; i < types.size(); ++i)
            if (types[i] == SQL_LONGVARCHAR) {
                // Record 0 is the bookmark record, hence i + 1. The length of 100000 exceeds the
                // longest test value, 5000, so the cell limit and not the column length decides
                // where a value is cut.
                auto *r = static_cast<BaseIRDRecord *>(ird->record(i + 1));
                r->length = r->octetLength = 100000;
            }
        ASSERT_EQ(fillStaticCache(), 0);
        serverFetches = columnReads = 0;
    }
};

// Column 2 is NULL in each third row: numberedRows(5) gives r1, r2, NULL, r4, r5 beside the
// numbers 1 to 5.
std::vector<Row> numberedRows(int n) {
    std::vector<Row> rows;
    for (int i = 1; i <= n; ++i)
        rows.push_back({std::to_string(i), i % 3 == 0 ? std::nullopt : std::optional<std::string>("r" + std::to_string(i))});
    return rows;
}

class StaticCacheTest : public HandleTest {
protected:
    void SetUp() override {
        HandleTest::SetUp();
        conn->threadMode = kThreadSafe;
        conn->cursorCapabilities[0] = 0xC00000; // the static word: served from the row cache
        s = new CachedStatement(conn);
        ASSERT_EQ(s->setUpDescriptors(), 0);
        s->attributes[kAttrCursorType] = SQL_CURSOR_STATIC;
    }
    void TearDown() override {
        // The statement works on the fixture's connection, so it goes before the base class takes
        // that down.
        delete s;
        HandleTest::TearDown();
    }
    // Reads column 1 of the current row as an integer. In numberedRows that value equals the row
    // number, so the result tells which row the cursor is on.
    long number() {
        SQLINTEGER n = 0;
        SQLLEN ind = 0;
        EXPECT_EQ(s->getData(1, SQL_C_LONG, &n, 0, &ind), SQL_SUCCESS) << states(s->getErrorList());
        return n;
    }
    CachedStatement *s = nullptr;
};

TEST_F(StaticCacheTest, FillReadsTheResultOnceAndScrollingNeverReachesTheServer) {
    s->open({SQL_INTEGER, SQL_VARCHAR}, numberedRows(5));
    EXPECT_EQ(s->cachedRows, 5);
    EXPECT_EQ(s->getErrorList()->cursorRowCount, 5);
    // 9 is neither of the two expected values, so a call that writes nothing is noticed. Asking
    // for row 6 of 5 is no failure: it returns 0 and reports SQL_ROW_NOROW.
    SQLUSMALLINT status = 9;
    ASSERT_EQ(s->cachedRowStatus(5, &status), 0);
    EXPECT_EQ(status, SQL_ROW_SUCCESS);
    ASSERT_EQ(s->cachedRowStatus(6, &status), 0);
    EXPECT_EQ(status, SQL_ROW_NOROW);
    ASSERT_EQ(s->fetchScroll(SQL_FETCH_ABSOLUTE, 5), SQL_SUCCESS) << states(s->getErrorList());
    EXPECT_EQ(number(), 5);
    ASSERT_EQ(s->fetchScroll(SQL_FETCH_PRIOR, 0), SQL_SUCCESS);
    EXPECT_EQ(number(), 4);
    char text[8];
    SQLLEN ind = 0;
    ASSERT_EQ(s->getData(2, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS);
    EXPECT_STREQ(text, "r4");
    ASSERT_EQ(s->fetchScroll(SQL_FETCH_LAST, 0), SQL_SUCCESS);
    EXPECT_EQ(number(), 5);
    EXPECT_EQ(s->serverFetches, 0);
    EXPECT_EQ(s->columnReads, 0);
}

TEST_F(StaticCacheTest, NullCellIsNullInEveryType) {
    s->open({SQL_INTEGER, SQL_VARCHAR}, numberedRows(3));
    ASSERT_EQ(s->fetchScroll(SQL_FETCH_ABSOLUTE, 3), SQL_SUCCESS);
    for (SQLSMALLINT type : {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_LONG, SQL_C_DOUBLE, SQL_C_BINARY, SQL_C_TYPE_DATE}) {
        SCOPED_TRACE(type);
        // The same column is read once per type. Without the reset, a second read would count as
        // asking for the next piece of a value already returned.
        s->resetGetDataState();
        char buffer[32];
        SQLLEN ind = 0;
        ASSERT_EQ(s->getData(2, type, buffer, sizeof buffer, &ind), SQL_SUCCESS) << states(s->getErrorList());
        EXPECT_EQ(ind, SQL_NULL_DATA);
    }
}

TEST_F(StaticCacheTest, LongValueIsCutToTheCellLimitWithAWarning) {
    conn->staticCursorLongColumnBuffer = 10; // raised to 1000
    s->open({SQL_INTEGER, SQL_LONGVARCHAR}, {{"1", std::string(5000, 'y')}, {"2", "short"}});
    ASSERT_EQ(s->fetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS);
    // The buffer is larger than the 5000 characters of the value, so only the cell limit can cut
    // it.
    std::vector<char> buffer(6000);
    SQLLEN ind = 0;
    ASSERT_EQ(s->getData(2, SQL_C_CHAR, buffer.data(), SQLLEN(buffer.size()), &ind), SQL_SUCCESS_WITH_INFO);
    // The length is that of the 1000 cached characters, not the server's 5000, because the cache
    // no longer knows the rest.
    EXPECT_EQ(ind, 1000);
    EXPECT_EQ(std::string(buffer.data()), std::string(1000, 'y'));
    EXPECT_EQ(states(s->getErrorList()), "HY000");
    // A buffer shorter than the cached prefix reports the buffer's truncation instead.
    ASSERT_EQ(s->fetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS);
    char small[10];
    ASSERT_EQ(s->getData(2, SQL_C_CHAR, small, sizeof small, &ind), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(states(s->getErrorList()), "01004");
    ASSERT_EQ(s->fetchScroll(SQL_FETCH_NEXT, 0), SQL_SUCCESS);
    ASSERT_EQ(s->getData(2, SQL_C_CHAR, buffer.data(), SQLLEN(buffer.size()), &ind), SQL_SUCCESS);
    EXPECT_STREQ(buffer.data(), "short");
}

TEST_F(StaticCacheTest, EmptyResultAndRefillReplaceTheCache) {
    s->open({SQL_INTEGER, SQL_VARCHAR}, {});
    EXPECT_EQ(s->cachedRows, 0);
    EXPECT_EQ(s->fetchScroll(SQL_FETCH_FIRST, 0), SQL_NO_DATA);
    EXPECT_EQ(s->fetchScroll(SQL_FETCH_LAST, 0), SQL_NO_DATA);
    // Two fills follow each other. The single row of the second replaces both rows of the first,
    // so row 2 must not be found any more.
    s->open({SQL_INTEGER, SQL_VARCHAR}, numberedRows(2));
    s->open({SQL_INTEGER, SQL_VARCHAR}, {{"7", "seven"}});
    EXPECT_EQ(s->cachedRows, 1);
    ASSERT_EQ(s->fetchScroll(SQL_FETCH_LAST, 0), SQL_SUCCESS);
    EXPECT_EQ(number(), 7);
    EXPECT_EQ(s->fetchScroll(SQL_FETCH_ABSOLUTE, 2), SQL_NO_DATA);
}

} // namespace
