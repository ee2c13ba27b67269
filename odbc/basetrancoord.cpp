/*
 * Takes a transaction through the steps of a distributed enlistment with whichever coordinator is
 * installed, and translates XA return codes into HRESULT values. The installed coordinator is one
 * atomic pointer for the whole process; while it is null, callers get the built-in provider, whose
 * steps all fail. Each enlistment step that fails posts its own message and ends the sequence.
 */
#include "basetrancoord.h"

#include <atomic>

#include "xuerror.h"

namespace {

BaseNoTransactionCoordinator gNoCoordinator;
// Borrowed: whoever installs a coordinator must keep it alive until another one or null replaces
// it.
std::atomic<BaseTransactionCoordinator *> gCoordinator{nullptr};

constexpr int32_t kSOk = 0;
constexpr int32_t kXactSReadOnly = 0x0004D002;

int32_t hr(uint32_t value) { return static_cast<int32_t>(value); }

} // namespace

BaseTransactionCoordinator *transactionCoordinator() {
    BaseTransactionCoordinator *c = gCoordinator.load();
    return c ? c : &gNoCoordinator;
}

void setTransactionCoordinator(BaseTransactionCoordinator *coordinator) { gCoordinator.store(coordinator); }

void mapXaResultToHresult(int xaCode, int32_t *hresult) {
    switch (xaCode) {
    case kXaRdOnly:
        *hresult = kXactSReadOnly;
        return;
    case kXaHeurRb:
        *hresult = hr(0x8004D004);
        return;
    case kXaHeurCom:
        *hresult = hr(0x8004D005);
        return;
    case kXaerDupId:
        *hresult = hr(0x8004D10B);
        return;
    case kXaerRmFail:
    case kXaerRmErr:
        *hresult = hr(0x8004D106);
        return;
    case kXaerProto:
        *hresult = hr(0x8004D105);
        return;
    case kXaerNoTa:
        *hresult = hr(0x8004D00E);
        return;
    default:
        // 107 is listed with the successes, not with the rollback codes.
        *hresult = xaCode >= kXaRbBase && xaCode < kXaRbEnd ? hr(0x8000FFFF) : kSOk;
        return;
    }
}

int postDtcFailure(int failed, uint16_t messageNumber) {
    if (!failed)
        return 0;
    postError(messageNumber)->setInternalCode(60);
    return 1;
}

int enlistThroughCoordinator(BaseTransactionCoordinator *coordinator, void *transaction,
                             const char16_t *openString, const char16_t *switchLibrary, uint64_t *cookie) {
    if (postDtcFailure(coordinator->connectManager(), 902))
        return 1;
    // Checked after the connect, so without a coordinator the answer is 902 even when these
    // strings are missing.
    if (!openString || !switchLibrary) {
        postError(102 + 149)->setInternalCode(102); // optional feature not implemented
        return 1;
    }
    if (postDtcFailure(coordinator->createResourceManager(openString, switchLibrary, cookie), 903))
        return 1;
    // A failed enlistment gives the resource manager back and posts 900 after 906. On success it
    // stays open under the caller's cookie.
    if (postDtcFailure(coordinator->enlist(*cookie, transaction), 906)) {
        coordinator->releaseResourceManager(*cookie);
        postDtcFailure(1, 900);
        return 1;
    }
    return 0;
}
