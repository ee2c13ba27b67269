// The platform layer's seam to the common library's diagnostics: posting by message number with
// chained inserts, and a read-only view of what the calling thread's current list holds.
#pragma once

#include "xuobject.h"

#include <cstddef>
#include <cstdint>

class XuError;

// n bytes (1 for 0), null after the out-of-memory report.
void *bosAlloc(std::size_t n);
void bosFree(void *p);

// A posted record; inserts fill its numbered placeholders in order and chain.
class BosDiag {
public:
    explicit BosDiag(XuError *record) : record_(record) {}
    BosDiag &text(const char *utf8);
    BosDiag &textW(const char16_t *text);
    BosDiag &number(int64_t value);
    BosDiag &sqlState(const char *state);
    BosDiag &internalCode(unsigned code);
    XuError *record() const { return record_; }

private:
    XuError *record_;
};

BosDiag bosPostError(unsigned message);
BosDiag bosPostWarning(unsigned message);

// Text of a message by number with its placeholders, or null when the resource library has none.
const char *bosMessageText(unsigned message);

// The records of the calling thread's current error list.
struct BosDiagView {
    unsigned message;
    unsigned internalCode;
    bool warning;
    char sqlState[6];
    char text[512]; // the message text with its inserts, UTF-8
};
int bosDiagCount();
bool bosDiagAt(int index, BosDiagView *out);
