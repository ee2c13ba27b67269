// Tokenizer over UTF-16 text (XuScannerW) and its narrow twin (XuScanner).
// Tokens are views into the scanned text; scanning never copies or allocates.
#pragma once

#include <cstdint>

#include "xustring.h"
#include "xustringw.h"

enum XuTokenType : int32_t {
    tokenNone = 0,
    tokenEnd = 1,
    tokenWord = 2,
    tokenQuoted = 3,
    tokenUnterminated = 4,
    tokenNumber = 5,
    tokenListItem = 6,
    tokenIdentifier = 7,
    tokenValue = 8,
    tokenDecimal = 9, // not produced: a number with a decimal point is tokenNumber wherever it ends
    tokenOther = 10,
    tokenComment = 11,
    tokenOuterJoin = 12,
};

// Operator token types: the character for one character, first * 256 + second for two.
constexpr int32_t xuOperator2(char a, char b) { return (int32_t(a) << 8) | int32_t(b); }

// Modes of nextToken.
enum XuScanMode : int32_t { scanPlain = 0, scanListItems = 1, scanIdentifiers = 2 };

class XuTokenW : public XuSubStringW {
public:
    XuTokenW() = default;
    ~XuTokenW() override = default;

    bool isOperator(int32_t op) const { return type == op; }

    int32_t type = tokenNone;
    uint64_t start = 0;
};

class XuToken : public XuSubString {
public:
    XuToken() = default;
    ~XuToken() override = default;

    bool isOperator(int32_t op) const { return type == op; }

    int32_t type = tokenNone;
    uint64_t start = 0;
};

class XuScannerW : public XuObject {
public:
    XuScannerW(const char16_t *text, uint64_t length);
    explicit XuScannerW(const char16_t *text);
    explicit XuScannerW(const XuSubStringW &view);
    explicit XuScannerW(XuStringW &string);
    ~XuScannerW() override;

    void resetOptions();
    void setText(const char16_t *text, uint64_t length);

    void nextToken(XuTokenW &token, int32_t mode = scanPlain);
    void scanTo(XuTokenW &token, char16_t delimiter);

    int matchPhraseN(XuTokenW &token, const char16_t *phrase, uint64_t n);
    int matchPhrase(XuTokenW &token, const char16_t *phrase);
    int matchAnyPhrase(XuTokenW &token, const char16_t *const *phrases);

    int replaceToken(XuTokenW &token, const XuSubStringW &replacement);

    // Next character as a code point (a surrogate pair combined); 0 and the end flag at the end.
    uint32_t readChar();
    // The unit n places after the last one read; 0 beyond the end.
    char16_t peekChar(uint64_t n) const;
    bool isWordStart(uint32_t c) const;
    bool isWordChar(uint32_t c) const;

    const char16_t *text = nullptr;
    uint64_t length = 0;
    char16_t quoteChars[3] = {0x27, 0x22, 0x60};
    uint64_t position = 0;
    XuStringW *string = nullptr;
    XuStringW wordStartChars;
    XuStringW wordChars;
    XuStringW wordStopChars;
    int64_t lastCharLength = 0;
    uint8_t nestBraces = 0;
    uint8_t nestParentheses = 0;
    uint8_t commentTokens = 0;
    uint8_t endReached = 0;
    int32_t braceValues = 0;

private:
    void giveBack();
    bool isQuote(uint32_t c) const;
    bool readQuoted(char16_t close);
    bool readNested(char16_t open, char16_t close);
    void readComment(XuTokenW &token, bool lineComment);
    void growToken(XuTokenW &token);
    void finish(XuTokenW &token, int32_t type);
};

// Bits of XuScanner::flags.
enum : uint32_t {
    scanNestBraces = 1u << 0,
    scanNestParentheses = 1u << 1,
    scanCommentTokens = 1u << 2,
    scanEndReached = 1u << 5,
};

class XuScanner : public XuObject {
public:
    XuScanner();
    explicit XuScanner(const XuSubString &view);
    ~XuScanner() override;

    void resetOptions();
    void setText(const char *text, uint64_t length);
    void setTextWithKind(const char *text, uint64_t length, int32_t kind);

    void nextToken(XuToken &token, int32_t mode = scanPlain);
    void scanTo(XuToken &token, char delimiter);

    // Next character's first byte (0 and the end flag at the end); lastCharLength holds its size.
    uint32_t readChar();
    unsigned char peekChar(uint64_t n) const;
    bool isWordStart(const char *p) const;
    bool isWordChar(const char *p) const;

    const char *text = nullptr;
    uint64_t length = 0;
    int32_t kind = 1;
    char quoteChars[3] = {0x27, 0x22, 0x60};
    uint64_t position = 0;
    XuString wordStartChars;
    XuString wordChars;
    XuString wordStopChars;
    int64_t lastCharLength = 0;
    uint32_t flags = 0;
    int32_t braceValues = 0;

private:
    void giveBack();
    bool atEnd() const { return (flags & scanEndReached) != 0; }
    bool isQuote(unsigned char c) const;
    bool inSet(const XuString &set, const char *p, int64_t n) const;
    bool readQuoted(char close);
    bool readNested(char open, char close);
    void readComment(XuToken &token, bool lineComment);
    void growToken(XuToken &token);
    void finish(XuToken &token, int32_t type);
};
