/*
 * Reads a SQL statement token by token to classify it, to find its parameter markers and clauses,
 * and to edit it. statementKind looks at the leading words and caches the result; scanSelect
 * builds on that and records markers and clause positions, optionally rewriting ORDER BY. The
 * keywords and the cursor name are views into the text, while markers and positions are offsets.
 * An edit therefore first makes the text the object's own and afterwards refreshes what it
 * displaced. replaceMarkers relies on the offsets of an earlier scan that collected markers.
 */
#include "basesql.h"

#include <cstring>
#include <initializer_list>
#include <iterator>

#include <unicode/uchar.h>

#include "baseerr.h"
#include "baseesca.h"
#include "xumemory.h"
#include "xuscanne.h"
#include "xustrcmp.h"
#include "xutextw.h"

namespace {

// One token of the analysis: the common tokenizer's token, or one stretch of quoted text,
// comment or dollar-quoted string (kHidden) read by the escape scanner's rules, so that markers
// and keywords are seen exactly where the server and the escape translation see code.
constexpr int32_t kHidden = tokenQuoted;

// Tokens are views into the text passed in, which must stay in place and unchanged while they are
// used. The position can be saved and restored, which gives the callers their lookahead.
class SqlTokens {
public:
    SqlTokens(const char16_t *text, XUSIZE_T length, const char16_t *quotes)
        : text_(text), length_(text ? length : 0), quotes_(quotes), scanner_(text, length_) {
        // Quotes are read by skipSqlNonCodeWithQuotes before the tokenizer sees them.
        scanner_.quoteChars[0] = scanner_.quoteChars[1] = scanner_.quoteChars[2] = 0;
    }

    // Skips white space, then lets the escape scanner's rule take a whole stretch of non-code as
    // one hidden token; otherwise the tokenizer reads on from there. In 'a?b', ? the first token
    // covers all five quoted characters, so only the last question mark is seen as an operator.
    void next(XuTokenW &token) {
        XUSIZE_T i = scanner_.position;
        while (i < length_ && u_isWhitespace(UChar32(text_[i])))
            ++i;
        XUSIZE_T end = skipSqlNonCodeWithQuotes(quotes_, text_, length_, i);
        if (end > i) {
            token.text = const_cast<char16_t *>(text_ + i);
            token.start = i;
            token.length = end - i;
            token.type = kHidden;
            // The tokenizer did not read this stretch itself, so it has to be told where to go on
            // and that its end mark no longer holds.
            scanner_.position = end;
            scanner_.endReached = 0;
            return;
        }
        scanner_.position = i;
        scanner_.nextToken(token, scanIdentifiers);
    }

    XUSIZE_T position() const { return scanner_.position; }
    void rewindTo(XUSIZE_T p) {
        scanner_.position = p;
        scanner_.endReached = 0;
    }

private:
    const char16_t *text_;
    XUSIZE_T length_;
    const char16_t *quotes_;
    // Has to be declared after length_: members are initialised in declaration order and the
    // constructor passes length_ on to it.
    XuScannerW scanner_;
};

// Quoted names come as hidden tokens, so a column named "FROM" in quotes is not taken for the
// keyword.
bool isWord(const XuTokenW &t) { return t.type == tokenWord || t.type == tokenIdentifier; }

bool wordIs(const XuTokenW &t, const char16_t *word) {
    return isWord(t) && strEqualNoCaseNW(t.text, t.length, word);
}

// The tokenizer gives a one-character operator its own character code as type.
bool isOp(const XuTokenW &t, char c) { return t.type == int32_t(c); }

struct KindWord {
    const char16_t *word;
    int32_t kind;
};

// WITH counts as a select by its first word alone, which is why scanSelect has to pass over the
// named bodies.
const KindWord kStatementWords[] = {
    {u"SELECT", kStmtSelect}, {u"INSERT", kStmtInsert}, {u"UPDATE", kStmtUpdate}, {u"DELETE", kStmtDelete},
    {u"CREATE", kStmtCreate}, {u"ALTER", kStmtAlter},   {u"DROP", kStmtDrop},     {u"GRANT", kStmtGrant},
    {u"REVOKE", kStmtRevoke}, {u"WITH", kStmtSelect},   {u"XQUERY", kStmtXQuery},
};

const KindWord kObjectWords[] = {
    {u"TABLE", kSqlObjectTable},
    {u"INDEX", kSqlObjectIndex},
    {u"VIEW", kSqlObjectView},
    {u"SYNONYM", kSqlObjectSynonym},
};

// Words that end a FROM list.
const char16_t *const kFromListEnds[] = {u"WHERE",     u"ORDER",  u"MINUS",  u"UNION",
                                         u"INTERSECT", u"HAVING", u"COMPUTE"};

// Words that end an ORDER BY list at the outer level.
const char16_t *const kOrderListEnds[] = {u"LIMIT", u"OFFSET", u"FETCH", u"FOR"};

bool isAnyOf(const XuTokenW &t, const char16_t *const *words, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (wordIs(t, words[i]))
            return true;
    return false;
}

// The word after `t` is `word`: 1 with the reader after it, else 0 with the reader unmoved.
bool followedBy(SqlTokens &tokens, const char16_t *word) {
    XUSIZE_T saved = tokens.position();
    XuTokenW next;
    tokens.next(next);
    if (wordIs(next, word))
        return true;
    tokens.rewindTo(saved);
    return false;
}

// An empty view succeeds without touching the string, so its pointer may be null.
int appendView(XuStringW &out, const char16_t *t, XUSIZE_T n) { return n ? out.append(t, n) : 0; }

} // namespace

// --- construction ---------------------------------------------------------------------------------

BaseSqlStringW::BaseSqlStringW(const char16_t *t, XUSSIZE_T n) : BaseInStringW(t, n), applicationBuffer(t) {}

BaseSqlStringW::BaseSqlStringW() : BaseInStringW(nullptr, 0) {}

BaseSqlStringW::~BaseSqlStringW() = default;

// Quotes decide what the tokenizer sees as code, so they must be set before the first
// classification: statementKind caches its result and this does not clear it.
void BaseSqlStringW::setQuotes(char16_t literal, char16_t identifier, char16_t third) {
    quoteChars[0] = literal;
    quoteChars[1] = identifier;
    quoteChars[2] = third;
}

// Rebases the views after the text was copied: one that began 7 units into the old buffer begins 7
// units into the new one. Both buffers must hold the same characters at the same offsets, and a
// view without text stays empty.
void BaseSqlStringW::moveViews(const char16_t *from, const char16_t *to) {
    for (XuSubStringW *v : {&firstKeyword, &secondKeyword, &cursorName})
        if (v->text && from)
            v->text = const_cast<char16_t *>(to) + (v->text - from);
}

// Must come before an edit in place, because borrowed text belongs to the caller. Text that is
// already owned is left alone.
int BaseSqlStringW::ensureOwnedText() {
    if (!isBorrowed())
        return 0;
    const char16_t *borrowed = text;
    XUSIZE_T n = length;
    // The fields are emptied first so that initCopy starts from a string without a buffer. If the
    // copy fails, the borrowed text is put back and the object remains usable.
    text = nullptr;
    length = 0;
    capacity = 0;
    ownsBuffer = 1;
    if (initCopy(borrowed, n)) {
        text = const_cast<char16_t *>(borrowed);
        length = n;
        ownsBuffer = 0;
        return 1;
    }
    moveViews(borrowed, text);
    return 0;
}

// --- classification -------------------------------------------------------------------------------

void BaseSqlStringW::reclassify() {
    // A statement not classified yet has no views to refresh and will be read when first asked
    // for.
    if (!kind)
        return;
    // statementKind sets the object kind again from the second word; restoring it means that an
    // edit does not change what was known about the object.
    const int32_t object = objectKind;
    kind = 0;
    firstKeyword.assign(nullptr, 0);
    secondKeyword.assign(nullptr, 0);
    statementKind();
    objectKind = object;
}

int32_t BaseSqlStringW::statementKind() {
    if (kind)
        return kind;
    SqlTokens tokens(text, length, quoteChars);
    XuTokenW token;
    // Opening parentheses may stand before the first keyword, as in ((SELECT.
    do
        tokens.next(token);
    while (isOp(token, '('));
    objectKind = kSqlObjectNoWord;
    if (!isWord(token)) {
        kind = kStmtNone;
        return kind;
    }
    firstKeyword.assign(token.text, token.length);
    kind = kStmtOtherWord;
    for (const KindWord &k : kStatementWords)
        if (wordIs(token, k.word)) {
            kind = k.kind;
            break;
        }
    // Just the next token is considered: CREATE TABLE gives kSqlObjectTable, whereas CREATE UNIQUE
    // INDEX gives kSqlObjectOtherWord.
    tokens.next(token);
    if (isWord(token)) {
        secondKeyword.assign(token.text, token.length);
        objectKind = kSqlObjectOtherWord;
        for (const KindWord &k : kObjectWords)
            if (wordIs(token, k.word)) {
                objectKind = k.kind;
                break;
            }
    }
    return kind;
}

// --- the scan -------------------------------------------------------------------------------------

int BaseSqlStringW::scanSelect(uint32_t flags, uint16_t *hiddenColumns) {
    if (hiddenColumns)
        *hiddenColumns = 0;
    const bool collect = (flags & kScanMarkers) != 0;
    // Starting over keeps a repeated scan from listing the same markers twice; a scan that does
    // not collect leaves the earlier list alone.
    if (collect)
        markers.count = 0;
    const int32_t k = statementKind();
    const bool select = k == kStmtSelect;
    const bool currentOf = (flags & kScanClauses) && (k == kStmtUpdate || k == kStmtDelete);
    const bool rewrite = select && (flags & kScanOrderByRewrite);

    SqlTokens tokens(text, length, quoteChars);
    XuTokenW token;
    bool afterStart = false;
    bool inFromList = false;
    bool clausesDone = false; // after FOR UPDATE only markers are looked for
    int depth = 0;

    // The ORDER BY rewrite: first FROM and the select-list commas before it, then the list.
    XUSIZE_T firstFrom = XUSIZE_T(-1);
    uint16_t selectCommas = 0;
    XUSIZE_T listStart = 0, listEnd = 0;
    bool inList = false;
    // collected goes in front of FROM and newList replaces the ORDER BY list. SELECT a, b FROM t
    // ORDER BY c DESC, d has one select comma, so the text becomes SELECT a, b ,c,d FROM t ORDER
    // BY 3 DESC,4 and two hidden columns are reported.
    XuStringW collected, newList;
    uint16_t items = 0;
    bool itemDescending = false, itemEmpty = true;
    // Tells whether the source had a gap before the next token: t.c is copied without blanks, and
    // a + b keeps one on each side.
    XUSIZE_T previousEnd = 0;
    // The next token is the operator c: 1 with the reader after it, else 0 with the reader unmoved.
    auto nextIs = [&](char c) -> bool {
        XUSIZE_T saved = tokens.position();
        XuTokenW t;
        tokens.next(t);
        if (isOp(t, c))
            return true;
        tokens.rewindTo(saved);
        return false;
    };
    // After a "(": up to its ")", collecting the markers in between.
    auto skipGroup = [&]() -> int {
        // Stops at the matching parenthesis or at the end of the text if there is none. Skipped
        // groups still deliver their markers, so the list stays complete and in text order.
        XuTokenW t;
        for (int d = 1; d > 0;) {
            tokens.next(t);
            if (t.type == tokenEnd)
                break;
            if (isOp(t, '('))
                ++d;
            else if (isOp(t, ')'))
                --d;
            else if (isOp(t, '?') && collect && markers.appendValue(t.start)) {
                reportOutOfMemory();
                return 1;
            }
        }
        return 0;
    };
    // Ends one ordering item by writing its column number: the visible columns are the commas plus
    // one, and this item is the next. With one comma the first item gets 1 + 2 + 0 = 3.
    auto closeItem = [&]() -> int {
        if (newList.append(newList.length ? u"," : u" ", 1) ||
            newList.appendUnsigned(selectCommas + 2u + items))
            return 1;
        if (itemDescending && newList.append(u" DESC", 5))
            return 1;
        ++items;
        itemDescending = false;
        itemEmpty = true;
        return 0;
    };

    for (;;) {
        tokens.next(token);
        if (token.type == tokenEnd)
            break;
        // Markers are handled before the other tests so that they are found at whatever depth and
        // also after FOR UPDATE.
        if (isOp(token, '?')) {
            if (collect && markers.appendValue(token.start)) {
                reportOutOfMemory();
                return 1;
            }
            if (inList) {
                // A marker in an ordering expression moves with it into the select list.
                if ((!itemEmpty && token.start > previousEnd && collected.append(u" ", 1)) ||
                    collected.append(u"?", 1))
                    return 1;
                itemEmpty = false;
            }
            previousEnd = token.start + token.length;
            continue;
        }
        if (clausesDone)
            continue;

        // Clause words and commas count for the rewrite only at depth 0. A closing parenthesis
        // without an opening one does not push the depth below zero.
        if (isOp(token, '('))
            ++depth;
        else if (isOp(token, ')') && depth > 0)
            --depth;

        if (inList) {
            // The ending word is not consumed here but goes on to the tests below, so a FOR UPDATE
            // right after the list is still recorded.
            if (depth == 0 && isAnyOf(token, kOrderListEnds, std::size(kOrderListEnds))) {
                inList = false;
                listEnd = token.start;
            } else if (depth == 0 && isOp(token, ',')) {
                if (closeItem() || collected.append(u",", 1))
                    return 1;
                previousEnd = token.start + token.length;
                continue;
            } else if (depth == 0 && wordIs(token, u"DESC")) {
                itemDescending = true;
                previousEnd = token.start + token.length;
                continue;
            } else if (depth == 0 && wordIs(token, u"ASC")) {
                previousEnd = token.start + token.length;
                continue;
            } else {
                if (!itemEmpty && token.start > previousEnd && collected.append(u" ", 1))
                    return 1;
                if (appendView(collected, token.text, token.length))
                    return 1;
                itemEmpty = false;
                previousEnd = token.start + token.length;
                continue;
            }
        }
        previousEnd = token.start + token.length;

        if (select) {
            if (wordIs(token, u"WITH") && !afterStart) {
                // Each named body is passed over whole: its clauses are not the statement's.
                followedBy(tokens, u"RECURSIVE");
                for (;;) {
                    tokens.next(token); // the name
                    if (token.type == tokenEnd)
                        break;
                    if (nextIs('(') && skipGroup())
                        return 1;
                    if (followedBy(tokens, u"AS")) {
                        // Accepts AS MATERIALIZED and AS NOT MATERIALIZED; followedBy advances
                        // only on a match, so the loop ends just before the body.
                        while (followedBy(tokens, u"NOT") || followedBy(tokens, u"MATERIALIZED")) {
                        }
                        if (nextIs('(') && skipGroup())
                            return 1;
                    }
                    if (!nextIs(','))
                        break;
                }
                continue;
            }
            // Holds for one token only: it keeps the WITH of a START WITH clause from being read
            // as a list of named queries.
            afterStart = wordIs(token, u"START");

            if (wordIs(token, u"FROM")) {
                inFromList = true;
                // A FROM inside a subquery of the select list lies deeper and is passed by, since
                // the new columns must go before the outer one.
                if (firstFrom == XUSIZE_T(-1) && depth == 0)
                    firstFrom = token.start;
                continue;
            }
            if (firstFrom == XUSIZE_T(-1) && depth == 0 && isOp(token, ','))
                ++selectCommas;
            if (inFromList) {
                if (isOp(token, ','))
                    hasSeveralTables = 1;
                else if (isAnyOf(token, kFromListEnds, std::size(kFromListEnds)))
                    inFromList = false;
                else if (wordIs(token, u"GROUP")) {
                    // GROUP ends the list only together with BY. The reader goes back afterwards
                    // because the grouping test further down has to see the same BY again.
                    XUSIZE_T saved = tokens.position();
                    if (followedBy(tokens, u"BY"))
                        inFromList = false;
                    tokens.rewindTo(saved);
                }
            }
            if (wordIs(token, u"FOR") && followedBy(tokens, u"UPDATE")) {
                // The offset is that of FOR itself, so that cutting there removes the clause.
                forUpdatePosition = token.start;
                clausesDone = true;
                continue;
            }
            // The depth is not tested for these marks, so a UNION or GROUP BY within parentheses
            // sets them as well.
            if (wordIs(token, u"UNION"))
                hasUnion = 1;
            else if (wordIs(token, u"INTERSECT"))
                hasIntersect = 1;
            else if (wordIs(token, u"HAVING"))
                hasHaving = 1;
            else if (wordIs(token, u"GROUP") && followedBy(tokens, u"BY"))
                hasGroupBy = 1;
            else if (rewrite && depth == 0 && !listStart && wordIs(token, u"ORDER") &&
                     followedBy(tokens, u"BY")) {
                listStart = tokens.position();
                inList = true;
                if (collected.append(u",", 1))
                    return 1;
                previousEnd = listStart;
            }
            continue;
        }

        // For DELETE FROM t WHERE CURRENT OF c1 this records position 20, length 13 and the cursor
        // name c1. If the words after WHERE do not match, the reader goes back so that an ordinary
        // condition is scanned as usual.
        if (currentOf && wordIs(token, u"WHERE")) {
            XUSIZE_T saved = tokens.position();
            XuTokenW current;
            tokens.next(current);
            if (wordIs(current, u"CURRENT") && followedBy(tokens, u"OF")) {
                XuTokenW name;
                tokens.next(name);
                if (name.type == tokenEnd) {
                    postErrorCodeMessage(kErrSqlSyntax, kMsgCurrentOfWithoutCursor);
                    return 1;
                }
                currentOfPosition = current.start;
                currentOfLength = name.start + name.length - current.start;
                cursorName.assign(name.text, name.length);
                clausesDone = true;
                continue;
            }
            tokens.rewindTo(saved);
        }
    }

    if (!rewrite || !listStart || firstFrom == XUSIZE_T(-1))
        return 0;
    // No ending word was met, so the list runs to the end of the text.
    if (inList || listEnd == 0)
        listEnd = length;
    if (!itemEmpty && closeItem())
        return 1;
    if (items == 0)
        return 0;
    // The trailing blanks keep both insertions apart from the word that follows. The text must be
    // owned before the replacements below write to it.
    if (newList.append(u" ", 1) || collected.append(u" ", 1) || ensureOwnedText())
        return 1;
    // The later part is replaced first, so that the offset of FROM in front of it is still right
    // for the insertion.
    if (replace(listStart, listEnd - listStart, newList.text, newList.length) ||
        replace(firstFrom, 0, collected.text, collected.length))
        return 1;
    // Offsets behind the insertion moved and the text may have a new buffer: the keywords, marks
    // and markers are read again from the new text.
    reclassify();
    forUpdatePosition = 0;
    // Leaving out the rewrite flag ends the recursion and keeps the column numbers from being
    // rewritten in turn.
    if (scanSelect(flags & ~kScanOrderByRewrite, nullptr))
        return 1;
    if (hiddenColumns)
        *hiddenColumns = items;
    return 0;
}

// --- copies and edits -----------------------------------------------------------------------------

int BaseSqlStringW::copyFrom(const BaseSqlStringW &other) {
    freeBuffer();
    ownsBuffer = 1;
    capacity = 0;
    if (initCopy(other.text ? other.text : u"", other.length))
        return 1;
    applicationBuffer = nullptr;
    kind = other.kind;
    objectKind = other.objectKind;
    firstKeyword = other.firstKeyword;
    secondKeyword = other.secondKeyword;
    cursorName = other.cursorName;
    // The views were copied with pointers into the other text and now move to the same offsets in
    // this one. Markers and positions are offsets and can be taken over unchanged.
    moveViews(other.text, text);
    markers.count = 0;
    for (XUSIZE_T i = 0; i < other.markers.count; ++i)
        if (markers.appendValue(other.markers.valueAt(i))) {
            reportOutOfMemory();
            return 1;
        }
    hasGroupBy = other.hasGroupBy;
    hasSeveralTables = other.hasSeveralTables;
    hasUnion = other.hasUnion;
    hasIntersect = other.hasIntersect;
    hasHaving = other.hasHaving;
    holdsSeveralStatements = other.holdsSeveralStatements;
    forUpdatePosition = other.forUpdatePosition;
    currentOfPosition = other.currentOfPosition;
    currentOfLength = other.currentOfLength;
    std::memcpy(quoteChars, other.quoteChars, sizeof(quoteChars));
    return 0;
}

int BaseSqlStringW::appendForUpdate() {
    if (ensureOwnedText())
        return 1;
    // The mark points at the blank before FOR, so cutForUpdate restores the text exactly as it
    // was.
    XUSIZE_T at = length;
    if (append(u" FOR UPDATE", 11))
        return 1;
    forUpdatePosition = at;
    // Appending may have moved the buffer, which would leave the keyword views pointing to the old
    // one.
    reclassify();
    return 0;
}

// Drops everything from the mark to the end; a mark of 0 means there is no clause. Borrowed text
// is only shortened by its length, since the terminator must not be written into the caller's
// buffer.
void BaseSqlStringW::cutForUpdate() {
    if (forUpdatePosition && forUpdatePosition <= length)
        length = forUpdatePosition;
    if (text && ownsBuffer && capacity > length)
        text[length] = 0;
}

// Copies the text to the target and lets the callback write something for each marker, numbered
// from 1. The offsets must come from a scan of the present text; they ascend, so the pieces
// between them can be copied in one pass.
int BaseSqlStringW::replaceMarkers(XuStringW *target, MarkerTextFunction markerText, int) const {
    target->length = 0;
    if (target->ensureRoom(length + 8 * markers.count + 1))
        return 1;
    XUSIZE_T from = 0;
    for (XUSIZE_T i = 0; i < markers.count; ++i) {
        XUSIZE_T at = markers.valueAt(i);
        // A marker offset past a shortened text is no longer part of it.
        if (at < from || at >= length || text[at] != u'?')
            break;
        if (appendView(*target, text + from, at - from) || markerText(target, i + 1))
            return 1;
        from = at + 1;
    }
    if (appendView(*target, text + from, length - from) || target->ensureRoom(1))
        return 1;
    // The terminator lies behind the counted length, which is why room for one more unit was
    // requested.
    target->text[target->length] = 0;
    return 0;
}

int BaseSqlStringW::removeBackQuotes() {
    if (!text || !length)
        return 0;
    // Looking first means that text without back quotes is neither copied nor read again.
    bool any = false;
    for (XUSIZE_T i = 0; i < length && !any; ++i)
        any = text[i] == 0x60;
    if (!any)
        return 0;
    if (ensureOwnedText())
        return 1;
    const char16_t none[3] = {0, 0, 0};
    // The text is compacted in place: the write offset cannot pass the read offset, and memmove
    // copes with the overlap. `a`.`b` becomes a.b and loses four units.
    XUSIZE_T out = 0;
    for (XUSIZE_T i = 0; i < length;) {
        // Comments stay whole; no quotes are recognised, so every other back quote goes.
        XUSIZE_T end = skipSqlNonCodeWithQuotes(none, text, length, i);
        if (end > i) {
            std::memmove(text + out, text + i, (end - i) * sizeof(char16_t));
            out += end - i;
            i = end;
            continue;
        }
        if (text[i] != 0x60)
            text[out++] = text[i];
        ++i;
    }
    length = out;
    if (capacity > length)
        text[length] = 0;
    // Refreshes the keyword views, which the removal displaced. Markers and clause positions are
    // not computed again here, so scanSelect has to run after this.
    reclassify();
    return 0;
}

void BaseSqlStringW::markSeveralStatements(const BaseConnection *connection) {
    XUSIZE_T position = 0;
    int32_t mode = kClauseNone;
    int32_t several = 0;
    const XuSubStringW view(text, text ? length : 0);
    // The scanner stops at each escape opening; the ';' rule is what is asked here.
    while (!several && findEscapeClause(connection, view, nullptr, &position, &mode, &several)) {
        ++position;
        mode = kClauseNone;
    }
    holdsSeveralStatements = several;
}
