// The engine on the fetch path: column values of the server into bound buffers, as SQLFetch
// converts them (text into SQL_C_CHAR and SQL_C_WCHAR, integer and NUMERIC text into C integers,
// timestamps), and parameter text back to the server.
#include <benchmark/benchmark.h>

#include <cstring>
#include <sql.h>
#include <sqlext.h>

#include "basecvt.h"
#include "ucnvconv.h"
#include "xuerror.h"

namespace {

// The members are built before the constructor body pushes the list, and the destructor body pops
// it before they are destroyed, so the thread does not keep a pointer to a dead list. ctx is bound
// to set and is declared after it, so it is destroyed first.
struct Engine {
    Engine() {
        pushThreadErrorList(&list);
        set.init(8);
        bindConverterSet(&ctx, &set);
    }
    ~Engine() { popThreadErrorList(); }
    XuErrorList list;
    CodePageConverterSet set;
    BaseCvtContext ctx;
};

const char kAscii[] = "customer name 000123, Springfield";
// The literal is split after \x9F because a hex escape takes every hex digit that follows, and the
// next letter, e, is one.
const char kUtf8[] = "Gr\xC3\xBC\xC3\x9F"
                     "e aus M\xC3\xBCnchen \xE2\x82\xAC 12";
// Both limits of a 32-bit integer are included, so the longest text is the 11 characters of
// -2147483648.
const char *const kIntegers[] = {"0", "42", "-17", "2147483647", "-2147483648", "123456", "99", "-1"};
const char *const kNumerics[] = {"12345", "-1", "100", "99999999", "314159265358979", "-42"};
const char *const kTimestamps[] = {"2020-01-02 03:04:05.123456", "1999-12-31 23:59:59",
                                   "2024-02-29 12:00:00.5"};

// Converts the values in turn, one per iteration. bufferLength is what the conversion is told,
// while the real buffer has 256 bytes, so callers must not pass more; count must be the array's
// length and not zero.
void run(benchmark::State &state, const BaseCvtColumn &col, int32_t cType, const char *const *values,
         size_t count, int64_t bufferLength) {
    Engine e;
    char buffer[256];
    int64_t length = 0;
    size_t i = 0;
    for (auto _ : state) {
        const char *v = values[i++ % count];
        // Built anew for each value, so no output state carries over from the previous conversion.
        BaseOutString out(buffer, bufferLength, &length, nullptr,
                          terminatorWidthForCType(e.ctx.wideCodePage, cType));
        int rc = convertColumnToC(&e.ctx, nullptr, col, cType, out, v, std::strlen(v), VC_TEXT);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(buffer);
    }
    // Checked once after the loop: a single posted diagnostic fails the run, which keeps the cost
    // of error reporting from passing as conversion time.
    if (e.list.count)
        state.SkipWithError("a conversion posted a diagnostic");
}

void varcharToChar(benchmark::State &state) {
    const char *values[] = {kAscii, kUtf8};
    run(state, BaseCvtColumn{SQL_VARCHAR, 100, 0, 0, CP_UTF8}, SQL_C_CHAR, values, 2, 256);
}
BENCHMARK(varcharToChar);

void varcharToCharWindows1252(benchmark::State &state) {
    const char *values[] = {kAscii, kUtf8};
    // This benchmark has its own loop because run() builds its Engine internally and gives no way
    // to change the application code page first.
    Engine e;
    e.ctx.appCodePage = 2252;
    e.ctx.appMaxBytes = 1;
    char buffer[256];
    int64_t length = 0;
    size_t i = 0;
    for (auto _ : state) {
        const char *v = values[i++ % 2];
        BaseOutString out(buffer, int64_t(256), &length, nullptr, 1);
        int rc = convertColumnToC(&e.ctx, nullptr, BaseCvtColumn{SQL_VARCHAR, 100, 0, 0, CP_UTF8}, SQL_C_CHAR,
                                  out, v, std::strlen(v), VC_TEXT);
        benchmark::DoNotOptimize(rc);
    }
}
BENCHMARK(varcharToCharWindows1252);

void varcharToWchar(benchmark::State &state) {
    const char *values[] = {kAscii, kUtf8};
    run(state, BaseCvtColumn{SQL_VARCHAR, 100, 0, 0, CP_UTF8}, SQL_C_WCHAR, values, 2, 256);
}
BENCHMARK(varcharToWchar);

void integerToSlong(benchmark::State &state) {
    run(state, BaseCvtColumn{SQL_INTEGER, 10, 0, 0, CP_UTF8}, SQL_C_SLONG, kIntegers, 8, 4);
}
BENCHMARK(integerToSlong);

void numericToSbigint(benchmark::State &state) {
    // The values have no fraction to lose, and 314159265358979 needs more than 32 bits, so the
    // 8-byte target is really used.
    run(state, BaseCvtColumn{SQL_NUMERIC, 20, 0, 0, CP_UTF8}, SQL_C_SBIGINT, kNumerics, 6, 8);
}
BENCHMARK(numericToSbigint);

void integerToChar(benchmark::State &state) {
    run(state, BaseCvtColumn{SQL_INTEGER, 10, 0, 0, CP_UTF8}, SQL_C_CHAR, kIntegers, 8, 32);
}
BENCHMARK(integerToChar);

void timestampToStruct(benchmark::State &state) {
    // 16 is the size of the timestamp structure: six 2-byte fields and a 4-byte fraction.
    run(state, BaseCvtColumn{SQL_TYPE_TIMESTAMP, 26, 6, 0, CP_UTF8}, SQL_C_TYPE_TIMESTAMP, kTimestamps, 3,
        16);
}
BENCHMARK(timestampToStruct);

void timestampToChar(benchmark::State &state) {
    run(state, BaseCvtColumn{SQL_TYPE_TIMESTAMP, 26, 6, 0, CP_UTF8}, SQL_C_CHAR, kTimestamps, 3, 64);
}
BENCHMARK(timestampToChar);

void wcharParameterToServerText(benchmark::State &state) {
    Engine e;
    const char16_t text[] = u"Gr\u00fc\u00dfe aus M\u00fcnchen";
    char out[256];
    XUSIZE_T len = 0;
    BaseCvtColumn target{SQL_VARCHAR, 100, 0, 0, CP_UTF8};
    for (auto _ : state) {
        // sizeof counts the terminator, so 2 is taken off: 17 characters and a terminator are 36
        // bytes, of which 34 are passed.
        int rc = convertParameterToSql(&e.ctx, SQL_C_WCHAR, target, text, sizeof text - 2, VC_TEXT, CP_UTF8,
                                       out, &len, sizeof out, -1, 1);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(wcharParameterToServerText);

} // namespace
