/*
 * Posts diagnostics by number and reads them back. Posting wraps the new record in a builder whose
 * chained calls fill it in. The reading side works on the calling thread's current list: a caller
 * takes the count, then asks for an index below it and gets a UTF-8 copy.
 */
#include "bosdiag.h"

#include "bos.h"
#include "bosutf.h"
#include "xuerror.h"
#include "xumemory.h"
#include "xumsg.h"

namespace {
constexpr int kResourceMessage = 1; // message texts, as the resource library numbers its kinds
}

void *bosAlloc(std::size_t n) { return ramAlloc(n); }
void bosFree(void *p) { ramFree(p); }

BosDiag &BosDiag::text(const char *utf8) {
    // The call returns the record to go on with, so it replaces the held one before the next
    // insert.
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

BosDiag &BosDiag::sqlState(const char *state) {
    record_ = record_->setSqlState(state);
    return *this;
}

BosDiag &BosDiag::internalCode(unsigned code) {
    record_->setInternalCode(uint16_t(code));
    return *this;
}

BosDiag bosPostError(unsigned message) { return BosDiag(postError(uint16_t(message))); }
BosDiag bosPostWarning(unsigned message) { return BosDiag(postWarning(uint16_t(message))); }

const char *bosMessageText(unsigned message) {
    // The common library's loader serves the diagnostics; the platform's own handle is the fallback.
    thread_local char text[512];
    // The buffer is one per thread, so a later call on the same thread overwrites a text returned
    // from it.
    if (loadMessageTextA(text, uint16_t(message)))
        return text;
    return bosResourceLookup(kResourceMessage, int(message));
}

int bosDiagCount() {
    XuErrorList *list = currentErrorList();
    return list ? int(list->count) : 0;
}

bool bosDiagAt(int index, BosDiagView *out) {
    XuErrorList *list = currentErrorList();
    if (!list || index < 0 || XUSIZE_T(index) >= list->count)
        return false;
    XuError *r = list->recordAt(XUSIZE_T(index));
    if (!r)
        return false;
    out->message = r->messageNumber;
    out->internalCode = r->internalCode;
    out->warning = r->isWarning() != 0;
    char16_t state[6];
    r->sqlState(state);
    for (int i = 0; i < 6; ++i)
        out->sqlState[i] = char(state[i]);
    const char16_t *text = r->messageTextW();
    const size_t room = sizeof out->text - 1;
    // The result is the full size even when only room bytes were written, so n > room means the
    // text was cut.
    size_t n = bosUtf16ToUtf8(text ? text : u"", -1, out->text, room);
    if (n > room) {
        // Cut before a character the room ended inside.
        n = room;
        size_t i = n;
        while (i > 0 && (static_cast<unsigned char>(out->text[i - 1]) & 0xC0) == 0x80)
            --i;
        if (i > 0) {
            unsigned char lead = static_cast<unsigned char>(out->text[i - 1]);
            // With room 511, a two-byte character at offset 510 has only its lead byte stored: 510
            // + 2 exceeds 511, so n becomes 510. A three-byte one at 508 ends exactly at 511 and
            // stays.
            size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (i - 1 + need > n)
                n = i - 1;
        }
    }
    out->text[n] = 0;
    return true;
}
