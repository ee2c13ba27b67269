// Conversions on the fetch path: server text into C integers, the numeric structure, doubles and
// timestamps, and values back into text.
#include <benchmark/benchmark.h>

#include <cstring>

#include "basedate.h"
#include "basenum.h"
#include "basevalc.h"
#include "xuerror.h"

namespace {

constexpr int32_t kResult = CVF_ODBC3 | CVF_RESULT;

// Declared first in each benchmark, so the list is in place before the first conversion and is
// popped last, when the function returns.
struct ErrorListScope {
    ErrorListScope() { pushThreadErrorList(&list); }
    ~ErrorListScope() { popThreadErrorList(); }
    XuErrorList list;
};

const char *const kIntegers[] = {"0", "42", "-17", "2147483647", "-2147483648", "123456", "99", "-1"};
const char *const kNumerics[] = {"12345.67", "-0.001", "100", "99999999.99", "3.14159265358979", "-42.5"};

void textToInt32(benchmark::State &state) {
    ErrorListScope scope;
    int32_t v = 0;
    XUSIZE_T n = 0;
    size_t i = 0;
    for (auto _ : state) {
        // The literal 8 is the length of kIntegers, as 6 is of kNumerics below; change them
        // together with the arrays, or values are left out or read past the end.
        const char *t = kIntegers[i++ % 8];
        convertValue(nullptr, VC_TEXT, CP_UTF8, t, strlen(t), VC_LONG, 0, &v, &n, 0, 0, 1, kResult);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(textToInt32);

void textToInt64(benchmark::State &state) {
    ErrorListScope scope;
    int64_t v = 0;
    XUSIZE_T n = 0;
    // The smallest 64-bit value: its digits alone are one above the largest positive int64_t, so
    // the sign matters for the range check. Its length of 20, sign included, is passed as a
    // literal to keep strlen out of the loop.
    const char *t = "-9223372036854775808";
    for (auto _ : state) {
        convertValue(nullptr, VC_TEXT, CP_UTF8, t, 20, VC_BIGINT, 0, &v, &n, 0, 0, 1, kResult);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(textToInt64);

void numericTextToInt32(benchmark::State &state) {
    ErrorListScope scope;
    int32_t v = 0;
    XUSIZE_T n = 0;
    size_t i = 0;
    for (auto _ : state) {
        // Five of the six values have a fraction that an int32_t cannot hold, so unlike
        // textToInt32 this run includes the handling of fractions.
        const char *t = kNumerics[i++ % 6];
        convertValue(nullptr, VC_TEXT, CP_UTF8, t, strlen(t), VC_LONG, 0, &v, &n, 0, 0, 0, kResult);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(numericTextToInt32);

void numericTextToStruct(benchmark::State &state) {
    ErrorListScope scope;
    SQL_NUMERIC_STRUCT num;
    size_t i = 0;
    for (auto _ : state) {
        const char *t = kNumerics[i++ % 6];
        // The steps are called directly instead of through convertValue, which leaves its dispatch
        // out of the time. They build on one another through d, so the order matters, and d is new
        // for each value because it is changed in place.
        BaseDecimal d;
        parseNumberText(nullptr, CP_UTF8, t, strlen(t), &d);
        normaliseDecimal(&d);
        decimalToNumericStruct(&d, 1, &num);
        benchmark::DoNotOptimize(num);
    }
}
BENCHMARK(numericTextToStruct);

void numericTextToChar(benchmark::State &state) {
    ErrorListScope scope;
    char out[64];
    XUSIZE_T n = 0;
    size_t i = 0;
    for (auto _ : state) {
        const char *t = kNumerics[i++ % 6];
        // The call is told of 63 of the 64 bytes, which leaves one for a terminator.
        convertValue(nullptr, VC_TEXT, CP_UTF8, t, strlen(t), VC_TEXT, CP_UTF8, out, &n, 63, 2, 0, kResult);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(numericTextToChar);

void doubleTextToDouble(benchmark::State &state) {
    ErrorListScope scope;
    double v = 0;
    XUSIZE_T n = 0;
    // Needs all 17 significant digits: with fewer it would round to 0.3, a different double. The
    // 19 passed below is the text's length.
    const char *t = "0.30000000000000004";
    for (auto _ : state) {
        convertValue(nullptr, VC_TEXT, CP_UTF8, t, 19, VC_DOUBLE, 0, &v, &n, 0, 0, 1, kResult);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(doubleTextToDouble);

void doubleToText(benchmark::State &state) {
    ErrorListScope scope;
    char out[32];
    XUSIZE_T n = 0;
    // The nearest double to one third has a long exact decimal form, so the formatter has to
    // settle where the digits end.
    double v = 1.0 / 3;
    for (auto _ : state) {
        convertValue(nullptr, VC_DOUBLE, 0, &v, 8, VC_TEXT, CP_UTF8, out, &n, 22, 0, 0, kResult);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(doubleToText);

void timestampTextToStruct(benchmark::State &state) {
    ErrorListScope scope;
    TIMESTAMP_STRUCT ts;
    XUSIZE_T n = 0;
    const char *t = "2020-01-02 03:04:05.123456";
    for (auto _ : state) {
        // 26 is the length of the text: 19 characters up to the seconds, the point and six
        // fraction digits.
        convertDateTime(nullptr, VC_TEXT, CP_UTF8, t, 26, VC_TIMESTAMP, 0, &ts, &n, 0, 6, 1, 59, 0, kResult);
        benchmark::DoNotOptimize(ts);
    }
}
BENCHMARK(timestampTextToStruct);

void timestampToText(benchmark::State &state) {
    ErrorListScope scope;
    // The fraction field counts nanoseconds, so .123456 seconds is 123456000.
    TIMESTAMP_STRUCT ts{2020, 1, 2, 3, 4, 5, 123456000};
    char out[40];
    XUSIZE_T n = 0;
    for (auto _ : state) {
        convertDateTime(nullptr, VC_TIMESTAMP, 0, &ts, 16, VC_TEXT, CP_UTF16LE, out, &n, 40, 6, 0, 59, 0,
                        kResult);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(timestampToText);

} // namespace
