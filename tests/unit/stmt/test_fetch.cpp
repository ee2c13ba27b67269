// The fetch core, column binding, SQLGetData and the result description over a statement whose
// database layer serves text rows from memory.
#include "stmttest.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "basedsc.h"
#include "basefetch.h"
#include "baseinfo.h"
#include "basestmt.h"
#include "xudataconverter.h"
#include "xudatasource.h"

using namespace odbctest;
using namespace stmttest;

namespace {

// Rows in memory; forward-only reads go row by row, scrollable ones by absolute number.
class FetchStatement : public MemoryStatement {
public:
    explicit FetchStatement(BaseConnection *c) : MemoryStatement(c) {}
    // A row outside the data is not a failure: the return value stays 0 and only the status says
    // SQL_ROW_NOROW, which is how the fetch core learns where the result ends. Such misses count
    // as positionings too, and current keeps its old row.
    int fetchRowAt(int64_t row, SQLUSMALLINT *status) override {
        ++positionings;
        // Row 0 needs the signed test: it would pass the unsigned comparison, and row - 1 would
        // then wrap to a huge index.
        if (row < 1 || uint64_t(row) > rows.size()) {
            *status = SQL_ROW_NOROW;
            return 0;
        }
        current = size_t(row - 1);
        *status = SQL_ROW_SUCCESS;
        return 0;
    }
    // The value as a source pumped by a character converter into the framework's sink.
    int openColumnStream(uint16_t column, SQLSMALLINT cType, XuDataSink *sink, int *isNull, BaseIRDRecord *,
                         XuDataConverter **converter) override {
        ++streamsOpened;
        *converter = nullptr;
        // Columns count from 1 and the row is the one fetchRowAt left in current, so a stream can
        // only be opened after a successful positioning.
        const std::optional<std::string> &v = rows[current][column - 1];
        *isNull = !v;
        // A NULL value is reported through isNull with success and no converter, so a caller must
        // look at isNull before it uses the converter.
        if (!v)
            return 0;
        auto *source = new XuMemorySource;
        source->setData(v->data(), int64_t(v->size()), false);
        // A character target keeps the code page 106 that the source is declared with; every other
        // C type gets the connection's wide code page.
        int64_t to = cType == SQL_C_CHAR ? 106 : connection->wideCodePage;
        XuDataConverter *c = takeCharConverter(source, sink, 106, to, 1);
        // Without a converter the source still belongs to this function and is deleted here. Once
        // a converter has been obtained, only the converter is handed back on failure.
        if (!c) {
            delete source;
            return 1;
        }
        // The limit is what tells the framework how long the value is. With unknownLength it is
        // left out, so the stream runs without an announced length.
        if (!unknownLength && c->setLimit(int64_t(v->size()), -1)) {
            returnDataConverter(c, c->kind());
            return 1;
        }
        *converter = c;
        return 0;
    }
    // The hook describeAs lets a test lay out result columns at the moment the framework asks for
    // them. Without a hook the call succeeds and describes nothing.
    int describeResult() override {
        ++describes;
        return describeAs ? describeAs(this) : 0;
    }

    // The default length of 30 is the precision and octet length the description tests later
    // expect of character columns, so changing it changes their expected numbers.
    void open(std::vector<int16_t> types, std::vector<Row> data, int64_t length = 30) {
        openRows(types, std::move(data), length);
    }

    // These counters run over the life of the statement and open does not reset them; a test that
    // opens several results clears the one it measures.
    int positionings = 0, describes = 0, streamsOpened = 0;
    int (*describeAs)(FetchStatement *) = nullptr;
    bool unknownLength = false; // streams that do not know their length
};

// Both columns carry the row's own number, for example "4" and "row4", so a fetched value tells
// which row it came from. A count of 0 gives an empty result.
std::vector<Row> numberedRows(int n) {
    std::vector<Row> rows;
    for (int i = 1; i <= n; ++i)
        rows.push_back({std::to_string(i), "row" + std::to_string(i)});
    return rows;
}

class FetchTest : public HandleTest {
protected:
    void SetUp() override {
        // The base set-up comes first because the statement is built on its connection, and the
        // descriptors follow because the tests write to currentArd and ird directly.
        HandleTest::SetUp();
        conn->threadMode = kThreadSafe;
        s = new FetchStatement(conn);
        ASSERT_EQ(s->setUpDescriptors(), 0);
    }
    void TearDown() override {
        // The statement goes before the base fixture is torn down, while the connection it was
        // built on is still there.
        delete s;
        HandleTest::TearDown();
    }
    // The connection's capability word of a cursor type (kept in reverse order of the types).
    uint32_t &capability(int cursorType) { return conn->cursorCapabilities[3 - cursorType]; }
    // Scrolling takes both halves: the connection must offer the static cursor, whose word has
    // index 3 - 3 = 0, and the statement must ask for it.
    void scrollable() {
        capability(SQL_CURSOR_STATIC) = 1;
        s->attributes[kAttrCursorType] = SQL_CURSOR_STATIC;
    }
    FetchStatement *s = nullptr;
};

// --- SQLBindCol -----------------------------------------------------------------------------------

TEST_F(FetchTest, BindColGivesFixedTypesTheirSizeAndCode) {
    // The given length counts only for character and binary targets, where 77 stays 77. Fixed
    // types replace it by their own size, so SQL_C_LONG with 100 is recorded as 4 bytes. The code
    // is nonzero only for the date, timestamp and interval cases.
    struct Case {
        SQLSMALLINT cType;
        SQLLEN given;
        int64_t octetLength;
        int16_t code;
    } cases[] = {
        {SQL_C_LONG, 100, 4, 0},    {SQL_C_SSHORT, 100, 2, 0},
        {SQL_C_UBIGINT, 1, 8, 0},   {SQL_C_TYPE_TIMESTAMP, 3, 16, 3},
        {SQL_C_TYPE_DATE, 0, 6, 1}, {SQL_C_INTERVAL_DAY_TO_SECOND, 0, 28, 10},
        {SQL_C_BIT, 50, 1, 0},      {SQL_C_GUID, 2, 16, 0},
        {SQL_C_CHAR, 77, 77, 0},    {SQL_C_BINARY, 12, 12, 0},
    };
    char buffer[128];
    SQLLEN ind = 0;
    // Every case rebinds column 1, so a leftover from the case before would show: SQL_C_BIT
    // follows the interval with code 10 and must be back at 0.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cType);
        ASSERT_EQ(s->bindCol(1, c.cType, buffer, c.given, &ind), SQL_SUCCESS);
        auto *r = static_cast<BaseAXDRecord *>(s->currentArd->record(1));
        EXPECT_EQ(r->octetLength, c.octetLength);
        EXPECT_EQ(r->precision, int16_t(c.octetLength));
        EXPECT_EQ(r->datetimeIntervalCode, c.code);
        EXPECT_EQ(r->conciseType, c.cType);
        // SQLBindCol has a single length/indicator argument, while the descriptor has two fields
        // for it; both must point to the same variable.
        EXPECT_EQ(r->indicatorPtr, &ind);
        EXPECT_EQ(r->octetLengthPtr, &ind);
    }
    // ODBC 2 date codes are the ODBC 3 ones for an ODBC 2 application.
    env->odbc2 = 1;
    ASSERT_EQ(s->bindCol(1, SQL_C_TIMESTAMP, buffer, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(static_cast<BaseAXDRecord *>(s->currentArd->record(1))->conciseType, SQL_C_TYPE_TIMESTAMP);
    env->odbc2 = 0;
    // A C type that does not exist is refused at bind time with HY003, not left for the fetch to
    // discover.
    EXPECT_EQ(s->bindCol(1, 12345, buffer, 0, &ind), SQL_ERROR);
    EXPECT_EQ(states(s->getErrorList()), "HY003");
}

TEST_F(FetchTest, BindColGrowsTheArdAndTracksTheHighestBoundColumn) {
    SQLINTEGER a = 0, b = 0;
    ASSERT_EQ(s->bindCol(2, SQL_C_LONG, &a, 0, nullptr), SQL_SUCCESS);
    // Binding column 5 after column 2 creates the records between them as well, so the count is 5
    // although only two columns are bound.
    ASSERT_EQ(s->bindCol(5, SQL_C_LONG, &b, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(s->currentArd->count(), 5u);
    EXPECT_EQ(s->highestBoundColumn, 5);
    // A null data pointer unbinds. The search for the new highest column then runs downwards over
    // the unbound records 4 and 3 to column 2.
    ASSERT_EQ(s->bindCol(5, SQL_C_LONG, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(s->highestBoundColumn, 2) << "unbinding the highest moves down to the next bound one";
    ASSERT_EQ(s->bindCol(2, SQL_C_LONG, nullptr, 0, nullptr), SQL_SUCCESS);
    // Zero means that no column is bound.
    EXPECT_EQ(s->highestBoundColumn, 0);
    // The bookmark column needs a scrollable cursor type the connection offers.
    capability(SQL_CURSOR_FORWARD_ONLY) = 0x400000;
    // The forward-only word does not count here, whatever bits it has; a nonzero word for the
    // static type is enough to let the bookmark column be bound, even though the statement's own
    // cursor type is not changed.
    EXPECT_EQ(s->bindCol(0, SQL_C_VARBOOKMARK, &a, 4, nullptr), SQL_ERROR);
    EXPECT_EQ(states(s->getErrorList()), "HYC00");
    capability(SQL_CURSOR_STATIC) = 1;
    EXPECT_EQ(s->bindCol(0, SQL_C_VARBOOKMARK, &a, 4, nullptr), SQL_SUCCESS);
}

TEST_F(FetchTest, BoundColumnBeyondTheResultFailsTheFetchUntilUnbound) {
    s->open({SQL_INTEGER, SQL_VARCHAR}, numberedRows(2));
    SQLINTEGER a = 0;
    ASSERT_EQ(s->bindCol(5, SQL_C_LONG, &a, 0, nullptr), SQL_SUCCESS);
    // The highest bound column, 5, is compared with the two result columns before any row is
    // requested. This is why serverFetches stays 0 and the first row is still there for the fetch
    // after unbinding.
    EXPECT_EQ(s->fetch(), SQL_ERROR);
    EXPECT_EQ(states(s->getErrorList()), "07009");
    EXPECT_EQ(s->serverFetches, 0);
    ASSERT_EQ(s->freeStmt(SQL_UNBIND), SQL_SUCCESS);
    EXPECT_EQ(s->fetch(), SQL_SUCCESS);
}

// --- forward-only fetch ---------------------------------------------------------------------------

TEST_F(FetchTest, ForwardOnlyFetchConvertsBoundColumnsAndEndsWithNoData) {
    s->open({SQL_INTEGER, SQL_VARCHAR}, {{"7", "seven"}, {"-3", std::nullopt}});
    SQLINTEGER number = 0;
    char text[16];
    SQLLEN numberInd = 0, textInd = 0;
    // A starting value that no fetch here can produce shows that the count was really written,
    // also when it is written as 0.
    SQLULEN fetched = 99;
    s->ird->rowsProcessedPtr = &fetched;
    ASSERT_EQ(s->bindCol(1, SQL_C_LONG, &number, 0, &numberInd), SQL_SUCCESS);
    ASSERT_EQ(s->bindCol(2, SQL_C_CHAR, text, sizeof text, &textInd), SQL_SUCCESS);

    ASSERT_EQ(s->fetch(), SQL_SUCCESS);
    EXPECT_EQ(number, 7);
    EXPECT_STREQ(text, "seven");
    // The length excludes the terminator: "seven" gives 5, though 6 bytes are stored.
    EXPECT_EQ(textInd, 5);
    EXPECT_EQ(fetched, 1u);
    ASSERT_EQ(s->fetch(), SQL_SUCCESS);
    EXPECT_EQ(number, -3);
    // For NULL only the indicator is checked; the contents of the data buffer are not part of the
    // expectation.
    EXPECT_EQ(textInd, SQL_NULL_DATA);
    EXPECT_EQ(s->fetch(), SQL_NO_DATA);
    EXPECT_EQ(fetched, 0u);
    // A rowsetStart of -1 stands for the position after the last row, as opposed to 0 for the one
    // before the first.
    EXPECT_EQ(s->rowsetStart, -1);
    // The counter is taken after the first SQL_NO_DATA, so the next fetch must answer from the
    // remembered end without another request.
    int asked = s->serverFetches;
    EXPECT_EQ(s->fetch(), SQL_NO_DATA);
    EXPECT_EQ(s->serverFetches, asked) << "the end is remembered";
}

TEST_F(FetchTest, BoundDefaultTypeOfAWideColumnIsWideText) {
    s->open({SQL_WVARCHAR, SQL_INTEGER}, {{"abc", "9"}});
    SQLWCHAR text[4]; // exactly the value and its terminator
    // The fill makes a half-written terminator visible: if only one byte were cleared, text[3]
    // would keep 0xFF in the other and not compare equal to 0.
    std::memset(text, 0xFF, sizeof text);
    SQLLEN length = 0;
    SQLINTEGER number = 0;
    ASSERT_EQ(s->bindCol(1, SQL_C_DEFAULT, text, sizeof text, &length), SQL_SUCCESS);
    ASSERT_EQ(s->bindCol(2, SQL_C_DEFAULT, &number, sizeof number, nullptr), SQL_SUCCESS);
    ASSERT_EQ(s->fetch(), SQL_SUCCESS) << states(s->getErrorList());
    // Lengths are in bytes also for wide text: three characters of two bytes give 6, and with the
    // terminator they fill the 8-byte buffer without truncation.
    EXPECT_EQ(length, 6);
    EXPECT_EQ(narrow(reinterpret_cast<char16_t *>(text)), "abc");
    EXPECT_EQ(text[3], 0) << "a whole wide terminator";
    EXPECT_EQ(number, 9);
}

TEST_F(FetchTest, EmptyResultIsNoDataAtOnce) {
    // An empty result is still an open cursor, so the fetch answers SQL_NO_DATA and not 24000. The
    // single server request at the end covers both fetches.
    s->open({SQL_INTEGER}, {});
    SQLULEN fetched = 99;
    s->ird->rowsProcessedPtr = &fetched;
    EXPECT_EQ(s->fetch(), SQL_NO_DATA);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(s->rowsetStart, -1);
    EXPECT_EQ(s->fetch(), SQL_NO_DATA);
    EXPECT_EQ(s->serverFetches, 1);
}

TEST_F(FetchTest, FetchWithoutAResultIsInvalidCursorState) {
    // No result was opened, so there is no cursor to read from; this is kept apart from
    // SQL_NO_DATA, which needs an open result.
    EXPECT_EQ(s->fetch(), SQL_ERROR);
    EXPECT_EQ(states(s->getErrorList()), "24000");
}

TEST_F(FetchTest, ColumnWiseRowsetFillsArraysStatusesAndCount) {
    s->open({SQL_INTEGER, SQL_VARCHAR}, numberedRows(5));
    SQLINTEGER numbers[3] = {};
    SQLLEN numberInd[3] = {};
    char texts[3][8] = {};
    SQLLEN textInd[3] = {};
    SQLUSMALLINT status[3] = {};
    SQLULEN fetched = 0;
    // Five rows in rowsets of three come as rows 1 to 3, then 4 and 5, then SQL_NO_DATA. A partly
    // filled rowset is a plain success, and its third status must turn to SQL_ROW_NOROW.
    s->currentArd->arraySize = 3;
    s->ird->arrayStatusPtr = status;
    s->ird->rowsProcessedPtr = &fetched;
    ASSERT_EQ(s->bindCol(1, SQL_C_LONG, numbers, 0, numberInd), SQL_SUCCESS);
    // In column-wise binding the buffer length is also the step between elements: row i goes to
    // texts + 8 * i, which has to match the inner array size. The integer array steps by its
    // type's 4 bytes although the length given is 0.
    ASSERT_EQ(s->bindCol(2, SQL_C_CHAR, texts, 8, textInd), SQL_SUCCESS);

    ASSERT_EQ(s->fetch(), SQL_SUCCESS);
    EXPECT_EQ(fetched, 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(numbers[i], i + 1);
        EXPECT_EQ(std::string(texts[i]), "row" + std::to_string(i + 1));
        EXPECT_EQ(textInd[i], 4);
        EXPECT_EQ(status[i], SQL_ROW_SUCCESS);
    }
    ASSERT_EQ(s->fetch(), SQL_SUCCESS);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(numbers[0], 4);
    EXPECT_EQ(numbers[1], 5);
    EXPECT_EQ(status[2], SQL_ROW_NOROW);
    EXPECT_EQ(s->fetch(), SQL_NO_DATA);
    // The bound addresses are where the application put them.
    EXPECT_EQ(s->currentArd->record(1)->dataPtr, numbers);
    // The fetch steps through the arrays while it converts, so it must not leave advanced pointers
    // in the descriptor; the second fetch would otherwise write past the arrays.
    EXPECT_EQ(s->currentArd->record(2)->indicatorPtr, textInd);
}

TEST_F(FetchTest, RowWiseRowsetWithBindOffset) {
    // Each data field has its own indicator beside it, because in row-wise binding the data and
    // indicator addresses step by the same record size.
    struct Record {
        SQLINTEGER number;
        SQLLEN numberInd;
        char text[8];
        SQLLEN textInd;
    };
    s->open({SQL_INTEGER, SQL_VARCHAR}, numberedRows(4));
    Record rows[6] = {};
    // The offset moves every binding by two records.
    SQLLEN offset = 2 * sizeof(Record);
    s->currentArd->arraySize = 4;
    s->currentArd->bindType = sizeof(Record);
    // The descriptor keeps the address of the offset, not its value, so the variable has to be
    // alive when fetch reads it.
    s->currentArd->bindOffsetPtr = &offset;
    ASSERT_EQ(s->bindCol(1, SQL_C_LONG, &rows[0].number, 0, &rows[0].numberInd), SQL_SUCCESS);
    ASSERT_EQ(s->bindCol(2, SQL_C_CHAR, rows[0].text, 8, &rows[0].textInd), SQL_SUCCESS);
    ASSERT_EQ(s->fetch(), SQL_SUCCESS);
    EXPECT_EQ(rows[0].number, 0);
    EXPECT_EQ(rows[1].number, 0);
    // Row i of the rowset lands at the bound address plus the offset plus i * sizeof(Record). With
    // the offset of two records, row 1 fills rows[2] and row 4 fills rows[5], the last element;
    // rows[0] and rows[1] stay zero.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rows[i + 2].number, i + 1);
        EXPECT_EQ(rows[i + 2].numberInd, 4);
        EXPECT_EQ(std::string(rows[i + 2].text), "row" + std::to_string(i + 1));
    }
    EXPECT_EQ(s->currentArd->record(1)->dataPtr, &rows[0].number);
}

TEST_F(FetchTest, MaxRowsEndsTheResult) {
    s->open({SQL_INTEGER, SQL_VARCHAR}, numberedRows(10));
    // The limit cuts inside the second rowset: 3 rows, then 2 of the possible 3, then the end,
    // although the source still has five more. No column is bound, so count and statuses are kept
    // without any conversion.
    s->attributes[kAttrMaxRows] = 5;
    SQLUSMALLINT status[3] = {};
    SQLULEN fetched = 0;
    s->currentArd->arraySize = 3;
    s->ird->arrayStatusPtr = status;
    s->ird->rowsProcessedPtr = &fetched;
    ASSERT_EQ(s->fetch(), SQL_SUCCESS);
    EXPECT_EQ(fetched, 3u);
    ASSERT_EQ(s->fetch(), SQL_SUCCESS);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(status[2], SQL_ROW_NOROW);
    EXPECT_EQ(s->fetch(), SQL_NO_DATA);
}

TEST_F(FetchTest, FailedRowsBecomeRowErrorsAndWarnings) {
    std::vector<Row> rows = numberedRows(10);
    // The first column is declared as text so that the bad values come through the database layer
    // and fail only in the conversion to SQL_C_LONG.
    rows[2][0] = "x3";
    rows[6][0] = "x7";
    s->open({SQL_VARCHAR, SQL_VARCHAR}, rows);
    SQLINTEGER numbers[10] = {};
    SQLLEN ind[10] = {};
    SQLUSMALLINT status[10] = {};
    SQLULEN fetched = 0;
    s->currentArd->arraySize = 10;
    s->ird->arrayStatusPtr = status;
    s->ird->rowsProcessedPtr = &fetched;
    ASSERT_EQ(s->bindCol(1, SQL_C_LONG, numbers, 0, ind), SQL_SUCCESS);
    // As long as one row succeeds, the failed rows do not fail the call. Their errors are turned
    // into warnings, and the processed count of 10 includes them.
    ASSERT_EQ(s->fetch(), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(fetched, 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(status[i], i == 2 || i == 6 ? SQL_ROW_ERROR : SQL_ROW_SUCCESS) << i;
    BaseErrorList *list = s->getErrorList();
    ASSERT_EQ(list->count, 2u);
    std::vector<int64_t> rowNumbers;
    for (XUSIZE_T i = 0; i < list->count; ++i) {
        XuError *e = list->XuErrorList::recordAt(i);
        EXPECT_TRUE(e->isWarning());
        EXPECT_EQ(e->columnNumber, 1);
        // Row numbers in the records count from 1, so the changed indexes 2 and 6 are reported as
        // rows 3 and 7.
        rowNumbers.push_back(e->rowNumber);
    }
    EXPECT_EQ(rowNumbers, (std::vector<int64_t>{3, 7}));

    // A rowset whose only row fails is an error.
    s->open({SQL_VARCHAR}, {{"bad"}});
    // With an array size of 1 the failed row is the entire rowset, so the conversion error 22018
    // keeps its rank and the call returns SQL_ERROR.
    s->currentArd->arraySize = 1;
    ASSERT_EQ(s->bindCol(1, SQL_C_LONG, numbers, 0, ind), SQL_SUCCESS);
    EXPECT_EQ(s->fetch(), SQL_ERROR);
    EXPECT_EQ(states(s->getErrorList()), "22018");
}

TEST_F(FetchTest, ExtendedFetchUsesItsOwnStatusArrayAndWarnsPerFailedRow) {
    std::vector<Row> rows = numberedRows(3);
    rows[1][0] = "bad";
    s->open({SQL_VARCHAR, SQL_VARCHAR}, rows);
    SQLINTEGER numbers[3] = {};
    SQLLEN ind[3] = {};
    SQLUSMALLINT status[3] = {};
    // The marker value 9 is not written by a correct call, so it proves the array was left alone.
    SQLUSMALLINT descriptorStatus[3] = {9, 9, 9};
    s->ird->arrayStatusPtr = descriptorStatus;
    // SQLExtendedFetch takes its rowset size from this attribute; the ARD's array size is left as
    // it was and does not limit the three rows.
    s->attributes[kAttrRowsetSize] = 3;
    ASSERT_EQ(s->bindCol(1, SQL_C_LONG, numbers, 0, ind), SQL_SUCCESS);
    SQLULEN count = 0;
    ASSERT_EQ(s->extendedFetch(SQL_FETCH_NEXT, 0, &count, status), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(status[1], SQL_ROW_ERROR);
    EXPECT_EQ(descriptorStatus[0], 9) << "the IRD's array is not SQLExtendedFetch's";
    // The row's warning 01S01 stands before the row's own record.
    EXPECT_EQ(states(s->getErrorList()), "01S01 22018");
}

// --- scrolling ------------------------------------------------------------------------------------

TEST_F(FetchTest, ScrollingOnForwardOnlyOrOversizedRowsetIsRefused) {
    s->open({SQL_INTEGER, SQL_VARCHAR}, numberedRows(3));
    // Even SQL_FETCH_FIRST before any row has been read is refused on a forward-only cursor.
    EXPECT_EQ(s->fetchScroll(SQL_FETCH_FIRST, 0), SQL_ERROR);
    EXPECT_EQ(states(s->getErrorList()), "HY106");
    capability(SQL_CURSOR_KEYSET_DRIVEN) = 1;
    s->attributes[kAttrCursorType] = SQL_CURSOR_KEYSET_DRIVEN;
    // A keyset of 5 rows cannot hold a rowset of 10. Both refusals come before the database layer
    // is asked, which is why positionings is still 0 at the end.
    s->attributes[kAttrKeysetSize] = 5;
    s->currentArd->arraySize = 10;
    EXPECT_EQ(s->fetchScroll(SQL_FETCH_NEXT, 0), SQL_ERROR);
    EXPECT_EQ(states(s->getErrorList()), "HY107");
    EXPECT_EQ(s->positionings, 0);
}

// One scroll from a position, on 10 rows.
struct ScrollCase {
    const char *name;
    // Zero means there is no starting move, and the tested scroll begins before the first row; no
    // real fetch orientation has this value.
    SQLSMALLINT startOrientation;
    SQLLEN startOffset;
    uint64_t rowsetSize;
    SQLSMALLINT orientation;
    SQLLEN offset;
    SQLRETURN rc;
    // Two values are not row numbers: 0 is before the first row and -1 after the last.
    int64_t rowsetStart; // afterwards
    int firstValue;      // of the bound column; 0 for none
    // SQLSTATEs separated by a blank, or an empty text when the scroll must leave no diagnostics.
    const char *states;
};

class ScrollTest : public FetchTest, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(ScrollTest, PositionsTheRowset) {
    const ScrollCase &c = GetParam();
    scrollable();
    s->open({SQL_INTEGER, SQL_VARCHAR}, numberedRows(10));
    // Twenty elements hold the largest rowset among the cases; a larger size in the table needs a
    // larger array.
    SQLINTEGER numbers[20] = {};
    ASSERT_EQ(s->bindCol(1, SQL_C_LONG, numbers, 0, nullptr), SQL_SUCCESS);
    s->currentArd->arraySize = c.rowsetSize;
    if (c.startOrientation) {
        // The starting move may end in SQL_NO_DATA, since some cases start from after the end by
        // asking for row 11 of 10. Only an error makes the case meaningless.
        ASSERT_NE(s->fetchScroll(c.startOrientation, c.startOffset), SQL_ERROR);
    }
    // The starting move may have filled the first element, so it is cleared; a scroll that finds
    // no row must then leave the 0 the case expects.
    numbers[0] = 0;
    EXPECT_EQ(s->fetchScroll(c.orientation, c.offset), c.rc);
    EXPECT_EQ(s->rowsetStart, c.rowsetStart);
    EXPECT_EQ(numbers[0], c.firstValue);
    EXPECT_EQ(states(s->getErrorList()), c.states);
}

// Start rows follow from the 10 rows. Prior from row 3 with size 5 gives -2, and relative -3 gives
// 0; both are clipped to row 1 with 01S06. Relative -5 with size 2 reaches further back than a
// rowset, so it ends before the start. Absolute -1 is row 10, and -11 lies before all rows. Last
// with size 3 starts at 10 - 3 + 1 = 8, with size 20 at row 1. Next adds the rowset size: 1 + 4 =
// 5.
const ScrollCase kScrollCases[] = {
    {"NextFromStart", 0, 0, 1, SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, 1, ""},
    {"PriorFromRowOne", SQL_FETCH_FIRST, 0, 1, SQL_FETCH_PRIOR, 0, SQL_NO_DATA, 0, 0, ""},
    {"PriorFromRowThreeSizeFive", SQL_FETCH_ABSOLUTE, 3, 5, SQL_FETCH_PRIOR, 0, SQL_SUCCESS_WITH_INFO, 1, 1,
     "01S06"},
    {"RelativeToExactlyZero", SQL_FETCH_ABSOLUTE, 3, 5, SQL_FETCH_RELATIVE, -3, SQL_SUCCESS_WITH_INFO, 1, 1,
     "01S06"},
    {"RelativeBeyondRowset", SQL_FETCH_ABSOLUTE, 3, 2, SQL_FETCH_RELATIVE, -5, SQL_NO_DATA, 0, 0, ""},
    {"AbsoluteLast", 0, 0, 1, SQL_FETCH_ABSOLUTE, -1, SQL_SUCCESS, 10, 10, ""},
    {"AbsoluteBeforeAll", 0, 0, 1, SQL_FETCH_ABSOLUTE, -11, SQL_NO_DATA, 0, 0, ""},
    {"AbsoluteZero", SQL_FETCH_FIRST, 0, 1, SQL_FETCH_ABSOLUTE, 0, SQL_NO_DATA, 0, 0, ""},
    {"AbsolutePastEnd", 0, 0, 1, SQL_FETCH_ABSOLUTE, 11, SQL_NO_DATA, -1, 0, ""},
    {"LastWithLargerRowset", 0, 0, 20, SQL_FETCH_LAST, 0, SQL_SUCCESS, 1, 1, ""},
    {"LastSizeThree", 0, 0, 3, SQL_FETCH_LAST, 0, SQL_SUCCESS, 8, 8, ""},
    {"PriorAfterEnd", SQL_FETCH_ABSOLUTE, 11, 3, SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 8, 8, ""},
    {"NextByLastRowsetSize", SQL_FETCH_FIRST, 0, 4, SQL_FETCH_NEXT, 0, SQL_SUCCESS, 5, 5, ""},
    {"RelativeForward", SQL_FETCH_ABSOLUTE, 4, 1, SQL_FETCH_RELATIVE, 3, SQL_SUCCESS, 7, 7, ""},
    {"NextAfterEnd", SQL_FETCH_ABSOLUTE, 11, 1, SQL_FETCH_NEXT, 0, SQL_NO_DATA, -1, 0, ""},
};

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Orientations, ScrollTest, ::testing::ValuesIn(kScrollCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FetchTest, BookmarksAreRowNumbersWhenEmulated) {
    capability(SQL_CURSOR_STATIC) = 0x400000;
    s->attributes[kAttrCursorType] = SQL_CURSOR_STATIC;
    s->open({SQL_INTEGER, SQL_VARCHAR}, numberedRows(10));
    SQLBIGINT mark = 0;
    SQLINTEGER number = 0;
    // The bookmark is bound as a number, so it can be compared with the row number directly.
    ASSERT_EQ(s->bindCol(0, SQL_C_SBIGINT, &mark, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(s->bindCol(1, SQL_C_LONG, &number, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(s->fetchScroll(SQL_FETCH_ABSOLUTE, 4), SQL_ERROR) << "bound bookmark with bookmarks off";
    EXPECT_EQ(states(s->getErrorList()), "07009");
    s->attributes[kAttrUseBookmarks] = SQL_UB_VARIABLE;
    ASSERT_EQ(s->fetchScroll(SQL_FETCH_ABSOLUTE, 4), SQL_SUCCESS) << states(s->getErrorList());
    EXPECT_EQ(mark, 4);
    EXPECT_EQ(number, 4);
    // The orientation needs the bookmark pointer attribute, which is not set yet; the missing
    // pointer gives HY111 and is not read as row 0.
    EXPECT_EQ(s->fetchScroll(SQL_FETCH_BOOKMARK, 2), SQL_ERROR);
    EXPECT_EQ(states(s->getErrorList()), "HY111") << "no bookmark to start from";
    SQLBIGINT start = 3;
    // The attribute holds an address in an integer, so start must live until the fetch. The offset
    // is added to the bookmark: 3 + 2 leads to row 5.
    s->attributes[kAttrFetchBookmarkPtr] = reinterpret_cast<uint64_t>(&start);
    ASSERT_EQ(s->fetchScroll(SQL_FETCH_BOOKMARK, 2), SQL_SUCCESS);
    EXPECT_EQ(number, 5);
    SQLBIGINT read = 0;
    SQLLEN length = 0;
    // Column 0 can also be read with SQLGetData and gives the bookmark of the current row, here 5.
    ASSERT_EQ(s->getData(0, SQL_C_SBIGINT, &read, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(read, 5);
    // SQLExtendedFetch takes the bookmark as its offset.
    SQLULEN count = 0;
    SQLUSMALLINT status[1];
    ASSERT_EQ(s->extendedFetch(SQL_FETCH_BOOKMARK, 9, &count, status), SQL_SUCCESS);
    EXPECT_EQ(number, 9);
    // Turning bookmarks off takes effect on the current row at once, without another fetch.
    s->attributes[kAttrUseBookmarks] = SQL_UB_OFF;
    EXPECT_EQ(s->getData(0, SQL_C_SBIGINT, &read, 0, &length), SQL_ERROR);
    EXPECT_EQ(states(s->getErrorList()), "07009");
}

TEST_F(FetchTest, RowCountIsFoundByProbing) {
    scrollable();
    // The counts lie at and around powers of two, such as 3, 4, 5 and 4097 = 4096 + 1, where a
    // search by growing steps is easily off by one. Zero checks that an empty result gives 0.
    for (int n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 31, 100, 1000, 4097}) {
        SCOPED_TRACE(n);
        s->open({SQL_INTEGER, SQL_VARCHAR}, numberedRows(n));
        int64_t count = -1;
        // Each pass is measured alone. Fewer than 64 positionings for 4097 rows rules out walking
        // through the result row by row.
        s->positionings = 0;
        ASSERT_EQ(s->countResultRows(&count), 0);
        EXPECT_EQ(count, n);
        EXPECT_LT(s->positionings, 64);
    }
}

TEST_F(FetchTest, ScrollableRowsetIsLeftOnItsFirstRow) {
    scrollable();
    s->open({SQL_INTEGER, SQL_VARCHAR}, numberedRows(6));
    s->currentArd->arraySize = 3;
    ASSERT_EQ(s->fetchScroll(SQL_FETCH_NEXT, 0), SQL_SUCCESS);
    // Reading three rows moves the source to index 2, so the fetch has to go back to index 0. A
    // column read afterwards takes its value from current and would otherwise see the wrong row.
    EXPECT_EQ(s->current, 0u);
    EXPECT_EQ(s->rowInRowset, 0u);
}

// --- SQLGetData -----------------------------------------------------------------------------------

TEST_F(FetchTest, GetDataReturnsAValueInPiecesThenNoData) {
    s->open({SQL_VARCHAR, SQL_VARCHAR}, {{"0123456789", "x"}});
    ASSERT_EQ(s->fetch(), SQL_SUCCESS);
    char buffer[4];
    SQLLEN length = 0;
    std::string whole;
    std::vector<SQLLEN> lengths;
    SQLRETURN rc;
    // Four bytes hold three characters and a terminator, so the value comes as 012, 345, 678 and
    // 9. The length is what was left before each call: 10, 7, 4 and 1.
    while ((rc = s->getData(1, SQL_C_CHAR, buffer, sizeof buffer, &length)) != SQL_NO_DATA) {
        ASSERT_TRUE(SQL_SUCCEEDED(rc));
        // The truncation warning and the return code must agree in both directions: 01004 on each
        // cut piece and no record on the last one.
        EXPECT_EQ(rc == SQL_SUCCESS_WITH_INFO, states(s->getErrorList()) == "01004");
        whole += buffer;
        lengths.push_back(length);
        // This bound ends the test if SQLGetData never reports the end of the value.
        ASSERT_LT(lengths.size(), 10u);
    }
    EXPECT_EQ(whole, "0123456789");
    EXPECT_EQ(lengths, (std::vector<SQLLEN>{10, 7, 4, 1}));
    // The end is stable: asking again does not start the value over.
    EXPECT_EQ(s->getData(1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_NO_DATA);
}

TEST_F(FetchTest, StreamedColumnsGoOutInPiecesAndIntoBoundBuffers) {
    // With this flag character columns go through openColumnStream instead of being read whole;
    // the pieces and lengths must be the same as without streaming.
    s->streamsCharBinary = 1;
    s->open({SQL_VARCHAR, SQL_INTEGER, SQL_VARCHAR}, {{"0123456789", "5", std::nullopt}, {"ab", "6", "x"}});
    char bound[8];
    SQLLEN boundLength = 0;
    // The bound column stands behind the unbound streamed ones, so the fetch has to serve column 3
    // first and still leave column 1 readable from its beginning.
    ASSERT_EQ(s->bindCol(3, SQL_C_CHAR, bound, sizeof bound, &boundLength), SQL_SUCCESS);
    ASSERT_EQ(s->fetch(), SQL_SUCCESS);
    EXPECT_EQ(boundLength, SQL_NULL_DATA);
    char piece[4];
    SQLLEN length = 0;
    std::string whole;
    std::vector<SQLLEN> lengths;
    SQLRETURN rc;
    while ((rc = s->getData(1, SQL_C_CHAR, piece, sizeof piece, &length)) != SQL_NO_DATA) {
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << states(s->getErrorList());
        whole += piece;
        lengths.push_back(length);
        ASSERT_LT(lengths.size(), 10u);
    }
    EXPECT_EQ(whole, "0123456789");
    EXPECT_EQ(lengths, (std::vector<SQLLEN>{10, 7, 4, 1}));
    EXPECT_EQ(s->columnReads, 0) << "character data was streamed";
    // A number is converted whole; a change of type before any byte of a value starts afresh.
    SQLINTEGER number = 0;
    ASSERT_EQ(s->getData(2, SQL_C_LONG, &number, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(number, 5);
    ASSERT_EQ(s->fetch(), SQL_SUCCESS);
    EXPECT_STREQ(bound, "x");
    EXPECT_EQ(boundLength, 1);
    // Room for one wide character and its terminator, so the two-character value "ab" takes
    // exactly two calls.
    SQLWCHAR wide[2];
    ASSERT_EQ(s->getData(1, SQL_C_WCHAR, wide, sizeof wide, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(wide[0], u'a');
    // One character has already gone out, so another type is refused. The refusal must not consume
    // anything: the next wide call still returns the b.
    EXPECT_EQ(s->getData(1, SQL_C_CHAR, piece, sizeof piece, &length), SQL_ERROR);
    EXPECT_EQ(states(s->getErrorList()), "HY003");
    ASSERT_EQ(s->getData(1, SQL_C_WCHAR, wide, sizeof wide, &length), SQL_SUCCESS);
    EXPECT_EQ(wide[0], u'b');
    EXPECT_EQ(s->getData(1, SQL_C_WCHAR, wide, sizeof wide, &length), SQL_NO_DATA);
}

TEST_F(FetchTest, StreamOfUnknownLengthIsNoTotalOrSpooledForGetDataLength2) {
    s->streamsCharBinary = 1;
    s->unknownLength = true;
    // Both modes read the same stream without a known length. Mode 0 has to answer SQL_NO_TOTAL,
    // while mode 2 gives the full 10 with the first piece, for which the value must have been read
    // to its end beforehand.
    for (uint64_t mode : {0u, 2u}) {
        SCOPED_TRACE(mode);
        conn->getDataLength = mode;
        s->open({SQL_VARCHAR}, {{"0123456789"}});
        ASSERT_EQ(s->fetch(), SQL_SUCCESS);
        char piece[4];
        SQLLEN length = 0;
        ASSERT_EQ(s->getData(1, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS_WITH_INFO)
            << states(s->getErrorList()) << " "
            << narrow(s->getErrorList()->XuErrorList::recordAt(0)->messageTextW());
        EXPECT_STREQ(piece, "012");
        // Only the first length differs between the modes; the pieces that follow are joined to
        // the same rest in both.
        EXPECT_EQ(length, mode == 2 ? 10 : SQL_NO_TOTAL);
        std::string rest;
        SQLRETURN rc;
        while ((rc = s->getData(1, SQL_C_CHAR, piece, sizeof piece, &length)) != SQL_NO_DATA) {
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << states(s->getErrorList());
            rest += piece;
            ASSERT_LT(rest.size(), 20u);
        }
        EXPECT_EQ(rest, "3456789");
    }
}

TEST_F(FetchTest, GetDataChangingTheTypeMidValueIsRefused) {
    s->open({SQL_VARCHAR, SQL_VARCHAR}, {{"0123456789", "42"}});
    ASSERT_EQ(s->fetch(), SQL_SUCCESS);
    char buffer[4];
    SQLWCHAR wide[8];
    SQLLEN length = 0;
    ASSERT_EQ(s->getData(1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS_WITH_INFO);
    // The wide buffer is large enough for what is left, so the refusal comes from the change of
    // type alone.
    EXPECT_EQ(s->getData(1, SQL_C_WCHAR, wide, sizeof wide, &length), SQL_ERROR);
    EXPECT_EQ(states(s->getErrorList()), "HY003");
    // Before any byte went out the column starts afresh in the new type.
    SQLINTEGER number = 0;
    // A zero-length buffer only asks for the length. It reports truncation but delivers no byte,
    // so the column does not count as begun and may be read as a number next.
    ASSERT_EQ(s->getData(2, SQL_C_CHAR, buffer, 0, &length), SQL_SUCCESS_WITH_INFO);
    ASSERT_EQ(s->getData(2, SQL_C_LONG, &number, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(number, 42);
}

TEST_F(FetchTest, GetDataRefusals) {
    s->open({SQL_INTEGER, SQL_VARCHAR}, numberedRows(4));
    char buffer[8];
    SQLLEN length = 0;
    EXPECT_EQ(s->getData(1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_ERROR);
    EXPECT_EQ(states(s->getErrorList()), "24000") << "no current row";
    // With two rows per fetch a forward-only cursor has no single row that SQLGetData could mean,
    // hence HY109. Setting the size back to 1 and fetching again makes row 3 current.
    s->currentArd->arraySize = 2;
    ASSERT_EQ(s->fetch(), SQL_SUCCESS);
    EXPECT_EQ(s->getData(1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_ERROR);
    EXPECT_EQ(states(s->getErrorList()), "HY109") << "forward-only block cursor";
    s->currentArd->arraySize = 1;
    ASSERT_EQ(s->fetch(), SQL_SUCCESS);
    // The result has two columns, so number 3 is outside the description.
    EXPECT_EQ(s->getData(3, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_ERROR);
    EXPECT_EQ(states(s->getErrorList()), "07009");
    EXPECT_EQ(s->getData(0, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_ERROR);
    EXPECT_EQ(states(s->getErrorList()), "07009") << "no bookmarks";
    // The value is "row3", which is no date. The conversion error affects this call only, and the
    // later fetch and reads go on normally.
    EXPECT_EQ(s->getData(2, SQL_C_TYPE_DATE, buffer, sizeof buffer, &length), SQL_ERROR);
    EXPECT_EQ(states(s->getErrorList()), "22018");
    // Any column, in any order, bound ones too: the connection reports all three extensions.
    SQLINTEGER bound = 0;
    ASSERT_EQ(s->bindCol(1, SQL_C_LONG, &bound, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(s->fetch(), SQL_SUCCESS);
    EXPECT_EQ(s->getData(2, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS);
    EXPECT_EQ(s->getData(1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS);
    // The fetches took rows 1 and 2, then 3, then 4, so the bound column read once more must be
    // "4".
    EXPECT_STREQ(buffer, "4");
}

// SQLGetData's order and bound-column rules by the extensions the connection reports.
TEST_F(FetchTest, GetDataFollowsTheReportedExtensions) {
    // The two return codes are for column 1, which is bound, and for column 2 when it is read
    // after column 3. SQL_GD_ANY_COLUMN alone opens neither: a bound column needs SQL_GD_BOUND,
    // and going back needs SQL_GD_ANY_ORDER.
    struct Case {
        int64_t extensions;
        SQLRETURN boundColumn, earlierColumn;
    } cases[] = {
        {0, SQL_ERROR, SQL_ERROR},
        {SQL_GD_ANY_ORDER, SQL_ERROR, SQL_SUCCESS},
        {SQL_GD_ANY_COLUMN, SQL_ERROR, SQL_ERROR},
        {SQL_GD_ANY_COLUMN | SQL_GD_BOUND | SQL_GD_ANY_ORDER, SQL_SUCCESS, SQL_SUCCESS},
    };
    // The connection's own table is kept both to answer everything but the one overridden entry
    // and to be put back at the end, since the substitutes live only for one pass of the loop.
    const InfoTable *own = conn->infoTable;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.extensions);
        const InfoEntry rows[] = {{SQL_GETDATA_EXTENSIONS, c.extensions, kInfoMask}};
        const InfoTable table = {1, own, rows};
        conn->infoTable = &table;
        s->open({SQL_INTEGER, SQL_INTEGER, SQL_INTEGER}, {{"1", "2", "3"}});
        SQLINTEGER bound = 0, v = 0;
        SQLLEN length = 0;
        ASSERT_EQ(s->bindCol(1, SQL_C_LONG, &bound, 0, nullptr), SQL_SUCCESS);
        ASSERT_EQ(s->fetch(), SQL_SUCCESS);
        EXPECT_EQ(s->getData(1, SQL_C_LONG, &v, 0, &length), c.boundColumn);
        // This read moves the position past column 2, which makes the next call an out-of-order
        // one.
        ASSERT_EQ(s->getData(3, SQL_C_LONG, &v, 0, &length), SQL_SUCCESS) << "after the bound columns";
        EXPECT_EQ(s->getData(2, SQL_C_LONG, &v, 0, &length), c.earlierColumn);
        if (c.earlierColumn == SQL_ERROR) {
            EXPECT_EQ(states(s->getErrorList()), "07009");
        }
        // The next case opens a new result but keeps the statement, so the binding to this pass's
        // local variable has to go first.
        ASSERT_EQ(s->freeStmt(SQL_UNBIND), SQL_SUCCESS);
    }
    conn->infoTable = own;
}

TEST_F(FetchTest, GetDataOfNullAndDefaultType) {
    s->open({SQL_INTEGER, SQL_VARCHAR}, {{"12", std::nullopt}});
    ASSERT_EQ(s->fetch(), SQL_SUCCESS);
    char buffer[8] = "zz";
    SQLLEN length = 0;
    ASSERT_EQ(s->getData(2, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS);
    EXPECT_EQ(length, SQL_NULL_DATA);
    // A NULL counts as delivered once its indicator has been returned, so a second call finds no
    // more data.
    EXPECT_EQ(s->getData(2, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_NO_DATA);
    SQLINTEGER number = 0;
    // The default C type of an SQL_INTEGER column is a 4-byte integer; the buffer length of 0 does
    // not matter for it.
    ASSERT_EQ(s->getData(1, SQL_C_DEFAULT, &number, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(number, 12);
}

TEST_F(FetchTest, MaxLengthCutsLongValuesWithoutWarning) {
    s->open({SQL_LONGVARCHAR, SQL_VARCHAR}, {{"abcdefghijklmnop", "abcdefghijklmnop"}});
    s->attributes[kAttrMaxLength] = 8;
    ASSERT_EQ(s->fetch(), SQL_SUCCESS);
    char buffer[100];
    SQLLEN length = 0;
    // The limit acts as if the value were only 8 characters long: the length is 8 and not 16,
    // there is no 01004, and the next call reports the end instead of the other half.
    ASSERT_EQ(s->getData(1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS);
    EXPECT_STREQ(buffer, "abcdefgh");
    EXPECT_EQ(length, 8);
    EXPECT_EQ(s->getData(1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_NO_DATA);
    ASSERT_EQ(s->getData(2, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS);
    EXPECT_EQ(length, 16) << "only long columns are limited";
}

TEST_F(FetchTest, WorkaroundsForEmptyValues) {
    // An empty string can be reported in three ways: as NULL with bit 0x80 of the first word, with
    // length 1 with bit 0x1000 of the second, and with length 0 when neither is set.
    struct Case {
        uint64_t workarounds, workarounds2;
        SQLLEN length;
    } cases[] = {{0x80, 0, SQL_NULL_DATA}, {0, 0x1000, 1}, {0, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        conn->workarounds = c.workarounds;
        conn->workarounds2 = c.workarounds2;
        s->open({SQL_VARCHAR}, {{""}});
        char buffer[8] = "zz";
        SQLLEN length = 99;
        ASSERT_EQ(s->bindCol(1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS);
        ASSERT_EQ(s->fetch(), SQL_SUCCESS);
        EXPECT_EQ(length, c.length);
        // The first byte must be cleared in all three cases, also when the value is reported as
        // NULL; the buffer starts as "zz" to show it.
        EXPECT_EQ(buffer[0], 0);
    }
}

// --- result description ---------------------------------------------------------------------------

int describeThree(FetchStatement *s) {
    s->open({SQL_INTEGER, SQL_DOUBLE, SQL_VARCHAR}, {});
    // The rows are opened only to fill the descriptor. The state is then set to prepared, so the
    // statement looks described but not executed.
    s->state = kStatePrepared;
    s->ird->record(1)->setName(u"id", 2);
    return 0;
}

TEST_F(FetchTest, PreparedStatementIsDescribedOnceOnDemand) {
    s->state = kStatePrepared;
    s->describeAs = describeThree;
    // This call stands before any other request, so the counter shows that a null pointer neither
    // fails nor triggers the description.
    EXPECT_EQ(s->numResultCols(nullptr), SQL_SUCCESS);
    EXPECT_EQ(s->describes, 0) << "a null pointer asks nothing";
    SQLSMALLINT n = 0;
    ASSERT_EQ(s->numResultCols(&n), SQL_SUCCESS);
    EXPECT_EQ(n, 3);
    ASSERT_EQ(s->numResultCols(&n), SQL_SUCCESS);
    // The second call has to answer from the descriptor filled by the first.
    EXPECT_EQ(s->describes, 1);
    // Default precisions after the description follow REPORTBINARYPRECISION.
    EXPECT_EQ(s->ird->record(2)->precision, 53);
    // The 30 that open gives every column by default is replaced for types with a fixed precision;
    // an SQL_INTEGER has 10 digits.
    EXPECT_EQ(s->ird->record(1)->precision, 10);
}

TEST_F(FetchTest, DefaultPrecisions) {
    // Columns start with precision 30 and scale 4. Types with a precision of their own lose both,
    // for example SQL_DOUBLE gets 53 binary or 15 decimal digits. Text keeps 30 but loses the
    // scale, and numeric and timestamp columns keep both.
    struct Case {
        int16_t type;
        int binary;
        int16_t precision, scale;
    } cases[] = {
        {SQL_DOUBLE, 1, 53, 0},  {SQL_DOUBLE, 0, 15, 0},  {SQL_REAL, 1, 24, 0},
        {SQL_SMALLINT, 1, 5, 0}, {SQL_GUID, 1, 36, 0},    {SQL_BIGINT, 1, 19, 0},
        {SQL_VARCHAR, 1, 30, 0}, {SQL_NUMERIC, 1, 30, 4}, {SQL_TYPE_TIMESTAMP, 1, 30, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        conn->reportBinaryPrecision = c.binary;
        s->open({c.type}, {});
        // The scale has to be planted before the defaults are applied, because the test is about
        // which types clear it.
        s->ird->record(1)->scale = 4;
        s->setDefaultColumnPrecisions();
        EXPECT_EQ(s->ird->record(1)->precision, c.precision);
        EXPECT_EQ(s->ird->record(1)->scale, c.scale);
    }
}

TEST_F(FetchTest, DescribeColAnswersFromTheIrd) {
    s->open({SQL_VARCHAR, SQL_TYPE_TIMESTAMP, SQL_NUMERIC}, {});
    // One of the three columns is hidden, so the application sees two, and asking for the third
    // gives 07009 as if it did not exist.
    s->hiddenColumnCount = 1;
    s->ird->record(1)->setName(u"name", 4);
    s->ird->record(1)->length = 40;
    // A negative scale in the descriptor stands for no digits and must reach the application as 0,
    // not as -1.
    s->ird->record(2)->scale = -1;
    s->ird->record(2)->datetimeIntervalCode = 3;
    s->ird->record(2)->precision = 26;
    SQLWCHAR name[8];
    SQLSMALLINT nameLength = 0, type = 0, digits = 9, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(s->describeCol(1, name, 8, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_EQ(narrow(reinterpret_cast<char16_t *>(name)), "name");
    EXPECT_EQ(nameLength, 4);
    EXPECT_EQ(type, SQL_VARCHAR);
    // The size of a character column comes from its length, 40, while that of the timestamp comes
    // from its precision, 26.
    EXPECT_EQ(size, 40u);
    EXPECT_EQ(nullable, SQL_NULLABLE);
    ASSERT_EQ(s->describeCol(2, name, 8, &nameLength, &type, &size, &digits, nullptr), SQL_SUCCESS);
    EXPECT_EQ(nameLength, 0) << "an expression column has no name";
    EXPECT_EQ(size, 26u);
    EXPECT_EQ(digits, 0);
    EXPECT_EQ(s->describeCol(3, name, 8, &nameLength, &type, &size, &digits, nullptr), SQL_ERROR)
        << "the hidden column is not shown";
    EXPECT_EQ(states(s->getErrorList()), "07009");

    // With this bit a column without a name gets one made of C and its number; columns that have a
    // name keep it.
    conn->workarounds = 0x40;
    ASSERT_EQ(s->describeCol(2, name, 8, &nameLength, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(narrow(reinterpret_cast<char16_t *>(name)), "C2");
    // For an ODBC 2 application the type is translated back to the old date code on the way out,
    // the reverse of what SQLBindCol does with C types.
    env->odbc2 = 1;
    ASSERT_EQ(s->describeCol(2, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_TIMESTAMP);
    // A cut name is reported with its full length.
    ASSERT_EQ(s->describeCol(1, name, 3, &nameLength, nullptr, nullptr, nullptr, nullptr),
              SQL_SUCCESS_WITH_INFO);
    // Three characters of room include the terminator, so two letters of "name" remain.
    EXPECT_EQ(narrow(reinterpret_cast<char16_t *>(name)), "na");
    EXPECT_EQ(nameLength, 4);
}

TEST_F(FetchTest, DescribeWithoutResultColumns) {
    SQLSMALLINT type = 0;
    EXPECT_EQ(s->describeCol(1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(states(s->getErrorList()), "07005");
    SQLLEN v = 0;
    // Even the column count is refused without a result, although it does not depend on any single
    // column.
    EXPECT_EQ(s->colAttribute(1, SQL_DESC_COUNT, nullptr, 0, nullptr, &v), SQL_ERROR);
    EXPECT_EQ(states(s->getErrorList()), "07005");
}

TEST_F(FetchTest, ColAttributeNumbers) {
    s->open({SQL_NUMERIC, SQL_NUMERIC, SQL_INTERVAL_DAY_TO_SECOND, SQL_VARCHAR, SQL_INTEGER}, {});
    s->ird->record(1)->precision = 10;
    s->ird->record(1)->scale = 2;
    s->ird->record(2)->precision = 10;
    s->ird->record(2)->scale = -2;
    // Unsigned is reported from this flag for numbers. For text, which has no sign, the answer is
    // 1 without any flag, and for the signed numeric column it is 0.
    s->ird->record(5)->flags = BaseRecord::kUnsigned;
    // Lengths of numeric columns follow the printed form: 10 digits with scale 2 need a sign and a
    // point, giving 12, while scale -2 needs a sign and two more zeros, giving 13. The interval
    // answers 10 as its general type and 110 as its concise one.
    struct Case {
        SQLUSMALLINT column, field;
        SQLLEN value;
    } cases[] = {
        {1, SQL_DESC_COUNT, 5},
        {1, SQL_COLUMN_LENGTH, 12},
        {2, SQL_COLUMN_LENGTH, 13},
        {3, SQL_DESC_TYPE, 10},
        {3, SQL_DESC_CONCISE_TYPE, 110},
        {4, SQL_COLUMN_PRECISION, 30},
        {4, SQL_DESC_OCTET_LENGTH, 30},
        {5, SQL_DESC_UNSIGNED, 1},
        {4, SQL_DESC_UNSIGNED, 1},
        {1, SQL_DESC_UNSIGNED, 0},
        {5, SQL_DESC_NUM_PREC_RADIX, 10},
        {4, SQL_DESC_NUM_PREC_RADIX, 0},
        {4, SQL_DESC_UNNAMED, SQL_UNNAMED},
        {4, SQL_DESC_UPDATABLE, SQL_ATTR_READONLY},
        {5, SQL_DESC_NULLABLE, SQL_NULLABLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        // The starting value belongs to none of the cases, so an answer that is not written cannot
        // pass.
        SQLLEN v = -99;
        ASSERT_EQ(s->colAttribute(c.column, c.field, nullptr, 0, nullptr, &v), SQL_SUCCESS);
        EXPECT_EQ(v, c.value);
    }
    SQLLEN v = 0;
    // Field numbers that are not supported fail with HY091 even though the column exists; a column
    // past the end fails with 07009 although the field is valid.
    for (SQLUSMALLINT field : {SQLUSMALLINT(7), SQLUSMALLINT(1004)}) {
        EXPECT_EQ(s->colAttribute(1, field, nullptr, 0, nullptr, &v), SQL_ERROR);
        EXPECT_EQ(states(s->getErrorList()), "HY091");
    }
    EXPECT_EQ(s->colAttribute(6, SQL_DESC_TYPE, nullptr, 0, nullptr, &v), SQL_ERROR);
    EXPECT_EQ(states(s->getErrorList()), "07009");
}

TEST_F(FetchTest, ColAttributeTexts) {
    s->open({SQL_VARCHAR, SQL_INTEGER}, {});
    auto *r = static_cast<BaseIRDRecord *>(s->ird->record(1));
    r->setName(u"col", 3);
    static const char16_t kTable[] = u"tab";
    r->tableName = const_cast<char16_t *>(kTable);
    // The text is a static array, so the record is told that it does not own the name and must not
    // free it.
    r->tableNameBorrowed = 1;
    r->typeName = u"varchar";
    char16_t text[16];
    SQLSMALLINT length = 0;
    // The label falls back to the name and the base table name to the table name. A text that is
    // not there is an empty string with success, not an error.
    struct Case {
        SQLUSMALLINT column, field;
        const char *text;
    } cases[] = {
        {1, SQL_DESC_NAME, "col"},
        {1, SQL_DESC_LABEL, "col"},
        {1, SQL_DESC_TABLE_NAME, "tab"},
        {1, SQL_DESC_BASE_TABLE_NAME, "tab"},
        {1, SQL_DESC_TYPE_NAME, "varchar"},
        {1, SQL_DESC_LOCAL_TYPE_NAME, "varchar"},
        {2, SQL_DESC_NAME, ""},
        {2, SQL_DESC_SCHEMA_NAME, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        ASSERT_EQ(s->colAttribute(c.column, c.field, text, sizeof text, &length, nullptr), SQL_SUCCESS);
        EXPECT_EQ(narrow(text), c.text);
        // SQLColAttribute counts bytes, unlike the name length of SQLDescribeCol, so "col" gives
        // 6.
        EXPECT_EQ(length, SQLSMALLINT(2 * std::string(c.text).size())) << "lengths in bytes";
    }
    conn->workarounds = 0x40;
    ASSERT_EQ(s->colAttribute(2, SQL_DESC_NAME, text, sizeof text, &length, nullptr), SQL_SUCCESS);
    EXPECT_EQ(narrow(text), "C2");
    // The borrowed pointer is taken out of the record before the statement is destroyed.
    r->tableName = nullptr;
}

TEST(TypeSizes, OctetLengthsDigitsAndRadix) {
    // The arguments after the type are precision, scale and a length already known. A decimal
    // takes a sign and, with a scale, a point: 10 digits give 12 with scale 2 and 11 with scale 0.
    // A known length of 7 wins over the computed 12.
    EXPECT_EQ(octetLengthForType(SQL_NUMERIC, 10, 2, 0), 12);
    EXPECT_EQ(octetLengthForType(SQL_DECIMAL, 10, 0, 0), 11);
    EXPECT_EQ(octetLengthForType(SQL_DECIMAL, 10, 2, 7), 7);
    EXPECT_EQ(octetLengthForType(SQL_VARCHAR, 33, 0, 0), 33);
    // Date and interval types answer the size of their C structure, 16 and 28, whatever the
    // precision; these are the sizes SQLBindCol records too.
    EXPECT_EQ(octetLengthForType(SQL_TYPE_TIMESTAMP, 26, 6, 0), 16);
    EXPECT_EQ(octetLengthForType(SQL_INTERVAL_HOUR, 2, 0, 0), 28);
    EXPECT_EQ(octetLengthForType(SQL_BIGINT, 19, 0, 0), 8);
    // For an unknown type the length passed in is all there is, so it is returned unchanged.
    EXPECT_EQ(octetLengthForType(999, 19, 0, 5), 5);
    // Types without decimal digits answer kNoTypeValue, which a caller must keep apart from the
    // real 0 of SQL_BIGINT.
    EXPECT_EQ(decimalDigitsForType(SQL_VARCHAR, 3), kNoTypeValue);
    EXPECT_EQ(decimalDigitsForType(SQL_WCHAR, 3), kNoTypeValue);
    EXPECT_EQ(decimalDigitsForType(SQL_BIGINT, 3), 0);
    EXPECT_EQ(decimalDigitsForType(SQL_NUMERIC, 3), 3);
    EXPECT_EQ(decimalDigitsForType(SQL_TYPE_TIMESTAMP, 6), 6);
    // The last argument chooses how the precision of SQL_DOUBLE is counted, in bits with radix 2
    // or in decimal digits with radix 10; it goes with the 53 or 15 of the default precisions.
    EXPECT_EQ(numPrecRadixForType(SQL_DOUBLE, 0, 1), 2);
    EXPECT_EQ(numPrecRadixForType(SQL_DOUBLE, 0, 0), 10);
    EXPECT_EQ(numPrecRadixForType(SQL_VARBINARY, 0, 0), kNoTypeValue);
    EXPECT_EQ(numPrecRadixForType(SQL_INTEGER, 0, 0), 10);
    // For an interval the second argument is handed through as the answer instead of a radix.
    EXPECT_EQ(numPrecRadixForType(SQL_INTERVAL_DAY, 4, 0), 4);
}

// --- closing --------------------------------------------------------------------------------------

TEST_F(FetchTest, CloseStartsTheNextResultBeforeItsFirstRow) {
    s->open({SQL_INTEGER}, {{"1"}});
    ASSERT_EQ(s->fetch(), SQL_SUCCESS);
    EXPECT_EQ(s->fetch(), SQL_NO_DATA);
    ASSERT_EQ(s->freeStmt(SQL_CLOSE), SQL_SUCCESS);
    // The end of the first result left -1 and the end flag behind. Both must be cleared on close,
    // or the first fetch of the next result would answer SQL_NO_DATA without reading.
    EXPECT_EQ(s->rowsetStart, 0);
    EXPECT_EQ(s->endOfDataReached, 0);
    SQLINTEGER bound = 0;
    ASSERT_EQ(s->bindCol(1, SQL_C_LONG, &bound, 0, nullptr), SQL_SUCCESS);
    // The bit is set after binding, so it is the close that acts on it. Without it a close leaves
    // bindings in place, and SQL_UNBIND is what removes them.
    conn->workarounds = 0x20;
    s->open({SQL_INTEGER}, {{"1"}});
    ASSERT_EQ(s->freeStmt(SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(s->highestBoundColumn, 0) << "WORKAROUNDS bit 0x20 unbinds on close";
    EXPECT_EQ(s->currentArd->count(), 0u);
}

} // namespace
