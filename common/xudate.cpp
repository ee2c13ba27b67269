#include "xudate.h"

#include <ctime>

namespace {
// Days by which the months before month m exceed 30 days each, February counted as 29.
const uint16_t kMonthExcess[13] = {0, 1, 0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6};

inline bool isLeap(uint32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
} // namespace

uint32_t dayNumberFromDate(uint16_t year, uint16_t month, uint16_t day) {
    if (year < 1 || month < 1 || month > 12)
        return 0;
    uint32_t y = uint32_t(year) - 1;
    uint32_t n = 365 * y + y / 4 - y / 100 + y / 400 + 30 * (uint32_t(month) - 1) + kMonthExcess[month - 1] +
                 day + 1721425;
    if (month > 2 && !isLeap(year))
        --n;
    return n;
}

void dateFromDayNumber(uint32_t dayNumber, uint16_t *year, uint16_t *month, uint16_t *day) {
    if (dayNumber < 1721426)
        dayNumber = 1721426;
    uint32_t d = dayNumber - 1721426; // days since 0001-01-01
    uint32_t y = 400 * (d / 146097);
    d %= 146097;
    uint32_t c = d / 36524;
    if (c == 4)
        c = 3; // the last day of a 400-year cycle
    y += 100 * c;
    d -= c * 36524;
    y += 4 * (d / 1461);
    d %= 1461;
    uint32_t k = d / 365;
    if (k == 4)
        k = 3; // the last day of a leap year
    y += k;
    d -= k * 365;
    uint32_t yearNumber = y + 1;
    bool leap = isLeap(yearNumber);
    // d is the day of the year from 0; find the month through the excess table.
    uint32_t m = d / 30 + 1;
    auto startOf = [&](uint32_t mon) {
        uint32_t s = 30 * (mon - 1) + kMonthExcess[mon - 1];
        if (mon > 2 && !leap)
            --s;
        return s;
    };
    if (m > 12)
        m = 12;
    while (m > 1 && startOf(m) > d)
        --m;
    while (m < 12 && startOf(m + 1) <= d)
        ++m;
    *year = uint16_t(yearNumber);
    *month = uint16_t(m);
    *day = uint16_t(d - startOf(m) + 1);
}

void bosLocalDateTime(BosDateTime *record) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    record->day = uint16_t(local.tm_mday);
    record->month = uint16_t(local.tm_mon + 1);
    record->year = uint16_t(local.tm_year + 1900);
    record->hour = uint16_t(local.tm_hour);
    record->minute = uint16_t(local.tm_min);
    record->second = uint16_t(local.tm_sec);
    record->milliseconds = uint16_t(now.tv_nsec / 1000000);
}
