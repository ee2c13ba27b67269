// The data-source option table of the Greenplum driver, read by the setup pages and the option
// loader: one row per option in the order the pages show them.
#pragma once

#include "xutypes.h"

enum DbSqlOptionKind : uint8_t { kOptionText = 0, kOptionCheckBox = 2, kOptionList = 4, kOptionPassword = 6 };

struct DbSqlDsnOption {
    const char16_t *longName;
    uint16_t control;        // dialog control number
    uint8_t kind;            // DbSqlOptionKind
    const char16_t *choices; // check box: the value stored when checked; list: "v - label,..."
    const char16_t *defaultText;
    uint16_t maxLength;        // characters; 0 when the kind fixes it
    const char16_t *shortName; // null when none
    uint8_t flagA;
    uint8_t resetRestoresDefault; // flag B
};

inline constexpr XUSIZE_T kDbSqlDsnOptionCount = 43;
extern const DbSqlDsnOption kDbSqlDsnOptions[kDbSqlDsnOptionCount];

// The row of a long or short name (any case), or null.
const DbSqlDsnOption *findDbSqlDsnOption(const char16_t *name);
