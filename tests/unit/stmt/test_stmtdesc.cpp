// The statement's descriptors: what allocation makes, SQLFreeStmt's unbind and reset, closing the
// results, and what the descriptor calls learn from the statement.
#include "stmttest.h"

#include "basedsc.h"
#include "basestmt.h"

using namespace odbctest;

namespace {

using PlainStatement = stmttest::StubStatement;

// Gives each test its own statement on the connection that HandleTest prepares, with the
// descriptors already made.
class StatementDescTest : public HandleTest {
protected:
    void SetUp() override {
        HandleTest::SetUp();
        s = new PlainStatement(conn);
        ASSERT_NE(s, nullptr);
        // The descriptors come from this call and not from the constructor. A fatal failure here
        // ends SetUp, and the test body is then skipped, so the tests can use the descriptor
        // pointers unchecked.
        ASSERT_EQ(s->setUpDescriptors(), 0);
    }
    void TearDown() override {
        // The statement was built on conn, so it goes before the base class takes its handles
        // down. If SetUp stopped early, s may still be null, which delete accepts.
        delete s;
        HandleTest::TearDown();
    }
    PlainStatement *s = nullptr;
};

TEST_F(StatementDescTest, AllocationMakesTheImplicitDescriptors) {
    ASSERT_NE(s->implicitArd, nullptr);
    ASSERT_NE(s->implicitApd, nullptr);
    ASSERT_NE(s->ird, nullptr);
    ASSERT_NE(s->ipd, nullptr);
    ASSERT_NE(s->describedIpd, nullptr);
    EXPECT_EQ(s->currentArd, s->implicitArd);
    EXPECT_EQ(s->currentApd, s->implicitApd);
    EXPECT_TRUE(s->implicitArd->implicitlyAllocated);
    EXPECT_FALSE(s->implicitArd->parameterApplication);
    EXPECT_TRUE(s->implicitApd->parameterApplication);
    EXPECT_TRUE(s->ird->isRowImplementation());
    EXPECT_TRUE(s->ipd->isParameterImplementation());
    EXPECT_NE(s->ipd, s->describedIpd);
    EXPECT_EQ(s->ird->owningStatement(), s);
    EXPECT_EQ(s->ipd->owningStatement(), s);
    EXPECT_EQ(conn->descriptors.count, 0u) << "implicit descriptors are not the connection's";
}

TEST_F(StatementDescTest, RecordCountsGrowByWhich) {
    // The second argument is a bit mask: 1 selects the IRD, while 6 (2 and 4 together) covers the
    // current ARD, the current APD and the IPD. So 7 addresses all four.
    EXPECT_EQ(s->ensureRecordCounts(0, 7), 0);
    EXPECT_EQ(s->ensureRecordCounts(3, 1), 0);
    EXPECT_EQ(s->ird->count(), 3u);
    EXPECT_EQ(s->currentArd->count(), 0u);
    EXPECT_EQ(s->ensureRecordCounts(2, 6), 0);
    EXPECT_EQ(s->currentArd->count(), 2u);
    EXPECT_EQ(s->currentApd->count(), 2u);
    EXPECT_EQ(s->ipd->count(), 2u);
    EXPECT_EQ(s->ensureRecordCounts(1, 7), 0);
    EXPECT_EQ(s->ird->count(), 3u) << "never shrinks";
    // The described IPD is outside that mask and grows through its own call.
    EXPECT_EQ(s->ensureDescribedParameterCount(4), 0);
    EXPECT_EQ(s->describedIpd->count(), 4u);
}

TEST_F(StatementDescTest, UnbindAndResetParams) {
    ASSERT_EQ(s->ensureRecordCounts(2, 6), 0);
    SQLLEN indicator = 0;
    char buffer[8];
    BaseRecord *apd1 = s->currentApd->record(1);
    apd1->dataPtr = buffer;
    apd1->indicatorPtr = &indicator;
    apd1->octetLengthPtr = &indicator;
    EXPECT_EQ(s->freeStmt(SQL_UNBIND), SQL_SUCCESS);
    EXPECT_EQ(s->currentArd->count(), 0u);
    EXPECT_EQ(s->currentApd->count(), 2u) << "unbinding leaves the parameters";
    EXPECT_EQ(s->freeStmt(SQL_RESET_PARAMS), SQL_SUCCESS);
    EXPECT_EQ(s->currentApd->count(), 0u);
}

TEST_F(StatementDescTest, ClosingResultsForgetsTheColumns) {
    ASSERT_EQ(s->ensureRecordCounts(3, 1), 0);
    s->resultColumns = 3;
    s->flags1 |= BaseStatement::kDescribed;
    // No query runs here. The column count, the flag and the open-cursor state are set by hand to
    // look like a statement with results.
    s->state = kStateCursorOpen;
    ASSERT_EQ(s->closeResults(0, 0), 0);
    EXPECT_EQ(s->ird->count(), 0u);
    EXPECT_EQ(s->resultColumns, 0);
    EXPECT_FALSE(s->flags1 & BaseStatement::kDescribed);
}

TEST_F(StatementDescTest, FreeingAnExplicitDescriptorRestoresTheImplicitOne) {
    SQLHDESC handle = SQL_NULL_HDESC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, shell, &handle), SQL_SUCCESS);
    auto *explicitDesc = static_cast<BaseDescriptor *>(handle);
    // One explicit descriptor takes both application roles, so freeing it has to put back two
    // pointers; a statement left with either would hold a dangling descriptor.
    s->currentArd = static_cast<BaseAXD *>(explicitDesc);
    s->currentApd = static_cast<BaseAXD *>(explicitDesc);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, handle), SQL_SUCCESS);
    EXPECT_EQ(s->currentArd, s->implicitArd);
    EXPECT_EQ(s->currentApd, s->implicitApd);
}

TEST_F(StatementDescTest, CopyFromAnIrdSeesTheStatementState) {
    // The descriptor calls read the state through the statement: an IRD of an allocated statement
    // cannot be copied (HY007).
    SQLHDESC handle = SQL_NULL_HDESC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, shell, &handle), SQL_SUCCESS);
    auto *target = static_cast<BaseDescriptor *>(handle);
    EXPECT_EQ(target->copyDesc(s->ird), SQL_ERROR);
    SQLWCHAR state[6];
    // The error is recorded on the target, the descriptor the copy was called on. The state buffer
    // holds five characters and a terminator.
    ASSERT_EQ(target->errorList.getDiagRec(1, state, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(narrow(reinterpret_cast<char16_t *>(state)), "HY007");
    // Only the statement's state changes between the two copies, so the different result shows it
    // is read at the time of the call.
    s->state = kStateCursorOpen;
    EXPECT_EQ(target->copyDesc(s->ird), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, handle), SQL_SUCCESS);
}

} // namespace
