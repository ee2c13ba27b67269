/*
 * Sets, checks, reads and replays connection attributes. A value set on the shell is only buffered
 * there, while one set on the physical connection is applied at once if connected and recorded as
 * an event either way. Changes run through changeAttribute, which guards the transaction rules,
 * and then setAttribute, which stores the value or checks it as a statement default.
 * applyPendingSettings replays the shell's buffer first and the events after it, limited to what
 * isSettableNow allows in the current state. Text values are kept as owned copies, and errors are
 * posted to the diagnostic list while the methods return only success or failure.
 */
#include "baseconn.h"
#include "basecred.h"
#include "baseevent.h"
#include "baseinfo.h"
#include "bos.h"
#include "xumemory.h"
#include "xumemorybuffer.h"
#include "xunumtxt.h"
#include "xutextw.h"

#include <cstring>

namespace {

enum : SQLINTEGER {
    kAttrModifySql = 1043,
    kAttrStringMode = 1061,
    kAttr1062 = 1062,
    kAttrClosePools = 1068,
    kAttrReauthentication = 1069,
    kAttrPoolStatistics = 1070,
};

// Attribute texts arrive with a length in bytes or SQL_NTS; -1 after posting 82.
int64_t textUnits(const void *value, SQLINTEGER length) {
    if (length == SQL_NTS)
        return value ? int64_t(strLenW(static_cast<const char16_t *>(value))) : 0;
    // ODBC gives the length in bytes and the code counts UTF-16 units, so 10 bytes become 5.
    int64_t n = length / 2;
    if (n < 0) {
        postErrorCode(kErrInvalidLength);
        return -1;
    }
    return n;
}

// These are the attributes whose value is a text the caller may free after the call, so keptValue
// must copy it.
int takesText(SQLINTEGER attribute) {
    return attribute == SQL_ATTR_TRANSLATE_LIB || attribute == SQL_ATTR_CURRENT_CATALOG;
}

// An owned copy of an attribute text; 0, or 1 after posting.
int copyText(SQLPOINTER value, SQLINTEGER length, char16_t **copy, int32_t *units) {
    int64_t n = textUnits(value, length);
    if (n < 0)
        return 1;
    *copy = dupWideN(static_cast<const char16_t *>(value), value ? XUSIZE_T(n) : 0);
    if (!*copy)
        return 1;
    *units = int32_t(n);
    return 0;
}

// The value an attribute set is kept with: texts as an owned copy, every other value as given.
int keptValue(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length, intptr_t *stored,
              int32_t *storedLength, int32_t *owned) {
    *stored = reinterpret_cast<intptr_t>(value);
    *storedLength = length;
    *owned = 0;
    // Other values are kept bit for bit as passed in the pointer argument, with nothing to free
    // later.
    if (!takesText(attribute))
        return 0;
    char16_t *copy = nullptr;
    // For a copied text the kept length changes from the caller's bytes or SQL_NTS to a number of
    // UTF-16 units.
    if (copyText(value, length, &copy, storedLength))
        return 1;
    *stored = reinterpret_cast<intptr_t>(copy);
    *owned = 1;
    return 0;
}

// Attributes that belong to a single statement; setAttribute refuses them on a connection with an
// error of their own.
int statementBindingAttribute(SQLINTEGER a) {
    return a == 5 || (a >= 17 && a <= 27) || a == 10010 || a == 10011;
}

void writeInteger(SQLPOINTER value, uint32_t v) {
    if (value)
        *static_cast<SQLUINTEGER *>(value) = v;
}

} // namespace

BaseBufferedAttr::~BaseBufferedAttr() {
    // An owned value is really a pointer to the copied text, held as an integer.
    if (owned)
        ramFree(reinterpret_cast<void *>(value));
}

BaseBufferedEvent::~BaseBufferedEvent() {
    if (owned)
        ramFree(reinterpret_cast<void *>(value));
}

char *dupNarrow(const char *text) { return text ? dupNarrowN(text, strlen(text)) : nullptr; }

// --- the shell ----------------------------------------------------------------------------------

int BaseStubConnection::setReauthenticationText(const char16_t *text, SQLINTEGER length) {
    XUSIZE_T n = 0;
    // The length counts UTF-16 units here, not bytes, so callers convert it with textUnits first.
    // A negative length other than SQL_NTS counts as an empty text.
    if (text)
        n = length == SQL_NTS ? strLenW(text) : length < 0 ? 0 : XUSIZE_T(length);
    if (!n) {
        // An empty text withdraws what was stored before and still reports success.
        if (reauthentication)
            reauthentication->clear();
        return 0;
    }
    if (!reauthentication && !(reauthentication = new XuMemoryBuffer))
        return 1;
    // The encryption key is derived from stubKey, which is drawn again for each store. Whoever
    // decrypts the buffer later needs the stubKey of that same store, so the two must change
    // together.
    drawKeyLetters(stubKey);
    char key[8];
    deriveConnectKey(stubKey, key);
    int rc = reauthentication->storeEncrypted(text, int64_t(n), key);
    // The derived key is wiped whether or not the store worked; only stubKey remains to derive it
    // from again.
    wipeBytes(key, sizeof key);
    return rc;
}

// Keeps an attribute set on the shell until applyBufferedAttributes hands it to a physical
// connection. Little is checked here, so a value that the connection refuses shows up only then,
// as a warning.
SQLRETURN BaseStubConnection::setBufferedAttribute(SQLINTEGER attribute, SQLPOINTER value,
                                                   SQLINTEGER length) {
    if (enterApi(kApiSetConnectAttr))
        return exitApi(SQL_ERROR);
    if (attribute == SQL_ATTR_ANSI_APP) {
        // Refused so that the Driver Manager keeps talking UTF-16; the flag is kept.
        ansiApplication = reinterpret_cast<intptr_t>(value) == SQL_AA_TRUE;
        postErrorCode(kErrNotImplemented);
        return exitApi(SQL_ERROR);
    }
    intptr_t stored = 0;
    int32_t storedLength = 0, owned = 0;
    if (keptValue(attribute, value, length, &stored, &storedLength, &owned))
        return exitApi(SQL_ERROR);
    if (attribute == kAttrClosePools) {
        // Without a pool manager there is nothing to close yet; only 1 is kept for later.
        if (stored != 1)
            return exitApi(SQL_SUCCESS);
    } else if (attribute == kAttrReauthentication) {
        // The result is in units and never SQL_NTS, which is the form setReauthenticationText
        // expects. The text goes to the encrypted buffer and not into the attribute array.
        int64_t n = textUnits(value, length);
        if (n < 0 || setReauthenticationText(static_cast<const char16_t *>(value), SQLINTEGER(n)))
            return exitApi(SQL_ERROR);
        return exitApi(SQL_SUCCESS);
    }
    auto *entry = new BaseBufferedAttr;
    if (!entry) {
        if (owned)
            ramFree(reinterpret_cast<void *>(stored));
        return exitApi(SQL_ERROR);
    }
    entry->attribute = attribute;
    entry->value = stored;
    entry->length = storedLength;
    // From here the entry owns the copied text and deleting it frees the text; the failure path
    // above had to free it by hand.
    entry->owned = owned;
    // An older entry for the same attribute is dropped, so there is at most one for each. The new
    // one goes to the end, which makes the replay follow the order of the latest settings.
    for (XUSIZE_T i = 0; i < bufferedAttributes.count; ++i) {
        if (static_cast<BaseBufferedAttr *>(bufferedAttributes.at(i))->attribute == attribute) {
            bufferedAttributes.deleteAt(i);
            break;
        }
    }
    if (bufferedAttributes.append(entry)) {
        delete entry;
        return exitApi(SQL_ERROR);
    }
    return exitApi(SQL_SUCCESS);
}

// --- the physical connection --------------------------------------------------------------------

int BaseConnection::isSettableNow(int connected, SQLINTEGER attribute) {
    // Both values are used while the connection is being made, so a later change would come too
    // late.
    if (attribute == SQL_ATTR_LOGIN_TIMEOUT || attribute == SQL_ATTR_PACKET_SIZE)
        return !connected;
    if (attribute == kAttrStringMode || attribute == kAttr1062)
        return 1;
    return connected;
}

// Sets an attribute on the physical connection. Reauthentication and the ANSI flag are dealt with
// first and leave early, so neither becomes an event.
SQLRETURN BaseConnection::setConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
    if (enterApi(kApiSetConnectAttr))
        return exitApi(SQL_ERROR);
    int connected = isConnected();
    if (attribute == kAttrReauthentication) {
        // Once connected, only a connection that sits in a pool slot refuses the text; before
        // that, the reauthentication option must be on.
        int refused = connected ? (pooled && poolSlot >= 0) : !(flags1 & kReauthenticationEnabled);
        if (refused) {
            postErrorCode(kErrGeneral);
            return exitApi(SQL_ERROR);
        }
        int64_t n = textUnits(value, length);
        if (n < 0 || !shell ||
            shell->setReauthenticationText(static_cast<const char16_t *>(value), SQLINTEGER(n)))
            return exitApi(SQL_ERROR);
        return exitApi(SQL_SUCCESS);
    }
    // The two states have different rules. When connected, isSettableNow decides; before that,
    // only the translation attributes are refused and other values wait as events.
    if (connected ? !isSettableNow(1, attribute)
                  : attribute == SQL_ATTR_TRANSLATE_LIB || attribute == SQL_ATTR_TRANSLATE_OPTION) {
        postErrorCode(kErrCannotSetNow);
        return exitApi(SQL_ERROR);
    }
    if (attribute == SQL_ATTR_ANSI_APP) {
        int ansi = reinterpret_cast<intptr_t>(value) == SQL_AA_TRUE;
        flags2 = ansi ? flags2 | kAnsiApplication : flags2 & ~kAnsiApplication;
        // With this workaround bit set, the statements' own flag is left as it was.
        if (!(workarounds & (1u << 24)))
            statementAnsiApplication = ansi;
        postErrorCode(kErrNotImplemented);
        return exitApi(SQL_ERROR);
    }
    intptr_t stored = 0;
    int32_t storedLength = 0, owned = 0;
    if (keptValue(attribute, value, length, &stored, &storedLength, &owned))
        return exitApi(SQL_ERROR);
    // A refused change ends here, before an event is made, so the earlier event for this attribute
    // stays in the list.
    if (connected && changeAttribute(attribute, reinterpret_cast<SQLPOINTER>(stored), storedLength)) {
        if (owned)
            ramFree(reinterpret_cast<void *>(stored));
        return exitApi(SQL_ERROR);
    }
    // The event is recorded even when the value was just applied, so that applyPendingSettings can
    // set it again.
    auto *event = new BaseBufferedEvent;
    if (!event) {
        if (owned)
            ramFree(reinterpret_cast<void *>(stored));
        return exitApi(SQL_ERROR);
    }
    event->attribute = attribute;
    event->value = stored;
    event->length = storedLength;
    event->owned = owned;
    // With failover mode 0 only the latest event of an attribute is kept. In other modes the
    // earlier ones stay and are replayed in order.
    if (failoverMode == 0) {
        for (XuDNode *n = events.first(), *end = n; n;) {
            auto *e = static_cast<BaseBufferedEvent *>(n);
            // The list is circular, so the walk ends on coming back to the first node.
            XuDNode *next = n->next == end ? nullptr : n->next;
            if (e->attribute == attribute) {
                events.remove(e);
                delete e;
                break;
            }
            n = next;
        }
    }
    events.append(event);
    return exitApi(SQL_SUCCESS);
}

// Applies the rules that depend on transactions and then passes the value to setAttribute. A
// direct call to setAttribute skips these checks.
int BaseConnection::changeAttribute(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
    uint64_t v = uint64_t(reinterpret_cast<uintptr_t>(value));
    if (attribute == SQL_ATTR_AUTOCOMMIT) {
        // Setting the current mode again changes nothing, and above all does not commit an open
        // transaction.
        if (v == autoCommit)
            return 0;
        if (v > 1) {
            postErrorCode(kErrInvalidAttributeValue);
            return 1;
        }
        uint16_t capable = 0;
        if (getInfoUShort(SQL_TXN_CAPABLE, &capable))
            return 1;
        // SQL_TXN_CAPABLE is 0 when the driver has no transactions, so the mode cannot be
        // switched.
        if (!capable) {
            postErrorCode(kErrNotImplemented);
            return 1;
        }
        if (flags1 & kTransactionOpen) {
            // The open work is committed before the mode changes. If that fails, the mode stays as
            // it was.
            if (commitOrRollback(0))
                return 1;
            flags1 &= ~kTransactionOpen;
            postWarningCodeMessage(kErrGeneralWarning, kMsgCommittedOpenTransaction);
        }
    } else if (attribute == SQL_ATTR_TXN_ISOLATION) {
        int64_t options = 0;
        int32_t kind = kInfoNotFound;
        int mustFree = 0;
        if (getInfoValue(SQL_TXN_ISOLATION_OPTION, &options, &kind, &mustFree))
            return 1;
        // A value that must be freed is a text and not a bit mask. Taking 0 instead makes the test
        // below refuse every level.
        if (mustFree) {
            ramFree(reinterpret_cast<void *>(options));
            options = 0;
        }
        // Exactly one bit may be set, and the driver must offer it. For v = 2, 2 & 1 is 0 and
        // passes; for v = 3, 3 & 2 is 2 and is refused.
        if (v == 0 || (v & (v - 1)) != 0 || (uint64_t(options) & v) != v) {
            postErrorCode(kErrNotImplemented);
            return 1;
        }
        // The level cannot change in the middle of a transaction, whether it was opened locally or
        // through an enlistment.
        if ((flags1 & kTransactionOpen) || enlistment == 1) {
            postErrorCode(kErrCannotSetNow);
            return 1;
        }
    }
    return setAttribute(attribute, value, length);
}

namespace {

// Concurrency and cursor type that the driver offers instead of the one asked for.
uint64_t offeredConcurrency(uint64_t asked, uint32_t offered) {
    auto has = [&](uint32_t bit) { return (offered & bit) != 0; };
    switch (asked) {
    case SQL_CONCUR_LOCK:
        // The numbers are ODBC concurrency values: 1 read only, 3 row versions, 4 values. A
        // request for locks with only SQL_SCCO_OPT_VALUES offered gives 4, and with nothing
        // offered gives 1.
        return has(SQL_SCCO_LOCK) ? asked : has(SQL_SCCO_OPT_ROWVER) ? 3 : has(SQL_SCCO_OPT_VALUES) ? 4 : 1;
    case SQL_CONCUR_ROWVER:
        return has(SQL_SCCO_OPT_ROWVER) ? asked : has(SQL_SCCO_OPT_VALUES) ? 4 : 1;
    case SQL_CONCUR_VALUES:
        return has(SQL_SCCO_OPT_VALUES) ? asked : has(SQL_SCCO_OPT_ROWVER) ? 3 : 1;
    default:
        // Read only needs no support from the driver. Unknown values also pass through unchanged.
        return asked;
    }
}

uint64_t offeredCursorType(uint64_t asked, uint32_t offered, int staticToKeyset) {
    auto has = [&](uint32_t bit) { return (offered & bit) != 0; };
    switch (asked) {
    case SQL_CURSOR_DYNAMIC:
        // A driver that offers mixed cursors counts as able to do dynamic ones.
        if (has(SQL_SO_DYNAMIC) || has(SQL_SO_MIXED))
            return asked;
        // The numbers are ODBC cursor types: 0 forward only, 1 keyset-driven, 3 static. The
        // nearest scrollable type is preferred, and forward only is the last resort.
        return has(SQL_SO_KEYSET_DRIVEN) ? 1 : has(SQL_SO_STATIC) ? 3 : 0;
    case SQL_CURSOR_KEYSET_DRIVEN:
        return has(SQL_SO_KEYSET_DRIVEN) ? asked : has(SQL_SO_STATIC) ? 3 : 0;
    case SQL_CURSOR_STATIC:
        if (has(SQL_SO_STATIC))
            return asked;
        // A static cursor becomes a keyset one only when the connection's setting allows it,
        // because a keyset cursor can show changes made by others.
        return has(SQL_SO_KEYSET_DRIVEN) && staticToKeyset ? 1 : 0;
    default:
        return asked;
    }
}

} // namespace

// Returns 1 when the attribute may serve as a statement default on this connection, else 0. The
// limit is the largest value accepted, and 0 means that there is none.
int BaseConnection::getStmtAttrDefault(SQLINTEGER attribute, uint64_t *limit) {
    *limit = 0;
    switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT:
        return (capabilities & kCapQueryTimeout) ? 1 : 0;
    case SQL_ATTR_MAX_ROWS:
        return 1;
    case SQL_ATTR_MAX_LENGTH:
        *limit = 2147483647;
        return 1;
    case 9:  // SQL_ROWSET_SIZE
    case 27: // SQL_ATTR_ROW_ARRAY_SIZE
        *limit = maxRowsetSize ? maxRowsetSize : 10000;
        return 1;
    case SQL_ATTR_PARAMSET_SIZE:
        *limit = 65535;
        return 1;
    case SQL_ATTR_ASYNC_ENABLE:
        // Needs bit 8 together with at least one of bits 9 and 10.
        return (capabilities & (1u << 8)) && (capabilities & ((1u << 9) | (1u << 10))) ? 1 : 0;
    case SQL_ATTR_SIMULATE_CURSOR:
        return (flags1 & (1u << 18)) && (flags1 & (1u << 19)) ? 0 : 1;
    case SQL_ATTR_USE_BOOKMARKS:
    case SQL_ATTR_CURSOR_SCROLLABLE:
    case SQL_ATTR_CURSOR_SENSITIVITY:
    case 16: // SQL_GET_BOOKMARK
        // Bookmarks and scrolling need at least one of the three cursor capabilities.
        return cursorCapabilities[0] || cursorCapabilities[1] || cursorCapabilities[2] ? 1 : 0;
    default:
        break;
    }
    // The remaining statement attributes that are accepted whatever the driver's capabilities, and
    // without a limit.
    if (attribute == 2 || (attribute >= 5 && attribute <= 8) || attribute == 11 ||
        (attribute >= 17 && attribute <= 21) || (attribute >= 23 && attribute <= 26) ||
        (attribute >= 10010 && attribute <= 10014))
        return 1;
    return 0;
}

namespace {

// Checks a value as a statement default. Values the driver cannot offer are replaced and reported
// as a warning, not refused; attributes it does not support at all are an error.
int setStatementDefault(BaseConnection *c, SQLINTEGER attribute, uint64_t v) {
    uint64_t limit = 0;
    if (!c->getStmtAttrDefault(attribute, &limit)) {
        postErrorCode(kErrNotImplemented);
        return 1;
    }
    // The warning names the attribute by its number, written as text.
    auto changed = [attribute] {
        char16_t name[32];
        int64ToTextW(name, attribute);
        postWarningCodeMessage(kErrOptionValueChanged, kMsgValueChanged)->addTextW(name);
    };
    // For example, a row array size of 20000 with maxRowsetSize 0 is cut to 10000 and the caller
    // gets the warning.
    if (limit && v > limit) {
        v = limit;
        changed();
    }
    if (attribute == SQL_ATTR_CONCURRENCY || attribute == SQL_ATTR_CURSOR_TYPE) {
        uint16_t type = attribute == SQL_ATTR_CONCURRENCY ? SQL_SCROLL_CONCURRENCY : SQL_SCROLL_OPTIONS;
        int64_t offered = 0;
        int32_t kind = kInfoNotFound;
        int mustFree = 0;
        if (c->getInfoValue(type, &offered, &kind, &mustFree))
            return 1;
        // A text result carries no option bits, so it is treated as nothing offered.
        if (mustFree) {
            ramFree(reinterpret_cast<void *>(offered));
            offered = 0;
        }
        uint64_t got = attribute == SQL_ATTR_CONCURRENCY
                           ? offeredConcurrency(v, uint32_t(offered))
                           : offeredCursorType(v, uint32_t(offered), c->staticToKeyset);
        if (got != v) {
            v = got;
            changed();
        }
    }
    // Storing the default and setting it on every statement belongs to the statement layer, which
    // keeps the defaults that new statements copy.
    if (!c->stmtAttrDefaults) {
        postErrorCode(kErrNotImplemented);
        return 1;
    }
    return 0;
}

} // namespace

// Stores a value after checking its range and the driver's capabilities. The length is not used,
// because integers come in the pointer itself and the texts handled here are read without it.
int BaseConnection::setAttribute(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
    uint64_t v = uint64_t(reinterpret_cast<uintptr_t>(value));
    switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT:
        // The call succeeds without storing anything, so getAttribute goes on reporting the
        // previous timeout.
        if (ignoreQueryTimeout)
            return 0;
        if (setStatementDefault(this, attribute, v))
            return 1;
        queryTimeoutAttr = v;
        return 0;
    case SQL_ATTR_ACCESS_MODE:
        if (v > 1) {
            postErrorCode(kErrInvalidAttributeValue);
            return 1;
        }
        accessMode = uint32_t(v);
        return 0;
    case SQL_ATTR_AUTOCOMMIT:
        if (v > 1) {
            postErrorCode(kErrInvalidAttributeValue);
            return 1;
        }
        autoCommit = uint16_t(v);
        return 0;
    case SQL_ATTR_LOGIN_TIMEOUT:
        if (!(capabilities & kCapLoginTimeout)) {
            postErrorCode(kErrNotImplemented);
            return 1;
        }
        // When connected, the login is over and the value is left alone without an error.
        if (!isConnected())
            loginTimeout = loginTimeoutInForce = int64_t(uint32_t(v));
        return 0;
    case SQL_ATTR_TRANSLATE_LIB:
        return loadTranslationLibrary(static_cast<const char16_t *>(value));
    case SQL_ATTR_TRANSLATE_OPTION:
        translationOption = uint32_t(v);
        return 0;
    case SQL_ATTR_TXN_ISOLATION:
        txnIsolation = uint16_t(v);
        return 0;
    case SQL_ATTR_QUIET_MODE:
        quietMode = static_cast<SQLHWND>(value);
        return 0;
    case SQL_ATTR_PACKET_SIZE:
        packetSize = uint32_t(v);
        return 0;
    case SQL_ATTR_CONNECTION_TIMEOUT:
        if (!(capabilities & kCapConnectionTimeout)) {
            postErrorCode(kErrNotImplemented);
            return 1;
        }
        connectionTimeoutAttr = uint32_t(v);
        return 0;
    case kAttrModifySql:
        // Any value other than 0 turns the flag on.
        flags1 = v ? flags1 | kModifySql : flags1 & ~kModifySql;
        return 0;
    case kAttrStringMode:
        if (!(capabilities & kCapUnicodeAttributes)) {
            postErrorCode(kErrNotImplemented);
            return 1;
        }
        // Internal modes: 2 UTF-16, 3 UTF-8, 1 the connection's code page.
        if (v == 1) {
            appStringMode = 2;
            wideCodePage = 1014;
            wideUnitWidth = 2;
        } else if (v == 2) {
            appStringMode = 3;
            wideCodePage = 106;
            wideUnitWidth = 1;
        } else {
            appStringMode = 1;
            wideCodePage = appCodePage;
            wideUnitWidth = 1;
        }
        return 0;
    case kAttr1062:
        if (!(capabilities & kCapUnicodeAttributes)) {
            postErrorCode(kErrNotImplemented);
            return 1;
        }
        // Values above 4 are not an error; they are replaced by 1.
        attribute1062 = v <= 4 ? uint32_t(v) : 1;
        return 0;
    case kAttrClosePools:
    case kAttrReauthentication:
        return 0; // no pools yet; 1069 is handled by setConnectAttr
    // The statistics are read only; getConnectAttr answers them itself.
    case kAttrPoolStatistics:
        postErrorCode(kErrCannotSetNow);
        return 1;
    case SQL_ATTR_ENLIST_IN_DTC:
    case 1208: // SQL_ATTR_ENLIST_IN_XA
        if (!(flags1 & (kEnlistMsdtc | kEnlistXa))) {
            postErrorCode(kErrNotImplemented);
            return 1;
        }
        postErrorCode(kErrNotImplemented); // enlistment comes with the transaction coordinator
        return 1;
    // Its number lies above 99, so without a case of its own the range test at the end would
    // refuse it.
    case SQL_ATTR_METADATA_ID:
        return setStatementDefault(this, attribute, v);
    default:
        break;
    }
    // Must come before the range test: 10010 and 10011 would otherwise get the general error, and
    // 17 to 27 would pass as defaults.
    if (statementBindingAttribute(attribute)) {
        postErrorCode(kErrStatementAttribute);
        return 1;
    }
    if (attribute > 99 || attribute < 0) {
        postErrorCode(kErrNotImplemented);
        return 1;
    }
    return setStatementDefault(this, attribute, v);
}

// Reads an attribute and, where the caller gave a length pointer, stores the size in bytes.
// Unsupported attributes post an error, mostly under the same capability bits as in setAttribute.
int BaseConnection::getAttribute(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                 SQLINTEGER *length) {
    auto integer = [&](uint32_t v) {
        writeInteger(value, v);
        if (length)
            *length = 4;
        return 0;
    };
    auto unsupported = [] {
        postErrorCode(kErrNotImplemented);
        return 1;
    };
    switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT:
        return (capabilities & kCapQueryTimeout) ? integer(uint32_t(queryTimeoutAttr)) : unsupported();
    case SQL_ATTR_ACCESS_MODE:
        return integer(accessMode);
    case SQL_ATTR_AUTOCOMMIT:
        return integer(autoCommit);
    case SQL_ATTR_LOGIN_TIMEOUT:
        return (capabilities & kCapLoginTimeout) ? integer(uint32_t(loginTimeoutInForce)) : unsupported();
    case SQL_ATTR_TRANSLATE_LIB: {
        // The name is read back from the loaded module and not from the text that was set. Without
        // a library the result is an empty text.
        char path[4096];
        XuStringW name;
        if (translationLibrary && !bosModuleFileName(translationLibrary, path, sizeof path) &&
            name.assignNarrow(path, strlen(path), XU_KIND_ANSI))
            return 1;
        const char16_t *wide = name.text ? name.text : u"";
        XUSIZE_T n = name.length;
        // Reports the full size in bytes even when the text is cut below, so the caller can see
        // how much room it needs.
        if (length)
            *length = SQLINTEGER(n * 2);
        if (putWideText(wide, n, value, bufferLength))
            postWarningCode(kErrStringTruncated);
        return 0;
    }
    case SQL_ATTR_TRANSLATE_OPTION:
        return integer(uint32_t(translationOption));
    case SQL_ATTR_TXN_ISOLATION:
        return integer(txnIsolation);
    case SQL_ATTR_QUIET_MODE:
        if (value)
            *static_cast<SQLHWND *>(value) = quietMode;
        if (length)
            *length = sizeof(SQLHWND);
        return 0;
    case SQL_ATTR_PACKET_SIZE:
        return integer(packetSize);
    case SQL_ATTR_CONNECTION_TIMEOUT:
        return (capabilities & kCapConnectionTimeout) ? integer(uint32_t(connectionTimeoutAttr))
                                                      : unsupported();
    case kAttrModifySql:
        return integer((flags1 & kModifySql) ? 1 : 0);
    case kAttrStringMode:
        if (!(capabilities & kCapUnicodeAttributes))
            return unsupported();
        // Undoes the mapping made in setAttribute: internal 2 is reported as 1, 3 as 2, and the
        // code page mode as 0.
        return integer(appStringMode == 2 ? 1 : appStringMode == 3 ? 2 : 0);
    case kAttr1062:
        return (capabilities & kCapUnicodeAttributes) ? integer(attribute1062) : unsupported();
    case SQL_ATTR_ENLIST_IN_DTC:
        if (!(flags1 & (kEnlistMsdtc | kEnlistXa)))
            return unsupported();
        if (value)
            *static_cast<SQLPOINTER *>(value) = nullptr;
        if (length)
            *length = sizeof(SQLPOINTER);
        return 0;
    case 1208:
        return (flags1 & kEnlistXa) ? integer(enlistment == 2) : unsupported();
    case SQL_ATTR_CONNECTION_DEAD:
        // Dead means the server link is gone, whatever the transaction state.
        return integer(linkLost ? SQL_CD_TRUE : SQL_CD_FALSE);
    default:
        return unsupported();
    }
}

SQLRETURN BaseConnection::getConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                         SQLINTEGER *length) {
    if (enterApi(kApiGetConnectAttr))
        return exitApi(SQL_ERROR);
    // Without a connection no value is returned, not even one that is waiting as an event.
    if (!isConnected())
        return exitApi(SQL_NO_DATA);
    void *scratch = nullptr;
    // A caller may pass null to learn only the length. The scratch block gives the code below a
    // place to write, with 48 spare bytes for the six 64-bit pool numbers.
    if (!value) {
        XUSIZE_T units = bufferLength > 0 ? XUSIZE_T(bufferLength) : 512;
        scratch = ramAllocZero(units * sizeof(char16_t) + 8 * 6);
        if (!scratch)
            return exitApi(SQL_ERROR);
        value = scratch;
        // Matches the 512 units allocated above, at 2 bytes each.
        if (bufferLength <= 0)
            bufferLength = 1024;
    }
    SQLRETURN rc = SQL_SUCCESS;
    uint16_t catalogLength = 1;
    // With this workaround bit, a driver whose longest catalog name is 0 has no catalogs. The
    // answer is then an empty text and getAttribute is not called.
    if (attribute == SQL_ATTR_CURRENT_CATALOG && (workarounds & (1u << 23)) &&
        getInfoUShort(SQL_MAX_CATALOG_NAME_LEN, &catalogLength)) {
        ramFree(scratch);
        return exitApi(SQL_ERROR);
    }
    if (attribute == kAttrPoolStatistics) {
        auto *out = static_cast<int64_t *>(value);
        out[0] = 1;
        for (int i = 1; i < 6; ++i)
            out[i] = 0; // not pooled
        if (length)
            *length = 6 * sizeof(int64_t);
    } else if (attribute == SQL_ATTR_CURRENT_CATALOG && (workarounds & (1u << 23)) && catalogLength == 0) {
        if (bufferLength >= 2)
            *static_cast<char16_t *>(value) = 0;
        if (length)
            *length = 0;
    } else {
        XuErrorList *list = currentErrorList();
        // Only warnings added by this call may turn the result into SQL_SUCCESS_WITH_INFO, so the
        // count is taken first.
        XUSIZE_T warningsBefore = list ? list->warningCount : 0;
        rc = getAttribute(attribute, value, bufferLength, length) ? SQL_ERROR : SQL_SUCCESS;
        if (rc == SQL_SUCCESS && list && list->warningCount > warningsBefore)
            rc = SQL_SUCCESS_WITH_INFO;
    }
    ramFree(scratch);
    return exitApi(rc);
}

// Replays the shell's attributes. Entries that were applied stay in the array for a later
// connection, and so do those that cannot be set in the current state. A refused entry becomes a
// warning and is dropped, so the result is always 0 and the connect goes on.
int BaseConnection::applyBufferedAttributes() {
    if (!shell)
        return 0;
    XuArray &buffered = shell->bufferedAttributes;
    for (XUSIZE_T i = 0; i < buffered.count;) {
        auto *a = static_cast<BaseBufferedAttr *>(buffered.at(i));
        if (!isSettableNow(isConnected(), a->attribute)) {
            ++i;
            continue;
        }
        if (changeAttribute(a->attribute, reinterpret_cast<SQLPOINTER>(a->value), a->length)) {
            if (XuError *e = lastDiagnostic())
                e->downgradeToWarning();
            postWarningCode(kErrBufferedAttributeNotApplied);
            // The next entry moves into this place, so i must not advance.
            buffered.deleteAt(i);
            continue;
        }
        ++i;
    }
    return 0;
}

// Replays what was set earlier, as far as the current state allows. Before connecting that covers
// login timeout and packet size, among others; attributes that need a connection wait for a call
// made after it. The shell's values go first, so a value set on this connection wins over them.
int BaseConnection::applyPendingSettings() {
    applyBufferedAttributes();
    XuDNode *n = events.first();
    // The list is circular, so this count ends the walk. It is taken up front because removing an
    // event lowers the list's own count.
    XUSIZE_T left = events.count;
    while (n && left--) {
        auto *e = static_cast<BaseBufferedEvent *>(n);
        XuDNode *next = n->next;
        if (isSettableNow(isConnected(), e->attribute)) {
            // Posted before the attempt so that the notice stands ahead of the error it explains.
            // If the change succeeds and the notice is still the last diagnostic, it is taken
            // back.
            XuError *notice = postWarningCode(kErrBufferedAttributeNotApplied);
            if (changeAttribute(e->attribute, reinterpret_cast<SQLPOINTER>(e->value), e->length)) {
                if (XuError *last = lastDiagnostic())
                    last->downgradeToWarning();
                // A refused event is removed so that the next replay does not try it again; the
                // next node was read before this.
                events.remove(e);
                delete e;
            } else if (lastDiagnostic() == notice) {
                discardLastDiagnostic();
            }
        }
        n = next;
    }
    return 0;
}
