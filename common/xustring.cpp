#include "xustring.h"

#include "xumemory.h"

XuSubString::XuSubString(XuTextKind k) : kind(k) {}
XuSubString::XuSubString(const char *t, XUSIZE_T n)
    : length(n), secondLength(n), text(const_cast<char *>(t)) {}
XuSubString::XuSubString(const char *t) : text(const_cast<char *>(t)) {
    if (t)
        while (t[length])
            ++length;
    secondLength = length;
}
XuSubString::XuSubString(const char *t, XUSIZE_T n, XuTextKind k)
    : length(n), secondLength(n), text(const_cast<char *>(t)), kind(k) {}
int XuSubString::compare(const XuObject *) const { return 0; }

XuString::XuString(XuTextKind k) : XuSubString(k) {}
XuString::~XuString() {
    if (ownsBuffer)
        ramFree(text);
}
int XuString::setCapacity(XUSIZE_T) { return 1; }

XuReplaceString::~XuReplaceString() {}
