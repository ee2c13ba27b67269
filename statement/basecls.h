// Value classes, internal codes and conversion flags shared by the value converters.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "codepage.h"
#include "xutypes.h"

// Kinds of values travelling through the conversion engine; the numbers are fixed, the server
// layer passes them with column data.
enum BaseValueClass : int32_t {
    VC_RAW = 0,
    VC_TEXT = 1,
    VC_BIT = 2,
    VC_TINY = 3,
    VC_UTINY = 4,
    VC_SHORT = 5,
    VC_USHORT = 6,
    VC_LONG = 7,
    VC_ULONG = 8,
    VC_BIGINT = 9,
    VC_UBIGINT = 10,
    VC_PACKED = 11,
    VC_DECIMAL = 12,
    VC_REAL = 13,
    VC_DOUBLE = 14,
    VC_DATE = 15,
    VC_TIME = 16,
    VC_TIMESTAMP = 17,
    VC_GUID = 20,
    VC_TIMEFRAC = 25,
};

// Internal error codes posted by the conversions.
enum BaseConvCode : uint16_t {
    CVT_W_TRUNCATED = 4,      // 01004
    CVT_W_FRACTION = 14,      // 01S07
    CVT_E_RESTRICTED = 17,    // 07006
    CVT_E_RIGHT_TRUNC = 32,   // 22001
    CVT_E_INDICATOR = 33,     // 22002
    CVT_E_RANGE = 34,         // 22003
    CVT_E_DATETIME = 36,      // 22007
    CVT_E_DATE_OVERFLOW = 37, // 22008
    CVT_E_INTERVAL = 40,      // 22015
    CVT_E_CHAR_VALUE = 41,    // 22018
    CVT_E_GENERAL = 60,       // HY000
};

// Message of range failures of fixed-size results and of the numeric structure.
constexpr uint16_t CVT_MSG_OUT_OF_RANGE = 6071;

// Flags of a conversion.
enum BaseConvFlag : int32_t {
    CVF_ODBC2 = 1,
    CVF_ODBC3 = 2,
    CVF_RESULT = 4,
    CVF_PARAMETER = 8,
};

// Truncation modes.
enum BaseTruncMode : int32_t {
    CVT_TRUNC_SILENT = 0, // nothing posted; text targets report the full length
    CVT_TRUNC_WARN = 1,   // warning 01S07
    CVT_TRUNC_PARAM = 2,  // parameters: 01S07 for ODBC 2, an error for ODBC 3
};

inline bool isUtf16CodePage(int64_t cp) { return cp == CP_UTF16BE || cp == CP_UTF16LE || cp == CP_UTF16; }

// Connection and statement values the converters read, and the hook that converts text of a
// negative (non-ASCII) code page to and from UTF-8. The engine fills one per statement.
struct BaseConvContext {
    int32_t roundingMode = 0;            // 1: decimal values rounded half up to a target scale
    int32_t doubleToStringPrecision = 0; // non-zero: significant digits of double text
    int32_t timestampTruncation = 0;     // TimestampTruncationBehavior
    // toUtf8 0: text of code page -cp into UTF-8; 1: UTF-8 into code page -cp. Returns 0 and the
    // bytes written, or 1 after posting a diagnostic.
    int (*convertUtf8)(void *owner, int toUtf8, int64_t codePage, const char *src, XUSIZE_T n, char *dst,
                       XUSIZE_T room, XUSIZE_T *written) = nullptr;
    void *owner = nullptr;
};

// Time with fraction (class 25).
struct BaseTimeFraction {
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint32_t fraction;
};
static_assert(sizeof(BaseTimeFraction) == 12);

// Posting helpers: by internal code alone (message code + 149), or with a message number.
class XuError;
XuError *postConvError(uint16_t code, uint16_t messageNumber = 0);
XuError *postConvWarning(uint16_t code, uint16_t messageNumber = 0);
