/*
 * Parses a list of alternate servers and decides which server each connection attempt goes to. The
 * attribute names are loaded first, because every server gets one value place per attribute and
 * the parser looks its keys up among them. Parsed servers sit in one owned array, from which the
 * two text builders read the values that are set. A connect plan then alternates between
 * chooseServer before an attempt and afterFailure after a failed one, until the passes run out.
 * Load balancing starts from a process-wide counter, so that successive connects begin at
 * different servers.
 */
#include "basealtsrv.h"

#include <sys/random.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unicode/uchar.h>

#include "xuerror.h"
#include "xumemory.h"
#include "xustrcmp.h"
#include "xustring.h"
#include "xustringw.h"
#include "xutextw.h"

namespace {

// Entries of a multi-string (texts ending in NUL, the list in an empty text).
XUSIZE_T countEntries(const char16_t *list) {
    // An empty text ends the list, so a name list cannot contain an empty name: "A", "B" and the
    // closing empty text count as 2.
    XUSIZE_T n = 0;
    for (const char16_t *p = list; p && *p; p += strLenW(p) + 1)
        ++n;
    return n;
}

// The index-th text of a list parallel to the names, where an entry may be empty.
const char16_t *entryAt(const char16_t *list, XUSIZE_T index) {
    if (!list)
        return nullptr;
    // Empty entries are stepped over like others, which keeps the list in line with the names.
    // There is no check for the end, so a list that is given must have an entry for every name.
    const char16_t *p = list;
    for (XUSIZE_T i = 0; i < index; ++i)
        p += strLenW(p) + 1;
    return p;
}

bool isSpace(char16_t c) { return u_isWhitespace(c) != 0; }

void skipSpaces(const char16_t *text, XUSIZE_T length, XUSIZE_T *pos) {
    while (*pos < length && isSpace(text[*pos]))
        ++*pos;
}

// Only a key ends at '='. An unquoted value may therefore contain one, as in "A=x=y", where the
// value is "x=y".
bool endsKey(char16_t c) { return c == u')' || c == u',' || c == u':' || c == u'=' || isSpace(c); }
bool endsValue(char16_t c) { return c == u')' || c == u',' || c == u':' || isSpace(c); }

int syntaxError(const char16_t *text, XUSIZE_T length, XUSIZE_T pos) {
    XuSubStringW rest(text + pos, length - pos);
    postError(kMsgServerListSyntax)->addSubStringW(rest);
    return 1;
}

// Negative means not seeded yet; nextBalanceCounter draws the seed on first use.
std::atomic<int64_t> gBalanceCounter{-1};

} // namespace

// Only the pointer arrays are freed. The texts they point to belong to the lists given to load,
// which must outlive this object.
BaseServerAttributes::~BaseServerAttributes() {
    ramFree(longNames);
    ramFree(shortNames);
    ramFree(defaults);
    ramFree(optional);
}

int BaseServerAttributes::load(const char16_t *names, const char16_t *abbreviations, const char16_t *defs) {
    XUSIZE_T n = countEntries(names);
    // The count stays 0 until all the arrays are filled, so after a failed load find matches
    // nothing.
    count = 0;
    if (n == 0)
        return 0;
    longNames = static_cast<const char16_t **>(ramAllocZero(n * sizeof(char16_t *)));
    shortNames = static_cast<const char16_t **>(ramAllocZero(n * sizeof(char16_t *)));
    defaults = static_cast<const char16_t **>(ramAllocZero(n * sizeof(char16_t *)));
    optional = static_cast<uint8_t *>(ramAllocZero(n));
    if (!longNames || !shortNames || !defaults || !optional)
        return 1;
    for (XUSIZE_T i = 0; i < n; ++i) {
        const char16_t *name = entryAt(names, i);
        // The flag is also the number of characters to skip: "*X" gives optional 1 and the long
        // name "X", while "X" gives 0 and keeps its first character.
        optional[i] = name[0] == u'*';
        longNames[i] = name + optional[i];
        const char16_t *s = entryAt(abbreviations, i);
        shortNames[i] = s && *s ? s : nullptr;
        const char16_t *d = entryAt(defs, i);
        defaults[i] = d && *d ? d : nullptr;
    }
    count = n;
    return 0;
}

XUSSIZE_T BaseServerAttributes::find(const char16_t *key, XUSIZE_T length) const {
    for (XUSIZE_T i = 0; i < count; ++i) {
        if (strEqualNoCaseNW(key, length, longNames[i]) ||
            (shortNames[i] && strEqualNoCaseNW(key, length, shortNames[i])))
            return static_cast<XUSSIZE_T>(i);
    }
    return -1;
}

BaseServer::~BaseServer() {
    for (XUSIZE_T i = 0; i < count; ++i)
        ramFree(values[i]);
    ramFree(values);
}

int BaseServer::init(XUSIZE_T attributeCount) {
    if (attributeCount == 0)
        return 0;
    values = static_cast<char16_t **>(ramAllocZero(attributeCount * sizeof(char16_t *)));
    if (!values)
        return 1;
    // Set only once the array exists, since the destructor and setValue trust the count when they
    // index values.
    count = attributeCount;
    return 0;
}

int BaseServer::setValue(XUSIZE_T index, const char16_t *value, XUSIZE_T length) {
    if (index >= count)
        return 1;
    // The copy is made before the old value is freed, so running out of memory leaves the old
    // value in place.
    char16_t *copy = dupWideN(value, length);
    if (!copy)
        return 1;
    ramFree(values[index]);
    values[index] = copy;
    return 0;
}

BaseServerList::BaseServerList() { servers.flags |= XuArray::ownsItems; }

int BaseServerList::setAttributes(const char16_t *names, const char16_t *abbreviations,
                                  const char16_t *defaults) {
    return attributes.load(names, abbreviations, defaults);
}

int BaseServerList::addPrimary() {
    BaseServer *primary = new BaseServer;
    if (!primary)
        return 1;
    // Inserting at 0 puts the primary in front of alternates that were parsed earlier and moves
    // them up by one.
    if (primary->init(attributes.count) || servers.insertAt(primary, 0)) {
        delete primary;
        return 1;
    }
    return 0;
}

// Reads one server as key=value pairs joined by ':' and leaves pos on the character after them,
// which parse then checks for ',' or ')'. Spaces are allowed around keys, values and separators.
int BaseServerList::parseServer(const char16_t *text, XUSIZE_T length, XUSIZE_T *pos, BaseServer *server) {
    for (;;) {
        skipSpaces(text, length, pos);
        XUSIZE_T keyStart = *pos;
        while (*pos < length && !endsKey(text[*pos]))
            ++*pos;
        XUSIZE_T keyLength = *pos - keyStart;
        if (keyLength == 0)
            return syntaxError(text, length, keyStart);
        XUSSIZE_T index = attributes.find(text + keyStart, keyLength);
        if (index < 0) {
            postError(kMsgServerListKey)->addSubStringW(XuSubStringW(text + keyStart, keyLength));
            return 1;
        }
        // The long and the short name of an attribute lead to the same index, so giving both for
        // one server is a duplicate too.
        if (server->values[index]) {
            postError(kMsgServerListDuplicate)->addSubStringW(XuSubStringW(text + keyStart, keyLength));
            return 1;
        }
        skipSpaces(text, length, pos);
        if (*pos >= length || text[*pos] != u'=')
            return syntaxError(text, length, *pos);
        ++*pos;
        skipSpaces(text, length, pos);
        XUSIZE_T valueStart = *pos, valueEnd;
        // Quotes let a value hold ')', ',', ':' or inner spaces. Spaces just inside the quotes are
        // trimmed, and a quote cannot be escaped, so the next one closes the value.
        if (*pos < length && text[*pos] == u'"') {
            XUSIZE_T close = *pos + 1;
            while (close < length && text[close] != u'"')
                ++close;
            if (close >= length)
                return syntaxError(text, length, *pos);
            valueStart = *pos + 1;
            valueEnd = close;
            while (valueStart < valueEnd && isSpace(text[valueStart]))
                ++valueStart;
            while (valueEnd > valueStart && isSpace(text[valueEnd - 1]))
                --valueEnd;
            *pos = close + 1;
        } else {
            while (*pos < length && !endsValue(text[*pos]))
                ++*pos;
            valueEnd = *pos;
        }
        if (server->setValue(static_cast<XUSIZE_T>(index), text + valueStart, valueEnd - valueStart))
            return 1;
        skipSpaces(text, length, pos);
        if (*pos < length && text[*pos] == u':') {
            ++*pos;
            continue;
        }
        break;
    }
    // Attributes the text did not name are settled last. A required one is an error, an optional
    // one takes its default, and an optional one without a default stays null.
    for (XUSIZE_T i = 0; i < attributes.count; ++i) {
        if (server->values[i])
            continue;
        if (!attributes.optional[i]) {
            postError(kMsgServerListMissing)->addTextW(attributes.longNames[i]);
            return 1;
        }
        if (attributes.defaults[i] &&
            server->setValue(i, attributes.defaults[i], strLenW(attributes.defaults[i])))
            return 1;
    }
    return 0;
}

int BaseServerList::parse(const char16_t *text, XUSIZE_T length) {
    if (attributes.count == 0) {
        postError(kMsgNoServerAttributes);
        return 1;
    }
    XUSIZE_T pos = 0;
    skipSpaces(text, length, &pos);
    if (pos >= length || text[pos] != u'(')
        return syntaxError(text, length, pos);
    ++pos;
    for (;;) {
        BaseServer *server = new BaseServer;
        if (!server)
            return 1;
        // The list owns the server once append succeeds. That is why a failure in parseServer
        // returns without deleting it, and why the list may hold a partly filled server after an
        // error.
        if (server->init(attributes.count) || servers.append(server)) {
            delete server;
            return 1;
        }
        if (parseServer(text, length, &pos, server))
            return 1;
        skipSpaces(text, length, &pos);
        if (pos < length && text[pos] == u',') {
            ++pos;
            continue;
        }
        if (pos < length && text[pos] == u')')
            break;
        return syntaxError(text, length, pos);
    }
    ++pos;
    // Only spaces may follow the closing parenthesis.
    skipSpaces(text, length, &pos);
    if (pos < length)
        return syntaxError(text, length, pos);
    return 0;
}

char *BaseServerList::description(XUSIZE_T index) const {
    BaseServer *s = server(index);
    XuStringW out;
    if (!s || out.allocate(64))
        return nullptr;
    int first = 1;
    for (XUSIZE_T i = 0; i < s->count; ++i) {
        // Attributes left null are skipped, so the separator depends on whether something was
        // written before and not on the index.
        if (!s->values[i])
            continue;
        if ((!first && out.appendChar(u':')) ||
            out.append(attributes.longNames[i], strLenW(attributes.longNames[i])) || out.appendChar(u'=') ||
            out.append(s->values[i], strLenW(s->values[i])))
            return nullptr;
        first = 0;
    }
    const char *narrow = out.toNarrow(XU_KIND_UTF8);
    return narrow ? dupNarrowN(narrow, std::char_traits<char>::length(narrow)) : nullptr;
}

char16_t *BaseServerList::serverNameString(XUSIZE_T index) const {
    BaseServer *s = server(index);
    XuStringW out;
    if (!s || out.allocate(64))
        return nullptr;
    int first = 1;
    for (XUSIZE_T i = 0; i < s->count; ++i) {
        if (!s->values[i])
            continue;
        const char16_t *name = attributes.shortNames[i] ? attributes.shortNames[i] : attributes.longNames[i];
        if ((!first && out.appendChar(u';')) || out.append(name, strLenW(name)) || out.appendChar(u'=') ||
            out.append(s->values[i], strLenW(s->values[i])))
            return nullptr;
        first = 0;
    }
    // A server without any value gives an empty text rather than null, which stands for failure.
    return dupWideN(out.text ? out.text : u"", out.length);
}

int64_t nextBalanceCounter(int64_t counter) {
    if (counter < 0) {
        // A private seed: reseeding rand() would change the application's own sequence.
        uint32_t seed = 0;
        if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed))
            seed = static_cast<uint32_t>(std::time(nullptr));
        // The mask keeps the seed at 31 bits and so not negative; otherwise the next call would
        // seed again.
        return static_cast<int64_t>(seed & 0x7fffffffu);
    }
    // For example, 5 becomes 9906, and 2000000000 becomes 4607, its remainder by 9973. The
    // reduction keeps the counter from growing without end.
    if (counter <= 1000000000)
        return counter + 9901;
    return counter % 9973;
}

int64_t loadBalanceCounter() { return gBalanceCounter.load(std::memory_order_relaxed); }
void storeBalanceCounter(int64_t counter) { gBalanceCounter.store(counter, std::memory_order_relaxed); }

uint32_t retryPauseMilliseconds(uint64_t delaySeconds) {
    // The limit is tested in seconds, before multiplying, so a huge delay cannot overflow: 65
    // gives 65000 and 66 already gives 65535.
    return delaySeconds <= 65 ? static_cast<uint32_t>(delaySeconds * 1000) : 65535u;
}

BaseConnectPlan::BaseConnectPlan(XUSIZE_T servers, uint64_t retries, int balancing, int inFailover,
                                 uint64_t *nextIndex)
    : serverCount(servers), retryCount(retries), loadBalancing(balancing), failover(inFailover),
      nextServerIndex(nextIndex) {
    if (loadBalancing && serverCount) {
        counter = nextBalanceCounter(loadBalanceCounter());
        storeBalanceCounter(counter);
    }
}

int BaseConnectPlan::chooseServer(XUSIZE_T *server) {
    if (serverCount == 0)
        return 0;
    if (isFirstAttempt() && !loadBalancing && !failover)
        return 0;
    XUSIZE_T m;
    // Failover goes on from the index the previous choice left behind and takes precedence over
    // load balancing. The remainder keeps the index inside the list.
    if (failover && nextServerIndex)
        m = static_cast<XUSIZE_T>(*nextServerIndex % serverCount);
    else if (loadBalancing) {
        m = static_cast<XUSIZE_T>(static_cast<uint64_t>(counter) % serverCount);
        counter += 9973;
        if (triedInPass.bitCount != serverCount)
            triedInPass.resize(serverCount); // without room the counter alone decides
        // Moves forward from the counter's pick to the first server not tried in this pass. With 3
        // servers and a counter of 9906 the pick is 0; if 0 was tried, 1 is next.
        for (XUSIZE_T probe = 0; probe < serverCount && triedInPass.test(m); ++probe)
            m = (m + 1) % serverCount;
        triedInPass.set(m);
    } else
        m = attempt;
    // Remembers the server after this one, where a later failover will begin.
    if (nextServerIndex)
        *nextServerIndex = (m + 1) % serverCount;
    *server = m;
    return 1;
}

BaseConnectPlan::Next BaseConnectPlan::afterFailure() {
    if (loadBalancing && serverCount) {
        counter = nextBalanceCounter(loadBalanceCounter());
        storeBalanceCounter(counter);
    }
    ++attempt;
    if (attempt < serverCount)
        return kTryNext;
    // The first pass is not a retry: 3 servers and a retry count of 2 allow 3 passes, or 9
    // attempts. Without a list each failed attempt ends a pass.
    ++pass;
    attempt = 0;
    // A new pass may use every server again, so the marks of the last one are removed.
    for (XUSIZE_T i = 0; i < triedInPass.bitCount; ++i)
        triedInPass.clear(i);
    return pass > retryCount ? kExhausted : kNextPass;
}
