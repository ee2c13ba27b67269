// Statement attributes, scroll options and cursor names.
#include <cstring>

#include "basedsc.h"
#include "baseinfo.h"
#include "basestmt.h"
#include "basestr.h"
#include "xuerror.h"
#include "xumemory.h"
#include "xunumtxt.h"
#include "xustrcmp.h"
#include "xustringw.h"

namespace {

constexpr uint16_t kErrTruncated = 4;           // 01004
constexpr uint16_t kErrValueChanged = 9;        // 01S02
constexpr uint16_t kErrInvalidCursorState = 44; // 24000
constexpr uint16_t kErrInvalidCursorName = 47;  // 34000
constexpr uint16_t kErrGeneralError = 60;       // HY000
constexpr uint16_t kErrNullValue = 66;          // HY009
constexpr uint16_t kErrNoBookmarks = 68;
constexpr uint16_t kErrNoCursorName = 72; // HY015
constexpr uint16_t kErrInvalidValue = 80; // HY024
constexpr uint16_t kErrBadLength = 82;    // HY090
constexpr uint16_t kErrBadOption = 84;    // HY092
constexpr uint16_t kErrDescriptorNotUsable = 97;
constexpr uint16_t kErrRowNotReadable = 99;
constexpr uint16_t kErrNotSupported = 102; // HYC00

// The kMsg numbers accompany a kErr number: the first argument gives the error, the second picks
// the message.
constexpr uint16_t kMsgValueChanged = 6067;
constexpr uint16_t kMsgXmlNeedsStaticCursor = 6085;

// Driver-specific attributes.
constexpr SQLINTEGER kAttrOpenTransaction1 = 1041;
constexpr SQLINTEGER kAttrOpenTransaction2 = 1042;
constexpr SQLINTEGER kAttrOpenTransaction3 = 1045;
constexpr SQLINTEGER kAttrResultRowCount = 1047;
constexpr SQLINTEGER kAttrPersistXml = 1053;
constexpr SQLINTEGER kAttrPersistLayout = 1054;
constexpr SQLINTEGER kAttrExportPath = 1055;
constexpr SQLINTEGER kAttrExportOptions = 1056;
// The length argument of kAttrExportOptions must equal this value exactly; a real byte count is
// refused.
constexpr SQLINTEGER kExportOptionsLength = -140;

constexpr uint32_t kCapBookmarks = 0x40;
constexpr uint32_t kCapRowNumberBookmarks = 0x400000;

// ODBC passes integer attributes inside the pointer argument itself, so the address bits are the
// value and nothing is dereferenced.
uint64_t asNumber(SQLPOINTER value) { return uint64_t(reinterpret_cast<uintptr_t>(value)); }

// Tells the application that a value was replaced, while the call still succeeds. The message
// carries the attribute's number in decimal; the longest 32-bit number takes 11 units, so the
// 32-unit buffer is ample.
void postValueChanged(SQLINTEGER attribute) {
    char16_t name[32];
    int64ToTextW(name, attribute);
    postWarningCodeMessage(kErrValueChanged, kMsgValueChanged)->addTextW(name);
}

// The connection's capability word of a cursor type: the words are kept for static, dynamic,
// keyset-driven and forward-only cursors in that order.
uint32_t capabilityWord(const BaseConnection *c, uint64_t cursorType) {
    // The index runs against the ODBC numbering: static (3) reads word 0, dynamic (2) word 1,
    // keyset-driven (1) word 2 and forward-only (0) word 3. A larger type yields 0, meaning no
    // capabilities, rather than an index outside the array.
    return cursorType <= 3 ? c->cursorCapabilities[3 - cursorType] : 0;
}

// SQLGetInfo 44 (scroll options) and 43 (scroll concurrency); 1 after posting.
int readScrollInfo(BaseConnection *c, uint32_t *options, uint32_t *concurrency) {
    int64_t v = 0;
    int32_t kind = kInfoNotFound;
    int mustFree = 0;
    for (int i = 0; i < 2; ++i) {
        if (c->getInfoValue(i == 0 ? SQL_SCROLL_OPTIONS : SQL_SCROLL_CONCURRENCY, &v, &kind, &mustFree))
            return 1;
        // When mustFree is set, v holds the address of allocated memory. It is zeroed after the
        // release so that the address bits cannot be taken for an option mask. A text answer
        // likewise counts as offering nothing.
        if (mustFree) {
            ramFree(reinterpret_cast<void *>(v));
            v = 0;
        }
        *(i == 0 ? options : concurrency) = kind == kInfoText ? 0 : uint32_t(v);
    }
    return 0;
}

// Whether the connection supports a statement attribute, with its maximum (0 none). Cursor
// sensitivity and automatic IPD population are never supported; a bookmark needs a scrollable
// cursor capability like the other bookmark attributes.
int attributeSupported(BaseConnection *c, SQLINTEGER attribute, uint64_t *limit) {
    *limit = 0;
    switch (attribute) {
    case SQL_ATTR_CURSOR_SENSITIVITY:
    case SQL_ATTR_ENABLE_AUTO_IPD:
        return 0;
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
    case SQL_GET_BOOKMARK:
        // Words 0 to 2 are the static, dynamic and keyset-driven cursors. The forward-only word at
        // index 3 is left out because such a cursor does not scroll.
        return c->cursorCapabilities[0] || c->cursorCapabilities[1] || c->cursorCapabilities[2] ? 1 : 0;
    default:
        return c->getStmtAttrDefault(attribute, limit);
    }
}

// The attributes whose values are counts that must be at least 1.
bool isArraySize(SQLINTEGER attribute) {
    return attribute == SQL_ROWSET_SIZE || attribute == SQL_ATTR_ROW_ARRAY_SIZE ||
           attribute == SQL_ATTR_PARAMSET_SIZE;
}

// setAttribute exempts these from the maximum: cutting an address down to a limit would turn it
// into a different address.
bool isPointerAttribute(SQLINTEGER attribute) {
    switch (attribute) {
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
    case SQL_ATTR_PARAM_OPERATION_PTR:
    case SQL_ATTR_PARAM_STATUS_PTR:
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
    case SQL_ATTR_ROW_OPERATION_PTR:
    case SQL_ATTR_ROW_STATUS_PTR:
    case SQL_ATTR_ROWS_FETCHED_PTR:
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC:
    case SQL_ATTR_IMP_ROW_DESC:
    case SQL_ATTR_IMP_PARAM_DESC:
        return true;
    default:
        return false;
    }
}

// The length is tested first, so memcmp does not read past a name shorter than the prefix. The
// comparison is case-sensitive: "sqlcur1" does not start with "SQLCUR".
bool startsWith(const char16_t *name, XUSIZE_T length, const char16_t *prefix) {
    XUSIZE_T n = 0;
    while (prefix[n])
        ++n;
    return length >= n && std::memcmp(name, prefix, n * sizeof(char16_t)) == 0;
}

// Counts 16-bit units up to the terminator, so a character stored as a surrogate pair counts as
// two. The text must be non-null and terminated.
XUSIZE_T unitCount(const char16_t *text) {
    XUSIZE_T n = 0;
    while (text[n])
        ++n;
    return n;
}

// The absolute number of the current row; 1 after posting when there is no readable one.
int currentRowNumber(BaseStatement *s, int64_t *row) {
    *row = 0;
    // A rowsetStart of 0 or -1 gives no row to count from, even with the cursor open, and is
    // refused like a closed cursor.
    if (s->state != kStateCursorOpen || s->rowsetStart == 0 || s->rowsetStart == -1) {
        postErrorCode(kErrInvalidCursorState);
        return 1;
    }
    BaseIRD *ird = s->ird;
    // The status comes from the IRD's own array, not from the one the application bound, which may
    // be absent. A missing IRD or an index outside the array is treated as no row.
    SQLUSMALLINT status = ird && s->rowInRowset < ird->rowStatusCount ? ird->rowStatus[s->rowInRowset]
                                                                      : SQLUSMALLINT(SQL_ROW_NOROW);
    // Only a row that can still be read has a number here. It is rowsetStart plus the zero-based
    // rowInRowset: a rowset starting at row 11 with rowInRowset 2 gives row 13.
    if (status == SQL_ROW_NOROW || status == SQL_ROW_DELETED || status == SQL_ROW_ERROR) {
        postErrorCode(kErrRowNotReadable);
        return 1;
    }
    *row = s->rowsetStart + int64_t(s->rowInRowset);
    return 0;
}

} // namespace

// --- the mapping of the attribute block -----------------------------------------------------------

uint64_t BaseStatement::getAttributeValue(SQLINTEGER attribute) {
    auto ptr = [](const void *p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); };
    // Boolean attributes share the word attributes[kAttrFlags]; the application must see 0 or 1,
    // not the mask of the bit.
    auto flag = [this](uint64_t bit) { return (attributes[kAttrFlags] & bit) ? uint64_t(1) : uint64_t(0); };
    switch (attribute) {
    case SQL_ATTR_MAX_LENGTH:
        return attributes[kAttrMaxLength];
    case SQL_ATTR_QUERY_TIMEOUT:
        return attributes[kAttrQueryTimeout];
    case SQL_ATTR_MAX_ROWS:
        return attributes[kAttrMaxRows];
    case SQL_ATTR_CURSOR_TYPE:
        return attributes[kAttrCursorType];
    case SQL_ATTR_CONCURRENCY:
        return attributes[kAttrConcurrency];
    // Kept apart from SQL_ATTR_ROW_ARRAY_SIZE, which lives in the current ARD. In ODBC this one
    // sizes the rowsets of SQLExtendedFetch, the other those of SQLFetch and SQLFetchScroll.
    case SQL_ROWSET_SIZE:
        return attributes[kAttrRowsetSize];
    case SQL_ATTR_KEYSET_SIZE:
        return attributes[kAttrKeysetSize];
    case SQL_ATTR_USE_BOOKMARKS:
        return attributes[kAttrUseBookmarks];
    case SQL_ATTR_CURSOR_SENSITIVITY:
        return attributes[kAttrCursorSensitivity];
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
        return attributes[kAttrFetchBookmarkPtr];
    case SQL_ATTR_ASYNC_ENABLE:
        return flag(kAttrFlagAsyncEnable);
    case SQL_ATTR_NOSCAN:
        return flag(kAttrFlagNoScan);
    case SQL_ATTR_RETRIEVE_DATA:
        return flag(kAttrFlagRetrieveData);
    case SQL_ATTR_METADATA_ID:
        return flag(kAttrFlagMetadataId);
    case SQL_ATTR_CURSOR_SCROLLABLE:
        // Scrollability has no slot of its own. It is derived from the cursor type, so the two
        // cannot disagree.
        return attributes[kAttrCursorType] != SQL_CURSOR_FORWARD_ONLY ? 1 : 0;
    case SQL_ATTR_ROW_BIND_TYPE:
        // Values held in a descriptor are read from the one now in place, so assigning another ARD
        // or APD changes what is reported. Without a descriptor the answer is 0.
        return currentArd ? uint64_t(currentArd->bindType) : 0;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
        return currentApd ? ptr(currentApd->bindOffsetPtr) : 0;
    case SQL_ATTR_PARAM_BIND_TYPE:
        return currentApd ? uint64_t(currentApd->bindType) : 0;
    case SQL_ATTR_PARAM_OPERATION_PTR:
        // arrayStatusPtr has two roles: in the APD and ARD it is the application's operation
        // array, in the IPD and IRD it is where statuses are reported.
        return currentApd ? ptr(currentApd->arrayStatusPtr) : 0;
    case SQL_ATTR_PARAM_STATUS_PTR:
        return ipd ? ptr(ipd->arrayStatusPtr) : 0;
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
        return ipd ? ptr(ipd->rowsProcessedPtr) : 0;
    case SQL_ATTR_PARAMSET_SIZE:
        return currentApd ? currentApd->arraySize : 0;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
        return currentArd ? ptr(currentArd->bindOffsetPtr) : 0;
    case SQL_ATTR_ROW_OPERATION_PTR:
        return currentArd ? ptr(currentArd->arrayStatusPtr) : 0;
    case SQL_ATTR_ROW_STATUS_PTR:
        // After SQLExtendedFetch the row statuses go to the array that call was given.
        if (odbc2FetchMode)
            return ptr(odbc2RowStatusPtr);
        return ird ? ptr(ird->arrayStatusPtr) : 0;
    case SQL_ATTR_ROWS_FETCHED_PTR:
        return ird ? ptr(ird->rowsProcessedPtr) : 0;
    case SQL_ATTR_ROW_ARRAY_SIZE:
        return currentArd ? currentArd->arraySize : 0;
    case SQL_ATTR_APP_ROW_DESC:
        return ptr(currentArd);
    case SQL_ATTR_APP_PARAM_DESC:
        return ptr(currentApd);
    case SQL_ATTR_IMP_ROW_DESC:
        return ptr(ird);
    case SQL_ATTR_IMP_PARAM_DESC:
        return ptr(ipd);
    default:
        // An attribute without a case above reads as 0 and posts nothing.
        // SQL_ATTR_SIMULATE_CURSOR, whose value is not kept, ends here.
        return 0;
    }
}

// Stores a value without judging it. Support, limits, substitutes and the origin of descriptors
// are checked by setAttribute, so new callers should go through that. It returns 0 in every case.
int BaseStatement::setAttributeValue(SQLINTEGER attribute, uint64_t v) {
    auto setFlag = [this, v](uint64_t bit) {
        // Only exactly 1 sets the bit; any other value, 2 for example, clears it.
        attributes[kAttrFlags] = v == 1 ? attributes[kAttrFlags] | bit : attributes[kAttrFlags] & ~bit;
    };
    void *p = reinterpret_cast<void *>(uintptr_t(v));
    switch (attribute) {
    case SQL_ATTR_MAX_LENGTH:
        attributes[kAttrMaxLength] = v;
        break;
    case SQL_ATTR_QUERY_TIMEOUT:
        // With ignoreQueryTimeout the new value is dropped without a warning, and reading the
        // attribute back returns the earlier timeout.
        if (!connection->ignoreQueryTimeout)
            attributes[kAttrQueryTimeout] = v;
        break;
    case SQL_ATTR_MAX_ROWS:
        attributes[kAttrMaxRows] = v;
        break;
    case SQL_ATTR_CURSOR_TYPE:
        attributes[kAttrCursorType] = v;
        break;
    case SQL_ATTR_CONCURRENCY:
        attributes[kAttrConcurrency] = v;
        break;
    case SQL_ROWSET_SIZE:
        attributes[kAttrRowsetSize] = v;
        break;
    case SQL_ATTR_USE_BOOKMARKS:
        attributes[kAttrUseBookmarks] = v;
        break;
    case SQL_ATTR_CURSOR_SENSITIVITY:
        attributes[kAttrCursorSensitivity] = v;
        break;
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
        attributes[kAttrFetchBookmarkPtr] = v;
        break;
    // The keyset size slot is not written here but by applyScrollOptions, and the getter reports
    // what that call stored. Setting 0 is accepted silently because it already matches how the
    // driver runs.
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ATTR_SIMULATE_CURSOR:
        // Neither is kept: the driver runs without keyset sizes and cursor simulation.
        if (v != 0)
            postValueChanged(attribute);
        break;
    case SQL_ATTR_ASYNC_ENABLE:
        setFlag(kAttrFlagAsyncEnable);
        break;
    case SQL_ATTR_NOSCAN:
        setFlag(kAttrFlagNoScan);
        break;
    case SQL_ATTR_RETRIEVE_DATA:
        setFlag(kAttrFlagRetrieveData);
        break;
    case SQL_ATTR_METADATA_ID:
        setFlag(kAttrFlagMetadataId);
        break;
    case SQL_ATTR_ROW_BIND_TYPE:
        currentArd->bindType = int64_t(v);
        break;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
        currentApd->bindOffsetPtr = static_cast<SQLLEN *>(p);
        break;
    case SQL_ATTR_PARAM_BIND_TYPE:
        currentApd->bindType = int64_t(v);
        break;
    case SQL_ATTR_PARAM_OPERATION_PTR:
        currentApd->arrayStatusPtr = static_cast<SQLUSMALLINT *>(p);
        break;
    case SQL_ATTR_PARAM_STATUS_PTR:
        ipd->arrayStatusPtr = static_cast<SQLUSMALLINT *>(p);
        break;
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
        ipd->rowsProcessedPtr = static_cast<SQLULEN *>(p);
        break;
    case SQL_ATTR_PARAMSET_SIZE:
        // The APD is updated before paramsetSizeChanged runs, so the descriptor already holds the
        // new size during that call.
        currentApd->arraySize = v;
        paramsetSizeChanged(SQLULEN(v));
        break;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
        currentArd->bindOffsetPtr = static_cast<SQLLEN *>(p);
        break;
    case SQL_ATTR_ROW_OPERATION_PTR:
        currentArd->arrayStatusPtr = static_cast<SQLUSMALLINT *>(p);
        break;
    case SQL_ATTR_ROW_STATUS_PTR:
        ird->arrayStatusPtr = static_cast<SQLUSMALLINT *>(p);
        break;
    case SQL_ATTR_ROWS_FETCHED_PTR:
        ird->rowsProcessedPtr = static_cast<SQLULEN *>(p);
        break;
    case SQL_ATTR_ROW_ARRAY_SIZE:
        currentArd->arraySize = v;
        break;
    case SQL_ATTR_APP_ROW_DESC:
        // A null pointer puts the statement's own implicit descriptor back. The cast relies on
        // setAttribute having matched any other pointer to a known application descriptor.
        currentArd = p ? static_cast<BaseAXD *>(p) : implicitArd;
        // The new ARD's bindings are checked again at the next fetch.
        bindingsChanged = 1;
        break;
    case SQL_ATTR_APP_PARAM_DESC:
        currentApd = p ? static_cast<BaseAXD *>(p) : implicitApd;
        break;
    // SQL_ATTR_CURSOR_SCROLLABLE does not arrive through setAttribute, which turns it into a
    // cursor type and returns before it would store anything.
    default: // CURSOR_SCROLLABLE, GET_BOOKMARK, ROW_NUMBER and the implementation descriptors
        break;
    }
    return 0;
}

// --- the attribute core ---------------------------------------------------------------------------

int BaseStatement::setAttribute(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
    // The steps build on each other: unsupported attributes are refused, zero array sizes
    // rejected, the value cut to its limit, then swapped for something the connection offers, and
    // only then stored. An error returns 1 before anything is stored, whereas a replacement posts
    // a warning and goes on.
    uint64_t limit = 0;
    if (!attributeSupported(connection, attribute, &limit)) {
        postErrorCode(kErrNotSupported);
        return 1;
    }
    uint64_t v = asNumber(value);
    if (isArraySize(attribute) && v == 0) {
        // A rowset or parameter set of no rows cannot be fetched or executed.
        postErrorCode(kErrInvalidValue);
        return 1;
    }
    // With a limit of 100, a request for 500 becomes 100 and posts a warning. A limit of 0 means
    // there is no maximum.
    if (!isPointerAttribute(attribute) && limit && v > limit) {
        v = limit;
        postValueChanged(attribute);
    }
    uint32_t options = 0, concurrency = 0;
    // offers reads the mask that scroll() fills in. Before scroll() has succeeded the mask is 0
    // and every option looks unavailable.
    auto offers = [&](uint32_t bit) { return (options & bit) != 0; };
    auto scroll = [&] { return readScrollInfo(connection, &options, &concurrency); };
    // got starts from the value after the limit was applied, so the comparison at the end detects
    // only the substitutions made in the switch and does not warn about the limit a second time.
    uint64_t got = v;
    switch (attribute) {
    case SQL_ATTR_CURSOR_TYPE:
        if (scroll())
            return 1;
        switch (v) {
        case SQL_CURSOR_DYNAMIC:
            // A dynamic cursor falls back to keyset-driven (1), then static (3), then forward-only
            // (0). Mixed cursors count as good enough for dynamic. A connection offering only
            // static and forward-only cursors thus turns 2 into 3.
            if (!offers(SQL_SO_DYNAMIC) && !offers(SQL_SO_MIXED))
                got = offers(SQL_SO_KEYSET_DRIVEN) ? 1 : offers(SQL_SO_STATIC) ? 3 : 0;
            break;
        case SQL_CURSOR_KEYSET_DRIVEN:
            if (!offers(SQL_SO_KEYSET_DRIVEN))
                got = offers(SQL_SO_STATIC) ? 3 : 0;
            break;
        case SQL_CURSOR_STATIC:
            // Static is replaced by keyset-driven only if the connection permits it through
            // staticToKeyset, since a keyset-driven cursor can show later changes to its rows.
            // Otherwise forward-only is the fallback.
            if (!offers(SQL_SO_STATIC))
                got = connection->staticToKeyset && offers(SQL_SO_KEYSET_DRIVEN) ? 1 : 0;
            break;
        default:
            break;
        }
        break;
    case SQL_ATTR_CONCURRENCY: {
        if (scroll())
            return 1;
        auto has = [&](uint32_t bit) { return (concurrency & bit) != 0; };
        switch (v) {
        case SQL_CONCUR_LOCK:
            // Locking gives way to row versions (3), then to value comparison (4), and finally to
            // read-only (1). If the connection offers value comparison but neither of the other
            // two, a request for 2 is stored as 4.
            if (!has(SQL_SCCO_LOCK))
                got = has(SQL_SCCO_OPT_ROWVER) ? 3 : has(SQL_SCCO_OPT_VALUES) ? 4 : 1;
            break;
        case SQL_CONCUR_ROWVER:
            // The two optimistic methods stand in for each other before read-only is chosen, so
            // the cursor stays updatable where the connection allows it. Neither is raised to
            // locking.
            if (!has(SQL_SCCO_OPT_ROWVER))
                got = has(SQL_SCCO_OPT_VALUES) ? 4 : 1;
            break;
        case SQL_CONCUR_VALUES:
            if (!has(SQL_SCCO_OPT_VALUES))
                got = has(SQL_SCCO_OPT_ROWVER) ? 3 : 1;
            break;
        default:
            break;
        }
        break;
    }
    case SQL_ATTR_USE_BOOKMARKS:
        if (v == SQL_UB_ON || v == SQL_UB_VARIABLE) {
            // The answer depends on the cursor type in force at this moment. An application that
            // wants bookmarks on a scrollable cursor should therefore set the cursor type first.
            // Either capability bit is enough.
            uint32_t word = capabilityWord(connection, attributes[kAttrCursorType]);
            if (!(word & (kCapBookmarks | kCapRowNumberBookmarks)))
                got = SQL_UB_OFF;
        } else if (v > SQL_UB_VARIABLE) {
            // A value beyond the known ones keeps the current setting: with bookmarks off, a
            // request for 5 leaves them off and posts the warning.
            got = attributes[kAttrUseBookmarks];
        }
        break;
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC: {
        // Null is a valid request to go back to the implicit descriptor, so there is nothing to
        // look up.
        if (!value)
            break;
        BaseDescriptor *own = attribute == SQL_ATTR_APP_ROW_DESC ? static_cast<BaseDescriptor *>(implicitArd)
                                                                 : static_cast<BaseDescriptor *>(implicitApd);
        // The statement's own implicit descriptor is accepted without a search. For anything else
        // the pointer is only compared with the connection's list, so an unknown address is
        // refused without being dereferenced.
        bool usable = value == own;
        // Only descriptors the application allocated on this connection may be put in place.
        for (XuNode *n = connection->descriptors.first(); !usable && n; n = n->next) {
            auto *d = static_cast<BaseDescriptor *>(n);
            // The implicit descriptor of another statement is in the list too, but it belongs to
            // that statement and is refused.
            if (d == value && d->isApplication() && !d->implicitlyAllocated)
                usable = true;
            // The list ends at descriptors.last. The test follows the body so that the last node
            // is examined as well.
            if (n == connection->descriptors.last)
                break;
        }
        if (!usable) {
            postErrorCode(kErrDescriptorNotUsable);
            return 1;
        }
        break;
    }
    case SQL_ATTR_CURSOR_SCROLLABLE: {
        // Scrollability is set by choosing a cursor type and calling setAttribute again for it, so
        // the usual checks and warnings apply. If the current type already fits, nothing changes:
        // a static cursor stays static when scrollable is requested.
        uint64_t type = attributes[kAttrCursorType];
        if (v == SQL_NONSCROLLABLE) {
            if (type != SQL_CURSOR_FORWARD_ONLY)
                return setAttribute(SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(uintptr_t(0)), 0);
            return 0;
        }
        if (type != SQL_CURSOR_FORWARD_ONLY)
            return 0;
        if (scroll())
            return 1;
        // The order of the tests ranks the types, not their numbers: dynamic (2) comes before
        // keyset-driven (1), and static (3) is the last choice. A 0 means that no scrollable type
        // is offered.
        uint64_t wanted = offers(SQL_SO_DYNAMIC) || offers(SQL_SO_MIXED) ? 2
                          : offers(SQL_SO_KEYSET_DRIVEN)                 ? 1
                          : offers(SQL_SO_STATIC)                        ? 3
                                                                         : 0;
        // The request cannot be met, yet the call succeeds with a warning and the cursor stays
        // forward-only.
        if (wanted == 0) {
            postValueChanged(attribute);
            return 0;
        }
        return setAttribute(SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(uintptr_t(wanted)), 0);
    }
    default:
        break;
    }
    if (got != v)
        postValueChanged(attribute);
    return setAttributeValue(attribute, got);
}

// Writes the value as it is in force now, including substitutes chosen by setAttribute. With a
// null value pointer the call succeeds and writes nothing, not even the length.
int BaseStatement::getAttribute(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER, SQLINTEGER *length) {
    uint64_t limit = 0;
    if (!attributeSupported(connection, attribute, &limit)) {
        postErrorCode(kErrNotSupported);
        return 1;
    }
    if (!value)
        return 0;
    // Every statement attribute is an SQLULEN or a pointer in the 64-bit ODBC interface: a
    // 32-bit write would leave the upper half of the application's variable undefined.
    uint64_t v = getAttributeValue(attribute);
    // memcpy copies all eight bytes without requiring the application's buffer to be aligned for a
    // 64-bit store.
    std::memcpy(value, &v, sizeof v);
    if (length)
        *length = SQLINTEGER(sizeof v);
    return 0;
}

// Unlike setAttribute, this refuses what the connection does not offer instead of choosing a
// substitute. Every check comes before the first store, so a failed call leaves type, concurrency,
// keyset and rowset size as they were.
int BaseStatement::applyScrollOptions(uint64_t concurrency, int64_t keyset, uint64_t rowsetSize) {
    uint32_t options = 0, offeredConcurrency = 0;
    if (readScrollInfo(connection, &options, &offeredConcurrency))
        return 1;
    // Indexed by the ODBC concurrency value, which starts at 1, so entry 0 is only a filler. The
    // range test below must stay ahead of the lookup.
    static const uint32_t concurrencyBits[5] = {0, SQL_SCCO_READ_ONLY, SQL_SCCO_LOCK, SQL_SCCO_OPT_ROWVER,
                                                SQL_SCCO_OPT_VALUES};
    if (concurrency < 1 || concurrency > 4 || !(offeredConcurrency & concurrencyBits[concurrency])) {
        postErrorCode(kErrNotSupported);
        return 1;
    }
    uint32_t needed = 0;
    uint64_t type = SQL_CURSOR_FORWARD_ONLY;
    uint64_t keysetSize = 0;
    // keyset is either one of the special SQL_SCROLL constants or a real keyset size above 1. A
    // size of 100 asks for a mixed cursor, stored as keyset-driven with a keyset size of 100. The
    // value 1 matches no branch, leaves needed at 0 and is refused below.
    if (keyset == SQL_SCROLL_FORWARD_ONLY) {
        needed = SQL_SO_FORWARD_ONLY;
    } else if (keyset == SQL_SCROLL_KEYSET_DRIVEN) {
        needed = SQL_SO_KEYSET_DRIVEN;
        type = SQL_CURSOR_KEYSET_DRIVEN;
    } else if (keyset == SQL_SCROLL_DYNAMIC) {
        needed = SQL_SO_DYNAMIC;
        type = SQL_CURSOR_DYNAMIC;
    } else if (keyset == SQL_SCROLL_STATIC) {
        needed = SQL_SO_STATIC;
        type = SQL_CURSOR_STATIC;
    } else if (keyset > 1) {
        needed = SQL_SO_MIXED;
        type = SQL_CURSOR_KEYSET_DRIVEN;
        keysetSize = uint64_t(keyset);
    }
    if (!needed || !(options & needed)) {
        postErrorCode(kErrNotSupported);
        return 1;
    }
    // Only the low 16 bits count, so 65536 would become 0 and be rejected. setScrollOptions passes
    // a 16-bit argument and loses nothing here.
    uint16_t rows = uint16_t(rowsetSize);
    if (rows == 0) {
        postErrorCode(kErrDescriptorNotUsable); // HY107: row value out of range
        return 1;
    }
    attributes[kAttrConcurrency] = concurrency;
    attributes[kAttrCursorType] = type;
    attributes[kAttrKeysetSize] = keysetSize;
    // The row count goes to both the ARD and the rowset attribute, so either way of fetching finds
    // the same size.
    if (currentArd)
        currentArd->arraySize = rows;
    attributes[kAttrRowsetSize] = rows;
    return 0;
}

// --- the ODBC calls -------------------------------------------------------------------------------

SQLRETURN BaseStatement::setStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
    if (enterApi(kApiSetStmtAttr))
        return exitApi(SQL_ERROR);
    int failed = 0;
    switch (attribute) {
    case kAttrOpenTransaction1:
    case kAttrOpenTransaction2:
    case kAttrOpenTransaction3:
        // The transaction is started first; if that fails, the attribute is not touched. Otherwise
        // it still has to pass the support check in setAttribute.
        failed = connection->ensureTransactionStarted() || setAttribute(attribute, value, length);
        break;
    // Here the pointer is an output although this is a set call: the row count is written through
    // it as a 64-bit integer, and only on success.
    case kAttrResultRowCount: {
        if (!value) {
            postErrorCode(kErrNullValue);
            failed = 1;
            break;
        }
        int64_t rows = 0;
        failed = resultRowCount(&rows);
        if (!failed)
            *static_cast<int64_t *>(value) = rows;
        break;
    }
    case kAttrPersistXml:
    case kAttrPersistLayout:
        // The cursor type is checked before the state, so a cursor that is not static gets the
        // message about static cursors even if nothing has been executed.
        if (attributes[kAttrCursorType] != SQL_CURSOR_STATIC) {
            postErrorCodeMessage(kErrGeneralError, kMsgXmlNeedsStaticCursor);
            failed = 1;
        } else if (state != kStateExecuted && state != kStateCursorOpen) {
            postErrorCode(kErrInvalidCursorState);
            failed = 1;
        } else {
            // Saving result sets as XML documents is not part of this driver build.
            failed = refused();
        }
        break;
    // The options must be handed over before kAttrExportPath, which starts the export and reads
    // them. The first 64-bit element has to be 1.
    case kAttrExportOptions:
        if (!value) {
            postErrorCode(kErrNullValue);
            failed = 1;
        } else if (length != kExportOptionsLength) {
            postErrorCode(kErrBadLength);
            failed = 1;
        } else if (static_cast<const int64_t *>(value)[0] != 1) {
            postErrorCode(kErrBadOption);
            failed = 1;
        } else {
            // Only the address is kept. The application's array must stay valid until the export
            // has run, and changes made to it in the meantime take effect.
            exportOptions = value;
        }
        break;
    case kAttrExportPath: {
        // Setting the path is what runs the export, so this case needs the stored options, a
        // usable path and an open result set with at least one column. The first option is tested
        // again because the array still belongs to the application.
        const int64_t *options = static_cast<const int64_t *>(exportOptions);
        if (!options || !value) {
            postErrorCode(kErrNullValue);
            failed = 1;
        } else if (length != SQL_NTS && length <= 0) {
            postErrorCode(kErrBadLength);
            failed = 1;
        } else if (options[0] != 1) {
            postErrorCode(kErrBadOption);
            failed = 1;
        } else if ((state != kStateExecuted && state != kStateCursorOpen) || resultColumns == 0) {
            postErrorCode(kErrInvalidCursorState);
            failed = 1;
        } else {
            // The application may pass a counted string without a terminator; terminatedText
            // supplies one that has it, or null on failure.
            BaseInStringW path(static_cast<const char16_t *>(value), length);
            const char16_t *text = path.terminatedText();
            if (!text) {
                failed = 1;
                break;
            }
            XuStringW log;
            if (options[2]) {
                // The log sits next to the data file: a final ".csv" (any case) gives way to ".log".
                XUSIZE_T n = path.length;
                // "data.CSV" has 8 units, is cut to 4 and becomes "data.log", while "data.txt"
                // keeps its ending and becomes "data.txt.log". The test for at least 4 units keeps
                // the pointer from moving before the start of the text.
                if (n >= 4 && strEqualNoCaseNW(text + n - 4, 4, u".csv"))
                    n -= 4;
                // ensureRoom(1) reserves the place for the terminator, which is written just past
                // log.length and is not counted in it.
                if (log.append(text, n) || log.append(u".log", 4) || log.ensureRoom(1)) {
                    failed = 1;
                    break;
                }
                log.text[log.length] = 0;
            }
            // log is declared outside the if block so that its text is still alive during this
            // call. A null last argument means that no log was requested.
            failed =
                exportResultSet(text, options[1], options[3], options[4], options[2] ? log.text : nullptr);
        }
        break;
    }
    case SQL_ATTR_ASYNC_ENABLE: {
        uint64_t limit = 0;
        if (!attributeSupported(connection, attribute, &limit)) {
            postErrorCode(kErrNotSupported);
            failed = 1;
            break;
        }
        failed = setAttribute(attribute, value, length);
        break;
    }
    default:
        failed = setAttribute(attribute, value, length);
        break;
    }
    // Failover replay of statement attributes is not part of this build: nothing is queued.
    return exitApi(failed ? SQL_ERROR : SQL_SUCCESS);
}

SQLRETURN BaseStatement::getStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                     SQLINTEGER *length) {
    if (enterApi(kApiGetStmtAttr))
        return exitApi(SQL_ERROR);
    // The two attributes handled below describe the current row and need a positioned cursor.
    // Everything else is plain statement state and can be read at any time.
    if (attribute != SQL_ATTR_ROW_NUMBER && attribute != SQL_GET_BOOKMARK)
        return exitApi(getAttribute(attribute, value, bufferLength, length) ? SQL_ERROR : SQL_SUCCESS);

    int64_t row = 0;
    if (currentRowNumber(this, &row))
        return exitApi(SQL_ERROR);
    if (attribute == SQL_GET_BOOKMARK) {
        // The row is checked before this, so without a readable row the application gets that
        // error even when bookmarks are off.
        if (attributes[kAttrUseBookmarks] == SQL_UB_OFF) {
            postErrorCode(kErrNoBookmarks);
            return exitApi(SQL_ERROR);
        }
        if (!(capabilityWord(connection, attributes[kAttrCursorType]) & kCapRowNumberBookmarks))
            return exitApi(getAttribute(attribute, value, bufferLength, length) ? SQL_ERROR : SQL_SUCCESS);
    }
    // Both attributes deliver the same eight bytes from here: with row-number bookmarks, the
    // bookmark is the absolute row number itself.
    if (value)
        std::memcpy(value, &row, sizeof row);
    if (length)
        *length = SQLINTEGER(sizeof row);
    return exitApi(SQL_SUCCESS);
}

SQLRETURN BaseStatement::setScrollOptions(SQLUSMALLINT concurrency, SQLLEN keyset, SQLUSMALLINT rowset) {
    if (enterApi(kApiSetScrollOptions))
        return exitApi(SQL_ERROR);
    return exitApi(applyScrollOptions(concurrency, keyset, rowset) ? SQL_ERROR : SQL_SUCCESS);
}

// --- cursor names ---------------------------------------------------------------------------------

SQLRETURN BaseStatement::getCursorName(SQLWCHAR *name, SQLSMALLINT bufferLength, SQLSMALLINT *length) {
    if (enterApi(kApiGetCursorName))
        return exitApi(SQL_ERROR);
    if (bufferLength < 0) {
        postErrorCode(kErrBadLength);
        return exitApi(SQL_ERROR);
    }
    const char16_t *text = nullptr;
    int64_t n = 0;
    if (cursorName(&text, &n))
        return exitApi(SQL_ERROR);
    if (!cursorNameText || !text) {
        postErrorCode(kErrNoCursorName);
        return exitApi(SQL_ERROR);
    }
    // The length is the full one in characters, even if the name is cut below, so the application
    // can tell how large a buffer it needs. A null name buffer is allowed and returns the length
    // alone.
    if (length)
        *length = SQLSMALLINT(n);
    // bufferLength counts characters while putWideText is given bytes: a buffer of 10 characters
    // is passed as 20. Truncation is a warning, not a failure.
    if (name && putWideText(text, XUSIZE_T(n), name, int64_t(bufferLength) * 2))
        postWarningCode(kErrTruncated);
    return exitApi(SQL_SUCCESS);
}

// Checks the name completely before replacing the old one, so a refused name leaves the current
// one in force. The length is SQL_NTS or a positive number of 16-bit units.
SQLRETURN BaseStatement::setCursorName(SQLWCHAR *name, SQLSMALLINT length) {
    if (enterApi(kApiSetCursorName))
        return exitApi(SQL_ERROR);
    if (!name) {
        postErrorCode(kErrNullValue);
        return exitApi(SQL_ERROR);
    }
    if (length != SQL_NTS && length <= 0) {
        postErrorCode(kErrBadLength);
        return exitApi(SQL_ERROR);
    }
    const char16_t *text = reinterpret_cast<const char16_t *>(name);
    XUSIZE_T n = length == SQL_NTS ? unitCount(text) : XUSIZE_T(length);
    uint16_t maxLength = 0;
    if (connection->getInfoUShort(SQL_MAX_CURSOR_NAME_LEN, &maxLength))
        return exitApi(SQL_ERROR);
    // A maxLength of 0 means that no limit is known. The two prefixes are reserved for generated
    // names such as those of makeDefaultCursorName, which keeps an application from claiming one.
    bool invalid = n == 0 || (maxLength && n > maxLength) || startsWith(text, n, u"SQLCUR") ||
                   startsWith(text, n, u"SQL_CUR");
    // The name must not be in use by another statement of the connection (exact comparison).
    for (XuNode *node = connection->statements.first(); !invalid && node; node = node->next) {
        auto *other = static_cast<BaseStatement *>(node);
        if (other != this && other->cursorNameText) {
            XUSIZE_T m = unitCount(other->cursorNameText);
            // The lengths are compared first, so memcmp stays within both names.
            invalid = m == n && std::memcmp(other->cursorNameText, text, n * sizeof(char16_t)) == 0;
        }
        if (node == connection->statements.last)
            break;
    }
    if (invalid) {
        postErrorCode(kErrInvalidCursorName);
        return exitApi(SQL_ERROR);
    }
    // The copy is made before the old name is released, so if memory runs out the statement keeps
    // its name.
    char16_t *copy = dupWideN(text, n);
    if (!copy)
        return exitApi(SQL_ERROR);
    ramFree(cursorNameText);
    cursorNameText = copy;
    return exitApi(SQL_SUCCESS);
}

// Builds a name from the statement's address, which no other live statement shares, and leaves an
// existing name alone. Returns 1 if the copy cannot be allocated.
int BaseStatement::makeDefaultCursorName() {
    if (cursorNameText)
        return 0;
    static const char16_t digits[] = u"0123456789ABCDEF";
    // The buffer fits exactly for 8-byte pointers: 7 units of prefix, 16 hexadecimal digits and
    // the terminator.
    char16_t name[24] = u"SQL_CUR";
    const BaseStatement *self = this;
    unsigned char bytes[sizeof self];
    std::memcpy(bytes, &self, sizeof self);
    for (size_t i = 0; i < sizeof bytes; ++i) {
        // Byte 0 fills positions 7 and 8, byte 7 fills 21 and 22, and the terminator follows at
        // 23. The bytes are taken in memory order, so on a little-endian machine the lowest byte
        // of the address comes first.
        name[7 + 2 * i] = digits[bytes[i] >> 4];
        name[8 + 2 * i] = digits[bytes[i] & 15];
    }
    name[23] = 0;
    cursorNameText = dupWideN(name, 23);
    return cursorNameText ? 0 : 1;
}

// Returns the first match in list order, or null if no statement has the name. The caller gets a
// pointer to a statement that the list still holds, not a copy.
BaseStatement *BaseConnection::findStatementByCursorName(const char16_t *name, XUSIZE_T length) {
    for (XuNode *node = statements.first(); node; node = node->next) {
        auto *s = static_cast<BaseStatement *>(node);
        // Statements without a name are skipped, and letter case is ignored. The length is passed
        // separately, so name may be a piece of a longer text.
        if (s->cursorNameText && strEqualNoCaseNW(name, length, s->cursorNameText))
            return s;
        if (node == statements.last)
            break;
    }
    return nullptr;
}
