// Narrow strings: the byte twins of the UTF-16 classes; every text carries its code-page kind.
#pragma once

#include "xuobject.h"

// Declares narrow text as a pointer with a count, in three forms: a plain view, a string that can
// own its buffer, and a rewrite window. A string is itself a view, so code that takes a view can
// read either one. The window also derives from the view and reaches the string it edits through a
// pointer, with separate positions for reading and writing.
class XuString;

// Copying is memberwise: the copy shares the bytes of the original, so those bytes must outlive
// both views.
class XuSubString : public XuObject {
public:
    XuSubString() = default;
    explicit XuSubString(XuTextKind kind);
    XuSubString(const char *text, XUSIZE_T length);
    explicit XuSubString(const char *text);
    XuSubString(const char *text, XUSIZE_T length, XuTextKind kind);
    XuSubString(const XuSubString &) = default;
    XuSubString &operator=(const XuSubString &) = default;

    void assign(const char *text, XUSIZE_T length);
    void assignWithKind(const char *text, XUSIZE_T length, XuTextKind kind);
    XUSIZE_T findChar(char byte, XUSIZE_T start) const;
    XUSIZE_T find(const char *pattern, XUSIZE_T start) const;
    uint64_t hash() const;
    int compare(const XuObject *other) const override;
    int unquoteTo(XuString &destination, char quote) const;

    XUSIZE_T length = 0;
    XUSIZE_T secondLength = 0;
    char *text = nullptr;
    XuTextKind kind = XU_KIND_ANSI;
};

// Copying is deleted because two strings holding the same buffer and ownership flag would both
// answer for it.
class XuString : public XuSubString {
public:
    XuString() = default;
    explicit XuString(XuTextKind kind);
    ~XuString() override;
    XuString(const XuString &) = delete;
    XuString &operator=(const XuString &) = delete;

    int initCopy(const char *text, XUSIZE_T n);
    int initCopyTerminated(const char *text);
    int initCopyWithKind(const char *text, XUSIZE_T n, XuTextKind kind);
    int allocate(XUSIZE_T n, XuTextKind kind);
    void adoptBuffer(char *buffer, XUSIZE_T capacity, XuTextKind kind, XUSIZE_T length);
    void freeBuffer();
    // Virtual, so that a derived string can replace the way its buffer is resized.
    virtual int setCapacity(XUSIZE_T n);
    int ensureRoom(XUSIZE_T k);

    int appendChar(char byte);
    int append(const char *bytes, XUSIZE_T n);
    int appendText(const char *text);
    int appendUnsigned(uint64_t value);
    int replace(XUSIZE_T index, XUSIZE_T oldLength, const char *text, XUSIZE_T newLength);
    int replaceAll(const char *pattern, XUSIZE_T patternLength, const char *text, XUSIZE_T textLength);
    int replaceAllTerminated(const char *pattern, const char *text);

    XUSIZE_T capacity = 0;
    // Starts at 1 although text is still null, so a default string counts as an owner before it
    // has a buffer.
    int32_t ownsBuffer = 1;
};

// Rewrite window over a narrow string; without a target it does nothing.
class XuReplaceString : public XuSubString {
public:
    XuReplaceString() = default;
    ~XuReplaceString() override;
    XuReplaceString(const XuReplaceString &) = delete;
    XuReplaceString &operator=(const XuReplaceString &) = delete;

    XuString *target = nullptr;
    XUSIZE_T writePosition = 0;
    XUSIZE_T readPosition = 0;
};
