#include "bosdiag.h"

#include "bos.h"
#include "xuerror.h"
#include "xumemory.h"

namespace {
constexpr int kResourceMessage = 1; // message texts, as the resource library numbers its kinds
}

void *bosAlloc(std::size_t n) { return ramAlloc(n); }
void bosFree(void *p) { ramFree(p); }

BosDiag &BosDiag::text(const char *utf8) {
    record_ = record_->addText(utf8 ? utf8 : "");
    return *this;
}

BosDiag &BosDiag::textW(const char16_t *text) {
    record_ = record_->addTextW(text ? text : u"");
    return *this;
}

BosDiag &BosDiag::number(int64_t value) {
    record_ = record_->addSigned(value);
    return *this;
}

BosDiag &BosDiag::sqlState(const char *) {
    // A record without an explicit SQLSTATE and without an internal code reports HY000, which is
    // the only state this layer sets.
    return *this;
}

BosDiag &BosDiag::internalCode(unsigned code) {
    record_->setInternalCode(uint16_t(code));
    return *this;
}

BosDiag bosPostError(unsigned message) { return BosDiag(postError(uint16_t(message))); }
BosDiag bosPostWarning(unsigned message) { return BosDiag(postWarning(uint16_t(message))); }

const char *bosMessageText(unsigned message) { return bosResourceLookup(kResourceMessage, int(message)); }

namespace {

// Record access that compiles against both shapes of the error list: indexed records
// (recordAt, isWarning) or a plain record block (records, warning).
template <class L> auto recordOf(L *list, XUSIZE_T i, int) -> decltype(list->recordAt(i)) {
    return list->recordAt(i);
}
template <class L> auto recordOf(L *list, XUSIZE_T i, long) -> decltype(list->records[i]) {
    return list->records[i];
}
template <class R> auto warningOf(R *r, int) -> decltype(r->isWarning(), bool()) {
    return r->isWarning() != 0;
}
template <class R> auto warningOf(R *r, long) -> decltype(r->warning, bool()) { return r->warning != 0; }

} // namespace

int bosDiagCount() {
    XuErrorList *list = currentErrorList();
    return list ? int(list->count) : 0;
}

bool bosDiagAt(int index, BosDiagView *out) {
    XuErrorList *list = currentErrorList();
    if (!list || index < 0 || XUSIZE_T(index) >= list->count)
        return false;
    XuError *r = recordOf(list, XUSIZE_T(index), 0);
    if (!r)
        return false;
    *out = BosDiagView{r->messageNumber, r->internalCode, warningOf(r, 0)};
    return true;
}
