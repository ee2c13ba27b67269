// Driver information: the chained, sorted tables behind SQLGetInfoW and the connection's
// questions about its own capabilities.
#pragma once

#include "xutypes.h"

// Kinds of an information row.
enum InfoKind : int32_t {
    kInfoUShort = 0,   // 16-bit number
    kInfoMask = 1,     // 32-bit bit mask
    kInfoMaximum = 2,  // 32-bit number
    kInfoText = 3,     // value points at a terminated UTF-16 text
    kInfoMessage = 4,  // value is a driver message number
    kInfoDriver = 5,   // asked of the driver layer's getDriverInfo hook
    kInfoNotFound = 6, // answer only
};

class InfoEntry {
public:
    uint16_t type;
    int64_t value;
    int32_t kind;
};

class InfoTable {
public:
    int16_t count;
    const InfoTable *next; // null: the framework's default table follows
    const InfoEntry *rows; // sorted by type
};

// The framework's default table, which ends every chain.
const InfoTable *defaultInfoTable();

// Binary search through the chain from `first` (null: the default table alone), then the
// default table unless the chain ended with it. Kind 6 when nothing is found.
void findInfoEntry(const InfoTable *first, uint16_t type, int64_t *value, int32_t *kind);

// Lookup in one table only (no chaining); kind 6 when absent.
void findInfoEntryIn(const InfoTable *table, uint16_t type, int64_t *value, int32_t *kind);

// Text value of a kind-3 row.
inline const char16_t *infoText(int64_t value) { return reinterpret_cast<const char16_t *>(value); }

// Writes n units of UTF-16 text with a terminator into an application buffer of bufferLength bytes:
// cut to whole units and never between the halves of a surrogate pair. 1 when the text was cut;
// a null buffer is a length query and cuts nothing. Lengths are the caller's to report.
int putWideText(const char16_t *text, XUSIZE_T n, void *buffer, int64_t bufferLength);
