/*
 * Converts dates, times and timestamps between text and the ODBC structs, and from one struct to
 * another. convertDateTime packs its arguments into a DtConv and sends text sources to fromText
 * and text targets to toText; it handles struct pairs itself and leaves other class pairs to
 * convertValue. Struct results pass through a TIMESTAMP_STRUCT, which storeResult narrows to the
 * target class. Lost digits travel along as a truncated flag, which countTruncated turns into
 * nothing, a warning or an error according to the truncation mode.
 */
#include "basedate.h"

#include <cstring>

#include "basenum.h"
#include "basevalc.h"
#include "xudate.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Value of n digits at p, or -1 when one is not a digit.
int32_t digitsAt(const char *p, int n) {
    // The callers ask for two or four digits, so the value cannot overflow and -1 cannot be
    // mistaken for a result.
    int32_t v = 0;
    for (int i = 0; i < n; ++i) {
        if (!isDigit(p[i]))
            return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

bool isOdbc2(int32_t flags) { return (flags & CVF_ODBC2) != 0; }
// Data sent as a parameter under ODBC 3 rules. Several conversions below refuse a loss in this
// case that is otherwise reported as truncation.
bool isOdbc3Parameter(int32_t flags) { return !isOdbc2(flags) && (flags & CVF_PARAMETER) != 0; }

// Unreadable date and time text: 22018 for ODBC 3, 22008 for ODBC 2.
int textError(int32_t flags) {
    postConvError(isOdbc2(flags) ? CVT_E_DATE_OVERFLOW : CVT_E_CHAR_VALUE);
    return 1;
}

bool isLeapYear(int32_t y) {
    // There is no year 0, so year -1 stands directly before year 1 and is a leap year: 399 + 1 =
    // 400. Likewise -5 becomes 404 (leap) and -4 becomes 403 (not leap).
    if (y < 0)
        y = 399 - y;
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

bool dateIsValid(int32_t year, int32_t month, int32_t day, int signedYears) {
    // Signed years run from -9999 to 9999 without 0, unsigned ones from 1 to 9999.
    if (signedYears ? (year < -9999 || year > 9999 || year == 0) : (year < 1 || year > 9999))
        return false;
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    if (day == 31 && (month == 4 || month == 6 || month == 9 || month == 11))
        return false;
    // Relies on the range test above, which has already limited the day to 31 and ruled out year 0
    // for isLeapYear.
    if (month == 2 && (day > 29 || (day == 29 && !isLeapYear(year))))
        return false;
    return true;
}

// memcpy instead of a cast, because the void pointers carry no promise of alignment for the
// struct.
template <typename T> void store(void *dst, const T &v) { memcpy(dst, &v, sizeof v); }
template <typename T> T load(const void *src) {
    T v;
    memcpy(&v, src, sizeof v);
    return v;
}

// Fills the date fields alone; the time fields keep what the caller put there or sets afterwards.
void today(TIMESTAMP_STRUCT *ts) {
    BosDateTime now;
    bosLocalDateTime(&now);
    ts->year = SQLSMALLINT(now.year);
    ts->month = now.month;
    ts->day = now.day;
}

} // namespace

// Checks ready-made numbers, so a bad date is posted as CVT_E_DATETIME and not with the
// version-dependent code that textError picks for text.
int validateDate(int32_t year, int32_t month, int32_t day, int signedYears) {
    if (dateIsValid(year, month, day, signedYears))
        return 0;
    postConvError(CVT_E_DATETIME);
    return 1;
}

int parseDateText(const char *text, XUSIZE_T length, DATE_STRUCT *out, int signedYears, int32_t flags) {
    // A minus sign is taken as a sign when signed years are on and ten characters still follow it:
    // "-0044-03-15" has off = 1 and gives year -44.
    XUSIZE_T off = signedYears && length >= 11 && text[0] == '-' ? 1 : 0;
    if (length < off + 10)
        return textError(flags);
    const char *p = text + off;
    // Reads fixed columns: year at 0, month at 5, day at 8. The separators at 4 and 7 are not
    // compared, and characters after the tenth are ignored, which lets readTimestamp hand over its
    // whole text.
    int32_t y = digitsAt(p, 4), m = digitsAt(p + 5, 2), d = digitsAt(p + 8, 2);
    if (y < 0 || m < 0 || d < 0)
        return textError(flags);
    if (off)
        y = -y;
    if (!dateIsValid(y, m, d, signedYears))
        return textError(flags);
    out->year = SQLSMALLINT(y);
    out->month = SQLUSMALLINT(m);
    out->day = SQLUSMALLINT(d);
    return 0;
}

int looksLikeTime(const char *text, XUSIZE_T length) {
    // The length test comes first because it guards the indexes after it. The text is either
    // exactly 8 characters long or goes on with a fraction point.
    return length >= 8 && text[2] == ':' && text[5] == ':' && (length == 8 || text[8] == '.');
}

int looksLikeTimestamp(const char *text, XUSIZE_T length) {
    // A length above 16 covers index 16, and index 19 is read from 20 characters on. Text without
    // a fraction, such as "2024-05-06 14:30:00", therefore passes on its two colons.
    return length > 16 && text[13] == ':' && text[16] == ':' && (length < 20 || text[19] == '.');
}

namespace {

// Time text; sets *truncated for dropped fraction digits. 0, or 1 after posting.
int readTime(const char *text, XUSIZE_T length, BaseTimeFraction *t, int32_t targetClass,
             int32_t largestSecond, int32_t flags, bool *truncated) {
    *truncated = false;
    if (length < 8)
        return textError(flags);
    // Fixed columns again; the characters at 2 and 5 are not compared. The limit for seconds comes
    // from the caller, while hours and minutes are limited here.
    int32_t h = digitsAt(text, 2), m = digitsAt(text + 3, 2), s = digitsAt(text + 6, 2);
    if (h < 0 || m < 0 || s < 0 || h > 23 || m > 59 || s > largestSecond)
        return textError(flags);
    uint32_t fraction = 0;
    bool malformed = false, beyond = false;
    if (length > 8) {
        if (text[8] != '.') {
            malformed = true;
        } else {
            XUSIZE_T i = 9;
            int k = 0;
            // Stops after nine digits, the nanosecond resolution of the struct; 999999999 still
            // fits in 32 bits.
            for (; i < length && k < 9 && isDigit(text[i]); ++i, ++k)
                fraction = fraction * 10 + uint32_t(text[i] - '0');
            // Scales a shorter fraction to nanoseconds: ".25" reads 25 with k = 2, and seven
            // multiplications make it 250000000.
            for (int j = k; j < 9; ++j)
                fraction *= 10;
            // Digits past the ninth cannot be stored. Zeros there lose nothing, while a nonzero
            // digit marks the value as truncated.
            for (; i < length; ++i) {
                if (!isDigit(text[i])) {
                    malformed = true;
                    break;
                }
                beyond = beyond || text[i] != '0';
            }
        }
    }
    // For a plain time the tail after the seconds is dropped anyway, so a malformed one is
    // ignored, without counting as truncation. A target with a fraction needs it and fails.
    if (malformed) {
        if (targetClass == VC_TIMEFRAC)
            return textError(flags);
        fraction = 0;
        beyond = false;
    }
    *truncated = beyond || (targetClass == VC_TIME && fraction != 0);
    t->hour = uint16_t(h);
    t->minute = uint16_t(m);
    t->second = uint16_t(s);
    t->fraction = targetClass == VC_TIME ? 0 : fraction;
    return 0;
}

int readTimestamp(const char *text, XUSIZE_T length, TIMESTAMP_STRUCT *out, int32_t largestSecond,
                  int signedYears, int32_t flags, int longTextCheck, bool *truncated) {
    *truncated = false;
    if (length <= 9)
        return textError(flags);
    // A timestamp with nine fraction digits is 29 characters long (19, the point and 9). Longer
    // parameter text is refused before parsing, whatever the extra characters are.
    if (length >= 30 && longTextCheck && isOdbc3Parameter(flags)) {
        postConvError(CVT_E_DATE_OVERFLOW);
        return 1;
    }
    DATE_STRUCT d;
    if (parseDateText(text, length, &d, signedYears, flags))
        return 1;
    // The same sign offset as in parseDateText, which has already succeeded, so the text holds at
    // least ten characters after a sign.
    const XUSIZE_T off = signedYears && text[0] == '-' ? 1 : 0;
    BaseTimeFraction t{0, 0, 0, 0};
    // The time starts one character after the date, and that separator is not compared. Without
    // anything behind it t stays at midnight.
    if (length > 11 + off) {
        const char *p = text + 11 + off;
        XUSIZE_T n = length - 11 - off;
        char padded[8];
        // A short time part is laid over "00:00:00", so the missing end reads as zeros: "14:3"
        // becomes "14:30:00" and "14" becomes "14:00:00".
        if (n < 8) {
            memcpy(padded, "00:00:00", 8);
            memcpy(padded, p, n);
            p = padded;
            n = 8;
        }
        // Asks for VC_TIMEFRAC so that the fraction is kept; this also makes a malformed tail an
        // error here.
        if (readTime(p, n, &t, VC_TIMEFRAC, largestSecond, flags, truncated))
            return 1;
    }
    *out = TIMESTAMP_STRUCT{d.year, d.month, d.day, t.hour, t.minute, t.second, t.fraction};
    return 0;
}

} // namespace

int parseTimeText(const char *text, XUSIZE_T length, void *out, int32_t targetClass, int32_t largestSecond,
                  int32_t flags, int report) {
    BaseTimeFraction t;
    bool truncated = false;
    if (readTime(text, length, &t, targetClass, largestSecond, flags, &truncated))
        return 1;
    // An ODBC 2 application reading a column gets no warning for lost fraction digits; ODBC 3 and
    // parameters do, if report is set.
    if (truncated && report && (!isOdbc2(flags) || (flags & CVF_PARAMETER)))
        postConvWarning(CVT_W_FRACTION);
    // targetClass decides how much is written, so out must have room for the matching struct.
    if (targetClass == VC_TIME)
        store(out, TIME_STRUCT{t.hour, t.minute, t.second});
    else
        store(out, t);
    return 0;
}

int parseTimestampText(const char *text, XUSIZE_T length, TIMESTAMP_STRUCT *out, int32_t largestSecond,
                       int signedYears, int32_t flags, int longTextCheck) {
    // The flag is dropped here: a fraction longer than nine digits is cut without a diagnostic.
    bool truncated = false;
    return readTimestamp(text, length, out, largestSecond, signedYears, flags, longTextCheck, &truncated);
}

namespace {
void writeDigits(char *dst, int64_t value, int n, int64_t limit) {
    // limit must be 10 to the power of n. A value outside the range fills the field with
    // asterisks, so the text keeps its fixed width.
    if (value < 0 || value >= limit) {
        memset(dst, '*', XUSIZE_T(n));
        return;
    }
    // Fills from the right, which supplies the leading zeros: 7 in two places gives "07". No
    // terminator is written.
    for (int i = n - 1; i >= 0; --i) {
        dst[i] = char('0' + value % 10);
        value /= 10;
    }
}
} // namespace

void writeTwoDigits(char *dst, int64_t value) { writeDigits(dst, value, 2, 100); }
void writeThreeDigits(char *dst, int64_t value) { writeDigits(dst, value, 3, 1000); }
void writeFourDigits(char *dst, int64_t value) { writeDigits(dst, value, 4, 10000); }
void writeNineDigits(char *dst, int64_t value) {
    // Zero and negative values become nine zeros here, not asterisks as in the shorter writers.
    if (value <= 0)
        memset(dst, '0', 9);
    else
        writeDigits(dst, value, 9, 1000000000);
}

XUSIZE_T formatDateText(const DATE_STRUCT *d, char *dst) {
    XUSIZE_T k = 0;
    int32_t y = d->year;
    // The sign goes in front of the four padded digits: year -44 gives "-0044-03-15", 11
    // characters instead of 10.
    if (y < 0) {
        dst[k++] = '-';
        y = -y;
    }
    writeFourDigits(dst + k, y);
    k += 4;
    dst[k++] = '-';
    writeTwoDigits(dst + k, d->month);
    k += 2;
    dst[k++] = '-';
    writeTwoDigits(dst + k, d->day);
    return k + 2;
}

XUSIZE_T formatTimeText(uint16_t hour, uint16_t minute, uint16_t second, uint32_t fraction, int32_t precision,
                        char *dst) {
    writeTwoDigits(dst, hour);
    dst[2] = ':';
    writeTwoDigits(dst + 3, minute);
    dst[5] = ':';
    writeTwoDigits(dst + 6, second);
    if (precision < 1)
        return 8;
    if (precision > 9)
        precision = 9;
    dst[8] = '.';
    char nine[9];
    // Writes nine digits and copies the leading ones, which cuts rather than rounds: 129000000 at
    // precision 2 gives ".12". The loss is not reported to the caller.
    writeNineDigits(nine, fraction);
    memcpy(dst + 9, nine, XUSIZE_T(precision));
    return 9 + XUSIZE_T(precision);
}

XUSIZE_T formatTimestampText(const TIMESTAMP_STRUCT *ts, int32_t precision, XUSSIZE_T fitRoom, char *dst,
                             int *truncated) {
    *truncated = 0;
    XUSIZE_T k = 0;
    int32_t y = ts->year;
    if (y < 0) {
        dst[k++] = '-';
        y = -y;
    }
    // Year 10000 has five digits and would come out of writeFourDigits as asterisks.
    if (y == 10000) {
        memcpy(dst + k, "10000", 5);
        k += 5;
    } else {
        writeFourDigits(dst + k, y);
        k += 4;
    }
    dst[k++] = '-';
    writeTwoDigits(dst + k, ts->month);
    k += 2;
    dst[k++] = '-';
    writeTwoDigits(dst + k, ts->day);
    k += 2;
    dst[k++] = ' ';
    // Precision 0 leaves out the fraction, which is added below by rules of its own.
    k += formatTimeText(ts->hour, ts->minute, ts->second, 0, 0, dst + k);
    if (precision < 1) {
        *truncated = ts->fraction != 0;
        return k;
    }
    if (precision > 9)
        precision = 9;
    char nine[9];
    writeNineDigits(nine, ts->fraction);
    int significant = 9;
    // Counts the digits up to the last nonzero one: 120000000 has two, and a zero fraction has
    // none.
    while (significant > 0 && nine[significant - 1] == '0')
        --significant;
    int n = precision;
    // Digits beyond the precision set the flag but stay in the text; shortening to the buffer is
    // the job of writeText.
    if (significant > precision) {
        *truncated = 1;
        n = significant;
    } else if (XUSSIZE_T(k + 1 + XUSIZE_T(n)) > fitRoom) {
        // Drops trailing zeros if the padded form is too long. With 120000000 at precision 6 the
        // text needs 26 characters; in a room of 25 it becomes ".12" and takes 22.
        n = significant;
    }
    // A zero fraction that does not fit is left out together with its point.
    if (n == 0)
        return k;
    dst[k++] = '.';
    memcpy(dst + k, nine, XUSIZE_T(n));
    return k + XUSIZE_T(n);
}

namespace {

// The arguments of one convertDateTime call. capacity counts bytes, also for UTF-16 targets, and
// outLength points to a dummy if the caller passed null, so the helpers write through it without a
// test.
struct DtConv {
    const BaseConvContext *ctx;
    int32_t dstClass;
    int64_t dstCodePage;
    void *dst;
    XUSIZE_T *outLength;
    XUSSIZE_T capacity;
    int32_t precision;
    int32_t truncMode;
    int32_t largestSecond;
    int signedYears;
    int32_t flags;
};

// With this option on, a timestamp that loses fraction digits for lack of room or precision is not
// counted as truncated. A null context means off.
bool ttbOn(const DtConv &c) { return c.ctx && c.ctx->timestampTruncation == 1; }

// A conversion that counts as truncated; 1 when it is an error.
int countTruncated(const DtConv &c) {
    if (c.truncMode == CVT_TRUNC_SILENT)
        return 0;
    // Parameter mode is an error for ODBC 3; for ODBC 2 it falls through to the warning.
    if (c.truncMode == CVT_TRUNC_PARAM && !isOdbc2(c.flags)) {
        postConvError(c.dstClass == VC_TEXT ? CVT_E_RIGHT_TRUNC : CVT_E_RANGE);
        return 1;
    }
    postConvWarning(c.dstClass == VC_TEXT ? CVT_W_TRUNCATED : CVT_W_FRACTION);
    return 0;
}

// A date-time text into the target buffer, cut at the capacity.
int writeText(const DtConv &c, const char *text, XUSIZE_T n, XUSSIZE_T minimum, bool truncated) {
    const bool wide = isUtf16CodePage(c.dstCodePage);
    // Counts characters, two bytes each in UTF-16, to compare with n and minimum.
    const XUSSIZE_T room = wide ? c.capacity / 2 : c.capacity;
    // Below the minimum (10 for a date, 8 for a time, 19 for a timestamp) more than fraction
    // digits would be lost, so the conversion fails whatever the truncation mode is.
    if (room < minimum) {
        postConvError(isOdbc3Parameter(c.flags) ? CVT_E_RIGHT_TRUNC : CVT_E_RANGE);
        return 1;
    }
    XUSIZE_T written = n;
    if (XUSSIZE_T(n) > room) {
        written = XUSIZE_T(room);
        // The option excuses the cut; for UTF-16 it also takes more than 37 bytes, that is 19
        // characters, a timestamp down to the seconds.
        if (!(ttbOn(c) && (!wide || c.capacity > 37)))
            truncated = true;
    }
    if (truncated && countTruncated(c))
        return 1;
    // The reported length is normally the bytes placed. After a silent truncation, with a code
    // page that is not negative, it is the full length instead: 26 characters in UTF-16 report 52
    // bytes even if fewer were stored.
    XUSIZE_T bytes = 0;
    if (placeAsciiText(c.ctx, text, written, c.dstCodePage, c.dst, XUSIZE_T(c.capacity), &bytes))
        return 1;
    *c.outLength =
        truncated && c.truncMode == CVT_TRUNC_SILENT && c.dstCodePage >= 0 ? n * (wide ? 2 : 1) : bytes;
    return 0;
}

int restricted() {
    postConvError(CVT_E_RESTRICTED);
    return 1;
}

// Whether a fraction has digits beyond the precision (and, for -2 and -4, seconds or minutes).
bool beyondPrecision(const TIMESTAMP_STRUCT &ts, int32_t precision) {
    if (precision == -4)
        return ts.minute || ts.second || ts.fraction;
    if (precision == -2)
        return ts.second || ts.fraction;
    if (precision >= 9)
        return false;
    // unit is the weight of the last permitted digit in nanoseconds. Precision 6 gives 1000, so
    // 123456000 passes and 123456700 does not. Precision 0 gives 1000000000, which makes any
    // nonzero fraction too long.
    uint32_t unit = 1;
    for (int i = precision < 0 ? 0 : precision; i < 9; ++i)
        unit *= 10;
    return ts.fraction % unit != 0;
}

int storeResult(const DtConv &c, const TIMESTAMP_STRUCT &ts, bool truncated) {
    // Counted before anything is stored, so a truncation that is an error leaves the target
    // untouched.
    if (truncated && countTruncated(c))
        return 1;
    // Fields the target class lacks are dropped without a check; the callers have to set truncated
    // for them.
    switch (c.dstClass) {
    case VC_DATE:
        store(c.dst, DATE_STRUCT{ts.year, ts.month, ts.day});
        *c.outLength = 6;
        break;
    case VC_TIME:
        store(c.dst, TIME_STRUCT{ts.hour, ts.minute, ts.second});
        *c.outLength = 6;
        break;
    case VC_TIMEFRAC:
        store(c.dst, BaseTimeFraction{ts.hour, ts.minute, ts.second, ts.fraction});
        *c.outLength = 12;
        break;
    default:
        store(c.dst, ts);
        *c.outLength = 16;
    }
    return 0;
}

int fromText(const DtConv &c, const char *text, XUSIZE_T n) {
    TIMESTAMP_STRUCT ts{};
    bool truncated = false;
    // Ten characters, or eleven with a sign, are taken as a date without a time.
    const bool dateOnly = n == 10 || (c.signedYears && n == 11 && text[0] == '-');
    switch (c.dstClass) {
    case VC_DATE:
        if (dateOnly) {
            DATE_STRUCT d;
            if (parseDateText(text, n, &d, c.signedYears, c.flags))
                return 1;
            ts.year = d.year, ts.month = d.month, ts.day = d.day;
            break;
        }
        if (readTimestamp(text, n, &ts, c.largestSecond, c.signedYears, c.flags, 1, &truncated))
            return 1;
        // A midnight time part such as "2024-05-06 00:00:00" loses nothing and passes as a plain
        // date.
        if (ts.hour || ts.minute || ts.second || ts.fraction) {
            // A time part given for a date parameter is refused rather than cut.
            if (isOdbc3Parameter(c.flags)) {
                postConvError(CVT_E_DATE_OVERFLOW);
                return 1;
            }
            truncated = true;
        }
        break;
    case VC_TIME:
    case VC_TIMEFRAC:
        if (looksLikeTime(text, n)) {
            BaseTimeFraction t;
            if (readTime(text, n, &t, c.dstClass, c.largestSecond, c.flags, &truncated))
                return 1;
            // The warning for a bare time is posted here and the flag then cleared, so storeResult
            // does not count it again. Dropped fraction digits therefore do not fail a parameter
            // on this path.
            if (truncated && c.truncMode != CVT_TRUNC_SILENT &&
                (!isOdbc2(c.flags) || (c.flags & CVF_PARAMETER)))
                postConvWarning(CVT_W_FRACTION);
            truncated = false;
            ts.hour = t.hour, ts.minute = t.minute, ts.second = t.second, ts.fraction = t.fraction;
            break;
        }
        if (!looksLikeTimestamp(text, n))
            return textError(c.flags);
        if (readTimestamp(text, n, &ts, c.largestSecond, c.signedYears, c.flags, 1, &truncated))
            return 1;
        // readTimestamp kept the fraction, which a plain time cannot hold, so the loss is noted
        // here.
        if (c.dstClass == VC_TIME && ts.fraction)
            truncated = true;
        break;
    default: // timestamp
        // The time shape first: a time with one fraction digit is 10 characters long too.
        if (looksLikeTime(text, n)) {
            BaseTimeFraction t;
            if (readTime(text, n, &t, VC_TIMEFRAC, c.largestSecond, c.flags, &truncated))
                return 1;
            // A bare time becomes a timestamp on the current local date.
            today(&ts);
            ts.hour = t.hour, ts.minute = t.minute, ts.second = t.second, ts.fraction = t.fraction;
            break;
        }
        if (dateOnly) {
            DATE_STRUCT d;
            if (parseDateText(text, n, &d, c.signedYears, c.flags))
                return 1;
            ts.year = d.year, ts.month = d.month, ts.day = d.day;
            break;
        }
        // With the truncation option on, the refusal of parameter text of 30 or more characters is
        // switched off.
        if (readTimestamp(text, n, &ts, c.largestSecond, c.signedYears, c.flags, !ttbOn(c), &truncated))
            return 1;
    }
    return storeResult(c, ts, truncated);
}

int toText(const DtConv &c, int32_t srcClass, const void *src) {
    char text[48];
    XUSIZE_T n;
    bool truncated = false;
    XUSSIZE_T minimum;
    switch (srcClass) {
    case VC_DATE: {
        DATE_STRUCT d = load<DATE_STRUCT>(src);
        n = formatDateText(&d, text);
        minimum = 10;
        break;
    }
    case VC_TIME: {
        TIME_STRUCT t = load<TIME_STRUCT>(src);
        n = formatTimeText(t.hour, t.minute, t.second, 0, 0, text);
        minimum = 8;
        break;
    }
    case VC_TIMEFRAC: {
        BaseTimeFraction t = load<BaseTimeFraction>(src);
        n = formatTimeText(t.hour, t.minute, t.second, t.fraction, c.precision, text);
        minimum = 8;
        break;
    }
    default: {
        TIMESTAMP_STRUCT ts = load<TIMESTAMP_STRUCT>(src);
        int cut = 0;
        // Given in characters, so that formatTimestampText can drop trailing zeros before
        // writeText has to cut digits.
        const XUSSIZE_T room = isUtf16CodePage(c.dstCodePage) ? c.capacity / 2 : c.capacity;
        n = formatTimestampText(&ts, c.precision, room, text, &cut);
        truncated = cut && !ttbOn(c);
        minimum = 19;
    }
    }
    return writeText(c, text, n, minimum, truncated);
}

} // namespace

int convertDateTime(const BaseConvContext *ctx, int32_t srcClass, int64_t srcCodePage, const void *src,
                    XUSIZE_T srcLength, int32_t dstClass, int64_t dstCodePage, void *dst, XUSIZE_T *outLength,
                    XUSSIZE_T capacity, int32_t precision, int32_t truncMode, int32_t largestSecond,
                    int signedYears, int32_t flags) {
    XUSIZE_T ignored = 0;
    const DtConv c{ctx,      dstClass,  dstCodePage, dst,           outLength ? outLength : &ignored,
                   capacity, precision, truncMode,   largestSecond, signedYears,
                   flags};
    const bool dtTarget =
        dstClass == VC_DATE || dstClass == VC_TIME || dstClass == VC_TIMESTAMP || dstClass == VC_TIMEFRAC;
    const bool dtSource =
        srcClass == VC_DATE || srcClass == VC_TIME || srcClass == VC_TIMESTAMP || srcClass == VC_TIMEFRAC;
    if (dstClass == VC_TEXT && dtSource)
        return toText(c, srcClass, src);
    // Neither a date-time target nor date-time to text, so nothing here applies.
    if (!dtTarget)
        return convertValue(ctx, srcClass, srcCodePage, src, srcLength, dstClass, dstCodePage, dst, outLength,
                            capacity, 0, truncMode, flags);
    if (srcClass == VC_TEXT) {
        char buffer[128];
        const char *text = static_cast<const char *>(src);
        XUSIZE_T n = srcLength;
        // The parsers compare single bytes, so UTF-16 text and text with a negative code page are
        // first copied into buffer as plain characters. For negative code pages the limit is 32
        // bytes instead of 128.
        if (srcCodePage < 0 || isUtf16CodePage(srcCodePage)) {
            if (takeAsciiText(ctx, srcCodePage, text, srcLength, buffer, srcCodePage < 0 ? 32 : sizeof buffer,
                              &n, '*'))
                return 1;
            text = buffer;
        }
        // Blanks must go from both ends because the shape tests in fromText depend on the exact
        // length: " 2024-05-06 " is a date only after shrinking from 12 to 10 characters.
        auto blank = [](char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
        while (n && blank(*text))
            ++text, --n;
        while (n && blank(text[n - 1]))
            --n;
        return fromText(c, text, n);
    }
    TIMESTAMP_STRUCT ts{};
    bool truncated = false;
    switch (srcClass) {
    case VC_DATE: {
        // A date holds no time to deliver, and a time no date, so these pairs are refused. A
        // timestamp can be built from either: a date gets midnight, a time gets today.
        if (dstClass == VC_TIME || dstClass == VC_TIMEFRAC)
            return restricted();
        DATE_STRUCT d = load<DATE_STRUCT>(src);
        ts.year = d.year, ts.month = d.month, ts.day = d.day;
        break;
    }
    case VC_TIME:
    case VC_TIMEFRAC: {
        if (dstClass == VC_DATE)
            return restricted();
        BaseTimeFraction t{0, 0, 0, 0};
        // Both time classes are brought to one form, with fraction 0 for the plain time.
        if (srcClass == VC_TIME) {
            TIME_STRUCT v = load<TIME_STRUCT>(src);
            t.hour = v.hour, t.minute = v.minute, t.second = v.second;
        } else {
            t = load<BaseTimeFraction>(src);
        }
        if (dstClass == VC_TIMESTAMP)
            today(&ts);
        ts.hour = t.hour, ts.minute = t.minute, ts.second = t.second, ts.fraction = t.fraction;
        if (dstClass == VC_TIME && t.fraction) {
            if (isOdbc3Parameter(flags)) {
                postConvError(CVT_E_DATE_OVERFLOW);
                return 1;
            }
            truncated = true;
        }
        break;
    }
    case VC_TIMESTAMP:
        ts = load<TIMESTAMP_STRUCT>(src);
        // A date target loses the entire time part, a plain time target just the fraction; values
        // that are zero there convert without loss.
        if (dstClass == VC_DATE ? (ts.hour || ts.minute || ts.second || ts.fraction)
                                : dstClass == VC_TIME && ts.fraction) {
            if (isOdbc3Parameter(flags)) {
                postConvError(CVT_E_DATE_OVERFLOW);
                return 1;
            }
            truncated = true;
        }
        // Between timestamps, digits beyond the precision are an error whatever the truncation
        // mode: 123456000 at precision 3 leaves 456000 over. The truncation option lifts this, and
        // the value is then stored with its full fraction.
        if (dstClass == VC_TIMESTAMP && !ttbOn(c) && beyondPrecision(ts, precision)) {
            postConvError(CVT_E_DATE_OVERFLOW);
            return 1;
        }
        break;
    default:
        return convertValue(ctx, srcClass, srcCodePage, src, srcLength, dstClass, dstCodePage, dst, outLength,
                            capacity, 0, truncMode, flags);
    }
    return storeResult(c, ts, truncated);
}
