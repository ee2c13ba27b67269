// ODBC escape clauses: the clause scanner, the scalar-function table and the translation loop
// that hands each clause's body to the connection's translator hook.
#pragma once

#include <cstdint>

#include "xuscanne.h"
#include "xustringw.h"

class BaseConnection;

// Escape kinds as the translator hook receives them.
enum BaseEscapeKind : int32_t {
    kEscapeTime = 0,
    kEscapeDate = 1,
    kEscapeTimestamp = 2,
    kEscapeTimestampZone = 3,
    kEscapeFunction = 4,
    kEscapeOuterJoin = 5,
    kEscapeLike = 6,
    kEscapeCall = 7,
    kEscapeCallReturn = 8,
    kEscapeIntervalYear = 9,
    kEscapeIntervalMonth = 10,
    kEscapeIntervalDay = 11,
    kEscapeIntervalHour = 12,
    kEscapeIntervalMinute = 13,
    kEscapeIntervalSecond = 14,
    kEscapeIntervalYearToMonth = 15,
    kEscapeIntervalDayToHour = 16,
    kEscapeIntervalDayToMinute = 17,
    kEscapeIntervalDayToSecond = 18,
    kEscapeIntervalHourToMinute = 19,
    kEscapeIntervalHourToSecond = 20,
    kEscapeIntervalMinuteToSecond = 21,
    kEscapeBinary = 22,
    kEscapeBit = 23,
};

// Clause forms (the scanner's mode).
enum BaseClauseMode : int32_t { kClauseNone = 0, kClauseLong = 1, kClauseBrace = 2 };

// Call kinds reported by the translation loop.
enum BaseCallKind : int32_t { kCallNone = 0, kCallPlain = 1, kCallReturnValue = 3 };

// Scalar-function numbers that the translation loop itself looks at.
enum : int32_t { kFunctionLocate3 = 10, kFunctionLocate2 = 67 };

// Messages of the escape translation.
enum : uint16_t {
    kMsgEscapeMalformed = 6005,
    kMsgEscapeNotClosed = 6021,
    kMsgEscapeNotTranslated = 6022,
    kMsgEscapeVendorClause = 6028,
    kMsgEscapeBadDate = 6029,
    kMsgEscapeBadTime = 6030,
    kMsgEscapeBadTimestamp = 6031,
    kMsgEscapeConvertType = 6045,
    kMsgEscapeJoinWithoutOn = 6047,
    kMsgEscapeNoFunctionName = 6049,
    kMsgEscapeTooManyMarkers = 6057,
};

// The internal error code of every escape failure (SQLSTATE 42000).
constexpr uint16_t kErrEscapeSyntax = 51;

struct BaseScalarFunction {
    const char16_t *name;
    int32_t number;
};

// The 75 scalar functions in ASCII order of their names (LOCATE twice: 10 before 67).
extern const BaseScalarFunction kScalarFunctions[75];
constexpr int kScalarFunctionCount = 75;

// The clause scanner. Mode 0 looks for an opening from *position and returns 1 with the
// position at it and the mode set to the clause's form; mode 1 or 2 looks for the matching end
// ("*)--" or "}"), skipping nested clauses, and returns 1 with the position at it. 0 when
// nothing is found: the position is then at the end and the mode 0. Quoted stretches and
// comments hide everything in them. Markers ("?") are counted when a counter is given; a ";"
// before the last character sets *multiStatement (when given and still 0) unless the rest of
// the text holds "CREATE PROCEDURE".
// The index after the quoted text, comment or dollar-quoted string that starts at i, read as the
// server reads them; i itself when none starts there.
XUSIZE_T skipSqlNonCode(const BaseConnection *connection, const char16_t *t, XUSIZE_T n, XUSIZE_T i);
// The same with the three quote characters given (0 for none).
XUSIZE_T skipSqlNonCodeWithQuotes(const char16_t quotes[3], const char16_t *t, XUSIZE_T n, XUSIZE_T i);

int findEscapeClause(const BaseConnection *connection, const XuSubStringW &text, uint64_t *markers,
                     XUSIZE_T *position, int32_t *mode, int32_t *multiStatement);

// Reads the function name after FN: 0 with its number (0 when it is not in the table), or 1
// after posting message 6049 when the clause ends there.
int lookupScalarFunction(XuScannerW &scanner, XuTokenW &token, int32_t *number);

// The translation loop over a statement text, rewritten in place. nativeSql is 1 for
// SQLNativeSql, 0 for a prepare. Returns 0, or 1 after posting a diagnostic (the text may then
// be partly translated).
int translateEscapesW(BaseConnection *connection, XuStringW *text, int nativeSql, uint16_t *markerCount,
                      int *returnValue, int *callKind);

// Styles of the outer-join rewrite for servers without the standard form.
enum BaseOuterJoinStyle : int32_t { kOuterJoinComma = 0, kOuterJoinPlus = 1 };

// Rewrites the LEFT OUTER JOINs of an {oj} body (`length` units at the window's unread text):
// the comma style writes each joined table as ", OUTER (" table ")", the plus style as ", "
// table with the joined table's columns in the ON condition marked "(+)". Each ON condition is
// taken out of the join and added to *conditions ("(" condition ")", joined by " AND "), which
// insertJoinConditionsW then puts into the statement's WHERE clause. Returns 0, or 1 after
// posting a diagnostic (message 6047 for a join without ON).
int translateOuterJoinW(BaseConnection *connection, XuReplaceStringW *window, XUSIZE_T length, int32_t style,
                        XuStringW *conditions);

// Puts join conditions into a statement: after its WHERE as conditions " AND (" the old
// condition ")", or as a new " WHERE" before GROUP BY, before `orderText` (ORDER BY when null)
// or at the end. Returns 0, or 1 after posting a diagnostic.
int insertJoinConditionsW(BaseConnection *connection, XuStringW *statement, const XuSubStringW &conditions,
                          const char16_t *orderText);
