#include "bosdiag.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Until the common library's error lists are linked in, records are kept per thread here so
// that callers and tests see what was posted.
namespace {

struct Record {
    BosDiagView view;
    int inserts;
};

constexpr int kMaxRecords = 64;
thread_local Record tRecords[kMaxRecords];
thread_local int tCount;
thread_local Record tOverflow;
thread_local bool tOutOfMemory;

Record *rec(void *r) { return static_cast<Record *>(r); }

void appendText(Record *r, const char *s) {
    size_t used = std::strlen(r->view.text);
    std::snprintf(r->view.text + used, sizeof r->view.text - used, "%s", s);
}

BosDiag post(unsigned message, bool warning) {
    Record *r = tCount < kMaxRecords ? &tRecords[tCount++] : &tOverflow;
    std::memset(r, 0, sizeof *r);
    r->view.message = message;
    r->view.warning = warning;
    std::memcpy(r->view.sqlState, "HY000", 6);
    return BosDiag(r);
}

void utf16ToUtf8(const char16_t *in, char *out, size_t cap) {
    size_t n = 0;
    for (; *in && n + 4 < cap; ++in) {
        uint32_t c = *in;
        if (c >= 0xD800 && c < 0xDC00 && in[1] >= 0xDC00 && in[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (in[1] - 0xDC00);
            ++in;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out[n++] = char(c);
        } else if (c < 0x800) {
            out[n++] = char(0xC0 | (c >> 6));
            out[n++] = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[n++] = char(0xE0 | (c >> 12));
            out[n++] = char(0x80 | ((c >> 6) & 0x3F));
            out[n++] = char(0x80 | (c & 0x3F));
        } else {
            out[n++] = char(0xF0 | (c >> 18));
            out[n++] = char(0x80 | ((c >> 12) & 0x3F));
            out[n++] = char(0x80 | ((c >> 6) & 0x3F));
            out[n++] = char(0x80 | (c & 0x3F));
        }
    }
    out[n] = 0;
}

} // namespace

void *BosObjectBase::operator new(std::size_t n) noexcept {
    void *p = std::calloc(1, n ? n : 1);
    if (!p)
        bosReportOutOfMemory();
    return p;
}

void BosObjectBase::operator delete(void *p) noexcept { std::free(p); }

void *bosAlloc(std::size_t n) {
    void *p = std::malloc(n ? n : 1);
    if (!p)
        bosReportOutOfMemory();
    return p;
}

void bosFree(void *p) { std::free(p); }

void bosReportOutOfMemory() { tOutOfMemory = true; }

BosDiag &BosDiag::text(const char *utf8) {
    Record *r = rec(record_);
    if (r->inserts++)
        appendText(r, " ");
    appendText(r, utf8 ? utf8 : "");
    return *this;
}

BosDiag &BosDiag::textW(const char16_t *text) {
    char buf[512];
    utf16ToUtf8(text ? text : u"", buf, sizeof buf);
    return this->text(buf);
}

BosDiag &BosDiag::number(int64_t value) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
    return text(buf);
}

BosDiag &BosDiag::sqlState(const char *state) {
    std::snprintf(rec(record_)->view.sqlState, 6, "%s", state);
    return *this;
}

BosDiag &BosDiag::internalCode(unsigned code) {
    rec(record_)->view.internalCode = code;
    return *this;
}

BosDiag &BosDiag::append(const char *utf8) {
    appendText(rec(record_), utf8 ? utf8 : "");
    return *this;
}

BosDiag bosPostError(unsigned message) { return post(message, false); }
BosDiag bosPostWarning(unsigned message) { return post(message, true); }

const char *bosMessageText(unsigned) { return nullptr; }

int bosDiagCount() { return tCount + (tOutOfMemory ? 1 : 0); }

bool bosDiagAt(int index, BosDiagView *out) {
    if (index < 0 || index >= tCount)
        return false;
    *out = tRecords[index].view;
    return true;
}

void bosDiagClear() {
    tCount = 0;
    tOutOfMemory = false;
}
