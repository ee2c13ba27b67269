// The statement's descriptors: making them at allocation, the factories a database layer
// overrides, growing and dropping them.
#include "basedsc.h"
#include "basestmt.h"
#include "ucnvconv.h"

// Builds a statement's descriptors, keeps their record counts in step with its columns and
// parameters, and takes them down again. setUpDescriptors comes first and stops with 1 at the
// first failure, leaving what it has already made to deleteDescriptors. currentArd and currentApd
// start as aliases of the implicit pair: resizing and unbinding work through these aliases, while
// deletion goes through the implicit pointers. describedIpd is a second IPD, kept apart from the
// one that bindings use.
int BaseStatement::setUpDescriptors() {
    if (connection->threadMode == kThreadPerConnection) {
        converterSet = connection->converterSet;
    } else {
        auto *set = new CodePageConverterSet;
        if (!set)
            return 1;
        converterSet = set;
        // Noted before init runs, so a converter set whose init fails still counts as the
        // statement's own.
        ownsConverterSet = 1;
        if (set->init(31))
            return 1;
        set->setReportMode(connection->reportCodepageErrors);
        set->setFallback((connection->flags2 & (1u << 6)) != 0);
    }
    converterCache.setFallback((connection->flags2 & (1u << 6)) != 0);
    implicitArd = new BaseAXDWR(connection, 1);
    if (!implicitArd)
        return 1;
    implicitApd = new BaseAXDWR(connection, 1);
    if (!implicitApd)
        return 1;
    implicitApd->parameterApplication = 1;
    if (createIpd(&ipd) || createIrd(&ird))
        return 1;
    currentArd = implicitArd;
    currentApd = implicitApd;
    return createIpd(&describedIpd);
}

int BaseStatement::createIrd(BaseIRD **out) {
    *out = new BaseIRDWR(this, connection);
    return *out ? 0 : 1;
}

int BaseStatement::createIpd(BaseIPD **out) {
    *out = new BaseIPDWR(this, connection);
    return *out ? 0 : 1;
}

int BaseStatement::createCofC(BaseCofC **out) {
    *out = new BaseCofC(connection);
    return *out ? 0 : 1;
}

void BaseStatement::dropCallArgumentDescriptor() {
    if (!callArgumentDescriptor)
        return;
    // Its "?" arguments are the IPD's own records: they stay with the IPD.
    XuArray &records = callArgumentDescriptor->records;
    // Matches by pointer, so the IPD has to exist still; without one there is no shared slot to
    // empty.
    for (XUSIZE_T i = 0; i < records.count; ++i) {
        if (!ipd)
            break;
        for (XUSIZE_T k = 0; k < ipd->records.count; ++k)
            if (records.items[i] && records.items[i] == ipd->records.items[k]) {
                records.items[i] = nullptr;
                break;
            }
    }
    delete callArgumentDescriptor;
    callArgumentDescriptor = nullptr;
}

void BaseStatement::dropCursorDescriptors() {
    // cofcInUse may be the same object as ownCofC; the test keeps it from being deleted twice.
    if (cofcInUse && cofcInUse != ownCofC)
        delete cofcInUse;
    delete ownCofC;
    cofcInUse = nullptr;
    ownCofC = nullptr;
    dropCallArgumentDescriptor();
}

void BaseStatement::deleteDescriptors() {
    // Goes first because it compares the call arguments with the IPD's records, which the deletes
    // below take away.
    dropCursorDescriptors();
    delete implicitArd;
    delete implicitApd;
    delete ird;
    delete ipd;
    delete describedIpd;
    implicitArd = implicitApd = nullptr;
    ird = nullptr;
    ipd = describedIpd = nullptr;
    currentArd = currentApd = nullptr;
}

void BaseStatement::clearResultColumns() {
    if (ird)
        ird->setCount(0);
    flags1 &= ~kDescribed;
    resultColumns = 0;
}

// In which, bit 1 picks the IRD, 2 the current ARD, and 4 the current APD together with the IPD.
// Counts are raised but not lowered: n = 3 leaves a descriptor with 5 records alone.
int BaseStatement::ensureRecordCounts(uint16_t n, int which) {
    if (n == 0)
        return 0;
    if ((which & 1) && ird && ird->count() < n && ird->setCount(n))
        return 1;
    if ((which & 2) && currentArd && currentArd->count() < n && currentArd->setCount(n))
        return 1;
    if (which & 4) {
        if (currentApd && currentApd->count() < n && currentApd->setCount(n))
            return 1;
        if (ipd && ipd->count() < n && ipd->setCount(n))
            return 1;
    }
    return 0;
}

int BaseStatement::ensureDescribedParameterCount(uint16_t n) {
    if (n == 0 || !describedIpd || describedIpd->count() >= n)
        return 0;
    return describedIpd->setCount(n);
}

int BaseStatement::unbindColumns() { return currentArd ? currentArd->setCount(0) : 0; }

int BaseStatement::resetParameters() {
    if (currentApd) {
        for (XUSIZE_T i = 1; i <= currentApd->count(); ++i) {
            BaseRecord *r = currentApd->record(i);
            r->dataPtr = nullptr;
            r->indicatorPtr = nullptr;
            r->octetLengthPtr = nullptr;
        }
        if (currentApd->setCount(0))
            return 1;
    }
    // The IPD keeps its count and records; just their work buffers go.
    if (ipd)
        for (XUSIZE_T i = 1; i <= ipd->count(); ++i)
            static_cast<BaseIXDRecord *>(ipd->record(i))->freeWorkBuffer();
    return 0;
}
