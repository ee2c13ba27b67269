// What the fetch, SQLGetData and the result description share, and the size functions of SQL types
// that the catalog results use.
#pragma once

#include <cstdint>

// Which call runs the fetch core.
enum BaseFetchCaller : int {
    kFetchCallerFetch = 1,
    kFetchCallerScroll = 2,
    kFetchCallerExtended = 3,
};

// 0x7fff: the function has no value for the type.
constexpr int16_t kNoTypeValue = 0x7fff;

// The octet length of a value of the type with length or precision n; `given` where the type has none.
int64_t octetLengthForType(int16_t sqlType, int64_t n, int16_t scale, int64_t given);
int16_t decimalDigitsForType(int16_t sqlType, int16_t scale);
int16_t numPrecRadixForType(int16_t sqlType, int16_t given, int binaryPrecision);
