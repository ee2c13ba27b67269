// Escape clauses into the server's SQL: the connection's translator hook.
#include <cstring>

#include "baseerr.h"
#include "baseesca.h"
#include "dbsqlconn.h"
#include "xuscanne.h"
#include "xustrcmp.h"
#include "xutextw.h"

namespace {

// How a call is rewritten. kKeep changes the name and leaves the arguments, kDrop changes the name
// and removes the argument list, kConvert writes a cast, kLocate swaps two arguments, and kRand
// accepts an empty list only.
enum FunctionForm { kRefused, kKeep, kDrop, kConvert, kLocate, kRand };

struct ServerFunction {
    const char16_t *text;
    FunctionForm form;
};

// Maps the translator's function number to the server's name and the form of the rewrite. A number
// without a case is refused, so a new function needs an entry here before it can be translated.
ServerFunction serverFunction(int32_t number) {
    switch (number) {
    case 1:
        return {u"ASCII", kKeep};
    case 2:
        return {u"CHR", kKeep};
    case 3:
        return {u"TEXTCAT", kKeep};
    case 6:
        return {u"LOWER", kKeep};
    case 8:
        return {u"LTRIM", kKeep};
    case 9:
        return {u"LENGTH", kKeep};
    case 11:
        return {u"REPEAT", kKeep};
    case 12:
        return {u"REPLACE", kKeep};
    case 14:
        return {u"RTRIM", kKeep};
    case 17:
        return {u"SUBSTR", kKeep};
    case 18:
        return {u"UPPER", kKeep};
    case 19:
        return {u"ABS", kKeep};
    case 20:
        return {u"ACOS", kKeep};
    case 21:
        return {u"ASIN", kKeep};
    case 22:
        return {u"ATAN", kKeep};
    case 23:
        return {u"ATAN2", kKeep};
    case 24:
        return {u"CEILING", kKeep};
    case 25:
        return {u"COS", kKeep};
    case 26:
        return {u"COT", kKeep};
    case 27:
        return {u"DEGREES", kKeep};
    case 28:
        return {u"EXP", kKeep};
    case 29:
        return {u"FLOOR", kKeep};
    case 30:
        return {u"LN", kKeep};
    case 31:
        return {u"LOG", kKeep};
    case 32:
        return {u"MOD", kKeep};
    case 33:
        return {u"PI", kKeep};
    case 34:
        return {u"POWER", kKeep};
    case 35:
        return {u"RADIANS", kKeep};
    case 36:
        return {u"RANDOM", kRand};
    case 37:
        return {u"ROUND", kKeep};
    case 38:
        return {u"SIGN", kKeep};
    case 39:
        return {u"SIN", kKeep};
    case 40:
        return {u"SQRT", kKeep};
    case 41:
        return {u"TAN", kKeep};
    case 42:
        return {u"TRUNC", kKeep};
    case 43:
    // The server takes these keywords without parentheses and reports a syntax error for an empty
    // pair after them, hence kDrop.
    case 73:
        return {u"CURRENT_DATE", kDrop};
    case 44:
    case 74:
        return {u"localtime", kDrop};
    case 53:
    case 75:
        return {u"localtimestamp", kDrop};
    case 60:
        return {u"EXTRACT", kKeep};
    case 61:
        return {u"USER", kDrop};
    case 62:
        return {u"current_database", kKeep};
    case 63:
        return {u"COALESCE", kKeep};
    case 64:
        // There is no name to write: the result is a cast whose type comes from the second
        // argument.
        return {nullptr, kConvert};
    case 67:
        // STRPOS takes the string first and the substring second, the reverse of LOCATE, so a
        // change of name is not enough.
        return {u"STRPOS", kLocate};
    case 68:
        return {u"BIT_LENGTH", kKeep};
    case 69:
    case 70:
        return {u"CHAR_LENGTH", kKeep};
    case 71:
        return {u"OCTET_LENGTH", kKeep};
    case 72:
        return {u"POSITION", kKeep};
    default:
        return {nullptr, kRefused};
    }
}

struct ConvertType {
    const char16_t *odbc;
    const char16_t *server;
};

// Matched as whole names without regard to case. A type that is not listed, such as SQL_TINYINT,
// makes the conversion fail with that name in the message.
const ConvertType kConvertTypes[] = {
    {u"SQL_BIGINT", u"bigint"},   {u"SQL_BIT", u"bit"},          {u"SQL_INTEGER", u"integer"},
    {u"SQL_DECIMAL", u"numeric"}, {u"SQL_NUMERIC", u"numeric"},  {u"SQL_DOUBLE", u"double precision"},
    {u"SQL_REAL", u"real"},       {u"SQL_LONGVARCHAR", u"text"}, {u"SQL_SMALLINT", u"smallint"},
    {u"SQL_VARCHAR", u"varchar"}, {u"SQL_VARBINARY", u"bytea"},  {u"SQL_CHAR", u"character"},
    {u"SQL_DATE", u"date"},       {u"SQL_TIME", u"time"},        {u"SQL_TIMESTAMP", u"timestamp"},
};

int refuse() {
    postErrorCodeMessage(kErrEscapeSyntax, kMsgEscapeNotTranslated);
    return 1;
}

// One argument of a call: its span in the body (offsets from the body's start) and whether it
// is a single token.
struct Argument {
    XUSIZE_T start = 0;
    XUSIZE_T end = 0;
    int tokens = 0;
};

constexpr int kMaxArguments = 3;

// Splits the argument list (a nested "( ... )" token at `list`) at its top-level commas.
// Returns the number of arguments seen (up to kMaxArguments are recorded).
int splitArguments(const char16_t *body, const XuTokenW &list, Argument *args) {
    // The scanner gets the inside of the list only, without its two parentheses: for "(a, b)" that
    // is the 4 characters from offset 1.
    XuScannerW scanner(list.text + 1, list.length - 2);
    scanner.quoteChars[2] = 0;
    // A nested pair comes back as one token, so the comma in "f(a,b), c" that belongs to f does
    // not split, and the list counts two arguments.
    scanner.nestParentheses = 1;
    // Turns offsets within the list into offsets within the body. In "CONVERT(x, SQL_DATE)" the
    // parenthesis is at 7, so base is 8; x then spans 8 to 9 and SQL_DATE, at 3 inside the list,
    // spans 11 to 19.
    const XUSIZE_T base = XUSIZE_T(list.text - body) + 1;
    int count = 0;
    Argument current;
    XuTokenW token;
    for (;;) {
        scanner.nextToken(token);
        // The end of the list closes an argument just as a comma does. An empty list therefore
        // counts as one argument with no tokens, which is why callers test tokens as well as the
        // count.
        if (token.type == tokenEnd || token.isOperator(',')) {
            // Further arguments are counted but not stored, which keeps the writes inside the
            // caller's array of kMaxArguments.
            if (count < kMaxArguments)
                args[count] = current;
            ++count;
            current = Argument();
            if (token.type == tokenEnd)
                return count;
            continue;
        }
        if (!current.tokens)
            current.start = base + token.start;
        // The end moves with each token, so blanks between tokens belong to the argument and those
        // around it do not.
        current.end = base + token.start + token.length;
        ++current.tokens;
    }
}

// Writes an argument of the unread body; an expression goes in parentheses.
int writeArgument(XuReplaceStringW &w, const Argument &a) {
    // The cast operator binds tighter than arithmetic: "a + 1::integer" would cast only the 1,
    // while "(a + 1)::integer" casts the sum. A single token needs no parentheses.
    if (a.tokens > 1 && w.append(u"(", 1))
        return 1;
    if (w.append(w.text + a.start, a.end - a.start))
        return 1;
    return a.tokens > 1 ? w.append(u")", 1) : 0;
}

// A literal: prefix, the value between apostrophes with every apostrophe in it doubled.
int writeLiteral(XuReplaceStringW &w, XUSIZE_T n, const char16_t *prefix) {
    if (w.appendText(prefix) || w.append(u"'", 1))
        return 1;
    while (n) {
        XUSIZE_T run = 0;
        while (run < n && w.text[run] != '\'')
            ++run;
        // Keeping text also moves w.text past it, so each round of the loop counts from the first
        // character not yet copied.
        w.keepUnread(run);
        n -= run;
        if (n) {
            // The extra apostrophe goes out before the original one is kept, which turns a'b into
            // a''b.
            if (w.append(u"'", 1))
                return 1;
            w.keepUnread(1);
            --n;
        }
    }
    return w.append(u"'", 1);
}

// Whether the body holds '(' outside quoted stretches.
bool hasArgumentList(const char16_t *t, XUSIZE_T n) {
    char16_t quote = 0;
    for (XUSIZE_T i = 0; i < n; ++i) {
        // A doubled quote closes the stretch and opens it again at the next character, so it needs
        // no case of its own.
        if (quote) {
            if (t[i] == quote)
                quote = 0;
        } else if (t[i] == '\'' || t[i] == '"') {
            quote = t[i];
        } else if (t[i] == '(') {
            return true;
        }
    }
    return false;
}

// Rewrites one function call of n units at the start of the unread text. Positions come from
// scanning the unread body, the new text is appended, and then the replaced part is skipped and
// the rest kept. What follows the call inside the clause is thus preserved.
int translateFunction(XuReplaceStringW &w, XUSIZE_T n, int32_t number) {
    ServerFunction f = serverFunction(number);
    if (f.form == kRefused)
        return refuse();
    XuScannerW scanner(w.text, n);
    scanner.quoteChars[2] = 0;
    XuTokenW name, list;
    scanner.nextToken(name);
    const XUSIZE_T nameEnd = name.start + name.length;
    if (f.form == kKeep) {
        if (w.appendText(f.text))
            return 1;
        w.skipUnread(nameEnd);
        w.keepUnread(n - nameEnd);
        return 0;
    }
    scanner.nestParentheses = 1;
    scanner.nextToken(list);
    // With nestParentheses on, the whole argument list arrives as one quoted token that starts
    // with the parenthesis.
    const bool isList = list.type == tokenQuoted && list.text[0] == '(';
    // Without a list the call ends at its name, so kDrop removes the name alone and keeps what
    // follows it.
    const XUSIZE_T listEnd = isList ? list.start + list.length : nameEnd;
    if (f.form == kDrop) {
        if (w.appendText(f.text))
            return 1;
        w.skipUnread(listEnd);
        w.keepUnread(n - listEnd);
        return 0;
    }
    if (!isList) {
        if (f.form != kConvert)
            return refuse();
        postErrorCodeMessage(kErrEscapeSyntax, kMsgEscapeConvertType)->addTextW(u"");
        return 1;
    }
    if (f.form == kRand) {
        // Only blanks and tabs may stand between the parentheses. A seed, as in (5), is refused
        // and not silently dropped, since RANDOM takes none.
        for (XUSIZE_T i = 1; i + 1 < list.length; ++i)
            if (list.text[i] != ' ' && list.text[i] != '\t')
                return refuse();
        if (w.appendText(f.text))
            return 1;
        w.skipUnread(nameEnd);
        w.keepUnread(n - nameEnd);
        return 0;
    }
    Argument args[kMaxArguments];
    int count = splitArguments(w.text, list, args);
    if (f.form == kConvert) {
        if (count < 2 || !args[1].tokens) {
            postErrorCodeMessage(kErrEscapeSyntax, kMsgEscapeConvertType)->addTextW(u"");
            return 1;
        }
        XuSubStringW type(w.text + args[1].start, args[1].end - args[1].start);
        const char16_t *server = nullptr;
        // A type of more than one token, such as "SQL_CHAR(10)", leaves server null and is refused
        // below with its full text in the message.
        if (args[1].tokens == 1)
            for (const ConvertType &c : kConvertTypes)
                if (strCompareNoCaseNNW(type.text, type.length, c.odbc, strLenW(c.odbc)) == 0)
                    server = c.server;
        if (!server || !args[0].tokens) {
            postErrorCodeMessage(kErrEscapeSyntax, kMsgEscapeConvertType)->addSubStringW(type);
            return 1;
        }
        // Writes the value, the cast operator and the server type: "a + 1" with SQL_INTEGER
        // becomes "(a + 1)::integer".
        if (writeArgument(w, args[0]) || w.append(u"::", 2) || w.appendText(server))
            return 1;
    } else { // LOCATE with two arguments
        if (count < 2 || !args[0].tokens || !args[1].tokens)
            return refuse();
        // The second argument goes first: LOCATE('b', c) becomes STRPOS(c,'b').
        if (w.appendText(u"STRPOS(") || writeArgument(w, args[1]) || w.append(u",", 1) ||
            writeArgument(w, args[0]) || w.append(u")", 1))
            return 1;
    }
    // Skipping has to wait until the arguments are written, because their offsets count from the
    // unread position that this call moves.
    w.skipUnread(listEnd);
    w.keepUnread(n - listEnd);
    return 0;
}

} // namespace

int DbSqlConnection::translateEscapes(void *text, int nativeSql, uint16_t *markerCount, int *returnValue, int,
                                      int *callKind) {
    return translateEscapesW(this, static_cast<XuStringW *>(text), nativeSql, markerCount, returnValue,
                             callKind);
}

int DbSqlConnection::translateEscapeW(XuReplaceStringW *text, XUSIZE_T length, int kind, int functionNumber) {
    XuReplaceStringW &w = *text;
    // Keeps the scans and copies below from running past the end of the unread text.
    if (length > w.length)
        length = w.length;
    switch (kind) {
    case kEscapeTime:
        return writeLiteral(w, length, u"TIME");
    case kEscapeDate:
        return writeLiteral(w, length, u"DATE");
    case kEscapeTimestamp:
        return writeLiteral(w, length, u"TIMESTAMP");
    case kEscapeBinary:
        return writeLiteral(w, length, u"X");
    case kEscapeBit: {
        // Only the first character decides, and an empty body gives FALSE. It is read before
        // skipUnread moves the text on.
        bool one = length && w.text[0] == '1';
        w.skipUnread(length);
        return w.appendText(one ? u"TRUE" : u"FALSE");
    }
    case kEscapeOuterJoin:
        w.keepUnread(length);
        return 0;
    case kEscapeLike:
        // The body is the quoted escape character alone, so the keyword is put back in front of
        // it.
        if (w.append(u"ESCAPE ", 7))
            return 1;
        w.keepUnread(length);
        return 0;
    case kEscapeCall:
    case kEscapeCallReturn: {
        bool list = hasArgumentList(w.text, length);
        // A call becomes a query on the function. For a call with a return value the marker and
        // its comma stay in the text for now, as in "SELECT * FROM ?,f(1)"; blankReturnValueMarker
        // removes them before a literal-mode text is sent.
        if (w.appendText(kind == kEscapeCall ? u"SELECT * FROM " : u"SELECT * FROM ?,"))
            return 1;
        w.keepUnread(length);
        // A function in FROM needs its parentheses, so a bare name f ends up as "f()".
        return list ? 0 : w.append(u"()", 2);
    }
    case kEscapeFunction:
        return translateFunction(w, length, functionNumber);
    default:
        return refuse();
    }
}
