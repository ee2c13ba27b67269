// The parameter-set execution core on a statement whose database layer records what it is sent:
// parameter arrays with operation and status arrays, failing sets, data at execution through
// SQLParamData and SQLPutData, value checks, the type-change check and the parameter annotation.
#include "../odbc/odbctest.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "basedsc.h"
#include "baseerr.h"
#include "basestmt.h"

using namespace odbctest;

namespace {

// One call of sendParameterValue as it arrived. The bytes are copied, so a test can compare them
// after the sender's buffer has changed. The length is kept raw, including negative indicators,
// and for those and for 0 the bytes stay empty.
struct Sent {
    uint16_t number;
    std::string bytes;
    int64_t length;
    int mode;
    int32_t asInt; // the first 4 bytes of a fixed-size value
};

// Stands in for the database layer below the execution core. Values and executions are recorded,
// and the public fields tell it when to fail, refuse a value or leave a set running. With their
// initial values everything succeeds.
class RecordingStatement : public BaseStatement {
public:
    explicit RecordingStatement(BaseConnection *c) : BaseStatement(c) {}
    int executeStatement() override {
        // An unfinished run returns 0 like a finished one, and kAsyncPending is the difference. It
        // is not counted in executions.
        if (stillRunning) {
            // The driver left the set running: the framework comes back later.
            --stillRunning;
            flags1 |= kAsyncPending;
            return 0;
        }
        // The flag may still be set from the call before, and it has to go once the set completes.
        flags1 &= ~kAsyncPending;
        ++executions;
        sentPerExecution.push_back(sent.size());
        // The counter was raised just above, so failExecution counts from 1 and its initial 0
        // matches no execution.
        if (executions == failExecution) {
            postErrorCode(60);
            return 1;
        }
        return 0;
    }
    int fetchRowFromServer(int *end) override {
        *end = 1;
        return 0;
    }
    int getServerColumnData(uint16_t, SQLSMALLINT, BaseOutString *) override { return 0; }
    int serverRowCount(int64_t *n) override {
        *n = rowsPerSet;
        return 0;
    }
    int sendParameterValue(uint16_t n, const void *data, int64_t length, int mode) override {
        std::string bytes;
        if (data && length > 0)
            bytes.assign(static_cast<const char *>(data), size_t(length));
        int32_t asInt = 0;
        // A length of 0 or below is no byte count for a fixed-size value, so its first 4 bytes are
        // read. Lengths 1 to 3 are left out, because a text such as "x" may have no 4 bytes to
        // read, and NULL has no value at all.
        if (data && (length <= 0 || length >= 4) && length != SQL_NULL_DATA)
            std::memcpy(&asInt, data, 4);
        // The value is recorded before the refusal below, so a refused value also appears in sent.
        sent.push_back({n, bytes, length, mode, asInt});
        if (n == refuseParameter) {
            XuError *e = postErrorCode(34);
            if (alreadyNamed)
                e->appendTextW(u" (parameter 7)");
            return 1;
        }
        return 0;
    }

    std::vector<Sent> sent;
    std::vector<size_t> sentPerExecution;
    int executions = 0;
    int failExecution = 0;
    int stillRunning = 0; // executions to leave running before each one completes
    // Parameters are numbered from 1, so 0 refuses none.
    uint16_t refuseParameter = 0;
    bool alreadyNamed = false; // the refusal names a parameter itself
    // The count reported for each execution. Two sets that ran therefore add up to a lastRowCount
    // of 2.
    int64_t rowsPerSet = 1;
};

std::string stateOf(XuError *e) {
    // Five characters of SQLSTATE and the terminator.
    char16_t s[6];
    e->sqlState(s);
    return narrow(s);
}

// Runs executeCore on a RecordingStatement. A test marks the statement as prepared, binds its
// buffers, sets array fields straight in the descriptors and executes, then looks at what the
// statement recorded and at its error list.
class ExecuteCoreTest : public HandleTest {
protected:
    void SetUp() override {
        HandleTest::SetUp();
        conn->flags1 |= BaseConnection::kApplicationUsingThreads;
        conn->threadMode = kThreadSafe;
        st = new RecordingStatement(conn);
        // The tests reach into currentApd and ipd directly, so the descriptors have to be set up
        // before the first bind.
        ASSERT_EQ(st->setUpDescriptors(), 0);
        prepare(1);
    }
    void TearDown() override {
        // The statement was built on conn, so it goes before the base class takes the connection
        // down.
        delete st;
        HandleTest::TearDown();
    }
    // Marks the statement as prepared with this many markers, without any SQL text. Tests call it
    // again to start over after an execution. Bindings and descriptor fields such as arraySize are
    // not touched and carry over.
    void prepare(uint16_t markers) {
        st->parameterMarkers = markers;
        st->state = kStatePrepared;
        st->textOrigin = kOriginPrepared;
        st->flags1 |= BaseStatement::kPreparedNotExecuted;
    }
    SQLRETURN bind(SQLUSMALLINT n, SQLSMALLINT cType, SQLSMALLINT sqlType, void *value, SQLLEN bufferLength,
                   SQLLEN *indicator, SQLULEN size = 10, SQLSMALLINT digits = 0) {
        // The binding keeps the addresses of the value and the indicator, which are read at
        // execution. Both must live until then, and a test may still change them after the bind.
        return st->bindParameter(n, SQL_PARAM_INPUT, cType, sqlType, size, digits, value, bufferLength,
                                 indicator);
    }
    // One execution as SQLExecute starts it, inside the statement's guard.
    int execute(int *needData) {
        st->enterApi(kApiExecute);
        int rc = st->executeCore(0, needData, nullptr);
        // An error outranks a request for data, and needData is not looked at when the core fails.
        // lastCode is what the API exit makes of the result.
        lastCode = st->exitApi(rc ? SQL_ERROR : *needData ? SQL_NEED_DATA : SQL_SUCCESS);
        return rc;
    }
    // The qualified name calls the base list's own recordAt, whatever a derived list may override.
    // Indexes start at 0.
    XuError *record(XUSIZE_T i) { return st->errorList.XuErrorList::recordAt(i); }
    std::string text(XUSIZE_T i) { return narrow(record(i)->messageTextW()); }

    RecordingStatement *st = nullptr;
    SQLRETURN lastCode = 0;
};

TEST_F(ExecuteCoreTest, ColumnWiseArrayWithAnIgnoredSetRunsTheOthersAndLeavesItsStatusUnused) {
    SQLINTEGER values[3] = {10, 20, 30};
    SQLLEN lengths[3] = {0, 0, 0};
    ASSERT_EQ(bind(1, SQL_C_SLONG, SQL_INTEGER, values, 0, lengths), SQL_SUCCESS);
    SQLUSMALLINT operations[3] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED};
    // 99 is none of the statuses expected below, so an entry the core forgets to write shows up.
    SQLUSMALLINT statuses[3] = {99, 99, 99};
    SQLULEN processed = 0;
    st->currentApd->arraySize = 3;
    st->currentApd->arrayStatusPtr = operations;
    st->ipd->arrayStatusPtr = statuses;
    st->ipd->rowsProcessedPtr = &processed;
    int need = -1;
    ASSERT_EQ(execute(&need), 0);
    EXPECT_EQ(need, 0);
    // Set 2 is skipped entirely: one execution less and no value sent, so 30 follows 10 directly.
    EXPECT_EQ(st->executions, 2);
    ASSERT_EQ(st->sent.size(), 2u);
    // The integer size comes from the C type, not from the zero buffer length.
    EXPECT_EQ(st->sent[0].asInt, 10);
    EXPECT_EQ(st->sent[1].asInt, 30);
    EXPECT_EQ(statuses[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(statuses[1], SQL_PARAM_UNUSED);
    EXPECT_EQ(statuses[2], SQL_PARAM_SUCCESS);
    // The application's counter includes the ignored set, while parameterSetsProcessed below
    // counts the two that ran.
    EXPECT_EQ(processed, 3u);
    EXPECT_EQ(st->parameterSetsProcessed, 2u);
    EXPECT_EQ(st->lastRowCount, 2);
    EXPECT_EQ(st->state, kStateExecuted);
}

TEST_F(ExecuteCoreTest, RowWiseBindingWithABindOffsetReadsEachSetsOwnRow) {
    struct Row {
        SQLLEN nameLength;
        char name[8];
        SQLINTEGER id;
        SQLLEN idIndicator;
    };
    Row rows[3] = {{SQL_NTS, "ab", 1, 0}, {1, "xyz", 2, SQL_NULL_DATA}, {3, "klm", 3, 0}};
    // The application points its bindings at a dummy row and moves them with the offset.
    Row shadow[4] = {};
    shadow[1] = rows[0];
    shadow[2] = rows[1];
    shadow[3] = rows[2];
    prepare(2);
    ASSERT_EQ(bind(1, SQL_C_CHAR, SQL_VARCHAR, shadow[0].name, 8, &shadow[0].nameLength), SQL_SUCCESS);
    ASSERT_EQ(bind(2, SQL_C_SLONG, SQL_INTEGER, &shadow[0].id, 0, &shadow[0].idIndicator), SQL_SUCCESS);
    // The address for a set is the bound address plus the offset plus the set's index times
    // bindType. With both equal to one Row, sets 1 to 3 read shadow[1] to shadow[3], and the
    // indicators move the same way.
    SQLLEN offset = sizeof(Row);
    st->currentApd->bindType = sizeof(Row);
    st->currentApd->bindOffsetPtr = &offset;
    st->currentApd->arraySize = 3;
    int need = -1;
    ASSERT_EQ(execute(&need), 0);
    // Three sets of two parameters, sent set by set: even indexes hold the name and odd ones the
    // id.
    ASSERT_EQ(st->sent.size(), 6u);
    EXPECT_EQ(st->sent[0].bytes, "ab");
    EXPECT_EQ(st->sent[0].length, 2) << "SQL_NTS is measured";
    // The second row gives length 1, so one character of "xyz" is sent.
    EXPECT_EQ(st->sent[2].bytes, "x");
    EXPECT_EQ(st->sent[3].length, SQL_NULL_DATA);
    EXPECT_EQ(st->sent[4].bytes, "klm");
    EXPECT_EQ(st->sent[5].asInt, 3);
    // The bindings are back where the application put them.
    EXPECT_EQ(st->currentApd->record(1)->dataPtr, shadow[0].name);
}

// failExecution counts from 1, and executions includes the failing one.
struct FailingSetCase {
    int failExecution;
    int expectRc;
    SQLUSMALLINT statuses[3];
    int executions;
};

class FailingSetTest : public ExecuteCoreTest, public ::testing::WithParamInterface<FailingSetCase> {};

TEST_P(FailingSetTest, StatusesAndResult) {
    const FailingSetCase &k = GetParam();
    SQLINTEGER values[3] = {1, 2, 3};
    ASSERT_EQ(bind(1, SQL_C_SLONG, SQL_INTEGER, values, 4, nullptr), SQL_SUCCESS);
    SQLUSMALLINT statuses[3] = {99, 99, 99};
    st->currentApd->arraySize = 3;
    st->ipd->arrayStatusPtr = statuses;
    st->failExecution = k.failExecution;
    int need = -1;
    // In the first case set 1 succeeds and set 2 fails. Set 3 is not started and the call still
    // returns 0. In the second case nothing has succeeded before the failure, so the call returns
    // 1.
    EXPECT_EQ(execute(&need), k.expectRc);
    EXPECT_EQ(st->executions, k.executions);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(statuses[i], k.statuses[i]) << "set " << i + 1;
    ASSERT_GE(st->errorList.count, 1u);
    XuError *e = record(st->errorList.count - 1);
    // No set is ignored here, so the number of an execution equals the number of its set.
    EXPECT_EQ(e->rowNumber, k.failExecution) << "the diagnostic names the failing set";
    EXPECT_EQ(e->isWarning() != 0, k.expectRc == 0) << "after a good set the failure is only a warning";
    // The error list outlives the call, so the row source must be cleared after a failing run as
    // well.
    EXPECT_EQ(st->errorList.rowSource, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    ExecuteCore, FailingSetTest,
    ::testing::Values(FailingSetCase{2, 0, {SQL_PARAM_SUCCESS, SQL_PARAM_ERROR, SQL_PARAM_UNUSED}, 2},
                      FailingSetCase{1, 1, {SQL_PARAM_ERROR, SQL_PARAM_UNUSED, SQL_PARAM_UNUSED}, 1}));

TEST_F(ExecuteCoreTest, ASelectRunsOnlyItsFirstSet) {
    SQLINTEGER values[3] = {1, 2, 3};
    ASSERT_EQ(bind(1, SQL_C_SLONG, SQL_INTEGER, values, 4, nullptr), SQL_SUCCESS);
    st->currentApd->arraySize = 3;
    // The column count is what marks the statement as returning rows here, as statementKind is not
    // set. Three sets are bound, but a cursor can belong to just one execution.
    st->resultColumns = 2;
    int need = -1;
    ASSERT_EQ(execute(&need), 0);
    EXPECT_EQ(st->executions, 1);
    EXPECT_EQ(st->state, kStateCursorOpen);
}

struct LengthCase {
    SQLSMALLINT cType;
    SQLSMALLINT sqlType;
    SQLLEN length;
    int rc;
    const char *state; // "" when accepted
};

class LengthTest : public ExecuteCoreTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(LengthTest, NegativeLengths) {
    const LengthCase &k = GetParam();
    char buffer[16] = "abc";
    SQLLEN length = k.length;
    ASSERT_EQ(bind(1, k.cType, k.sqlType, buffer, 16, &length), SQL_SUCCESS);
    int need = -1;
    EXPECT_EQ(execute(&need), k.rc);
    // An empty error list gives "", so accepted and refused cases share one comparison.
    std::string got = st->errorList.count ? stateOf(record(0)) : "";
    EXPECT_EQ(got, k.state);
    if (!k.rc) {
        ASSERT_EQ(st->sent.size(), 1u);
        EXPECT_EQ(st->sent[0].length, k.length) << "other C types pass their length on unchanged";
    }
}

// -4 and -7 are neither SQL_NTS (-3) nor an announced length, which starts at -100 and goes down.
// Character and binary data need a usable length and are refused. For the integer the same -4 is
// passed on, since its size is fixed.
INSTANTIATE_TEST_SUITE_P(ExecuteCore, LengthTest,
                         ::testing::Values(LengthCase{SQL_C_CHAR, SQL_VARCHAR, -4, 1, "HY090"},
                                           LengthCase{SQL_C_BINARY, SQL_VARBINARY, -7, 1, "HY090"},
                                           LengthCase{SQL_C_SLONG, SQL_INTEGER, -4, 0, ""},
                                           LengthCase{SQL_C_CHAR, SQL_VARCHAR, SQL_DEFAULT_PARAM, 1,
                                                      "07S01"}));

TEST_F(ExecuteCoreTest, WideTextOfSqlNtsIsMeasuredInBytes) {
    char16_t text[] = u"h\u00e9llo";
    SQLLEN length = SQL_NTS;
    ASSERT_EQ(bind(1, SQL_C_WCHAR, SQL_WVARCHAR, text, sizeof text, &length), SQL_SUCCESS);
    int need = -1;
    ASSERT_EQ(execute(&need), 0);
    ASSERT_EQ(st->sent.size(), 1u);
    // Five characters of 2 bytes each. The terminator is not counted, or it would be 12.
    EXPECT_EQ(st->sent[0].length, 10);
}

TEST_F(ExecuteCoreTest, UnboundParametersAreAllReportedBeforeAnythingIsSent) {
    prepare(3);
    SQLINTEGER v = 1;
    ASSERT_EQ(bind(2, SQL_C_SLONG, SQL_INTEGER, &v, 4, nullptr), SQL_SUCCESS);
    int need = -1;
    EXPECT_EQ(execute(&need), 1);
    // Parameter 2 is bound correctly and is still not sent, because the check covers all markers
    // before the first value goes out.
    EXPECT_TRUE(st->sent.empty());
    // Parameter 1 has neither a type nor a value, parameter 3 no record at all.
    ASSERT_EQ(st->errorList.count, 3u);
    EXPECT_EQ(stateOf(record(0)), "HY021");
    EXPECT_EQ(stateOf(record(1)), "07002");
    EXPECT_NE(text(1).find('1'), std::string::npos);
    EXPECT_EQ(stateOf(record(2)), "07002");
    EXPECT_NE(text(2).find('3'), std::string::npos);
}

TEST_F(ExecuteCoreTest, ChangedParameterTypeAfterTheFirstExecutionIsRefusedUnlessTheWorkaroundIsSet) {
    for (int workaround = 0; workaround < 2; ++workaround) {
        // The expected results show the effect of this bit: with it the changed type is accepted,
        // without it execution fails.
        conn->workarounds = workaround ? 0x20000000 : 0;
        // Both rounds use the same statement. Marking it as not yet executed lets the integer
        // binding run again after the character binding of the round before.
        prepare(1);
        SQLINTEGER v = 7;
        char seven[] = "7";
        SQLLEN nts = SQL_NTS;
        ASSERT_EQ(bind(1, SQL_C_SLONG, SQL_INTEGER, &v, 4, nullptr), SQL_SUCCESS);
        int need = -1;
        ASSERT_EQ(execute(&need), 0);
        // The marker now has another C type and another SQL type than the execution above used.
        ASSERT_EQ(bind(1, SQL_C_CHAR, SQL_VARCHAR, seven, 2, &nts), SQL_SUCCESS);
        st->state = kStateExecuted;
        EXPECT_EQ(execute(&need), workaround ? 0 : 1) << "workaround " << workaround;
        if (!workaround) {
            EXPECT_EQ(stateOf(record(0)), "HY000");
            EXPECT_NE(text(0).find('1'), std::string::npos);
        }
    }
}

TEST_F(ExecuteCoreTest, ADiagnosticOfASentValueNamesTheParameterOnce) {
    prepare(2);
    SQLINTEGER a = 1, b = 2;
    ASSERT_EQ(bind(1, SQL_C_SLONG, SQL_INTEGER, &a, 4, nullptr), SQL_SUCCESS);
    ASSERT_EQ(bind(2, SQL_C_SLONG, SQL_INTEGER, &b, 4, nullptr), SQL_SUCCESS);
    st->refuseParameter = 2;
    int need = -1;
    EXPECT_EQ(execute(&need), 1);
    ASSERT_EQ(st->errorList.count, 1u);
    const std::string t = text(0);
    EXPECT_NE(t.find("(parameter 2)"), std::string::npos) << t;
    // The first and the last occurrence are at the same place, so the text appears exactly once.
    EXPECT_EQ(t.find("(parameter 2)"), t.rfind("(parameter 2)")) << t;

    // A record that names a parameter already is left as it is.
    st->alreadyNamed = true;
    // The failed execution may have left another state, so the statement is put back to prepared
    // for the second run.
    st->state = kStatePrepared;
    EXPECT_EQ(execute(&need), 1);
    // One record and not two: the record of the first failure is gone when the second execution
    // reports its own.
    ASSERT_EQ(st->errorList.count, 1u);
    EXPECT_EQ(text(0).find("(parameter 2)"), std::string::npos) << text(0);
    EXPECT_NE(text(0).find("(parameter 7)"), std::string::npos) << text(0);
}

TEST_F(ExecuteCoreTest, DataAtExecutionStopsAndResumesThroughParamDataAndPutData) {
    prepare(3);
    SQLINTEGER first = 11, third = 33;
    // The macro gives -1000 - 100 = -1100, from which the core gets the 1000 back.
    SQLLEN dae = SQL_LEN_DATA_AT_EXEC(1000);
    // For a value supplied at execution the bound pointer is not read as data. It is handed back
    // by paramData so that the application knows which parameter is wanted.
    char token[] = "token";
    conn->needLongDataLength = 1;
    ASSERT_EQ(bind(1, SQL_C_SLONG, SQL_INTEGER, &first, 4, nullptr), SQL_SUCCESS);
    ASSERT_EQ(bind(2, SQL_C_CHAR, SQL_LONGVARCHAR, token, 0, &dae, 2000), SQL_SUCCESS);
    ASSERT_EQ(bind(3, SQL_C_SLONG, SQL_INTEGER, &third, 4, nullptr), SQL_SUCCESS);
    int need = -1;
    ASSERT_EQ(execute(&need), 0);
    EXPECT_EQ(need, 1);
    EXPECT_EQ(lastCode, SQL_NEED_DATA);
    EXPECT_EQ(st->state, kStateNeedData);
    EXPECT_EQ(st->ipd->record(2)->length, 1000) << "the announced length";
    // Parameter 1 has gone out. The core stopped at parameter 2 and has not touched parameter 3.
    EXPECT_EQ(st->sent.size(), 1u);

    SQLPOINTER got = nullptr;
    // This call comes too early and is refused without ending the exchange, as the paramData that
    // follows still works.
    EXPECT_EQ(st->putData((SQLPOINTER) "x", 1), SQL_ERROR) << "SQLPutData before SQLParamData";
    ASSERT_EQ(st->paramData(&got), SQL_NEED_DATA);
    EXPECT_EQ(got, token);
    EXPECT_EQ(st->state, kStateMustPut);
    // The pieces use both forms of length: 5 counts the trailing space, and SQL_NTS has "value"
    // measured.
    ASSERT_EQ(st->putData((SQLPOINTER) "long ", 5), SQL_SUCCESS);
    ASSERT_EQ(st->putData((SQLPOINTER) "value", SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(st->state, kStateCanPut);
    EXPECT_EQ(st->executions, 0);
    // No further parameter needs data, so this call sends the gathered value, then parameter 3,
    // and executes.
    ASSERT_EQ(st->paramData(&got), SQL_SUCCESS);
    EXPECT_EQ(st->executions, 1);
    ASSERT_EQ(st->sent.size(), 3u);
    EXPECT_EQ(st->sent[1].number, 2);
    EXPECT_EQ(st->sent[1].bytes, "long value");
    // Mode 0 is a value sent whole. The two pieces were joined first and reach the database layer
    // as one call.
    EXPECT_EQ(st->sent[1].mode, 0);
    EXPECT_EQ(st->sent[2].number, 3);
    EXPECT_EQ(st->state, kStateExecuted);
}

TEST_F(ExecuteCoreTest, DataAtExecutionLengthIsKeptOnlyWhenTheDriverAsksForIt) {
    struct Case {
        SQLLEN indicator;
        int needLongDataLength;
    } cases[] = {{SQL_DATA_AT_EXEC, 1}, {SQL_LEN_DATA_AT_EXEC(1000), 0}};
    for (const Case &k : cases) {
        // The first case stops in the middle of its exchange, so the statement is put back to
        // prepared before the next bind.
        prepare(1);
        conn->needLongDataLength = k.needLongDataLength;
        SQLLEN indicator = k.indicator;
        char token[] = "t";
        ASSERT_EQ(bind(1, SQL_C_CHAR, SQL_LONGVARCHAR, token, 0, &indicator, 2000), SQL_SUCCESS);
        int need = -1;
        ASSERT_EQ(execute(&need), 0);
        EXPECT_EQ(need, 1);
        EXPECT_EQ(st->ipd->record(1)->length, 2000);
    }
}

TEST_F(ExecuteCoreTest, FixedSizeValueAtExecutionIsSentAtOnceAndASecondPieceEndsTheExchange) {
    SQLLEN dae = SQL_DATA_AT_EXEC;
    SQLINTEGER token = 0;
    ASSERT_EQ(bind(1, SQL_C_SLONG, SQL_INTEGER, &token, 4, &dae), SQL_SUCCESS);
    int need = -1;
    ASSERT_EQ(execute(&need), 0);
    SQLPOINTER got = nullptr;
    ASSERT_EQ(st->paramData(&got), SQL_NEED_DATA);
    SQLINTEGER v = 42;
    ASSERT_EQ(st->putData(&v, 4), SQL_SUCCESS);
    // A fixed-size value is complete with its first piece, so it is sent by putData itself and
    // does not wait for the next paramData.
    ASSERT_EQ(st->sent.size(), 1u);
    EXPECT_EQ(st->sent[0].asInt, 42);
    // A second piece would make the integer longer than its type allows.
    EXPECT_EQ(st->putData(&v, 4), SQL_ERROR);
    EXPECT_EQ(stateOf(record(0)), "22003");
    // The failure ends the exchange as the Driver Manager does: back to prepared, nothing run.
    EXPECT_EQ(st->state, kStatePrepared);
    EXPECT_EQ(st->paramData(&got), SQL_ERROR);
    EXPECT_EQ(st->executions, 0);
}

TEST_F(ExecuteCoreTest, ASelectUnderFailoverMode2KeepsCopiesOfItsValuesForReplay) {
    conn->failoverMode = 2;
    prepare(2);
    st->statementKind = kStmtSelect;
    SQLINTEGER id = 41;
    char name[8] = "ab";
    SQLLEN nts = SQL_NTS;
    ASSERT_EQ(bind(1, SQL_C_SLONG, SQL_INTEGER, &id, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(bind(2, SQL_C_CHAR, SQL_VARCHAR, name, 8, &nts), SQL_SUCCESS);
    int need = -1;
    ASSERT_EQ(execute(&need), 0);
    // A replay may come after the application has reused its buffers, so the values and the
    // indicators must be held in memory of their own.
    BaseAXD *copy = st->replayDescriptor;
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->arraySize, 1u);
    ASSERT_EQ(copy->count(), 2u);
    const BaseRecord *r1 = copy->record(1), *r2 = copy->record(2);
    ASSERT_NE(r1->dataPtr, nullptr);
    EXPECT_NE(r1->dataPtr, &id) << "a copy, not the application's buffer";
    EXPECT_EQ(*static_cast<const SQLINTEGER *>(r1->dataPtr), 41);
    ASSERT_NE(r2->dataPtr, nullptr);
    // Three bytes are compared, 'a', 'b' and the zero. The copied indicator still says SQL_NTS, so
    // a replay has to find the terminator.
    EXPECT_EQ(std::memcmp(r2->dataPtr, "ab", 3), 0) << "with the terminator of SQL_NTS data";
    ASSERT_NE(r2->indicatorPtr, nullptr);
    EXPECT_EQ(*r2->indicatorPtr, SQL_NTS);
    EXPECT_NE(r2->indicatorPtr, &nts);
    // A fixed-size value whose indicator says SQL_NTS is copied as exactly its own bytes: the copy
    // must not read past the application's 4-byte buffer (ASan sees the over-read).
    prepare(1);
    auto *lone = static_cast<SQLINTEGER *>(std::malloc(sizeof(SQLINTEGER)));
    *lone = 7;
    ASSERT_EQ(bind(1, SQL_C_SLONG, SQL_INTEGER, lone, 0, &nts), SQL_SUCCESS);
    ASSERT_EQ(execute(&need), 0);
    ASSERT_NE(st->replayDescriptor, nullptr);
    ASSERT_NE(st->replayDescriptor->record(1)->dataPtr, nullptr);
    EXPECT_EQ(*static_cast<const SQLINTEGER *>(st->replayDescriptor->record(1)->dataPtr), 7);
    // The buffer is released after the last look at the copy, and the next bind replaces the
    // pointer to it.
    std::free(lone);
    // A parameter array is not replayed.
    prepare(1);
    // arraySize belongs to the descriptor, so it also applies to the bind that follows.
    st->currentApd->arraySize = 2;
    SQLINTEGER ids[2] = {1, 2};
    ASSERT_EQ(bind(1, SQL_C_SLONG, SQL_INTEGER, ids, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(execute(&need), 0);
    EXPECT_EQ(st->replayable, 0);
}

TEST_F(ExecuteCoreTest, ASetLeftRunningResumesWhereItStopped) {
    SQLINTEGER values[2] = {5, 6};
    SQLUSMALLINT statuses[2] = {99, 99};
    ASSERT_EQ(bind(1, SQL_C_SLONG, SQL_INTEGER, values, 0, nullptr), SQL_SUCCESS);
    st->currentApd->arraySize = 2;
    st->ipd->arrayStatusPtr = statuses;
    st->reentryStack.appendValue(77); // a word of the caller's, below the core's own
    st->stillRunning = 1;
    int need = -1;
    ASSERT_EQ(st->executeCore(0, &need, nullptr), 0);
    EXPECT_NE(st->flags1 & BaseStatement::kAsyncPending, 0u);
    // The caller's word and three of the core's, which hold the place where it stopped.
    EXPECT_EQ(st->reentryStack.count, 4u);
    EXPECT_EQ(st->executions, 0);
    // The repeated call finishes the first set without sending its values again, then the second.
    ASSERT_EQ(st->executeCore(0, &need, nullptr), 0);
    EXPECT_EQ(st->executions, 2);
    // One value for each set. Sending the first set again on the repeated call would make it 3.
    EXPECT_EQ(st->sent.size(), 2u);
    EXPECT_EQ(statuses[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(statuses[1], SQL_PARAM_SUCCESS);
    // The core takes back exactly its own words, so the caller finds 77 on top again.
    ASSERT_EQ(st->reentryStack.count, 1u);
    EXPECT_EQ(st->reentryStack.valueAt(0), 77u);
    EXPECT_EQ(st->errorList.rowSource, nullptr);
}

TEST_F(ExecuteCoreTest, NumParamsAnswersTheMarkers) {
    prepare(4);
    SQLSMALLINT n = -1;
    ASSERT_EQ(st->numParams(&n), SQL_SUCCESS);
    EXPECT_EQ(n, 4);
    // A null pointer is accepted and the call still succeeds.
    EXPECT_EQ(st->numParams(nullptr), SQL_SUCCESS);
}

} // namespace
