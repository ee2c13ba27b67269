/*
 * Cuts text into tokens, once over UTF-16 units and once over bytes of a given kind. Both scanners
 * rest on readChar, which moves position past one whole character and notes its size, and on
 * giveBack, which undoes that single step. nextToken skips white space, classifies the first
 * character and leaves longer tokens to helpers that read on from there; scanTo instead takes
 * everything up to a delimiter. Tokens point into the scanned text, so it must outlive them. In
 * the wide scanner, phrase matching looks ahead and rewinds on a miss, and replaceToken edits the
 * string and re-aims the scanner at it.
 */
#include "xuscanne.h"

#include <cctype>

#include <unicode/uchar.h>

#include "xustrcmp.h"
#include "xutext.h"
#include "xutextw.h"

namespace {

// One-character operators, each followed by the second characters of its two-character forms.
struct OperatorEntry {
    char first;
    const char *seconds;
};

// Each first character has one row, so the order of rows does not matter. The row '<' with "=>"
// stands for "<=" and "<>". The '\0' row makes a NUL inside the text an operator.
const OperatorEntry kOperators[] = {
    {'?', ""},    {',', ""},  {'(', ""},  {')', ""},  {'.', ""},   {'=', "=*<>"}, {'+', "+"},
    {'&', "&"},   {'|', "|"}, {'-', "-"}, {'/', "/"}, {'*', "*="}, {'>', "="},    {'<', "=>"},
    {'!', "=<>"}, {';', ""},  {':', ""},  {'{', ""},  {'}', ""},   {'$', ""},     {'#', ""},
    {'%', ""},    {'@', ""},  {'"', ""},  {'\'', ""}, {'`', ""},   {'\0', ""},
};

// Operator type of the character c followed by the unit next; 0 with *consumed == false when
// c is no operator. A NUL unit is an operator of type 0.
bool classifyOperator(uint32_t c, uint32_t next, int32_t &type, bool &consumeNext) {
    consumeNext = false;
    if (c > 0x7F)
        return false;
    for (const OperatorEntry &e : kOperators) {
        if (uint32_t(uint8_t(e.first)) != c)
            continue;
        // A lone operator has its own code as type: '<' before 'a' gives 60. Before '>' it gives
        // xuOperator2('<', '>') and asks the caller to read the second character, which is only
        // peeked at here. At the end of the text next is 0 and matches no second character.
        type = int32_t(c);
        for (const char *s = e.seconds; *s; ++s) {
            if (uint32_t(uint8_t(*s)) == next) {
                type = xuOperator2(char(c), *s);
                consumeNext = true;
                break;
            }
        }
        return true;
    }
    return false;
}

bool isHigh(char16_t u) { return u >= 0xD800 && u < 0xDC00; }
bool isLow(char16_t u) { return u >= 0xDC00 && u < 0xE000; }

// Code point at p within end (a pair combined), with its length in units.
uint32_t codePointAt(const char16_t *p, const char16_t *end, int &units) {
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its partner
    // comes back as itself with length 1, so callers always move on.
    if (isHigh(p[0]) && p + 1 < end && isLow(p[1])) {
        units = 2;
        return 0x10000 + ((uint32_t(p[0]) - 0xD800) << 10) + (uint32_t(p[1]) - 0xDC00);
    }
    units = 1;
    return p[0];
}

// Steps by code points, so one half of a pair in the set never matches by itself.
bool inSetW(const XuStringW &set, uint32_t c) {
    const char16_t *p = set.text;
    if (!p)
        return false;
    const char16_t *end = p + set.length;
    while (p < end) {
        int n;
        if (codePointAt(p, end, n) == c)
            return true;
        p += n;
    }
    return false;
}

bool isAsciiDigit(uint32_t c) { return c >= '0' && c <= '9'; }
bool isListStop(uint32_t c) { return c < 0x21 || c == ',' || c == '/' || c == '(' || c == ')' || c == '|'; }

// Letters of narrow text: the C runtime's class of a single byte, or any character of more than
// one byte (n, the character's length, is already measured within the text).
bool alphaAt(const char *p, int64_t n) { return n > 1 || isalpha(uint8_t(p[0])) != 0; }
bool alnumAt(const char *p, int64_t n) { return n > 1 || isalnum(uint8_t(p[0])) != 0; }

// A blank of narrow text: an ASCII space character, or the two-byte full-width space of a
// double-byte code page (read as one character of two bytes). Never reads past n bytes.
bool blankAt(const char *p, int64_t n, int32_t kind) {
    uint8_t b = uint8_t(p[0]);
    if (n == 1)
        return b < 0x80 && isSpaceChar(p);
    return n == 2 && kind != 3 && b == 0x81 && uint8_t(p[1]) == 0x40;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// XuScannerW

XuScannerW::XuScannerW(const char16_t *t, uint64_t n) : text(t), length(t ? n : 0) {}

XuScannerW::XuScannerW(const char16_t *t) : text(t), length(t ? strLenW(t) : 0) {}

XuScannerW::XuScannerW(const XuSubStringW &view) : text(view.text), length(view.text ? view.length : 0) {}

// The only constructor that remembers the string, which replaceToken needs for its edit; setText
// drops it again.
XuScannerW::XuScannerW(XuStringW &s) : text(s.text), length(s.text ? s.length : 0), string(&s) {}

XuScannerW::~XuScannerW() = default;

// Restores the three quote characters ', " and ` and turns nesting, comments and brace values off.
// The word sets and the reading position stay as they are.
void XuScannerW::resetOptions() {
    quoteChars[0] = 0x27;
    quoteChars[1] = 0x22;
    quoteChars[2] = 0x60;
    nestBraces = 0;
    nestParentheses = 0;
    commentTokens = 0;
    braceValues = 0;
}

void XuScannerW::setText(const char16_t *t, uint64_t n) {
    text = t;
    length = t ? n : 0;
    position = 0;
    string = nullptr;
    lastCharLength = 0;
    endReached = 0;
}

// The end and a NUL in the text both return 0, so callers must test endReached and not the
// character. At the end lastCharLength is 0, which makes a following giveBack move nothing.
uint32_t XuScannerW::readChar() {
    if (position >= length) {
        lastCharLength = 0;
        endReached = 1;
        return 0;
    }
    int n;
    uint32_t c = codePointAt(text + position, text + length, n);
    lastCharLength = n;
    position += uint64_t(n);
    return c;
}

// Counts from position, so after a readChar peekChar(0) is the unit behind the character just
// read. It yields a single unit, never a combined pair, and 0 past the end.
char16_t XuScannerW::peekChar(uint64_t n) const {
    uint64_t i = position + n;
    return i < length ? text[i] : char16_t(0);
}

// Undoes one readChar only: the length is cleared, so a second call in a row does not move further
// back.
void XuScannerW::giveBack() {
    position -= uint64_t(lastCharLength);
    lastCharLength = 0;
    endReached = 0;
}

bool XuScannerW::isWordStart(uint32_t c) const {
    if (endReached)
        return false;
    return c == '_' || u_isalpha(UChar32(c));
}

bool XuScannerW::isWordChar(uint32_t c) const {
    if (endReached)
        return false;
    return c == '_' || isAsciiDigit(c) || u_isalpha(UChar32(c));
}

bool XuScannerW::isQuote(uint32_t c) const {
    // A quote slot set to 0 is thereby switched off, and a NUL in the text never opens a quote.
    return c != 0 && (c == quoteChars[0] || c == quoteChars[1] || c == quoteChars[2]);
}

// Reads after an opening quote up to the closing one; a doubled closing character stands for
// itself. False when the end of the text cut the stretch off.
bool XuScannerW::readQuoted(char16_t close) {
    for (;;) {
        uint32_t c = readChar();
        if (endReached)
            return false;
        if (c == close) {
            // In 'a''b' the second quote sees a third and both are read on; the last one has no
            // twin, so it closes and position rests just behind it.
            if (peekChar(0) == close) {
                readChar();
                continue;
            }
            return true;
        }
    }
}

// The opener has already been read, hence depth 1. Quoted stretches are passed over whole, so in
// (a ')' (b)) the depth goes 1, 2, 1, 0 and the quoted parenthesis does not count. Only the given
// pair is counted; other brackets are plain text here.
bool XuScannerW::readNested(char16_t open, char16_t close) {
    uint64_t depth = 1;
    for (;;) {
        uint32_t c = readChar();
        if (endReached)
            return false;
        if (isQuote(c)) {
            if (!readQuoted(char16_t(c)))
                return false;
        } else if (c == open) {
            ++depth;
        } else if (c == close) {
            if (--depth == 0)
                return true;
        }
    }
}

void XuScannerW::readComment(XuTokenW &token, bool lineComment) {
    readChar(); // the second character of the opener
    if (lineComment) {
        for (;;) {
            uint32_t c = readChar();
            if (endReached) {
                token.length = position - token.start;
                break;
            }
            if (c == '\n') {
                // The newline is read but kept out of the token: "-- a" and a newline leave length
                // 4 and position 5.
                token.length = position - 1 - token.start;
                break;
            }
        }
    } else {
        for (;;) {
            uint32_t c = readChar();
            // A block comment without its end runs to the end of the text and is still a
            // tokenComment.
            if (endReached)
                break;
            if (c == '*' && peekChar(0) == '/') {
                readChar();
                break;
            }
        }
        token.length = position - token.start;
    }
    token.type = tokenComment;
}

void XuScannerW::finish(XuTokenW &token, int32_t type) {
    token.type = type;
    token.length = position - token.start;
}

void XuScannerW::nextToken(XuTokenW &token, int32_t mode) {
    uint32_t c;
    uint64_t startPos;
    for (;;) {
        startPos = position;
        c = readChar();
        if (endReached) {
            // The end token is empty and sits at the end of the text, and further calls give the
            // same again.
            token.text = const_cast<decltype(token.text)>((text ? text + length : nullptr));
            token.length = 0;
            token.start = length;
            token.type = tokenEnd;
            return;
        }
        // White space listed in wordStartChars is not skipped but can start a word.
        if (!(u_isWhitespace(UChar32(c)) && !inSetW(wordStartChars, c)))
            break;
    }
    token.text = const_cast<decltype(token.text)>(text + startPos);
    token.start = startPos;
    token.length = 0;
    token.type = tokenNone;
    char16_t next = peekChar(0);

    if (isQuote(c)) {
        finish(token, readQuoted(char16_t(c)) ? tokenQuoted : tokenUnterminated);
        return;
    }
    // Comes before the "(+)" test below, so with nestParentheses on, "(+)" is one tokenQuoted and
    // never a tokenOuterJoin.
    if ((c == '(' && nestParentheses) || (c == '{' && nestBraces)) {
        bool closed = c == '(' ? readNested(u'(', u')') : readNested(u'{', u'}');
        finish(token, closed ? tokenQuoted : tokenUnterminated);
        return;
    }
    // Must precede the operators, which would otherwise take "--" as a two-character operator.
    if (commentTokens && ((c == '-' && next == '-') || (c == '/' && next == '*'))) {
        readComment(token, c == '-');
        return;
    }

    // The first branch that fits decides, so the order matters. With wordStopChars set, whatever
    // is not in it starts a word, digits included: "12" is then a tokenWord and reaches the number
    // branch only if '1' is a stop character.
    int32_t type;
    if (mode == scanListItems && !isListStop(c)) {
        type = tokenListItem;
    } else if (mode == scanIdentifiers && (c == '_' || c == '#' || u_isalpha(UChar32(c)))) {
        type = tokenIdentifier;
    } else if ((wordStopChars.length != 0 && !inSetW(wordStopChars, c)) || c == '_' ||
               u_isalpha(UChar32(c)) || inSetW(wordStartChars, c)) {
        type = tokenWord;
    } else if (u_isdigit(UChar32(c))) {
        type = tokenNumber;
    } else if (c == '.' && u_isdigit(UChar32(next))) {
        // A number in its decimal state.
        readChar();
        // Not left to growToken, which would accept one more point: ".5.2" has to give ".5" and
        // then ".2".
        for (;;) {
            uint32_t d = readChar();
            if (endReached)
                break;
            if (!u_isdigit(UChar32(d))) {
                giveBack();
                break;
            }
        }
        finish(token, tokenNumber);
        return;
    } else if (c == '(' && next == '+' && peekChar(1) == ')') {
        // The three characters must touch: "( +)" gives three separate operators when no word set
        // claims them.
        readChar();
        readChar();
        finish(token, tokenOuterJoin);
        return;
    } else {
        bool consume;
        if (classifyOperator(c, next, type, consume)) {
            if (consume)
                readChar();
        } else {
            type = tokenOther;
        }
        finish(token, type);
        return;
    }
    // Set before the call because growToken picks its rule by it.
    token.type = type;
    growToken(token);
}

// Extends a token whose first character is read, until a character no longer fits; that one is
// given back to start the next token. A number takes one point, so "1.2.3" splits into "1.2" and
// ".3", and "12ab" into a number and a word.
void XuScannerW::growToken(XuTokenW &token) {
    bool decimal = false;
    for (;;) {
        uint32_t c = readChar();
        if (endReached)
            break;
        bool more;
        switch (token.type) {
        case tokenNumber:
            if (u_isdigit(UChar32(c))) {
                more = true;
            } else if (c == '.' && !decimal) {
                decimal = true;
                more = true;
            } else {
                more = false;
            }
            break;
        case tokenListItem:
            more = !isListStop(c);
            break;
        case tokenIdentifier:
            more = c == '_' || c == '#' || c == '$' || isAsciiDigit(c) || u_isalpha(UChar32(c));
            // Letters, digits, '_', '#' and '$' have already passed, so a stop character among
            // them does not end an identifier. In a word below, the stop set alone decides.
            if (!more)
                more = wordStopChars.length != 0 ? !inSetW(wordStopChars, c) : inSetW(wordChars, c);
            break;
        default: // word
            if (wordStopChars.length != 0)
                more = !inSetW(wordStopChars, c);
            else
                more = c == '_' || isAsciiDigit(c) || u_isalpha(UChar32(c)) || inSetW(wordChars, c);
            break;
        }
        if (!more) {
            giveBack();
            break;
        }
    }
    token.length = position - token.start;
}

// Reads one value and leaves the delimiter unread, so the caller has to read it before asking for
// the next value.
void XuScannerW::scanTo(XuTokenW &token, char16_t delimiter) {
    uint32_t c;
    uint64_t startPos;
    for (;;) {
        startPos = position;
        c = readChar();
        if (endReached) {
            token.text = const_cast<decltype(token.text)>((text ? text + length : nullptr));
            token.length = 0;
            token.start = length;
            token.type = tokenEnd;
            return;
        }
        // The delimiter is tested first, so a delimiter that is itself white space is not skipped.
        if (c == delimiter || !u_isWhitespace(UChar32(c)))
            break;
    }
    token.text = const_cast<decltype(token.text)>(text + startPos);
    token.start = startPos;
    token.length = 0;
    // An empty value is a tokenNone of length 0, which keeps it apart from the tokenEnd of a
    // finished text.
    if (c == delimiter) {
        giveBack();
        token.type = tokenNone;
        return;
    }
    token.type = tokenValue;
    // Delimiters inside the braces do not count and "}}" stands for one brace: "{a;b}}c};x" gives
    // a token of 8 units, braces included, with position on the second ';'. What follows the
    // closing brace is left to the caller.
    if (braceValues == 1 && c == '{') {
        if (!readQuoted(u'}'))
            token.type = tokenUnterminated;
        token.length = position - startPos;
        return;
    }
    for (;;) {
        if (c == delimiter) {
            giveBack();
            break;
        }
        if (isQuote(c)) {
            // Up to the next occurrence of the same character; an open quote simply ends the value.
            uint32_t q = c;
            for (;;) {
                uint32_t d = readChar();
                if (endReached || d == q)
                    break;
            }
        } else if ((c == '(' && nestParentheses) || (c == '{' && nestBraces)) {
            bool closed = c == '(' ? readNested(u'(', u')') : readNested(u'{', u'}');
            if (!closed)
                token.type = tokenUnterminated;
        }
        // The quote and nesting branches may have run into the end, and then there is no further
        // character to read.
        if (endReached)
            break;
        c = readChar();
        if (endReached)
            break;
    }
    // Only the token is trimmed; position stays at the delimiter. "ab  ;" gives length 2 with
    // position 4. The first character is not white space, so a value never shrinks to nothing.
    uint64_t end = position;
    while (end > startPos) {
        // Trailing white space, a trailing pair tested as one code point.
        uint64_t back = 1;
        uint32_t u = text[end - 1];
        if (isLow(char16_t(u)) && end - 1 > startPos && isHigh(text[end - 2])) {
            back = 2;
            u = 0x10000 + ((uint32_t(text[end - 2]) - 0xD800) << 10) + (u - 0xDC00);
        }
        if (!u_isWhitespace(UChar32(u)))
            break;
        end -= back;
    }
    token.length = end - startPos;
}

// Compares token and the words after it with a phrase whose words are parted by one space. The
// token must be the last one read, because the added length is counted from the current position:
// for "ORDER   BY" it ends at 5, BY ends at 10, and the length becomes 5 + (10 - 5) = 10, gaps
// included.
int XuScannerW::matchPhraseN(XuTokenW &token, const char16_t *phrase, uint64_t n) {
    uint64_t saved = position;
    uint64_t wordStart = 0;
    bool first = true;
    while (wordStart <= n) {
        uint64_t wordEnd = wordStart;
        while (wordEnd < n && phrase[wordEnd] != u' ' && phrase[wordEnd] != 0)
            ++wordEnd;
        const char16_t *word = phrase + wordStart;
        uint64_t wordLength = wordEnd - wordStart;
        if (first) {
            if (!strEqualNoCaseNNW(token.text, token.length, word, wordLength))
                break;
            first = false;
        } else {
            XuTokenW next;
            nextToken(next, scanPlain);
            if (next.type == tokenEnd || !strEqualNoCaseNNW(next.text, next.length, word, wordLength))
                break;
        }
        if (wordEnd >= n || phrase[wordEnd] == 0) {
            token.length += position - saved;
            return 1;
        }
        wordStart = wordEnd + 1;
    }
    // Looking ahead may have reached the end, so that mark is cleared along with the move back;
    // the token itself was not changed.
    position = saved;
    lastCharLength = 0;
    endReached = 0;
    return 0;
}

int XuScannerW::matchPhrase(XuTokenW &token, const char16_t *phrase) {
    return matchPhraseN(token, phrase, strLenW(phrase));
}

int XuScannerW::matchAnyPhrase(XuTokenW &token, const char16_t *const *phrases) {
    // The list ends at a null or empty phrase. The first hit wins, so "ORDER BY" must stand before
    // "ORDER" or it is never found.
    for (; phrases && *phrases && **phrases; ++phrases) {
        if (matchPhrase(token, *phrases))
            return 1;
    }
    return 0;
}

int XuScannerW::replaceToken(XuTokenW &token, const XuSubStringW &replacement) {
    if (!string)
        return 1;
    uint64_t oldLength = token.length;
    uint64_t newLength = replacement.length;
    // An empty replacement only removes; replace() reads a zero length with text as terminated.
    if (string->replace(token.start, oldLength, newLength ? replacement.text : nullptr, newLength))
        return 1;
    // The edit may have moved the buffer, so text and length are fetched anew. Tokens handed out
    // earlier still point to where the text was before.
    text = string->text;
    length = string->length;
    // A position behind the token moves with the text: a token of 3 ending at 7 and replaced by 5
    // units gives 7 - 3 + 5 = 9. A position further ahead in the text is unaffected.
    if (position >= token.start + oldLength)
        position = position - oldLength + newLength;
    token.text = const_cast<decltype(token.text)>(text + token.start);
    token.length = newLength;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// XuScanner: the same rules over bytes, stepping by whole characters of the text's kind.

XuScanner::XuScanner() = default;

XuScanner::XuScanner(const XuSubString &view)
    : text(view.text), length(view.text ? view.length : 0), kind(view.kind) {}

XuScanner::~XuScanner() = default;

void XuScanner::resetOptions() {
    quoteChars[0] = 0x27;
    quoteChars[1] = 0x22;
    quoteChars[2] = 0x60;
    // Clears the three option bits only; scanEndReached belongs to the reading state and stays.
    flags &= ~(scanNestBraces | scanNestParentheses | scanCommentTokens);
    braceValues = 0;
}

void XuScanner::setText(const char *t, uint64_t n) { setTextWithKind(t, n, 1); }

void XuScanner::setTextWithKind(const char *t, uint64_t n, int32_t k) {
    text = t;
    length = t ? n : 0;
    kind = k;
    position = 0;
    lastCharLength = 0;
    flags &= ~scanEndReached;
}

uint32_t XuScanner::readChar() {
    if (position >= length) {
        lastCharLength = 0;
        flags |= scanEndReached;
        return 0;
    }
    // Counted text: the character is measured within the bytes that are left.
    uint64_t n = charLengthN(text + position, length - position, kind);
    // At least one byte is taken so that the loops always advance, and a character cut off by the
    // end shrinks to the bytes left, which keeps position within length.
    if (n == 0)
        n = 1;
    if (n > length - position)
        n = length - position;
    uint32_t c = uint8_t(text[position]);
    lastCharLength = int64_t(n);
    position += n;
    // A two-byte character starting with 0x81 returns 0x181, and its second byte is never seen as
    // a character of its own, even if it equals a quote or delimiter.
    return n == 1 ? c : 0x100 | c; // multi-byte characters never equal an ASCII byte
}

unsigned char XuScanner::peekChar(uint64_t n) const {
    uint64_t i = position + n;
    return i < length ? uint8_t(text[i]) : 0;
}

void XuScanner::giveBack() {
    position -= uint64_t(lastCharLength);
    lastCharLength = 0;
    flags &= ~scanEndReached;
}

bool XuScanner::isWordStart(const char *p) const {
    if (atEnd())
        return false;
    return *p == '_' || isAlphaChar(p, kind);
}

bool XuScanner::isWordChar(const char *p) const {
    if (atEnd())
        return false;
    return *p == '_' || isAlnumChar(p, kind);
}

bool XuScanner::isQuote(unsigned char c) const {
    return c != 0 &&
           (c == uint8_t(quoteChars[0]) || c == uint8_t(quoteChars[1]) || c == uint8_t(quoteChars[2]));
}

// Needs all n bytes to agree, so one byte in common with a multi-byte character is not enough. The
// bound on i keeps the comparison inside the set.
bool XuScanner::inSet(const XuString &set, const char *p, int64_t n) const {
    if (!set.text || set.length == 0)
        return false;
    for (uint64_t i = 0; i + uint64_t(n) <= set.length; ++i) {
        bool same = true;
        for (int64_t j = 0; j < n && same; ++j)
            same = set.text[i + uint64_t(j)] == p[j];
        if (same)
            return true;
    }
    return false;
}

bool XuScanner::readQuoted(char close) {
    for (;;) {
        uint32_t c = readChar();
        if (atEnd())
            return false;
        if (c == uint8_t(close)) {
            if (peekChar(0) == uint8_t(close)) {
                readChar();
                continue;
            }
            return true;
        }
    }
}

bool XuScanner::readNested(char open, char close) {
    uint64_t depth = 1;
    for (;;) {
        uint32_t c = readChar();
        if (atEnd())
            return false;
        if (c < 0x100 && isQuote(uint8_t(c))) {
            if (!readQuoted(char(c)))
                return false;
        } else if (c == uint8_t(open)) {
            ++depth;
        } else if (c == uint8_t(close)) {
            if (--depth == 0)
                return true;
        }
    }
}

void XuScanner::readComment(XuToken &token, bool lineComment) {
    readChar();
    if (lineComment) {
        for (;;) {
            uint32_t c = readChar();
            if (atEnd()) {
                token.length = position - token.start;
                break;
            }
            if (c == '\n') {
                token.length = position - 1 - token.start;
                break;
            }
        }
    } else {
        for (;;) {
            uint32_t c = readChar();
            if (atEnd())
                break;
            if (c == '*' && peekChar(0) == '/') {
                readChar();
                break;
            }
        }
        token.length = position - token.start;
    }
    token.secondLength = token.length;
    token.type = tokenComment;
}

// Each place that sizes a token in this scanner sets secondLength to the same value as length; new
// code has to do so too.
void XuScanner::finish(XuToken &token, int32_t type) {
    token.type = type;
    token.length = position - token.start;
    token.secondLength = token.length;
}

void XuScanner::nextToken(XuToken &token, int32_t mode) {
    uint32_t c;
    uint64_t startPos;
    token.kind = kind;
    for (;;) {
        startPos = position;
        c = readChar();
        if (atEnd()) {
            token.text = const_cast<decltype(token.text)>((text ? text + length : nullptr));
            token.length = token.secondLength = 0;
            token.start = length;
            token.type = tokenEnd;
            return;
        }
        const char *p = text + startPos;
        if (!(blankAt(p, lastCharLength, kind) && !inSet(wordStartChars, p, lastCharLength)))
            break;
    }
    const char *p = text + startPos;
    token.text = const_cast<decltype(token.text)>(p);
    token.start = startPos;
    token.length = token.secondLength = 0;
    token.type = tokenNone;
    unsigned char next = peekChar(0);

    // The range test must come before the cast, which would drop the multi-byte mark and turn
    // 0x122 into a plain 0x22.
    if (c < 0x100 && isQuote(uint8_t(c))) {
        finish(token, readQuoted(char(c)) ? tokenQuoted : tokenUnterminated);
        return;
    }
    if ((c == '(' && (flags & scanNestParentheses)) || (c == '{' && (flags & scanNestBraces))) {
        bool closed = c == '(' ? readNested('(', ')') : readNested('{', '}');
        finish(token, closed ? tokenQuoted : tokenUnterminated);
        return;
    }
    if ((flags & scanCommentTokens) && ((c == '-' && next == '-') || (c == '/' && next == '*'))) {
        readComment(token, c == '-');
        return;
    }

    // alphaAt takes any multi-byte character for a letter, so one that was not skipped as a blank
    // becomes a list item, identifier or word and never a tokenOther.
    int32_t type;
    if (mode == scanListItems && !(c < 0x100 && isListStop(c))) {
        type = tokenListItem;
    } else if (mode == scanIdentifiers && (c == '_' || c == '#' || alphaAt(p, lastCharLength))) {
        type = tokenIdentifier;
    } else if ((wordStopChars.length != 0 && !inSet(wordStopChars, p, lastCharLength)) || c == '_' ||
               alphaAt(p, lastCharLength) || inSet(wordStartChars, p, lastCharLength)) {
        type = tokenWord;
    } else if (isAsciiDigit(c)) {
        // Only ASCII digits count here, while the wide scanner takes the digits of other scripts
        // as well.
        type = tokenNumber;
    } else if (c == '.' && isAsciiDigit(next)) {
        readChar();
        for (;;) {
            uint32_t d = readChar();
            if (atEnd())
                break;
            if (!isAsciiDigit(d)) {
                giveBack();
                break;
            }
        }
        finish(token, tokenNumber);
        return;
    } else if (c == '(' && next == '+' && peekChar(1) == ')') {
        readChar();
        readChar();
        finish(token, tokenOuterJoin);
        return;
    } else {
        bool consume;
        if (c < 0x100 && classifyOperator(c, next, type, consume)) {
            if (consume)
                readChar();
        } else {
            type = tokenOther;
        }
        finish(token, type);
        return;
    }
    token.type = type;
    growToken(token);
}

void XuScanner::growToken(XuToken &token) {
    bool decimal = false;
    for (;;) {
        // Noted before readChar moves on, because the class and set tests need the character's
        // bytes and not just its code.
        uint64_t at = position;
        uint32_t c = readChar();
        if (atEnd())
            break;
        const char *p = text + at;
        bool more;
        switch (token.type) {
        case tokenNumber:
            if (isAsciiDigit(c)) {
                more = true;
            } else if (c == '.' && !decimal) {
                decimal = true;
                more = true;
            } else {
                more = false;
            }
            break;
        case tokenListItem:
            more = !(c < 0x100 && isListStop(c));
            break;
        case tokenIdentifier:
            more = c == '_' || c == '#' || c == '$' || alnumAt(p, lastCharLength);
            if (!more)
                more = wordStopChars.length != 0 ? !inSet(wordStopChars, p, lastCharLength)
                                                 : inSet(wordChars, p, lastCharLength);
            break;
        default:
            if (wordStopChars.length != 0)
                more = !inSet(wordStopChars, p, lastCharLength);
            else
                more = c == '_' || alnumAt(p, lastCharLength) || inSet(wordChars, p, lastCharLength);
            break;
        }
        if (!more) {
            giveBack();
            break;
        }
    }
    token.length = token.secondLength = position - token.start;
}

void XuScanner::scanTo(XuToken &token, char delimiter) {
    uint32_t c;
    uint64_t startPos;
    token.kind = kind;
    for (;;) {
        startPos = position;
        c = readChar();
        if (atEnd()) {
            token.text = const_cast<decltype(token.text)>((text ? text + length : nullptr));
            token.length = token.secondLength = 0;
            token.start = length;
            token.type = tokenEnd;
            return;
        }
        if (c == uint8_t(delimiter) || !blankAt(text + startPos, lastCharLength, kind))
            break;
    }
    token.text = const_cast<decltype(token.text)>(text + startPos);
    token.start = startPos;
    token.length = token.secondLength = 0;
    if (c == uint8_t(delimiter)) {
        giveBack();
        token.type = tokenNone;
        return;
    }
    token.type = tokenValue;
    if (braceValues == 1 && c == '{') {
        if (!readQuoted('}'))
            token.type = tokenUnterminated;
        token.length = token.secondLength = position - startPos;
        return;
    }
    for (;;) {
        if (c == uint8_t(delimiter)) {
            giveBack();
            break;
        }
        if (c < 0x100 && isQuote(uint8_t(c))) {
            for (;;) {
                // c still holds the opening quote and must not change in this loop, which ends at
                // its next occurrence.
                uint32_t d = readChar();
                if (atEnd() || d == c)
                    break;
            }
        } else if ((c == '(' && (flags & scanNestParentheses)) || (c == '{' && (flags & scanNestBraces))) {
            bool closed = c == '(' ? readNested('(', ')') : readNested('{', '}');
            if (!closed)
                token.type = tokenUnterminated;
        }
        if (atEnd())
            break;
        c = readChar();
        if (atEnd())
            break;
    }
    // Trailing blanks are single bytes in every kind this scanner reads.
    uint64_t end = position;
    while (end > startPos && blankAt(text + end - 1, 1, kind))
        --end;
    token.length = token.secondLength = end - startPos;
}
