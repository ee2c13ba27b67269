// The physical connect: alternate servers, connection retries and load balancing around the
// driver's connect, and the information cached once a connect succeeded.
#include <ctime>

#include "basealtsrv.h"
#include "baseconn.h"
#include "basecopt.h"
#include "basecred.h"
#include "baseerr.h"
#include "baseinfo.h"
#include "xumemory.h"
#include "xumemorybuffer.h"
#include "xunumtxt.h"
#include "xustrcmp.h"
#include "xustringw.h"
#include "xutextw.h"
#include "xuvaluep.h"

namespace {

// Opens the server link by trying candidate servers in the order a connect plan gives. One routine
// reads the list, retry and balancing options; the connect loop then reloads the connection's
// options for the chosen server, connects, and uses the posted error records to decide whether to
// go on. The error list therefore steers control and has to be emptied between attempts. After the
// link opens, server answers are condensed into fields of the connection, such as the cursor
// capability words. The shell's server index carries the rotation from one connect to the next.
constexpr const char16_t *kNoServersPlaceholder = u"abcdefghijklmnopqrstuvwxyz";

// An unsigned option that falls back to its default when it does not parse; the parse
// diagnostic is taken off again.
uint64_t unsignedOption(BaseConnection *c, XuValueParserW *parsed, const char16_t *shortName,
                        const char16_t *longName, const char16_t *defaultText, uint64_t fallback, int *failed,
                        int *given) {
    char16_t *value = nullptr;
    uint16_t source = kOptionNowhere;
    // The flag is set on failure but not cleared on success, so one flag can collect the outcome
    // of several calls.
    if (c->getOptionValue(parsed, shortName, longName, defaultText, &value, &source, 0)) {
        *failed = 1;
        return fallback;
    }
    uint64_t n = fallback;
    if (value && value[0]) {
        XuErrorList *list = currentErrorList();
        XUSIZE_T before = list ? list->count : 0;
        if (parseUInt64W(value, &n)) {
            n = fallback;
            // Discarding back to the earlier count removes just what the parse posted; older
            // records stay.
            while (list && list->count > before)
                list->discardLast();
        }
    }
    if (given)
        *given = source == kOptionFromString || source == kOptionFromIni;
    ramFree(value);
    return n;
}

// For 2500 ms the timespec is 2 s and 500,000,000 ns. When a signal interrupts nanosleep, it
// writes the remaining time back into t, so the loop sleeps only the rest.
void sleepMilliseconds(uint32_t ms) {
    timespec t{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

// A record with one of the codes on which the connect moves on to the next server. A server that
// answered with an error of its own (an authentication failure among them) ends the connect even
// when the link broke afterwards: the next server would not be asked anything different.
int failureLetsConnectGoOn() {
    // An empty or absent list gives 0, so a failure that posted no record ends the connect.
    // Records that match neither test are passed over without deciding anything.
    XuErrorList *list = currentErrorList();
    int linkFailure = 0;
    for (XUSIZE_T i = 0; list && i < list->count; ++i) {
        XuError *e = list->recordAt(i);
        if (!e || e->isWarning())
            continue;
        if (e->internalCode == kErrConnectFailed || e->internalCode == kErrCommunicationLink ||
            e->internalCode == kErrTimeout)
            linkFailure = 1;
        else if (e->nativeError != 0 && e->messageNumber == 0)
            return 0; // the server's own message (its SQLSTATE as native error)
    }
    return linkFailure;
}

void emptyErrorList() {
    if (XuErrorList *list = currentErrorList())
        list->clear();
}

// The server's entries into the parsed string (short name, long name as the alternative), braces
// around a value removed.
int setServerEntries(const BaseServerList &list, XUSIZE_T index, XuValueParserW *parsed) {
    // An index without a server yields null; the loop is then skipped and the call succeeds
    // without changing the string.
    BaseServer *server = list.server(index);
    for (XUSIZE_T i = 0; server && i < server->count; ++i) {
        const char16_t *value = server->values[i];
        if (!value)
            continue;
        const char16_t *longName = list.attributes.longNames[i];
        const char16_t *shortName = list.attributes.shortNames[i];
        XUSIZE_T n = strLenW(value);
        // "{abc}" has length 5 and becomes "abc" with length 3; "{}" becomes an empty value. A
        // lone brace stays, because at least two characters are required.
        if (n >= 2 && value[0] == u'{' && value[n - 1] == u'}') {
            ++value;
            n -= 2;
        }
        const char16_t *key = shortName ? shortName : longName;
        if (parsed->setValueN(key, strLenW(key), value, n, shortName ? longName : nullptr,
                              shortName ? strLenW(longName) : 0))
            return 1;
    }
    return 0;
}

// Both spellings have to go, or a leftover long or short key could compete with the entry set
// afterwards.
void removeServerKeys(const BaseServerList &list, XuValueParserW *parsed) {
    for (XUSIZE_T i = 0; i < list.attributes.count; ++i) {
        parsed->removeKey(list.attributes.longNames[i]);
        if (list.attributes.shortNames[i])
            parsed->removeKey(list.attributes.shortNames[i]);
    }
}

} // namespace

// On success the caller owns the text in servers and must free it; null means no list was
// configured. On failure servers is null.
int BaseConnection::readAlternateServerOptions(XuValueParserW *parsed, char16_t **servers,
                                               uint64_t *retryCount, uint64_t *retryDelay,
                                               int *loadBalancing) {
    *servers = nullptr;
    char16_t *value = nullptr;
    if (getOptionValue(parsed, u"ASRV", u"ALTERNATESERVERS", kNoServersPlaceholder, &value, nullptr, 0))
        return 1;
    // The placeholder is passed as the default, so getting it back means that the option was not
    // set. It counts as no list, as an empty value does.
    if (value && value[0] && !strEqualW(value, kNoServersPlaceholder))
        *servers = value;
    else
        ramFree(value);
    int failed = 0;
    *retryCount = unsignedOption(this, parsed, u"CRC", u"CONNECTIONRETRYCOUNT", u"0", 0, &failed, nullptr);
    *retryDelay = unsignedOption(this, parsed, u"CRD", u"CONNECTIONRETRYDELAY", u"3", 3, &failed, nullptr);
    char16_t *lb = nullptr;
    // Only the first character counts: "1" turns balancing on, while "0", "01" and an empty value
    // leave it off.
    if (!failed && getOptionValue(parsed, u"LB", u"LOADBALANCING", u"0", &lb, nullptr, 0))
        failed = 1;
    *loadBalancing = lb && lb[0] && lb[0] != u'0';
    ramFree(lb);
    if (failed) {
        ramFree(*servers);
        *servers = nullptr;
    }
    return failed;
}

// Returns 0 once a server is connected. On 1, the errors of the last attempt remain in the list,
// possibly followed by a summary record.
int BaseConnection::connectWithAlternateServers(const char16_t *servers, uint64_t retryCount,
                                                uint64_t retryDelay, int loadBalancing, const char16_t *text,
                                                SQLINTEGER length, SQLHWND window, SQLUSMALLINT completion,
                                                XuValueParserW *parsed) {
    // Completion 0 is SQL_DRIVER_NOPROMPT. Any other mode may show a dialog, which is refused
    // together with a server list or retries.
    if (completion != 0 && (servers || retryCount)) {
        postError(kMsgServerListWithPrompt);
        return 1;
    }
    BaseServerList list;
    if (list.setAttributes(getServerAttributeNames(), getServerAttributeAbbreviations(),
                           getServerAttributeDefaults()))
        return 1;
    if (servers) {
        // The primary server takes index 0 and is filled from the connection's own options before
        // the alternates are parsed. Later code relies on that index to name the primary.
        if (list.addPrimary())
            return 1;
        for (XUSIZE_T i = 0; i < list.attributes.count; ++i) {
            char16_t *value = nullptr;
            if (getOptionValue(parsed, list.attributes.shortNames[i], list.attributes.longNames[i],
                               list.attributes.defaults[i], &value, nullptr, 0))
                return 1;
            int failed = value && value[0] && list.server(0)->setValue(i, value, strLenW(value));
            ramFree(value);
            if (failed)
                return 1;
        }
        if (list.parse(servers, strLenW(servers)))
            return 1;
    }
    int failover = shell && shell->failoverRunning;
    // Without a configured list the server count is 0, and the plan then governs retries alone.
    BaseConnectPlan plan(list.serverCount(), retryCount, loadBalancing, failover,
                         shell ? &shell->nextServerIndex : nullptr);
    XUSIZE_T server = 0;
    for (;;) {
        XUSIZE_T m = 0;
        int failed = 0;
        // When the plan asks for no switch, the options already loaded are used as they stand and
        // the server index keeps its last value.
        if (plan.chooseServer(&m)) {
            server = m;
            // Switch to server m: the credentials and the data-source name survive the reset.
            XuMemoryBuffer *keptUser = userId, *keptPassword = password;
            int64_t keptUserLength = userIdLength, keptPasswordLength = passwordLength;
            char16_t *keptDsn = dataSourceName;
            // The members are detached first so that the disconnect cannot free the kept buffers.
            // Whatever it leaves in them is deleted before the kept values go back.
            userId = password = nullptr;
            dataSourceName = nullptr;
            physicalDisconnect();
            delete userId;
            delete password;
            ramFree(dataSourceName);
            userId = keptUser;
            password = keptPassword;
            userIdLength = keptUserLength;
            passwordLength = keptPasswordLength;
            dataSourceName = keptDsn;
            // The connection string given to the call, parsed afresh, with server m's entries.
            XuValueParserW *fresh = new XuValueParserW(
                XuSubStringW(text ? text : u"", text ? strLenW(text) : 0), u';', nullptr, 1);
            if (fresh) {
                fresh->setQuoteChars(0, 0, 0);
                fresh->setWordChars(u"_.()");
                // The derived key is needed just for the parse, so the stack copy is wiped
                // straight afterwards.
                char key[8];
                deriveConnectKey(connectKey, key);
                failed = fresh->parse(key);
                wipeBytes(key, sizeof key);
            }
            // The order matters: general options load first, then the server's entries go into the
            // string, and the driver reads its options last, so it sees the chosen server.
            failed = !fresh || failed || loadConnectionOptions(text, length, fresh, 0);
            if (!failed) {
                if (parsed)
                    removeServerKeys(list, fresh);
                failed = setServerEntries(list, m, fresh) || readConnectOptionsW(fresh);
            }
            delete fresh;
        }
        // A failed switch skips the connect but still goes through the error test below, like a
        // failed connect.
        if (!failed)
            failed = parsed ? promptAndConnectW(window, completion, parsed) : physicalConnect();
        if (!failed)
            break;
        if (!failureLetsConnectGoOn())
            return 1;
        BaseConnectPlan::Next next = plan.afterFailure();
        // The next server is tried at once; the retry pause applies only to the remaining outcome,
        // further down.
        if (next == BaseConnectPlan::kTryNext) {
            emptyErrorList();
            continue;
        }
        // The summary record is added behind the last server's errors. With retries but no list
        // outside failover, those errors stand alone.
        if (next == BaseConnectPlan::kExhausted) {
            if (failover) {
                XuError *e = postErrorCodeMessage(kErrCommunicationLink, kMsgAllServersFailedFailover);
                e->addTextW(servers ? servers : u"")->setSqlState("08S01");
            } else if (servers) {
                postErrorCodeMessage(kErrConnectFailed, kMsgAllServersFailed)
                    ->addTextW(servers)
                    ->setSqlState("08001");
            }
            return 1;
        }
        if (retryDelay)
            sleepMilliseconds(retryPauseMilliseconds(retryDelay));
        emptyErrorList();
    }

    // With three servers the index runs 0, 1, 2 and back to 0. The count test also prevents a
    // division by zero.
    if (failoverMode > 0 && shell && list.serverCount())
        shell->nextServerIndex = (shell->nextServerIndex + 1) % list.serverCount();
    ramFree(alternateServers);
    alternateServers = nullptr;
    ramFree(serverDescription);
    serverDescription = nullptr;
    if (servers) {
        alternateServers = dupWide(servers);
        serverDescription = list.description(server);
        if (!plan.isFirstAttempt()) {
            postWarningCodeMessage(kErrGeneralWarning, kMsgConnectedToAlternate)
                ->addText(serverDescription ? serverDescription : "");
            // The warning goes to the front, so the application reads it as the first diagnostic
            // record.
            if (XuErrorList *errors = currentErrorList())
                errors->moveLastTo(0);
        }
    }
    ramFree(serverNameString);
    serverNameString = nullptr;
    if (serverNameBehavior == 1) {
        if (servers) {
            serverNameString = list.serverNameString(server);
        } else {
            // Without a list: the driver's attributes as the connect found them.
            BaseServerList own;
            if (!own.setAttributes(getServerAttributeNames(), getServerAttributeAbbreviations(),
                                   getServerAttributeDefaults()) &&
                !own.addPrimary()) {
                // An option that cannot be read or is empty is left out of the name string; it
                // does not fail the connect.
                for (XUSIZE_T i = 0; i < own.attributes.count; ++i) {
                    char16_t *value = nullptr;
                    if (!getOptionValue(parsed, own.attributes.shortNames[i], own.attributes.longNames[i],
                                        own.attributes.defaults[i], &value, nullptr, 0) &&
                        value && value[0])
                        own.server(0)->setValue(i, value, strLenW(value));
                    ramFree(value);
                }
                serverNameString = own.serverNameString(0);
            }
        }
    }
    if (servers && parsed) {
        // The output string names the primary server.
        removeServerKeys(list, parsed);
        setServerEntries(list, 0, parsed);
    }
    if (failoverMode > 0 && shell)
        shell->standbyReady = 0;
    return 0;
}

// Buffered attributes are applied before the link opens and again while the information is cached,
// once the connected flag is set. If caching fails, the link is closed before the error is
// returned.
int BaseConnection::physicalConnect() {
    applyBufferedAttributes();
    if (openServerConnection())
        return 1;
    if (cacheConnectionInfo()) {
        closeServerConnection();
        return 1;
    }
    return 0;
}

namespace {

// One cursor capability word from SQLGetInfo's ATTRIBUTES1 and ATTRIBUTES2 answers.
uint32_t capabilityWord(uint32_t a1, uint32_t a2, uint32_t mask, int forwardOnly) {
    // A first word of 0 means the cursor type is unsupported, so no emulated bits are set for it
    // either.
    if (a1 == 0)
        return 0;
    struct Bit {
        uint32_t ca1, native, emulated;
        int forwardOnly;
    };
    // Each emulated bit is the native one shifted left by 16. With a1 0x600, a2 0, mask 0x1FE40
    // and forwardOnly 0, the native bits are 1 and 8, the other four rows give 0x360000, and the
    // missing bit 8 adds 0x400000: 0x760009.
    static const Bit bits[] = {
        {0x400, 1, 0x10000, 0}, {0x800, 2, 0x20000, 0},     {0x1000, 4, 0x40000, 0},
        {0x200, 8, 0x80000, 0}, {0x10000, 16, 0x100000, 1}, {0x40, 32, 0x200000, 1},
    };
    uint32_t word = 0;
    for (const Bit &b : bits)
        if ((mask & b.ca1) && (!forwardOnly || b.forwardOnly))
            word |= (a1 & b.ca1) ? b.native : b.emulated;
    word |= a1 & 0x180;
    if (!forwardOnly)
        word |= (a1 & 8) ? 64 : 0x400000;
    if (a2 & 0x3000)
        word |= 0x200;
    return word;
}

} // namespace

// Returns nonzero if a needed answer cannot be obtained or the long-data answer is malformed;
// fields set before that keep their new values.
int BaseConnection::cacheConnectionInfo() {
    int64_t value = 0;
    int32_t kind = 0;
    int mustFree = 0;
    auto number = [&](uint16_t type, int64_t *out) {
        if (getInfoValue(type, &value, &kind, &mustFree))
            return 1;
        // For a text, value is a pointer that may be freed here, so the result becomes 0 instead
        // of a dangling address.
        if (mustFree)
            ramFree(reinterpret_cast<void *>(value));
        *out = kind == kInfoText || kind == kInfoNotFound ? 0 : value;
        return 0;
    };
    auto textFirst = [&](uint16_t type, char16_t *first) {
        *first = 0;
        if (getInfoValue(type, &value, &kind, &mustFree))
            return 1;
        if (kind == kInfoText && value)
            *first = infoText(value)[0];
        if (mustFree)
            ramFree(reinterpret_cast<void *>(value));
        return 0;
    };
    int64_t n = 0;
    if (number(SQL_DEFAULT_TXN_ISOLATION, &n))
        return 1;
    txnIsolation = uint32_t(n);
    flags1 |= kConnected;
    if ((capabilities & kCapUnicodeAttributes) && wideEncodingMode == 1)
        wideEncodingMode = 2;

    if (getInfoValue(SQL_DBMS_NAME, &value, &kind, &mustFree))
        return 1;
    ramFree(dbmsName);
    dbmsName = kind == kInfoText && value ? dupWide(infoText(value)) : nullptr;
    if (mustFree)
        ramFree(reinterpret_cast<void *>(value));
    applyBufferedAttributes();

    int64_t a[9] = {};
    // The types are read in pairs, the first and second attribute word of one cursor type. The
    // ninth entry is not read, as the loop stops at 8.
    const uint16_t types[9] = {167, 168, 144, 145, 150, 151, 146, 147, 0};
    for (int i = 0; i < 8; ++i)
        if (number(types[i], &a[i]))
            return 1;
    uint32_t mask = positionedMask;
    cursorCapabilities[0] = capabilityWord(uint32_t(a[0]), uint32_t(a[1]), mask, 0);
    cursorCapabilities[1] = capabilityWord(uint32_t(a[2]), uint32_t(a[3]), mask, 0);
    cursorCapabilities[2] = capabilityWord(uint32_t(a[4]), uint32_t(a[5]), mask, 0);
    uint32_t forward = capabilityWord(uint32_t(a[6]), uint32_t(a[7]), mask, 1);
    // capabilityWord leaves bit 8 to this code for forward-only cursors. The emulated form is
    // granted only if another cursor type has capabilities.
    if (a[6]) {
        if (a[6] & 8)
            forward |= 64;
        else if (cursorCapabilities[0] || cursorCapabilities[1] || cursorCapabilities[2])
            forward |= 0x400000;
    }
    cursorCapabilities[3] = forward;
    // This follows the forward-only step, so a purely emulated word here does not influence it.
    // The constant equals the formula for the default mask; a mask of 0x600 gives 0x90000 |
    // 0xC00000 = 0xC90000.
    if (a[0] == 0 && (flags2 & kStaticCursor)) {
        cursorCapabilities[0] = mask == 0x1FE40
                                    ? 0xFF0000
                                    : ((mask << 15) & 0x200000) | ((mask << 4) & 0x100000) |
                                          ((mask << 10) & 0x80000) | ((mask << 6) & 0x70000) | 0xC00000;
    }
    char16_t first = 0;
    if (textFirst(SQL_DATA_SOURCE_READ_ONLY, &first))
        return 1;
    // For a read-only source the low half and 0x400000 survive, and the other emulated bits are
    // cleared: 0x760009 becomes 0x400009.
    if (first == u'Y')
        for (uint32_t &w : cursorCapabilities)
            w &= 0x40FFFF;
    if (getInfoValue(SQL_NEED_LONG_DATA_LEN, &value, &kind, &mustFree))
        return 1;
    // A missing or non-text answer becomes an empty string, which the test below rejects.
    // Lower-case "y" is accepted, lower-case "n" is not.
    const char16_t *answer = kind == kInfoText && value ? infoText(value) : u"";
    int bad = 0;
    if (answer[0] == u'N' && !answer[1])
        needLongDataLength = 0;
    else if ((answer[0] == u'Y' || answer[0] == u'y') && !answer[1])
        needLongDataLength = 1;
    else
        bad = 1;
    if (bad) {
        XuError *e = postErrorCode(kErrGeneral);
        e->appendText(" SQL_NEED_LONG_DATA_LEN returned ")->appendTextW(answer);
    }
    // The answer may point into this buffer, so it is freed only after the error text has been
    // built.
    if (mustFree)
        ramFree(reinterpret_cast<void *>(value));
    return bad;
}
