// Escape translation on the prepare path: a text without escapes (the scan alone, with its
// markers), and a text with several clauses through the Greenplum translator.
#include <benchmark/benchmark.h>

#include <string>

#include "baseerr.h"
#include "baseesca.h"
#include "dbsqlconn.h"

namespace {

// connection takes the address of env, so env must be declared before it; it is then also
// destroyed after it.
struct Setup {
    Setup() : connection(&env) { pushThreadErrorList(&list); }
    ~Setup() { popThreadErrorList(); }
    BaseErrorList list;
    DummyEnv env;
    DbSqlConnection connection;
};

void translate(benchmark::State &state, const std::u16string &sql) {
    Setup s;
    uint16_t markers = 0;
    int returnValue = 0, callKind = 0;
    for (auto _ : state) {
        // The translator gets a pointer to the text, so each iteration starts from a fresh copy of
        // the source, and the time includes that copy.
        XuStringW text;
        text.initCopy(sql.data(), sql.size());
        benchmark::DoNotOptimize(
            translateEscapesW(&s.connection, &text, 0, &markers, &returnValue, &callKind));
        benchmark::DoNotOptimize(text.text);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sql.size() * sizeof(char16_t)));
}

void BM_PlainText(benchmark::State &state) {
    // The braces stand in a quoted literal and in a comment, where they open no escape. Four
    // doublings give 16 copies with 32 markers; the newline ends the comment, so the next copy is
    // scanned as SQL again.
    std::u16string sql = u"SELECT a, b, 'it''s a {brace}' AS c FROM t WHERE a = ? AND b > ? -- note {x}\n";
    for (int i = 0; i < 4; ++i)
        sql += sql;
    translate(state, sql);
}
BENCHMARK(BM_PlainText);

void BM_WithClauses(benchmark::State &state) {
    std::u16string sql =
        u"SELECT {fn UCASE(a)}, {fn CONVERT(b, SQL_INTEGER)} FROM {oj t LEFT OUTER JOIN u ON "
        u"t.k = u.k} WHERE d > {d '2020-01-31'} AND ts < {ts '2020-01-31 12:00:00.5'} ";
    // Two doublings make four copies of five clauses, 20 in all.
    for (int i = 0; i < 2; ++i)
        sql += sql;
    translate(state, sql);
}
BENCHMARK(BM_WithClauses);

} // namespace
