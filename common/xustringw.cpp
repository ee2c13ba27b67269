#include "xustringw.h"

#include "xumemory.h"

XuSubStringW::XuSubStringW(const char16_t *t, XUSIZE_T n) : length(n), text(const_cast<char16_t *>(t)) {}
XuSubStringW::XuSubStringW(const char16_t *t) : text(const_cast<char16_t *>(t)) {
    if (t)
        while (t[length])
            ++length;
}
int XuSubStringW::compare(const XuObject *) const { return 0; }

XuStringW::~XuStringW() {
    if (ownsBuffer)
        ramFree(text);
    ramFree(narrowCopy);
}
int XuStringW::setCapacity(XUSIZE_T) { return 1; }

XuStringWEx::~XuStringWEx() {}
int XuStringWEx::setCapacity(XUSIZE_T) { return 1; }

XuReplaceStringW::XuReplaceStringW(XuStringW *t) : XuSubStringW(t->text, t->length), target(t) {}
XuReplaceStringW::~XuReplaceStringW() {}
