/*
 * Rewrites ODBC escape clauses, in braces or in the long --(* *)-- form, into the text the
 * connection's translator supplies, and turns LEFT joins into comma lists with separate
 * conditions. translateEscapesW drives the loop: findEscapeClause finds an opening and counts
 * parameter markers, translateClause finds the matching end, checks the body and has it translated
 * in the window. Translations other than literals are read again, so nested clauses come out from
 * the outside inwards. Quoted text, comments and dollar-quoted text are stepped over with shared
 * helpers. translateOuterJoinW gathers join conditions in the form insertJoinConditionsW can place
 * in a WHERE.
 */
#include "baseesca.h"

#include <cstring>

#include "baseconn.h"
#include "baseerr.h"
#include "xustrcmp.h"
#include "xustring.h"
#include "xutextw.h"

// Has to stay sorted by code unit in upper case, since lookupScalarFunction searches it by halves;
// '_' sorts after the letters, hence CHARACTER_LENGTH before CHAR_LENGTH. Equal names must be
// neighbours, and the first of them is the one found.
const BaseScalarFunction kScalarFunctions[75] = {
    {u"ABS", 19},
    {u"ACOS", 20},
    {u"ASCII", 1},
    {u"ASIN", 21},
    {u"ATAN", 22},
    {u"ATAN2", 23},
    {u"BIT_LENGTH", 68},
    {u"CEILING", 24},
    {u"CHAR", 2},
    {u"CHARACTER_LENGTH", 70},
    {u"CHAR_LENGTH", 69},
    {u"CONCAT", 3},
    {u"CONVERT", 64},
    {u"COS", 25},
    {u"COT", 26},
    {u"CURDATE", 43},
    {u"CURRENT_DATE", 73},
    {u"CURRENT_TIME", 74},
    {u"CURRENT_TIMESTAMP", 75},
    {u"CURTIME", 44},
    {u"DATABASE", 62},
    {u"DAYNAME", 45},
    {u"DAYOFMONTH", 46},
    {u"DAYOFWEEK", 47},
    {u"DAYOFYEAR", 48},
    {u"DEGREES", 27},
    {u"DIFFERENCE", 4},
    {u"EXP", 28},
    {u"EXTRACT", 60},
    {u"FLOOR", 29},
    {u"HOUR", 49},
    {u"IFNULL", 63},
    {u"INSERT", 5},
    {u"JULIAN_DAY", 66},
    {u"LCASE", 6},
    {u"LEFT", 7},
    {u"LENGTH", 9},
    {u"LOCATE", 10},
    {u"LOCATE", 67},
    {u"LOG", 30},
    {u"LOG10", 31},
    {u"LTRIM", 8},
    {u"MINUTE", 50},
    {u"MOD", 32},
    {u"MONTH", 51},
    {u"MONTHNAME", 52},
    {u"NOW", 53},
    {u"OCTET_LENGTH", 71},
    {u"PI", 33},
    {u"POSITION", 72},
    {u"POWER", 34},
    {u"QUARTER", 54},
    {u"RADIANS", 35},
    {u"RAND", 36},
    {u"REPEAT", 11},
    {u"REPLACE", 12},
    {u"RIGHT", 13},
    {u"ROUND", 37},
    {u"RTRIM", 14},
    {u"SECOND", 55},
    {u"SECONDS_SINCE_MIDNIGHT", 65},
    {u"SIGN", 38},
    {u"SIN", 39},
    {u"SOUNDEX", 15},
    {u"SPACE", 16},
    {u"SQRT", 40},
    {u"SUBSTRING", 17},
    {u"TAN", 41},
    {u"TIMESTAMPADD", 56},
    {u"TIMESTAMPDIFF", 57},
    {u"TRUNCATE", 42},
    {u"UCASE", 18},
    {u"USER", 61},
    {u"WEEK", 58},
    {u"YEAR", 59},
};

namespace {

// The length of SECONDS_SINCE_MIDNIGHT. It also sizes the name buffer of lookupScalarFunction, so
// a longer table entry needs a larger value here.
constexpr XUSIZE_T kLongestFunctionName = 22;
// Nesting deeper than this inside one clause is taken as a clause without an end.
constexpr int kMaxNesting = 64;

inline bool isBlank(char16_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
inline bool isDigit(char16_t c) { return c >= '0' && c <= '9'; }
inline bool isLetter(char16_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// A character that may continue an identifier on the server (letters beyond ASCII included).
inline bool isIdentifierChar(char16_t c) {
    return isLetter(c) || isDigit(c) || c == '_' || c == '$' || c >= 0x80;
}
inline char16_t upperAscii(char16_t c) { return c >= 'a' && c <= 'z' ? char16_t(c - 32) : c; }

// Counts a surrogate pair as 2 so that a scan does not stop in its middle; a high surrogate
// without its partner, or at the very end, counts as 1.
inline XUSIZE_T unitsAt(const char16_t *t, XUSIZE_T i, XUSIZE_T n) {
    return isHighSurrogate(t[i]) && i + 1 < n && (t[i + 1] & 0xFC00) == 0xDC00 ? 2 : 1;
}

// A slot holding 0 is unused, and has() therefore never matches a NUL in the text.
struct QuoteSet {
    char16_t q[3];
    bool has(char16_t c) const { return c && (c == q[0] || c == q[1] || c == q[2]); }
};

// The standard quotes apply without a connection or when it names neither main quote. Otherwise
// all three slots come from the connection, and a zero among them switches that slot off.
QuoteSet quotesOf(const BaseConnection *c) {
    QuoteSet s{{u'\'', u'"', 0}};
    if (c && (c->quoteLiteral || c->quoteIdentifier)) {
        s.q[0] = c->quoteLiteral;
        s.q[1] = c->quoteIdentifier;
        s.q[2] = c->quoteThird;
    }
    return s;
}

// Index after the quoted stretch opened at i. A doubled quote stands for itself; in an E'...'
// string a backslash takes the next unit with it, as the server reads it.
XUSIZE_T skipQuoted(const char16_t *t, XUSIZE_T n, XUSIZE_T i) {
    char16_t q = t[i];
    // The E must be a word of its own: in E'a\'b' the backslash hides the quote, while in DATE'x\'
    // the E ends an identifier and the backslash is an ordinary character.
    bool backslashes =
        q == '\'' && i > 0 && (t[i - 1] == 'E' || t[i - 1] == 'e') && (i == 1 || !isIdentifierChar(t[i - 2]));
    XUSIZE_T j = i + 1;
    while (j < n) {
        if (backslashes && t[j] == '\\') {
            // May step past n when the backslash is the last unit; the loop then ends and n is
            // returned.
            j += 2;
        } else if (t[j] == q) {
            // In 'it''s' the pair in the middle is stepped over and the result is 7, the index
            // after the last quote.
            if (j + 1 < n && t[j + 1] == q)
                j += 2;
            else
                return j + 1;
        } else {
            ++j;
        }
    }
    // A quoted stretch without an end takes the rest of the text.
    return n;
}

XUSIZE_T skipLineComment(const char16_t *t, XUSIZE_T n, XUSIZE_T i) {
    for (XUSIZE_T j = i + 2; j < n; ++j)
        if (t[j] == '\n' || t[j] == '\r')
            return j + 1;
    return n;
}

// Block comments nest on the server.
XUSIZE_T skipBlockComment(const char16_t *t, XUSIZE_T n, XUSIZE_T i) {
    XUSIZE_T depth = 1, j = i + 2;
    while (j < n) {
        if (t[j] == '/' && j + 1 < n && t[j + 1] == '*') {
            ++depth;
            j += 2;
        } else if (t[j] == '*' && j + 1 < n && t[j + 1] == '/') {
            j += 2;
            if (--depth == 0)
                return j;
        } else {
            ++j;
        }
    }
    return n;
}

// Length of a dollar-quote tag ("$$" or "$name$") at i, 0 when there is none ($1 is a
// positional parameter, a$b an identifier).
XUSIZE_T dollarTagLength(const char16_t *t, XUSIZE_T n, XUSIZE_T i) {
    if (i > 0 && isIdentifierChar(t[i - 1]))
        return 0;
    XUSIZE_T j = i + 1;
    if (j < n && t[j] == '$')
        return 2;
    if (j >= n || !(isLetter(t[j]) || t[j] == '_' || t[j] >= 0x80))
        return 0;
    // The '$' test is needed as well, because isIdentifierChar accepts '$' and would run past the
    // end of the tag. For $tag$ the result is 5, both signs included.
    while (j < n && t[j] != '$' && isIdentifierChar(t[j]))
        ++j;
    return j < n && t[j] == '$' ? j - i + 1 : 0;
}

XUSIZE_T skipDollarQuoted(const char16_t *t, XUSIZE_T n, XUSIZE_T i, XUSIZE_T tag) {
    // Starts behind the opening tag and compares the whole tag exactly, so $a$ is not closed by
    // $A$. The bound keeps the comparison inside the text.
    for (XUSIZE_T j = i + tag; j + tag <= n; ++j)
        if (t[j] == '$' && std::memcmp(t + j, t + i, tag * sizeof(char16_t)) == 0)
            return j + tag;
    return n;
}

// word must be in upper case, since only the text is folded.
bool matchNoCase(const char16_t *t, XUSIZE_T n, XUSIZE_T i, const char *word) {
    XUSIZE_T k = std::strlen(word);
    // Compares the remaining length instead of computing i + k, which could wrap around.
    if (i > n || n - i < k)
        return false;
    for (XUSIZE_T j = 0; j < k; ++j)
        if (upperAscii(t[i + j]) != char16_t(word[j]))
            return false;
    return true;
}

// Index of the last "CREATE PROCEDURE" (any case), or n.
XUSIZE_T lastCreateProcedure(const char16_t *t, XUSIZE_T n) {
    constexpr XUSIZE_T k = 16;
    // Counts down from the last place where 16 units still fit: with n = 20 the first index tried
    // is 4, and with n below 16 the loop does not run.
    for (XUSIZE_T i = n >= k ? n - k + 1 : 0; i-- > 0;)
        if (matchNoCase(t, n, i, "CREATE PROCEDURE"))
            return i;
    return n;
}

bool isLongOpen(const char16_t *t, XUSIZE_T n, XUSIZE_T i) {
    return n - i >= 4 && t[i] == '-' && t[i + 1] == '-' && t[i + 2] == '(' && t[i + 3] == '*';
}
bool isLongClose(const char16_t *t, XUSIZE_T n, XUSIZE_T i) {
    return n - i >= 4 && t[i] == '*' && t[i + 1] == ')' && t[i + 2] == '-' && t[i + 3] == '-';
}

XuError *postEscapeError(uint16_t message) { return postErrorCodeMessage(kErrEscapeSyntax, message); }

// The whole token has to match, so D does not accept DATE.
bool tokenIs(const XuTokenW &token, const char *word) {
    return token.type == tokenWord && token.length == std::strlen(word) &&
           matchNoCase(token.text, token.length, 0, word);
}

bool containsNoCase(const char16_t *t, XUSIZE_T n, const char *word) {
    XUSIZE_T k = std::strlen(word);
    for (XUSIZE_T i = 0; i + k <= n; ++i)
        if (matchNoCase(t, n, i, word))
            return true;
    return false;
}

// The interval kind from the qualifier words of the body; -1 when they name none.
int32_t intervalKind(const char16_t *t, XUSIZE_T n) {
    // The order of the tests matters, because they are plain substring searches: YEAR TO MONTH
    // also contains YEAR and MONTH, so the compound form is asked for first.
    if (containsNoCase(t, n, "TO MONTH"))
        return kEscapeIntervalYearToMonth;
    if (containsNoCase(t, n, "YEAR"))
        return kEscapeIntervalYear;
    if (containsNoCase(t, n, "MONTH"))
        return kEscapeIntervalMonth;
    if (containsNoCase(t, n, "TO HOUR"))
        return kEscapeIntervalDayToHour;
    if (containsNoCase(t, n, "TO MIN")) {
        // The end is known to be minutes here, so the starting field decides; with neither DAY nor
        // HOUR the qualifier is refused.
        if (containsNoCase(t, n, "DAY"))
            return kEscapeIntervalDayToMinute;
        if (containsNoCase(t, n, "HOUR"))
            return kEscapeIntervalHourToMinute;
        return -1;
    }
    // For '3 04:05:06' DAY TO SECOND all tests above fail, toSecond is true and DAY picks day to
    // second. Seconds alone are accepted only without TO, as no field would start the range.
    bool toSecond = containsNoCase(t, n, "TO SEC");
    if (containsNoCase(t, n, "DAY"))
        return toSecond ? kEscapeIntervalDayToSecond : kEscapeIntervalDay;
    if (containsNoCase(t, n, "HOUR"))
        return toSecond ? kEscapeIntervalHourToSecond : kEscapeIntervalHour;
    if (containsNoCase(t, n, "MIN"))
        return toSecond ? kEscapeIntervalMinuteToSecond : kEscapeIntervalMinute;
    if (!toSecond && containsNoCase(t, n, "SEC"))
        return kEscapeIntervalSecond;
    return -1;
}

// Commas between the arguments of a function call (at the first parenthesis level, outside
// quoted stretches): a quoted or nested comma does not count.
XUSIZE_T countArgumentCommas(const char16_t *t, XUSIZE_T n, const QuoteSet &quotes) {
    // Depth 1 is the function's own argument list, as the body begins with the function name.
    // LOCATE('a,b', f(x, y)) counts 1: the quoted comma is skipped and the inner one lies at depth
    // 2.
    XUSIZE_T commas = 0, depth = 0;
    for (XUSIZE_T i = 0; i < n;) {
        char16_t c = t[i];
        if (quotes.has(c)) {
            i = skipQuoted(t, n, i);
            continue;
        }
        if (c == '(')
            ++depth;
        else if (c == ')' && depth)
            --depth;
        else if (c == ',' && depth == 1)
            ++commas;
        ++i;
    }
    return commas;
}

// Reads six units without a length test, so the caller must know that six are there. The form is
// +hh:mm or -hh:mm.
bool isTimeZoneOffset(const char16_t *t) {
    return (t[0] == '+' || t[0] == '-') && isDigit(t[1]) && isDigit(t[2]) && t[3] == ':' && isDigit(t[4]) &&
           isDigit(t[5]);
}

// Checks the length and the digits only, not the calendar: 2024-99-99 passes.
int checkDate(const char16_t *t, XUSIZE_T n) {
    if (n != 10)
        return 1;
    for (XUSIZE_T i = 0; i < n; ++i)
        if (i != 4 && i != 7 && !isDigit(t[i]))
            return 1;
    return 0;
}

int checkTime(const char16_t *t, XUSIZE_T n, bool fractions) {
    // This length test must come first, since the loop below reads eight units. Anything beyond
    // them is let through only when fractions are allowed.
    if (fractions ? n < 8 : n != 8)
        return 1;
    for (XUSIZE_T i = 0; i < 8; ++i)
        if (i == 2 || i == 5 ? t[i] != ':' : !isDigit(t[i]))
            return 1;
    if (n > 8) {
        if (t[8] != '.')
            return 1;
        for (XUSIZE_T i = 9; i < n; ++i)
            if (!isDigit(t[i]))
                return 1;
    }
    return 0;
}

// 0 with the kind (2, or 3 with a time-zone offset), 1 when the body is no timestamp.
int checkTimestamp(const char16_t *t, XUSIZE_T n, int64_t maxLength, int32_t *kind) {
    // The offset is looked for at the end, where six units are known to exist. Without one the
    // length must be 19, or at least 21: 20 would be a point with no digit behind it. maxLength
    // bounds only this form.
    bool zone = n >= 6 && isTimeZoneOffset(t + n - 6);
    if (!zone && !(n > 18 && n != 20 && int64_t(n) <= maxLength))
        return 1;
    *kind = kEscapeTimestamp;
    for (XUSIZE_T i = 0; i < n; ++i) {
        if (i == 4 || i == 7 || i == 10 || i == 13 || i == 16)
            continue;
        if (isDigit(t[i]) || (i == 19 && t[i] == '.'))
            continue;
        // An offset counts only behind the seconds. In 2024-01-02 03:04:05+01:00, 25 units long, i
        // = 19 leaves exactly 6 and the kind changes to the zoned one.
        if (i > 18 && n - i == 6 && isTimeZoneOffset(t + i)) {
            *kind = kEscapeTimestampZone;
            return 0;
        }
        return 1;
    }
    return 0;
}

bool isLiteralKind(int32_t kind) {
    return kind == kEscapeTime || kind == kEscapeDate || kind == kEscapeTimestamp ||
           kind == kEscapeTimestampZone || kind == kEscapeBinary || kind == kEscapeBit;
}

// One clause, from its opening at `start` in the window's unread view. Sets *next to where
// the scan goes on in the (possibly rewritten) view.
struct ClauseContext {
    BaseConnection *connection;
    XuReplaceStringW *window;
    QuoteSet quotes;
    int nativeSql;
    // markers and returnValue may be null, but callKind is written without a test;
    // translateEscapesW puts a local variable there when its caller passes none.
    uint64_t *markers;
    int *returnValue;
    int *callKind;
};

// The connection's narrow translator: the body through the application's code page and back.
int translateNarrow(ClauseContext &cx, XUSIZE_T length, int32_t kind, int32_t number) {
    XuReplaceStringW &w = *cx.window;
    XuTextKind textKind = cx.connection->appStringMode == 3 ? XU_KIND_UTF8 : XU_KIND_ANSI;
    XuStringW body;
    // Copies just the body, leaving it unread in the window.
    if (body.initCopy(w.text, length))
        return 1;
    const char *narrowBody = body.toNarrow(textKind);
    XuString narrow;
    if (narrow.initCopyWithKind(narrowBody, std::strlen(narrowBody), textKind))
        return 1;
    if (cx.connection->translateEscape(&narrow, narrow.length, kind, number))
        return 1;
    XuStringW back;
    if (back.assignNarrow(narrow.text, narrow.length, textKind))
        return 1;
    // The translator worked on a copy, so the original body still has to be taken out of the
    // window before the result is written.
    w.skipUnread(length);
    return w.append(back.text, back.length);
}

// Returns 1 after an error. On 0, *next is past the opening brace if the text is no escape, past
// the line for another vendor's clause, or 0 after a rewrite, because the unread view then starts
// anew.
int translateClause(ClauseContext &cx, XUSIZE_T start, int32_t mode, XUSIZE_T *next) {
    XuReplaceStringW &w = *cx.window;
    const char16_t *t = w.text;
    const XUSIZE_T n = w.length;
    const XUSIZE_T openLength = mode == kClauseLong ? 4 : 1;

    // Starting behind the opening with the mode already set makes findEscapeClause look for the
    // matching end. No marker counter is passed, so a '?' in the body is not counted before the
    // result is scanned again.
    XUSIZE_T end = start + openLength;
    int32_t endMode = mode;
    if (!findEscapeClause(cx.connection, XuSubStringW(w.text, w.length), nullptr, &end, &endMode, nullptr)) {
        postEscapeError(kMsgEscapeNotClosed);
        return 1;
    }
    const XUSIZE_T clauseEnd = end + (mode == kClauseLong ? 4 : 1);
    const XUSIZE_T contentStart = start + openLength;

    // The scanner sees only the content, so token positions are relative to contentStart, not to
    // the window.
    XuScannerW scanner(t + contentStart, end - contentStart);
    for (int i = 0; i < 3; ++i)
        scanner.quoteChars[i] = cx.quotes.q[i];
    XuTokenW token;

    if (mode == kClauseLong) {
        // VENDOR ( vendor ) , PRODUCT ( product ) before the keyword.
        XuTokenW vendor, product;
        scanner.nextToken(token);
        // Each step runs only if all before it fitted, so one wrong token leaves shape false to
        // the end and leads to the single error below.
        bool shape = tokenIs(token, "VENDOR");
        if (shape) {
            scanner.nextToken(token);
            shape = token.isOperator('(');
        }
        if (shape) {
            scanner.nextToken(vendor);
            shape = vendor.type == tokenWord;
        }
        if (shape) {
            scanner.nextToken(token);
            shape = token.isOperator(')');
        }
        if (shape) {
            scanner.nextToken(token);
            shape = token.isOperator(',');
        }
        if (shape) {
            scanner.nextToken(token);
            shape = tokenIs(token, "PRODUCT");
        }
        if (shape) {
            scanner.nextToken(token);
            shape = token.isOperator('(');
        }
        if (shape) {
            scanner.nextToken(product);
            shape = product.type == tokenWord;
        }
        if (shape) {
            scanner.nextToken(token);
            shape = token.isOperator(')');
        }
        if (!shape) {
            postEscapeError(kMsgEscapeVendorClause);
            return 1;
        }
        if (!tokenIs(vendor, "MICROSOFT") || !tokenIs(product, "ODBC")) {
            // Another vendor's clause: to the server it is a comment up to the end of its line.
            *next = skipLineComment(t, n, start);
            return 0;
        }
    }

    scanner.nextToken(token);
    int32_t kind = -1, number = 0;
    bool quotedBody = false;
    if (tokenIs(token, "D")) {
        kind = kEscapeDate;
        quotedBody = true;
    } else if (tokenIs(token, "T")) {
        kind = kEscapeTime;
        quotedBody = true;
    } else if (tokenIs(token, "TS")) {
        kind = kEscapeTimestamp;
        quotedBody = true;
    } else if (tokenIs(token, "B")) {
        kind = kEscapeBinary;
        quotedBody = true;
    } else if (tokenIs(token, "L")) {
        kind = kEscapeBit;
    } else if (tokenIs(token, "FN")) {
        kind = kEscapeFunction;
    } else if (tokenIs(token, "INTERVAL")) {
        kind = kEscapeIntervalYear; // refined from the body below
    } else if (tokenIs(token, "OJ")) {
        kind = kEscapeOuterJoin;
    } else if (tokenIs(token, "ESCAPE")) {
        kind = kEscapeLike;
    } else if (tokenIs(token, "CALL")) {
        kind = kEscapeCall;
        *cx.callKind = kCallPlain;
    } else if (token.isOperator('?')) {
        // What must follow is = and CALL; a brace followed by '?' and anything else is an error
        // rather than plain text.
        scanner.nextToken(token);
        bool ok = token.isOperator('=');
        if (ok) {
            scanner.nextToken(token);
            ok = tokenIs(token, "CALL");
        }
        if (!ok) {
            postEscapeError(kMsgEscapeMalformed);
            return 1;
        }
        *cx.callKind = kCallReturnValue;
        if (cx.nativeSql || (cx.connection->flags1 & (1u << 23))) {
            kind = kEscapeCallReturn;
        } else {
            // The return value's marker leaves the text; it is still a parameter (number 1).
            kind = kEscapeCall;
            if (cx.returnValue)
                *cx.returnValue = 1;
            if (cx.markers)
                ++*cx.markers;
        }
    } else if (mode == kClauseLong) {
        postEscapeError(kMsgEscapeMalformed);
        return 1;
    } else {
        // Not an escape: the brace stays and the scan goes on inside it.
        *next = start + 1;
        return 0;
    }

    // Measured from the keyword token before the function lookup moves the scanner on. In {fn
    // LCASE(x)} it is 1 + 0 + 2 = 3, and the blank loop moves it to 4, the start of LCASE.
    XUSIZE_T bodyStart = contentStart + token.start + token.length;
    if (kind == kEscapeFunction) {
        XuTokenW name;
        // Fails only when no name follows. An unknown function goes on to the translator with
        // number 0.
        if (lookupScalarFunction(scanner, name, &number))
            return 1;
    }
    while (bodyStart < end && isBlank(t[bodyStart]))
        ++bodyStart;
    XUSIZE_T bodyEnd = end;
    while (bodyEnd > bodyStart && isBlank(t[bodyEnd - 1]))
        --bodyEnd;
    if (bodyStart == bodyEnd) {
        postEscapeError(kMsgEscapeMalformed);
        return 1;
    }
    // Takes off the outer quotes, and an N before them, so the checks see the bare value: the 12
    // units of '2024-01-02' become the 10 that checkDate expects. A body without quotes is checked
    // as it stands.
    if (quotedBody) {
        XUSIZE_T len = bodyEnd - bodyStart;
        if (len >= 2 && t[bodyStart] == '\'' && t[bodyEnd - 1] == '\'') {
            ++bodyStart;
            --bodyEnd;
        } else if (len >= 3 && (t[bodyStart] == 'N' || t[bodyStart] == 'n') && t[bodyStart + 1] == '\'' &&
                   t[bodyEnd - 1] == '\'') {
            bodyStart += 2;
            --bodyEnd;
        }
    }
    const char16_t *body = t + bodyStart;
    const XUSIZE_T bodyLength = bodyEnd - bodyStart;

    // A literal's value never holds a quote character: it could end the literal it is written in.
    bool quoteInside = false;
    if (quotedBody)
        for (XUSIZE_T i = 0; i < bodyLength && !quoteInside; ++i)
            quoteInside = cx.quotes.has(body[i]);
    switch (kind) {
    case kEscapeDate:
        if (quoteInside || checkDate(body, bodyLength)) {
            postEscapeError(kMsgEscapeBadDate);
            return 1;
        }
        break;
    case kEscapeTime:
        // Bit 0 of the capabilities says whether a time may carry fractional seconds.
        if (quoteInside || checkTime(body, bodyLength, (cx.connection->capabilities & 1u) != 0)) {
            postEscapeError(kMsgEscapeBadTime);
            return 1;
        }
        break;
    case kEscapeTimestamp:
        // The check may change kind to the zoned timestamp, which the translator then receives.
        if (quoteInside ||
            checkTimestamp(body, bodyLength, cx.connection->maxTimestampLiteralLength, &kind)) {
            postEscapeError(kMsgEscapeBadTimestamp);
            return 1;
        }
        break;
    case kEscapeBinary:
        if (quoteInside) {
            postEscapeError(kMsgEscapeMalformed);
            return 1;
        }
        break;
    case kEscapeIntervalYear:
        // INTERVAL sets kEscapeIntervalYear whatever the qualifier, so each interval clause passes
        // here to get its real kind.
        kind = intervalKind(body, bodyLength);
        if (kind < 0) {
            postEscapeError(kMsgEscapeMalformed);
            return 1;
        }
        break;
    case kEscapeFunction:
        // The lookup yields the three-argument entry for LOCATE; a single comma means two
        // arguments, so the number is changed.
        if (number == kFunctionLocate3 && countArgumentCommas(body, bodyLength, cx.quotes) == 1)
            number = kFunctionLocate2;
        break;
    default:
        break;
    }

    // Replace the clause: keep what precedes it, one blank for the opening, the translation of
    // the body, nothing of the rest.
    const XUSIZE_T tail = n - clauseEnd;
    // From here on the window changes and positions in t no longer hold. Only tail, the length of
    // the text behind the clause, still tells where the clause ends.
    w.keepUnread(start);
    // Taken before the blank is written, so that a rewind makes the blank and the whole
    // translation unread again.
    const XUSIZE_T mark = w.writePosition;
    w.skipUnread(bodyStart - start);
    if (w.append(u" ", 1))
        return 1;
    int failed = cx.connection->worksInUtf16() ? cx.connection->translateEscapeW(&w, bodyLength, kind, number)
                                               : translateNarrow(cx, bodyLength, kind, number);
    if (failed)
        return 1;
    // Fewer unread units than tail would also make the subtraction below wrap around.
    if (w.length < tail) {
        // The translator read past its clause.
        postErrorCode(kErrGeneral);
        return 1;
    }
    // Drops what is left up to the end of the clause: a closing quote, blanks and the closing sign
    // itself.
    w.skipUnread(w.length - tail);
    // A literal stays behind the scan, so a brace or question mark in its value is not taken for a
    // clause or a marker.
    if (!isLiteralKind(kind))
        w.rewind(mark); // clauses inside the translation come next
    *next = 0;
    return 0;
}

} // namespace

XUSIZE_T skipSqlNonCode(const BaseConnection *connection, const char16_t *t, XUSIZE_T n, XUSIZE_T i) {
    return skipSqlNonCodeWithQuotes(quotesOf(connection).q, t, n, i);
}

// Returns i itself when code starts there, so the caller must advance on its own in that case, or
// it would stay on the spot.
XUSIZE_T skipSqlNonCodeWithQuotes(const char16_t quotes[3], const char16_t *t, XUSIZE_T n, XUSIZE_T i) {
    if (i >= n)
        return i;
    const char16_t c = t[i];
    if (c && (c == quotes[0] || c == quotes[1] || c == quotes[2]))
        return skipQuoted(t, n, i);
    if (c == '-' && i + 1 < n && t[i + 1] == '-')
        return skipLineComment(t, n, i);
    if (c == '/' && i + 1 < n && t[i + 1] == '*')
        return skipBlockComment(t, n, i);
    if (c == '$') {
        XUSIZE_T tag = dollarTagLength(t, n, i);
        if (tag)
            return skipDollarQuoted(t, n, i, tag);
    }
    return i;
}

// With *mode at kClauseNone it looks for the next opening, otherwise for the end of a clause of
// that mode, from *position on. On 1, *position is that opening or end. On 0, it is the length of
// the text and the mode is kClauseNone.
int findEscapeClause(const BaseConnection *connection, const XuSubStringW &text, uint64_t *markers,
                     XUSIZE_T *position, int32_t *mode, int32_t *multiStatement) {
    const char16_t *t = text.text;
    const XUSIZE_T n = t ? text.length : 0;
    const QuoteSet quotes = quotesOf(connection);
    int32_t m = *mode;
    // Holds the modes of the enclosing clauses, so that after an inner end the scan knows again
    // which kind of end to expect. When it is full, the search gives up as if there were no end.
    int32_t outer[kMaxNesting];
    int depth = 0;
    XUSIZE_T createProcedure = XUSIZE_T(-1); // not looked for yet
    XUSIZE_T i = *position;
    while (i < n) {
        char16_t c = t[i];
        // Tested first, so that question marks, braces and comment signs in quoted text have no
        // effect.
        if (quotes.has(c)) {
            i = skipQuoted(t, n, i);
            continue;
        }
        if (c == '?') {
            if (markers)
                ++*markers;
            ++i;
            continue;
        }
        if (c == '-' && i + 1 < n && t[i + 1] == '-') {
            // The long opening itself begins with two dashes and must be recognized before the
            // test for a line comment.
            if (isLongOpen(t, n, i)) {
                if (m == kClauseNone) {
                    *mode = kClauseLong;
                    *position = i;
                    return 1;
                }
                if (depth == kMaxNesting)
                    break;
                outer[depth++] = m;
                m = kClauseLong;
                i += 4;
                continue;
            }
            // Inside the long form "--" belongs to its end, "*)--".
            if (m != kClauseLong) {
                i = skipLineComment(t, n, i);
                continue;
            }
        }
        if (c == '/' && i + 1 < n && t[i + 1] == '*') {
            i = skipBlockComment(t, n, i);
            continue;
        }
        if (c == '$') {
            XUSIZE_T tag = dollarTagLength(t, n, i);
            if (tag) {
                i = skipDollarQuoted(t, n, i, tag);
                continue;
            }
        }
        if (c == '{') {
            if (m == kClauseNone) {
                *mode = kClauseBrace;
                *position = i;
                return 1;
            }
            if (depth == kMaxNesting)
                break;
            outer[depth++] = m;
            m = kClauseBrace;
            ++i;
            continue;
        }
        // At depth 0 this is the end that was asked for. In {fn LCASE({fn UCASE('a')})}, searched
        // from behind the first brace, the first '}' only pops the inner clause and the second one
        // is returned. A '}' outside a brace clause is plain text.
        if ((c == '}' && m == kClauseBrace) || (m == kClauseLong && isLongClose(t, n, i))) {
            if (depth == 0) {
                *position = i;
                return 1;
            }
            i += m == kClauseLong ? 4 : 1;
            m = outer[--depth];
            continue;
        }
        // A semicolon as the very last unit does not count: SELECT 1; leaves the flag at 0. The
        // whole text is searched for CREATE PROCEDURE only once, when the first such semicolon
        // turns up.
        if (c == ';' && multiStatement && !*multiStatement && i + 1 < n) {
            if (createProcedure == XUSIZE_T(-1))
                createProcedure = lastCreateProcedure(t, n);
            if (createProcedure == n || createProcedure <= i)
                *multiStatement = 1;
        }
        i += unitsAt(t, i, n);
    }
    *position = n;
    *mode = kClauseNone;
    return 0;
}

// Reads the function name from the scanner, which then stands behind it. An unknown name is no
// error: the result is 0 with *number 0.
int lookupScalarFunction(XuScannerW &scanner, XuTokenW &token, int32_t *number) {
    *number = 0;
    scanner.nextToken(token);
    if (token.type == tokenEnd) {
        postEscapeError(kMsgEscapeNoFunctionName);
        return 1;
    }
    // The upper limit also protects the fixed buffer below.
    if (token.length == 0 || token.length > kLongestFunctionName)
        return 0;
    char16_t name[kLongestFunctionName + 1];
    for (XUSIZE_T i = 0; i < token.length; ++i)
        name[i] = upperAscii(token.text[i]);
    name[token.length] = 0;
    // No name in the table begins with Z or with anything but a letter.
    if (name[0] < 'A' || name[0] > 'Y')
        return 0;
    // The entries of the first letter.
    int lo = 0, hi = kScalarFunctionCount - 1;
    // Narrows the range to one first letter. For a letter without entries, such as G, lo ends up
    // above hi and the search loop does not run.
    while (lo < kScalarFunctionCount && kScalarFunctions[lo].name[0] < name[0])
        ++lo;
    while (hi >= lo && kScalarFunctions[hi].name[0] > name[0])
        --hi;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int order = strCompareW(name, kScalarFunctions[mid].name);
        if (order == 0) {
            while (mid > 0 && strCompareW(name, kScalarFunctions[mid - 1].name) == 0)
                --mid; // LOCATE: the three-argument entry first
            *number = kScalarFunctions[mid].number;
            return 0;
        }
        if (order < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return 0;
}

// Rewrites *text in place. The outputs are reset first, so after a failure the marker count is 0,
// while the text may already be partly rewritten.
int translateEscapesW(BaseConnection *connection, XuStringW *text, int nativeSql, uint16_t *markerCount,
                      int *returnValue, int *callKind) {
    int callKindLocal = kCallNone;
    if (markerCount)
        *markerCount = 0;
    if (returnValue)
        *returnValue = 0;
    if (!callKind)
        callKind = &callKindLocal;
    *callKind = kCallNone;
    uint64_t markers = 0;
    XUSIZE_T position = 0;
    int32_t mode = kClauseNone;
    int failed = 0;

    // A text without clauses ends here: this one call has already counted all its markers, and no
    // buffer is copied.
    if (findEscapeClause(connection, XuSubStringW(text->text, text->length), &markers, &position, &mode,
                         nullptr)) {
        // The rewrite needs a buffer of our own when the text still lies in the caller's.
        if (!text->ownsBuffer) {
            const char16_t *callers = text->text;
            XUSIZE_T n = text->length;
            text->text = nullptr;
            text->length = 0;
            text->capacity = 0;
            text->ownsBuffer = 1;
            if (text->initCopy(callers, n)) {
                // A failed copy puts the caller's buffer back, still marked as not ours.
                text->text = const_cast<char16_t *>(callers);
                text->length = n;
                text->capacity = n;
                text->ownsBuffer = 0;
                return 1;
            }
        }
        {
            // The block limits the window's life, so it is gone before text is read again below.
            XuReplaceStringW window(text);
            ClauseContext cx{connection,  &window, quotesOf(connection), nativeSql, &markers,
                             returnValue, callKind};
            for (;;) {
                XUSIZE_T next = 0;
                // Each round handles one clause and searches on from where it ended. With {fn
                // LCASE({fn UCASE('a')})} the outer function is translated first, and the inner
                // clause is then found in the result.
                if (translateClause(cx, position, mode, &next)) {
                    failed = 1;
                    break;
                }
                position = next;
                mode = kClauseNone;
                if (!findEscapeClause(connection, XuSubStringW(window.text, window.length), &markers,
                                      &position, &mode, nullptr))
                    break;
            }
        }
        // The terminator is not part of the length and is written only if the buffer has room for
        // it.
        if (text->text && text->capacity > text->length)
            text->text[text->length] = 0;
    }
    if (failed)
        return 1;
    // The count is handed out in 16 bits, so 65535 markers are the limit; more would wrap around.
    if (markers > 0xFFFF) {
        postErrorCodeMessage(kErrGeneral, kMsgEscapeTooManyMarkers);
        return 1;
    }
    if (markerCount)
        *markerCount = uint16_t(markers);
    return 0;
}

// --- the outer-join rewrite ----------------------------------------------------------------------

namespace {

void useQuotes(XuScannerW &scanner, const QuoteSet &quotes) {
    for (int i = 0; i < 3; ++i)
        scanner.quoteChars[i] = quotes.q[i];
}

// After a LEFT, RIGHT or FULL word: 1 with the scanner after JOIN when [OUTER] JOIN follows,
// else 0 with the scanner where it was.
int joinFollows(XuScannerW &scanner, XUSIZE_T *end) {
    // Both fields are put back on failure, because the look ahead may have run into the end of the
    // text.
    const XUSIZE_T saved = scanner.position;
    XuTokenW token;
    scanner.nextToken(token);
    if (tokenIs(token, "OUTER"))
        scanner.nextToken(token);
    if (tokenIs(token, "JOIN")) {
        *end = token.start + token.length;
        return 1;
    }
    scanner.position = saved;
    scanner.endReached = 0;
    return 0;
}

bool isJoinWord(const XuTokenW &t) { return tokenIs(t, "LEFT") || tokenIs(t, "RIGHT") || tokenIs(t, "FULL"); }

// Adds "(" condition ")" to the conditions; with an alias, its columns get "(+)".
int addCondition(XuStringW *conditions, const QuoteSet &quotes, const char16_t *text, XUSIZE_T n,
                 const char16_t *alias, XUSIZE_T aliasLength) {
    // Conditions are joined with AND, and each has its own parentheses, so that an OR inside one
    // cannot reach into the next.
    if (conditions->length && conditions->append(u" AND ", 5))
        return 1;
    if (conditions->append(u"(", 1))
        return 1;
    XUSIZE_T copied = 0;
    if (alias) {
        XuScannerW scanner(text, n);
        useQuotes(scanner, quotes);
        // Holds the last three tokens, to recognize alias, dot, column. With alias b, a.id = b.id
        // becomes a.id = b.id(+).
        XuTokenW token, name, dot;
        for (;;) {
            scanner.nextToken(token);
            if (token.type == tokenEnd)
                break;
            if (token.type == tokenWord && dot.isOperator('.') && name.type == tokenWord &&
                strCompareNoCaseNNW(name.text, name.length, alias, aliasLength) == 0) {
                XUSIZE_T end = token.start + token.length;
                // Looks one token ahead, since a column that already carries the mark must not get
                // a second one.
                XuTokenW after;
                const XUSIZE_T saved = scanner.position;
                scanner.nextToken(after);
                scanner.position = saved;
                scanner.endReached = 0;
                if (after.type != tokenOuterJoin) {
                    if (conditions->append(text + copied, end - copied) || conditions->append(u"(+)", 3))
                        return 1;
                    // copied is the end of the text already written; the append after the loop
                    // adds the rest, or the whole condition when nothing was marked.
                    copied = end;
                }
            }
            name = dot;
            dot = token;
        }
    }
    if (conditions->append(text + copied, n - copied))
        return 1;
    return conditions->append(u")", 1);
}

bool startsWithNoCaseW(const char16_t *t, XUSIZE_T n, XUSIZE_T i, const char16_t *phrase) {
    for (XUSIZE_T k = 0; phrase[k]; ++k)
        if (i + k >= n || upperAscii(t[i + k]) != upperAscii(phrase[k]))
            return false;
    return true;
}

} // namespace

int translateOuterJoinW(BaseConnection *connection, XuReplaceStringW *window, XUSIZE_T length, int32_t style,
                        XuStringW *conditions) {
    XuReplaceStringW &w = *window;
    if (length > w.length)
        length = w.length;
    const QuoteSet quotes = quotesOf(connection);
    XUSIZE_T left = length;
    bool separate = false;
    // Each round takes one LEFT join off the front of the unread text; left is what remains of the
    // clause, and the text behind it is not touched.
    while (left) {
        XuScannerW scanner(w.text, left);
        useQuotes(scanner, quotes);
        scanner.nestParentheses = 1;
        XuTokenW token;
        XUSIZE_T joinStart = left, joinEnd = 0;
        for (;;) {
            scanner.nextToken(token);
            if (token.type == tokenEnd)
                break;
            if (tokenIs(token, "LEFT") && joinFollows(scanner, &joinEnd)) {
                joinStart = token.start;
                break;
            }
        }
        // joinStart still at left means that no LEFT join was found, so the rest is kept as
        // written.
        if (joinStart == left) {
            if (separate && w.append(u" ", 1))
                return 1;
            w.keepUnread(left);
            return 0;
        }
        // The ON of this join: nested joins take theirs first.
        XUSIZE_T onStart = 0, onEnd = 0, aliasStart = 0, aliasLength = 0, ignored = 0;
        // Counts the joins still waiting for their ON. In a LEFT JOIN b LEFT JOIN c ON p ON q, the
        // first ON lowers it from 2 to 1, and the second is the one for the first join.
        int open = 1;
        bool nested = false;
        for (;;) {
            scanner.nextToken(token);
            if (token.type == tokenEnd) {
                postEscapeError(kMsgEscapeJoinWithoutOn);
                return 1;
            }
            if (isJoinWord(token) && joinFollows(scanner, &ignored)) {
                ++open;
                nested = true;
            } else if (tokenIs(token, "ON") && --open == 0) {
                onStart = token.start;
                onEnd = token.start + token.length;
                break;
            } else if (!nested && token.type == tokenWord) {
                // The last word before ON or before a nested join wins: b gives b, and b AS bb
                // gives bb.
                aliasStart = token.start;
                aliasLength = token.length;
            }
        }
        // The condition runs to the next join of this level.
        XUSIZE_T conditionEnd = left;
        for (;;) {
            scanner.nextToken(token);
            if (token.type == tokenEnd)
                break;
            if (isJoinWord(token) || tokenIs(token, "INNER") || tokenIs(token, "CROSS") ||
                tokenIs(token, "JOIN")) {
                conditionEnd = token.start;
                break;
            }
        }
        const char16_t *t = w.text;
        XUSIZE_T leftEnd = joinStart, tableStart = joinEnd, tableEnd = onStart, condStart = onEnd,
                 condEnd = conditionEnd;
        while (leftEnd && isBlank(t[leftEnd - 1]))
            --leftEnd;
        while (tableStart < tableEnd && isBlank(t[tableStart]))
            ++tableStart;
        while (tableEnd > tableStart && isBlank(t[tableEnd - 1]))
            --tableEnd;
        while (condStart < condEnd && isBlank(t[condStart]))
            ++condStart;
        while (condEnd > condStart && isBlank(t[condEnd - 1]))
            --condEnd;
        // A join without a table or without a condition is refused before anything of it is
        // written.
        if (tableStart == tableEnd || condStart == condEnd) {
            postEscapeError(kMsgEscapeMalformed);
            return 1;
        }
        // The condition is taken first, because t points into the window, which changes below.
        if (addCondition(conditions, quotes, t + condStart, condEnd - condStart,
                         style == kOuterJoinPlus && aliasLength ? t + aliasStart : nullptr, aliasLength))
            return 1;
        if (separate && leftEnd && w.append(u" ", 1))
            return 1;
        // Keeps the left side, writes the comma, drops the JOIN words, keeps the table and drops
        // the ON with its condition. These steps use up exactly conditionEnd units, which is why
        // left shrinks by that much.
        w.keepUnread(leftEnd);
        if (w.appendText(style == kOuterJoinComma ? u", OUTER (" : u", "))
            return 1;
        w.skipUnread(tableStart - leftEnd);
        w.keepUnread(tableEnd - tableStart);
        if (style == kOuterJoinComma && w.append(u")", 1))
            return 1;
        w.skipUnread(conditionEnd - tableEnd);
        // What follows the condition is another join: a blank before it unless it is rewritten too.
        separate = conditionEnd < left;
        left -= conditionEnd;
    }
    return 0;
}

// Puts the conditions before GROUP BY or the order phrase, or at the end of the text. Without a
// WHERE it writes one; an existing WHERE has its old condition put in parentheses behind the new
// ones.
int insertJoinConditionsW(BaseConnection *connection, XuStringW *statement, const XuSubStringW &conditions,
                          const char16_t *orderText) {
    if (!conditions.length)
        return 0;
    if (!orderText)
        orderText = u"ORDER BY";
    const char16_t *t = statement->text;
    const XUSIZE_T n = t ? statement->length : 0;
    XuScannerW scanner(t, n);
    useQuotes(scanner, quotesOf(connection));
    scanner.nestParentheses = 1;
    scanner.commentTokens = 1;
    XuTokenW token;
    XUSIZE_T whereEnd = 0, boundary = n;
    bool where = false;
    for (;;) {
        scanner.nextToken(token);
        if (token.type == tokenEnd)
            break;
        if (!where && tokenIs(token, "WHERE")) {
            where = true;
            whereEnd = token.start + token.length;
            continue;
        }
        if (token.type != tokenWord)
            continue;
        bool groupBy = false;
        if (tokenIs(token, "GROUP")) {
            // GROUP alone is no boundary; only with BY after it. The scanner goes back, so the
            // loop reads that next token as usual.
            const XUSIZE_T saved = scanner.position;
            XuTokenW by;
            scanner.nextToken(by);
            groupBy = tokenIs(by, "BY");
            scanner.position = saved;
            scanner.endReached = 0;
        }
        if (groupBy || startsWithNoCaseW(t, n, token.start, orderText)) {
            boundary = token.start;
            break;
        }
    }
    // Moves back over the blanks, so the insertion follows the last code directly and the blanks
    // before the next clause remain. It never passes the end of WHERE.
    while (boundary > whereEnd && boundary && isBlank(t[boundary - 1]))
        --boundary;
    if (!where) {
        if (statement->replace(boundary, 0, u" WHERE ", 7))
            return 1;
        // The 7 is the length of the WHERE text just inserted, with its two blanks.
        return statement->replace(boundary + 7, 0, conditions.text, conditions.length);
    }
    XUSIZE_T oldStart = whereEnd;
    while (oldStart < boundary && isBlank(t[oldStart]))
        ++oldStart;
    if (oldStart == boundary) {
        // An empty WHERE takes the conditions alone.
        return statement->replace(boundary, 0, u" ", 1) ||
               statement->replace(boundary + 1, 0, conditions.text, conditions.length);
    }
    // Inserts from back to front, so each position is still valid when it is used. WHERE x = 1 OR
    // y = 2 becomes WHERE (a.id = b.id) AND (x = 1 OR y = 2); without the parentheses the OR would
    // bypass the join condition.
    if (statement->replace(boundary, 0, u")", 1) || statement->replace(oldStart, 0, u" AND (", 6) ||
        statement->replace(oldStart, 0, conditions.text, conditions.length))
        return 1;
    return 0;
}
