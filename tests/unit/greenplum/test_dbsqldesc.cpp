// The Greenplum statement's implementation descriptors: the record kinds each one makes, their
// initial parameter bindings, and which copies carry the records' driver data.
#include <gtest/gtest.h>

#include <cstring>

#include "basestmt.h"
#include "dbsqlconn.h"
#include "dbsqldesc.h"
#include "dbsqlstmt.h"
#include "dbsqltest.h"

namespace {

// Each test gets its own statement on the base fixture's connection, with the statement's error
// list pushed as the thread's. TearDown undoes this in reverse: the list belongs to the statement,
// so it is popped before the statement is deleted, and the connection goes last.
class DriverDescriptors : public dbsqltest::ConnectionTest {
protected:
    void SetUp() override {
        ConnectionTest::SetUp();
        // A fatal assertion inside makeStatement only returns from that helper. The wrapper stops
        // SetUp as well, so the next line never dereferences a null statement.
        ASSERT_NO_FATAL_FAILURE(makeStatement(&stmt));
        pushThreadErrorList(stmt->getErrorList());
    }
    void TearDown() override {
        popThreadErrorList();
        delete stmt;
        ConnectionTest::TearDown();
    }
    DbSqlStatement *stmt = nullptr;
};

TEST_F(DriverDescriptors, EachDescriptorMakesItsOwnRecordKind) {
    ASSERT_NE(dynamic_cast<DbSqlIRD *>(stmt->ird), nullptr);
    ASSERT_NE(dynamic_cast<DbSqlIPD *>(stmt->ipd), nullptr);
    ASSERT_EQ(stmt->ird->setCount(2), 0);
    ASSERT_EQ(stmt->ipd->setCount(3), 0);
    EXPECT_NE(dynamic_cast<DbSqlIRDRecord *>(stmt->ird->record(0)), nullptr) << "the bookmark record";
    EXPECT_NE(dynamic_cast<DbSqlIRDRecord *>(stmt->ird->record(2)), nullptr);
    EXPECT_EQ(stmt->ird->record(2)->owner, stmt->ird);
    // The loop starts at 0 because the bookmark record exists beside the counted ones: setCount(3)
    // leaves four records to check, 0 to 3.
    for (uint16_t n = 0; n <= 3; ++n) {
        SCOPED_TRACE(n);
        auto *r = dynamic_cast<DbSqlIPDRecord *>(stmt->ipd->record(n));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->parameterType, SQL_PARAM_INPUT);
        EXPECT_EQ(r->apdRecord, n) << "bound to the APD record of the same number";
        EXPECT_NE(r->driverExtension(), nullptr);
        const uint8_t zero[16] = {};
        EXPECT_EQ(std::memcmp(r->driverExtension(), zero, 16), 0);
    }
    BaseCofC *cofc = nullptr;
    ASSERT_EQ(stmt->createCofC(&cofc), 0);
    ASSERT_EQ(cofc->setCount(1), 0);
    auto *key = dynamic_cast<DbSqlCofCRecord *>(cofc->record(1));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->apdRecord, kNoApdRecord) << "never bound to an application record";
    EXPECT_EQ(key->parameterType, SQL_PARAM_INPUT);
    delete cofc;
}

TEST_F(DriverDescriptors, DriverDataTravelsBetweenParameterDescriptorsOnly) {
    BaseIPD *other = nullptr;
    ASSERT_EQ(stmt->createIpd(&other), 0);
    ASSERT_EQ(other->setCount(1), 0);
    ASSERT_EQ(stmt->ipd->setCount(1), 0);
    auto *source = static_cast<DbSqlIPDRecord *>(other->record(1));
    // A fill value other than the initial zero, checked at the first and last of the 16 bytes,
    // shows that the whole array was copied and not just its start.
    std::memset(source->driverData, 0x5A, sizeof source->driverData);
    auto *target = static_cast<DbSqlIPDRecord *>(stmt->ipd->record(1));
    ASSERT_EQ(target->copyFrom(source), 0);
    EXPECT_EQ(target->driverData[0], 0x5A);
    EXPECT_EQ(target->driverData[15], 0x5A);

    // From an application descriptor's record the driver data stays as it was.
    std::memset(target->driverData, 0x11, sizeof target->driverData);
    // The target now holds 0x11, which is neither zero nor the earlier 0x5A, so a copy that
    // cleared the driver data or brought back old bytes would fail the check below.
    ASSERT_EQ(stmt->currentApd->setCount(1), 0);
    ASSERT_EQ(target->copyFrom(stmt->currentApd->record(1)), 0);
    EXPECT_EQ(target->driverData[0], 0x11);

    // Key records copy theirs whole.
    BaseCofC *a = nullptr, *b = nullptr;
    ASSERT_EQ(stmt->createCofC(&a), 0);
    ASSERT_EQ(stmt->createCofC(&b), 0);
    ASSERT_EQ(a->setCount(1), 0);
    ASSERT_EQ(b->setCount(1), 0);
    auto *keyFrom = static_cast<DbSqlCofCRecord *>(a->record(1));
    auto *keyTo = static_cast<DbSqlCofCRecord *>(b->record(1));
    std::memset(keyFrom->driverData, 0x77, sizeof keyFrom->driverData);
    ASSERT_EQ(keyTo->copyFrom(keyFrom), 0);
    EXPECT_EQ(keyTo->driverData[7], 0x77);
    delete a;
    delete b;
    delete other;
}

} // namespace
