/*
 * Creates, resizes, copies, locks and destroys ODBC descriptors and their record arrays. The base
 * class owns the array and fills it through the virtual newRecord, so a derived class can supply
 * its own record type, while the work-copy classes carry record 0 inside the object. Copying first
 * matches the record counts, then copies record by record, and some derived classes add fields of
 * their own. A descriptor call runs between enterApi and exitApi, which share a per-thread list of
 * held locks. Functions that resize or copy return 0 on success and 1 on failure.
 */
#include "basedsc.h"

#include <cstring>

#include "baseconn.h"
#include "xucritse.h"
#include "xumemory.h"

extern const BaseDescStatementLink kStatementDescLink;

namespace {

const BaseDescStatementLink *gLink = &kStatementDescLink;

// The locks that running descriptor calls of this thread took, innermost last: the exit guard
// releases exactly what its entry took, and THREADSAFE calls on one descriptor from two threads
// never share a record.
struct HeldDescLock {
    const BaseDescriptor *descriptor;
    XuCriticalSection *lock;
    int pushedList;
};
constexpr int kHeldDepth = 8;
thread_local HeldDescLock tHeld[kHeldDepth];
thread_local int tHeldCount = 0;
thread_local int tHeldOverflow = 0;

// Answers 0 for a null, uninitialised or noLocking section; enterApi then records no lock, so
// exitApi has nothing to unlock.
int usable(XuCriticalSection *lock) { return lock && lock->initialised && !lock->noLocking; }

HeldDescLock popHeld(const BaseDescriptor *descriptor) {
    if (tHeldOverflow) {
        --tHeldOverflow;
        return {descriptor, nullptr, 1};
    }
    // The search runs from the innermost record, so nested calls on one descriptor unwind in
    // reverse order. With A, B, A held, the first exit of A takes index 2, the second takes index
    // 0 and moves B down into it.
    for (int i = tHeldCount - 1; i >= 0; --i) {
        if (tHeld[i].descriptor != descriptor)
            continue;
        HeldDescLock h = tHeld[i];
        for (int k = i; k + 1 < tHeldCount; ++k)
            tHeld[k] = tHeld[k + 1];
        --tHeldCount;
        return h;
    }
    // Without a matching record the caller neither unlocks a mutex nor pops an error list.
    return {descriptor, nullptr, 0};
}

} // namespace

void setDescStatementLink(const BaseDescStatementLink *link) { gLink = link ? link : &kStatementDescLink; }
const BaseDescStatementLink *descStatementLink() { return gLink; }

// --- BaseDescriptor ------------------------------------------------------------------------

BaseDescriptor::BaseDescriptor(BaseConnection *c, int implicit, int impl)
    : connection(c), errorList(c), implicitlyAllocated(uint8_t(implicit != 0)),
      implementation(uint8_t(impl != 0)) {
    errorList.setConnection(c);
    // The array starts on four slots inside the object, enough for records 0 to 3 before it has to
    // grow.
    records.items = inlineSlots_;
    records.capacity = 4;
    records.growStep = 64;
    // Only explicit descriptors join the connection's list; the destructor tests the same two
    // conditions before taking them out.
    if (!implicitlyAllocated && connection)
        connection->descriptors.append(this);
}

BaseDescriptor::~BaseDescriptor() {
    // In a work copy the record0 member is already destroyed by now, which is harmless because
    // deleteRecord merely compares its address.
    deleteAllRecords();
    if (!implicitlyAllocated && connection) {
        // The derived parts are gone at this point, so the link function must not use the pointer
        // as a BaseAXD.
        if (gLink && gLink->explicitDescriptorFreed)
            gLink->explicitDescriptorFreed(connection, this);
        connection->descriptors.remove(this);
    }
    // The inline slots belong to this object and are not heap memory, so the array lets go of them
    // before its own destruction.
    if (records.items == inlineSlots_)
        records.items = nullptr;
}

// The inlineRecord pointer survives, which lets a later setCount put the same record back at index
// 0.
void BaseDescriptor::deleteAllRecords() {
    for (XUSIZE_T i = records.count; i > 0; --i)
        deleteRecord(record(i - 1));
    records.count = 0;
}

void BaseDescriptor::adoptInlineRecord(BaseRecord *r) {
    inlineRecord = r;
    r->owner = this;
    if (records.count == 0)
        records.append(r);
    else
        records.items[0] = r;
}

void BaseDescriptor::deleteRecord(BaseRecord *r) {
    if (r && r != inlineRecord)
        delete r;
}

int BaseDescriptor::newRecord(XUSIZE_T, BaseRecord **r) {
    *r = new BaseRecord;
    if (!*r)
        return 1;
    (*r)->owner = this;
    return 0;
}

// Takes the highest record number, not the number of slots: n = 3 leaves four records, 0 to 3.
// Shrinking deletes from the top down.
int BaseDescriptor::setCount(XUSIZE_T n) {
    XUSIZE_T want = n + 1;
    if (records.count == want)
        return 0;
    if (records.count > want) {
        for (XUSIZE_T i = records.count; i > want; --i)
            deleteRecord(record(i - 1));
        records.count = want;
        return 0;
    }
    // Asks for the shortfall plus growStep: with capacity 4 and want 5 that is 1 + 64 = 65.
    if (records.capacity < want && records.grow(want - records.capacity + records.growStep, 1))
        return 1;
    for (XUSIZE_T i = records.count; i < want; ++i) {
        BaseRecord *r = nullptr;
        if (i == 0 && inlineRecord) {
            r = inlineRecord;
        } else if (newRecord(i, &r) || !r) {
            return 1;
        }
        records.items[i] = r;
        // The count rises with each stored record, so after a failure it covers only finished
        // records and the destructor can delete them.
        records.count = i + 1;
    }
    return 0;
}

int BaseDescriptor::setRecordSlots(XUSIZE_T n) {
    // Zero is handled apart because n - 1 would wrap round to the largest unsigned value.
    if (n == 0) {
        deleteAllRecords();
        return 0;
    }
    return setCount(n - 1);
}

// Covers the smaller of the two counts and stops at the first failure, leaving the earlier records
// already copied.
int BaseDescriptor::copyRecords(BaseDescriptor *source) {
    for (XUSIZE_T i = 0; i < source->records.count && i < records.count; ++i)
        if (record(i)->copyFrom(source->record(i)))
            return 1;
    return 0;
}

int BaseDescriptor::copyFrom(BaseDescriptor *source) {
    arrayStatusPtr = source->arrayStatusPtr;
    if (setCount(source->count()))
        return 1;
    return copyRecords(source);
}

// --- the guard -----------------------------------------------------------------------------

int BaseDescriptor::enterApi(uint16_t apiId) {
    XuCriticalSection *lock = nullptr;
    if (connection && connection->threadMode == kThreadPerConnection) {
        BaseStubConnection *shell = connection->shell;
        // The replay owner enters without taking the connection lock.
        if (shell && !shell->callerIsReplayOwner() && usable(&shell->connectionLock))
            lock = &shell->connectionLock;
    } else if (connection && connection->threadMode == kThreadPerDriver) {
        XuCriticalSection *entry =
            connection->environment ? connection->environment->perDriverLock() : nullptr;
        if (usable(entry))
            lock = entry;
    }
    // The lock comes before the error list is reset, so calls sharing it cannot clear each other's
    // list midway.
    if (lock)
        pthread_mutex_lock(&lock->mutex);
    errorList.setConnection(connection);
    errorList.resetForCall();
    int pushed = 0;
    // A nested call whose list is already current does not push it again; the pushed flag tells
    // exitApi whether to pop.
    if (currentErrorList() != &errorList) {
        pushThreadErrorList(&errorList);
        pushed = 1;
    }
    errorList.apiId = apiId;
    if (tHeldCount < kHeldDepth)
        tHeld[tHeldCount++] = {this, lock, pushed};
    else
        ++tHeldOverflow;
    return 0;
}

SQLRETURN BaseDescriptor::exitApi(SQLRETURN code) {
    // Plain success turns into SQL_SUCCESS_WITH_INFO when onlyWarnings holds; other codes pass
    // through unchanged.
    if (code == SQL_SUCCESS && errorList.onlyWarnings())
        code = SQL_SUCCESS_WITH_INFO;
    HeldDescLock held = popHeld(this);
    if (held.pushedList)
        popThreadErrorList();
    // Sorting happens before the unlock because the list is still shared under that lock.
    if (errorList.count > 1)
        errorList.sort();
    if (held.lock)
        pthread_mutex_unlock(&held.lock->mutex);
    return code;
}

// --- BaseAXD -------------------------------------------------------------------------------

BaseAXD::BaseAXD(BaseConnection *c, int implicit) : BaseDescriptor(c, implicit, 0) {}

BaseAXD::~BaseAXD() { forgetStatements(); }

int BaseAXD::newRecord(XUSIZE_T, BaseRecord **r) {
    *r = new BaseAXDRecord;
    if (!*r)
        return 1;
    (*r)->owner = this;
    return 0;
}

int BaseAXD::copyFrom(BaseDescriptor *source) {
    int rc = BaseDescriptor::copyFrom(source);
    // The cast relies on every non-implementation source being a BaseAXD. The examined list is
    // dropped because it was gathered for the previous contents.
    if (source->isApplication()) {
        const auto *axd = static_cast<const BaseAXD *>(source);
        arraySize = axd->arraySize;
        bindOffsetPtr = axd->bindOffsetPtr;
        bindType = axd->bindType;
        forgetStatements();
    }
    return rc;
}

void BaseAXD::forgetStatements() {
    ramFree(examined);
    examined = nullptr;
    examinedCount = 0;
}

int BaseAXD::hasStatement(BaseStatement *statement) const {
    for (uint16_t i = 0; i < examinedCount; ++i)
        if (examined[i] == statement)
            return 1;
    return 0;
}

int BaseAXD::addStatement(BaseStatement *statement) {
    if (!examined) {
        examined = static_cast<BaseStatement **>(ramAllocZero(8 * sizeof(BaseStatement *)));
        if (!examined)
            return 1;
    } else if (examinedCount % 8 == 7) {
        if (examinedCount >= 0xFFF0) // the count is 16 bits; a list this long is forgotten instead
            return 1;
        // One slot always stays free for the null terminator. At 7 entries the 8 slots are full,
        // so 7 + 9 = 16 are requested; at 15 it becomes 24.
        XUSIZE_T slots = XUSIZE_T(examinedCount) + 9;
        auto **bigger = static_cast<BaseStatement **>(ramRealloc(examined, slots * sizeof(BaseStatement *)));
        if (!bigger)
            return 1;
        examined = bigger;
    }
    examined[examinedCount++] = statement;
    examined[examinedCount] = nullptr;
    return 0;
}

BaseAXDWR::BaseAXDWR(BaseConnection *c, int implicit) : BaseAXD(c, implicit) { adoptInlineRecord(&record0); }

BaseAXDWR::~BaseAXDWR() = default;

// --- implementation descriptors ------------------------------------------------------------

BaseIXD::BaseIXD(BaseConnection *c, BaseStatement *s) : BaseDescriptor(c, 1, 1), statement(s) {}

// Result-column records give their sinks back through the statement, which they find through
// this descriptor while it still is one.
BaseIXD::~BaseIXD() { deleteAllRecords(); }

int BaseIXD::copyFrom(BaseDescriptor *source) {
    int rc = BaseDescriptor::copyFrom(source);
    // An application source leaves the present rowsProcessedPtr untouched.
    if (source->implementation)
        rowsProcessedPtr = source->rowsProcessedPtr;
    return rc;
}

BaseIRD::BaseIRD(BaseConnection *c, BaseStatement *s) : BaseIXD(c, s) { rowImplementation = 1; }

BaseIRD::~BaseIRD() { ramFree(rowStatus); }

int BaseIRD::newRecord(XUSIZE_T, BaseRecord **r) {
    *r = new BaseIRDRecord;
    if (!*r)
        return 1;
    (*r)->owner = this;
    return 0;
}

// With keep, the first min(rowStatusCount, n) entries survive: 3 filled entries and n = 5 keep 0
// to 2 and set 3 and 4 to SQL_ROW_NOROW.
int BaseIRD::ensureRowStatusBuffer(XUSIZE_T n, int keep) {
    XUSIZE_T filled;
    if (rowStatus && rowStatusCapacity >= n) {
        filled = keep ? (rowStatusCount < n ? rowStatusCount : n) : 0;
    } else {
        // For n = 0 one element is still requested, so a null result can be read as failure.
        auto *fresh = static_cast<uint16_t *>(ramAlloc(n ? n * sizeof(uint16_t) : sizeof(uint16_t)));
        if (!fresh) {
            // On failure the old buffer goes too, even with keep, and the pointer, capacity and
            // count are cleared together.
            ramFree(rowStatus);
            rowStatus = nullptr;
            rowStatusCapacity = 0;
            rowStatusCount = 0;
            return 1;
        }
        filled = 0;
        if (keep && rowStatus) {
            filled = rowStatusCount < n ? rowStatusCount : n;
            std::memcpy(fresh, rowStatus, filled * sizeof(uint16_t));
        }
        ramFree(rowStatus);
        rowStatus = fresh;
        rowStatusCapacity = n;
    }
    for (XUSIZE_T i = filled; i < n; ++i)
        rowStatus[i] = SQL_ROW_NOROW;
    rowStatusCount = n;
    return 0;
}

BaseIRDWR::BaseIRDWR(BaseStatement *s, BaseConnection *c) : BaseIRD(c, s) { adoptInlineRecord(&record0); }

BaseIRDWR::~BaseIRDWR() = default;

BaseIPD::BaseIPD(BaseConnection *c, BaseStatement *s) : BaseIXD(c, s) {}

int BaseIPD::newRecord(XUSIZE_T number, BaseRecord **r) {
    auto *ipd = new BaseIPDRecord;
    *r = ipd;
    if (!ipd)
        return 1;
    ipd->owner = this;
    // A new parameter record starts out paired with the APD record of the same number.
    ipd->apdRecord = uint16_t(number);
    return 0;
}

BaseIPDWR::BaseIPDWR(BaseStatement *s, BaseConnection *c) : BaseIPD(c, s) { adoptInlineRecord(&record0); }

BaseIPDWR::~BaseIPDWR() = default;

// --- BaseCofC ------------------------------------------------------------------------------

BaseCofC::BaseCofC(BaseConnection *c) : BaseDescriptor(c, 1, 1) { currentOfCursor = 1; }

BaseCofC::~BaseCofC() = default;

int BaseCofC::newRecord(XUSIZE_T, BaseRecord **r) {
    *r = new BaseCofCRecord;
    if (!*r)
        return 1;
    (*r)->owner = this;
    return 0;
}

int BaseCofC::copyFrom(BaseDescriptor *source) {
    // Uses the raw slot count, not count(), which is 0 both for no records and for record 0 alone;
    // an empty source therefore empties this descriptor. Unlike the base version, arrayStatusPtr
    // is not copied.
    if (setRecordSlots(source->records.count))
        return 1;
    return copyRecords(source);
}
