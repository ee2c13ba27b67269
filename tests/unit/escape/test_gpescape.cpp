// Escape clauses into Greenplum SQL: every kind through the connection's translation and
// SQLNativeSqlW, the rewritten functions, refusals, and literals whose values hold quotes.
#include "escapetest.h"

#include "baseesca.h"
#include "dbsqlconn.h"

using esctest::narrow;
using esctest::wide;

namespace {

// Translates ODBC escape clauses on a DbSqlConnection attached to a stub shell, and checks the
// resulting text, marker counts and message numbers. run() passes a whole text through
// translateEscapes and leaves the results in the fixture's members, so they describe the latest
// call. hook() calls translateEscapeW directly on a bare value, without the clause parsing that
// run() goes through. Two tables drive the accepted and the refused clauses, and the last test
// goes through nativeSql with caller buffers.
class GpEscapeTest : public esctest::DiagnosticTest {
protected:
    void SetUp() override {
        DiagnosticTest::SetUp();
        shell = new BaseStubConnection(&env);
        conn = new DbSqlConnection(&env);
        shell->attachConnection(conn);
    }
    void TearDown() override {
        // The shell deletes the connection attached to it, so conn must not be deleted here as
        // well.
        delete shell;
        DiagnosticTest::TearDown();
    }
    int run(const std::string &in, int nativeSql = 1) {
        std::u16string w = wide(in);
        XuStringW s;
        EXPECT_EQ(s.initCopy(w.data(), w.size()), 0);
        // The text is rewritten in place, and `out` is taken from it even when the call fails. The
        // caller therefore has to check the returned code before trusting `out`.
        int rc = conn->translateEscapes(&s, nativeSql, &markers, &returnValue, 0, &callKind);
        out = narrow(s);
        return rc;
    }
    // The hook alone, over a window on `body` (a parameter value, say).
    std::string hook(const std::u16string &body, int kind, int number = 0) {
        XuStringW s;
        EXPECT_EQ(s.initCopy(body.data(), body.size()), 0);
        {
            // The block ends the window's life before `s` is read below.
            XuReplaceStringW w(&s);
            EXPECT_EQ(conn->translateEscapeW(&w, body.size(), kind, number), 0) << lastText();
        }
        return narrow(s);
    }
    DummyEnv env;
    BaseStubConnection *shell = nullptr;
    DbSqlConnection *conn = nullptr;
    std::string out;
    uint16_t markers = 0;
    // Both start at -1, a value that no test expects, so an output the translation never wrote
    // cannot pass for a result.
    int returnValue = -1, callKind = -1;
};

// Each translation starts with a space of its own, which is why "SELECT {d" gives two spaces. LOG
// becomes LN while LOG10 becomes LOG, so the row holding both shows that neither is renamed twice.
// LOCATE swaps its arguments for STRPOS. In a CONVERT, `::` binds tighter than `+`, so "t.a + 1"
// is put in parentheses while a lone column or literal is not. Function and type names become
// server names, but arguments, quoted names and string literals keep their text, as 'a(b' shows.
const struct {
    const char *in;
    const char *out;
} kTranslations[] = {
    {"SELECT {d '2020-01-31'}", "SELECT  DATE'2020-01-31'"},
    {"{t '23:59:01'}", " TIME'23:59:01'"},
    {"{ts '2020-01-31 23:59:01.5'}", " TIMESTAMP'2020-01-31 23:59:01.5'"},
    {"{b 'C0FFEE'}", " X'C0FFEE'"},
    {"{l 1}", " TRUE"},
    {"{l 0}", " FALSE"},
    {"{fn UCASE(name)}", " UPPER(name)"},
    {"{fn LCASE(name)}", " LOWER(name)"},
    {"{fn CHAR(65)}", " CHR(65)"},
    {"{fn CONCAT(a, 'b')}", " TEXTCAT(a, 'b')"},
    {"{fn SUBSTRING(s, 1, 2)}", " SUBSTR(s, 1, 2)"},
    {"{fn LOG(x)} + {fn LOG10(x)}", " LN(x) +  LOG(x)"},
    {"{fn TRUNCATE(x, 2)}", " TRUNC(x, 2)"},
    {"{fn IFNULL(a, 0)}", " COALESCE(a, 0)"},
    {"{fn CHARACTER_LENGTH(s)}", " CHAR_LENGTH(s)"},
    {"{fn ABS(-1)}", " ABS(-1)"},
    {"{fn DATABASE()}", " current_database()"},
    {"{fn EXTRACT(YEAR FROM d)}", " EXTRACT(YEAR FROM d)"},
    {"{fn CURDATE()}", " CURRENT_DATE"},
    {"{fn CURRENT_DATE()}", " CURRENT_DATE"},
    {"{fn CURTIME()}", " localtime"},
    {"{fn NOW()}", " localtimestamp"},
    {"{fn CURRENT_TIMESTAMP}", " localtimestamp"},
    {"{fn USER()}", " USER"},
    {"{fn RAND()}", " RANDOM()"},
    {"{fn CONVERT(col, SQL_INTEGER)}", " col::integer"},
    {"{fn CONVERT(col, sql_double)}", " col::double precision"},
    {"{fn CONVERT('1', SQL_NUMERIC)}", " '1'::numeric"},
    {"{fn CONVERT(t.a + 1, SQL_VARCHAR)}", " (t.a + 1)::varchar"},
    {"{fn LOCATE('a', col)}", " STRPOS(col,'a')"},
    {"{fn LOCATE('a', t.col)}", " STRPOS((t.col),'a')"},
    {"{fn UCASE({fn LCASE(x)})}", " UPPER( LOWER(x))"},
    {"{call proc}", " SELECT * FROM proc()"},
    {"{call proc(?, 'a(b')}", " SELECT * FROM proc(?, 'a(b')"},
    {"{call \"p(x)\"}", " SELECT * FROM \"p(x)\"()"},
    {"{? = call proc(?)}", " SELECT * FROM ?,proc(?)"},
    {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.y}",
     "SELECT * FROM  a LEFT OUTER JOIN b ON a.x = b.y"},
    {"{oj a LEFT OUTER JOIN b ON {fn UCASE(a.x)} = b.y}", " a LEFT OUTER JOIN b ON  UPPER(a.x) = b.y"},
    {"x LIKE 'a\\_%' {escape '\\'}", "x LIKE 'a\\_%'  ESCAPE '\\'"},
    {"--(*vendor(Microsoft),product(ODBC) fn ucase(x)*)-- y", " UPPER(x) y"},
};

TEST_F(GpEscapeTest, EveryKindBecomesServerSql) {
    for (const auto &c : kTranslations) {
        SCOPED_TRACE(c.in);
        // Emptied for each row so that lastText() in a failure message belongs to that row.
        errors.clear();
        ASSERT_EQ(run(c.in), 0) << lastText();
        EXPECT_EQ(out, c.out);
    }
}

TEST_F(GpEscapeTest, CallWithReturnValueIsTheLayersOwnAlsoWhenPrepared) {
    ASSERT_EQ(run("{? = call proc(?, ?)}", 0), 0);
    EXPECT_EQ(out, " SELECT * FROM ?,proc(?, ?)");
    // A call with a return value is reported as kind 3, the plain call further down as kind 1.
    EXPECT_EQ(callKind, 3);
    EXPECT_EQ(returnValue, 0) << "the Greenplum layer handles return values itself";
    // The marker for the return value counts too: one before the equals sign and two in the
    // argument list.
    EXPECT_EQ(markers, 3);
    ASSERT_EQ(run("{call proc(?)}", 0), 0);
    EXPECT_EQ(callKind, 1);
    EXPECT_EQ(markers, 1);
}

// The CONVERT rows expect 6045, the others 6022. RAND is refused with an argument and without
// parentheses, although "{fn RAND()}" translates, and LOCATE is refused once it has a third
// argument. SQL_INTEGERX shows that a type name has to match as a whole, not just by its
// beginning.
const struct {
    const char *in;
    uint16_t message;
    const char *insert; // in the message text, when given
} kRefusals[] = {
    {"{fn DAYNAME(d)}", 6022, nullptr},
    {"{fn LOCATE('a', col, 2)}", 6022, nullptr},
    {"{fn NOSUCH(x)}", 6022, nullptr},
    {"{fn RAND(5)}", 6022, nullptr},
    {"{fn RAND}", 6022, nullptr},
    {"{fn CONVERT(col, SQL_WCHAR)}", 6045, "SQL_WCHAR"},
    {"{fn CONVERT(col)}", 6045, nullptr},
    {"{fn CONVERT(col, SQL_INTEGERX)}", 6045, "SQL_INTEGERX"},
    {"{fn CONVERT}", 6045, nullptr},
    {"{INTERVAL '1' YEAR}", 6022, nullptr},
    {"{ts '2020-01-31 12:30:45+05:30'}", 6022, nullptr},
};

TEST_F(GpEscapeTest, UntranslatableClausesAreRefused) {
    for (const auto &r : kRefusals) {
        SCOPED_TRACE(r.in);
        errors.clear();
        EXPECT_EQ(run(r.in), 1);
        // This reads the last message posted, which is why the list is emptied before each row.
        EXPECT_EQ(lastMessage(), r.message);
        EXPECT_EQ(lastState(), "42000");
        if (r.insert) {
            EXPECT_NE(lastText().find(r.insert), std::string::npos) << lastText();
        }
    }
}

TEST_F(GpEscapeTest, LiteralValuesNeverEndTheirLiteral) {
    // Values handed over by parameter substitution are raw: a quote in them is doubled.
    EXPECT_EQ(hook(u"AB'CD", kEscapeBinary), "X'AB''CD'");
    // The value holds four quotes. Each is doubled, and the pair around the literal is added, so
    // the text stays one literal.
    EXPECT_EQ(hook(u"1' OR '1'='1", kEscapeDate), "DATE'1'' OR ''1''=''1'");
    // Two quotes become four, and the enclosing pair makes six.
    EXPECT_EQ(hook(u"''", kEscapeTime), "TIME''''''");
    EXPECT_EQ(hook(u"2020-01-31", kEscapeDate), "DATE'2020-01-31'");
    EXPECT_EQ(hook(u"1", kEscapeBit), "TRUE");
    // An empty bit value gives FALSE rather than an error.
    EXPECT_EQ(hook(u"", kEscapeBit), "FALSE");
    // In statement text a quote inside a literal escape is refused before any translator runs.
    EXPECT_EQ(run("{d '2020'01'31'}"), 1);
    EXPECT_EQ(lastMessage(), 6029);
    // Here the text after the first literal causes the refusal, with a different number from the
    // stray quote above.
    EXPECT_EQ(run("{b 'AB' || 'CD'}"), 1);
    EXPECT_EQ(lastMessage(), 6005);
}

TEST_F(GpEscapeTest, NativeSqlTranslatesWithoutAServer) {
    const std::u16string in = u"SELECT {fn UCASE(name)}, {d '2020-01-31'} FROM t WHERE id = ?";
    const std::string expected = "SELECT  UPPER(name),  DATE'2020-01-31' FROM t WHERE id = ?";
    SQLWCHAR buffer[128];
    SQLINTEGER length = -1;
    ASSERT_EQ(conn->nativeSql(reinterpret_cast<SQLWCHAR *>(const_cast<char16_t *>(in.data())), SQL_NTS,
                              buffer, 128, &length),
              SQL_SUCCESS);
    EXPECT_EQ(narrow(reinterpret_cast<char16_t *>(buffer), length), expected);
    // The text is plain ASCII, so its byte count equals the count of UTF-16 units that nativeSql
    // reports.
    EXPECT_EQ(length, SQLINTEGER(expected.size()));

    // Cut: the full length, 01004.
    SQLWCHAR small[8];
    // Eight units hold seven characters and the terminator, so the copy stops after "SELECT "
    // while `length` still gives the full 58.
    ASSERT_EQ(conn->nativeSql(reinterpret_cast<SQLWCHAR *>(const_cast<char16_t *>(in.data())), SQL_NTS, small,
                              8, &length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(length, SQLINTEGER(expected.size()));
    EXPECT_EQ(narrow(reinterpret_cast<char16_t *>(small), 7), "SELECT ");

    // The closing brace is missing, so the clause never ends.
    const std::u16string bad = u"SELECT {fn UCASE(name)";
    EXPECT_EQ(conn->nativeSql(reinterpret_cast<SQLWCHAR *>(const_cast<char16_t *>(bad.data())), SQL_NTS,
                              buffer, 128, &length),
              SQL_ERROR);
    // The message is read from the connection's own list, since the call was made through
    // nativeSql and not through run().
    BaseErrorList *list = conn->getErrorList();
    ASSERT_GE(list->count, 1u);
    EXPECT_EQ(list->last()->messageNumber, 6021);
    char16_t state[6];
    list->last()->sqlState(state);
    EXPECT_EQ(narrow(state, 5), "42000");
}

} // namespace
