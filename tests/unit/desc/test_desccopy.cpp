// SQLCopyDesc and the record copies behind it, and freeing explicit descriptors.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "desctest.h"
#include "xucritse.h"
#include "xumemory.h"

using desctest::DescTest;
using desctest::gLink;

namespace {

// SQLCopyDesc is run between an implicit APD and the explicit ARD, both BaseAXD, with the header
// fields and record 2 filled so that each assertion below has a distinctive value to find.
TEST_F(DescTest, CopyBetweenApplicationDescriptorsTakesBindingsAndHeader) {
    char buffer[8];
    SQLLEN indicator = 0, offset = 0;
    SQLUSMALLINT status[4];
    auto *source = static_cast<BaseAXD *>(apd);
    ASSERT_EQ(source->setCount(2), 0);
    source->arraySize = 4;
    source->bindType = 64;
    source->bindOffsetPtr = &offset;
    source->arrayStatusPtr = status;
    auto *r = static_cast<BaseAXDRecord *>(source->record(2));
    r->type = r->conciseType = SQL_C_CHAR;
    r->dataPtr = buffer;
    r->indicatorPtr = &indicator;
    r->octetLength = 8;
    // Two flags go in so that the last flag check can tell a plain copy of the word from a
    // filtered one: kUnsigned must not reach the target, while kApplicationMark must be there.
    r->flags = BaseRecord::kApplicationMark | BaseRecord::kUnsigned;
    auto *target = static_cast<BaseAXD *>(ard);
    // Registers the statement as one that has already examined the target's bindings. The copy has
    // to forget it, otherwise the statement would go on using what it worked out from the old
    // bindings.
    ASSERT_EQ(target->addStatement(desctest::fakeStatement()), 0);
    ASSERT_EQ(SQLCopyDesc(apd, ard), SQL_SUCCESS);
    EXPECT_EQ(target->count(), 2u);
    EXPECT_EQ(target->arraySize, 4u);
    EXPECT_EQ(target->bindType, 64);
    EXPECT_EQ(target->bindOffsetPtr, &offset);
    EXPECT_EQ(target->arrayStatusPtr, status);
    auto *t = static_cast<BaseAXDRecord *>(target->record(2));
    EXPECT_EQ(t->dataPtr, buffer);
    EXPECT_EQ(t->indicatorPtr, &indicator);
    EXPECT_EQ(t->conciseType, SQL_C_CHAR);
    EXPECT_EQ(t->octetLength, 8);
    EXPECT_EQ(t->flags, BaseRecord::kApplicationMark);
    // Every statement examines the bindings again.
    EXPECT_FALSE(target->hasStatement(desctest::fakeStatement()));
}

TEST_F(DescTest, CopyShrinksTheTargetToTheSource) {
    // The target starts with more records than the source, so a copy that only overwrote matching
    // records would leave 2 to 5 behind and report a count of 5.
    ASSERT_EQ(ard->setCount(5), 0);
    ASSERT_EQ(apd->setCount(1), 0);
    ASSERT_EQ(SQLCopyDesc(apd, ard), SQL_SUCCESS);
    EXPECT_EQ(getSmall(ard, 0, SQL_DESC_COUNT), 1);
}

TEST_F(DescTest, AnImplementationRowDescriptorIsNeverTheTarget) {
    ASSERT_EQ(ard->setCount(1), 0);
    // The source has one record, so the zero count below proves that nothing was copied before the
    // refusal. The error is read from the target, the handle on which SQLCopyDesc reports.
    EXPECT_EQ(SQLCopyDesc(ard, ird), SQL_ERROR);
    EXPECT_EQ(state(ird), "HY016");
    EXPECT_EQ(ird->count(), 0u);
}

TEST_F(DescTest, IrdSourceMustBelongToADescribedStatement) {
    ASSERT_EQ(ird->setCount(1), 0);
    // In state 0 the copy is refused without asking the statement to describe its result, which
    // the call count of 0 confirms. State 1 does reach the describe call, so there a failure comes
    // from describeFails.
    gLink.state = 0;
    EXPECT_EQ(SQLCopyDesc(ird, ard), SQL_ERROR);
    EXPECT_EQ(state(ard), "HY007");
    EXPECT_EQ(gLink.describeCalls, 0);
    gLink.state = 1;
    gLink.describeFails = 1;
    EXPECT_EQ(SQLCopyDesc(ird, ard), SQL_ERROR);
    EXPECT_EQ(gLink.describeCalls, 1);
    // The same copy succeeds once describing works, so the two failures before it left neither
    // descriptor in a state that blocks a retry.
    gLink.describeFails = 0;
    EXPECT_EQ(SQLCopyDesc(ird, ard), SQL_SUCCESS);
    EXPECT_EQ(ard->count(), 1u);
}

TEST_F(DescTest, TimestampColumnWithNegativeScaleCopiesWithScaleZero) {
    ASSERT_EQ(ird->setCount(1), 0);
    BaseRecord *col = ird->record(1);
    // The record holds the concise code in its type field and its conciseType is not set here. The
    // copy has to sort this out: the target reports SQL_DATETIME as type and SQL_TYPE_TIMESTAMP as
    // concise type.
    col->type = SQL_TYPE_TIMESTAMP;
    col->datetimeIntervalCode = SQL_CODE_TIMESTAMP;
    col->precision = 13;
    // A negative scale is allowed in the column's record but must not reach the application: -4
    // arrives as 0, while the precision of 13 passes unchanged.
    col->scale = -4;
    ASSERT_EQ(col->setName(u"created", 7), 0);
    ASSERT_EQ(SQLCopyDesc(ird, ard), SQL_SUCCESS);
    EXPECT_EQ(getSmall(ard, 1, SQL_DESC_CONCISE_TYPE), SQL_TYPE_TIMESTAMP);
    EXPECT_EQ(getSmall(ard, 1, SQL_DESC_TYPE), SQL_DATETIME);
    EXPECT_EQ(getSmall(ard, 1, SQL_DESC_SCALE), 0);
    EXPECT_EQ(getSmall(ard, 1, SQL_DESC_PRECISION), 13);
    // Application records take no names.
    EXPECT_EQ(ard->record(1)->name, nullptr);
    // Names go only between implementation descriptors of the same side.
    ASSERT_EQ(SQLCopyDesc(ird, ipd), SQL_SUCCESS);
    EXPECT_EQ(ipd->record(1)->name, nullptr);
    // A column record has no parameter type to give, so the copied parameter record must end up as
    // input.
    EXPECT_EQ(getSmall(ipd, 1, SQL_DESC_PARAMETER_TYPE), SQL_PARAM_INPUT);
}

TEST_F(DescTest, CopiedNamesArePrivate) {
    ASSERT_EQ(ipd->setCount(1), 0);
    ASSERT_EQ(ipd->record(1)->setName(u"amount", 6), 0);
    BaseIPDWR other(desctest::fakeStatement(), conn);
    ASSERT_EQ(other.copyFrom(ipd), 0);
    // Drops the source record, and its name with it, before the copy is read. If the copy shared
    // the pointer, the read below would touch freed memory.
    ASSERT_EQ(ipd->setCount(0), 0);
    char16_t text[16];
    SQLINTEGER length = 0;
    ASSERT_EQ(SQLGetDescFieldW(&other, 1, SQL_DESC_NAME, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(text), u"amount");
}

TEST_F(DescTest, ParameterRecordsCopyTheirParameterFields) {
    ASSERT_EQ(ipd->setCount(1), 0);
    auto *p = static_cast<BaseIPDRecord *>(ipd->record(1));
    p->type = SQL_DECIMAL;
    // Precision and savedPrecision differ on purpose, 1 against 12, to show which of them feeds
    // the copy. The copy's precision comes out as 12, so the saved value wins.
    p->precision = 1;
    p->savedPrecision = 12;
    p->savedScale = 3;
    p->parameterType = SQL_PARAM_OUTPUT;
    p->effectiveParameterType = SQL_PARAM_OUTPUT;
    BaseIPDWR other(desctest::fakeStatement(), conn);
    ASSERT_EQ(other.copyFrom(ipd), 0);
    auto *q = static_cast<BaseIPDRecord *>(other.record(1));
    EXPECT_EQ(q->precision, 12);
    EXPECT_EQ(q->savedPrecision, 12);
    EXPECT_EQ(q->savedScale, 3);
    EXPECT_EQ(q->parameterType, SQL_PARAM_OUTPUT);
    // From an application descriptor a parameter is input.
    ASSERT_EQ(apd->setCount(1), 0);
    ASSERT_EQ(other.copyFrom(apd), 0);
    // The pointer q was taken before this second copy. It may still be used because the count
    // stays at 1, and the existing record is refilled in place.
    EXPECT_EQ(q->parameterType, SQL_PARAM_INPUT);
    EXPECT_EQ(q->type, SQL_C_DEFAULT);
}

TEST_F(DescTest, CurrentOfCursorRecordsCopyTheirOwnValues) {
    BaseCofC source(conn), target(conn);
    ASSERT_EQ(source.setCount(1), 0);
    auto *key = static_cast<BaseCofCRecord *>(source.record(1));
    ASSERT_EQ(key->setValue("abcd", 4), 0);
    key->cType = SQL_C_CHAR;
    key->sourceColumn = 3;
    ASSERT_EQ(target.copyFrom(&source), 0);
    auto *copy = static_cast<BaseCofCRecord *>(target.record(1));
    // Different addresses with equal bytes show that the copy has a buffer of its own, so changing
    // or deleting the source cannot disturb it.
    ASSERT_NE(copy->value, key->value);
    EXPECT_EQ(std::memcmp(copy->value, "abcd", 4), 0);
    EXPECT_EQ(copy->valueLength, 4);
    EXPECT_EQ(copy->sourceColumn, 3);
    EXPECT_EQ(copy->valueCType(), SQL_C_CHAR);
    EXPECT_EQ(*copy->valueLengthPtr(), 4);
    EXPECT_EQ(copy->valueIndicatorPtr(), nullptr);
    // A value longer than its buffer is refused.
    key->valueLength = 9;
    // copyFrom is called directly here, not through an ODBC entry point that would provide a list,
    // so the test makes its own list current to catch the error.
    BaseErrorList list(conn);
    pushThreadErrorList(&list);
    EXPECT_EQ(target.copyFrom(&source), 1);
    // Popped before the next ASSERT, whose early return would otherwise leave the thread pointing
    // at a local list that no longer exists.
    popThreadErrorList();
    ASSERT_EQ(list.count, 1u);
    char16_t st[6];
    XuError *e = list.first();
    ASSERT_NE(e, nullptr);
    e->sqlState(st);
    EXPECT_EQ(std::u16string(st), u"HY021");
    EXPECT_NE(odbctest::narrow(e->messageTextW()).find("CofCDataLen > ParamMaxLen"), std::string::npos);
}

TEST_F(DescTest, ImplicitDescriptorIsNotFreedByTheApplication) {
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, apd), SQL_ERROR);
    EXPECT_EQ(state(apd), "HY017");
    EXPECT_EQ(gLink.freedCalls, 0);
}

TEST_F(DescTest, FreeingAnExplicitDescriptorTellsItsStatementsAndLeavesTheConnection) {
    // The one descriptor already counted is the fixture's explicit ARD. Implicit descriptors are
    // not in this list.
    EXPECT_EQ(conn->descriptors.count, 1u);
    SQLHANDLE second = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, shell, &second), SQL_SUCCESS);
    EXPECT_EQ(conn->descriptors.count, 2u);
    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, second), SQL_SUCCESS);
    EXPECT_EQ(gLink.freedCalls, 1);
    // Compares the address only. The descriptor is gone by now, so second must not be
    // dereferenced.
    EXPECT_EQ(gLink.freed, second);
    EXPECT_EQ(conn->descriptors.count, 1u);
}

TEST_F(DescTest, DisconnectDeletesTheExplicitDescriptors) {
    ASSERT_EQ(ard->setCount(3), 0);
    handle = nullptr; // the connection owns it now
    EXPECT_EQ(conn->physicalDisconnect(), 0);
    EXPECT_EQ(conn->descriptors.count, 0u);
    EXPECT_EQ(gLink.freedCalls, 1);
}

TEST_F(DescTest, OutOfMemoryWhileGrowingKeepsTheRecordsMadeSoFar) {
    BaseErrorList list(conn);
    pushThreadErrorList(&list);
    ASSERT_EQ(ard->setCount(2), 0);
    // The failure switch covers just the one setCount call and goes back to 0 straight after it,
    // so that the later growth to 100 can succeed.
    ramTestFailAllocations(1);
    EXPECT_EQ(ard->setCount(100), 1);
    ramTestFailAllocations(0);
    popThreadErrorList();
    // How far the growth got is left open: the count must keep the 2 old records and stay below
    // 100. What matters is that it agrees with the records that exist.
    EXPECT_GE(ard->count(), 2u);
    EXPECT_LT(ard->count(), 100u);
    // Starts at 0 and includes the count itself, so the bookmark record is checked along with the
    // numbered ones.
    for (XUSIZE_T i = 0; i <= ard->count(); ++i)
        EXPECT_NE(ard->record(i), nullptr);
    EXPECT_EQ(ard->setCount(100), 0);
    EXPECT_EQ(ard->count(), 100u);
}

TEST_F(DescTest, CallsOnADescriptorLeaveTheCallersErrorListCurrent) {
    BaseErrorList outer(conn);
    pushThreadErrorList(&outer);
    EXPECT_EQ(set(ard, 0, 9999, 0), SQL_ERROR);
    // The failed call used the descriptor's own list and then restored the outer one, which must
    // still be current and empty.
    EXPECT_EQ(currentErrorList(), &outer);
    EXPECT_EQ(outer.count, 0u);
    EXPECT_EQ(ard->errorList.count, 1u);
    // The next call starts with an empty list.
    EXPECT_EQ(set(ard, 1, SQL_DESC_OCTET_LENGTH, 4), SQL_SUCCESS);
    EXPECT_EQ(ard->errorList.count, 0u);
    popThreadErrorList();
}

TEST_F(DescTest, TruncationAloneReturnsSuccessWithInfo) {
    ASSERT_EQ(ipd->setCount(1), 0);
    ASSERT_EQ(ipd->record(1)->setName(u"longname", 8), 0);
    // Room for two units and the terminator. The eight-unit name is cut, yet n must report the
    // full 8 so that the caller can size a larger buffer.
    SQLWCHAR name[3];
    SQLSMALLINT n = 0;
    EXPECT_EQ(SQLGetDescRecW(ipd, 1, name, 3, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(n, 8);
    EXPECT_EQ(state(ipd), "01004");
}

} // namespace

namespace {

class DescGuardLock : public desctest::DescTest, public ::testing::WithParamInterface<int> {};

// Under THREADPERCONNECTION and THREADPERDRIVER a descriptor call waits for the lock that the
// connection's calls take; under THREADSAFE it takes none.
TEST_P(DescGuardLock, DescriptorCallsTakeTheConnectionsLock) {
    conn->threadMode = GetParam();
    XuCriticalSection *lock =
        GetParam() == kThreadPerConnection ? &shell->connectionLock : env->perDriverLock();
    ASSERT_NE(lock, nullptr);
    // Checked before the mutex is locked directly, since locking a mutex that was never
    // initialised is undefined behaviour.
    ASSERT_TRUE(lock->initialised);
    // The test thread holds the lock itself, in the place of a connection call in progress.
    pthread_mutex_lock(&lock->mutex);
    std::atomic<int> done{0};
    std::thread caller([&] {
        SQLSMALLINT count = 0;
        SQLGetDescFieldW(ard, 0, SQL_DESC_COUNT, &count, 0, nullptr);
        done = 1;
    });
    // Gives the other thread time to finish if it took no lock. A slow start can only hide a
    // missing lock; it cannot make correct code fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(done.load(), 0);
    // Must come before the join, because the caller is waiting for this mutex and would never end.
    pthread_mutex_unlock(&lock->mutex);
    caller.join();
    EXPECT_EQ(done.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, DescGuardLock,
                         ::testing::Values(int(kThreadPerConnection), int(kThreadPerDriver)));

TEST_F(DescTest, ThreadSafeModeTakesNoLock) {
    conn->threadMode = kThreadSafe;
    pthread_mutex_lock(&shell->connectionLock.mutex);
    // Starts at -1 so that the final 0 proves the call ran and wrote the count.
    SQLSMALLINT count = -1;
    std::thread caller([&] { SQLGetDescFieldW(ard, 0, SQL_DESC_COUNT, &count, 0, nullptr); });
    // The lock is still held during the join. If the call did wait for it, the test would hang
    // here and not fail with a message.
    caller.join();
    pthread_mutex_unlock(&shell->connectionLock.mutex);
    EXPECT_EQ(count, 0);
}

} // namespace
