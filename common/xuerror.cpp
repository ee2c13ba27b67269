/*
 * Creates diagnostic records, stores them in an error list and finds that list through slot 0 of
 * the calling thread's record. postRecord hands a new record to the current list, whose add takes
 * ownership and counts it as an error or a warning; the inserts are then chained on the pointer
 * that comes back. Where a record cannot be kept or an insert fails, a shared frozen one is
 * returned instead, so a chain keeps going without effect. Out of memory is held as a flag on the
 * list, counted in errorCount but not in count.
 */
#include "xuerror.h"

#include <cstring>

#include "xumemory.h"
#include "xumsg.h"
#include "xustring.h"
#include "xuthrinf.h"

namespace {

// Lies above the four flag bits of XuError and is set only while XuErrorList::sort runs.
constexpr uint32_t kSortKeysReady = 0x100;
const char16_t kOutOfMemoryW[] = u"Out Of Memory";
const char kOutOfMemory[] = "Out Of Memory";

// The preallocated records live as long as the process; they are never destroyed, so late
// diagnostics during shutdown still find them.
XuError &staticRecord(int kind) {
    alignas(XuError) static unsigned char outOfMemory[sizeof(XuError)];
    alignas(XuError) static unsigned char dummy[sizeof(XuError)];
    // Placement new into static bytes registers no destructor, and a local static is initialised
    // once even when several threads arrive together.
    static XuError *oom = new (outOfMemory) XuError(1);
    static XuError *frozen = new (dummy) XuError(2);
    return kind == 1 ? *oom : *frozen;
}

XuError *currentDummy() {
    XuErrorList *list = currentErrorList();
    return list ? list->staticDummyRecord() : &staticRecord(2);
}

template <class C> XUSIZE_T termLength(const C *text) {
    XUSIZE_T n = 0;
    if (text)
        while (text[n])
            ++n;
    return n;
}

// Rank of a SQLSTATE in the diagnostic order.
int rankOf(const char16_t *s) {
    static const char16_t kLink[] = u"08S01", kRowError[] = u"01S01";
    if (!std::memcmp(s, kLink, 5 * sizeof(char16_t)))
        return 0;
    if (!std::memcmp(s, kRowError, 5 * sizeof(char16_t)))
        return 1;
    auto classAtLeast = [](const char16_t *c, char a, char b) {
        return c[0] > a || (c[0] == a && c[1] >= b);
    };
    auto classAtMost = [](const char16_t *c, char a, char b) { return c[0] < a || (c[0] == a && c[1] <= b); };
    // Classes are compared by their first two characters: 42S02 and HY000 lie between 03 and HZ
    // and give 2, IM001 is above HZ and gives 3, 01004 is below 03 and gives 4.
    if (classAtLeast(s, '0', '3') && classAtMost(s, 'H', 'Z'))
        return 2;
    if (s[0] == u'I' && s[1] == u'M')
        return 3;
    return 4;
}

// Narrow text for an insert: UTF-8 that fails is tried once more as system code-page text, and
// the diagnostics of the failed attempts are taken back.
int narrowForInsert(XuStringW &out, const char *text, XUSIZE_T n, XuTextKind kind) {
    XuErrorList *list = currentErrorList();
    // Marks where the records posted by the attempts begin; older ones must survive the clean-up.
    XUSIZE_T before = list ? list->count : 0;
    if (!out.assignNarrow(text, n, kind))
        return 0;
    // While an out-of-memory report is pending, discardLast would take back that report instead of
    // a conversion record, so neither clean-up loop runs then.
    if (kind == XU_KIND_UTF8 && list && list->count > before && !list->outOfMemory) {
        while (list->count > before)
            list->discardLast();
        if (!out.assignNarrow(text, n, XU_KIND_ANSI))
            return 0;
        while (list->count > before && !list->outOfMemory)
            list->discardLast();
    }
    return 1;
}

} // namespace

// Only a warning value of 1 makes a warning. Flags are overwritten, so further bits must be set
// after this call. Row -1 means no row and sorts before real rows.
void XuError::init(uint16_t number, int warning, uint16_t code, int64_t native) {
    ownerList = nullptr;
    messageNumber = number;
    internalCode = code;
    nativeError = native;
    explicitSqlState[0] = 0;
    rowNumber = -1;
    columnNumber = -1;
    flags = warning == 1 ? flagWarning : 0;
}

XuError::XuError(uint16_t number, const char16_t *t, int warning, uint16_t code, int64_t native) {
    init(number, warning, code, native);
    textKind = XU_KIND_UTF8;
    text.setText(t);
}

// The kind applies to this text and, through textKind, to the narrow texts that addText inserts
// later. If the conversion fails, the text stays as constructed and the record still carries its
// number and codes.
XuError::XuError(uint16_t number, const char *t, XuTextKind kind, int warning, uint16_t code,
                 int64_t native) {
    init(number, warning, code, native);
    textKind = kind;
    XuStringW wide;
    if (!narrowForInsert(wide, t, termLength(t), kind))
        text.setTextCounted(wide.text, wide.length);
}

// The converter serves this text only; later addText inserts are read as UTF-8.
XuError::XuError(uint16_t number, const char *t, UConverter *converter, int warning, uint16_t code,
                 int64_t native) {
    init(number, warning, code, native);
    textKind = XU_KIND_UTF8;
    text.setTextWithConverter(t, converter);
}

XuError::XuError(uint16_t number, const char *t, XuInCodePage codePage, int warning, uint16_t code,
                 int64_t native) {
    init(number, warning, code, native);
    textKind = XU_KIND_UTF8;
    text.setTextFromCodePage(t, codePage.codePage);
}

// Both kinds carry flagStatic, which makes isFrozen true, so inserts and setters leave these
// shared records unchanged.
XuError::XuError(int staticKind) {
    init(staticKind == 1 ? 30190 : 0, 0, 0, 0);
    flags = staticKind == 1 ? (flagStatic | flagOutOfMemory) : (flagStatic | flagFrozen);
}

XuError::~XuError() = default;

const char16_t *XuError::messageTextW() {
    // Tested first because the out-of-memory record is static too and would otherwise give an
    // empty text.
    if (flags & flagOutOfMemory)
        return kOutOfMemoryW;
    if (isStatic())
        return u"";
    return text.terminated();
}

const char *XuError::messageText() {
    if (flags & flagOutOfMemory)
        return kOutOfMemory;
    if (isStatic())
        return "";
    return text.toNarrow(textKind);
}

void XuError::sqlState(char16_t out[6]) const {
    if (explicitSqlState[0]) {
        std::memcpy(out, explicitSqlState, sizeof explicitSqlState);
        out[5] = 0;
        return;
    }
    // A code of 0, or one whose string does not load, falls through to the general states below.
    if (internalCode && loadResourceStringW(internalCode, out, 6))
        return;
    std::memcpy(out, (flags & flagOutOfMemory) ? u"HY001" : u"HY000", 6 * sizeof(char16_t));
}

// Orders by rank, then during a sort by class group within rank 2, then by row and position. The
// prepared keys count only if both records have them, because sort skips static records and leaves
// them without keys.
int XuError::compare(const XuObject *other) const {
    const auto *o = static_cast<const XuError *>(other);
    // Keys prepared by XuErrorList::sort; a compare outside a sort works them out itself.
    bool ready = (flags & kSortKeysReady) && (o->flags & kSortKeysReady);
    int ra, rb;
    if (ready) {
        ra = static_cast<int>(sortClassGroup >> 56);
        rb = static_cast<int>(o->sortClassGroup >> 56);
    } else {
        char16_t a[6], b[6];
        sqlState(a);
        o->sqlState(b);
        ra = rankOf(a);
        rb = rankOf(b);
    }
    if (ra != rb)
        return ra < rb ? -1 : 1;
    if (ready && ra == 2 && sortClassGroup != o->sortClassGroup)
        return sortClassGroup < o->sortClassGroup ? -1 : 1;
    if (rowNumber != o->rowNumber)
        return rowNumber < o->rowNumber ? -1 : 1;
    if (sortPosition != o->sortPosition)
        return sortPosition < o->sortPosition ? -1 : 1;
    return 0;
}

// On failure the frozen dummy takes over the chain, so the inserts that follow it are ignored.
XuError *XuError::afterInsert(int failed) { return failed ? currentDummy() : this; }

XuError *XuError::appendTextW(const char16_t *t) {
    if (isFrozen())
        return this;
    return afterInsert(text.appendTemplate(t, termLength(t)));
}

XuError *XuError::appendText(const char *t) {
    if (isFrozen())
        return this;
    XUSIZE_T n = termLength(t);
    if (!n)
        return this;
    char16_t local[256];
    char16_t *wide = n < 256 ? local : static_cast<char16_t *>(ramAlloc((n + 1) * sizeof(char16_t)));
    if (!wide)
        return currentDummy();
    // Each byte becomes the unit of the same value, whatever textKind says: 0xE9 becomes U+00E9.
    // Without the unsigned cast, a signed char would be extended to 0xFFE9.
    for (XUSIZE_T i = 0; i < n; ++i)
        wide[i] = static_cast<unsigned char>(t[i]);
    int failed = text.appendTemplate(wide, n);
    if (wide != local)
        ramFree(wide);
    return afterInsert(failed);
}

XuError *XuError::addTextW(const char16_t *t) {
    if (isFrozen())
        return this;
    return afterInsert(text.addText(t));
}

XuError *XuError::addSubStringW(const XuSubStringW &view) {
    if (isFrozen())
        return this;
    return afterInsert(text.addTextView(view));
}

XuError *XuError::insertNarrow(const char *t, XUSIZE_T n, XuTextKind kind) {
    if (isFrozen())
        return this;
    XuStringW wide;
    // A text that cannot be converted is replaced by a marker, so this insert is still made and
    // the later ones do not move up into its place.
    if (narrowForInsert(wide, t, n, kind))
        return afterInsert(text.addText(u"<unknown>"));
    return afterInsert(text.addTextCounted(wide.text, wide.length));
}

XuError *XuError::addText(const char *t) { return insertNarrow(t, termLength(t), textKind); }

XuError *XuError::addSubString(const XuSubString &view) {
    return insertNarrow(view.text, view.length, view.kind);
}

XuError *XuError::addUnsigned(uint64_t value) {
    if (isFrozen())
        return this;
    return afterInsert(text.addUnsigned(value));
}

XuError *XuError::addSigned(int64_t value) {
    if (isFrozen())
        return this;
    return afterInsert(text.addSigned(value));
}

// Takes at most five characters. A null or empty state clears the explicit one, so sqlState goes
// back to the internal code.
XuError *XuError::setSqlState(const char *state) {
    if (isFrozen())
        return this;
    int i = 0;
    for (; state && i < 5 && state[i]; ++i)
        explicitSqlState[i] = static_cast<unsigned char>(state[i]);
    explicitSqlState[i] = 0;
    return this;
}

XuError *XuError::setSqlStateW(const char16_t *state) {
    if (isFrozen())
        return this;
    int i = 0;
    for (; state && i < 5 && state[i]; ++i)
        explicitSqlState[i] = state[i];
    explicitSqlState[i] = 0;
    return this;
}

XuError *XuError::setInternalCode(uint16_t code) {
    if (!isFrozen())
        internalCode = code;
    return this;
}

// Moves the record from one counter of its list to the other. A record that is already a warning
// is left alone so it is not counted twice; one without a list is counted by its new flag when it
// is added.
void XuError::downgradeToWarning() {
    if (isStatic() || (flags & flagWarning))
        return;
    flags |= flagWarning;
    if (ownerList) {
        if (ownerList->errorCount)
            --ownerList->errorCount;
        ++ownerList->warningCount;
    }
}

XuErrorList::XuErrorList(XuObject *listOwner, int keepAllRecords)
    : owner(listOwner), keepAll(keepAllRecords) {
    // New records go to the end, so the list stays in posting order until sort is called.
    orderFlags = appendOnInsert | appendOnInsert2;
    allocate(16);
}

XuErrorList::~XuErrorList() {
    // A list that dies while current must not stay behind in its thread's slot.
    if (void **slot = threadSlotAddress(0); slot && *slot == this)
        *slot = previous;
    clear();
}

XuError *XuErrorList::staticOutOfMemoryRecord() { return &staticRecord(1); }
XuError *XuErrorList::staticDummyRecord() { return &staticRecord(2); }

XuError *XuErrorList::newRecordW(uint16_t number, const char16_t *t, int warning, uint16_t code,
                                 int64_t native) {
    return new XuError(number, t, warning, code, native);
}

XuError *XuErrorList::newRecordConverted(uint16_t number, const char *t, UConverter *converter, int warning,
                                         uint16_t code, int64_t native) {
    return new XuError(number, t, converter, warning, code, native);
}

XuError *XuErrorList::newRecordInCodePage(uint16_t number, const char *t, int64_t codePage, int warning,
                                          uint16_t code, int64_t native) {
    return new XuError(number, t, XuInCodePage{codePage}, warning, code, native);
}

XuError *XuErrorList::newRecord(uint16_t number, const char *t, int warning, uint16_t code, int64_t native,
                                XuTextKind kind) {
    return new XuError(number, t, kind, warning, code, native);
}

// Ownership passes to the list only when 0 is returned; after 1 the caller still has to delete the
// record. The sequence number gives compare the posting order outside a sort.
int XuErrorList::add(XuError *record) {
    if (!record || append(record))
        return 1;
    record->ownerList = this;
    record->sortPosition = nextSequence_++;
    if (record->isWarning())
        ++warningCount;
    else
        ++errorCount;
    return 0;
}

void XuErrorList::countOut(XuError *record) {
    XUSIZE_T &counter = record->isWarning() ? warningCount : errorCount;
    // The counters are unsigned, so one that is already 0 must not be decremented.
    if (counter)
        --counter;
}

// Hands the record back to the caller, who then owns it. The cursor is reset because later records
// have moved down by one index.
void XuErrorList::removeRecordAt(XUSIZE_T index) {
    auto *record = recordAt(index);
    XuArray::removeAt(index);
    record->ownerList = nullptr;
    countOut(record);
    cursor = 0;
}

XuError *XuErrorList::takeFirst() { return takeEnd(0); }

XuError *XuErrorList::takeLast() { return takeEnd(1); }

// A pending out-of-memory record is handed out before any record the list keeps, from either end.
XuError *XuErrorList::takeEnd(int last) {
    // Clearing the flag also takes back the one error counted for it. The record handed out is
    // shared, so callers check isStatic before they delete what they took.
    if (outOfMemory) {
        outOfMemory = 0;
        if (errorCount)
            --errorCount;
        return staticOutOfMemoryRecord();
    }
    if (!count)
        return nullptr;
    XUSIZE_T index = last ? count - 1 : 0;
    XuError *record = recordAt(index);
    removeRecordAt(index);
    return record;
}

// Shows a pending out-of-memory report without clearing it, unlike takeLast. Until it is taken,
// text appended to the last record is ignored, since the static record is frozen.
XuError *XuErrorList::last() {
    if (outOfMemory)
        return staticOutOfMemoryRecord();
    return count ? recordAt(count - 1) : nullptr;
}

XuError *XuErrorList::first() {
    if (!count)
        return nullptr;
    // The cursor is the index of the record that next will return, hence 1 once record 0 is handed
    // out.
    cursor = 1;
    return recordAt(0);
}

XuError *XuErrorList::next() { return cursor < count ? recordAt(cursor++) : nullptr; }

XuError *XuErrorList::at(XUSIZE_T index) {
    if (index >= count)
        return nullptr;
    cursor = index + 1;
    return recordAt(index);
}

// Gives 1 for errors and warnings together, 2 for errors alone and 3 for warnings alone.
int XuErrorList::severity() const {
    if (!count)
        return 0;
    if (errorCount && warningCount)
        return 1;
    if (errorCount)
        return 2;
    return warningCount ? 3 : 0;
}

void XuErrorList::moveLastTo(XUSIZE_T index) {
    if (!count || index >= count)
        return;
    void *record = items[count - 1];
    // With five records A B C D E and index 1, the three pointers B C D move up one place and E
    // goes into the gap: A E B C D.
    std::memmove(items + index + 1, items + index, (count - 1 - index) * sizeof(void *));
    items[index] = record;
}

// A pending out-of-memory report counts as the last record, so it is taken back before any stored
// one.
void XuErrorList::discardLast() {
    XuError *record = takeLast();
    if (record && !record->isStatic())
        delete record;
}

int XuErrorList::copyFrom(XuErrorList &other) {
    // Copying a list into itself would never reach the end, since each copy raises the count the
    // loop runs to.
    if (&other == this)
        return 0;
    // The pending state is carried over as a flag and counted once, even if both lists have it.
    if (other.outOfMemory && !outOfMemory) {
        outOfMemory = 1;
        ++errorCount;
    }
    for (XUSIZE_T i = 0; i < other.count; ++i) {
        XuError *source = other.recordAt(i);
        XuError *copy = newRecordW(source->messageNumber, source->messageTextW(), source->isWarning(),
                                   source->internalCode, source->nativeError);
        if (!copy)
            return 1;
        // The raw field is copied rather than the result of sqlState, so a record without an
        // explicit state still derives it from its internal code.
        std::memcpy(copy->explicitSqlState, source->explicitSqlState, sizeof copy->explicitSqlState);
        // A failed add leaves the copy with this function, hence the delete. Copies added earlier
        // stay in the list.
        if (add(copy)) {
            delete copy;
            return 1;
        }
    }
    return 0;
}

// Records before the index keep their severity, so a caller can pass an earlier count to reach
// only what was posted since.
void XuErrorList::downgradeFrom(XUSIZE_T index) {
    for (XUSIZE_T i = index; i < count; ++i)
        recordAt(i)->downgradeToWarning();
}

void XuErrorList::downgradeAll() {
    if (outOfMemory) {
        // A flag cannot be a warning, so the pending report is turned into a stored warning record
        // with number 2.
        XuError *record = newRecordW(2, kOutOfMemoryW, 1, 0, 0);
        auto endPending = [this] {
            if (outOfMemory) {
                outOfMemory = 0;
                if (errorCount)
                    --errorCount;
            }
        };
        // Runs after the record is created, so a shortage noted during the creation is ended as
        // well. A failed add may note another, which is why it is repeated below.
        endPending();
        if (record && add(record)) {
            delete record;
            endPending();
        }
    }
    downgradeFrom(0);
}

// Deletes the stored records but leaves the previous link and the thread slot alone, so a current
// list stays current.
void XuErrorList::clear() {
    for (XUSIZE_T i = 0; i < count; ++i) {
        XuError *record = recordAt(i);
        items[i] = nullptr;
        if (record && !record->isStatic())
            delete record;
    }
    count = 0;
    cursor = 0;
    outOfMemory = 0;
    errorCount = 0;
    warningCount = 0;
}

int XuErrorList::sort() {
    if (count < 2)
        return 0;
    // Classes of the 03-HZ group seen so far, in order of first appearance.
    char16_t seen[64][2];
    int seenCount = 0;
    // The keys are worked out once per record, because compare would otherwise derive both
    // SQLSTATEs at every comparison.
    for (XUSIZE_T i = 0; i < count; ++i) {
        XuError *record = recordAt(i);
        if (record->isStatic())
            continue; // shared by every thread: never written
        char16_t state[6];
        record->sqlState(state);
        uint64_t rank = static_cast<uint64_t>(rankOf(state));
        uint64_t group = 0;
        if (rank == 2) {
            int k = 0;
            while (k < seenCount && (seen[k][0] != state[0] || seen[k][1] != state[1]))
                ++k;
            if (k == seenCount && seenCount < 64) {
                seen[k][0] = state[0];
                seen[k][1] = state[1];
                ++seenCount;
            }
            // Past 64 distinct classes the rest share the last group and order by row.
            group = static_cast<uint64_t>(k < 64 ? k : 63) + 1;
        }
        // The rank sits in the top byte and the group below it: rank 2 with the second class seen
        // gives 0x0200000000000002.
        record->sortClassGroup = rank << 56 | group;
        // The present index replaces the sequence number, so records that tie keep the order they
        // have now, including one placed by moveLastTo.
        record->sortPosition = i;
        record->flags |= kSortKeysReady;
    }
    int result = XuSortedArray::sort();
    // The keys go stale once a state changes or a record is added, so compare must not rely on
    // them after the sort.
    for (XUSIZE_T i = 0; i < count; ++i)
        if (!recordAt(i)->isStatic())
            recordAt(i)->flags &= ~kSortKeysReady;
    return result;
}

void XuErrorList::pushOnThread(XuThreadInfo *thread) {
    if (!thread)
        return;
    // The list that was current is remembered in this one, which forms the stack. There is a
    // single link, so a list can be on a stack only once at a time.
    previous = static_cast<XuErrorList *>(thread->slots[0]);
    thread->slots[0] = this;
    slotAddress = &thread->slots[0];
}

void XuErrorList::noteOutOfMemory() {
    // A list that does not keep all records gives up its last one when it holds an error besides
    // the pending report. With one stored error, errorCount goes from 1 to 0 here and back to 1
    // below.
    if (!keepAll && count && errorCount > (outOfMemory ? 1u : 0u)) {
        XuError *record = recordAt(count - 1);
        XuArray::removeAt(count - 1);
        record->ownerList = nullptr;
        countOut(record);
        if (!record->isStatic())
            delete record;
    }
    // Repeated shortages count as one error until the report is taken or cleared.
    if (outOfMemory)
        return;
    outOfMemory = 1;
    ++errorCount;
}

XuErrorList *currentErrorList() { return static_cast<XuErrorList *>(threadSlot(0)); }

// Replaces the current list without recording the old one as previous, unlike a push.
void setCurrentErrorList(XuErrorList *list) { setThreadSlot(0, list); }

void pushThreadErrorList(XuErrorList *list) {
    if (list)
        list->pushOnThread(currentThreadInfo());
}

// Undoes the latest push and returns the list without deleting it. Null means that there was no
// list.
XuErrorList *popThreadErrorList() {
    void **slot = threadSlotAddress(0);
    if (!slot || !*slot)
        return nullptr;
    auto *list = static_cast<XuErrorList *>(*slot);
    *slot = list->previous;
    return list;
}

XuObject *currentErrorListConnection() {
    XuErrorList *list = currentErrorList();
    return list ? list->owner : nullptr;
}

XuError *lastDiagnostic() {
    XuErrorList *list = currentErrorList();
    return list ? list->last() : nullptr;
}

uint16_t lastMessageNumber() {
    XuError *record = lastDiagnostic();
    return record ? record->messageNumber : 0;
}

// Takes ownership in every case, so the caller must go on with the returned pointer and not with
// the one passed in. A null record gives the dummy.
XuError *postRecord(XuError *record) {
    XuErrorList *list = currentErrorList();
    if (!record)
        return list ? list->staticDummyRecord() : &staticRecord(2);
    if (!list) {
        // Nowhere to keep it: no handle call is running on this thread.
        if (!record->isStatic())
            delete record;
        return &staticRecord(2);
    }
    if (list->add(record)) {
        if (!record->isStatic())
            delete record;
        return list->staticDummyRecord();
    }
    return record;
}

namespace {
// Appends to the last record unless it is frozen; the inserts that follow count from the first again.
template <typename Append> XuError *appendToLast(Append append) {
    XuError *record = lastDiagnostic();
    if (!record || record->isFrozen())
        return record ? record : currentDummy();
    XuError *result = append(record);
    // Uses the original record, not the result, because after a failed append the result is the
    // shared dummy, which must not be written.
    record->text.restartInserts();
    return result;
}
} // namespace

XuError *appendToLastDiagnostic(const char *t) {
    return appendToLast([t](XuError *record) { return record->appendText(t); });
}

XuError *appendToLastDiagnosticW(const char16_t *t) {
    return appendToLast([t](XuError *record) { return record->appendTextW(t); });
}

void discardLastDiagnostic() {
    if (XuErrorList *list = currentErrorList())
        list->discardLast();
}

void noteOutOfMemory() {
    if (XuErrorList *list = currentErrorList())
        list->noteOutOfMemory();
}
