// The distributed-transaction coordinator: the default provider, enlistment failures and the XA
// result mapping.
#include <gtest/gtest.h>

#include "basetrancoord.h"
#include "xuerror.h"

namespace {

// Runs enlistment against the default provider and against a scripted coordinator, and checks the
// return code, the last diagnostic posted and the release of the resource manager; the XA mapping
// is tested as a plain table. Scope gives a test its own current error list, which
// lastDiagnostic() then reads. An installed coordinator must be uninstalled again before it goes
// out of scope.
struct Scope {
    XuErrorList list;
    Scope() { pushThreadErrorList(&list); }
    ~Scope() { popThreadErrorList(); }
};

TEST(XaMapping, EveryListedCode) {
    const struct {
        int xa;
        uint32_t hresult;
    } cases[] = {
        {0, 0},
        {4, 0},
        {5, 0},
        {8, 0},
        {9, 0},
        {107, 0},
        {-5, 0},
        {-9, 0},
        {3, 0x0004D002},
        {6, 0x8004D004},
        {7, 0x8004D005},
        {100, 0x8000FFFF},
        {103, 0x8000FFFF},
        {106, 0x8000FFFF},
        {-8, 0x8004D10B},
        {-7, 0x8004D106},
        {-3, 0x8004D106},
        {-6, 0x8004D105},
        {-4, 0x8004D00E},
        {-2, 0},
        {99, 0},
        {1, 0},
    };
    for (const auto &c : cases) {
        // A nonzero start value shows that the rows expecting 0 really store it.
        int32_t h = 12345;
        mapXaResultToHresult(c.xa, &h);
        EXPECT_EQ(static_cast<uint32_t>(h), c.hresult) << c.xa;
    }
}

TEST(Coordinator, DefaultProviderReportsNoCoordinator) {
    Scope scope;
    uint64_t cookie = 0;
    int txn = 0;
    // With nothing installed, a failed enlistment reports 902, as a failing connectManager() does
    // below.
    EXPECT_EQ(enlistThroughCoordinator(transactionCoordinator(), &txn, u"open", u"lib", &cookie), 1);
    ASSERT_EQ(scope.list.errorCount, 1u);
    EXPECT_EQ(lastDiagnostic()->messageNumber, 902);
    EXPECT_EQ(lastDiagnostic()->internalCode, 60);
}

// A coordinator that records what was asked and fails where told.
class ScriptedCoordinator : public BaseTransactionCoordinator {
public:
    int failAt = 0; // 1 manager, 2 resource manager, 3 enlist
    int released = 0;
    int connectManager() override { return failAt == 1; }
    int createResourceManager(const char16_t *, const char16_t *, uint64_t *cookie) override {
        *cookie = 77;
        return failAt == 2;
    }
    int releaseResourceManager(uint64_t cookie) override {
        // Stays 0 when release gets another cookie than the one handed out.
        released = cookie == 77;
        return 0;
    }
    int transactionToXid(void *, void *) override { return 0; }
    int enlist(uint64_t, void *) override { return failAt == 3; }
};

TEST(Coordinator, StepsPostTheirMessages) {
    const struct {
        int failAt;
        uint16_t lastMessage;
        int released;
    } cases[] = {{0, 0, 0}, {1, 902, 0}, {2, 903, 0}, {3, 900, 1}};
    for (const auto &c : cases) {
        // A fresh list per row lets the row without a failure see no diagnostic at all.
        Scope scope;
        ScriptedCoordinator coordinator;
        coordinator.failAt = c.failAt;
        setTransactionCoordinator(&coordinator);
        uint64_t cookie = 0;
        int txn = 0;
        int r = enlistThroughCoordinator(transactionCoordinator(), &txn, u"open", u"lib", &cookie);
        // Uninstalled before the local coordinator is destroyed, or the pointer would dangle into
        // the next row.
        setTransactionCoordinator(nullptr);
        EXPECT_EQ(r, c.failAt ? 1 : 0) << c.failAt;
        EXPECT_EQ(lastDiagnostic() ? lastDiagnostic()->messageNumber : 0, c.lastMessage) << c.failAt;
        EXPECT_EQ(coordinator.released, c.released) << c.failAt;
    }
}

TEST(Coordinator, MissingOpenStringIsNotImplemented) {
    Scope scope;
    ScriptedCoordinator coordinator;
    uint64_t cookie = 0;
    // failAt is 0 here, so the failure comes from the arguments and not from a scripted step.
    EXPECT_EQ(enlistThroughCoordinator(&coordinator, nullptr, nullptr, u"lib", &cookie), 1);
    EXPECT_EQ(lastDiagnostic()->internalCode, 102);
}

} // namespace
