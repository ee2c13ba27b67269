// Message texts with numbered placeholders, filled in turn by inserts.
#pragma once

#include "xustring.h"
#include "xustringw.h"

struct UConverter;

// The n-th insert fills "%s<n>" (text) or "%d<n>" (number), with an "x" before n from the tenth
// insert on. Inserted text is never searched again, so an insert holding "%s2" stays as it is.
class XuParamStringW : public XuStringW {
public:
    XuParamStringW() = default;
    ~XuParamStringW() override;

    int setText(const char16_t *text);
    int setTextCounted(const char16_t *text, XUSIZE_T n);
    int setTextNarrow(const char *text, XuTextKind kind);
    int setTextWithConverter(const char *text, UConverter *converter);
    int setTextFromCodePage(const char *text, int64_t codePage);

    // Counts the next insert and writes its terminated placeholder; returns its length.
    XUSIZE_T nextPlaceholder(char16_t *buffer, char16_t letter);

    int addText(const char16_t *text);
    int addTextCounted(const char16_t *text, XUSIZE_T n);
    int addTextView(const XuSubStringW &view);
    int addUnsigned(uint64_t value);
    int addSigned(int64_t value);

    // Appends template text whose placeholders later inserts may fill.
    int appendTemplate(const char16_t *text, XUSIZE_T n);
    // Makes the next insert the first again (for appended message texts).
    void restartInserts() { insertCounter = 0; }
    const char16_t *terminated();

    uint32_t insertCounter = 0;
    uint32_t flags = 0; // bit 0: the last operation failed

private:
    int reserve(XUSIZE_T units);
    int replacePlaceholder(const char16_t *placeholder, XUSIZE_T placeholderLength, const char16_t *text,
                           XUSIZE_T n);
    int finish(int failed);
    void forgetInserts();

    // Spans [start, start + length) of inserted text, in text order.
    XUSIZE_T *spans_ = nullptr;
    XUSIZE_T spanCount_ = 0;
    XUSIZE_T spanRoom_ = 0;
};

// The narrow twin, for texts that stay narrow.
class XuParamString : public XuString {
public:
    XuParamString() = default;
    explicit XuParamString(XuTextKind kind) : XuString(kind) {}
    ~XuParamString() override;

    int setText(const char *text);
    XUSIZE_T nextPlaceholder(char *buffer, char letter);
    int addText(const char *text);
    int addSigned(int64_t value);
    int addUnsigned(uint64_t value);

    uint32_t insertCounter = 0;
    uint32_t flags = 0;

private:
    int reserve(XUSIZE_T bytes);
    int insert(const char *placeholder, XUSIZE_T placeholderLength, const char *text, XUSIZE_T n);

    XUSIZE_T *spans_ = nullptr;
    XUSIZE_T spanCount_ = 0;
    XUSIZE_T spanRoom_ = 0;
};

// Decimal forms of 64-bit numbers; return the characters written before the terminator.
XUSIZE_T formatUnsigned(char *buffer, uint64_t value);
XUSIZE_T formatSigned(char *buffer, int64_t value);
