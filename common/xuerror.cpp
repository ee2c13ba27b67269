#include "xuerror.h"

#include "xumemory.h"

namespace {
thread_local XuErrorList *tCurrentList = nullptr;

// Returned when no record can be made, so that insert chains stay harmless.
XuError &dummyRecord() {
    static XuError *record = new (ramAllocZero(sizeof(XuError))) XuError(0, 0);
    return *record;
}
} // namespace

XuError::XuError(uint16_t number, int isWarning) : messageNumber(number), warning(isWarning == 1) {}
XuError::~XuError() = default;

XuError *XuError::addTextW(const char16_t *) { return this; }
XuError *XuError::addSubStringW(const XuSubStringW &) { return this; }
XuError *XuError::addText(const char *) { return this; }
XuError *XuError::addUnsigned(uint64_t) { return this; }
XuError *XuError::addSigned(int64_t) { return this; }
XuError *XuError::appendText(const char *) { return this; }
void XuError::setInternalCode(uint16_t code) { internalCode = code; }

XuErrorList::XuErrorList(XuObject *listOwner) : owner(listOwner) {}

XuErrorList::~XuErrorList() {
    clear();
    ramFree(records);
}

int XuErrorList::add(XuError *record) {
    if (count == room) {
        XUSIZE_T newRoom = room ? room * 2 : 16;
        void *grown = ramRealloc(records, newRoom * sizeof(XuError *));
        if (!grown)
            return 1;
        records = static_cast<XuError **>(grown);
        room = newRoom;
    }
    records[count++] = record;
    record->ownerList = this;
    if (record->warning)
        ++warningCount;
    else
        ++errorCount;
    return 0;
}

XuError *XuErrorList::last() const { return count ? records[count - 1] : nullptr; }

void XuErrorList::noteOutOfMemory() {
    if (outOfMemory)
        return;
    outOfMemory = 1;
    ++errorCount;
}

void XuErrorList::clear() {
    for (XUSIZE_T i = 0; i < count; ++i)
        delete records[i];
    count = 0;
    outOfMemory = 0;
    errorCount = 0;
    warningCount = 0;
}

XuErrorList *currentErrorList() { return tCurrentList; }
void setCurrentErrorList(XuErrorList *list) { tCurrentList = list; }

void pushThreadErrorList(XuErrorList *list) {
    list->previous = tCurrentList;
    tCurrentList = list;
}

XuErrorList *popThreadErrorList() {
    XuErrorList *list = tCurrentList;
    if (list)
        tCurrentList = list->previous;
    return list;
}

void noteOutOfMemory() {
    if (tCurrentList)
        tCurrentList->noteOutOfMemory();
}

static XuError *post(uint16_t number, int warning) {
    XuErrorList *list = tCurrentList;
    if (!list)
        return &dummyRecord();
    XuError *record = new XuError(number, warning);
    if (!record)
        return &dummyRecord();
    if (list->add(record)) {
        delete record;
        return &dummyRecord();
    }
    return record;
}

XuError *postError(uint16_t number) { return post(number, 0); }
XuError *postWarning(uint16_t number) { return post(number, 1); }

XuError *lastDiagnostic() { return tCurrentList ? tCurrentList->last() : nullptr; }

uint16_t lastMessageNumber() {
    XuError *record = lastDiagnostic();
    return record ? record->messageNumber : 0;
}
