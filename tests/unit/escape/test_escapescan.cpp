// The framework's escape translation over a connection whose translator records what it gets:
// clause finding (quotes, comments and dollar quotes hide braces), kinds and function numbers,
// literal checks, nesting, the long form, markers, call kinds and the failures.
#include "escapetest.h"

#include <vector>

#include "baseconn.h"
#include "baseesca.h"

using esctest::narrow;
using esctest::wide;

namespace {

// One call of a translator hook, wide or narrow, as the connection received it.
struct Call {
    int kind;
    int number;
    std::string body;
};

// Literal kinds come back as <kind:body>; every other body is kept in brackets, so that clauses
// inside it are found again.
class RecordingConnection : public BaseConnection {
public:
    // kUtf16 makes the framework call the wide hook; the narrow test clears it to reach
    // translateEscape. The two quote characters are the ones the scanner has to respect on this
    // connection.
    explicit RecordingConnection(DummyEnv *env) : BaseConnection(env) {
        flags2 |= kUtf16;
        quoteLiteral = u'\'';
        quoteIdentifier = u'"';
    }
    int createStatement(BaseStatement **s) override {
        *s = nullptr;
        // These tests run no statements and open no server connection, so the overrides around
        // here are only stubs.
        return 1;
    }
    int getDriverFileName(char16_t *name, XUSIZE_T) override {
        name[0] = 0;
        return 0;
    }
    int openServerConnection() override { return 0; }
    int closeServerConnection() override { return 0; }
    // On entry the next n units of `w` are the clause body, still unread. The hook writes its
    // output by appending and by passing the body on with keepUnread, so the order of the calls is
    // the order of the output: "UCASE(x)" comes out as "[UCASE(x)]".
    int translateEscapeW(XuReplaceStringW *w, XUSIZE_T n, int kind, int number) override {
        calls.push_back({kind, number, narrow(w->text, n)});
        // The call is recorded before the failure, and nothing is written to `w`.
        if (failTranslator) {
            postErrorCode(60);
            return 1;
        }
        // Kinds 0 to 3, 22 and 23 get the angle form with their number, for example
        // <1:2020-01-31>. The number in the output shows which kind produced the text.
        bool literal = kind <= 3 || kind == 22 || kind == 23;
        std::u16string open = literal ? u"<" + wide(std::to_string(kind)) + u":" : u"[";
        if (w->append(open.data(), open.size()))
            return 1;
        w->keepUnread(n);
        return w->append(literal ? u">" : u"]", 1);
    }
    // Replaces the whole text with a fixed word, so a result holding "narrow" proves that this
    // hook ran and that its output was used.
    int translateEscape(XuString *text, XUSIZE_T length, int kind, int number) override {
        calls.push_back({kind, number, std::string(text->text, length)});
        return text->replace(0, text->length, "narrow", 6);
    }
    std::vector<Call> calls;
    int failTranslator = 0;
};

class EscapeScanTest : public esctest::DiagnosticTest {
protected:
    // The base class goes first so that the error list is current before the connection exists.
    // TearDown runs in reverse, deleting the connection while the list is still in place.
    void SetUp() override {
        DiagnosticTest::SetUp();
        conn = new RecordingConnection(&env);
    }
    void TearDown() override {
        delete conn;
        DiagnosticTest::TearDown();
    }
    // Translates; returns the result code and leaves the text in `out`.
    int run(const std::string &in, int nativeSql = 0) {
        std::u16string w = wide(in);
        XuStringW s;
        EXPECT_EQ(s.initCopy(w.data(), w.size()), 0);
        int rc = translateEscapesW(conn, &s, nativeSql, &markers, &returnValue, &callKind);
        out = narrow(s);
        // The terminator can be checked only when the buffer has a spare unit; with capacity equal
        // to length, s.text[s.length] would read past the end.
        if (rc == 0 && s.capacity > s.length) {
            EXPECT_EQ(s.text[s.length], 0) << "terminated after the rewrite";
        }
        return rc;
    }
    DummyEnv env;
    RecordingConnection *conn = nullptr;
    std::string out;
    uint16_t markers = 0;
    // Starting at -1, a value no test expects, shows whether the translation really set these two.
    int returnValue = -1, callKind = -1;
};

// One text and its full translation, with the kind, function number and body that the first
// translator call must receive.
struct Case {
    const char *in;
    const char *out;
    int kind; // of the first translator call, -1 for none
    int number;
    const char *body;
};

// A translated clause is replaced by one space and the translator's output, so "SELECT {d ...}"
// has two spaces in its result. Literal bodies arrive without their quotes or the N prefix. A
// timestamp with a zone offset is kind 3 instead of 2. LOCATE has two numbers, 67 for two
// arguments and 10 for three, and commas inside quotes or inner parentheses don't count:
// LOCATE('a,b', f(x, y)) has two arguments. An unknown keyword leaves the braces in the text, and
// scanning continues after them.
const Case kClauses[] = {
    {"SELECT a FROM t", "SELECT a FROM t", -1, 0, ""},
    {"SELECT {d '2020-01-31'}", "SELECT  <1:2020-01-31>", 1, 0, "2020-01-31"},
    {"{ d '2020-01-31' }", " <1:2020-01-31>", 1, 0, "2020-01-31"},
    {"{D N'2020-01-31'}", " <1:2020-01-31>", 1, 0, "2020-01-31"},
    {"{t '12:30:45'}", " <0:12:30:45>", 0, 0, "12:30:45"},
    {"{ts '2020-01-31 12:30:45'}", " <2:2020-01-31 12:30:45>", 2, 0, "2020-01-31 12:30:45"},
    {"{ts '2020-01-31 12:30:45.123'}", " <2:2020-01-31 12:30:45.123>", 2, 0, "2020-01-31 12:30:45.123"},
    {"{ts '2020-01-31 12:30:45.123+05:30'}", " <3:2020-01-31 12:30:45.123+05:30>", 3, 0,
     "2020-01-31 12:30:45.123+05:30"},
    {"{ts '2020-01-31 12:30:45-08:00'}", " <3:2020-01-31 12:30:45-08:00>", 3, 0, "2020-01-31 12:30:45-08:00"},
    {"{b 'C0FFEE'}", " <22:C0FFEE>", 22, 0, "C0FFEE"},
    {"{l 1}", " <23:1>", 23, 0, "1"},
    {"{fn UCASE(x)} + 1", " [UCASE(x)] + 1", 4, 18, "UCASE(x)"},
    {"{FN ucase (x)}", " [ucase (x)]", 4, 18, "ucase (x)"},
    {"{fn LOCATE('a', col)}", " [LOCATE('a', col)]", 4, 67, "LOCATE('a', col)"},
    {"{fn LOCATE('a', col, 2)}", " [LOCATE('a', col, 2)]", 4, 10, "LOCATE('a', col, 2)"},
    {"{fn LOCATE('a,b', f(x, y))}", " [LOCATE('a,b', f(x, y))]", 4, 67, "LOCATE('a,b', f(x, y))"},
    {"{fn NOSUCH(x)}", " [NOSUCH(x)]", 4, 0, "NOSUCH(x)"},
    {"{fn CURRENT_TIMESTAMP()}", " [CURRENT_TIMESTAMP()]", 4, 75, "CURRENT_TIMESTAMP()"},
    {"{oj a LEFT OUTER JOIN b ON a.x = b.y}", " [a LEFT OUTER JOIN b ON a.x = b.y]", 5, 0,
     "a LEFT OUTER JOIN b ON a.x = b.y"},
    {"x LIKE 'a\\_%' {escape '\\'}", "x LIKE 'a\\_%'  ['\\']", 6, 0, "'\\'"},
    {"{call p}", " [p]", 7, 0, "p"},
    {"{INTERVAL '1-2' YEAR TO MONTH}", " ['1-2' YEAR TO MONTH]", 15, 0, "'1-2' YEAR TO MONTH"},
    {"--(*vendor(Microsoft),product(ODBC) fn ucase(x)*)--", " [ucase(x)]", 4, 18, "ucase(x)"},
    {"--(* VENDOR ( microsoft ) , PRODUCT ( odbc ) d '2020-01-31' *)-- x", " <1:2020-01-31> x", 1, 0,
     "2020-01-31"},
    // Not escapes: quoted, commented, dollar-quoted, or an unknown keyword.
    {"SELECT '{d x}', \"{fn y}\" FROM t", "SELECT '{d x}', \"{fn y}\" FROM t", -1, 0, ""},
    {"SELECT 'it''s {fn x}'", "SELECT 'it''s {fn x}'", -1, 0, ""},
    {"SELECT 1 -- {fn x} it's\n, {d '2020-01-31'}", "SELECT 1 -- {fn x} it's\n,  <1:2020-01-31>", 1, 0,
     "2020-01-31"},
    {"/* {d x} /* nested ' */ still */ {d '2020-01-31'}", "/* {d x} /* nested ' */ still */  <1:2020-01-31>",
     1, 0, "2020-01-31"},
    {"SELECT E'\\' {fn x}', {d '2020-01-31'}", "SELECT E'\\' {fn x}',  <1:2020-01-31>", 1, 0, "2020-01-31"},
    {"SELECT $$ {fn x} ' $$, $q$ } $q$, {d '2020-01-31'}",
     "SELECT $$ {fn x} ' $$, $q$ } $q$,  <1:2020-01-31>", 1, 0, "2020-01-31"},
    {"SELECT $1, a$b, {d '2020-01-31'}", "SELECT $1, a$b,  <1:2020-01-31>", 1, 0, "2020-01-31"},
    {"SELECT '{1,2}'::int[], {x y}, {d '2020-01-31'}", "SELECT '{1,2}'::int[], {x y},  <1:2020-01-31>", 1, 0,
     "2020-01-31"},
    // Another vendor's clause is a comment up to its line's end, for us as for the server.
    {"SELECT 1 --(*vendor(Acme),product(Tool) fn ucase(x)*)-- {fn y}\nFROM t",
     "SELECT 1 --(*vendor(Acme),product(Tool) fn ucase(x)*)-- {fn y}\nFROM t", -1, 0, ""},
    {"--(*vendor(Acme),product(ODBC) x*)--\n{d '2020-01-31'}",
     "--(*vendor(Acme),product(ODBC) x*)--\n <1:2020-01-31>", 1, 0, "2020-01-31"},
};

TEST_F(EscapeScanTest, ClausesReachTheTranslatorWithTheirKindAndBody) {
    for (const Case &c : kClauses) {
        SCOPED_TRACE(c.in);
        // The connection is shared by the whole table, so calls from the previous case must be
        // dropped before looking at calls[0].
        conn->calls.clear();
        ASSERT_EQ(run(c.in), 0) << lastText();
        EXPECT_EQ(out, c.out);
        // Text without a clause must come back unchanged and must not reach the translator at all.
        if (c.kind < 0) {
            EXPECT_TRUE(conn->calls.empty());
            continue;
        }
        ASSERT_FALSE(conn->calls.empty());
        EXPECT_EQ(conn->calls[0].kind, c.kind);
        EXPECT_EQ(conn->calls[0].number, c.number);
        EXPECT_EQ(conn->calls[0].body, c.body);
    }
}

// An emoji takes two UTF-16 units. One sits inside a quoted literal before a brace and one
// directly before a real clause, and both must come through intact. The null pointers show that a
// caller may leave out the three results.
TEST_F(EscapeScanTest, SurrogatePairsAreSteppedOverWhole) {
    std::u16string w = u"SELECT '\U0001F600}', \U0001F600{d '2020-01-31'}";
    XuStringW s;
    ASSERT_EQ(s.initCopy(w.data(), w.size()), 0);
    ASSERT_EQ(translateEscapesW(conn, &s, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::u16string(s.text, s.length), u"SELECT '\U0001F600}', \U0001F600 <1:2020-01-31>");
}

// The kind comes from the words after the literal, in any letter case. Single fields are 9 to 14
// and ranges are 15 to 21, so a first word such as DAY doesn't settle the kind until a following
// TO has been looked for: DAY is 11, but DAY TO SECOND is 18.
TEST_F(EscapeScanTest, IntervalKindsFromTheQualifierWords) {
    const struct {
        const char *qualifier;
        int kind;
    } cases[] = {
        {"YEAR", 9},
        {"MONTH", 10},
        {"DAY", 11},
        {"HOUR", 12},
        {"MINUTE", 13},
        {"SECOND", 14},
        {"YEAR TO MONTH", 15},
        {"DAY TO HOUR", 16},
        {"DAY TO MINUTE", 17},
        {"DAY TO SECOND", 18},
        {"HOUR TO MINUTE", 19},
        {"hour to second", 20},
        {"MINUTE TO SECOND", 21},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.qualifier);
        conn->calls.clear();
        ASSERT_EQ(run(std::string("{INTERVAL '1' ") + c.qualifier + "}"), 0);
        ASSERT_EQ(conn->calls.size(), 1u);
        EXPECT_EQ(conn->calls[0].kind, c.kind);
    }
}

// The outer clause is translated first, and its body still contains the inner one as written.
// Scanning then goes on through the translated text, where the inner clause is found and
// translated in its turn.
TEST_F(EscapeScanTest, ClausesInsideATranslationComeNextOuterFirst) {
    ASSERT_EQ(run("{oj a LEFT OUTER JOIN b ON {fn UCASE(a.x)} = b.y}"), 0);
    ASSERT_EQ(conn->calls.size(), 2u);
    EXPECT_EQ(conn->calls[0].kind, 5);
    EXPECT_EQ(conn->calls[0].body, "a LEFT OUTER JOIN b ON {fn UCASE(a.x)} = b.y");
    EXPECT_EQ(conn->calls[1].kind, 4);
    EXPECT_EQ(conn->calls[1].body, "UCASE(a.x)");
    EXPECT_EQ(out, " [a LEFT OUTER JOIN b ON  [UCASE(a.x)] = b.y]");

    conn->calls.clear();
    // The brace in quotes must not close the function clause. The three calls are the function,
    // the date inside it and the time in the tail.
    ASSERT_EQ(run("{fn f({d '2020-01-31'}, '}')} tail {t '01:02:03'}"), 0);
    EXPECT_EQ(out, " [f( <1:2020-01-31>, '}')] tail  <0:01:02:03>");
    EXPECT_EQ(conn->calls.size(), 3u);
}

// Seven question marks in this text are bare or inside clauses and braces, quotes or comments, yet
// only those the server would see as parameters count. Text without a call clause sets the call
// kind and the return value flag to 0.
TEST_F(EscapeScanTest, MarkersAreCountedOutsideQuotesAndComments) {
    ASSERT_EQ(run("SELECT ? FROM t WHERE a = '?' AND \"?\" = ? -- ?\n/* ? */ AND {fn f(?, ?)} = {x ?}"), 0);
    EXPECT_EQ(markers, 5) << "two plain, two in the function, one in an unknown brace";
    EXPECT_EQ(callKind, 0);
    EXPECT_EQ(returnValue, 0);
}

// 65535, the most a 16-bit count can hold, is still accepted; one more fails the translation with
// message 6057.
TEST_F(EscapeScanTest, MoreMarkersThanAParameterCountHoldsFail) {
    ASSERT_EQ(run(std::string(65535, '?')), 0);
    EXPECT_EQ(markers, 65535);
    EXPECT_EQ(run(std::string(65536, '?')), 1) << "a 16-bit count would wrap to 0";
    EXPECT_EQ(lastMessage(), 6057);
    EXPECT_EQ(lastState(), "HY000");
}

// With nativeSql set, or with bit 23 in flags1, "? = call" becomes kind 8 and its leading marker
// is not counted, so one marker remains. Otherwise it is kind 7, returnValue is 1 and the leading
// marker is counted, making two. The call kind is 3 either way, against 1 for a call without a
// return value, and "? =" is gone from the output.
TEST_F(EscapeScanTest, CallKindsAndTheReturnValue) {
    const struct {
        const char *in;
        int nativeSql;
        uint32_t flags;
        int kind;
        int callKind;
        int returnValue;
        uint16_t markers;
        const char *out;
    } cases[] = {
        {"{call p(?, ?)}", 0, 0, 7, 1, 0, 2, " [p(?, ?)]"},
        // Prepared where the database layer does not take return values: a plain call whose
        // first parameter is the return value.
        {"{? = call p(?)}", 0, 0, 7, 3, 1, 2, " [p(?)]"},
        {"{?=CALL p(?)}", 1, 0, 8, 3, 0, 1, " [p(?)]"},
        {"{? = call p(?)}", 0, 1u << 23, 8, 3, 0, 1, " [p(?)]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        conn->calls.clear();
        // Assigned, not or-ed in, so a bit set for one case doesn't carry over to the next.
        conn->flags1 = c.flags;
        ASSERT_EQ(run(c.in, c.nativeSql), 0);
        ASSERT_EQ(conn->calls.size(), 1u);
        EXPECT_EQ(conn->calls[0].kind, c.kind);
        EXPECT_EQ(callKind, c.callKind);
        EXPECT_EQ(returnValue, c.returnValue);
        EXPECT_EQ(markers, c.markers);
        EXPECT_EQ(out, c.out);
    }
}

// The lowest capability bit decides whether a time may have a fraction. Once it is set, a point
// with no digits after it is accepted too, but a comma is not.
TEST_F(EscapeScanTest, TimeFractionsOnlyWhenTheConnectionTakesThem) {
    ASSERT_EQ(run("{t '12:30:45.5'}"), 1);
    EXPECT_EQ(lastMessage(), 6030);
    conn->capabilities |= 1u;
    ASSERT_EQ(run("{t '12:30:45.5'}"), 0);
    EXPECT_EQ(out, " <0:12:30:45.5>");
    EXPECT_EQ(run("{t '12:30:45.'}"), 0) << "a point with no digits after it";
    EXPECT_EQ(run("{t '12:30:45,5'}"), 1);
}

// An input that must be refused, with the message number it must post.
struct Failure {
    const char *in;
    uint16_t message;
};

// An unclosed clause gives 6021. Malformed dates, times and timestamps have their own numbers,
// 6029, 6030 and 6031. A function clause with no name gives 6049, a damaged vendor prefix 6028,
// and other missing or misplaced parts 6005. One bad clause fails the whole text even after a good
// one, as in the entry with two dates. A timestamp refuses a point with no digits after it, which
// a time accepts.
const Failure kFailures[] = {
    {"SELECT {d '2020-01-31'", 6021},
    {"SELECT {fn UCASE(x)", 6021},
    {"{", 6021},
    {"--(*", 6021},
    {"--(*vendor(Microsoft),product(ODBC) fn x", 6021},
    {"{fn f({d '2020-01-31'})", 6021},
    {"{d '2020-01-31'} {d '2020-1-31'}", 6029},
    {"{d '20200131'}", 6029},
    {"{d '2020-01-31x'}", 6029},
    {"{d '2020'01'31'}", 6029}, // quotes at the unchecked separators
    {"{t '12:30'}", 6030},
    {"{t '12-30-45'}", 6030},
    {"{ts '2020-01-31'}", 6031},
    {"{ts '2020-01-31 12:30:45.'}", 6031},
    {"{ts '2020-01-31 12:30:45.1234567890'}", 6031},
    {"{ts '2020-01-31 12:30:45+5:30'}", 6031},
    {"{ts '2020-01-31 12:30:4x'}", 6031},
    {"{ts '2020'01'31 12:30:45'}", 6031},
    {"{b 'AB' || 'CD'}", 6005},
    {"{fn}", 6049},
    {"{fn   }", 6049},
    {"{d}", 6005},
    {"{call}", 6005},
    {"{? call p}", 6005},
    {"{?=p}", 6005},
    {"{INTERVAL '1'}", 6005},
    {"{INTERVAL '1' TO MINUTE}", 6005},
    {"--(*vendor(Microsoft) fn x*)--", 6028},
    {"--(*vendor(Microsoft),product(ODBC fn x*)--", 6028},
    {"--(*fn x*)--", 6028},
    {"--(*vendor(Microsoft),product(ODBC) foo x*)--", 6005},
};

TEST_F(EscapeScanTest, MalformedClausesFailWithTheirMessage) {
    for (const Failure &f : kFailures) {
        SCOPED_TRACE(f.in);
        // Clearing the list makes the last message belong to this case; otherwise a case that
        // posts nothing could pass on its predecessor's record.
        errors.clear();
        EXPECT_EQ(run(f.in), 1);
        EXPECT_EQ(lastMessage(), f.message);
        EXPECT_EQ(lastState(), "42000");
    }
}

// Nesting is limited: 200 inner levels fail even though the braces balance, while 30 pass. The
// 100000 open braces must also end in an ordinary error and not exhaust the stack.
TEST_F(EscapeScanTest, DeepOrEndlessNestingEndsAsAnUnclosedClause) {
    std::string deep = "{fn f(" + std::string(200, '{') + "x" + std::string(200, '}') + ")}";
    EXPECT_EQ(run(deep), 1);
    EXPECT_EQ(lastMessage(), 6021);
    EXPECT_EQ(run(std::string(100000, '{')), 1);
    EXPECT_EQ(lastMessage(), 6021);
    std::string fine = "{fn f(" + std::string(30, '{') + "x" + std::string(30, '}') + ")}";
    EXPECT_EQ(run(fine), 0) << lastText();
}

// The hook's own failure passes through as the result of the translation. Its state is HY000,
// which tells it apart from the 42000 of a malformed clause.
TEST_F(EscapeScanTest, TranslatorFailureFailsTheText) {
    conn->failTranslator = 1;
    EXPECT_EQ(run("SELECT {fn UCASE(x)}"), 1);
    EXPECT_EQ(lastState(), "HY000");
}

TEST_F(EscapeScanTest, FrameworkDefaultRefusesWithAGeneralError) {
    BaseConnection *plain = conn;
    XuReplaceStringW w;
    // The qualified name bypasses the override in RecordingConnection and runs the framework's own
    // version.
    EXPECT_EQ(plain->BaseConnection::translateEscapeW(&w, 0, 1, 0), 1);
    EXPECT_EQ(lastState(), "HY000");
}

TEST_F(EscapeScanTest, TextInTheCallersBufferIsCopiedBeforeTheRewrite) {
    std::u16string callers = u"SELECT {fn UCASE(x)}";
    const std::u16string before = callers;
    XuStringW s;
    // attach makes the string use the caller's memory directly, with no spare room. A rewrite in
    // place would change the caller's text, so the translation has to move to a buffer of its own,
    // which ownsBuffer and the unchanged copy confirm.
    s.attach(callers.data(), callers.size(), callers.size());
    ASSERT_EQ(translateEscapesW(conn, &s, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(callers, before);
    EXPECT_EQ(s.ownsBuffer, 1);
    EXPECT_EQ(narrow(s), "SELECT  [UCASE(x)]");

    std::u16string plain = u"SELECT 1";
    XuStringW p;
    p.attach(plain.data(), plain.size(), plain.size());
    ASSERT_EQ(translateEscapesW(conn, &p, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(p.ownsBuffer, 0) << "nothing to rewrite, nothing copied";
}

TEST_F(EscapeScanTest, NarrowConnectionsTranslateThroughTheNarrowHook) {
    // Without this bit, the clause goes through translateEscape. The hook is given only the
    // clause, so replacing its whole text leaves "a" and "b" around it untouched.
    conn->flags2 &= ~BaseConnection::kUtf16;
    ASSERT_EQ(run("a {fn UCASE(x)} b"), 0);
    ASSERT_EQ(conn->calls.size(), 1u);
    EXPECT_EQ(conn->calls[0].body, "UCASE(x)");
    EXPECT_EQ(out, "a  narrow b");
}

// Names must rise strictly through the table, apart from LOCATE, which may stand next to itself
// because it has a number for each argument count. A new function has to be inserted at its sorted
// place.
TEST_F(EscapeScanTest, FunctionTableIsOrderedAndEveryNameFindsItsNumber) {
    for (int i = 1; i < kScalarFunctionCount; ++i) {
        std::u16string a = kScalarFunctions[i - 1].name, b = kScalarFunctions[i].name;
        EXPECT_TRUE(a < b || (a == b && a == u"LOCATE")) << narrow(b.data(), b.size());
    }
    for (int i = 0; i < kScalarFunctionCount; ++i) {
        // The table holds upper-case names, so looking up the lower-case form also checks that
        // letter case is ignored.
        std::u16string lower;
        for (char16_t c : std::u16string(kScalarFunctions[i].name))
            lower += (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c;
        XuScannerW scanner(lower.data(), lower.size());
        XuTokenW token;
        int32_t number = -1;
        ASSERT_EQ(lookupScalarFunction(scanner, token, &number), 0);
        // No arguments follow the name here, and LOCATE then gives 10 for both of its entries.
        EXPECT_EQ(number, lower == u"locate" ? 10 : kScalarFunctions[i].number)
            << narrow(lower.data(), lower.size());
    }
    // Several of these only extend or prefix a known name, so a match on part of a word would be
    // caught. An unknown name is not an error: the lookup returns 0 and sets the number to 0.
    const char16_t *unknown[] = {u"ZETA", u"SECONDS_SINCE_MIDNIGHTX", u"ABC", u"(x)", u"_ABS", u"NOWX"};
    for (const char16_t *name : unknown) {
        XuScannerW scanner(name);
        XuTokenW token;
        int32_t number = -1;
        ASSERT_EQ(lookupScalarFunction(scanner, token, &number), 0);
        EXPECT_EQ(number, 0);
    }
    // Blank text has no name to look up, which is an error, unlike an unknown name.
    XuScannerW empty(u"  ");
    XuTokenW token;
    int32_t number = -1;
    EXPECT_EQ(lookupScalarFunction(empty, token, &number), 1);
    EXPECT_EQ(lastMessage(), 6049);
}

// In mode 0 the scan looks for an opening and sets the mode to 2 for a brace or 1 for the long
// form; started in mode 2 or 1, it looks for the matching end. In "a {d x} b" the opening is at 2,
// and a scan from 3 in mode 2 stops at 6. With nothing found, the position is the text's length.
// `multi` is 1 for "a; b", but not when nothing follows the semicolon or when it is quoted.
TEST_F(EscapeScanTest, ScannerFindsOpeningsEndsAndSeveralStatements) {
    const struct {
        const char16_t *text;
        XUSIZE_T from;
        int32_t mode;
        int found;
        XUSIZE_T position;
        int32_t modeAfter;
        int32_t multi;
    } cases[] = {
        {u"a {d x} b", 0, 0, 1, 2, 2, 0},
        {u"a {d x} b", 3, 2, 1, 6, 2, 0},
        {u"a {f {g} h} b", 3, 2, 1, 10, 2, 0},
        {u"--(*x {y} *)-- z", 4, 1, 1, 10, 1, 0},
        {u"{ '}' } ", 1, 2, 1, 6, 2, 0},
        {u"a; b", 0, 0, 0, 4, 0, 1},
        {u"a;", 0, 0, 0, 2, 0, 0},
        {u"a; create procedure p", 0, 0, 0, 21, 0, 0},
        {u"create procedure p; b", 0, 0, 0, 21, 0, 1},
        {u"a ';' b", 0, 0, 0, 7, 0, 0},
        {u"-", 0, 0, 0, 1, 0, 0},
        {u"--(", 0, 0, 0, 3, 0, 0},
        {u"", 0, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(narrow(XuSubStringW(c.text)));
        XuSubStringW text(c.text);
        // Position and mode are both input and output, so each case needs its own copies to pass
        // by address.
        XUSIZE_T position = c.from;
        int32_t mode = c.mode, multi = 0;
        EXPECT_EQ(findEscapeClause(conn, text, nullptr, &position, &mode, &multi), c.found);
        EXPECT_EQ(position, c.position);
        EXPECT_EQ(mode, c.modeAfter);
        EXPECT_EQ(multi, c.multi);
    }
}

} // namespace
