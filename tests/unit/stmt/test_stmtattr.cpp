// Statement attributes, scroll options and cursor names without a server: what is kept, what is
// capped or replaced by a weaker value, what is refused, and where each value lives.
#include "stmttest.h"

#include <cstring>
#include <vector>

#include "basedsc.h"
#include "basestmt.h"

using namespace odbctest;
using namespace stmttest;

namespace {

using TestStatement = StubStatement;

// ODBC passes integer attributes in the pointer argument; the cast puts the number there, and no
// memory stands behind it.
SQLPOINTER num(uint64_t v) { return reinterpret_cast<SQLPOINTER>(uintptr_t(v)); }

class StmtAttrTest : public HandleTest {
protected:
    void SetUp() override {
        HandleTest::SetUp();
        conn->threadMode = kThreadSafe;
        offer(SQL_SO_FORWARD_ONLY | SQL_SO_STATIC, SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES);
        s = make();
    }
    void TearDown() override {
        // The statements refer to the connection, so they go before the base class takes it down.
        // made holds s as well, which is why s is not deleted separately.
        for (TestStatement *t : made)
            delete t;
        HandleTest::TearDown();
    }
    // The scroll options and concurrencies the connection answers through SQLGetInfo.
    void offer(uint32_t options, uint32_t concurrency) {
        // The 32 is the limit that the cursor name test meets: a name of 32 characters passes and
        // one of 33 is refused.
        rows[0] = {SQL_MAX_CURSOR_NAME_LEN, 32, kInfoUShort};
        rows[1] = {SQL_SCROLL_CONCURRENCY, concurrency, kInfoMask};
        rows[2] = {SQL_SCROLL_OPTIONS, options, kInfoMask};
        table = {3, nullptr, rows};
        conn->infoTable = &table;
    }
    // Hands out a statement that the fixture still owns; TearDown deletes it, so a test must not.
    TestStatement *make() {
        auto *t = new TestStatement(conn);
        EXPECT_EQ(t->setUpDescriptors(), 0);
        made.push_back(t);
        return t;
    }
    SQLRETURN set(SQLINTEGER attribute, uint64_t v) { return s->setStmtAttr(attribute, num(v), 0); }
    // The value as the application reads it, into a variable full of ones.
    uint64_t get(SQLINTEGER attribute) {
        // A getter that wrote only 32 bits would leave the upper ones standing: 5 would read back
        // as 0xFFFFFFFF00000005.
        uint64_t v = ~uint64_t(0);
        EXPECT_EQ(s->getStmtAttr(attribute, &v, 0, nullptr), SQL_SUCCESS) << states(&s->errorList);
        return v;
    }
    std::string diag() { return states(&s->errorList); }
    std::string diag(BaseStatement *t) { return states(&t->errorList); }

    InfoEntry rows[3];
    InfoTable table;
    TestStatement *s = nullptr;
    std::vector<TestStatement *> made;
};

// --- capping and downgrading ----------------------------------------------------------------------

struct Downgrade {
    // options and concurrency are what the connection offers, asked is what the application sets
    // and kept is what it must read back. Where asked equals kept, no warning is expected.
    SQLINTEGER attribute;
    uint32_t options, concurrency;
    uint16_t staticToKeyset;
    uint64_t asked, kept;
};

TEST_F(StmtAttrTest, CursorTypeAndConcurrencyFallBackToWhatTheConnectionOffers) {
    const uint32_t fwd = SQL_SO_FORWARD_ONLY, ro = SQL_SCCO_READ_ONLY;
    // A dynamic cursor survives where SQL_SO_MIXED is offered; otherwise it falls to
    // keyset-driven, static or forward-only, whichever the row offers. A static request with only
    // keyset-driven beside forward-only falls to forward-only, unless staticToKeyset is 1. For
    // concurrency, LOCK falls to VALUES, VALUES to ROWVER, and ROWVER to READ_ONLY when nothing
    // else is offered.
    const Downgrade cases[] = {
        {SQL_ATTR_CURSOR_TYPE, fwd | SQL_SO_STATIC, ro, 0, SQL_CURSOR_DYNAMIC, SQL_CURSOR_STATIC},
        {SQL_ATTR_CURSOR_TYPE, fwd | SQL_SO_STATIC, ro, 0, SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_STATIC},
        {SQL_ATTR_CURSOR_TYPE, fwd | SQL_SO_STATIC, ro, 0, SQL_CURSOR_STATIC, SQL_CURSOR_STATIC},
        {SQL_ATTR_CURSOR_TYPE, fwd | SQL_SO_MIXED, ro, 0, SQL_CURSOR_DYNAMIC, SQL_CURSOR_DYNAMIC},
        {SQL_ATTR_CURSOR_TYPE, fwd | SQL_SO_KEYSET_DRIVEN, ro, 0, SQL_CURSOR_DYNAMIC,
         SQL_CURSOR_KEYSET_DRIVEN},
        {SQL_ATTR_CURSOR_TYPE, fwd, ro, 0, SQL_CURSOR_DYNAMIC, SQL_CURSOR_FORWARD_ONLY},
        {SQL_ATTR_CURSOR_TYPE, fwd | SQL_SO_KEYSET_DRIVEN, ro, 0, SQL_CURSOR_STATIC, SQL_CURSOR_FORWARD_ONLY},
        {SQL_ATTR_CURSOR_TYPE, fwd | SQL_SO_KEYSET_DRIVEN, ro, 1, SQL_CURSOR_STATIC,
         SQL_CURSOR_KEYSET_DRIVEN},
        {SQL_ATTR_CONCURRENCY, fwd, ro | SQL_SCCO_OPT_VALUES, 0, SQL_CONCUR_LOCK, SQL_CONCUR_VALUES},
        {SQL_ATTR_CONCURRENCY, fwd, ro | SQL_SCCO_OPT_ROWVER, 0, SQL_CONCUR_VALUES, SQL_CONCUR_ROWVER},
        {SQL_ATTR_CONCURRENCY, fwd, ro, 0, SQL_CONCUR_ROWVER, SQL_CONCUR_READ_ONLY},
        {SQL_ATTR_CONCURRENCY, fwd, ro | SQL_SCCO_LOCK, 0, SQL_CONCUR_LOCK, SQL_CONCUR_LOCK},
    };
    for (const Downgrade &c : cases) {
        SCOPED_TRACE(testing::Message() << "attribute " << c.attribute << " asked " << c.asked);
        offer(c.options, c.concurrency);
        conn->staticToKeyset = c.staticToKeyset;
        SQLRETURN rc = set(c.attribute, c.asked);
        // A replaced value still counts as success; the 01S02 warning tells the application to
        // read back what it got.
        EXPECT_EQ(rc, c.asked == c.kept ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(diag(), c.asked == c.kept ? "" : "01S02");
        EXPECT_EQ(get(c.attribute), c.kept);
    }
}

TEST_F(StmtAttrTest, ValuesAboveTheConnectionMaximumAreCapped) {
    conn->maxRowsetSize = 10000;
    EXPECT_EQ(set(SQL_ATTR_ROW_ARRAY_SIZE, 20000), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(diag(), "01S02");
    EXPECT_EQ(get(SQL_ATTR_ROW_ARRAY_SIZE), 10000u);
    EXPECT_EQ(s->currentArd->arraySize, 10000u) << "the row array size is the ARD's array size";
    EXPECT_EQ(set(SQL_ROWSET_SIZE, 10001), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(get(SQL_ROWSET_SIZE), 10000u);
    // Parameter sets have a limit of their own: 70000 becomes 65535 although maxRowsetSize is
    // 10000.
    EXPECT_EQ(set(SQL_ATTR_PARAMSET_SIZE, 70000), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(get(SQL_ATTR_PARAMSET_SIZE), 65535u);
}

TEST_F(StmtAttrTest, EmptyRowsetsAndParameterSetsAreRefused) {
    for (SQLINTEGER a : {SQL_ATTR_ROW_ARRAY_SIZE, SQL_ROWSET_SIZE, SQL_ATTR_PARAMSET_SIZE}) {
        // Reading the value first lets the loop prove that the refusal left it unchanged, whatever
        // the default is.
        uint64_t before = get(a);
        EXPECT_EQ(set(a, 0), SQL_ERROR);
        EXPECT_EQ(diag(), "HY024");
        EXPECT_EQ(get(a), before);
    }
}

TEST_F(StmtAttrTest, KeysetSizeAndSimulationAreNotKept) {
    // A size of 100 is replaced by 0 with a warning, while asking for 0 is granted in silence.
    // setScrollOptions, by contrast, does store a keyset size.
    EXPECT_EQ(set(SQL_ATTR_KEYSET_SIZE, 100), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(diag(), "01S02");
    EXPECT_EQ(get(SQL_ATTR_KEYSET_SIZE), 0u);
    EXPECT_EQ(set(SQL_ATTR_KEYSET_SIZE, 0), SQL_SUCCESS);
    EXPECT_EQ(set(SQL_ATTR_SIMULATE_CURSOR, SQL_SC_UNIQUE), SQL_SUCCESS_WITH_INFO);
}

TEST_F(StmtAttrTest, UnsupportedAttributesAreRefused) {
    struct Case {
        SQLINTEGER attribute;
        // These say which directions must be refused. SQL_ATTR_ROW_NUMBER can be read, so only
        // setting it is tried here; without an open cursor, reading it fails with 24000 instead.
        bool set, get;
    } cases[] = {
        {SQL_ATTR_CURSOR_SENSITIVITY, true, true},
        {SQL_ATTR_ENABLE_AUTO_IPD, true, true},
        {SQL_ATTR_ASYNC_ENABLE, true, true},  // the connection declares no asynchronous execution
        {SQL_ATTR_QUERY_TIMEOUT, true, true}, // nor query time-outs
        {9999, true, true},
        {SQL_ATTR_ROW_NUMBER, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attribute);
        if (c.set) {
            EXPECT_EQ(set(c.attribute, 1), SQL_ERROR);
            EXPECT_EQ(diag(), "HYC00");
        }
        if (c.get) {
            uint64_t v = 0;
            EXPECT_EQ(s->getStmtAttr(c.attribute, &v, 0, nullptr), SQL_ERROR);
            EXPECT_EQ(diag(), "HYC00");
        }
    }
    // The attribute refused above is taken once the connection declares the capability, although
    // the statement already existed, so support is looked up at the time of the call.
    conn->capabilities |= BaseConnection::kCapQueryTimeout;
    EXPECT_EQ(set(SQL_ATTR_QUERY_TIMEOUT, 30), SQL_SUCCESS);
    EXPECT_EQ(get(SQL_ATTR_QUERY_TIMEOUT), 30u);
}

// --- where the values live ------------------------------------------------------------------------

TEST_F(StmtAttrTest, AttributesReadBackWholeFromTheirPlaces) {
    // Four elements give four distinct addresses, so a status pointer stored in the wrong
    // descriptor shows up.
    SQLUSMALLINT status[4];
    SQLULEN processed = 0;
    SQLLEN offset = 0;
    struct Case {
        SQLINTEGER attribute;
        uint64_t value;
    } cases[] = {
        {SQL_ATTR_MAX_ROWS, 5},
        {SQL_ATTR_MAX_LENGTH, 4096},
        {SQL_ATTR_ROW_BIND_TYPE, 48},
        {SQL_ATTR_PARAM_BIND_TYPE, 24},
        {SQL_ATTR_PARAMSET_SIZE, 3},
        {SQL_ATTR_ROW_ARRAY_SIZE, 7},
        {SQL_ATTR_ROW_STATUS_PTR, uint64_t(uintptr_t(status))},
        {SQL_ATTR_ROWS_FETCHED_PTR, uint64_t(uintptr_t(&processed))},
        {SQL_ATTR_PARAM_STATUS_PTR, uint64_t(uintptr_t(status + 1))},
        {SQL_ATTR_PARAMS_PROCESSED_PTR, uint64_t(uintptr_t(&processed))},
        {SQL_ATTR_PARAM_OPERATION_PTR, uint64_t(uintptr_t(status + 2))},
        {SQL_ATTR_ROW_OPERATION_PTR, uint64_t(uintptr_t(status + 3))},
        {SQL_ATTR_ROW_BIND_OFFSET_PTR, uint64_t(uintptr_t(&offset))},
        {SQL_ATTR_PARAM_BIND_OFFSET_PTR, uint64_t(uintptr_t(&offset))},
        {SQL_ATTR_NOSCAN, 1},
        {SQL_ATTR_RETRIEVE_DATA, 0},
        {SQL_ATTR_METADATA_ID, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attribute);
        EXPECT_EQ(set(c.attribute, c.value), SQL_SUCCESS) << diag();
        EXPECT_EQ(get(c.attribute), c.value) << "no stale upper half";
    }
    // Bind types, offsets, array sizes and operation pointers go to the ARD for rows and to the
    // APD for parameters. The row status and rows-fetched pointers are kept in the IRD, the
    // parameter status pointer in the IPD.
    EXPECT_EQ(s->currentArd->bindType, 48);
    EXPECT_EQ(s->currentApd->bindType, 24);
    EXPECT_EQ(s->currentApd->arraySize, 3u);
    EXPECT_EQ(s->ird->arrayStatusPtr, status);
    EXPECT_EQ(s->ipd->arrayStatusPtr, status + 1);
    EXPECT_EQ(s->currentApd->arrayStatusPtr, status + 2);
    EXPECT_EQ(s->currentArd->arrayStatusPtr, status + 3);
    EXPECT_EQ(s->ird->rowsProcessedPtr, &processed);
    EXPECT_EQ(s->currentArd->bindOffsetPtr, &offset);
    // Retrieve-data and metadata-id are bits of one flags word, though the application reads them
    // back as 0 and 1.
    EXPECT_EQ(s->attributes[kAttrFlags] & BaseStatement::kAttrFlagRetrieveData, 0u);
    EXPECT_NE(s->attributes[kAttrFlags] & BaseStatement::kAttrFlagMetadataId, 0u);
    SQLUSMALLINT odbc2Status[2];
    // While odbc2FetchMode is on, the row status attribute answers with odbc2RowStatusPtr instead
    // of the IRD's pointer. The operation pointer is not affected by the mode.
    s->odbc2FetchMode = 1;
    s->odbc2RowStatusPtr = odbc2Status;
    EXPECT_EQ(get(SQL_ATTR_ROW_STATUS_PTR), uint64_t(uintptr_t(odbc2Status))) << "SQLExtendedFetch's array";
    EXPECT_EQ(get(SQL_ATTR_ROW_OPERATION_PTR), uint64_t(uintptr_t(status + 3)));
    s->odbc2FetchMode = 0;
    // A null value pointer only checks support.
    EXPECT_EQ(s->getStmtAttr(SQL_ATTR_MAX_ROWS, nullptr, 0, nullptr), SQL_SUCCESS);
}

TEST_F(StmtAttrTest, ApplicationDescriptorsMustBelongToTheApplicationOrTheStatement) {
    TestStatement *other = make();
    // An implicit descriptor belongs to its own statement and goes away with it; a second
    // statement using it would be left with a dangling pointer.
    EXPECT_EQ(set(SQL_ATTR_APP_ROW_DESC, uint64_t(uintptr_t(other->implicitArd))), SQL_ERROR);
    EXPECT_EQ(diag(), "HY107");
    EXPECT_EQ(s->currentArd, s->implicitArd);

    // This one is allocated on the connection and not by a statement, so it is accepted, and it
    // then serves as ARD and APD at the same time.
    auto *explicitDesc = new BaseAXDWR(conn, 0);
    EXPECT_EQ(set(SQL_ATTR_APP_ROW_DESC, uint64_t(uintptr_t(explicitDesc))), SQL_SUCCESS) << diag();
    EXPECT_EQ(s->currentArd, explicitDesc);
    EXPECT_EQ(get(SQL_ATTR_APP_ROW_DESC), uint64_t(uintptr_t(explicitDesc)));
    EXPECT_EQ(set(SQL_ATTR_ROW_ARRAY_SIZE, 9), SQL_SUCCESS);
    EXPECT_EQ(explicitDesc->arraySize, 9u) << "the attribute follows the descriptor in place";
    EXPECT_EQ(set(SQL_ATTR_APP_PARAM_DESC, uint64_t(uintptr_t(explicitDesc))), SQL_SUCCESS);
    EXPECT_EQ(s->currentApd, explicitDesc);

    EXPECT_EQ(set(SQL_ATTR_APP_ROW_DESC, 0), SQL_SUCCESS);
    EXPECT_EQ(s->currentArd, s->implicitArd) << "a null handle puts the implicit ARD back";
    // Passing the statement's own implicit descriptor is the other way back, beside the null
    // handle.
    EXPECT_EQ(set(SQL_ATTR_APP_PARAM_DESC, uint64_t(uintptr_t(s->implicitApd))), SQL_SUCCESS);
    EXPECT_EQ(s->currentApd, s->implicitApd);
    EXPECT_EQ(get(SQL_ATTR_IMP_ROW_DESC), uint64_t(uintptr_t(s->ird)));
    EXPECT_EQ(get(SQL_ATTR_IMP_PARAM_DESC), uint64_t(uintptr_t(s->ipd)));
    // Deleted only now that neither currentArd nor currentApd points to it; the statement itself
    // lives on until TearDown.
    delete explicitDesc;
}

// --- scrollability and bookmarks ------------------------------------------------------------------

TEST_F(StmtAttrTest, ScrollableSwitchesBetweenForwardOnlyAndTheBestScrollableCursor) {
    conn->cursorCapabilities[0] = 0x1; // static cursors exist
    EXPECT_EQ(get(SQL_ATTR_CURSOR_SCROLLABLE), uint64_t(SQL_NONSCROLLABLE));
    // Asking for a scrollable cursor picks a cursor type, static here, and asking for a
    // nonscrollable one goes back to forward-only, so the two attributes stay in step.
    EXPECT_EQ(set(SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE), SQL_SUCCESS) << diag();
    EXPECT_EQ(get(SQL_ATTR_CURSOR_TYPE), uint64_t(SQL_CURSOR_STATIC));
    EXPECT_EQ(get(SQL_ATTR_CURSOR_SCROLLABLE), uint64_t(SQL_SCROLLABLE));
    EXPECT_EQ(set(SQL_ATTR_CURSOR_SCROLLABLE, SQL_NONSCROLLABLE), SQL_SUCCESS);
    EXPECT_EQ(get(SQL_ATTR_CURSOR_TYPE), uint64_t(SQL_CURSOR_FORWARD_ONLY));

    // The capability word still says that static cursors exist, but the scroll options no longer
    // offer them. The request then succeeds with a warning and the type stays forward-only. Only
    // with the word at 0, further down, is the attribute refused outright.
    offer(SQL_SO_FORWARD_ONLY, SQL_SCCO_READ_ONLY);
    EXPECT_EQ(set(SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(get(SQL_ATTR_CURSOR_TYPE), uint64_t(SQL_CURSOR_FORWARD_ONLY));

    conn->cursorCapabilities[0] = 0;
    EXPECT_EQ(set(SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE), SQL_ERROR)
        << "without any scrollable cursor the attribute is not supported";
    EXPECT_EQ(diag(), "HYC00");
}

TEST_F(StmtAttrTest, BookmarksNeedTheCursorTypesBookmarkCapability) {
    conn->cursorCapabilities[0] = 0x400000; // static: bookmarks by row number
    // The answer depends on the cursor type at the time of the call: bookmarks do not stick before
    // the static cursor is set, and do afterwards. An application has to set the cursor type
    // first.
    EXPECT_EQ(set(SQL_ATTR_USE_BOOKMARKS, SQL_UB_ON), SQL_SUCCESS_WITH_INFO)
        << "a forward-only cursor has no bookmarks";
    EXPECT_EQ(get(SQL_ATTR_USE_BOOKMARKS), uint64_t(SQL_UB_OFF));
    EXPECT_EQ(set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC), SQL_SUCCESS);
    EXPECT_EQ(set(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE), SQL_SUCCESS) << diag();
    EXPECT_EQ(get(SQL_ATTR_USE_BOOKMARKS), uint64_t(SQL_UB_VARIABLE));
    EXPECT_EQ(set(SQL_ATTR_USE_BOOKMARKS, 7), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(get(SQL_ATTR_USE_BOOKMARKS), uint64_t(SQL_UB_VARIABLE)) << "an unknown value keeps the current";
    int64_t bookmark = 0;
    EXPECT_EQ(set(SQL_ATTR_FETCH_BOOKMARK_PTR, uint64_t(uintptr_t(&bookmark))), SQL_SUCCESS);
    EXPECT_EQ(get(SQL_ATTR_FETCH_BOOKMARK_PTR), uint64_t(uintptr_t(&bookmark)));
}

TEST_F(StmtAttrTest, RowNumberAndBookmarkAreTheCurrentRowsAbsoluteNumber) {
    for (SQLINTEGER a : {SQL_ATTR_ROW_NUMBER, SQL_GET_BOOKMARK}) {
        uint64_t v = 0;
        EXPECT_EQ(s->getStmtAttr(a, &v, 0, nullptr), SQL_ERROR);
        EXPECT_EQ(diag(), "24000") << "no open cursor";
    }
    // Positioned on row 3 of a rowset that starts at row 10.
    conn->cursorCapabilities[0] = 0x400000;
    ASSERT_EQ(set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC), SQL_SUCCESS);
    s->state = kStateCursorOpen;
    // rowsetStart is the absolute number of the rowset's first row and rowInRowset counts from 0,
    // so the current row is 10 + 2 = 12.
    s->rowsetStart = 10;
    s->rowInRowset = 2;
    // The buffer needs room for four entries before the loop below writes them.
    ASSERT_EQ(s->ird->ensureRowStatusBuffer(4, 0), 0);
    s->ird->rowStatusCount = 4;
    for (int i = 0; i < 4; ++i)
        s->ird->rowStatus[i] = SQL_ROW_SUCCESS;
    EXPECT_EQ(get(SQL_ATTR_ROW_NUMBER), 12u);
    uint64_t v = 0;
    EXPECT_EQ(s->getStmtAttr(SQL_GET_BOOKMARK, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(diag(), "HY011") << "bookmarks are off";
    ASSERT_EQ(set(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE), SQL_SUCCESS);
    EXPECT_EQ(get(SQL_GET_BOOKMARK), 12u);

    // Index 2 is the current row, as rowInRowset is 2. Marking one of the other three deleted
    // would not touch the answer for this row.
    s->ird->rowStatus[2] = SQL_ROW_DELETED;
    EXPECT_EQ(s->getStmtAttr(SQL_ATTR_ROW_NUMBER, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(diag(), "HY109");
    // The row is still marked deleted, yet the state is now 24000, so the check for a position in
    // the result comes before the look at the row's status.
    s->rowsetStart = -1;
    EXPECT_EQ(s->getStmtAttr(SQL_ATTR_ROW_NUMBER, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(diag(), "24000") << "after the last row";
}

TEST_F(StmtAttrTest, ScrollOptionsSetConcurrencyCursorTypeKeysetAndRowset) {
    offer(SQL_SO_FORWARD_ONLY | SQL_SO_MIXED | SQL_SO_STATIC, SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES);
    // A keyset size greater than the rowset, 100 against 10, selects a keyset-driven cursor with
    // that size, here under an offer of SQL_SO_MIXED. The rowset goes both to SQL_ROWSET_SIZE and
    // to the array size of the ARD.
    EXPECT_EQ(s->setScrollOptions(SQL_CONCUR_READ_ONLY, 100, 10), SQL_SUCCESS) << diag();
    EXPECT_EQ(s->attributes[kAttrKeysetSize], 100u);
    EXPECT_EQ(get(SQL_ATTR_CURSOR_TYPE), uint64_t(SQL_CURSOR_KEYSET_DRIVEN));
    EXPECT_EQ(get(SQL_ROWSET_SIZE), 10u);
    EXPECT_EQ(s->currentArd->arraySize, 10u);
    // A named kind of cursor carries no keyset size, so the 100 from the call before must be
    // cleared.
    EXPECT_EQ(s->setScrollOptions(SQL_CONCUR_VALUES, SQL_SCROLL_STATIC, 3), SQL_SUCCESS);
    EXPECT_EQ(get(SQL_ATTR_CURSOR_TYPE), uint64_t(SQL_CURSOR_STATIC));
    EXPECT_EQ(get(SQL_ATTR_CONCURRENCY), uint64_t(SQL_CONCUR_VALUES));
    EXPECT_EQ(s->attributes[kAttrKeysetSize], 0u);

    struct Refused {
        SQLUSMALLINT concurrency;
        SQLLEN keyset;
        const char *state;
    } refused[] = {
        {SQL_CONCUR_LOCK, SQL_SCROLL_STATIC, "HYC00"},       // not offered
        {9, SQL_SCROLL_STATIC, "HYC00"},                     // no such concurrency
        {SQL_CONCUR_READ_ONLY, SQL_SCROLL_DYNAMIC, "HYC00"}, // not offered
        {SQL_CONCUR_READ_ONLY, SQL_SCROLL_KEYSET_DRIVEN, "HYC00"},
        {SQL_CONCUR_READ_ONLY, 1, "HYC00"}, // neither a kind nor a keyset size
        {SQL_CONCUR_READ_ONLY, -7, "HYC00"},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(testing::Message() << r.concurrency << "/" << r.keyset);
        // The rowset is 1 in each of these calls, so in the row with keyset 1 the keyset is not
        // larger than the rowset and cannot be taken as a size.
        EXPECT_EQ(s->setScrollOptions(r.concurrency, r.keyset, 1), SQL_ERROR);
        EXPECT_EQ(diag(), r.state);
    }
    EXPECT_EQ(get(SQL_ATTR_CURSOR_TYPE), uint64_t(SQL_CURSOR_STATIC)) << "refusals change nothing";
    // Concurrency and cursor kind are both offered here, so the rowset of 0 alone is the cause of
    // the refusal.
    EXPECT_EQ(s->setScrollOptions(SQL_CONCUR_READ_ONLY, SQL_SCROLL_FORWARD_ONLY, 0), SQL_ERROR);
    EXPECT_EQ(diag(), "HY107");
}

// --- cursor names ---------------------------------------------------------------------------------

TEST_F(StmtAttrTest, CursorNamesWithReservedPrefixesOrInUseAreRefused) {
    TestStatement *other = make();
    ASSERT_EQ(other->setCursorName((SQLWCHAR *)u"orders", SQL_NTS), SQL_SUCCESS);
    // Names that start with SQL_CUR or SQLCUR are refused, while SQL_CU is one letter short and
    // passes. The in-use check minds case as well: ORDERS passes beside orders, unlike
    // findStatementByCursorName, which ignores case.
    struct Case {
        const char16_t *name;
        SQLSMALLINT length;
        const char *state; // "" accepted
    } cases[] = {
        {u"SQL_CURX", SQL_NTS, "34000"},
        {u"SQLCUR", SQL_NTS, "34000"},
        {u"SQL_CU", SQL_NTS, ""},
        {u"SQLx", SQL_NTS, ""},
        {u"sql_cur1", SQL_NTS, ""}, // the reserved prefixes are case-sensitive
        {u"orders", SQL_NTS, "34000"},
        {u"ORDERS", SQL_NTS, ""},
        {u"ordersX", 6, "34000"},                           // counted: "orders"
        {u"abcdefghijabcdefghijabcdefghijab", SQL_NTS, ""}, // 32, the maximum
        {u"abcdefghijabcdefghijabcdefghijabc", SQL_NTS, "34000"},
        {u"x", 0, "HY090"},
        {u"x", -5, "HY090"},
        {u"", SQL_NTS, "34000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(narrow(c.name));
        SQLRETURN rc = s->setCursorName((SQLWCHAR *)c.name, c.length);
        EXPECT_EQ(rc, *c.state ? SQL_ERROR : SQL_SUCCESS);
        EXPECT_EQ(diag(), c.state);
    }
    // The last accepted name stands.
    SQLWCHAR out[40];
    SQLSMALLINT n = 0;
    EXPECT_EQ(s->getCursorName(out, 40, &n), SQL_SUCCESS);
    EXPECT_EQ(narrow((char16_t *)out), "abcdefghijabcdefghijabcdefghijab");
    EXPECT_EQ(n, 32);
}

TEST_F(StmtAttrTest, GetCursorNameReportsTheFullLengthAndCutsToTheBuffer) {
    SQLWCHAR out[8];
    SQLSMALLINT n = -1;
    EXPECT_EQ(s->getCursorName(out, 8, &n), SQL_ERROR);
    EXPECT_EQ(diag(), "HY015") << "no name set and no result opened";
    ASSERT_EQ(s->setCursorName((SQLWCHAR *)u"customers", SQL_NTS), SQL_SUCCESS);
    // Room for five units means four characters and the terminator, hence "cust". The length
    // reported is still 9, that of the whole name.
    EXPECT_EQ(s->getCursorName(out, 5, &n), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(diag(), "01004");
    EXPECT_EQ(n, 9);
    EXPECT_EQ(narrow((char16_t *)out), "cust");
    // A null buffer only asks for the length, so nothing counts as cut and no warning is given.
    EXPECT_EQ(s->getCursorName(nullptr, 0, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 9);
}

TEST_F(StmtAttrTest, DefaultCursorNameIsMadeFromTheObjectAddressAndFoundWithoutCase) {
    ASSERT_EQ(s->makeDefaultCursorName(), 0);
    SQLWCHAR out[32];
    SQLSMALLINT n = 0;
    ASSERT_EQ(s->getCursorName(out, 32, &n), SQL_SUCCESS);
    // The 7 characters of SQL_CUR and two hex digits for each of the 8 address bytes make 23.
    ASSERT_EQ(n, 23);
    std::string expected = "SQL_CUR";
    // The conversion comes first because the expected name uses the address of the BaseStatement
    // part, which need not equal that of a derived object.
    const BaseStatement *self = s;
    unsigned char bytes[8];
    std::memcpy(bytes, &self, 8);
    // Goes through the bytes in memory order, the high half of each first: 0x3A adds "3A". On a
    // little-endian machine the lowest byte of the address therefore leads.
    for (unsigned char b : bytes) {
        const char *hex = "0123456789ABCDEF";
        expected += hex[b >> 4];
        expected += hex[b & 15];
    }
    EXPECT_EQ(narrow((char16_t *)out), expected);

    TestStatement *other = make();
    ASSERT_EQ(other->setCursorName((SQLWCHAR *)u"Orders", SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(other->makeDefaultCursorName(), 0);
    EXPECT_EQ(narrow(other->cursorNameText), "Orders") << "a set name is kept";
    // The count limits the name to ORDERS, which finds "Orders" whatever the case. The next line
    // shows that a mere prefix does not match.
    EXPECT_EQ(conn->findStatementByCursorName(u"ORDERSxyz", 6), other);
    EXPECT_EQ(conn->findStatementByCursorName(u"order", 5), nullptr);
    EXPECT_EQ(conn->findStatementByCursorName((const char16_t *)out, 23), s);
}

// --- driver-specific attributes -------------------------------------------------------------------

TEST_F(StmtAttrTest, DriverSpecificAttributesCheckTheirPreconditions) {
    EXPECT_EQ(set(1041, 1), SQL_ERROR);
    EXPECT_EQ(diag(), "HYC00");

    EXPECT_EQ(set(1053, uint64_t(uintptr_t(u"/tmp/x.xml"))), SQL_ERROR);
    EXPECT_EQ(diag(), "HY000") << "XML needs a static cursor";
    ASSERT_EQ(set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC), SQL_SUCCESS);
    EXPECT_EQ(set(1054, 1), SQL_ERROR);
    EXPECT_EQ(diag(), "24000");

    // The record is 40 bytes long, but the length argument accepted with it is -140; passing the
    // real size fails with HY090. The first element has to be 1: with 2 the call fails with HY092.
    int64_t options[5] = {1, 106, 0, -1, -1};
    EXPECT_EQ(s->setStmtAttr(1056, nullptr, -140), SQL_ERROR);
    EXPECT_EQ(diag(), "HY009");
    // 1055 depends on a record accepted earlier through 1056. The null record just before was
    // refused and stored nothing, so this call fails although its file name is usable.
    EXPECT_EQ(s->setStmtAttr(1055, (SQLPOINTER)u"/tmp/x.csv", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(diag(), "HY009") << "no options record yet";
    EXPECT_EQ(s->setStmtAttr(1056, options, 40), SQL_ERROR);
    EXPECT_EQ(diag(), "HY090");
    options[0] = 2;
    EXPECT_EQ(s->setStmtAttr(1056, options, -140), SQL_ERROR);
    EXPECT_EQ(diag(), "HY092");
    options[0] = 1;
    EXPECT_EQ(s->setStmtAttr(1056, options, -140), SQL_SUCCESS);
    // With the record in place, 1055 gets past that check and meets the next two: first a name
    // length of 0, then the lack of an open result.
    EXPECT_EQ(s->setStmtAttr(1055, (SQLPOINTER)u"/tmp/x.csv", 0), SQL_ERROR);
    EXPECT_EQ(diag(), "HY090");
    EXPECT_EQ(s->setStmtAttr(1055, (SQLPOINTER)u"/tmp/x.csv", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(diag(), "24000") << "no open result";
}

} // namespace
