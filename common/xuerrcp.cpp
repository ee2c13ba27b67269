// The record forms whose text comes from a code page by number.
#include "xuerror.h"

XuError::XuError(uint16_t number, const char *t, XuInCodePage codePage, int warning, uint16_t code,
                 int64_t native) {
    init(number, warning, code, native);
    textKind = XU_KIND_UTF8;
    text.setTextFromCodePage(t, codePage.codePage);
}

XuError *XuErrorList::newRecordInCodePage(uint16_t number, const char *t, int64_t codePage, int warning,
                                          uint16_t code, int64_t native) {
    return new XuError(number, t, XuInCodePage{codePage}, warning, code, native);
}

int XuParamStringW::setTextFromCodePage(const char *t, int64_t codePage) {
    XUSIZE_T n = 0;
    if (t)
        while (t[n])
            ++n;
    XuStringW wide;
    // Posts 2739 with the number when the code page cannot be opened.
    if (wide.assignFromCodePage(t, n, codePage)) {
        insertCounter = 0;
        length = 0;
        flags |= 1;
        return 1;
    }
    return setTextCounted(wide.text, wide.length);
}
