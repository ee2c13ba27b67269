/*
 * Writes parameter values into SQL text as literals in place of the question marks.
 * BaseParameterLiterals holds the text and a window over it: begin copies the statement,
 * substitute moves the window forward to a marker and puts a literal there, and finish, or the
 * destructor, closes the window. Values that cannot be quoted directly are converted to UTF-16
 * text by convertParameterToSql and then shaped by appendLiteral according to their SQL type.
 * Markers must be filled in ascending order, and nativeText is complete only after finish.
 */
#include "baselit.h"

#include "baseconn.h"
#include "baseerr.h"
#include "baseesca.h"
#include "baseintv.h"
#include "xumemory.h"

#include <string>

namespace {

constexpr uint16_t kLitErrGeneral = 60;
constexpr uint16_t kLitErrCount = 15;     // 07002: no such marker
constexpr uint16_t kLitErrCharValue = 41; // 22018
constexpr uint16_t kLitErrRightTrunc = 32;
constexpr uint16_t kLitWarnTruncated = 4;
// When this bit is set, approximate numbers without an exponent get one: 1.5 is written as 1.5E0.
constexpr uint32_t kCapFloatExponent = 1u << 4;
constexpr uint32_t kCapGraphicTypes = 1u << 3;

char16_t literalQuote(const BaseConnection *c) { return c && c->quoteLiteral ? c->quoteLiteral : u'\''; }

// The range from SQL_NUMERIC to SQL_DOUBLE also takes in decimal, integer, smallint, float and
// real.
bool isNumericSqlType(int32_t t) {
    return (t >= SQL_NUMERIC && t <= SQL_DOUBLE) || t == SQL_BIGINT || t == SQL_TINYINT;
}
bool isFloatSqlType(int32_t t) { return t == SQL_FLOAT || t == SQL_REAL || t == SQL_DOUBLE; }
bool isDateSqlType(int32_t t) { return t == SQL_TYPE_DATE || t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP; }

bool isCharSqlType(const BaseConnection *c, int32_t t) {
    switch (t) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
        return true;
    // These types count as character data only when the connection has the capability bit, so a
    // null connection gives false.
    case -95:
    case -96:
    case -97:
        return c && (c->capabilities & kCapGraphicTypes);
    default:
        return false;
    }
}
bool isBinarySqlType(int32_t t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }
bool isWideSqlType(int32_t t) { return t == SQL_WCHAR || t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR; }

// A number's text as the engine writes it: sign, digits, point, exponent.
bool looksNumeric(const char16_t *t, XUSIZE_T n) {
    bool digit = false;
    for (XUSIZE_T i = 0; i < n; ++i) {
        char16_t c = t[i];
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c != '-' && c != '+' && c != '.' && c != 'E' && c != 'e')
            return false;
    }
    return digit;
}

bool hasExponent(const char16_t *t, XUSIZE_T n) {
    for (XUSIZE_T i = 0; i < n; ++i)
        if (t[i] == 'E' || t[i] == 'e')
            return true;
    return false;
}

const char16_t *intervalQualifier(int32_t sqlType) {
    static const char16_t *const kNames[13] = {u"YEAR",
                                               u"MONTH",
                                               u"DAY",
                                               u"HOUR",
                                               u"MINUTE",
                                               u"SECOND",
                                               u"YEAR TO MONTH",
                                               u"DAY TO HOUR",
                                               u"DAY TO MINUTE",
                                               u"DAY TO SECOND",
                                               u"HOUR TO MINUTE",
                                               u"HOUR TO SECOND",
                                               u"MINUTE TO SECOND"};
    return sqlType >= 101 && sqlType <= 113 ? kNames[sqlType - 101] : nullptr;
}

// An interval's value: the part between the first two quotes when the text has them.
void intervalValue(const char16_t *&t, XUSIZE_T &n) {
    XUSIZE_T open = 0;
    while (open < n && t[open] != '\'')
        ++open;
    // With fewer than two quotes the text is taken whole. From INTERVAL '1-6' YEAR TO MONTH only
    // 1-6 remains.
    if (open == n)
        return;
    XUSIZE_T close = open + 1;
    while (close < n && t[close] != '\'')
        ++close;
    if (close == n)
        return;
    t += open + 1;
    n = close - open - 1;
}

// Bytes of SQL_NTS character data.
int64_t terminatedBytes(int32_t cType, const void *data) {
    if (cType == SQL_C_WCHAR) {
        const char16_t *w = static_cast<const char16_t *>(data);
        int64_t k = 0;
        while (w[k])
            ++k;
        return 2 * k;
    }
    const char *s = static_cast<const char *>(data);
    int64_t k = 0;
    while (s[k])
        ++k;
    return k;
}

} // namespace

const char16_t *nullLiteral(int32_t) { return u"NULL"; }

int appendQuotedLiteral(XuReplaceStringW *w, const char16_t *text, XUSIZE_T units, char16_t quote) {
    bool backslash = false;
    for (XUSIZE_T i = 0; i < units; ++i) {
        // The whole text is searched before anything is written, so a NUL character fails with the
        // window untouched.
        if (text[i] == 0) {
            postErrorCode(kLitErrCharValue);
            return 1;
        }
        backslash = backslash || text[i] == '\\';
    }
    // Only an apostrophe literal gets the E form, in which a backslash is an escape character and
    // must be doubled. With another quote character backslashes go out single.
    backslash = backslash && quote == '\'';
    // The value may lie in the window's own unread text, which the writes below move; a copy
    // keeps it still.
    char16_t *copy = dupWideN(text, units);
    // For an empty value a null copy is not counted as a failure.
    if (!copy && units)
        return 1;
    int rc = 0;
    if (backslash)
        rc = w->append(u" E", 2); // a blank keeps E from joining the word before it
    rc = rc || w->append(&quote, 1);
    XUSIZE_T start = 0;
    for (XUSIZE_T i = 0; !rc && i < units; ++i) {
        // A special character is written at the end of its run and then once more: it's goes out
        // as it', then ', then s, giving 'it''s'.
        if (copy[i] == quote || (backslash && copy[i] == '\\')) {
            rc = w->append(copy + start, i + 1 - start) || w->append(copy + i, 1);
            start = i + 1;
        }
    }
    rc = rc || w->append(copy + start, units - start) || w->append(&quote, 1);
    freeIfNotNull(copy);
    return rc;
}

int appendLiteral(BaseConnection *c, XuReplaceStringW *w, int32_t sqlType, const char16_t *text,
                  XUSIZE_T units) {
    const char16_t quote = literalQuote(c);
    if (isNumericSqlType(sqlType)) {
        if (!looksNumeric(text, units)) // NaN, Infinity: the server reads them from a string
            return w->append(u" ", 1) || appendQuotedLiteral(w, text, units, quote) || w->append(u" ", 1);
        // The blanks keep the number apart from its surroundings: -1 right after a minus sign
        // would otherwise form --, the start of a comment. A leading point gets a zero, so .5
        // becomes 0.5.
        if (w->append(u" ", 1) || (units && text[0] == '.' && w->append(u"0", 1)) || w->append(text, units))
            return 1;
        // An exponent of its own takes no second one.
        if (isFloatSqlType(sqlType) && c && (c->capabilities & kCapFloatExponent) &&
            !hasExponent(text, units))
            return w->append(u"E0 ", 3);
        return w->append(u" ", 1);
    }
    if (isCharSqlType(c, sqlType))
        return appendQuotedLiteral(w, text, units, quote);
    // Types that stay at -1 are handled further down, as intervals or as quoted strings.
    int kind = -1;
    switch (sqlType) {
    case SQL_TYPE_DATE:
        kind = kEscapeDate;
        break;
    case SQL_TYPE_TIME:
        kind = kEscapeTime;
        break;
    case SQL_TYPE_TIMESTAMP:
        kind = kEscapeTimestamp;
        break;
    case SQL_BIT:
        kind = kEscapeBit;
        break;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        kind = kEscapeBinary;
        break;
    default:
        break;
    }
    if (kind >= 0) {
        // Only this branch calls a method of the connection, so only here is a null one an error.
        if (!c) {
            postErrorCode(kLitErrGeneral);
            return 1;
        }
        // translateEscapeW gets no text of its own, only the window and a length. The value is
        // therefore appended first, and rewinding to the mark hands those units back to be read.
        const XUSIZE_T mark = w->writePosition;
        if (w->append(text, units))
            return 1;
        w->rewind(mark);
        return c->translateEscapeW(w, units, kind, 0);
    }
    // The qualifier comes from the type, not from the text, so a precision in the value's own
    // qualifier is dropped: type 107 gets plain YEAR TO MONTH.
    if (const char16_t *qualifier = intervalQualifier(sqlType)) {
        intervalValue(text, units);
        return w->append(u" INTERVAL ", 10) || appendQuotedLiteral(w, text, units, quote) ||
               w->append(u" ", 1) || w->appendText(qualifier) || w->append(u" ", 1);
    }
    // GUIDs and driver types: a string, which the server casts.
    return appendQuotedLiteral(w, text, units, quote);
}

// A result of n means that no marker is left, which substitute tests against the window's length.
XUSIZE_T findParameterMarker(const BaseConnection *c, const char16_t *t, XUSIZE_T n) {
    // Quoted text, comments and dollar-quoted strings hide markers, as in the escape scanner.
    for (XUSIZE_T i = 0; i < n;) {
        if (t[i] == '?')
            return i;
        // When skipSqlNonCode does not move ahead, one unit is stepped over, so the loop advances
        // on every round.
        XUSIZE_T next = skipSqlNonCode(c, t, n, i);
        i = next > i ? next : i + 1;
    }
    return n;
}

BaseParameterLiterals::BaseParameterLiterals(BaseConnection *connection, const BaseCvtContext *ctx)
    : connection_(connection), ctx_(ctx) {}

BaseParameterLiterals::~BaseParameterLiterals() { finish(); }

int BaseParameterLiterals::begin(const char16_t *text, XUSIZE_T length) {
    // A window left from an earlier statement still refers to nativeText and must be closed before
    // that text is replaced.
    finish();
    lastMarker_ = 0;
    if (nativeText.initCopy(text, length))
        return 1;
    window_ = new XuReplaceStringW(&nativeText);
    return window_ ? 0 : 1;
}

void BaseParameterLiterals::finish() {
    delete window_; // writes the unread rest back behind the substitutions
    // Cleared so that a later finish, from begin or the destructor, deletes nothing.
    window_ = nullptr;
}

int BaseParameterLiterals::substitute(int32_t number, const BaseLiteralParameter &p, const void *data,
                                      int64_t length) {
    // The window only moves forward, so a marker already passed cannot be filled again. As
    // lastMarker_ starts at 0, this also refuses numbers below 1.
    if (!window_ || number <= lastMarker_) {
        postErrorCode(kLitErrGeneral);
        return 1;
    }
    XuReplaceStringW &w = *window_;
    while (lastMarker_ < number) {
        // Example: after marker 1, number 3 first finds marker 2 and keeps the text through its
        // question mark, then keeps the text up to marker 3 and leaves that mark unread.
        XUSIZE_T at = findParameterMarker(connection_, w.text, w.length);
        if (at == w.length) {
            postErrorCode(kLitErrCount);
            return 1;
        }
        ++lastMarker_;
        // Markers before N stay as they are.
        w.keepUnread(lastMarker_ < number ? at + 1 : at);
    }
    // Drops the question mark itself; the literal takes its place.
    w.skipUnread(1);
    // Kept for convertAndAppend, which passes it on to the conversion.
    number_ = number;
    const int32_t sqlType = p.column.sqlType;
    // SQL_NULL_DATA and SQL_NTS are both negative, so they must be dealt with before the test that
    // refuses negative lengths.
    if (length == SQL_NULL_DATA)
        return w.appendText(nullLiteral(sqlType));
    if (length == SQL_NTS && (p.cType == SQL_C_CHAR || p.cType == SQL_C_WCHAR) && data)
        length = terminatedBytes(p.cType, data);
    if (length < 0 || (!data && length > 0)) {
        postErrorCode(kLitErrGeneral);
        return 1;
    }
    // Only wide data in UTF-16LE can be read in place as char16_t; other wide data goes through
    // the conversion.
    const bool wideValue = p.cType == SQL_C_WCHAR && ctx_->wideCodePage == CP_UTF16LE;
    if (wideValue && isCharSqlType(connection_, sqlType)) {
        // The limit is in bytes, like length, and 0 sets none. With columnSizeAsCharacter a size
        // of 10 allows 20 bytes, and the clamp stops the doubling from overflowing. A longer value
        // is an error, except that for ODBC version 2 it is cut with a warning.
        int64_t limit = p.length;
        if (ctx_->columnSizeAsCharacter)
            limit = limit > 0x3FFFFFFFFFFFFFFF ? 0x7FFFFFFFFFFFFFFE : 2 * limit;
        if (limit > 0 && length > limit) {
            if (ctx_->odbcVersion != 2) {
                postErrorCode(kLitErrRightTrunc);
                return 1;
            }
            postWarningCode(kLitWarnTruncated);
            length = limit;
        }
        return appendQuotedLiteral(&w, static_cast<const char16_t *>(data), XUSIZE_T(length) / 2,
                                   literalQuote(connection_));
    }
    if (isDateSqlType(sqlType) && (p.cType == SQL_C_CHAR || wideValue)) {
        if (wideValue)
            return appendDateOrQuoted(p, static_cast<const char16_t *>(data), XUSIZE_T(length) / 2, data,
                                      length);
        // Application text into UTF-16 first: through the engine, as a text for a text.
        BaseLiteralParameter asText = p;
        asText.column.sqlType = SQL_WLONGVARCHAR;
        asText.column.columnSize = length + 1;
        // Capacity is in bytes: one UTF-16 unit for each source byte and one more, so 10 bytes get
        // 22.
        const XUSIZE_T capacity = 2 * XUSIZE_T(length) + 2;
        char16_t *wide = static_cast<char16_t *>(ramAlloc(capacity));
        if (!wide)
            return 1;
        XUSIZE_T bytes = 0;
        int rc = convertParameterToSql(ctx_, SQL_C_CHAR, asText.column, data, XUSIZE_T(length), VC_TEXT,
                                       CP_UTF16LE, wide, &bytes, capacity, p.numericScale, number);
        // Both forms are passed on: the wide text shows whether the value is an escape clause, and
        // the original data is what gets converted if it is.
        if (!rc)
            rc = appendDateOrQuoted(p, wide, bytes / 2, data, length);
        ramFree(wide);
        return rc;
    }
    return convertAndAppend(p, data, length);
}

// A date or time text: an escape clause is converted like any value, plain text goes in quotes.
int BaseParameterLiterals::appendDateOrQuoted(const BaseLiteralParameter &p, const char16_t *text,
                                              XUSIZE_T units, const void *data, int64_t length) {
    // A clause counts only as the first thing after blanks and tabs: with two blanks before it,
    // position must be 2.
    XUSIZE_T lead = 0;
    while (lead < units && (text[lead] == ' ' || text[lead] == '\t'))
        ++lead;
    XuSubStringW view(text, units);
    XUSIZE_T position = 0;
    int32_t mode = kClauseNone;
    const bool clause =
        findEscapeClause(connection_, view, nullptr, &position, &mode, nullptr) && position == lead;
    if (!clause)
        return appendQuotedLiteral(window_, text, units, literalQuote(connection_));
    return convertAndAppend(p, data, length);
}

int BaseParameterLiterals::convertAndAppend(const BaseLiteralParameter &p, const void *data, int64_t length) {
    int32_t cType = p.cType;
    const int32_t sqlType = p.column.sqlType;
    // Binary data for a character column is taken as text already, so it is not turned into
    // hexadecimal.
    if (cType == SQL_C_BINARY && isCharSqlType(connection_, sqlType))
        cType = isWideSqlType(sqlType) ? SQL_C_WCHAR : SQL_C_CHAR;
    // Text of the value in UTF-16; binary values become two hexadecimal digits a byte.
    const bool hex = isBinarySqlType(sqlType) && cType != SQL_C_CHAR && cType != SQL_C_WCHAR;
    // A binary column needs two units a byte, so 300 bytes ask for 601. The floor of 512 serves
    // fixed-size types, whose text can be longer than their data: a 4-byte integer may have ten
    // digits.
    XUSIZE_T units = XUSIZE_T(length) * (hex ? 2 : 1) + 1;
    if (units < 512)
        units = 512;
    const XUSIZE_T capacity = 2 * units;
    char16_t *text = static_cast<char16_t *>(ramAlloc(capacity));
    if (!text)
        return 1;
    // A copy, so that the caller's column keeps its own code page.
    BaseCvtColumn column = p.column;
    column.codePage = CP_UTF16LE;
    XUSIZE_T bytes = 0;
    int rc = convertParameterToSql(ctx_, cType, column, data, XUSIZE_T(length), VC_TEXT, CP_UTF16LE, text,
                                   &bytes, capacity, p.numericScale, number_);
    // The conversion reports bytes while appendLiteral takes UTF-16 units, hence the halving.
    if (!rc)
        rc = appendLiteral(connection_, window_, sqlType, text, bytes / 2);
    ramFree(text);
    return rc;
}
