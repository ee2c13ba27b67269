// Diagnostic records, the error list of a handle and the calling thread's current error list.
#pragma once

#include "xulist.h"
#include "xuparams.h"
#include "xusorted.h"

struct UConverter;
class XuErrorList;
class XuSubString;
class XuSubStringW;
class XuThreadInfo;

// Tag of the record constructor that converts its text from an IANA code page.
struct XuInCodePage {
    int64_t codePage;
};

class XuError : public XuNode {
public:
    // Flag bits.
    static constexpr uint32_t flagWarning = 1;
    static constexpr uint32_t flagStatic = 2;      // preallocated, never deleted or changed
    static constexpr uint32_t flagOutOfMemory = 4; // the out-of-memory record
    static constexpr uint32_t flagFrozen = 8;      // inserts are ignored

    XuError(uint16_t messageNumber, const char16_t *text, int warning, uint16_t internalCode,
            int64_t nativeError);
    XuError(uint16_t messageNumber, const char *text, XuTextKind kind, int warning, uint16_t internalCode,
            int64_t nativeError);
    XuError(uint16_t messageNumber, const char *text, UConverter *converter, int warning,
            uint16_t internalCode, int64_t nativeError);
    XuError(uint16_t messageNumber, const char *text, XuInCodePage codePage, int warning,
            uint16_t internalCode, int64_t nativeError);
    // The preallocated records: kind 1 out of memory, kind 2 the frozen dummy.
    explicit XuError(int staticKind);
    ~XuError() override;

    // The order of records at the end of a call; see XuErrorList::sort.
    int compare(const XuObject *other) const override;

    const char16_t *messageTextW();
    const char *messageText();
    // The SQLSTATE (5 units and a terminator): explicit, else that of the internal code, else
    // HY001 for the out-of-memory record and HY000 for the others.
    void sqlState(char16_t out[6]) const;

    XuError *appendTextW(const char16_t *text);
    XuError *appendText(const char *text);
    XuError *addTextW(const char16_t *text);
    XuError *addSubStringW(const XuSubStringW &view);
    XuError *addText(const char *text);
    XuError *addSubString(const XuSubString &view);
    XuError *addUnsigned(uint64_t value);
    XuError *addSigned(int64_t value);
    XuError *setSqlState(const char *state);
    XuError *setSqlStateW(const char16_t *state);
    XuError *setInternalCode(uint16_t code);
    void downgradeToWarning();

    int isWarning() const { return (flags & flagWarning) != 0; }
    int isStatic() const { return (flags & flagStatic) != 0; }
    int isFrozen() const { return (flags & (flagFrozen | flagStatic)) != 0; }

    XuErrorList *ownerList = nullptr;
    int64_t nativeError = 0;
    uint16_t messageNumber = 0;
    uint16_t internalCode = 0;
    XuParamStringW text;
    XuTextKind textKind = XU_KIND_UTF8;
    char16_t explicitSqlState[6] = {};
    int64_t rowNumber = -1;
    int64_t columnNumber = -1;
    uint32_t flags = 0;
    // Sort keys set by XuErrorList: position before the sort and the first position of its class.
    uint64_t sortPosition = 0;
    uint64_t sortClassGroup = 0;

private:
    void init(uint16_t messageNumber, int warning, uint16_t code, int64_t native);
    XuError *afterInsert(int failed);
    XuError *insertNarrow(const char *text, XUSIZE_T n, XuTextKind kind);
};

class XuErrorList : public XuSortedArray {
public:
    explicit XuErrorList(XuObject *owner = nullptr, int keepAll = 1);
    ~XuErrorList() override;

    virtual XuError *staticOutOfMemoryRecord();
    virtual XuError *staticDummyRecord();
    virtual XuError *newRecordW(uint16_t messageNumber, const char16_t *text, int warning,
                                uint16_t internalCode, int64_t nativeError);
    virtual XuError *newRecordConverted(uint16_t messageNumber, const char *text, UConverter *converter,
                                        int warning, uint16_t internalCode, int64_t nativeError);
    virtual XuError *newRecordInCodePage(uint16_t messageNumber, const char *text, int64_t codePage,
                                         int warning, uint16_t internalCode, int64_t nativeError);
    virtual XuError *newRecord(uint16_t messageNumber, const char *text, int warning, uint16_t internalCode,
                               int64_t nativeError, XuTextKind kind);

    int add(XuError *record);
    XuError *takeFirst();
    XuError *takeLast();
    XuError *last();
    XuError *first();
    XuError *next();
    XuError *at(XUSIZE_T index);
    XuError *recordAt(XUSIZE_T index) const { return static_cast<XuError *>(XuArray::at(index)); }
    int severity() const;
    int onlyWarnings() const { return warningCount != 0 && errorCount == 0; }
    int hasErrors() const { return errorCount != 0; }
    int isOutOfMemory() const { return outOfMemory; }
    void moveLastTo(XUSIZE_T index);
    void discardLast();
    int copyFrom(XuErrorList &other);
    void downgradeFrom(XUSIZE_T index);
    void downgradeAll();
    void clear();
    // Puts the records in diagnostic order: 08S01, then 01S01, then the classes 03 to HZ, then
    // IM, then the rest; within a group by row number (no row first) and then posting order.
    // Records of different classes in the 03-HZ group keep the order in which their classes first
    // appear, so the order is total and consistent.
    int sort();
    void pushOnThread(XuThreadInfo *thread);
    void noteOutOfMemory();

    XUSIZE_T errorCount = 0;
    XUSIZE_T warningCount = 0;
    XuObject *owner = nullptr;
    XuErrorList *previous = nullptr;
    void **slotAddress = nullptr;
    XUSIZE_T cursor = 0;
    unsigned char outOfMemory = 0;
    int32_t keepAll = 1;

private:
    XuError *takeEnd(int last);
    void removeRecordAt(XUSIZE_T index);
    void countOut(XuError *record);
    uint64_t nextSequence_ = 0;
};

// The calling thread's current error list (slot 0 of its thread record).
XuErrorList *currentErrorList();
void setCurrentErrorList(XuErrorList *list);
void pushThreadErrorList(XuErrorList *list);
XuErrorList *popThreadErrorList();
XuObject *currentErrorListConnection();

XuError *lastDiagnostic();
uint16_t lastMessageNumber();
XuError *postRecord(XuError *record);
XuError *appendToLastDiagnostic(const char *text);
XuError *appendToLastDiagnosticW(const char16_t *text);
void discardLastDiagnostic();
// The out-of-memory report ends here; allocates nothing.
void noteOutOfMemory();

// Posting by message number (texts from the resource library).
XuError *postError(uint16_t messageNumber);
XuError *postWarning(uint16_t messageNumber);
XuError *setLastMessage(uint16_t messageNumber);
XuError *setMessageAt(uint16_t messageNumber, XUSIZE_T index);
