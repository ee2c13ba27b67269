// Diagnostic records and the per-thread current error list.
#pragma once

#include "xuobject.h"

class XuErrorList;
class XuSubStringW;

class XuError : public XuObject {
public:
    XuError(uint16_t messageNumber, int warning);
    ~XuError() override;

    XuError *addTextW(const char16_t *text);
    XuError *addSubStringW(const XuSubStringW &view);
    XuError *addText(const char *text);
    XuError *addUnsigned(uint64_t value);
    XuError *addSigned(int64_t value);
    XuError *appendText(const char *text);
    void setInternalCode(uint16_t code);

    XuErrorList *ownerList = nullptr;
    uint16_t messageNumber = 0;
    uint16_t internalCode = 0;
    int warning = 0;
};

class XuErrorList : public XuObject {
public:
    explicit XuErrorList(XuObject *owner = nullptr);
    ~XuErrorList() override;

    int add(XuError *record);
    XuError *last() const;
    void noteOutOfMemory();
    int isOutOfMemory() const { return outOfMemory; }
    int hasErrors() const { return errorCount != 0; }
    void clear();

    XuObject *owner = nullptr;
    XuError **records = nullptr;
    XUSIZE_T count = 0;
    XUSIZE_T room = 0;
    XUSIZE_T errorCount = 0;
    XUSIZE_T warningCount = 0;
    XuErrorList *previous = nullptr;
    unsigned char outOfMemory = 0;
};

// The calling thread's current error list.
XuErrorList *currentErrorList();
void setCurrentErrorList(XuErrorList *list);
void pushThreadErrorList(XuErrorList *list);
XuErrorList *popThreadErrorList();

void noteOutOfMemory();
XuError *postError(uint16_t messageNumber);
XuError *postWarning(uint16_t messageNumber);
XuError *lastDiagnostic();
uint16_t lastMessageNumber();
