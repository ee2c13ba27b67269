// The framework's outer-join rewrite for servers without the standard form: both styles, nested
// and chained joins, the alias whose columns get "(+)", a join without ON, and the placing of
// the conditions in the statement's WHERE clause.
#include "escapetest.h"

#include "baseconn.h"
#include "baseesca.h"

using esctest::narrow;
using esctest::wide;

namespace {

// Rewrites outer joins into a table list plus separate conditions, and puts such conditions into a
// statement's WHERE clause. The connection used is a minimal one that supplies the quote
// characters and stubs for the overrides. rewrite() runs translateOuterJoinW over one join body
// and keeps the table list in `out` and the collected ON conditions in `cond`. The last test gives
// insertJoinConditionsW a fixed "(c)", so the two steps are checked apart from each other.
class PlainConnection : public BaseConnection {
public:
    explicit PlainConnection(DummyEnv *env) : BaseConnection(env) {
        quoteLiteral = u'\'';
        quoteIdentifier = u'"';
    }
    int createStatement(BaseStatement **s) override {
        *s = nullptr;
        return 1;
    }
    int getDriverFileName(char16_t *name, XUSIZE_T) override {
        name[0] = 0;
        return 0;
    }
    int openServerConnection() override { return 0; }
    int closeServerConnection() override { return 0; }
};

class OuterJoinTest : public esctest::DiagnosticTest {
protected:
    // Rewrites a whole text as one {oj} body; the text after the body is `tail`.
    int rewrite(const std::string &body, int style, const std::string &tail = "") {
        std::u16string w = wide(body + tail);
        XuStringW s;
        EXPECT_EQ(s.initCopy(w.data(), w.size()), 0);
        // The buffer is a member shared by successive calls, so it is emptied to make `cond` hold
        // this call's conditions only.
        conditions.freeBuffer();
        int rc;
        {
            XuReplaceStringW window(&s);
            // The body's length marks where the rewrite has to stop; the tail is in the same
            // string but beyond that length.
            rc = translateOuterJoinW(&conn, &window, body.size(), style, &conditions);
        }
        out = narrow(s);
        cond = narrow(conditions);
        return rc;
    }
    DummyEnv env;
    PlainConnection conn{&env};
    XuStringW conditions;
    std::string out, cond;
};

TEST_F(OuterJoinTest, JoinsBecomeTablesAndConditions) {
    // The comma style wraps the joined table in OUTER (), the plus style marks that table's
    // columns with "(+)". Columns are matched by alias without regard to case, so Q.v is marked
    // for alias q while t1.k is not, and a mark already present is not repeated. Chained joins add
    // one condition each, linked by AND. A nested join stays as text inside OUTER (), and only the
    // ON of the outer one is moved. Join words inside a string literal are left alone.
    const struct {
        const char *body;
        int style;
        const char *out;
        const char *conditions;
    } cases[] = {
        {"a LEFT OUTER JOIN b ON a.x = b.y", kOuterJoinComma, "a, OUTER (b)", "(a.x = b.y)"},
        {"a LEFT OUTER JOIN b ON a.x = b.y", kOuterJoinPlus, "a, b", "(a.x = b.y(+))"},
        {"t1 left join s.t2 q on t1.k = q.k and Q.v >= 1 or q.w <> t1.w", kOuterJoinPlus, "t1, s.t2 q",
         "(t1.k = q.k(+) and Q.v(+) >= 1 or q.w(+) <> t1.w)"},
        {"a LEFT OUTER JOIN b ON a.x = b.y(+)", kOuterJoinPlus, "a, b", "(a.x = b.y(+))"},
        {"a LEFT OUTER JOIN b ON a.k = b.k LEFT OUTER JOIN c ON a.k = c.k", kOuterJoinComma,
         "a, OUTER (b), OUTER (c)", "(a.k = b.k) AND (a.k = c.k)"},
        {"a LEFT OUTER JOIN b LEFT OUTER JOIN c ON b.k = c.k ON a.k = b.k", kOuterJoinComma,
         "a, OUTER (b LEFT OUTER JOIN c ON b.k = c.k)", "(a.k = b.k)"},
        {"a LEFT OUTER JOIN b ON a.s = 'x LEFT JOIN y ON z' AND (a.k = b.k)", kOuterJoinPlus, "a, b",
         "(a.s = 'x LEFT JOIN y ON z' AND (a.k = b.k(+)))"},
        {"a, b", kOuterJoinComma, "a, b", ""},
        {"a LEFT OUTER JOIN b ON a.k = b.k INNER JOIN c ON c.k = a.k", kOuterJoinComma,
         "a, OUTER (b) INNER JOIN c ON c.k = a.k", "(a.k = b.k)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        ASSERT_EQ(rewrite(c.body, c.style), 0) << lastText();
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(cond, c.conditions);
    }
}

TEST_F(OuterJoinTest, TheRestOfTheTextStaysAndAJoinNeedsItsOn) {
    ASSERT_EQ(rewrite("a LEFT OUTER JOIN b ON a.k = b.k", kOuterJoinComma, "} WHERE z = 1"), 0);
    EXPECT_EQ(out, "a, OUTER (b)} WHERE z = 1");
    // The second body has two joins but a single ON, which belongs to the inner join with c and
    // leaves the join with b without one.
    const char *missing[] = {"a LEFT OUTER JOIN b", "a LEFT OUTER JOIN b LEFT OUTER JOIN c ON b.k = c.k"};
    for (const char *body : missing) {
        SCOPED_TRACE(body);
        EXPECT_EQ(rewrite(body, kOuterJoinPlus, " ON x = y"), 1) << "the ON after the body is not its";
        EXPECT_EQ(lastMessage(), 6047);
        EXPECT_EQ(lastState(), "42000");
    }
    // With no table name between JOIN and ON this is a syntax refusal, distinct from the missing
    // ON above.
    EXPECT_EQ(rewrite("a LEFT OUTER JOIN ON a.k = 1", kOuterJoinComma), 1);
    EXPECT_EQ(lastMessage(), 6005);
}

TEST_F(OuterJoinTest, ConditionsGoIntoTheWhereClause) {
    // New conditions go ahead of an existing WHERE condition, which gets parentheses so that an OR
    // in it could not escape the AND. Without a WHERE, the clause is added before GROUP BY or the
    // ordering keyword, or before trailing blanks. A WHERE in a parenthesised subquery or in a
    // string literal does not count as the statement's own.
    const struct {
        const char *statement;
        // The SORT row passes its own keyword, so the clause has to land before that word instead
        // of ORDER BY.
        const char16_t *order; // null: ORDER BY
        const char *out;
    } cases[] = {
        {"SELECT * FROM a, b", nullptr, "SELECT * FROM a, b WHERE (c)"},
        {"SELECT * FROM a, b  ", nullptr, "SELECT * FROM a, b WHERE (c)  "},
        {"SELECT * FROM a, b WHERE x = 1 ORDER BY y", nullptr,
         "SELECT * FROM a, b WHERE (c) AND (x = 1) ORDER BY y"},
        {"SELECT * FROM a, b where x = 1", nullptr, "SELECT * FROM a, b where (c) AND (x = 1)"},
        {"SELECT z FROM a, b GROUP BY z", nullptr, "SELECT z FROM a, b WHERE (c) GROUP BY z"},
        {"SELECT z FROM a, b order by z", nullptr, "SELECT z FROM a, b WHERE (c) order by z"},
        {"SELECT z FROM a, b SORT z", u"SORT", "SELECT z FROM a, b WHERE (c) SORT z"},
        {"SELECT * FROM a, (SELECT 1 WHERE 1 = 1) q", nullptr,
         "SELECT * FROM a, (SELECT 1 WHERE 1 = 1) q WHERE (c)"},
        {"SELECT 'WHERE' FROM a -- where\n", nullptr, "SELECT 'WHERE' FROM a -- where WHERE (c)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.statement);
        std::u16string w = wide(c.statement);
        XuStringW s;
        ASSERT_EQ(s.initCopy(w.data(), w.size()), 0);
        ASSERT_EQ(insertJoinConditionsW(&conn, &s, XuSubStringW(u"(c)"), c.order), 0);
        EXPECT_EQ(narrow(s), c.out);
    }
}

} // namespace
