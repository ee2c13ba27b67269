// Preparation of SQL texts without a server: what the driver's prepare receives under the text
// workarounds, the FOR UPDATE retry, cursor-state rules, the analysis the statement keeps, the
// asynchronous re-entry stack, SQLRowCount, SQLMoreResults and the concurrency downgrade.
#include "stmttest.h"

#include <string>
#include <vector>

#include "basedsc.h"
#include "basedscr.h"
#include "basepara.h"
#include "basesql.h"
#include "basestmt.h"

using namespace odbctest;

namespace {

// Keeps the low byte of each UTF-16 unit, so the result is faithful only for ASCII texts. The
// length counts units, and the text needs no terminator.
std::string ascii(const char16_t *t, int64_t n) {
    std::string s;
    for (int64_t i = 0; i < n; ++i)
        s += char(t[i]);
    return s;
}

// A driver whose prepare records the texts it is given.
class PrepStatement : public stmttest::StubStatement {
public:
    explicit PrepStatement(BaseConnection *c) : StubStatement(c) {}
    // A call with rounds left uses one up and returns 0 with kAsyncPending set, which the
    // statement passes on as SQL_STILL_EXECUTING. With asyncExecuteRounds at 2, two calls are
    // pending and the third counts as the single execution.
    int executeStatement() override {
        if (asyncExecuteRounds > 0) {
            --asyncExecuteRounds;
            flags1 |= kAsyncPending;
            return 0;
        }
        flags1 &= ~kAsyncPending;
        ++executions;
        return 0;
    }
    // Pending rounds return before anything is recorded, so prepared gets one entry for each
    // finished attempt, refused attempts included. That lets a test see both texts when the
    // statement tries a second time.
    int prepareStatementW(const char16_t *text, int64_t length) override {
        if (asyncPrepareRounds > 0) {
            --asyncPrepareRounds;
            flags1 |= kAsyncPending;
            return 0;
        }
        flags1 &= ~kAsyncPending;
        prepared.push_back(ascii(text, length));
        // This has to be looked at during the call, because the statement's analysedText is null
        // again once prepare has returned. The analysis must describe the text and length handed
        // over here, not the application's wording before the workarounds.
        sawAnalysedText =
            analysedText && analysedText->text == text && int64_t(analysedText->length) == length;
        std::string s = prepared.back();
        // FOR UPDATE has 10 characters. The size test comes first because s.size() - 10 would wrap
        // round for a shorter text, and compare throws std::out_of_range for a start beyond the
        // end.
        if (refuseForUpdate && s.size() >= 10 && s.compare(s.size() - 10, 10, "FOR UPDATE") == 0) {
            postErrorCode(60);
            return 1;
        }
        if (refuseAll) {
            postErrorCode(60);
            return 1;
        }
        // Reporting the text as rewritten makes the statement keep its own copy in preparedText,
        // where a test can read the marker offsets after the call.
        textRewritten = rewrite;
        return 0;
    }
    int nextResult(int *noMore) override {
        ++nextResultCalls;
        *noMore = 1;
        return 0;
    }
    std::vector<std::string> prepared;
    bool sawAnalysedText = false;
    int refuseForUpdate = 0, refuseAll = 0, rewrite = 0, nextResultCalls = 0;
    int asyncPrepareRounds = 0, asyncExecuteRounds = 0, executions = 0;
};

class Preparation : public HandleTest {
protected:
    // Uses EXPECT because the ASSERT macros return without a value and do not compile in a
    // function that returns a pointer. The caller owns the statement and deletes it.
    PrepStatement *make() {
        auto *s = new PrepStatement(conn);
        EXPECT_EQ(s->setUpDescriptors(), 0);
        return s;
    }
    // The widened text lives only until this function returns, so whatever a test reads from the
    // statement afterwards must be the statement's own copy. SQL_NTS works because data() of a
    // std::u16string ends in a null unit.
    SQLRETURN prepare(PrepStatement *s, const char *sql) {
        std::u16string w;
        for (const char *p = sql; *p; ++p)
            w += char16_t(*p);
        return s->prepare(reinterpret_cast<SQLWCHAR *>(w.data()), SQL_NTS);
    }
};

struct WorkaroundCase {
    const char *name;
    uint64_t workarounds, workarounds2, concurrency;
    const char *sql;
    const char *driverText;
    int forUpdateCursor;
};

TEST_F(Preparation, TextWorkaroundsShapeWhatTheDriverPrepares) {
    // The further rows for 0x80000000 show what stops the appending: a grouping, a read-only
    // concurrency, a text that is no SELECT, or a clause already there. With 0x40000000, the b of
    // ORDER BY b becomes a second select column and the order names it by position, 2. After a
    // star the position of an added column cannot be told from the text, and the text stays as it
    // was.
    const WorkaroundCase cases[] = {
        {"Plain", 0, 0, SQL_CONCUR_LOCK, "SELECT a FROM t", "SELECT a FROM t", 0},
        {"DoubleQuotesBecomeBackQuotes", 0x20000, 0, SQL_CONCUR_READ_ONLY,
         "SELECT \"a\" FROM t WHERE b = 'x\"y'", "SELECT `a` FROM t WHERE b = 'x`y'", 0},
        {"ForUpdateAppended", 0x80000000, 0, SQL_CONCUR_LOCK, "SELECT a FROM t", "SELECT a FROM t FOR UPDATE",
         1},
        {"ForUpdateNotForGroups", 0x80000000, 0, SQL_CONCUR_LOCK, "SELECT a, COUNT(*) FROM t GROUP BY a",
         "SELECT a, COUNT(*) FROM t GROUP BY a", 0},
        {"ForUpdateNotReadOnly", 0x80000000, 0, SQL_CONCUR_READ_ONLY, "SELECT a FROM t", "SELECT a FROM t",
         0},
        {"ForUpdateOnlyForSelects", 0x80000000, 0, SQL_CONCUR_LOCK, "DELETE FROM t", "DELETE FROM t", 0},
        {"ForUpdateGivenIsKept", 0x80000000, 0, SQL_CONCUR_LOCK, "SELECT a FROM t FOR UPDATE",
         "SELECT a FROM t FOR UPDATE", 1},
        {"BackQuotesRemoved", 0, 0x1, SQL_CONCUR_READ_ONLY, "SELECT `a` FROM `t`", "SELECT a FROM t", 0},
        {"OrderByRewrite", 0x40000000, 0, SQL_CONCUR_READ_ONLY, "SELECT a FROM t ORDER BY b",
         "SELECT a ,b FROM t ORDER BY 2 ", 0},
        {"OrderByRewriteNotWithStar", 0x40000000, 0, SQL_CONCUR_READ_ONLY, "SELECT * FROM t ORDER BY b",
         "SELECT * FROM t ORDER BY b", 0},
    };
    for (const WorkaroundCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Both masks are written for each row, zeros included, so a bit from the row before cannot
        // carry over.
        conn->workarounds = c.workarounds;
        conn->workarounds2 = c.workarounds2;
        PrepStatement *s = make();
        s->attributes[kAttrConcurrency] = c.concurrency;
        EXPECT_EQ(prepare(s, c.sql), SQL_SUCCESS);
        ASSERT_EQ(s->prepared.size(), 1u);
        EXPECT_EQ(s->prepared[0], c.driverText);
        EXPECT_TRUE(s->sawAnalysedText);
        EXPECT_EQ(s->analysedText, nullptr);
        EXPECT_EQ(s->forUpdateCursor, c.forUpdateCursor);
        EXPECT_EQ(s->state, kStatePrepared);
        EXPECT_EQ(s->textOrigin, kOriginPrepared);
        // The b added for the ORDER BY is a column the application did not ask for, so the
        // statement counts it as hidden. The other rows add none.
        EXPECT_EQ(s->hiddenColumnCount, std::string(c.name) == "OrderByRewrite" ? 1 : 0);
        delete s;
    }
}

// The offsets must be those of the text without back quotes. In the application's text the marker
// stands at offset 30; the four back quotes before it are removed, which leaves 26.
TEST_F(Preparation, MarkersFollowTheTextWhenBackQuotesGo) {
    conn->workarounds2 = 0x1;
    PrepStatement *s = make();
    s->attributes[kAttrFlags] |= BaseStatement::kAttrFlagNoScan;
    s->rewrite = 1; // the kept copy shows the offsets
    ASSERT_EQ(prepare(s, "SELECT `a` FROM `t` WHERE b = ?"), SQL_SUCCESS);
    ASSERT_EQ(s->prepared.at(0), "SELECT a FROM t WHERE b = ?");
    ASSERT_NE(s->preparedText, nullptr);
    ASSERT_EQ(s->preparedText->markerCount(), 1u);
    EXPECT_EQ(s->preparedText->markerOffset(0), 26u);
    delete s;
}

// prepare makes two attempts here. The text with FOR UPDATE appended is refused with error 60,
// then the application's own text succeeds. The posted error has to leave the list again, or a
// successful call would carry a diagnostic.
TEST_F(Preparation, RefusedForUpdateIsPreparedAgainWithoutItAndLeavesNoDiagnostic) {
    conn->workarounds = 0x80000000;
    PrepStatement *s = make();
    s->attributes[kAttrConcurrency] = SQL_CONCUR_LOCK;
    s->refuseForUpdate = 1;
    EXPECT_EQ(prepare(s, "SELECT a FROM t"), SQL_SUCCESS);
    ASSERT_EQ(s->prepared.size(), 2u);
    EXPECT_EQ(s->prepared[0], "SELECT a FROM t FOR UPDATE");
    EXPECT_EQ(s->prepared[1], "SELECT a FROM t");
    EXPECT_EQ(s->errorList.count, 0u);
    EXPECT_EQ(s->state, kStatePrepared);
    delete s;
}

TEST_F(Preparation, FailedPreparationResetsTheStatement) {
    PrepStatement *s = make();
    // A successful preparation comes first, so the checks after the failure also prove that the
    // earlier text is dropped.
    EXPECT_EQ(prepare(s, "SELECT 1"), SQL_SUCCESS);
    s->refuseAll = 1;
    EXPECT_EQ(prepare(s, "SELECT 2"), SQL_ERROR);
    EXPECT_EQ(s->state, kStateAllocated);
    EXPECT_EQ(s->textOrigin, kOriginNone);
    EXPECT_EQ(s->execDirectText, nullptr);
    EXPECT_EQ(s->errorList.count, 1u);
    // A positioned text needs the positioned-statement engine.
    s->refuseAll = 0;
    EXPECT_EQ(prepare(s, "UPDATE t SET a = 1 WHERE CURRENT OF c1"), SQL_ERROR);
    EXPECT_EQ(s->state, kStateAllocated);
    // So does a WHERE CURRENT OF without a cursor name, which is no success either.
    EXPECT_EQ(prepare(s, "DELETE FROM t WHERE CURRENT OF"), SQL_ERROR);
    // Three calls have failed by now and the list holds one record, so errors do not pile up from
    // call to call.
    ASSERT_EQ(s->errorList.count, 1u);
    EXPECT_EQ(s->errorList.XuErrorList::recordAt(0)->internalCode, kErrSqlSyntax);
    delete s;
}

// One text exercises several analysis results. The question mark inside quotes is a literal and
// must not count, so one marker remains; INTERSECT does not occur and must leave its flag at 0.
TEST_F(Preparation, StatementKeepsTheAnalysis) {
    PrepStatement *s = make();
    s->attributes[kAttrFlags] |= BaseStatement::kAttrFlagNoScan; // markers are then counted by the scan
    s->rewrite = 1;
    EXPECT_EQ(prepare(s, "SELECT a FROM t1, t2 WHERE b = ? AND c = '?' GROUP BY a UNION SELECT 1"),
              SQL_SUCCESS);
    EXPECT_EQ(s->statementKind, kStmtSelect);
    EXPECT_EQ(s->parameterMarkers, 1);
    EXPECT_EQ(s->textHasSeveralTables, 1);
    EXPECT_EQ(s->textHasGroupBy, 1);
    EXPECT_EQ(s->textHasUnion, 1);
    EXPECT_EQ(s->textHasIntersect, 0);
    ASSERT_NE(s->preparedText, nullptr) << "a rewritten text is kept";
    // A borrowed text would point into the string that the prepare helper has already destroyed,
    // so the kept copy has to own its characters.
    EXPECT_FALSE(s->preparedText->isBorrowed());
    EXPECT_EQ(s->preparedText->markerCount(), 1u);
    EXPECT_EQ(ascii(s->execDirectText, s->execDirectLength).substr(0, 8), "SELECT a");
    // Closing the results forgets all of it.
    EXPECT_EQ(s->closeResults(0, 0), 0);
    EXPECT_EQ(s->preparedText, nullptr);
    EXPECT_EQ(s->textHasGroupBy, 0);
    EXPECT_EQ(s->execDirectText, nullptr);
    delete s;
}

// With a cursor open, prepare fails with code 44 and leaves the state alone. Bit 0x10000 of
// workarounds2 lets it close the cursor itself and carry on to the prepared state.
TEST_F(Preparation, OpenCursorRefusesPreparationUnlessTheWorkaroundClosesIt) {
    for (uint64_t wa2 : {uint64_t(0), uint64_t(0x10000)}) {
        conn->workarounds2 = wa2;
        PrepStatement *s = make();
        s->state = kStateCursorOpen;
        SQLRETURN rc = prepare(s, "SELECT 1");
        if (wa2) {
            EXPECT_EQ(rc, SQL_SUCCESS);
            EXPECT_EQ(s->state, kStatePrepared);
        } else {
            EXPECT_EQ(rc, SQL_ERROR);
            ASSERT_EQ(s->errorList.count, 1u);
            EXPECT_EQ(s->errorList.XuErrorList::recordAt(0)->internalCode, 44);
            EXPECT_EQ(s->state, kStateCursorOpen);
        }
        delete s;
    }
}

TEST_F(Preparation, BookmarkColumnIsDescribedWhenBookmarksAreOn) {
    for (uint64_t bookmarks : {uint64_t(SQL_UB_OFF), uint64_t(SQL_UB_VARIABLE)}) {
        PrepStatement *s = make();
        s->attributes[kAttrUseBookmarks] = bookmarks;
        ASSERT_EQ(prepare(s, "SELECT a FROM t"), SQL_SUCCESS);
        // Record 0 of the IRD describes the bookmark column. With bookmarks off it may be missing
        // or hold something else, so that branch only rules out the BIGINT description.
        auto *b = static_cast<BaseIRDRecord *>(s->ird->record(0));
        if (bookmarks == SQL_UB_OFF) {
            EXPECT_TRUE(!b || b->type != SQL_BIGINT);
        } else {
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->type, SQL_BIGINT);
            EXPECT_EQ(b->octetLength, 8);
            EXPECT_EQ(b->precision, 8);
            EXPECT_EQ(b->searchable, SQL_PRED_NONE);
        }
        delete s;
    }
}

// --- SQLRowCount, SQLMoreResults, SQLExecute's order check ------------------------------------------

TEST_F(Preparation, RowCountRules) {
    // A statement with result columns answers -1 although the driver counted 5. Without columns
    // the driver's count passes through, an unknown -1 included. Bit 0x8 of workarounds turns that
    // unknown count into 1 but leaves a known 0 alone.
    struct Case {
        uint16_t columns;
        int64_t rows;
        uint64_t workarounds;
        SQLLEN expected;
    } cases[] = {
        {1, 5, 0, -1}, {0, 3, 0, 3}, {0, -1, 0, -1}, {0, -1, 0x8, 1}, {0, 0, 0x8, 0},
    };
    for (const Case &c : cases) {
        conn->workarounds = c.workarounds;
        PrepStatement *s = make();
        s->resultColumns = c.columns;
        s->lastRowCount = c.rows;
        SQLLEN n = 99;
        EXPECT_EQ(s->rowCount(&n), SQL_SUCCESS);
        EXPECT_EQ(n, c.expected) << c.columns << " " << c.rows << " " << c.workarounds;
        EXPECT_EQ(s->rowCount(nullptr), SQL_SUCCESS);
        delete s;
    }
}

// In the prepared state moreResults answers by itself and the driver's counter stays at 0. Once
// the state is executed it asks the driver once, hears that nothing follows and goes back to
// prepared.
TEST_F(Preparation, MoreResultsOnAPreparedStatementAsksNoDriver) {
    PrepStatement *s = make();
    EXPECT_EQ(prepare(s, "SELECT 1"), SQL_SUCCESS);
    EXPECT_EQ(s->moreResults(), SQL_NO_DATA);
    EXPECT_EQ(s->nextResultCalls, 0);
    // At the end of the results a prepared statement stays prepared.
    s->state = kStateExecuted;
    EXPECT_EQ(s->moreResults(), SQL_NO_DATA);
    EXPECT_EQ(s->nextResultCalls, 1);
    EXPECT_EQ(s->state, kStatePrepared);
    EXPECT_EQ(s->textOrigin, kOriginPrepared);
    delete s;
}

TEST_F(Preparation, ExecuteNeedsAPreparedText) {
    for (int32_t origin : {kOriginNone, kOriginExecDirect, kOriginCatalog}) {
        PrepStatement *s = make();
        s->textOrigin = origin;
        // The two other origins get the executed state, which shows that a text of the wrong
        // origin is refused even on an executed statement.
        s->state = origin == kOriginNone ? kStateAllocated : kStateExecuted;
        EXPECT_EQ(s->execute(), SQL_ERROR);
        ASSERT_EQ(s->errorList.count, 1u);
        EXPECT_EQ(s->errorList.XuErrorList::recordAt(0)->internalCode, 67);
        delete s;
    }
}

// An output parameter is accepted if it has a data pointer or a length pointer. With neither,
// execute fails with code 33, but only after the driver has run the statement.
TEST_F(Preparation, OutputParameterNeedsAPlaceForItsValue) {
    struct Case {
        bool data, length;
        SQLRETURN rc;
    } cases[] = {{true, false, SQL_SUCCESS}, {false, true, SQL_SUCCESS}, {false, false, SQL_ERROR}};
    conn->flags1 |= PARAM_F1_OUTPUT_PARAMS; // a connection that takes output parameters
    for (const Case &c : cases) {
        PrepStatement *s = make();
        s->attributes[kAttrFlags] |= BaseStatement::kAttrFlagNoScan;
        ASSERT_EQ(prepare(s, "SELECT ?"), SQL_SUCCESS);
        ASSERT_EQ(s->parameterMarkers, 1);
        SQLINTEGER value = 0;
        SQLLEN length = 0;
        ASSERT_EQ(s->bindParameter(1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0,
                                   c.length ? &length : nullptr),
                  SQL_SUCCESS);
        // SQLBindParameter wants a buffer; the descriptor calls can take it away again.
        if (!c.data)
            s->currentApd->record(1)->dataPtr = nullptr;
        EXPECT_EQ(s->execute(), c.rc) << c.data << c.length;
        EXPECT_EQ(s->executions, 1) << "the check follows the execution";
        if (c.rc == SQL_ERROR) {
            ASSERT_EQ(s->errorList.count, 1u);
            EXPECT_EQ(s->errorList.XuErrorList::recordAt(0)->internalCode, 33);
        }
        delete s;
    }
}

// --- concurrency downgrade --------------------------------------------------------------------------

TEST_F(Preparation, ConcurrencyIsLoweredForResultsThatCannotBeUpdated) {
    // Two tables or a GROUP BY lower the lock to read-only, and so does a column marked
    // SQL_ATTR_READONLY; an unknown updatability keeps it. With odbc2 set, the two-table text
    // keeps the lock too.
    struct Case {
        const char *sql;
        int odbc2;
        int16_t updatable;
        uint64_t expected;
    } cases[] = {
        {"SELECT a FROM t1, t2", 0, SQL_ATTR_WRITE, SQL_CONCUR_READ_ONLY},
        {"SELECT a FROM t1, t2", 1, SQL_ATTR_WRITE, SQL_CONCUR_LOCK},
        {"SELECT a FROM t GROUP BY a", 0, SQL_ATTR_WRITE, SQL_CONCUR_READ_ONLY},
        {"SELECT a FROM t", 0, SQL_ATTR_WRITE, SQL_CONCUR_LOCK},
        {"SELECT a FROM t", 0, SQL_ATTR_READWRITE_UNKNOWN, SQL_CONCUR_LOCK},
        {"SELECT a FROM t", 0, SQL_ATTR_READONLY, SQL_CONCUR_READ_ONLY},
    };
    for (const Case &c : cases) {
        env->odbc2 = c.odbc2;
        PrepStatement *s = make();
        s->attributes[kAttrConcurrency] = SQL_CONCUR_LOCK;
        ASSERT_EQ(prepare(s, c.sql), SQL_SUCCESS);
        // The test builds the described result by hand: record 1 must exist before its updatable
        // field is written, and resultColumns and kDescribed make the statement look described.
        ASSERT_EQ(s->ensureRecordCounts(1, 1), 0);
        static_cast<BaseIRDRecord *>(s->ird->record(1))->updatable = c.updatable;
        s->resultColumns = 1;
        s->flags1 |= BaseStatement::kDescribed;
        s->errorList.resetForCall();
        // downgradeConcurrency is called directly, not through an API call, so the test itself
        // provides the list for its diagnostics. The pop must follow before the statement, which
        // owns the list, is deleted.
        pushThreadErrorList(&s->errorList);
        EXPECT_EQ(s->downgradeConcurrency(), 0);
        popThreadErrorList();
        EXPECT_EQ(s->attributes[kAttrConcurrency], c.expected) << c.sql << " odbc2=" << c.odbc2;
        EXPECT_EQ(s->errorList.count, c.expected == SQL_CONCUR_LOCK ? 0u : 1u) << c.sql;
        // Closing the results gives the application's choice back.
        EXPECT_EQ(s->closeResults(0, 0), 0);
        EXPECT_EQ(s->attributes[kAttrConcurrency], uint64_t(SQL_CONCUR_LOCK));
        delete s;
    }
    // odbc2 belongs to the environment, so deleting the statements does not undo it.
    env->odbc2 = 0;
}

// --- the asynchronous re-entry stack ----------------------------------------------------------------

TEST_F(Preparation, AsyncStackGivesTextsBackInReverseOrder) {
    PrepStatement *s = make();
    // Null and empty must stay distinct. With the terminator, "1234567" takes 16 bytes and
    // "12345678" takes 18, so the sizes fall on both sides of an 8-byte boundary.
    const char16_t *texts[] = {u"SELECT 1", nullptr,     u"",
                               u"1234567",  u"12345678", u"a longer text of several words"};
    for (const char16_t *t : texts)
        ASSERT_EQ(s->pushAsyncString(t, SQL_NTS), 0);
    ASSERT_EQ(s->pushAsyncWord(42), 0);
    EXPECT_EQ(s->popAsyncWord(), 42u);
    int widths[] = {8, 4, 2, 1, 8, 4};
    for (int i = 5; i >= 0; --i) {
        int64_t length = -7;
        char16_t *back = s->popAsyncString(&length, widths[i]);
        // length starts at -7, so its upper bytes are ones. When one byte is written for
        // "1234567", the variable holds 0xFFFFFFFFFFFFFF07 on a little-endian machine, and the
        // cast to int8_t gives 7.
        int64_t n = widths[i] == 1   ? int8_t(length)
                    : widths[i] == 2 ? int16_t(length)
                    : widths[i] == 4 ? int32_t(length)
                                     : length;
        if (!texts[i]) {
            EXPECT_EQ(back, nullptr);
            EXPECT_EQ(n, 0);
            continue;
        }
        ASSERT_NE(back, nullptr);
        std::u16string expected(texts[i]);
        EXPECT_EQ(n, int64_t(expected.size()));
        EXPECT_EQ(std::u16string(back, XUSIZE_T(n)), expected);
        // The popped text is handed over to the caller, who releases it with ramFree.
        ramFree(back);
    }
    EXPECT_EQ(s->reentryStack.count, 0u);
    delete s;
}

// --- calls the driver leaves running -----------------------------------------------------------------

TEST_F(Preparation, AsynchronousPrepareKeepsItsTextAcrossTheReturns) {
    PrepStatement *s = make();
    s->asyncPrepareRounds = 2;
    std::u16string sql = u"SELECT a FROM t WHERE b = 1";
    auto *text = reinterpret_cast<SQLWCHAR *>(sql.data());
    EXPECT_EQ(s->prepare(text, SQL_NTS), SQL_STILL_EXECUTING);
    // assign with the same size keeps the string's buffer, so text stays a valid pointer and the
    // later calls find only '#' there.
    sql.assign(sql.size(), u'#'); // the application's buffer may change meanwhile
    EXPECT_EQ(s->prepare(text, SQL_NTS), SQL_STILL_EXECUTING);
    EXPECT_EQ(s->prepare(text, SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(s->prepared.size(), 1u);
    EXPECT_EQ(s->prepared[0], "SELECT a FROM t WHERE b = 1");
    EXPECT_EQ(s->state, kStatePrepared);
    EXPECT_EQ(s->reentryStack.count, 0u);
    delete s;
}

TEST_F(Preparation, AsynchronousExecDirectResumesWhereItStopped) {
    PrepStatement *s = make();
    s->asyncPrepareRounds = 1;
    s->asyncExecuteRounds = 2;
    std::u16string sql = u"UPDATE t SET a = 1";
    std::u16string other = u"DELETE FROM elsewhere";
    // There is one pending round for the prepare and two for the execution. This call and the two
    // in the loop use them up, and the fourth runs through.
    EXPECT_EQ(s->execDirect(reinterpret_cast<SQLWCHAR *>(sql.data()), SQLINTEGER(sql.size())),
              SQL_STILL_EXECUTING);
    // The repeated call works on the kept text, whatever it is given.
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(s->execDirect(reinterpret_cast<SQLWCHAR *>(other.data()), SQL_NTS), SQL_STILL_EXECUTING)
            << round;
    EXPECT_EQ(s->execDirect(reinterpret_cast<SQLWCHAR *>(other.data()), SQL_NTS), SQL_NO_DATA)
        << "no row changed";
    // One recorded text proves that the repeated calls resumed the work and prepared neither text
    // again.
    ASSERT_EQ(s->prepared.size(), 1u);
    EXPECT_EQ(s->prepared[0], "UPDATE t SET a = 1");
    EXPECT_EQ(s->executions, 1);
    EXPECT_EQ(s->state, kStateExecuted);
    EXPECT_EQ(s->reentryStack.count, 0u);
    EXPECT_EQ(s->execute(), SQL_ERROR) << "an SQLExecDirect text is not prepared";
    delete s;
}

TEST_F(Preparation, AsynchronousExecuteRunsOnce) {
    PrepStatement *s = make();
    ASSERT_EQ(prepare(s, "SELECT 1"), SQL_SUCCESS);
    s->asyncExecuteRounds = 1;
    // The pending round is not counted and the repeated call completes the same execution; only
    // the third call starts a new one.
    EXPECT_EQ(s->execute(), SQL_STILL_EXECUTING);
    EXPECT_EQ(s->execute(), SQL_SUCCESS);
    EXPECT_EQ(s->executions, 1);
    EXPECT_EQ(s->reentryStack.count, 0u);
    EXPECT_EQ(s->execute(), SQL_SUCCESS);
    EXPECT_EQ(s->executions, 2);
    EXPECT_EQ(s->prepared.size(), 1u) << "executions do not prepare again";
    delete s;
}

} // namespace
