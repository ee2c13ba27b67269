/*
 * Answers SQLGetInfo, both for a full connection and for the stub connection that has no driver
 * layer yet. On a full connection getInfo settles a few types itself and sends the rest to
 * getInfoValue, which derives the answer from connection state or looks it up in the connection's
 * chain of tables, with the default table searched last. Each table row carries a kind that says
 * how its 64-bit value must be read: as a number, a text pointer, a message number or a request to
 * the driver. getInfo then adjusts the answer for cursor capabilities and workaround bits, and
 * writeAnswer stores it in the application's buffer. Texts flagged mustFree belong to whoever
 * asked for them and are released only after they have been written.
 */
#include "baseinfo.h"

#include "baseconn.h"
#include "ucnvconv.h"
#include "xumemory.h"
#include "xumemorybuffer.h"
#include "xumsg.h"
#include "xustrcmp.h"
#include "xutextw.h"

#include <cstring>

// Stores a literal's address in the integer value column. The static_cast makes the compiler
// reject a text that is not UTF-16, which reinterpret_cast alone would accept.
#define TXT(s) reinterpret_cast<intptr_t>(static_cast<const char16_t *>(s))

// Copies n units and a terminator into a buffer measured in bytes; returns 1 when the text was
// cut, else 0. With bufferLength 7, room is 7 / 2 - 1 = 2 units, so "ABC" is stored as "AB" and
// the result is 1.
int putWideText(const char16_t *text, XUSIZE_T n, void *buffer, int64_t bufferLength) {
    if (!buffer)
        return 0; // a length query
    if (bufferLength < 2) {
        // Not even the terminator fits.
        if (bufferLength == 1)
            *static_cast<char *>(buffer) = 0;
        return 1;
    }
    // Whole units only (an odd length loses its last byte), and never half a surrogate pair.
    XUSIZE_T room = XUSIZE_T(bufferLength) / 2 - 1;
    XUSIZE_T copy = n < room ? n : room;
    // The test applies only to a cut text: when the last unit kept is a high surrogate, its
    // partner was cut off, so it is dropped too.
    if (copy < n && copy && text[copy - 1] >= 0xD800 && text[copy - 1] <= 0xDBFF)
        --copy;
    auto *out = static_cast<char16_t *>(buffer);
    if (copy)
        memcpy(out, text, copy * 2);
    out[copy] = 0;
    return copy < n;
}

namespace {

// Rows must stay in ascending order of type without duplicates, because findInfoEntryIn does a
// binary search. For kInfoMessage rows the value is a message number that is turned into text at
// query time.
const InfoEntry kDefaultRows[] = {
    {0, 0, kInfoUShort},
    {1, 0, kInfoUShort},
    {7, TXT(u"00.00.0000"), kInfoText},
    {8, 1, kInfoMask},
    {9, 1, kInfoUShort},
    {11, TXT(u"N"), kInfoText},
    {12, 1, kInfoUShort},
    {13, TXT(u""), kInfoText},
    {14, TXT(u"\\"), kInfoText},
    {15, 0, kInfoUShort},
    {17, 20101, kInfoMessage},
    {19, TXT(u"N"), kInfoText},
    {20, TXT(u"N"), kInfoText},
    {21, TXT(u"Y"), kInfoText},
    {22, 1, kInfoUShort},
    {23, 2, kInfoUShort},
    {24, 2, kInfoUShort},
    {25, TXT(u"N"), kInfoText},
    {27, TXT(u"N"), kInfoText},
    {28, 1, kInfoUShort},
    {29, TXT(u" "), kInfoText},
    {31, 26, kInfoUShort},
    {32, 0, kInfoUShort},
    {33, 0, kInfoUShort},
    {34, 0, kInfoUShort},
    {36, TXT(u"N"), kInfoText},
    {37, TXT(u"Y"), kInfoText},
    {38, TXT(u"Y"), kInfoText},
    {39, 20102, kInfoMessage},
    {40, 20105, kInfoMessage},
    {41, TXT(u"."), kInfoText},
    {42, 20104, kInfoMessage},
    {43, 9, kInfoMask},
    {44, 1, kInfoMask},
    {45, 20106, kInfoMessage},
    {46, 1, kInfoUShort},
    {48, 0, kInfoMask},
    {53, 0, kInfoMask},
    {54, 0, kInfoMask},
    {55, 0, kInfoMask},
    {56, 0, kInfoMask},
    {57, 0, kInfoMask},
    {58, 0, kInfoMask},
    {59, 0, kInfoMask},
    {60, 0, kInfoMask},
    {61, 0, kInfoMask},
    {62, 0, kInfoMask},
    {63, 0, kInfoMask},
    {64, 0, kInfoMask},
    {65, 0, kInfoMask},
    {66, 0, kInfoMask},
    {67, 0, kInfoMask},
    {68, 0, kInfoMask},
    {69, 0, kInfoMask},
    {70, 0, kInfoMask},
    {71, 0, kInfoMask},
    {73, TXT(u"N"), kInfoText},
    {74, 2, kInfoUShort},
    {75, 1, kInfoUShort},
    {77, TXT(u"03.52"), kInfoText},
    {78, 0, kInfoMask},
    {80, 7, kInfoMask},
    {81, 11, kInfoMask},
    {82, 0, kInfoMask},
    {83, 0, kInfoMask},
    {84, 0, kInfoUShort},
    {85, 1, kInfoUShort},
    {86, 1, kInfoMask},
    {87, TXT(u"N"), kInfoText},
    {88, 2, kInfoUShort},
    {89, TXT(u""), kInfoText},
    {90, TXT(u"Y"), kInfoText},
    {91, 31, kInfoMask},
    {92, 1, kInfoMask},
    {93, 3, kInfoUShort},
    {94, TXT(u""), kInfoText},
    {95, 31, kInfoMask},
    {96, 3, kInfoMask},
    {97, 0, kInfoUShort},
    {98, 0, kInfoUShort},
    {99, 0, kInfoUShort},
    {100, 0, kInfoUShort},
    {101, 0, kInfoUShort},
    {102, 0, kInfoMaximum},
    {103, TXT(u"N"), kInfoText},
    {104, 0, kInfoMaximum},
    {105, 0, kInfoMaximum},
    {106, 0, kInfoUShort},
    {108, 0, kInfoMaximum},
    {109, 0, kInfoMask},
    {110, 0, kInfoMask},
    {111, TXT(u"Y"), kInfoText},
    {112, 0, kInfoMaximum},
    {113, TXT(u"N"), kInfoText},
    {114, 1, kInfoUShort},
    {115, 41, kInfoMask},
    {116, 0, kInfoUShort},
    {117, 0, kInfoMask},
    {118, 1, kInfoMask},
    {119, 0, kInfoMask},
    {120, 0, kInfoMask},
    {121, 0, kInfoMask},
    {122, 0, kInfoMask},
    {123, 0, kInfoMask},
    {124, 0, kInfoMask},
    {125, 0, kInfoMask},
    {126, 0, kInfoMask},
    {127, 0, kInfoMask},
    {128, 0, kInfoMask},
    {129, 0, kInfoMask},
    {130, 0, kInfoMask},
    {131, 0, kInfoMask},
    {132, 0, kInfoMask},
    {133, 0, kInfoMask},
    {134, 1, kInfoMask},
    {136, 0, kInfoMask},
    {137, 0, kInfoMask},
    {138, 0, kInfoMask},
    {139, 0, kInfoMask},
    {140, 0, kInfoMask},
    {141, 1, kInfoMask},
    {142, 0, kInfoMask},
    {143, 1, kInfoMask},
    {144, 0, kInfoMask},
    {145, 0, kInfoMask},
    {146, 1, kInfoMask},
    {147, 2176, kInfoMask},
    {148, 3, kInfoMask},
    {149, 0, kInfoMask},
    {150, 0, kInfoMask},
    {151, 0, kInfoMask},
    {152, 1, kInfoMask},
    {153, 2, kInfoMask},
    {154, 3, kInfoMask},
    {155, 0, kInfoMask},
    {156, 0, kInfoMask},
    {157, 0, kInfoMask},
    {158, 0, kInfoMask},
    {159, 0, kInfoMask},
    {160, 0, kInfoMask},
    {161, 0, kInfoMask},
    {162, 0, kInfoMask},
    {163, 0, kInfoMask},
    {164, 0, kInfoMask},
    {165, 0, kInfoMask},
    {166, 3, kInfoMask},
    {167, 0, kInfoMask},
    {168, 0, kInfoMask},
    {169, 64, kInfoMask},
    {170, 3, kInfoMask},
    {172, 7, kInfoMask},
    {1012, TXT(u""), kInfoText},
    {1013, TXT(u""), kInfoText},
    {1014, TXT(u""), kInfoText},
    {1015, TXT(u""), kInfoText},
    {1016, TXT(u"_0123456789"), kInfoText},
    {1018, TXT(u""), kInfoText},
    {1019, TXT(u"_0123456789"), kInfoText},
    {1020, 0, kInfoUShort},
    {1021, 65535, kInfoUShort},
    {1022, 0, kInfoUShort},
    {1023, TXT(u"FOR UPDATE OF"), kInfoText},
    {1025, 0, kInfoMask},
    {1026, 0, kInfoUShort},
    {1027, TXT(u""), kInfoText},
    {10000, TXT(u"1995"), kInfoText},
    {10001, 1, kInfoMask},
    {10002, TXT(u"N"), kInfoText},
    {10004, TXT(u""), kInfoText},
    {10005, 0, kInfoUShort},
    {10021, 0, kInfoMask},
    {10022, 0, kInfoMaximum},
};

// The null next pointer makes this table the end of every chain that links to it. The row count
// has to fit int16_t, the type of the search indexes.
const InfoTable kDefaultTable = {int16_t(sizeof kDefaultRows / sizeof kDefaultRows[0]), nullptr,
                                 kDefaultRows};

// The two alias numbers have no rows in the default table; getInfo rewrites them to the plain
// types before the lookup.
enum : uint16_t {
    kInfoDriverName = 6,
    kInfoIdentifierQuoteChar = 29,
    kInfoUserName = 47,
    kInfoKeywords = 89,
    kInfoFileUsage = 84,
    kInfoKeywordsAlias = 1011,
    kInfoFileUsageAlias = 65002,
};

// Cursor capability words: static, dynamic, keyset-driven, forward-only.
enum { kWordStatic = 0, kWordDynamic = 1, kWordKeyset = 2, kWordForward = 3 };

int64_t textValue(const char16_t *text) { return reinterpret_cast<intptr_t>(text); }

// Types whose texts the Driver Manager converts for an ANSI application itself.
bool managerConvertsText(uint16_t type) {
    // Types 1012 to 1027 in the default table fall outside these ranges, so writeAnswer converts
    // their texts itself for an ANSI application.
    return type <= 1010 || type == 10000 || (type >= 10002 && type <= 10004);
}

// The reported length is the full text in bytes without the terminator, even when the copy is cut,
// so that a caller can size a second call. It is capped at 32767, the largest SQLSMALLINT. A null
// text counts as empty.
int writeTextW(const char16_t *text, SQLPOINTER buffer, SQLSMALLINT bufferLength, SQLSMALLINT *length) {
    XUSIZE_T n = text ? strLenW(text) : 0;
    if (length)
        *length = SQLSMALLINT(n * 2 > 32767 ? 32767 : n * 2);
    return putWideText(text, n, buffer, bufferLength);
}

// Cuts at a byte count without regard to multibyte characters; writeAnswer therefore passes an n
// that already ends on a whole character when the text has to be shortened.
int writeNarrow(const char *text, XUSIZE_T n, SQLPOINTER buffer, SQLSMALLINT bufferLength,
                SQLSMALLINT *length) {
    if (length)
        *length = SQLSMALLINT(n > 32767 ? 32767 : n);
    if (!buffer)
        return 0; // a length query
    if (bufferLength < 1)
        return 1;
    XUSIZE_T room = XUSIZE_T(bufferLength) - 1;
    XUSIZE_T copy = n < room ? n : room;
    memcpy(buffer, text, copy);
    static_cast<char *>(buffer)[copy] = 0;
    return copy < n;
}

// Every kind other than kInfoUShort is written as 32 bits. Numbers have a fixed size in ODBC, so
// the application's buffer length is not consulted, and a null buffer still yields the length.
SQLRETURN writeNumber(int32_t kind, int64_t value, SQLPOINTER buffer, SQLSMALLINT *length) {
    if (kind == kInfoUShort) {
        if (buffer)
            *static_cast<SQLUSMALLINT *>(buffer) = SQLUSMALLINT(value);
        if (length)
            *length = 2;
    } else {
        if (buffer)
            *static_cast<SQLUINTEGER *>(buffer) = SQLUINTEGER(value);
        if (length)
            *length = 4;
    }
    return SQL_SUCCESS;
}

// Turns a "was cut" flag into the return code. The warning is posted to the thread's current list,
// so this has to run while the call's own diagnostics are in effect.
SQLRETURN truncatedOr(int cut) {
    if (!cut)
        return SQL_SUCCESS;
    postWarningCode(kErrStringTruncated);
    return SQL_SUCCESS_WITH_INFO;
}

// Tells whether a scrollable cursor type has either bit. Callers pass a bit together with the same
// bit shifted left by 16, for example 0x2 and 0x20000, so either half of a capability word counts.
// The forward-only word is left out; a caller that needs it tests it separately.
int bitsOf(const uint32_t words[4], uint32_t a, uint32_t b) {
    for (int w : {kWordDynamic, kWordKeyset, kWordStatic}) {
        if (words[w] && (words[w] & (a | b)))
            return 1;
    }
    return 0;
}

int anyWordHas(const uint32_t words[4], uint32_t bit) {
    return (words[kWordDynamic] | words[kWordKeyset] | words[kWordStatic]) & bit ? 1 : 0;
}

// The operations the framework adds to an ATTRIBUTES1 answer from its capability word.
uint32_t providedOperations(uint32_t word) {
    // Pairs of capability bit and answer bit. A word of 0x30000 matches the first two pairs and
    // yields 0x400 | 0x800 = 0xC00.
    static const uint32_t map[][2] = {{0x10000, 0x400}, {0x20000, 0x800},    {0x40000, 0x1000},
                                      {0x80000, 0x200}, {0x100000, 0x10000}, {0x200000, 0x40},
                                      {0x400000, 8}};
    uint32_t add = 0;
    for (const auto &m : map)
        if (word & m[0])
            add |= m[1];
    return add;
}

} // namespace

const InfoTable *defaultInfoTable() { return &kDefaultTable; }

// Binary search in one table. On a miss kind is kInfoNotFound and value is left untouched, so
// callers set value beforehand. An empty table gives high = -1 and the loop does not run.
void findInfoEntryIn(const InfoTable *table, uint16_t type, int64_t *value, int32_t *kind) {
    *kind = kInfoNotFound;
    if (!table || !table->rows)
        return;
    int16_t low = 0, high = int16_t(table->count - 1);
    while (low <= high) {
        int16_t middle = int16_t((low + high) / 2);
        const InfoEntry &e = table->rows[middle];
        if (e.type == type) {
            *value = e.value;
            *kind = e.kind;
            return;
        }
        if (e.type < type)
            low = int16_t(middle + 1);
        else
            high = int16_t(middle - 1);
    }
}

// The first table that has the type wins, so a table earlier in the chain overrides the later
// ones.
void findInfoEntry(const InfoTable *first, uint16_t type, int64_t *value, int32_t *kind) {
    *kind = kInfoNotFound;
    const InfoTable *t = first;
    const InfoTable *last = nullptr;
    for (; t; t = t->next) {
        findInfoEntryIn(t, type, value, kind);
        if (*kind != kInfoNotFound)
            return;
        last = t;
    }
    // The default table need not be linked into the chain: it is searched here unless the chain
    // already ended with it. A null first table leads straight here.
    if (last != &kDefaultTable)
        findInfoEntryIn(&kDefaultTable, type, value, kind);
}

// --- BaseConnection ---------------------------------------------------------------------------

int BaseConnection::getInfoUShort(uint16_t type, uint16_t *value) {
    // Used for the limits on which other answers depend. A text answer is freed when owned and
    // gives 0; a number is reduced to its low 16 bits. A result of 1 means the lookup failed, and
    // value is then 0.
    int64_t v = 0;
    int32_t kind = kInfoNotFound;
    int mustFree = 0;
    *value = 0;
    if (getInfoValue(type, &v, &kind, &mustFree))
        return 1;
    if (mustFree)
        ramFree(reinterpret_cast<void *>(v));
    else if (kind != kInfoText)
        *value = uint16_t(v);
    return 0;
}

// Works in stages: answers derived from connection state, then the tables, then resolution of
// driver and message rows, then workarounds on what was found, and last the fallbacks for types in
// no table. Returns 1 on failure. When mustFree is set the value is a text the caller must release
// with ramFree; otherwise a text is borrowed.
int BaseConnection::getInfoValue(uint16_t type, int64_t *value, int32_t *kind, int *mustFree) {
    *mustFree = 0;
    *kind = kInfoNotFound;
    *value = 0;
    // Each of these helpers returns the function's own result code, so a case can fill in the
    // answer and return in one statement. This one lends the pointer, so it suits literals or
    // memory whose ownership is flagged separately.
    auto text = [&](const char16_t *t) {
        *value = textValue(t);
        *kind = kInfoText;
        return 0;
    };
    // Hands out an owned duplicate, with null treated as an empty text. mustFree is set only once
    // the allocation has succeeded.
    auto copy = [&](const char16_t *t) {
        char16_t *c = dupWide(t ? t : u"");
        if (!c)
            return 1;
        *mustFree = 1;
        return text(c);
    };
    auto number = [&](int32_t k, int64_t v) {
        *value = v;
        *kind = k;
        return 0;
    };
    auto ushortOf = [&](uint16_t t, uint16_t *out) { return getInfoUShort(t, out); };
    uint16_t limit = 0;
    const uint32_t *words = cursorCapabilities;

    // A case that returns has the final answer and skips the workaround stage below; a case that
    // breaks leaves the type to the tables.
    switch (type) {
    case SQL_DATA_SOURCE_NAME:
        return copy(dataSourceName);
    case SQL_SERVER_NAME:
        if (serverNameString)
            return copy(serverNameString);
        break;
    case SQL_DATABASE_NAME:
        if (workarounds & (1u << 23)) {
            if (ushortOf(SQL_MAX_CATALOG_NAME_LEN, &limit))
                return 1;
            if (!limit)
                return text(u"");
        }
        break;
    case 20:
    case SQL_PROCEDURES:
    case SQL_PROCEDURE_TERM:
        if (ushortOf(SQL_MAX_PROCEDURE_NAME_LEN, &limit))
            return 1;
        // A name length limit of 0 is read as "the feature does not exist", whatever the table
        // says about the individual type. The schema and catalog cases follow the same rule.
        if (!limit)
            return text(type == SQL_PROCEDURE_TERM ? u"" : u"N");
        break;
    case SQL_SCHEMA_TERM:
    case SQL_SCHEMA_USAGE:
        if (ushortOf(SQL_MAX_SCHEMA_NAME_LEN, &limit))
            return 1;
        if (!limit)
            return type == SQL_SCHEMA_TERM ? text(u"") : number(kInfoMask, 0);
        break;
    case SQL_CATALOG_NAME_SEPARATOR:
    case SQL_CATALOG_TERM:
    case SQL_CATALOG_USAGE:
    case SQL_CATALOG_LOCATION:
        if (ushortOf(SQL_MAX_CATALOG_NAME_LEN, &limit))
            return 1;
        // With the default rows alone the catalog limit is 0, so the separator is reported as an
        // empty text although its own row holds ".".
        if (!limit) {
            if (type == SQL_CATALOG_USAGE)
                return number(kInfoMask, 0);
            if (type == SQL_CATALOG_LOCATION)
                return number(kInfoUShort, 0);
            return text(u"");
        }
        break;
    // Collects the lock types over the three scrollable cursor words. A word of 0xA0 contains 0x20
    // and 0x80 and gives SQL_LCK_NO_CHANGE | SQL_LCK_EXCLUSIVE.
    case SQL_LOCK_TYPES: {
        uint32_t mask = 0;
        for (int w : {kWordDynamic, kWordKeyset, kWordStatic}) {
            if (!words[w])
                continue;
            if (words[w] & (0x20 | 0x200000))
                mask |= SQL_LCK_NO_CHANGE;
            if (words[w] & 0x80)
                mask |= SQL_LCK_EXCLUSIVE;
            if (words[w] & 0x100)
                mask |= SQL_LCK_UNLOCK;
        }
        return number(kInfoMask, mask);
    }
    case SQL_POS_OPERATIONS: {
        uint32_t mask = 0;
        if (bitsOf(words, 0x2, 0x20000))
            mask |= SQL_POS_DELETE;
        if (bitsOf(words, 0x8, 0x80000))
            mask |= SQL_POS_POSITION;
        if (bitsOf(words, 0x1, 0x10000))
            mask |= SQL_POS_UPDATE;
        // Adding rows is the one operation here that also counts when only the forward-only cursor
        // offers it.
        if (bitsOf(words, 0x10, 0x100000) || (words[kWordForward] & (0x10 | 0x100000)))
            mask |= SQL_POS_ADD;
        if (bitsOf(words, 0x4, 0x40000))
            mask |= SQL_POS_REFRESH;
        return number(kInfoMask, mask);
    }
    // These answers hinge on a second type, fetched by a recursive call: no outer joins ("N")
    // means no outer join capabilities, and a blank quote character means no quoted identifier
    // case. The recursion ends at once, because neither type asked for has a case in this switch.
    case SQL_QUOTED_IDENTIFIER_CASE:
    case SQL_OJ_CAPABILITIES: {
        int64_t v = 0;
        int32_t k = kInfoNotFound;
        int f = 0;
        if (getInfoValue(type == SQL_OJ_CAPABILITIES ? SQL_OUTER_JOINS : SQL_IDENTIFIER_QUOTE_CHAR, &v, &k,
                         &f))
            return 1;
        int zero = 0;
        if (k == kInfoText)
            zero = type == SQL_OJ_CAPABILITIES ? strEqualW(infoText(v), u"N") : strEqualW(infoText(v), u" ");
        // The text may be freed only after the comparison above has read it.
        if (f)
            ramFree(reinterpret_cast<void *>(v));
        if (zero)
            return number(type == SQL_OJ_CAPABILITIES ? kInfoMask : kInfoUShort, 0);
        break;
    }
    case 1028:
        return number(kInfoUShort, threadMode);
    case SQL_CATALOG_NAME:
        if (ushortOf(SQL_MAX_CATALOG_NAME_LEN, &limit))
            return 1;
        return text(limit ? u"Y" : u"N");
    default:
        break;
    }

    // The flag overrides every table with 254. Since the catalog cases above ask for this limit
    // through getInfoUShort, they follow the flag as well, unless workaround bit 1 below sets the
    // limit back to 0.
    if (type == SQL_MAX_CATALOG_NAME_LEN && (flags1 & kUseLongQualifiers)) {
        number(kInfoUShort, 254);
    } else if (type == SQL_SCROLL_CONCURRENCY) {
        // Only the connection's first table is consulted here; tables linked behind it have no
        // say, and a miss gives 9.
        findInfoEntryIn(infoTable, type, value, kind);
        if (*kind == kInfoNotFound)
            number(kInfoMask, 9);
    } else {
        findInfoEntry(infoTable, type, value, kind);
    }
    // A kInfoDriver row is a placeholder: the driver supplies both value and kind, and a text it
    // returns is owned by the caller from here on.
    if (*kind == kInfoDriver) {
        if (getDriverInfo(type, value, kind))
            return 1;
        if (*kind == kInfoText)
            *mustFree = 1;
    } else if (*kind == kInfoMessage) {
        // The message is loaded into a local array, so the answer has to be an owned copy. The
        // last unit is forced to zero so that the copy stops inside the array.
        char16_t message[512];
        message[0] = 0;
        if (getDriverResourceText(uint16_t(*value), message))
            return 1;
        message[511] = 0;
        if (copy(message))
            return 1;
    }
    if (*kind != kInfoNotFound) {
        switch (type) {
        case SQL_MAX_CATALOG_NAME_LEN:
            if (workarounds & (1u << 1))
                number(kInfoUShort, 0);
            break;
        case SQL_MAX_DRIVER_CONNECTIONS:
            // Bit 8 makes an unlimited 0 appear as 1 to callers of getInfoValue, and getInfo turns
            // that 1 back into 0 for the application. It runs before the pool test, so with the
            // bit set the pool size is not used.
            if (*value == 0 && (workarounds & (1u << 8)))
                *value = 1;
            if (*value == 0 && pooled)
                *value = maxPoolSize;
            break;
        case SQL_CURSOR_COMMIT_BEHAVIOR:
        case SQL_CURSOR_ROLLBACK_BEHAVIOR:
            // While the connection has an enlistment, the table's cursor behavior is overridden by
            // SQL_CB_DELETE.
            if (enlistment)
                *value = SQL_CB_DELETE;
            break;
        case SQL_SCROLL_OPTIONS:
            if (flags2 & BaseConnection::kStaticCursor)
                *value |= SQL_SO_STATIC;
            break;
        default:
            break;
        }
        return 0;
    }
    // Reached only when no table knows the type.
    switch (type) {
    case SQL_DATABASE_NAME:
        return text(u""); // no database name is known before the server layer connects
    case SQL_USER_NAME:
        postErrorCode(kErrOutOfMemory);
        return 1;
    case SQL_MAX_USER_NAME_LEN:
        // Ends after one more level, since the default table has a row for the schema name length.
        return getInfoValue(SQL_MAX_SCHEMA_NAME_LEN, value, kind, mustFree);
    default:
        postErrorCode(kErrNotImplemented);
        return 1;
    }
}

namespace {

// Writes an answer by its kind; an ANSI application gets the texts the manager passes through in
// its own code page.
SQLRETURN writeAnswer(BaseConnection *c, uint16_t type, int32_t kind, int64_t value, SQLPOINTER buffer,
                      SQLSMALLINT bufferLength, SQLSMALLINT *length) {
    // Numbers leave before the length check, so a negative bufferLength is an error for texts
    // only.
    if (kind != kInfoText)
        return writeNumber(kind, value, buffer, length);
    if (bufferLength < 0) {
        postErrorCode(kErrInvalidLength);
        return SQL_ERROR;
    }
    const char16_t *text = infoText(value);
    // Conversion needs a connection, an ANSI application, a type the manager does not convert and
    // a loaded converter; if one is absent the text goes out as UTF-16. The stub connection passes
    // null for c and so takes the wide path.
    if (c && (c->flags2 & BaseConnection::kAnsiApplication) && !managerConvertsText(type) &&
        c->converterSet) {
        XUSIZE_T n = strLenW(text);
        // Worst case: the largest number of bytes per character for every UTF-16 unit, with 4
        // assumed when the connection has no figure, plus one byte.
        XUSIZE_T room = n * XUSIZE_T(c->appMaxCharBytes > 0 ? c->appMaxCharBytes : 4) + 1;
        char *narrow = static_cast<char *>(ramAlloc(room));
        if (!narrow)
            return SQL_ERROR;
        XUSIZE_T written = 0, read = 0;
        // An empty text skips the converter and leaves written at 0, which counts as success.
        int failed =
            n && c->converterSet->fromUnicode(narrow, room, text, n, &written, &read, c->appCodePage, 0);
        XUSIZE_T fit = written;
        if (!failed && buffer && bufferLength > 0 && written > XUSIZE_T(bufferLength) - 1) {
            // Cut on a character: the longest prefix of whole characters whose bytes fit.
            XUSIZE_T limit = XUSIZE_T(bufferLength) - 1;
            fit = 0;
            // Tries shorter and shorter prefixes. One output byte stands for at most one
            // character, hence at most two units, so no prefix beyond 2 * limit can fit. With five
            // double-byte characters and bufferLength 6, limit is 5; prefixes of 5, 4 and 3 units
            // need 10, 8 and 6 bytes, and 2 units with 4 bytes fit.
            for (XUSIZE_T k = n < 2 * limit ? n : 2 * limit; k > 0 && !failed; --k) {
                // A prefix that ends in a high surrogate would split a pair, so it is not tried.
                if (text[k - 1] >= 0xD800 && text[k - 1] <= 0xDBFF)
                    continue;
                XUSIZE_T part = 0;
                // Each attempt overwrites the same buffer, so when the loop stops narrow holds
                // exactly the prefix that fit.
                failed = c->converterSet->fromUnicode(narrow, room, text, k, &part, &read, c->appCodePage, 0);
                if (!failed && part <= limit) {
                    fit = part;
                    break;
                }
            }
        }
        SQLRETURN rc = SQL_ERROR;
        if (!failed) {
            // writeNarrow sees only the shortened text and reports no cut for it, so fit < written
            // supplies the flag. For the same reason the length it stored is replaced below by the
            // length of the whole converted text.
            rc = truncatedOr(writeNarrow(narrow, fit, buffer, bufferLength, length) || fit < written);
            if (length)
                *length = SQLSMALLINT(written > 32767 ? 32767 : written);
        }
        ramFree(narrow);
        return rc;
    }
    return truncatedOr(writeTextW(text, buffer, bufferLength, length));
}

} // namespace

// Every path after enterApi, including its failure, leaves through exitApi. The adjustments made
// here reach the application only; internal callers of getInfoValue see the values without them.
SQLRETURN BaseConnection::getInfo(SQLUSMALLINT type, SQLPOINTER buffer, SQLSMALLINT bufferLength,
                                  SQLSMALLINT *length) {
    if (enterApi(kApiGetInfo))
        return exitApi(SQL_ERROR);
    if (type == kInfoDriverName) {
        // The name lives in this local array, which is enough because writeAnswer copies it before
        // the function returns.
        char16_t name[1024];
        name[0] = 0;
        if (getDriverFileName(name, 1024))
            return exitApi(SQL_ERROR);
        return exitApi(writeAnswer(this, type, kInfoText, textValue(name), buffer, bufferLength, length));
    }
    if (type == kInfoIdentifierQuoteChar && (workarounds2 & 1))
        return exitApi(writeAnswer(this, type, kInfoText, textValue(u"`"), buffer, bufferLength, length));
    // Rewriting the type here lets the lookup, the switch below and the text conversion all treat
    // an alias as its plain type.
    if (type == kInfoKeywordsAlias)
        type = kInfoKeywords;
    else if (type == kInfoFileUsageAlias)
        type = kInfoFileUsage;
    // The user name is handled apart from getInfoValue so that the clear text can be kept brief:
    // only the connection's first table is asked, and only for a row that defers to the driver.
    // Otherwise the stored user id is revealed.
    if (type == kInfoUserName) {
        int64_t v = 0;
        int32_t k = kInfoNotFound;
        findInfoEntryIn(infoTable, type, &v, &k);
        if (k == kInfoDriver) {
            if (getDriverInfo(type, &v, &k))
                return exitApi(SQL_ERROR);
            SQLRETURN rc = writeAnswer(this, type, k, v, buffer, bufferLength, length);
            if (k == kInfoText) {
                auto *t = reinterpret_cast<char16_t *>(v);
                // The text is overwritten before it is released, so that the user name does not
                // linger in freed memory. Its length has to be taken while it is still intact.
                wipeBytes(t, strLenW(t) * 2);
                ramFree(t);
            }
            return exitApi(rc);
        }
        // plain has to outlive name, which points into it, until writeAnswer has copied the text.
        XuMemoryBuffer plain;
        if (revealUserId(&plain))
            return exitApi(SQL_ERROR);
        const char16_t *name = plain.plainText() ? plain.plainText() : u"";
        return exitApi(writeAnswer(this, type, kInfoText, textValue(name), buffer, bufferLength, length));
    }
    int64_t value = 0;
    int32_t kind = kInfoNotFound;
    int mustFree = 0;
    if (getInfoValue(type, &value, &kind, &mustFree))
        return exitApi(SQL_ERROR);
    const uint32_t *words = cursorCapabilities;
    switch (type) {
    case SQL_MAX_DRIVER_CONNECTIONS:
        // Undoes the 1 that getInfoValue substitutes under bit 8; bit 2 has the same effect on a
        // limit of 1 that came from elsewhere.
        if (value == 1 && (workarounds & ((1u << 2) | (1u << 8))))
            value = 0;
        break;
    case SQL_MAX_CONCURRENT_ACTIVITIES:
        if (workarounds2 & (1u << 7))
            value = 0;
        break;
    case SQL_FETCH_DIRECTION:
        if (anyWordHas(words, 0x400000))
            value |= SQL_FD_FETCH_BOOKMARK;
        if (flags2 & BaseConnection::kStaticCursor)
            value |= 0x3e;
        break;
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    case SQL_CURSOR_ROLLBACK_BEHAVIOR:
        // Applied after the enlistment override in getInfoValue, so with this bit an enlisted
        // connection also reports SQL_CB_CLOSE.
        if (value == SQL_CB_DELETE && (workarounds & 1))
            value = SQL_CB_CLOSE;
        break;
    case SQL_MULT_RESULT_SETS:
        if ((workarounds2 & (1u << 10)) && kind == kInfoText && strEqualW(infoText(value), u"Y")) {
            // The owned "Y" must be released before its pointer is replaced, and mustFree cleared,
            // or the final ramFree would be handed a literal.
            if (mustFree)
                ramFree(reinterpret_cast<void *>(value));
            mustFree = 0;
            value = textValue(u"N");
        }
        break;
    case SQL_SCROLL_OPTIONS:
        if (flags2 & BaseConnection::kStaticCursor)
            value |= SQL_SO_STATIC;
        break;
    case SQL_BOOKMARK_PERSISTENCE:
        if (anyWordHas(words, 0x400000))
            value |= 0x50;
        break;
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES1:
        // The framework's operations are ORed in, so bits the table already reports are kept.
        value |= providedOperations(words[kWordDynamic]);
        break;
    case SQL_KEYSET_CURSOR_ATTRIBUTES1:
        value |= providedOperations(words[kWordKeyset]);
        break;
    case SQL_STATIC_CURSOR_ATTRIBUTES1:
        value |= providedOperations(words[kWordStatic]);
        if (words[kWordStatic] & 0x800000)
            value |= (positionedMask & 0xE000) | 7;
        break;
    case SQL_STATIC_CURSOR_ATTRIBUTES2:
        if (words[kWordStatic] & 0x800000)
            value |= (positionedMask & 0x8008) | 0x1001;
        break;
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1:
        if (words[kWordForward] & 0x100000)
            value |= SQL_CA1_BULK_ADD;
        break;
    default:
        break;
    }
    SQLRETURN rc = writeAnswer(this, type, kind, value, buffer, bufferLength, length);
    // Must follow writeAnswer, which still reads the text.
    if (mustFree)
        ramFree(reinterpret_cast<void *>(value));
    return exitApi(rc);
}

// Answers from the default table alone, without connection state, workarounds or cursor words.
SQLRETURN BaseStubConnection::getInfo(SQLUSMALLINT type, SQLPOINTER buffer, SQLSMALLINT bufferLength,
                                      SQLSMALLINT *length) {
    if (enterApi(kApiGetInfo))
        return exitApi(SQL_ERROR);
    int64_t value = 0;
    int32_t kind = kInfoNotFound;
    findInfoEntryIn(&kDefaultTable, type, &value, &kind);
    char16_t message[512];
    if (kind == kInfoMessage) {
        // No driver layer yet: the resource library's text of the number.
        loadMessageText(message, uint16_t(value), 512);
        value = textValue(message);
        kind = kInfoText;
    } else if (kind == kInfoNotFound || kind == kInfoDriver) {
        // A type without a usable row gets an empty text and success, where a full connection
        // would post an error.
        value = textValue(u"");
        kind = kInfoText;
    }
    return exitApi(writeAnswer(nullptr, type, kind, value, buffer, bufferLength, length));
}
