// The distributed-transaction coordinator behind SQL_ATTR_ENLIST_IN_DTC. This platform has none:
// the default provider answers that no coordinator is available; tests install their own.
#pragma once

#include "xuobject.h"

// Standard XA return codes the framework maps.
enum : int {
    kXaOk = 0,
    kXaRdOnly = 3,
    kXaRetry = 4,
    kXaHeurMix = 5,
    kXaHeurRb = 6,
    kXaHeurCom = 7,
    kXaHeurHaz = 8,
    kXaNoMigrate = 9,
    kXaRbBase = 100,
    kXaRbEnd = 107,
    kXaerAsync = -2,
    kXaerRmErr = -3,
    kXaerNoTa = -4,
    kXaerInval = -5,
    kXaerProto = -6,
    kXaerRmFail = -7,
    kXaerDupId = -8,
    kXaerOutside = -9,
};

// The coordinator's XA interoperability as the framework uses it. Every operation answers 0 or 1;
// a failure has posted nothing (the caller posts the message of its step).
class BaseTransactionCoordinator : public XuObject {
public:
    // The transaction manager's interface (step "load the coordinator library").
    virtual int connectManager() = 0;
    virtual int createResourceManager(const char16_t *openString, const char16_t *switchLibrary,
                                      uint64_t *cookie) = 0;
    virtual int releaseResourceManager(uint64_t cookie) = 0;
    // The XA identifier of a coordinator transaction, 140 bytes.
    virtual int transactionToXid(void *transaction, void *xid) = 0;
    virtual int enlist(uint64_t cookie, void *transaction) = 0;
};

// The provider of a platform without a coordinator: connectManager fails.
class BaseNoTransactionCoordinator : public BaseTransactionCoordinator {
public:
    int connectManager() override { return 1; }
    int createResourceManager(const char16_t *, const char16_t *, uint64_t *) override { return 1; }
    int releaseResourceManager(uint64_t) override { return 1; }
    int transactionToXid(void *, void *) override { return 1; }
    int enlist(uint64_t, void *) override { return 1; }
};

// The process's coordinator (the no-coordinator provider unless one was installed).
BaseTransactionCoordinator *transactionCoordinator();
// Installs a coordinator (borrowed; null restores the default).
void setTransactionCoordinator(BaseTransactionCoordinator *coordinator);

// The coordinator's HRESULT for an XA return code.
void mapXaResultToHresult(int xaCode, int32_t *hresult);

// With the flag set: internal error 60 with the message, and 1; else 0.
int postDtcFailure(int failed, uint16_t messageNumber);

// The enlistment through the coordinator up to the resource manager, as far as the framework
// drives it. 0, or 1 after posting (902 when no coordinator is available).
int enlistThroughCoordinator(BaseTransactionCoordinator *coordinator, void *transaction,
                             const char16_t *openString, const char16_t *switchLibrary, uint64_t *cookie);
