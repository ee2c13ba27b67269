// Attribute strings (key=value items separated by ";" or NUL): parsing into a
// dictionary that keeps credential values only in protected buffers, lookups,
// edits and writing back.
#pragma once

#include <cstdint>

#include "xubitarr.h"
#include "xuscanne.h"
#include "xumemorybuffer.h"
#include "xuseqdic.h"
#include "xustring.h"
#include "xustringw.h"

// Keys whose values are secrets (credentials and key-store passwords): held
// protected.
bool isSecretAttributeKeyW(const char16_t *key, uint64_t length);
bool isSecretAttributeKey(const char *key, uint64_t length);

// The value of one dictionary entry: exactly one of the three is set.
class AttributeObject : public XuObject {
public:
    AttributeObject() = default;
    ~AttributeObject() override;
    AttributeObject(const AttributeObject &) = delete;
    AttributeObject &operator=(const AttributeObject &) = delete;

    bool isProtected() const { return secret != nullptr; }

    XuStringW *value = nullptr;      // plain value of the UTF-16 parser
    XuString *narrowValue = nullptr; // plain value of the narrow parser
    XuMemoryBuffer *secret = nullptr;  // protected value (UTF-16 units, enciphered)
};

class XuValueParserW : public XuObject {
public:
    XuValueParserW(const XuSubStringW &text, char16_t separator, const char16_t *sourceName,
                   int32_t allowRepeatedKeys);
    ~XuValueParserW() override;
    XuValueParserW(const XuValueParserW &) = delete;
    XuValueParserW &operator=(const XuValueParserW &) = delete;

    void setWordChars(const char16_t *chars);
    // 0 switches a quote character off.
    void setQuoteChars(char16_t a, char16_t b, char16_t c);

    // 0 when well formed; else a syntax error is posted and 1 returned.
    int parse(const char *protectionKey);

    XuStringW *findValue(const XuSubStringW &key);
    XuStringW *findValueByName(const char16_t *key);
    int getProtectedValue(const XuSubStringW &key, int32_t &found, XuMemoryBuffer &out);
    int findValueEither(const char16_t *key, const char16_t *alternative, XuStringW *&out);
    int getProtectedEither(const char16_t *key, const char16_t *alternative, int32_t &found,
                           XuMemoryBuffer &out);
    int hasKey(const char16_t *key) const;
    XuSubStringW *keyAt(uint64_t index) const;
    uint64_t entryCount() const { return dictionary.count; }

    uint64_t unusedKeyCount() const;
    XuSubStringW *nextUnusedKey();
    int resetUsedKeys();

    int setValue(const char16_t *key, const char16_t *value, const char16_t *alternative);
    int setValueN(const char16_t *key, uint64_t keyLength, const char16_t *value, uint64_t valueLength,
                  const char16_t *alternative, uint64_t alternativeLength);
    int setProtectedValue(const char16_t *key, const XuMemoryBuffer &value, const char16_t *alternative);
    void removeKey(const char16_t *key);

    int toText(XuStringW &out, char16_t separator);
    int toTextRevealed(XuStringW &out, const char *protectionKey, char16_t separator);

    void postSyntaxError();

    XuScannerW scanner;
    char16_t separator;
    const char16_t *sourceName;
    XuSeqDictionaryW dictionary;
    XuTokenW token;
    XuSubStringW *pendingKey = nullptr;
    XuBitArray usedKeys;
    uint64_t unusedIterator = 0;
    int32_t allowRepeatedKeys;
    int32_t dsnDriverState = 1;

private:
    uint64_t indexOfKey(const char16_t *key, uint64_t length) const;
    void markUsed(uint64_t index);
    bool isUsed(uint64_t index) const;
    bool atSeparator() const;
    int readKey();
    int storeValue(const XuTokenW &value, const char *protectionKey);
    int writeText(XuStringW &out, const char *protectionKey, char16_t separator, bool reveal);
};

class XuValueParser : public XuObject {
public:
    XuValueParser(const XuSubString &text, char separator, const char *sourceName, int32_t allowRepeatedKeys);
    ~XuValueParser() override;
    XuValueParser(const XuValueParser &) = delete;
    XuValueParser &operator=(const XuValueParser &) = delete;

    void setWordChars(const char *chars);
    void setQuoteChars(char a, char b, char c);

    int parse();

    // Plain values only; null for an absent key or a protected value.
    XuString *findValueView(const XuSubString &key);
    XuString *findValue(const char *key);
    // A protected value deciphered into a plain buffer owned by the caller (wiped when freed);
    // each unit holds one byte of the value as written.
    int revealValue(const char *key, int32_t &found, XuMemoryBuffer &plainOut);
    int findValueEither(const char *key, const char *alternative, XuString *&out);
    int hasKey(const char *key) const;
    XuSubString *keyAt(uint64_t index) const;
    uint64_t entryCount() const { return dictionary.count; }
    int resetUsedKeys();

    void postSyntaxError();

    XuScanner scanner;
    char separator;
    const char *sourceName;
    XuSeqDictionary dictionary;
    XuToken token;
    XuSubString *pendingKey = nullptr;
    XuBitArray usedKeys;
    int32_t allowRepeatedKeys;
    int32_t dsnDriverState = 1;
    int32_t kind;

private:
    uint64_t indexOfKey(const char *key, uint64_t length) const;
    void markUsed(uint64_t index);
    bool atSeparator() const;
    int readKey();
    int storeValue(const XuToken &value);

    // The narrow parse has no caller's key: secrets are enciphered under a key of
    // its own.
    char secretKey[8];
};
