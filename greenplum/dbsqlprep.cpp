// Preparing a statement: the choice between a server preparation and a text sent at execution,
// Parse/Describe/Sync, and the descriptions of parameters and result columns that come back.
#include <cstdlib>
#include <cstring>

#include "basechar.h"
#include "basedsc.h"
#include "basedscr.h"
#include "baseesca.h"
#include "baselit.h"
#include "dbsqlconn.h"
#include "dbsqldesc.h"
#include "dbsqlstmt.h"
#include "serverchannel.h"
#include "servermessages.h"
#include "typeinfoentry.h"
#include "xuerror.h"
#include "xumemory.h"
#include "xustring.h"

namespace {

constexpr uint32_t kOidBytea = 17;
constexpr uint32_t kOidChar = 18;
constexpr uint32_t kOidInt8 = 20;
constexpr uint32_t kOidInt2 = 21;
constexpr uint32_t kOidInt4 = 23;
constexpr uint32_t kOidText = 25;
constexpr uint32_t kOidXml = 142;
constexpr uint32_t kOidFloat4 = 700;
constexpr uint32_t kOidFloat8 = 701;
constexpr uint32_t kOidUnknown = 705;
constexpr uint32_t kOidBpchar = 1042;
constexpr uint32_t kOidVarchar = 1043;
constexpr uint32_t kOidDate = 1082;
constexpr uint32_t kOidTime = 1083;
constexpr uint32_t kOidTimestamp = 1114;
constexpr uint32_t kOidTimestampTz = 1184;
constexpr uint32_t kOidBit = 1560;
constexpr uint32_t kOidVarbit = 1562;
constexpr uint32_t kOidNumeric = 1700;

constexpr int64_t kMaxOctets = 2147483647;

// Letters of the text are folded to upper case while word is compared as it stands, so word must
// be given in capitals. The characters on both sides must not belong to an identifier: FOR is
// found in "x FOR y" but not in FORMAT or in A_FOR.
bool isKeywordAt(const char16_t *t, XUSIZE_T n, XUSIZE_T i, const char *word) {
    XUSIZE_T k = 0;
    for (; word[k]; ++k) {
        if (i + k >= n)
            return false;
        char16_t c = t[i + k];
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - 32);
        if (c != char16_t(word[k]))
            return false;
    }
    auto identifier = [](char16_t c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_';
    };
    if (i > 0 && identifier(t[i - 1]))
        return false;
    return i + k >= n || !identifier(t[i + k]);
}

// Several statements: a ';' before the end, outside quotes and comments, with something but
// blanks behind it and no CREATE PROCEDURE after it.
bool holdsSeveralStatements(const BaseConnection *c, const char16_t *t, XUSIZE_T n) {
    for (XUSIZE_T i = 0; i < n;) {
        // skipSqlNonCode gives back i itself when no quote or comment starts there, and otherwise
        // the place behind it. The loop then tests again, as another one may follow directly.
        XUSIZE_T j = skipSqlNonCode(c, t, n, i);
        if (j != i) {
            i = j;
            continue;
        }
        if (t[i] == u';') {
            XUSIZE_T k = i + 1;
            while (k < n && (t[k] == u' ' || t[k] == u'\t' || t[k] == u'\r' || t[k] == u'\n'))
                ++k;
            // A closing semicolon does not make a second statement: "select 1; " is still one.
            if (k >= n)
                return false;
            // The first semicolon with text behind it decides the answer. If CREATE and PROCEDURE,
            // separated by blanks at most, stand anywhere after it, the text counts as one
            // statement.
            for (XUSIZE_T p = k; p < n; ++p)
                if (isKeywordAt(t, n, p, "CREATE")) {
                    XUSIZE_T q = p + 6;
                    while (q < n && (t[q] == u' ' || t[q] == u'\t' || t[q] == u'\r' || t[q] == u'\n'))
                        ++q;
                    if (isKeywordAt(t, n, q, "PROCEDURE"))
                        return false;
                }
            return true;
        }
        ++i;
    }
    return false;
}

// The index of "OF" in a "FOR UPDATE OF" clause outside quotes and comments, or n.
XUSIZE_T findForUpdateOf(const BaseConnection *c, const char16_t *t, XUSIZE_T n) {
    auto skipBlanks = [&](XUSIZE_T i) {
        while (i < n && (t[i] == u' ' || t[i] == u'\t' || t[i] == u'\r' || t[i] == u'\n'))
            ++i;
        return i;
    };
    for (XUSIZE_T i = 0; i < n;) {
        XUSIZE_T j = skipSqlNonCode(c, t, n, i);
        if (j != i) {
            i = j;
            continue;
        }
        if (isKeywordAt(t, n, i, "FOR")) {
            XUSIZE_T u = skipBlanks(i + 3);
            if (isKeywordAt(t, n, u, "UPDATE")) {
                XUSIZE_T o = skipBlanks(u + 6);
                // The index is that of OF itself, so a caller that cuts there keeps the rest of
                // the clause: "select a from t for update of b" becomes "select a from t for
                // update ".
                if (isKeywordAt(t, n, o, "OF"))
                    return o;
            }
        }
        ++i;
    }
    return n;
}

// The markers of the text replaced by $1, $2, ... in order.
int numberMarkers(const BaseConnection *c, const char16_t *t, XUSIZE_T n, XuStringW *out) {
    out->length = 0;
    if (out->ensureRoom(n + 16))
        return 1;
    uint64_t number = 0;
    XUSIZE_T from = 0;
    for (;;) {
        // The search result is relative to the start it was given, hence the added from. With no
        // marker left it reaches the end of the text, and the append below then copies the tail
        // before the loop returns.
        XUSIZE_T at = from + findParameterMarker(c, t + from, n - from);
        if (out->append(t + from, at - from))
            return 1;
        if (at >= n)
            return 0;
        // Numbers start at 1, so "a=? and b=?" becomes "a=$1 and b=$2".
        if (out->appendChar(u'$') || out->appendUnsigned(++number))
            return 1;
        from = at + 1;
    }
}

// A procedure call's markers that are not sent to the server (the return value, output
// parameters) are removed with their argument separator. The number removed.
int removeUnsentMarkers(DbSqlStatement *s, const char16_t *t, XUSIZE_T n, XuStringW *out, int *removed) {
    *removed = 0;
    if (out->initCopy(t, n))
        return 1;
    uint16_t number = 0;
    XUSIZE_T from = 0;
    while (from < out->length) {
        XUSIZE_T at = from + findParameterMarker(s->connection, out->text + from, out->length - from);
        if (at >= out->length)
            break;
        ++number;
        // number counts the markers of the original text, removed ones included, and so matches
        // the slots. Markers without a slot are dropped, as is the first one of a call of kind 3,
        // its return value.
        bool keep = s->parameters.count >= number && !(s->callKind == 3 && number == 1);
        if (keep) {
            int16_t type = s->parameters.slots[number - 1].parameterType;
            keep = type == SQL_PARAM_INPUT || type == SQL_PARAM_INPUT_OUTPUT;
        }
        if (keep) {
            from = at + 1;
            continue;
        }
        // Finds what ends the argument, as that decides which separator leaves with it.
        XUSIZE_T k = at + 1;
        while (k < out->length && out->text[k] != u',' && out->text[k] != u')')
            ++k;
        XUSIZE_T start = at, end = at + 1;
        // With another argument behind it, the marker goes with the comma after it: dropping the
        // first of "f(?, ?)" leaves "f( ?)".
        if (k < out->length && out->text[k] == u',') {
            end = k + 1;
        } else {
            // The last argument takes the comma before it instead: dropping the second of "f(?,
            // ?)" leaves "f(?)". A sole argument has no comma, and just the text up to the
            // parenthesis goes.
            XUSIZE_T comma = at;
            while (comma > 0 && out->text[comma - 1] != u',' && out->text[comma - 1] != u'(')
                --comma;
            if (comma > 0 && out->text[comma - 1] == u',')
                start = comma - 1;
            end = k;
        }
        if (out->replace(start, end - start, u"", 0))
            return 1;
        ++*removed;
        // The text has closed up, so the search continues at the cut; going on from the old
        // position would pass over the markers that moved forward.
        from = start;
    }
    return 0;
}

// Types without a row are described as varchar. The callers use the result without testing it, so
// the type table has to hold a varchar row.
const TypeInfoEntry *typeRow(DbSqlConnection *c, uint32_t oid, int32_t modifier) {
    uint16_t id = typeIdForOid(oid, modifier);
    const TypeInfoEntry *row = c->typeTable.describeRow(id);
    if (!row)
        row = c->typeTable.describeRow(typeIdForOid(kOidVarchar, 0));
    return row;
}

// Both sizes start at 1 and the result is at least 1, so a code page without known sizes cannot
// turn a length into 0 when it is multiplied.
int32_t maxBytesPerChar(DbSqlStatement *s, int64_t codePage) {
    int32_t maxBytes = 1, minBytes = 1;
    s->converterCache.charSizes(codePage, &maxBytes, &minBytes);
    return maxBytes > 0 ? maxBytes : 1;
}

// Turns characters into octets with a ceiling: 20 characters of 4 bytes give 80, while 1073741823
// of them would give 4294967292 and are reported as kMaxOctets.
int64_t scaled(int64_t n, int64_t b) {
    int64_t v = n * b;
    return v > kMaxOctets || v < 0 ? kMaxOctets : v;
}

// What is posted while it lives is taken off the list again.
class DiagnosticsKept {
public:
    DiagnosticsKept() : list_(currentErrorList()), count_(list_ ? list_->count : 0) {}
    // Entries are discarded from the newest end until the old count is reached, so those posted
    // before the object existed stay. Without a current list nothing happens.
    ~DiagnosticsKept() {
        while (list_ && list_->count > count_)
            list_->discardLast();
    }

private:
    // Must stay declared before count_, whose initializer reads it.
    XuErrorList *list_;
    XUSIZE_T count_;
};

// The common way out of a failed preparation. It returns 1 so that callers can return its result
// directly, and it leaves the statement without a server name and in state -1. parsed tells
// whether the server had already accepted the Parse.
int failPrepare(DbSqlStatement *s, ServerChannel *channel, int parsed) {
    DbSqlConnection *c = s->dbConnection();
    // The server's text is posted first, before the drain reads on through the channel.
    if (channel->pendingLength)
        postServerMessages(c, kCodeGeneralError, 60, channel);
    // The connection stays usable: the reply is read to its end, and a statement the server
    // made after all is removed again so that the name is free for the next Parse.
    if (!(channel->messageType() == kMsgReadyForQuery && channel->bodyRemaining() == 0))
        channel->drainToReadyForQuery();
    channel->resultsPending = 0;
    s->setResultsComplete(1);
    if (parsed) {
        // State 1 means a statement exists on the server; it is set for the removal and replaced
        // by -1 right after.
        s->preparedNameState = 1;
        deallocateServerStatement(s);
    }
    s->serverName[0] = 0;
    s->preparedNameState = -1;
    return 1;
}

// Walks the replies in protocol order: parameter description, row description or its absence, then
// ReadyForQuery. Each step must succeed before the next is read, and every failure goes through
// failPrepare. The markers are those of the application's text, and removed those not sent to the
// server.
int readPrepareReplies(DbSqlStatement *s, ServerChannel *channel, uint16_t markers, int removed) {
    DbSqlConnection *c = s->dbConnection();
    int32_t rc;
    for (;;) {
        rc = channel->processNextMessage();
        // The call returns 0 with the pending flag set. The application's next call enters
        // prepareStatementW, sees the flag and starts this loop again.
        if (rc == kChanStillExecuting && s->isAsynchronous()) {
            s->flags1 |= BaseStatement::kAsyncPending;
            return 0;
        }
        if (!s->isReadingAhead())
            s->flags1 &= ~BaseStatement::kAsyncPending;
        if (rc)
            return failPrepare(s, channel, 0);
        if (channel->pendingNotice) {
            // Notices are posted as warnings and reading goes on, unless the channel already
            // stands at the parameter description. A result of 60 from the posting ends the
            // preparation.
            if (postServerMessages(c, kCodeGeneralWarning, 2, channel) == 60)
                return failPrepare(s, channel, 0);
            if (channel->messageType() == kMsgParameterDescription)
                break;
            continue;
        }
        if (channel->messageType() == kMsgParameterStatus) {
            channel->skipRestOfMessage();
            continue;
        }
        break;
    }
    // From here on the server has accepted the Parse, so later failures pass 1 to failPrepare to
    // have the statement removed; before this point there is none to remove.
    if (channel->messageType() != kMsgParameterDescription)
        return failPrepare(s, channel, 0);
    int16_t count = 0;
    if (channel->readInt16(&count) || count < 0)
        return failPrepare(s, channel, 1);
    s->serverParameterCount = count;
    // The server sees just the markers that were sent: a call with 3 markers of which 1 was
    // removed must come back with 2 parameters.
    if (count + removed != markers)
        return failPrepare(s, channel, 1);
    // The type numbers have to be read into the slots before describeParameters can look up their
    // rows.
    if (count + removed != 0 && (readParameterDescription(s) || describeParameters(s)))
        return failPrepare(s, channel, 1);
    rc = channel->processNextMessage();
    if (rc != kChanOk && rc != kChanRowDescription)
        return failPrepare(s, channel, 1);
    // kChanOk in place of a row description means that the statement returns no columns.
    s->resultColumns = rc == kChanRowDescription ? uint16_t(channel->columnCount) : 0;
    s->rowsAffected = -1;
    s->flags1 |= BaseStatement::kDescribed;
    if (s->resultColumns && (readRowDescription(s) || describeResultColumns(s)))
        return failPrepare(s, channel, 1);
    // Columns left from an earlier preparation would otherwise still count as this statement's.
    if (!s->resultColumns)
        s->ownColumns.count = 0;
    rc = channel->processNextMessage();
    if (rc != kChanReadyForQuery)
        return failPrepare(s, channel, 1);
    s->setResultsComplete(1);
    // The state becomes 1 only after ReadyForQuery, when the whole exchange has succeeded.
    s->preparedNameState = 1;
    // Nothing is left to read: the channel goes back to the connection.
    parkUnreadResults(s);
    // Runs after the channel was given back, because queryColumnMetadata asks for a channel and
    // sends a query of its own.
    if (s->resultColumns && s->dbConnection()->extendedColumnMetadata) {
        // Its failures only leave the metadata incomplete.
        DiagnosticsKept kept;
        queryColumnMetadata(s, s->queryText.text, s->queryText.length);
    }
    return 0;
}

// An Int32 length and that many bytes into the slot text (grown as needed, terminated); a NULL
// gives an empty text.
int readCountedText(ServerChannel *channel, SlotText *text) {
    int32_t n = 0;
    if (channel->readInt32(&n))
        return 1;
    if (n < 0) {
        if (text->text)
            text->text[0] = 0;
        text->length = 0;
        return 0;
    }
    text->length = 0;
    if (reserveSlotText(text, uint32_t(n)) || channel->readBytes(text->text, uint64_t(n)))
        return 1;
    text->length = uint32_t(n);
    // The terminator lies one byte past the length asked for, so reserveSlotText has to provide
    // that extra byte.
    text->text[n] = 0;
    return 0;
}

// A DataRow field read as text into a small buffer; 1 when it does not fit or cannot be read.
int readSmallField(ServerChannel *channel, char *buffer, uint32_t capacity, int32_t *length) {
    if (channel->readInt32(length))
        return 1;
    // A null field leaves an empty string and a length of -1, by which callers can tell it from an
    // empty value.
    if (*length < 0) {
        buffer[0] = 0;
        return 0;
    }
    // A field too long for the buffer is skipped and answered with 2, leaving the channel at the
    // next field; 1 is kept for failed reads. One byte goes to the terminator, so a buffer of 4
    // takes 3 characters.
    if (uint32_t(*length) >= capacity)
        return channel->skipBytes(uint64_t(*length)) ? 1 : 2;
    if (channel->readBytes(buffer, uint64_t(*length)))
        return 1;
    buffer[*length] = 0;
    return 0;
}

int copySlotText(SlotText *to, const SlotText *from) {
    to->length = 0;
    if (reserveSlotText(to, from->length))
        return 1;
    // An empty source may have no buffer at all, so nothing is copied from it; the target still
    // gets its terminator.
    if (from->length)
        std::memcpy(to->text, from->text, from->length);
    to->length = from->length;
    to->text[to->length] = 0;
    return 0;
}

// A '*' before the first FROM of the text (the select list may name every column).
bool starBeforeFrom(const char16_t *t, XUSIZE_T n) {
    for (XUSIZE_T i = 0; i < n; ++i) {
        // Every '*' counts, including those of count(*) and of a multiplication. Such a match
        // merely widens the metadata query to all columns of the tables, and rows that fit no slot
        // are skipped.
        if (t[i] == u'*')
            return true;
        if (isKeywordAt(t, n, i, "FROM"))
            return false;
    }
    return false;
}

} // namespace

// Asks the catalog tables for the names, nullability, default and constraint of the result
// columns, matches each row to a slot by table and attribute number, and then describes the
// columns again with what was found. Giving up before the query is sent returns 0 and leaves the
// first description in place; 1 comes only from a failed drain.
int queryColumnMetadata(DbSqlStatement *s, const char16_t *text, XUSIZE_T units) {
    ValueSlotSet *columns = &s->ownColumns;
    XuString q;
    if (q.initCopyTerminated(
            "select c.oid,a.attnum,n.nspname,c.relname,a.attname,t.typname,a.attnotnull,"
            "pg_catalog.pg_get_expr(d.adbin,d.adrelid),r.contype from ((((pg_catalog.pg_class c "
            "inner join pg_catalog.pg_namespace n on n.oid=c.relnamespace and ("))
        return 0;
    uint32_t previous = 0;
    int tables = 0;
    for (int16_t i = 0; i < columns->count; ++i) {
        uint32_t oid = columns->slots[i].tableOid;
        // Computed columns have table 0. Comparing with the previous table drops neighbouring
        // repeats only, so tables 5, 5, 7, 5 give three conditions; the repeated one does not
        // change the result.
        if (oid == 0 || oid == previous)
            continue;
        if ((tables++ && q.appendText(" or ")) || q.appendText("c.oid=") || q.appendUnsigned(oid))
            return 0;
        previous = oid;
    }
    // When no column comes from a table there is nothing to ask.
    if (!tables)
        return 0;
    if (q.appendText(")) inner join pg_catalog.pg_attribute a on (not a.attisdropped) and "))
        return 0;
    if (starBeforeFrom(text, units)) {
        // System columns have negative attribute numbers, so this takes the ordinary columns of
        // the tables.
        if (q.appendText("a.attnum>0"))
            return 0;
    } else {
        if (q.appendText("("))
            return 0;
        int16_t last = 0;
        int numbers = 0;
        for (int16_t i = 0; i < columns->count; ++i) {
            int16_t a = columns->slots[i].attributeNumber;
            if (a == 0 || a == last)
                continue;
            if ((numbers++ && q.appendText(" or ")) || q.appendText("a.attnum=") ||
                q.appendUnsigned(uint64_t(a)))
                return 0;
            last = a;
        }
        // An empty pair of parentheses would be a syntax error, so a list without numbers becomes
        // a condition that selects nothing.
        if (!numbers && q.appendText("false"))
            return 0;
        if (q.appendText(")"))
            return 0;
    }
    // Defaults and constraints are joined from the left, so columns without them still give a row,
    // with nulls. Comparing conkey with an array of one number picks the constraints on that
    // column alone.
    if (q.appendText(
            " and a.attrelid=c.oid) inner join pg_catalog.pg_type t on t.oid=a.atttypid) left outer join "
            "pg_attrdef d on a.atthasdef and d.adrelid=a.attrelid and d.adnum=a.attnum)"
            " left outer join pg_constraint r on r.conrelid=a.attrelid and r.conkey=array[a.attnum]"))
        return 0;

    DbSqlConnection *c = s->dbConnection();
    ServerChannel *channel = channelForStatement(c, s);
    if (!channel || channel->sendQueryMessageNarrow(q.text, q.length))
        return 0;
    int32_t rc = channel->processNextMessage();
    int matched = 0;
    if (rc == kChanRowDescription) {
        // The headings are not needed: the fields below are read by position, so their order must
        // follow the select list above.
        channel->skipRestOfMessage();
        for (;;) {
            rc = channel->processNextMessage();
            // Other messages that arrive with kChanOk are passed over. Any other result ends the
            // loop and stays in rc, which is tested for CommandComplete afterwards.
            if (rc != kChanOk || channel->messageType() != kMsgDataRow) {
                if (rc == kChanOk)
                    continue;
                break;
            }
            char number[24];
            int32_t n = 0;
            if (readSmallField(channel, number, sizeof number, &n))
                break;
            uint32_t tableOid = uint32_t(std::strtoul(number, nullptr, 10));
            if (readSmallField(channel, number, sizeof number, &n))
                break;
            int16_t attribute = int16_t(std::strtol(number, nullptr, 10));
            ValueSlot *slot = nullptr;
            // The first slot with this table and attribute takes the row. A column selected twice
            // is completed after the loop.
            for (int16_t i = 0; i < columns->count && !slot; ++i)
                if (columns->slots[i].tableOid == tableOid && columns->slots[i].attributeNumber == attribute)
                    slot = &columns->slots[i];
            // A query for all columns also returns ones that the statement did not select.
            if (!slot) {
                channel->skipRestOfMessage();
                continue;
            }
            // These four fields have to be read in the order nspname, relname, attname, typname,
            // because the channel only moves forward.
            if (readCountedText(channel, &slot->schemaName) || readCountedText(channel, &slot->tableName) ||
                readCountedText(channel, &slot->baseColumnName) || readCountedText(channel, &slot->typeName))
                break;
            char flag[4];
            if (readSmallField(channel, flag, sizeof flag, &n) || n != 1) {
                channel->skipRestOfMessage();
                continue;
            }
            ++matched;
            // The two lowest bits hold the nullability and are cleared before one is set. The
            // field is attnotnull, so 'f' means that nulls are allowed.
            slot->metadataFlags =
                uint16_t((slot->metadataFlags & ~3u) | (flag[0] == 'f' ? kSlotNullable : kSlotNotNull));
            // Only the default's first word matters: a sequence's nextval.
            char start[8] = {};
            if (channel->readInt32(&n))
                break;
            // At most 7 bytes are kept and the rest is skipped: of a 30-byte default, 7 are read
            // and 23 passed over. A null default reads nothing and clears the sequence flag.
            uint64_t head = n > 7 ? 7 : n > 0 ? uint64_t(n) : 0;
            if (channel->readBytes(start, head) || (n > 7 && channel->skipBytes(uint64_t(n) - 7)))
                break;
            if (head == 7 && std::memcmp(start, "nextval", 7) == 0)
                slot->metadataFlags |= kSlotSequenceDefault;
            else
                slot->metadataFlags &= uint16_t(~kSlotSequenceDefault);
            // A result of 2 is no reason to stop, since the field has then been skipped; just a
            // failed read leaves the loop.
            if (readSmallField(channel, flag, sizeof flag, &n) == 1)
                break;
            if (n == 1 && flag[0] == 'u')
                slot->metadataFlags |= kSlotUnique;
            else
                slot->metadataFlags &= uint16_t(~kSlotUnique);
            channel->skipRestOfMessage();
        }
    }
    // Repeats are filled in only when the rows arrived in full. Breaking off inside a row leaves
    // rc at kChanOk, so this part is passed by.
    if (rc == kChanCommandComplete) {
        int computed = 0;
        for (int16_t i = 0; i < columns->count; ++i)
            computed += columns->slots[i].attributeNumber == 0;
        // Columns that are neither matched nor computed point to a repeated column: for "select a,
        // a, 1" one is matched and one computed, and 2 differs from 3.
        if (matched + computed != columns->count) {
            // A column selected twice: the later ones take the first one's description.
            for (int16_t i = 1; i < columns->count; ++i) {
                ValueSlot *later = &columns->slots[i];
                for (int16_t j = 0; j < i; ++j) {
                    ValueSlot *first = &columns->slots[j];
                    // Attribute 0 marks a computed column, and two of those are not the same
                    // column.
                    if (first->tableOid != later->tableOid ||
                        first->attributeNumber != later->attributeNumber || later->attributeNumber == 0)
                        continue;
                    if (copySlotText(&later->schemaName, &first->schemaName) ||
                        copySlotText(&later->tableName, &first->tableName) ||
                        copySlotText(&later->baseColumnName, &first->baseColumnName) ||
                        copySlotText(&later->typeName, &first->typeName))
                        break;
                    later->metadataFlags = first->metadataFlags;
                    break;
                }
            }
        }
    }
    // Carries the new names and flags from the slots into the result descriptor. It runs however
    // the loop ended, so rows matched before a failure still count.
    describeResultColumns(s);
    // Whatever the loop left unread is taken off the channel before it is given back.
    int answer = channel->drainToReadyForQuery() ? 1 : 0;
    channel->resultsPending = 0;
    s->setResultsComplete(1);
    parkUnreadResults(s);
    return answer;
}

// Chooses the form in which a value of this server type is held. Without binary transfer, and for
// types not listed, that is text; callers refine the text class for bytea and bit types
// themselves.
uint32_t resultFormatForOid(DbSqlStatement *, uint32_t typeOid, DbSqlConnection *connection,
                            int32_t typeModifier) {
    if (!connection || !connection->binaryTransfer)
        return kValueText;
    switch (typeOid) {
    case kOidInt8:
        return kValueInt64;
    case kOidInt2:
        return kValueInt16;
    case kOidInt4:
        return kValueInt32;
    case kOidFloat4:
        return kValueFloat;
    case kOidFloat8:
        return kValueDouble;
    case kOidBytea:
    case kOidVarbit:
        return kValueRaw;
    case kOidXml:
        return connection->xmlDescribeType == -4 ? kValueRaw : kValueText;
    case kOidBit:
        // A bit column of length 1 stays text; only longer ones are raw bytes.
        return typeModifier > 1 ? kValueRaw : kValueText;
    default:
        return kValueText;
    }
}

// Ends in one of several ways, all returning 0: replies still pending, literal mode, a procedure
// call left for execution (state 0), a text to be sent as it is at execution, or a statement
// prepared on the server (state 1). The order of the tests matters, as each way out assumes that
// the earlier ones did not apply. A negative length means terminated text.
int DbSqlStatement::prepareStatementW(const char16_t *text, int64_t length) {
    DbSqlConnection *c = dbConnection();
    uint16_t m = parameterMarkers;
    // A call made while replies are pending continues reading them and ignores its text; the
    // marker counts come from the statement, where the first call left them.
    if (flags1 & kAsyncPending) {
        ServerChannel *channel = statementChannel();
        if (!channel) {
            flags1 &= ~kAsyncPending;
            return 1;
        }
        return readPrepareReplies(this, channel, m, removedMarkers);
    }
    if (!text)
        text = u"";
    XUSIZE_T n = 0;
    if (length < 0) {
        while (text[n])
            ++n;
    } else {
        n = XUSIZE_T(length);
    }
    // A prepare of the same statement again: what the last one left is cleared first.
    if (holdsUnreadReplies() && drainPendingResults())
        return 1;
    // The old statement is removed after the drain, since its name is used again by the Parse
    // below.
    if (serverName[0] && preparedNameState == 1) {
        if (deallocateServerStatement(this))
            return 1;
        preparedNameState = -1;
    }
    // When the statement's own text is passed back in, it is already in place and copying it onto
    // itself is avoided.
    if (queryText.text != text && queryText.initCopy(text, n))
        return 1;
    savedText.length = 0;
    removedMarkers = 0;

    int select = statementKind == kStmtSelect;
    int several = holdsSeveralStatements(c, queryText.text, queryText.length);
    int k = keysetState;
    if (attributes[kAttrCursorType] == SQL_CURSOR_KEYSET_DRIVEN) {
        // Keyset-driven cursors are not built: the statement runs with a static cursor, and the
        // execution tells the application so.
        k = 5;
        attributes[kAttrCursorType] = SQL_CURSOR_STATIC;
        keysetState = 5;
    }

    // The text ends before OF from here on. Without such a clause the index equals the length and
    // nothing changes.
    XUSIZE_T of = findForUpdateOf(c, queryText.text, queryText.length);
    if (of < queryText.length)
        queryText.length = of;

    literalMode = 0;
    // A direct execution with markers can do without a server statement if each value can be
    // written as a literal. sendParameterValue then puts the values into the text.
    if (runningApi == kApiExecDirect && m > 0 && preparedNameState == -1) {
        // The first marker of a call of kind 3 is the return value, so checking starts at 2.
        uint16_t first = callKind == 3 ? 2 : 1;
        bool literal = true;
        // Parameters without a record do not stand against literals, and without a descriptor the
        // loop does not run, which leaves literal mode chosen.
        for (uint16_t i = first; ipd && i <= m && literal; ++i) {
            auto *r = static_cast<BaseIPDRecord *>(ipd->record(i));
            if (!r)
                continue;
            switch (r->type) {
            case SQL_LONGVARCHAR:
            case SQL_LONGVARBINARY:
            case SQL_WLONGVARCHAR:
            case SQL_BINARY:
            case SQL_VARBINARY:
            case SQL_BIT:
            case SQL_REAL:
            case SQL_FLOAT:
            case SQL_DOUBLE:
                literal = false;
                break;
            default:
                break;
            }
            // Output values have to come back from the server, which a literal in the text cannot
            // provide.
            if (r->parameterType == SQL_PARAM_OUTPUT || r->parameterType == SQL_PARAM_INPUT_OUTPUT)
                literal = false;
        }
        if (literal) {
            // The return value is no input, so sendParameterValue takes it past the substitution
            // and needs a slot for it.
            if (callKind == 3 && ensureParameterSlots(this, 1))
                return 1;
            literalMode = 1;
            return 0;
        }
    }
    // The slots are created now so that sendParameterValue can park the application's values in
    // them. When this method is called again in state 0, the test fails and the call goes on to
    // its Parse.
    if (preparedNameState == -1 && callKind && m > 0) {
        if (ensureParameterSlots(this, m))
            return 1;
        preparedNameState = 0;
        return 0;
    }

    XuStringW parseText;
    const char16_t *toParse = queryText.text;
    XUSIZE_T parseUnits = queryText.length;
    if (m == 0) {
        // Without markers, a server preparation is made mainly for what it describes. A directly
        // executed INSERT goes without one, while a directly executed SELECT gets one if extended
        // column metadata is wanted. Several statements cannot share one Parse, so they are sent
        // as text unless the keyset condition holds.
        int noServerPrepare = textOrigin == kOriginCatalog ||
                              ((!c->keysetCursorOptions || k != 1) &&
                               (several || (runningApi == kApiExecDirect &&
                                            (!c->extendedColumnMetadata || !select || callKind))));
        if (noServerPrepare) {
            uint64_t maxRows = attributes[kAttrMaxRows];
            // The row limit is written into the text, so with a limit of 100 "select a from t"
            // becomes "select a from t LIMIT 100". savedText keeps the text without it; a limit of
            // 0 means none.
            if (maxRows && select && !several) {
                if (savedText.initCopy(queryText.text, queryText.length) || queryText.append(u" LIMIT ", 7) ||
                    queryText.appendUnsigned(maxRows))
                    return 1;
            }
            return 0;
        }
    } else {
        int removed = 0;
        XuStringW working;
        const char16_t *source = queryText.text;
        XUSIZE_T units = queryText.length;
        if (callKind) {
            if (removeUnsentMarkers(this, queryText.text, queryText.length, &working, &removed))
                return 1;
            source = working.text;
            units = working.length;
        }
        removedMarkers = int16_t(removed);
        // Numbering follows the removal, so that the markers which remain get consecutive numbers;
        // numbering first would leave gaps the server counts as parameters.
        if (numberMarkers(c, source, units, &parseText))
            return 1;
        toParse = parseText.text;
        parseUnits = parseText.length;
    }

    ServerChannel *channel = channelForStatement(c, this);
    if (!channel)
        return 1;
    // A first character other than 0 marks the name as in use, which is what the test for an old
    // statement above relies on. A failed send clears it again.
    serverName[0] = 'S';
    if (channel->sendParseDescribeSync(toParse, parseUnits, serverName, serverNameLength, c->converters())) {
        postServerMessages(c, kCodeGeneralError, 60, channel);
        serverName[0] = 0;
        return 1;
    }
    // The replies are left for the next call, which enters at the top of this method. Direct
    // executions and calls prepared at execution go straight on to reading them.
    if (isAsynchronous() && preparedNameState != 0 && runningApi != kApiExecDirect) {
        setResultsComplete(0);
        flags1 |= kAsyncPending;
        return 0;
    }
    return readPrepareReplies(this, channel, m, removedMarkers);
}

// --- parameter descriptions ------------------------------------------------------------------------

int readParameterDescription(DbSqlStatement *s) {
    uint16_t m = s->parameterMarkers;
    if (ensureParameterSlots(s, m))
        return 1;
    ServerChannel *channel = s->statementChannel();
    if (s->callKind && s->ipd && s->ipd->count() < m)
        return 0;
    // Output parameters were not sent, so the server's list is shorter than the slots. With the
    // second of three parameters an output, its two types go to slots 1 and 3.
    int16_t left = s->serverParameterCount;
    for (uint16_t j = 0; j < m; ++j) {
        ValueSlot *slot = &s->parameters.slots[j];
        if (s->callKind && s->ipd) {
            auto *r = static_cast<BaseIPDRecord *>(s->ipd->record(j + 1));
            if (r && r->parameterType == SQL_PARAM_OUTPUT)
                continue;
        }
        // Slots beyond the server's list keep the type they have.
        if (left <= 0)
            continue;
        int32_t oid = 0;
        if (channel->readInt32(&oid))
            return 1;
        slot->typeOid = uint32_t(oid);
        --left;
    }
    return 0;
}

int describeParameters(DbSqlStatement *s) {
    DbSqlConnection *c = s->dbConnection();
    uint16_t m = s->parameterMarkers;
    uint16_t records = uint16_t(m + (s->callKind == 3 ? 1 : 0));
    if (s->ensureDescribedParameterCount(records))
        return 1;
    for (uint16_t n = 1; n <= m && n <= uint16_t(s->parameters.count); ++n) {
        ValueSlot *slot = &s->parameters.slots[n - 1];
        const TypeInfoEntry *row = typeRow(c, slot->typeOid, 0);
        // A positive modifier takes precedence over the type's general size. The result also
        // serves as the modifier for the class below, where a bit type longer than 1 becomes raw.
        slot->size = slot->typeModifier > 0 ? uint32_t(slot->typeModifier) : row->columnSize;
        slot->sqlType = row->sqlType;
        slot->valueClass = resultFormatForOid(s, slot->typeOid, c, int32_t(slot->size));
        // 0 and -1 mean undecided to sendParameterValue, which therefore chooses the parameter's
        // form anew after each description.
        slot->typeLength = 0;
        slot->formatCode = -1;
        // Without binary transfer the class is text for every type. Bytes and bit strings are
        // nevertheless given a class of their own, since they have to be converted as bytes.
        if (slot->valueClass == kValueText) {
            if (slot->typeOid == kOidBytea || slot->typeOid == kOidVarbit)
                slot->valueClass = kValueRaw;
            else if (slot->typeOid == kOidBit)
                slot->valueClass = slot->size <= 1 ? kValueBit : kValueRaw;
        }
        if (!s->describedIpd)
            continue;
        auto *r = static_cast<BaseIPDRecord *>(s->describedIpd->record(n));
        if (!r)
            continue;
        r->length = slot->size;
        r->nullable = (slot->metadataFlags & kSlotNullable) ? SQL_NO_NULLS : SQL_NULLABLE;
        if (slot->metadataFlags & (1u << 5))
            r->flags |= BaseRecord::kUnsigned;
        r->type = row->sqlType;
        if (r->setTypeName(row->typeName))
            return 1;
        // The field has 16 bits, so larger sizes are held at 32767 instead of wrapping to a
        // negative number.
        r->precision = int16_t(row->columnSize > 32767 ? 32767 : row->columnSize);
        r->scale = int16_t(row->minimumScale);
    }
    return 0;
}

// --- result columns --------------------------------------------------------------------------------

namespace {

// Protocol integers come with the high byte first: 00 00 00 17 in hexadecimal is 23. The bytes are
// widened as unsigned before the shift, so a set top bit is no overflow, and FF FF FF FF becomes
// -1.
int32_t bigEndian32(const uint8_t *p) {
    return int32_t((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
}
int16_t bigEndian16(const uint8_t *p) { return int16_t((uint16_t(p[0]) << 8) | p[1]); }

void setFieldDescription(DbSqlStatement *s, ValueSlot *slot, int32_t tableOid, int16_t attribute,
                         int32_t typeOid, int16_t typeLength, int32_t modifier, int16_t format) {
    slot->tableOid = uint32_t(tableOid);
    slot->attributeNumber = attribute;
    slot->typeOid = uint32_t(typeOid);
    slot->typeLength = typeLength;
    // The server adds 4 to the modifier of most types: varchar(20) arrives as 24, and
    // numeric(10,2) as 655366, leaving 655362 = 10 * 65536 + 2. Bit types carry their plain
    // length, and -1 for no modifier passes unchanged.
    if (modifier > 4 && slot->typeOid != kOidBit && slot->typeOid != kOidVarbit)
        modifier -= 4;
    slot->typeModifier = modifier;
    slot->formatCode = format;
    // A field announced in text format is text whatever its type; the type decides the class only
    // for binary format.
    slot->valueClass =
        format != 0 ? resultFormatForOid(s, slot->typeOid, s->dbConnection(), modifier) : kValueText;
    // The row description does not carry these names and flags. Clearing them keeps a reused slot
    // from showing those of an earlier column until the metadata query fills them.
    slot->tableName.length = slot->schemaName.length = 0;
    slot->baseColumnName.length = slot->typeName.length = 0;
    slot->metadataFlags = 0;
    slot->nullFlag = 0;
    slot->size = 0;
}

int setFieldName(ValueSlot *slot, const char *name, uint32_t n) {
    slot->columnName.length = 0;
    if (reserveSlotText(&slot->columnName, n))
        return 1;
    std::memcpy(slot->columnName.text, name, n);
    slot->columnName.length = n;
    slot->columnName.text[n] = 0;
    return 0;
}

// The whole message is in the buffer: its fields are read where they lie. 0, 1 after out of
// memory, 2 when the message is too short for its fields.
int readDescriptionInPlace(DbSqlStatement *s, const uint8_t *p, uint64_t n, int16_t count) {
    const uint8_t *end = p + n;
    for (int16_t i = 0; i < count; ++i) {
        const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(p, 0, size_t(end - p)));
        // The fixed part after the name takes 18 bytes: 4 + 2 + 4 + 2 + 4 + 2. Testing for it here
        // makes the unchecked reads below stay inside the message.
        if (!nul || end - (nul + 1) < 18)
            return 2;
        ValueSlot *slot = &s->ownColumns.slots[i];
        if (setFieldName(slot, reinterpret_cast<const char *>(p), uint32_t(nul - p)))
            return 1;
        const uint8_t *f = nul + 1;
        // The offsets follow the message: table at 0, attribute at 4, type at 6, type length at
        // 10, modifier at 12, format at 16.
        setFieldDescription(s, slot, bigEndian32(f), bigEndian16(f + 4), bigEndian32(f + 6),
                            bigEndian16(f + 10), bigEndian32(f + 12), bigEndian16(f + 16));
        p = f + 18;
    }
    return 0;
}

} // namespace

int readRowDescription(DbSqlStatement *s) {
    ServerChannel *channel = s->statementChannel();
    int16_t count = channel->columnCount;
    s->textResultColumnCount = -1;
    if (count < 0 || ensureColumnSlots(s, uint16_t(count)))
        return 1;
    uint64_t body = channel->bodyRemaining();
    // The first comparison keeps the unsigned subtraction from wrapping. If the rest of the
    // message is already held, the fields are read in the buffer; otherwise they are taken from
    // the channel one at a time below.
    if (channel->bytesHeld() >= channel->position() && channel->bytesHeld() - channel->position() >= body) {
        const uint8_t *data = nullptr;
        uint64_t got = 0;
        if (channel->peekBytes(body, &data, &got) == 0 && got == body) {
            int rc = readDescriptionInPlace(s, data, body, count);
            if (rc == 1)
                return 1;
            if (rc == 0)
                return 0;
            goto malformed;
        }
        goto malformed;
    }
    {
        char name[2049];
        for (int16_t i = 0; i < count; ++i) {
            ValueSlot *slot = &s->ownColumns.slots[i];
            slot->columnName.length = 0;
            // A name may be longer than the buffer, so it is collected in pieces until one ends
            // with the terminator.
            for (;;) {
                uint64_t got = 0;
                if (channel->readCString(name, sizeof name - 1, &got) || got == 0)
                    goto malformed;
                // got includes the terminator: for "id" it is 3, and 2 bytes are added. A piece
                // without a terminator is added whole and the loop reads on.
                int ended = name[got - 1] == 0;
                uint32_t add = uint32_t(ended ? got - 1 : got);
                if (reserveSlotText(&slot->columnName, slot->columnName.length + add))
                    return 1;
                std::memcpy(slot->columnName.text + slot->columnName.length, name, add);
                slot->columnName.length += add;
                slot->columnName.text[slot->columnName.length] = 0;
                if (ended)
                    break;
            }
            int32_t tableOid = 0, typeOid = 0, modifier = 0;
            int16_t attribute = 0, typeLength = 0, format = 0;
            if (channel->bodyRemaining() < 18)
                goto malformed;
            if (channel->readInt32(&tableOid) || channel->readInt16(&attribute) ||
                channel->readInt32(&typeOid) || channel->readInt16(&typeLength) ||
                channel->readInt32(&modifier) || channel->readInt16(&format))
                goto malformed;
            setFieldDescription(s, slot, tableOid, attribute, typeOid, typeLength, modifier, format);
        }
    }
    return 0;
malformed:
    postErrorCode(kErrInvalidLength)->appendText(" Metadata length > Message total");
    return 1;
}

// Turns the column slots into records of the result descriptor. It may run twice for one
// preparation, after the row description and again after the metadata query, so it sets each field
// afresh and releases the names it replaces. Without a descriptor it does nothing.
int describeResultColumns(DbSqlStatement *s) {
    DbSqlConnection *c = s->dbConnection();
    uint16_t count = uint16_t(s->ownColumns.count);
    if (s->ensureRecordCounts(count, 1))
        return 1;
    if (!s->ird)
        return 0;
    BaseTextPages pages;
    pages.converters = c->converterSet;
    int32_t clientMaxBytes = maxBytesPerChar(s, c->clientEncoding);
    for (uint16_t i = 0; i < count; ++i) {
        ValueSlot *slot = &s->ownColumns.slots[i];
        auto *r = static_cast<BaseIRDRecord *>(s->ird->record(i + 1));
        if (!r)
            continue;
        uint16_t meta = slot->metadataFlags;
        r->nullable = (meta & kSlotNullable)  ? SQL_NULLABLE
                      : (meta & kSlotNotNull) ? SQL_NO_NULLS
                                              : SQL_NULLABLE_UNKNOWN;
        // A column counts as auto-unique only if it has both a sequence default and a unique
        // constraint, either of which alone guarantees too little.
        bool autoUnique = (meta & kSlotSequenceDefault) && (meta & kSlotUnique);
        if (auto *d = dynamic_cast<DbSqlIRDRecord *>(r))
            d->typeOid = slot->typeOid;
        const TypeInfoEntry *row = typeRow(c, slot->typeOid, slot->typeModifier);
        // The record's former type strings are released before the pointers change, because the
        // new ones belong to the type table and are shared by its users.
        r->releaseTypeInfo();
        r->typeInfo = row;
        r->typeName = row->typeName;
        r->literalPrefix = row->literalPrefix;
        r->literalSuffix = row->literalSuffix;
        r->type = row->sqlType;
        r->searchable = int16_t(row->searchable);
        r->flags = uint16_t(row->flags | (autoUnique ? BaseRecord::kAutoUnique : 0));
        r->datetimeIntervalCode = 0;
        r->scale = 0;
        // This size is general; for a numeric the modifier packs precision and scale together, and
        // the case below replaces the values derived from it.
        int64_t size = slot->typeModifier > 0 ? slot->typeModifier : int64_t(row->columnSize);
        slot->size = uint32_t(size);
        r->length = size;
        r->precision = int16_t(size > 32767 ? 32767 : size);
        r->updatable = SQL_ATTR_READWRITE_UNKNOWN;
        if (slot->formatCode == 1 && slot->typeLength > 0) {
            r->length = slot->typeLength;
        } else if (slot->formatCode == 0 && slot->valueClass == kValueText) {
            if (slot->typeOid == kOidBytea || slot->typeOid == kOidVarbit)
                slot->valueClass = kValueRaw;
            else if (slot->typeOid == kOidBit)
                slot->valueClass = slot->size <= 1 ? kValueBit : kValueRaw;
        }
        r->codePage = c->clientEncoding;
        char16_t *wide = nullptr;
        XUSIZE_T units = 0;
        if (codePageToWide(&pages, c->clientEncoding, slot->columnName.text ? slot->columnName.text : "",
                           XUSSIZE_T(slot->columnName.length), &wide, &units))
            return 1;
        // The old name is released only after the conversion has succeeded; the record then owns
        // the new one, which nameBorrowed = 0 records.
        r->clearName();
        r->name = wide;
        r->nameBorrowed = 0;
        // An expression has no table column behind it and so cannot be updated.
        if (slot->attributeNumber == 0)
            r->updatable = SQL_ATTR_READONLY;
        if (slot->tableName.length) {
            char16_t *table = nullptr;
            if (codePageToWide(&pages, c->clientEncoding, slot->tableName.text,
                               XUSSIZE_T(slot->tableName.length), &table, &units))
                return 1;
            // A borrowed name belongs to someone else and must not be freed; an owned one would
            // leak on the second run.
            if (!r->tableNameBorrowed)
                ramFree(r->tableName);
            r->tableName = table;
            r->tableNameBorrowed = 0;
        }
        if (slot->schemaName.length) {
            char16_t *schema = nullptr;
            if (codePageToWide(&pages, c->clientEncoding, slot->schemaName.text,
                               XUSSIZE_T(slot->schemaName.length), &schema, &units))
                return 1;
            if (!r->catalogNameBorrowed)
                ramFree(r->catalogName);
            r->catalogName = schema;
            r->catalogNameBorrowed = 0;
        }

        int64_t b = 1;
        bool wideType = r->type == SQL_WCHAR || r->type == SQL_WVARCHAR || r->type == SQL_WLONGVARCHAR;
        int64_t wideBytes = s->wideCodePage == 1014 ? 2 : 3;
        // b is the number of octets counted for a character. With setting 1 and a client encoding
        // of up to 4 bytes, a varchar(20) that is not a wide type gives 80; with the default
        // setting it gives 20.
        switch (c->octetSizeCalculation) {
        case 1:
            b = wideType ? wideBytes : clientMaxBytes;
            break;
        case 2:
            b = wideBytes;
            break;
        case 3:
            b = clientMaxBytes;
            break;
        default:
            b = 1;
        }
        r->octetLength = size;
        switch (slot->typeOid) {
        case kOidDate:
            r->datetimeIntervalCode = SQL_CODE_DATE;
            break;
        case kOidTime:
            r->precision = int16_t(row->columnSize);
            r->scale = int16_t(row->maximumScale);
            r->datetimeIntervalCode = SQL_CODE_TIME;
            break;
        case kOidTimestamp:
        case kOidTimestampTz:
            r->precision = int16_t(row->columnSize);
            r->scale = int16_t(row->maximumScale);
            r->datetimeIntervalCode = SQL_CODE_TIMESTAMP;
            break;
        case kOidNumeric: {
            int64_t p, sc;
            if (slot->typeModifier > 0) {
                // After the 4 was taken off, 655362 splits into precision 10 and scale 2.
                p = slot->typeModifier / 65536;
                sc = slot->typeModifier % 65536;
            } else {
                p = size;
                sc = 0;
            }
            int64_t uncapped = p;
            // The scale is lowered with the precision, as it may not exceed it: numeric(38,30)
            // under a limit of 28 becomes 28 and 28, while length keeps the 38.
            if (p > c->maxNumericPrecision) {
                p = c->maxNumericPrecision;
                if (sc > p)
                    sc = p;
            }
            // The text form needs a place for the sign and, with a scale, one for the decimal
            // point: numeric(10,2) gives 12.
            slot->size = uint32_t(p + 1 + (sc > 0 ? 1 : 0));
            r->precision = int16_t(p);
            r->scale = int16_t(sc);
            r->length = uncapped;
            r->octetLength = slot->size;
            break;
        }
        case kOidVarchar:
            // The octet length follows the limited length, so that the two stay in step; the char
            // types below do the same with their own limit.
            if (size > c->maxVarcharSize) {
                r->length = c->maxVarcharSize;
                r->octetLength = scaled(c->maxVarcharSize, b);
            } else {
                r->octetLength = scaled(size, b);
            }
            break;
        case kOidBpchar:
        case kOidChar:
            if (size > c->maxCharSize) {
                r->length = c->maxCharSize;
                r->octetLength = scaled(c->maxCharSize, b);
            } else {
                r->octetLength = scaled(size, b);
            }
            break;
        case kOidText:
            // Uses the same setting and the same bound as describeParameter, so a text column and
            // a text parameter are described alike.
            if (c->describeTextAsVarchar) {
                int64_t l = c->maxVarcharSize < 10485760 ? c->maxVarcharSize : 10485760;
                r->type = SQL_VARCHAR;
                r->length = l;
                r->octetLength = scaled(l, b);
            } else if (size > c->maxLongVarcharSize) {
                r->length = c->maxLongVarcharSize;
                r->octetLength = scaled(c->maxLongVarcharSize, b);
            } else {
                r->octetLength = scaled(size, b);
            }
            break;
        case kOidXml:
            r->octetLength = scaled(size, b);
            break;
        case kOidUnknown:
            if (r->type == SQL_VARCHAR && size > c->maxVarcharSize)
                r->length = c->maxVarcharSize;
            break;
        default:
            break;
        }
        // Sizes from the type row are cast to 16 bits above and may turn negative: 40000 becomes
        // -25536 and is reported as 32767.
        if (r->precision < 0)
            r->precision = 32767;
    }
    return 0;
}
