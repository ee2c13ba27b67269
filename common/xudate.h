// Calendar dates and Julian day numbers (proleptic Gregorian), and the local time now.
#pragma once

#include "xutypes.h"

struct BosDateTime {
    uint16_t day;
    uint16_t month;
    uint16_t year;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
};

uint32_t dayNumberFromDate(uint16_t year, uint16_t month, uint16_t day);
void dateFromDayNumber(uint32_t dayNumber, uint16_t *year, uint16_t *month, uint16_t *day);
void bosLocalDateTime(BosDateTime *record);
