/*
 * Builds, stores and reports ODBC diagnostics. The posting functions make a record on the thread's
 * current error list; when there is no list, or the list refuses the record, they hand back a
 * shared static record instead. The diagnostic readers find records through recordAt, which puts
 * the out-of-memory record first, and get their text from messageText, which adds the bracketed
 * prefix on each read. allMessages joins all of that into one string and empties the list. Mapping
 * states to ODBC 2 is a separate step on a state already written out.
 */
#include "baseerr.h"

#include <atomic>
#include <cstring>

#include "baseconn.h"
#include "baseinfo.h"
#include "xucritse.h"
#include "xumemory.h"
#include "xumsg.h"
#include "xutextw.h"
#include "xutxtcnv.h"

namespace {

constexpr char kVendorPrefix[] = "[Kelvra Orvix to Greenplum][ODBC ";
constexpr XUSIZE_T kVendorRoom = 64;
constexpr XUSIZE_T kDriverTextRoom = 512;
constexpr uint64_t kHideTruncation = 0x2000000; // WORKAROUNDS bit 25
// Also the largest value of SQLSMALLINT, the type in which ODBC returns text lengths.
constexpr XUSIZE_T kMessageCut = 32767;

// Set with release order only after gPrefixW and gPrefixLength are written, so a thread that reads
// 1 with acquire order can use both without the lock.
std::atomic<int> gPrefixReady{0};
char16_t gPrefixW[kVendorRoom];
XUSIZE_T gPrefixLength = 0;
std::atomic<BaseErrorList::MessageBoxHook> gMessageBoxHook{nullptr};

// Placement new into static storage needs no heap, so a record is at hand even when allocation
// fails. The function-level statics are initialised once, also when threads arrive together. Kind
// 1 gives the out-of-memory record, any other kind the dummy.
BaseError &staticRecord(int kind) {
    // Never destroyed, so diagnostics posted late in shutdown still find them.
    alignas(BaseError) static unsigned char outOfMemory[sizeof(BaseError)];
    alignas(BaseError) static unsigned char dummy[sizeof(BaseError)];
    static BaseError *oom = new (outOfMemory) BaseError(1);
    static BaseError *frozen = new (dummy) BaseError(2);
    return kind == 1 ? *oom : *frozen;
}

// Message numbers whose text comes from the driver's own resources; both ends of each range belong
// to it. makeRecord loads all other numbers with loadMessageText.
int inDriverRange(uint16_t number) {
    return (number >= 1200 && number <= 1499) || (number >= 3800 && number <= 4099);
}

// The driver's name for prefixes: text 20112, else 20101.
XUSIZE_T driverName(BaseConnection *c, char16_t *buffer) {
    buffer[0] = 0;
    c->getDriverResourceText(20112, buffer);
    if (!buffer[0])
        c->getDriverResourceText(20101, buffer);
    // Written whatever the name's length, so the caller's buffer must hold kDriverTextRoom units.
    buffer[kDriverTextRoom - 1] = 0;
    return strLenW(buffer);
}

// Appends src to dst (capacity in units, dst terminated), cut to what fits.
void appendBounded(char16_t *dst, XUSIZE_T capacity, XUSIZE_T &length, const char16_t *src) {
    // One unit is kept back for the terminator. length must be below capacity on entry, because
    // the terminator is written even when nothing is appended; it moves on with each call, so
    // calls can be chained.
    while (*src && length + 1 < capacity)
        dst[length++] = *src++;
    dst[length] = 0;
}

// Units of text that fit in `room` without splitting a surrogate pair.
XUSIZE_T fitUnits(const char16_t *text, XUSIZE_T length, XUSIZE_T room) {
    if (length <= room)
        return length;
    XUSIZE_T n = room;
    // A high surrogate as the last kept unit would lose its other half. With room 5 and text[4]
    // equal to 0xD83D, the answer is 4.
    if (n && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF)
        --n;
    return n;
}

// A text field of SQLGetDiagFieldW: the whole text when it fits, else cut and terminated, with
// SQL_SUCCESS_WITH_INFO; the length in bytes is always the full one.
SQLRETURN putTextField(const char16_t *text, SQLPOINTER value, SQLSMALLINT bufferLength,
                       SQLSMALLINT *length) {
    XUSIZE_T n = strLenW(text);
    // Capped because SQLSMALLINT cannot hold more: a text of 20000 units is 40000 bytes and is
    // reported as 32767.
    if (length)
        *length = static_cast<SQLSMALLINT>(n * sizeof(char16_t) > 32767 ? 32767 : n * sizeof(char16_t));
    return putWideText(text, n, value, bufferLength) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// memcpy asks no alignment of the caller's buffer. The size is reported even when value is null.
template <class T> void putNumber(SQLPOINTER value, T v, SQLSMALLINT *length) {
    if (value)
        std::memcpy(value, &v, sizeof v);
    if (length)
        *length = sizeof v;
}

// If s is the shorter one, its terminator differs from the next unit of p, so the loop stops there
// and does not read past the end.
int startsWith(const char16_t *s, const char16_t *p) {
    while (*p)
        if (*s++ != *p++)
            return 0;
    return 1;
}

} // namespace

// --- BaseError -----------------------------------------------------------------------------

BaseError::BaseError(uint16_t messageNumber, const char16_t *text, int warning, uint16_t internalCode,
                     int64_t nativeError)
    : XuError(messageNumber, text, warning, internalCode, nativeError) {}

BaseError::BaseError(uint16_t messageNumber, const char *text, XuTextKind kind, int warning,
                     uint16_t internalCode, int64_t nativeError)
    : XuError(messageNumber, text, kind, warning, internalCode, nativeError) {}

BaseError::BaseError(int staticKind) : XuError(staticKind) {}

BaseError::~BaseError() = default;

// Picks the state in three steps: an explicit state on the record, then the resource string stored
// under the internal code, then the generic state of the base class. A record without an internal
// code borrows the out-of-memory or the general code first, so that it too can use the resource
// lookup.
void BaseError::reportedSqlState(char16_t out[6]) const {
    if (explicitSqlState[0]) {
        std::memcpy(out, explicitSqlState, 5 * sizeof(char16_t));
        out[5] = 0;
        return;
    }
    uint16_t code = internalCode;
    if (!code)
        code = (flags & flagOutOfMemory) ? uint16_t(kErrOutOfMemory) : uint16_t(kErrGeneral);
    if (loadResourceStringW(code, out, 6))
        return;
    sqlState(out); // the library is missing: the common fallback
}

// Writes the vendor prefix, the driver name if there is a connection, the server product name if
// there is also a native error, and then the stored text. size counts units including the
// terminator, and length gets the uncut total. With a prefix of 40, a text of 100 and size 101,
// room is 100: the whole prefix and 60 units of text are written, and length is 140.
void BaseError::messageText(BaseErrorList *list, char16_t *buffer, int64_t size, int64_t *length,
                            int *truncated) {
    if (truncated)
        *truncated = 0;
    const char16_t *text = messageTextW();
    XUSIZE_T textLength = text ? strLenW(text) : 0;
    // An empty text stays empty: no prefix is written, so the caller does not get brackets with
    // nothing behind them.
    if (!textLength) {
        if (length)
            *length = 0;
        if (buffer && size > 0)
            buffer[0] = 0;
        return;
    }
    BaseConnection *c = list ? list->connection() : nullptr;
    // Room for the vendor part, two names and 16 more units; the fixed pieces " driver", "]", "["
    // and "]" need 10 of those.
    char16_t prefix[kVendorRoom + 2 * kDriverTextRoom + 16];
    XUSIZE_T p = vendorPrefixW(prefix);
    if (c) {
        char16_t name[kDriverTextRoom];
        driverName(c, name);
        appendBounded(prefix, sizeof prefix / sizeof *prefix, p, name);
        appendBounded(prefix, sizeof prefix / sizeof *prefix, p, u" driver");
    }
    appendBounded(prefix, sizeof prefix / sizeof *prefix, p, u"]");
    // The product name is added only for a nonzero native error. The name held by the connection
    // is preferred to the driver's resource text.
    if (c && nativeError) {
        char16_t dbms[kDriverTextRoom];
        dbms[0] = 0;
        if (c->dbmsName && c->dbmsName[0])
            strCopyBoundedW(dbms, kDriverTextRoom, c->dbmsName);
        else
            c->getDriverResourceText(20101, dbms);
        dbms[kDriverTextRoom - 1] = 0;
        appendBounded(prefix, sizeof prefix / sizeof *prefix, p, u"[");
        appendBounded(prefix, sizeof prefix / sizeof *prefix, p, dbms);
        appendBounded(prefix, sizeof prefix / sizeof *prefix, p, u"]");
    }
    XUSIZE_T total = p + textLength;
    XUSIZE_T room = size > 0 ? XUSIZE_T(size - 1) : 0;
    // The workaround bit hides only the flag. The text is still cut and length still gives the
    // full total, so code that must notice a cut under this option has to compare lengths.
    if (room < total && truncated && !(c && (c->workarounds & kHideTruncation)))
        *truncated = 1;
    if (buffer && size > 0) {
        XUSIZE_T k = fitUnits(prefix, p, room);
        std::memcpy(buffer, prefix, k * sizeof(char16_t));
        XUSIZE_T t = k < room ? fitUnits(text, textLength, room - k) : 0;
        std::memcpy(buffer + k, text, t * sizeof(char16_t));
        buffer[k + t] = 0;
    }
    if (length)
        *length = int64_t(total);
}

// --- BaseErrorList -------------------------------------------------------------------------

BaseErrorList::BaseErrorList(XuObject *listOwner) : XuErrorList(listOwner, 1) {}

BaseErrorList::~BaseErrorList() = default;

XuError *BaseErrorList::staticOutOfMemoryRecord() { return &staticRecord(1); }
XuError *BaseErrorList::staticDummyRecord() { return &staticRecord(2); }

XuError *BaseErrorList::newRecordW(uint16_t messageNumber, const char16_t *text, int warning,
                                   uint16_t internalCode, int64_t nativeError) {
    auto *record = new BaseError(messageNumber, text, warning, internalCode, nativeError);
    if (!record)
        return nullptr; // the allocation has made the out-of-memory report
    // The row source counts from zero and the record from one, so a source of 0 gives row 1. The
    // column is taken as it is. Both are read now, so later changes of the sources do not alter
    // the record.
    if (rowSource)
        record->rowNumber = int64_t(*rowSource) + 1;
    if (columnSource)
        record->columnNumber = *columnSource;
    return record;
}

XuError *BaseErrorList::newRecord(uint16_t messageNumber, const char *text, int warning,
                                  uint16_t internalCode, int64_t nativeError, XuTextKind kind) {
    auto *record = new BaseError(messageNumber, text, kind, warning, internalCode, nativeError);
    if (!record)
        return nullptr;
    if (rowSource)
        record->rowNumber = int64_t(*rowSource) + 1;
    if (columnSource)
        record->columnNumber = *columnSource;
    return record;
}

// Message numbers lie 149 above their codes: code 1051 gives message 1200, the first number of the
// driver range.
uint16_t defaultMessageOfCode(uint16_t code) { return uint16_t(code + 149); }

// Resolves the text at posting time, so the record keeps it without needing the resources later.
// The record stores the messageNumber it was given, so it holds 0 when the text came from the
// default number.
BaseError *BaseErrorList::makeRecord(uint16_t code, uint16_t messageNumber, int warning) {
    uint16_t number = messageNumber ? messageNumber : defaultMessageOfCode(code);
    char16_t text[kDriverTextRoom];
    text[0] = 0;
    if (inDriverRange(number)) {
        if (connection_)
            connection_->getDriverResourceText(number, text);
        text[kDriverTextRoom - 1] = 0;
    } else {
        loadMessageText(text, number, kDriverTextRoom);
    }
    return static_cast<BaseError *>(newRecordW(messageNumber, text, warning, code, 0));
}

XuError *BaseErrorList::addDiagnostic(uint16_t code, uint16_t messageNumber) {
    BaseError *record = makeRecord(code, messageNumber, 0);
    if (!record)
        return staticDummyRecord();
    // A nonzero answer means the list did not take the record, so it is still owned here and has
    // to be deleted. The static dummy is returned in its place, which spares callers a null test;
    // a record that was added belongs to the list.
    if (add(record)) {
        delete record;
        return staticDummyRecord();
    }
    return record;
}

int64_t BaseErrorList::reportedCount() const { return int64_t(count) + (outOfMemory ? 1 : 0); }

// Numbers start at 1. With the out-of-memory flag set and two stored records, number 1 is the
// static record, 2 and 3 are stored records 0 and 1, and 4 gives null. reportedCount must count
// the same way, or a caller looping up to it would miss the last record.
BaseError *BaseErrorList::recordAt(int64_t number) {
    if (number <= 0)
        return nullptr;
    if (outOfMemory) {
        if (number == 1)
            return static_cast<BaseError *>(staticOutOfMemoryRecord());
        --number;
    }
    return uint64_t(number) <= count ? static_cast<BaseError *>(XuErrorList::recordAt(XUSIZE_T(number - 1)))
                                     : nullptr;
}

SQLRETURN BaseErrorList::getDiagRec(SQLSMALLINT number, SQLWCHAR *state, SQLINTEGER *native,
                                    SQLWCHAR *message, SQLSMALLINT size, SQLSMALLINT *length) {
    if (number <= 0 || (message && size < 0))
        return SQL_ERROR;
    BaseError *record = recordAt(number);
    if (!record)
        return SQL_NO_DATA;
    if (state)
        record->reportedSqlState(reinterpret_cast<char16_t *>(state));
    if (native) {
        int64_t n = record->nativeError;
        // With neither a native error nor an internal code, the message number is the only number
        // that identifies the record, so it is reported.
        if (!n && !record->internalCode)
            n = record->messageNumber;
        *native = SQLINTEGER(n);
    }
    int truncated = 0;
    int64_t total = 0;
    // A null message is a pure length query: size 0 is passed and no truncation flag is asked for,
    // so the call returns SQL_SUCCESS with the length needed.
    record->messageText(this, reinterpret_cast<char16_t *>(message), message ? size : 0, &total,
                        message ? &truncated : nullptr);
    if (length)
        *length = SQLSMALLINT(total > 32767 ? 32767 : total);
    return truncated ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN BaseErrorList::getDiagField(SQLSMALLINT number, SQLSMALLINT field, SQLPOINTER value,
                                      SQLSMALLINT bufferLength, SQLSMALLINT *length, int odbc2) {
    if (number < 0)
        return SQL_NO_DATA;
    // bufferLength is in bytes while messageText counts units; an odd byte is dropped, so 11 bytes
    // give 5 units.
    XUSIZE_T room = bufferLength > 0 ? XUSIZE_T(bufferLength) / sizeof(char16_t) : 0;
    // Header fields; the record number does not matter for them.
    switch (field) {
    case SQL_DIAG_NUMBER:
        putNumber<SQLINTEGER>(value, SQLINTEGER(reportedCount()), length);
        return SQL_SUCCESS;
    case SQL_DIAG_ROW_COUNT:
        putNumber<SQLLEN>(value, SQLLEN(rowCount), length);
        return SQL_SUCCESS;
    case SQL_DIAG_DYNAMIC_FUNCTION:
        if (value && bufferLength < 0)
            return SQL_ERROR;
        return putTextField(dynamicFunction ? dynamicFunction : u"", value, bufferLength, length);
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
        putNumber<SQLINTEGER>(value, SQLINTEGER(dynamicFunctionCode), length);
        return SQL_SUCCESS;
    case SQL_DIAG_CURSOR_ROW_COUNT:
        putNumber<SQLLEN>(value, SQLLEN(cursorRowCount), length);
        return SQL_SUCCESS;
    default:
        break;
    }
    // Field identifiers are checked before the record is looked up, so an unknown field gives
    // SQL_ERROR even when the record does not exist either.
    switch (field) {
    case SQL_DIAG_SQLSTATE:
    case SQL_DIAG_NATIVE:
    case SQL_DIAG_MESSAGE_TEXT:
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME:
    case SQL_DIAG_ROW_NUMBER:
    case SQL_DIAG_COLUMN_NUMBER:
        break;
    default:
        return SQL_ERROR;
    }
    // Record 0 has only the header fields answered above.
    if (number == 0)
        return SQL_ERROR;
    // Only text fields depend on bufferLength. Numeric fields have a fixed size, so a negative
    // length does not matter for them.
    int textField = field == SQL_DIAG_SQLSTATE || field == SQL_DIAG_MESSAGE_TEXT ||
                    field == SQL_DIAG_CLASS_ORIGIN || field == SQL_DIAG_SUBCLASS_ORIGIN ||
                    field == SQL_DIAG_CONNECTION_NAME || field == SQL_DIAG_SERVER_NAME;
    if (textField && value && bufferLength < 0)
        return SQL_ERROR;
    BaseError *record = recordAt(number);
    if (!record)
        return SQL_NO_DATA;
    BaseConnection *c = connection_;
    switch (field) {
    case SQL_DIAG_SQLSTATE: {
        char16_t state[6];
        record->reportedSqlState(state);
        return putTextField(state, value, bufferLength, length);
    }
    case SQL_DIAG_NATIVE:
        putNumber<SQLINTEGER>(value, SQLINTEGER(record->nativeError), length);
        return SQL_SUCCESS;
    case SQL_DIAG_MESSAGE_TEXT: {
        int truncated = 0;
        int64_t total = 0;
        record->messageText(this, static_cast<char16_t *>(value), value ? int64_t(room) : 0, &total,
                            &truncated);
        if (length) {
            int64_t bytes = total * int64_t(sizeof(char16_t));
            *length = SQLSMALLINT(bytes > 32767 ? 32767 : bytes);
        }
        // messageText flags a cut for size 0 as well, so value is tested to keep a length query at
        // SQL_SUCCESS.
        return truncated && value ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    }
    case SQL_DIAG_CLASS_ORIGIN: {
        char16_t state[6];
        record->reportedSqlState(state);
        // States of class IM are defined by ODBC itself, and the name given for that origin
        // follows the application's ODBC version.
        const char16_t *origin = startsWith(state, u"IM") ? (odbc2 ? u"ODBC 2.0" : u"ODBC 3.0") : u"ISO 9075";
        return putTextField(origin, value, bufferLength, length);
    }
    case SQL_DIAG_SUBCLASS_ORIGIN:
        return putTextField(u"ISO 9075", value, bufferLength, length);
    case SQL_DIAG_CONNECTION_NAME: {
        // The extra 32 units cover the 20 units of fixed words around the name, so the longest
        // name of 511 units still fits with its terminator.
        char16_t text[kDriverTextRoom + 32];
        text[0] = 0;
        if (c) {
            char16_t name[kDriverTextRoom];
            driverName(c, name);
            XUSIZE_T n = 0;
            appendBounded(text, sizeof text / sizeof *text, n, u"Veltrix ODBC ");
            appendBounded(text, sizeof text / sizeof *text, n, name);
            appendBounded(text, sizeof text / sizeof *text, n, u" driver");
        }
        return putTextField(text, value, bufferLength, length);
    }
    case SQL_DIAG_SERVER_NAME: {
        char16_t text[kDriverTextRoom];
        text[0] = 0;
        if (c) {
            const char *dsn = c->dataSourceNameNarrow();
            XUSIZE_T i = 0;
            // Data-source names are ASCII; each byte widens to one unit.
            for (; dsn && dsn[i] && i + 1 < kDriverTextRoom; ++i)
                text[i] = static_cast<unsigned char>(dsn[i]);
            text[i] = 0;
        }
        return putTextField(text, value, bufferLength, length);
    }
    case SQL_DIAG_ROW_NUMBER:
        putNumber<SQLLEN>(value, SQLLEN(record->rowNumber), length);
        return SQL_SUCCESS;
    case SQL_DIAG_COLUMN_NUMBER:
        putNumber<SQLINTEGER>(value, SQLINTEGER(record->columnNumber), length);
        return SQL_SUCCESS;
    default:
        return SQL_ERROR;
    }
}

// Works in two passes: the first adds up the lengths, the second writes the messages separated by
// line feeds. The caller owns the result and releases it with ramFree. Null means the allocation
// failed, and then the list is not cleared; an empty list gives an empty string.
char16_t *BaseErrorList::allMessages() {
    int64_t n = reportedCount();
    XUSIZE_T roomTotal = 64;
    for (int64_t i = 1; i <= n; ++i) {
        SQLSMALLINT len = 0;
        SQLRETURN rc = getDiagRec(SQLSMALLINT(i), nullptr, nullptr, nullptr, 0, &len);
        // The 4 units over the message leave space for the line feed or the " ..." mark, and a
        // record that cannot be read gets 1024 for its replacement text. The starting 64 cover the
        // final terminator.
        roomTotal += SQL_SUCCEEDED(rc) ? XUSIZE_T(len) + 4 : 1024;
    }
    auto *out = static_cast<char16_t *>(ramAlloc(roomTotal * sizeof(char16_t)));
    if (!out) {
        noteOutOfMemory();
        return nullptr;
    }
    XUSIZE_T used = 0;
    for (int64_t i = 1; i <= n; ++i) {
        if (i > 1 && used + 1 < roomTotal)
            out[used++] = 10;
        XUSIZE_T left = roomTotal - used - 1;
        XUSIZE_T size = left > kMessageCut ? kMessageCut : left;
        BaseError *record = recordAt(i);
        if (!record) {
            out[used] = 0;
            XUSIZE_T k = used;
            appendBounded(out, roomTotal, k, u"Error getting message ");
            char16_t digits[24];
            int d = 0;
            // Digits come out lowest first and are copied back in reverse: 12 is stored as 2, 1
            // and written as "12".
            for (int64_t v = i; v; v /= 10)
                digits[d++] = char16_t(u'0' + v % 10);
            while (d && k + 1 < roomTotal)
                out[k++] = digits[--d];
            out[k] = 0;
            used = k;
            continue;
        }
        int64_t total = 0;
        int truncated = 0;
        // Room for " ..." stays behind a cut message.
        XUSIZE_T give = size > 4 ? size - 4 : 0;
        // For a very long message size is 32767 and give is 32763, so at most 32763 units are
        // written, and the 4 units of " ..." bring it to exactly 32767.
        record->messageText(this, out + used, int64_t(give + 1), &total, &truncated);
        XUSIZE_T written = strLenW(out + used);
        used += written;
        // Compares lengths and not the truncated flag, which stays 0 when the workaround bit is
        // set. A cut message ends the loop, so later messages are left out.
        if (XUSIZE_T(total) > written) {
            XUSIZE_T k = used;
            appendBounded(out, roomTotal, k, u" ...");
            used = k;
            break;
        }
    }
    out[used] = 0;
    // Taking the text consumes the diagnostics; a later read does not find them again.
    clear();
    return out;
}

void BaseErrorList::setMessageBoxHook(MessageBoxHook hook) { gMessageBoxHook.store(hook); }

int BaseErrorList::showMessageBox(void *window) {
    char16_t caption[kDriverTextRoom];
    loadMessageText(caption, 6066, kDriverTextRoom);
    char16_t *text = allMessages();
    MessageBoxHook hook = gMessageBoxHook.load();
    // A length above 32767 means that index 32768 is at most the terminator, so all four writes
    // stay inside the block.
    if (text && strLenW(text) > kMessageCut) {
        text[32765] = u'.';
        text[32766] = u'.';
        text[32767] = u'.';
        text[32768] = 0;
    }
    // Without a hook nothing is shown, yet the messages have been gathered and the list emptied.
    // The literal replaces a null text because it needs no allocation.
    if (hook)
        hook(caption, text ? text : u"Out of memory", window);
    ramFree(text);
    return text ? 0 : 1;
}

void BaseErrorList::resetDynamicFunction() {
    dynamicFunction = u"";
    dynamicFunctionCode = 0;
}

// Names the statement for the dynamic-function header fields. A call wins over any statement kind;
// otherwise the first row that fits decides. As the fields are reset first, a pair without a row,
// such as kStmtAlter with kObjectView, leaves the empty text and code 0. The texts are literals,
// so the pointer stays valid and is not freed.
void BaseErrorList::setDynamicFunction(int statementKind, int objectKind, int positioned, int call) {
    resetDynamicFunction();
    struct Row {
        int statement;
        int object;     // -1 any
        int positioned; // -1 any
        const char16_t *text;
        int code;
    };
    static const Row rows[] = {
        {kStmtAlter, kObjectTable, -1, u"ALTER TABLE", 4},
        {kStmtCreate, kObjectTable, -1, u"CREATE TABLE", 77},
        {kStmtCreate, kObjectIndex, -1, u"CREATE INDEX", -1},
        {kStmtCreate, kObjectView, -1, u"CREATE VIEW", 84},
        {kStmtDelete, -1, 1, u"DYNAMIC DELETE CURSOR", 38},
        {kStmtDelete, -1, 0, u"DELETE WHERE", 19},
        {kStmtDrop, kObjectTable, -1, u"DROP TABLE", 32},
        {kStmtDrop, kObjectIndex, -1, u"DROP INDEX", -2},
        {kStmtDrop, kObjectView, -1, u"DROP VIEW", 36},
        {kStmtGrant, -1, -1, u"GRANT", 48},
        {kStmtInsert, -1, -1, u"INSERT", 50},
        {kStmtRevoke, -1, -1, u"REVOKE", 59},
        {kStmtSelect, -1, -1, u"SELECT CURSOR", 85},
        {kStmtUpdate, -1, 1, u"DYNAMIC UPDATE CURSOR", 81},
        {kStmtUpdate, -1, 0, u"UPDATE WHERE", 82},
    };
    if (call) {
        dynamicFunction = u"CALL";
        dynamicFunctionCode = 7;
        return;
    }
    for (const Row &r : rows) {
        if (r.statement != statementKind || (r.object >= 0 && r.object != objectKind) ||
            (r.positioned >= 0 && r.positioned != (positioned ? 1 : 0)))
            continue;
        dynamicFunction = r.text;
        dynamicFunctionCode = r.code;
        return;
    }
}

// BaseEnv::enterApi runs this before each call, so the list describes only the latest call. apiId
// is not touched and has to be set by the caller.
void BaseErrorList::resetForCall() {
    clear();
    rowCount = 0;
    cursorRowCount = 0;
    resetDynamicFunction();
}

// --- posting -------------------------------------------------------------------------------

namespace {

// The cast is unchecked, so every list pushed as the thread's current one must be a BaseErrorList.
BaseErrorList *currentBaseList() { return static_cast<BaseErrorList *>(currentErrorList()); }

XuError *dummy() {
    XuErrorList *list = currentErrorList();
    return list ? list->staticDummyRecord() : &staticRecord(2);
}

} // namespace

// The common path of the code-based helpers below. With no current list the diagnostic is not
// stored anywhere, and the caller gets the static dummy. Ownership follows addDiagnostic: the list
// keeps an accepted record, and a refused one is deleted here.
XuError *postDiagnostic(uint16_t code, uint16_t messageNumber, int warning) {
    BaseErrorList *list = currentBaseList();
    if (!list)
        return &staticRecord(2);
    BaseError *record = list->makeRecord(code, messageNumber, warning);
    if (!record)
        return dummy();
    if (list->add(record)) {
        delete record;
        return list->staticDummyRecord();
    }
    return record;
}

// Message number 0 makes makeRecord fall back to the default text of the code.
XuError *postErrorCode(uint16_t code) { return postDiagnostic(code, 0, 0); }
XuError *postWarningCode(uint16_t code) { return postDiagnostic(code, 0, 1); }
XuError *postErrorCodeMessage(uint16_t code, uint16_t messageNumber) {
    return postDiagnostic(code, messageNumber, 0);
}
XuError *postWarningCodeMessage(uint16_t code, uint16_t messageNumber) {
    return postDiagnostic(code, messageNumber, 1);
}

// For text supplied by the caller, such as a server's message, so no resource is loaded. A null
// text is stored as empty, which messageText reports as an empty string without a prefix.
XuError *postDiagnosticTextW(uint16_t code, int64_t nativeError, const char16_t *text, int warning) {
    BaseErrorList *list = currentBaseList();
    if (!list)
        return &staticRecord(2);
    return postRecord(list->newRecordW(0, text ? text : u"", warning, code, nativeError));
}

XuError *postDiagnosticText(uint16_t code, int64_t nativeError, const char *text, int warning,
                            XuTextKind kind) {
    BaseErrorList *list = currentBaseList();
    if (!list)
        return &staticRecord(2);
    return postRecord(list->newRecord(0, text ? text : "", warning, code, nativeError, kind));
}

XuError *postErrorTextW(uint16_t code, int64_t nativeError, const char16_t *text) {
    return postDiagnosticTextW(code, nativeError, text, 0);
}
XuError *postWarningTextW(uint16_t code, int64_t nativeError, const char16_t *text) {
    return postDiagnosticTextW(code, nativeError, text, 1);
}
XuError *postWarningText(uint16_t code, int64_t nativeError, const char *text, XuTextKind kind) {
    return postDiagnosticText(code, nativeError, text, 1, kind);
}

// --- ODBC 2 states and the prefix ----------------------------------------------------------

void mapSqlStateToOdbc2(const BaseErrorList *list, SQLWCHAR *stateOut) {
    auto *s = reinterpret_cast<char16_t *>(stateOut);
    if (!s)
        return;
    // A state shorter than five units is left alone, which also keeps the five-unit comparisons
    // below from running past its terminator.
    for (int i = 0; i < 5; ++i)
        if (!s[i])
            return;
    auto is = [s](const char16_t *t) { return std::memcmp(s, t, 5 * sizeof(char16_t)) == 0; };
    auto set = [s](const char16_t *t) { std::memcpy(s, t, 5 * sizeof(char16_t)); };
    struct Pair {
        const char16_t *from, *to;
    };
    static const Pair fixed[] = {{u"01S07", u"01004"}, {u"42000", u"37000"}, {u"07002", u"S1002"},
                                 {u"07005", u"24000"}, {u"07008", u"S1000"}, {u"22007", u"22008"},
                                 {u"22018", u"22005"}, {u"HY007", u"S1010"}, {u"HY020", u"S1011"},
                                 {u"HY018", u"70100"}, {u"HY024", u"S1009"}};
    // The exact pairs have to be tried before the general HY rule: HY007 becomes S1010 here, while
    // the rule alone would make it S1007.
    for (const Pair &p : fixed)
        if (is(p.from)) {
            set(p.to);
            return;
        }
    if (is(u"07009")) {
        // The ODBC 2 state for 07009 depends on the call that posted it. With a null list, or a
        // call not named here, the state stays 07009.
        uint16_t api = list ? list->apiId : 0;
        if (api == 4 || api == 6 || api == 13 || api == 43 || api == 1021)
            set(u"S1002");
        else if (api == 58 || api == 72)
            set(u"S1093");
        return;
    }
    // Only the class changes, so HY000 becomes S1000.
    if (s[0] == u'H' && s[1] == u'Y') {
        s[0] = u'S';
        s[1] = u'1';
        return;
    }
    // The first three units are replaced and the last two kept: 42S02 becomes S0002.
    if (s[0] == u'4' && s[1] == u'2' && s[2] == u'S') {
        s[0] = u'S';
        s[1] = u'0';
        s[2] = u'0';
    }
}

// Widens the prefix once and copies it on every call. The buffer must hold the prefix and its
// terminator, and the returned length leaves the terminator out.
XUSIZE_T vendorPrefixW(char16_t *buffer) {
    if (!gPrefixReady.load(std::memory_order_acquire)) {
        XuLockGuard guard(xuGlobalLock(XU_LOCK_PREFIX));
        // Tested again under the lock, because another thread may have filled the text while this
        // one waited. Relaxed order is enough here, since the lock already orders the writes.
        if (!gPrefixReady.load(std::memory_order_relaxed)) {
            XUSIZE_T i = 0;
            for (; kVendorPrefix[i] && i + 1 < kVendorRoom; ++i)
                gPrefixW[i] = static_cast<unsigned char>(kVendorPrefix[i]);
            gPrefixW[i] = 0;
            gPrefixLength = i;
            gPrefixReady.store(1, std::memory_order_release);
        }
    }
    // Copied without the lock, as the text does not change once the flag is set.
    std::memcpy(buffer, gPrefixW, (gPrefixLength + 1) * sizeof(char16_t));
    return gPrefixLength;
}
