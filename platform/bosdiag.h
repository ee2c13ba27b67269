// The platform layer's seam to the common library: object root, allocation and posting of
// diagnostics by message number. Everything in platform/ that posts or allocates goes through here.
#pragma once

#include <cstddef>
#include <cstdint>

// Root of the platform classes: class-level allocation that zero-fills and never throws.
class BosObjectBase {
public:
    virtual ~BosObjectBase() = default;
    virtual int16_t compare(const BosObjectBase * /*other*/) const { return 0; }
    static void *operator new(std::size_t n) noexcept;
    static void operator delete(void *p) noexcept;
};

// n bytes (1 for 0), null after the out-of-memory report.
void *bosAlloc(std::size_t n);
void bosFree(void *p);
void bosReportOutOfMemory();

// A posted record; inserts fill its numbered placeholders in order and chain.
class BosDiag {
public:
    explicit BosDiag(void *record) : record_(record) {}
    BosDiag &text(const char *utf8);
    BosDiag &textW(const char16_t *text);
    BosDiag &number(int64_t value);
    BosDiag &sqlState(const char *state);
    BosDiag &internalCode(unsigned code);
    BosDiag &append(const char *utf8);

private:
    void *record_;
};

BosDiag bosPostError(unsigned message);
BosDiag bosPostWarning(unsigned message);

// Text of a message by number with its placeholders, or null when the resource library has none.
const char *bosMessageText(unsigned message);

// What the calling thread has posted, for tests and for callers that check what a step reported.
struct BosDiagView {
    unsigned message;
    unsigned internalCode;
    bool warning;
    char sqlState[6];
    char text[512]; // message text with its inserts filled, UTF-8
};
int bosDiagCount();
bool bosDiagAt(int index, BosDiagView *out);
void bosDiagClear();
