// UTF-16 strings: a counted view, a growable owned string, its wiping variant for credentials,
// and a rewrite window over a string.
#pragma once

#include "xuobject.h"

struct UConverter;
class XuStringW;

// Counted view of UTF-16 text it does not own. Searches return `length` when nothing is found.
class XuSubStringW : public XuObject {
public:
    XuSubStringW() = default;
    XuSubStringW(const char16_t *text, XUSIZE_T length);
    explicit XuSubStringW(const char16_t *text);
    XuSubStringW(const XuSubStringW &) = default;
    XuSubStringW &operator=(const XuSubStringW &) = default;

    void assign(const char16_t *text, XUSIZE_T length);
    XUSIZE_T findChar(char16_t unit, XUSIZE_T start) const;
    XUSIZE_T find(const char16_t *pattern, XUSIZE_T start) const;
    uint64_t hash() const;
    int compare(const XuObject *other) const override;
    int isSingleChar(char16_t unit) const;
    int isBraced() const;
    int needsBraces() const;
    int unquoteTo(XuStringW &destination, char16_t quote) const;

    XUSIZE_T length = 0;
    char16_t *text = nullptr;
};

class XuStringW : public XuSubStringW {
public:
    XuStringW() = default;
    ~XuStringW() override;
    XuStringW(const XuStringW &) = delete;
    XuStringW &operator=(const XuStringW &) = delete;

    int initCopy(const char16_t *text, XUSIZE_T n);
    int initCopyTerminated(const char16_t *text);
    int allocate(XUSIZE_T n);
    void attach(char16_t *buffer, XUSIZE_T capacity, XUSIZE_T length);
    void adoptBuffer(char16_t *buffer, XUSIZE_T capacity, XUSIZE_T length);
    void freeBuffer();
    virtual int setCapacity(XUSIZE_T n);
    // Room for k more units after the text.
    int ensureRoom(XUSIZE_T k);

    int appendChar(char16_t unit);
    int append(const char16_t *text, XUSIZE_T n);
    int appendNarrow(const char *bytes, XUSIZE_T n);
    int appendUnsigned(uint64_t value);
    int replace(XUSIZE_T index, XUSIZE_T oldLength, const char16_t *text, XUSIZE_T newLength);
    int replaceView(const XuSubStringW &view, const char16_t *text, XUSIZE_T n);
    int replaceAll(const char16_t *pattern, XUSIZE_T patternLength, const char16_t *text,
                   XUSIZE_T textLength);
    int replaceAllTerminated(const char16_t *pattern, const char16_t *text);
    XUSIZE_T countChar(char16_t unit) const;
    int unquote();
    int quote(char16_t quoteChar);

    int assignNarrow(const char *text, XUSIZE_T n, XuTextKind kind);
    int assignConverted(const char *bytes, XUSIZE_T n, UConverter *converter);
    int assignFromCodePage(const char *bytes, XUSIZE_T n, int64_t codePage);
    const char *toNarrow(XuTextKind kind);

    XUSIZE_T capacity = 0;
    char *narrowCopy = nullptr;
    int32_t ownsBuffer = 1;
    // Set by XuStringWEx: every buffer this string lets go of is wiped first.
    int32_t wipesBuffers = 0;

protected:
    void releaseBuffer();
    void releaseNarrowCopy();
    char16_t *newBuffer(XUSIZE_T units);
};

// An XuStringW that wipes every buffer before it is freed or replaced (credentials).
class XuStringWEx : public XuStringW {
public:
    XuStringWEx() { wipesBuffers = 1; }
    ~XuStringWEx() override;
    int setCapacity(XUSIZE_T n) override;
};

// Rewrites a target string from front to back in its own buffer; the view is the unread rest.
// Closing (the destructor) writes the result back; no terminator is written.
class XuReplaceStringW : public XuSubStringW {
public:
    XuReplaceStringW() = default;
    explicit XuReplaceStringW(XuStringW *target);
    ~XuReplaceStringW() override;
    XuReplaceStringW(const XuReplaceStringW &) = delete;
    XuReplaceStringW &operator=(const XuReplaceStringW &) = delete;

    int append(const char16_t *text, XUSIZE_T n);
    int appendText(const char16_t *text);
    int appendQuoted(const char16_t *text, XUSIZE_T n, char16_t quote);
    void keepUnread(XUSIZE_T n);
    // Drops the next n units of the unread rest.
    void skipUnread(XUSIZE_T n);
    void rewind(XUSIZE_T index);

    XuStringW *target = nullptr;
    XUSIZE_T writePosition = 0;
    XUSIZE_T readPosition = 0;
};
