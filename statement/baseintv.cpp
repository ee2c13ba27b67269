/*
 * Reads, writes and converts ODBC interval values. An index of 1 to 13 selects a bit mask of
 * fields, and parser, formatter and converter walk the same table for its kind, from the largest
 * field to the smallest, skipping fields outside the mask. The first field found is the leading
 * one and may use up to 32 bits, while later ones stay within their natural range, such as 0 to 59
 * for minutes. Parser and converter fill a zeroed local value and copy it out only on success.
 */
#include "baseintv.h"

#include <cstring>

#include "basedate.h"
#include "basenum.h"

namespace {

// A larger unit has a higher bit, which lets formatIntervalLiteral find the last field as the
// lowest set bit.
enum : int { F_YEAR = 32, F_MONTH = 16, F_DAY = 8, F_HOUR = 4, F_MINUTE = 2, F_SECOND = 1 };

// Indexed by interval index: entry 10, day to second, is 8 + 4 + 2 + 1 = 15. Entry 0 stands for an
// unknown type.
const int kMasks[14] = {0, 32, 16, 8, 4, 2, 1, 48, 12, 14, 15, 6, 7, 3};

// Order of the fields and the unit of each in months or seconds.
struct Field {
    int bit;
    uint64_t unit;
};
const Field kYearMonth[] = {{F_YEAR, 12}, {F_MONTH, 1}};
const Field kDayTime[] = {{F_DAY, 86400}, {F_HOUR, 3600}, {F_MINUTE, 60}, {F_SECOND, 1}};

// The two kinds share storage in a union, so callers must pass only bits that belong to the kind
// of the value.
SQLUINTEGER *fieldOf(SQL_INTERVAL_STRUCT *iv, int bit) {
    switch (bit) {
    case F_YEAR:
        return &iv->intval.year_month.year;
    case F_MONTH:
        return &iv->intval.year_month.month;
    case F_DAY:
        return &iv->intval.day_second.day;
    case F_HOUR:
        return &iv->intval.day_second.hour;
    case F_MINUTE:
        return &iv->intval.day_second.minute;
    default:
        return &iv->intval.day_second.second;
    }
}

int fail(uint16_t code) {
    postConvError(code);
    return 1;
}

bool isBlank(char c) { return c == ' '; }

// Unsigned 32-bit field after leading blanks: 0, 1 (no digit), 2 (beyond 32 bits).
int parseIntervalNumber(const char *&p, const char *end, uint32_t *value) {
    while (p < end && isBlank(*p))
        ++p;
    const char *start = p;
    uint64_t v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        v = v * 10 + uint64_t(*p - '0');
        // Checking after each digit keeps v small enough that the next v * 10 cannot overflow 64
        // bits.
        if (v > 0xFFFFFFFFu)
            return 2;
        ++p;
    }
    if (p == start)
        return 1;
    *value = uint32_t(v);
    return 0;
}

int digitCount(uint64_t v) {
    int n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

} // namespace

int intervalTypeIndex(int32_t type) { return type >= 101 && type <= 113 ? type - 100 : 0; }

int intervalFields(int index, int *kind) {
    if (index < 1 || index > 13) {
        if (kind)
            *kind = 0;
        return 0;
    }
    const int mask = kMasks[index];
    // Only the masks 32, 16 and 48 hold a year or month bit, so these give kind 1.
    if (kind)
        *kind = mask & (F_YEAR | F_MONTH) ? 1 : 2;
    return mask;
}

int parseIntervalText(int code, const char *text, XUSIZE_T length, SQL_INTERVAL_STRUCT *out) {
    int kind = 0;
    const int mask = intervalFields(code, &kind);
    if (!mask)
        return fail(CVT_E_GENERAL);
    // Whatever stands before the first quote is skipped without a look, and the qualifier after
    // the second is not read either: code alone decides which fields are expected.
    const char *p = static_cast<const char *>(memchr(text, '\'', length));
    const char *end = text + length;
    if (!p)
        return fail(CVT_E_CHAR_VALUE);
    ++p;
    SQL_INTERVAL_STRUCT iv;
    memset(&iv, 0, sizeof iv);
    while (p < end && isBlank(*p))
        ++p;
    if (p < end && (*p == '-' || *p == '+'))
        iv.interval_sign = *p++ == '-' ? SQL_TRUE : SQL_FALSE;
    const Field *fields = kind == 1 ? kYearMonth : kDayTime;
    const int count = kind == 1 ? 2 : 4;
    bool first = true;
    for (int i = 0; i < count; ++i) {
        const int bit = fields[i].bit;
        if (!(mask & bit))
            continue;
        if (!first) {
            // The blank is checked here but not consumed; parseIntervalNumber skips it together
            // with further blanks.
            if (bit == F_HOUR) {
                if (p == end || !isBlank(*p))
                    return fail(CVT_E_CHAR_VALUE);
            } else {
                if (p == end || *p != (bit == F_MONTH ? '-' : ':'))
                    return fail(CVT_E_CHAR_VALUE);
                ++p;
            }
        }
        uint32_t v = 0;
        // A lone seconds field may begin with the point: '.5' reads as 0 seconds and fraction
        // 500000000.
        if (!(bit == F_SECOND && first && p < end && *p == '.')) {
            int rc = parseIntervalNumber(p, end, &v);
            if (rc)
                return fail(rc == 2 ? CVT_E_INTERVAL : CVT_E_CHAR_VALUE);
        }
        // The leading field is exempt from these ranges: '36:15' passes as hour to minute, but '1
        // 36' as day to hour posts 22015.
        if (!first && ((bit == F_HOUR && v > 23) || ((bit == F_MINUTE || bit == F_SECOND) && v > 59) ||
                       (bit == F_MONTH && v > 11)))
            return fail(CVT_E_INTERVAL);
        *fieldOf(&iv, bit) = v;
        if (bit == F_SECOND && p < end && *p == '.') {
            ++p;
            uint32_t fraction = 0;
            int k = 0;
            for (; p < end && *p >= '0' && *p <= '9'; ++p, ++k) {
                if (k == 9)
                    return fail(CVT_E_CHAR_VALUE);
                fraction = fraction * 10 + uint32_t(*p - '0');
            }
            // The fraction counts billionths, so missing digits become zeros: '5.25' collects 25
            // with k = 2, and seven more rounds make 250000000.
            for (; k < 9; ++k)
                fraction *= 10;
            iv.intval.day_second.fraction = fraction;
        }
        first = false;
    }
    while (p < end && isBlank(*p))
        ++p;
    if (p == end || *p != '\'')
        return fail(CVT_E_CHAR_VALUE);
    iv.interval_type = SQLINTERVAL(code);
    *out = iv;
    return 0;
}

int formatIntervalLiteral(int code, const SQL_INTERVAL_STRUCT *iv, char *dst, XUSIZE_T *outLength,
                          int32_t columnSize, int32_t secondsPrecision) {
    int kind = 0;
    const int mask = intervalFields(code, &kind);
    if (!mask)
        return fail(CVT_E_GENERAL);
    if (secondsPrecision < 0)
        return fail(CVT_E_INTERVAL);
    // Only the number of digits written is capped at nine; the precision arithmetic and the
    // qualifier below use secondsPrecision as given.
    const int sp = secondsPrecision > 9 ? 9 : secondsPrecision;
    const bool seconds = (mask & F_SECOND) != 0;
    const uint32_t fraction = iv->intval.day_second.fraction;
    if (seconds) {
        if (fraction > 999999999)
            return fail(CVT_E_INTERVAL);
        // Digits that sp would cut off must be zero, as nothing is rounded. With sp = 6 the unit
        // is 1000: fraction 123456000 passes and 123456789 posts 22015.
        uint32_t unit = 1;
        for (int i = sp; i < 9; ++i)
            unit *= 10;
        if (fraction % unit)
            return fail(CVT_E_INTERVAL);
    }
    // Characters taken by the fields after the leading one, a separator and two digits each. What
    // remains of columnSize is the leading precision: day to second with size 18 and six fraction
    // digits gives 18 - 9 - 7 = 2.
    static const int kTrailing[14] = {0, 0, 0, 0, 0, 0, 0, 3, 3, 6, 9, 3, 6, 3};
    int32_t precision = columnSize - kTrailing[code];
    if (seconds && code >= 10 && secondsPrecision)
        precision -= secondsPrecision + 1;
    const Field *fields = kind == 1 ? kYearMonth : kDayTime;
    const int count = kind == 1 ? 2 : 4;
    char *k = dst;
    memcpy(k, "INTERVAL '", 10);
    k += 10;
    if (iv->interval_sign == SQL_TRUE)
        *k++ = '-';
    bool first = true;
    int leading = 0;
    for (int i = 0; i < count; ++i) {
        const int bit = fields[i].bit;
        if (!(mask & bit))
            continue;
        // fieldOf takes a non-const pointer; the value is only read here.
        const uint32_t v = *fieldOf(const_cast<SQL_INTERVAL_STRUCT *>(iv), bit);
        if (first) {
            leading = bit;
            if (digitCount(v) > precision)
                return fail(CVT_E_INTERVAL);
            k += formatIntegerAscii(0, v, k);
        } else {
            if ((bit == F_HOUR && v > 23) || ((bit == F_MINUTE || bit == F_SECOND) && v > 59) ||
                (bit == F_MONTH && v > 11))
                return fail(CVT_E_INTERVAL);
            *k++ = bit == F_HOUR ? ' ' : bit == F_MONTH ? '-' : ':';
            writeTwoDigits(k, v);
            k += 2;
        }
        first = false;
    }
    if (seconds) {
        *k++ = '.';
        // All nine digits are formed first, leading zeros included, and the first sp of them kept:
        // fraction 50000000 with sp = 3 prints 050.
        char nine[9];
        writeNineDigits(nine, fraction);
        memcpy(k, nine, XUSIZE_T(sp));
        k += sp;
    }
    *k++ = '\'';
    *k++ = ' ';
    static const char *const kNames[] = {"", "YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};
    auto name = [](int bit) {
        return bit == F_YEAR     ? kNames[1]
               : bit == F_MONTH  ? kNames[2]
               : bit == F_DAY    ? kNames[3]
               : bit == F_HOUR   ? kNames[4]
               : bit == F_MINUTE ? kNames[5]
                                 : kNames[6];
    };
    auto put = [&k](const char *s) {
        XUSIZE_T n = strlen(s);
        memcpy(k, s, n);
        k += n;
    };
    put(name(leading));
    *k++ = '(';
    k += formatIntegerAscii(precision < 0, uint64_t(precision < 0 ? -int64_t(precision) : precision), k);
    if (leading == F_SECOND) {
        *k++ = ',';
        k += formatIntegerAscii(0, uint64_t(secondsPrecision), k);
    }
    *k++ = ')';
    // For day to hour, 12 & -12 = 4, the hour bit. A single-field type yields its leading field
    // again and so gets no TO part.
    const int last = mask & -mask; // the lowest field
    if (last != leading) {
        put(" TO ");
        put(name(last));
        if (last == F_SECOND) {
            *k++ = '(';
            k += formatIntegerAscii(0, uint64_t(secondsPrecision), k);
            *k++ = ')';
        }
    }
    *k = 0;
    *outLength = XUSIZE_T(k - dst);
    return 0;
}

int convertInterval(int srcCode, const SQL_INTERVAL_STRUCT *src, int dstCode, SQL_INTERVAL_STRUCT *dst) {
    int srcKind = 0, dstKind = 0;
    const int srcMask = intervalFields(srcCode, &srcKind), dstMask = intervalFields(dstCode, &dstKind);
    // A month has no fixed length in seconds, so the two kinds never mix. This is the one failure
    // here that posts nothing.
    if (!srcMask || !dstMask || srcKind != dstKind)
        return 1;
    SQL_INTERVAL_STRUCT out;
    memset(&out, 0, sizeof out);
    const Field *fields = srcKind == 1 ? kYearMonth : kDayTime;
    const int count = srcKind == 1 ? 2 : 4;
    // The sum is in the smallest unit of the kind, months or seconds. Even four full 32-bit fields
    // stay far below 64 bits.
    uint64_t total = 0;
    for (int i = 0; i < count; ++i)
        if (srcMask & fields[i].bit)
            total +=
                uint64_t(*fieldOf(const_cast<SQL_INTERVAL_STRUCT *>(src), fields[i].bit)) * fields[i].unit;
    bool first = true;
    for (int i = 0; i < count; ++i) {
        if (!(dstMask & fields[i].bit))
            continue;
        // Example: 1 day 2:30 is 95400 seconds; as hours it gives 26 and leaves 1800, which posts
        // 01S07.
        const uint64_t v = total / fields[i].unit;
        // Only the first target field can grow beyond 32 bits, since later ones divide what is
        // left below a larger unit.
        if (first && v > 0xFFFFFFFFu)
            return fail(CVT_E_INTERVAL);
        *fieldOf(&out, fields[i].bit) = SQLUINTEGER(v);
        total %= fields[i].unit;
        first = false;
    }
    bool lost = total != 0;
    // The fraction takes no part in total: it is carried over when the target has seconds, and
    // otherwise counts as lost if it is not zero.
    if (srcKind == 2 && (srcMask & F_SECOND)) {
        if (dstMask & F_SECOND)
            out.intval.day_second.fraction = src->intval.day_second.fraction;
        else
            lost = lost || src->intval.day_second.fraction != 0;
    }
    // A loss is only a warning; the truncated value is still delivered and the result is 0.
    if (lost)
        postConvWarning(CVT_W_FRACTION);
    out.interval_type = SQLINTERVAL(dstCode);
    out.interval_sign = src->interval_sign;
    *dst = out;
    return 0;
}
