// The analysed SQL text without a server: classification, markers, clause marks, WHERE CURRENT
// OF, the ORDER BY rewrite, marker replacement and the text's ownership.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basesql.h"
#include "xuerror.h"

namespace {

// Turns UTF-16 text into a narrow string, so that a failed comparison prints readably. The count
// alone bounds the loop, so text without a closing zero works, and a null pointer gives an empty
// string whatever the count. Units from 0x80 up become '~', so two texts that differ only in such
// characters compare equal here.
std::string ascii(const char16_t *t, XUSIZE_T n) {
    std::string s;
    for (XUSIZE_T i = 0; t && i < n; ++i)
        s += t[i] < 0x80 ? char(t[i]) : '~';
    return s;
}
// Also takes whole objects: the tests below pass a BaseSqlStringW or a XuStringW, which reach the
// view's text and length through this overload.
std::string ascii(const XuSubStringW &v) { return ascii(v.text, v.length); }

// Widens byte by byte, without decoding UTF-8, so an offset in the narrow literal is the same
// offset in the wide text; the expected positions below depend on this. The cast through uint8_t
// stops sign extension where char is signed: byte 0xE9 becomes 0x00E9 and not 0xFFE9.
std::u16string wide(const char *s) {
    std::u16string w;
    for (; *s; ++s)
        w += char16_t(uint8_t(*s));
    return w;
}

// Gives each test its own error list, since gtest builds a new fixture object for every test.
// SetUp and TearDown must stay paired: the thread's list refers to a member that dies with the
// fixture, so it has to be popped before then. TearDown also runs after a failed ASSERT.
class SqlText : public ::testing::Test {
protected:
    void SetUp() override { pushThreadErrorList(&errors); }
    void TearDown() override { popThreadErrorList(); }
    BaseErrorList errors;
};

// --- statement and object kinds -------------------------------------------------------------------

struct KindCase {
    const char *sql;
    int32_t kind;
    int32_t object;
};

// The rows fix what counts as a word. Leading blanks and opening parentheses are skipped, but a
// quote, a brace or a comment in front gives kStmtNone. Keywords match whole and in either case,
// so SELECTX is just another word. The object kind comes from the second word alone: "create temp
// table" yields kSqlObjectOtherWord, and "DROP (x)" has no second word at all.
TEST_F(SqlText, StatementAndObjectKinds) {
    const KindCase cases[] = {
        {"  (SELECT 1)", kStmtSelect, kSqlObjectNoWord},
        {"select a from t", kStmtSelect, kSqlObjectOtherWord},
        {"((select a))", kStmtSelect, kSqlObjectOtherWord},
        {"SELECTX 1", kStmtOtherWord, kSqlObjectNoWord},
        {"\"t\" SELECT", kStmtNone, kSqlObjectNoWord},
        {"", kStmtNone, kSqlObjectNoWord},
        {"   ", kStmtNone, kSqlObjectNoWord},
        {"-- note\nSELECT 1", kStmtNone, kSqlObjectNoWord},
        {"INSERT INTO t VALUES (1)", kStmtInsert, kSqlObjectOtherWord},
        {"update t set a = 1", kStmtUpdate, kSqlObjectOtherWord},
        {"DELETE FROM t", kStmtDelete, kSqlObjectOtherWord},
        {"create table t (a int)", kStmtCreate, kSqlObjectTable},
        {"CREATE INDEX i ON t (a)", kStmtCreate, kSqlObjectIndex},
        {"create view v as select 1", kStmtCreate, kSqlObjectView},
        {"CREATE SYNONYM s FOR t", kStmtCreate, kSqlObjectSynonym},
        {"create temp table t (a int)", kStmtCreate, kSqlObjectOtherWord},
        {"ALTER TABLE t ADD b int", kStmtAlter, kSqlObjectTable},
        {"DROP TABLE t", kStmtDrop, kSqlObjectTable},
        {"drop table", kStmtDrop, kSqlObjectTable},
        {"GRANT SELECT ON t TO u", kStmtGrant, kSqlObjectOtherWord},
        {"REVOKE ALL ON t FROM u", kStmtRevoke, kSqlObjectOtherWord},
        {"WITH c AS (SELECT 1) SELECT * FROM c", kStmtSelect, kSqlObjectOtherWord},
        {"XQUERY x", kStmtXQuery, kSqlObjectOtherWord},
        {"VACUUM", kStmtOtherWord, kSqlObjectNoWord},
        {"DROP (x)", kStmtDrop, kSqlObjectNoWord},
        {"#tmp_proc", kStmtOtherWord, kSqlObjectNoWord},
        {"{call p}", kStmtNone, kSqlObjectNoWord},
    };
    for (const KindCase &c : cases) {
        // The analysed object borrows this buffer, so the string must be declared before it and
        // outlive it. The same holds in the other loops of this kind.
        std::u16string sql = wide(c.sql);
        BaseSqlStringW t(sql.c_str(), BASE_SQL_NTS);
        EXPECT_EQ(t.statementKind(), c.kind) << c.sql;
        EXPECT_EQ(t.objectKind, c.object) << c.sql;
        // Classifying reads the text in place and must not cause a copy.
        EXPECT_TRUE(t.isBorrowed()) << c.sql;
    }
}

TEST_F(SqlText, KeywordViewsAndOneClassification) {
    std::u16string sql = u"  create TABLE t (a int)";
    // Passes an explicit length, where most tests pass BASE_SQL_NTS and rely on the closing zero.
    BaseSqlStringW t(sql.c_str(), XUSSIZE_T(sql.size()));
    EXPECT_EQ(t.statementKind(), kStmtCreate);
    // The views show the text as written, with its letter case kept, although the match against
    // the keywords ignores case.
    EXPECT_EQ(ascii(t.firstKeyword), "create");
    EXPECT_EQ(ascii(t.secondKeyword), "TABLE");
    // The kind is kept: a changed text is not classified again.
    sql[2] = u'X';
    EXPECT_EQ(t.statementKind(), kStmtCreate);
}

// --- parameter markers ----------------------------------------------------------------------------

struct MarkerCase {
    const char *sql;
    std::vector<XUSIZE_T> offsets;
};

// Offsets are zero-based and count from the start of the text: in the first row the marker after
// "b = " stands at 26, and the one inside the literal is left out. Comments nest, so the question
// mark after "still" remains inside the outer comment. An E string honours the backslash before
// its quote, and a doubled quote does not end a literal. An unterminated literal swallows the rest
// without making the scan fail.
TEST_F(SqlText, MarkersOutsideQuotesCommentsAndDollarStrings) {
    const MarkerCase cases[] = {
        {"SELECT a FROM t WHERE b = ? AND c = '?'", {26}},
        {"SELECT a FROM t WHERE b = ? -- ?\n AND c = ?", {26, 42}},
        {"SELECT /* ? /* nested ? */ still ? */ ?", {38}},
        {"SELECT \"col?\" FROM t WHERE x = ?", {31}},
        {"SELECT $$ ? $$, $tag$ ? $tag$, ?", {31}},
        {"SELECT E'it\\'s ?', ?", {19}},
        {"SELECT 'it''s ?', ?", {18}},
        {"INSERT INTO t VALUES (?, ?, ?)", {22, 25, 28}},
        {"UPDATE t SET a = ? WHERE b = ?", {17, 29}},
        {"{call p(?, ?)}", {8, 11}},
        {"SELECT a FROM t WHERE b = ? FOR UPDATE", {26}},
        // Markers after FOR UPDATE are parameters too: they are collected.
        {"SELECT a FROM t FOR UPDATE LIMIT ?", {33}},
        {"WITH c AS (SELECT ? AS x) SELECT x FROM c WHERE x = ?", {18, 52}},
        {"SELECT a FROM t WHERE b=?AND c=?", {24, 31}},
        {"SELECT 'unterminated ?", {}},
    };
    for (const MarkerCase &c : cases) {
        std::u16string sql = wide(c.sql);
        BaseSqlStringW t(sql.c_str(), BASE_SQL_NTS);
        ASSERT_EQ(t.scanSelect(kScanMarkers | kScanClauses, nullptr), 0) << c.sql;
        std::vector<XUSIZE_T> got;
        for (XUSIZE_T i = 0; i < t.markerCount(); ++i)
            got.push_back(t.markerOffset(i));
        EXPECT_EQ(got, c.offsets) << c.sql;
        // Checks the offsets against the text itself, so a mistyped number in the table is noticed
        // too.
        for (XUSIZE_T at : got)
            EXPECT_EQ(sql[at], u'?') << c.sql;
    }
}

// The second scan finds two markers, the quoted one included. Had it added to the first scan's
// list instead of replacing it, the count would be three.
TEST_F(SqlText, MarkerScanStartsAfreshAndFollowsTheTextsQuotes) {
    std::u16string sql = u"SELECT `?`, ? FROM t";
    BaseSqlStringW t(sql.c_str(), BASE_SQL_NTS);
    ASSERT_EQ(t.scanSelect(kScanMarkers, nullptr), 0);
    EXPECT_EQ(t.markerCount(), 1u); // the back quote is the third quote character
    // A zero as the third quote character switches that quote off, so the back quotes become
    // ordinary characters.
    t.setQuotes(u'\'', u'"', 0);
    ASSERT_EQ(t.scanSelect(kScanMarkers, nullptr), 0);
    EXPECT_EQ(t.markerCount(), 2u);
    // Without the marker flag the list stays as it is.
    ASSERT_EQ(t.scanSelect(kScanClauses, nullptr), 0);
    EXPECT_EQ(t.markerCount(), 2u);
}

// --- clause marks ---------------------------------------------------------------------------------

struct ClauseCase {
    const char *sql;
    // The initialisers follow this order, so "1, 0, 0, 1, 0, 0" means GROUP BY and HAVING.
    // Inserting a field in the middle would silently shift the meaning of every row.
    int groupBy, unionMark, intersect, having, severalTables;
    // Zero means the clause is absent. That is unambiguous, because the clause can't begin a
    // SELECT.
    XUSIZE_T forUpdate;
};

// Marks belong to the outermost statement: a GROUP BY or UNION inside the parentheses of a WITH
// definition sets nothing. For several tables, only a comma in the outer FROM list counts, not one
// in a function call, an IN list, GROUP BY or ORDER BY. A found FOR UPDATE is located at its F,
// which is 16 after "SELECT a FROM t ".
TEST_F(SqlText, ClauseMarksOfSelects) {
    const ClauseCase cases[] = {
        {"SELECT a FROM t1, t2", 0, 0, 0, 0, 1, 0},
        {"SELECT f(a, b) FROM t", 0, 0, 0, 0, 0, 0},
        {"SELECT a FROM t WHERE b IN (1, 2)", 0, 0, 0, 0, 0, 0},
        {"SELECT a FROM t ORDER BY a, b", 0, 0, 0, 0, 0, 0},
        {"SELECT a FROM t GROUP BY a, b", 1, 0, 0, 0, 0, 0},
        {"SELECT a FROM t GROUP BY a HAVING COUNT(*) > 1", 1, 0, 0, 1, 0, 0},
        {"SELECT a FROM t UNION SELECT b FROM u", 0, 1, 0, 0, 0, 0},
        {"SELECT a FROM t INTERSECT SELECT b FROM u", 0, 0, 1, 0, 0, 0},
        {"SELECT a FROM t FOR UPDATE", 0, 0, 0, 0, 0, 16},
        {"select a from t for   update of t", 0, 0, 0, 0, 0, 16},
        // Nothing after FOR UPDATE is a clause of the statement.
        {"SELECT a FROM t FOR UPDATE UNION SELECT 1", 0, 0, 0, 0, 0, 16},
        {"SELECT a FROM t WHERE x = 'GROUP BY' -- UNION", 0, 0, 0, 0, 0, 0},
        {"SELECT \"for\" FROM t", 0, 0, 0, 0, 0, 0},
        {"WITH c AS (SELECT a FROM t GROUP BY a UNION SELECT 1) SELECT a FROM c", 0, 0, 0, 0, 0, 0},
        {"WITH c(x) AS (SELECT 1), d AS (SELECT 2, 3) SELECT x FROM c, d", 0, 0, 0, 0, 1, 0},
        {"SELECT a FROM t START WITH a = 1", 0, 0, 0, 0, 0, 0},
        // Not a SELECT: no clause marks.
        {"DELETE FROM t1, t2 WHERE a IN (SELECT a FROM u GROUP BY a)", 0, 0, 0, 0, 0, 0},
    };
    for (const ClauseCase &c : cases) {
        std::u16string sql = wide(c.sql);
        BaseSqlStringW t(sql.c_str(), BASE_SQL_NTS);
        ASSERT_EQ(t.scanSelect(kScanMarkers | kScanClauses, nullptr), 0) << c.sql;
        EXPECT_EQ(t.hasGroupBy, c.groupBy) << c.sql;
        EXPECT_EQ(t.hasUnion, c.unionMark) << c.sql;
        EXPECT_EQ(t.hasIntersect, c.intersect) << c.sql;
        EXPECT_EQ(t.hasHaving, c.having) << c.sql;
        EXPECT_EQ(t.hasSeveralTables, c.severalTables) << c.sql;
        EXPECT_EQ(t.forUpdatePosition, c.forUpdate) << c.sql;
    }
}

// --- WHERE CURRENT OF -----------------------------------------------------------------------------

struct CurrentOfCase {
    const char *sql;
    // Offset of the word CURRENT, not of WHERE: 20 in the first row, where WHERE starts at 14.
    // Zero means there is no such clause.
    XUSIZE_T position;
    const char *clause; // from the position over the length
    const char *cursor;
};

// The length runs to the end of the cursor name and leaves trailing blanks out. A quoted cursor
// name keeps its quotes.
TEST_F(SqlText, WhereCurrentOfPositionLengthAndCursorName) {
    const CurrentOfCase cases[] = {
        {"DELETE FROM t WHERE CURRENT OF c1", 20, "CURRENT OF c1", "c1"},
        {"update t set a = ? where  current of \"My Cursor\" ", 26, "current of \"My Cursor\"",
         "\"My Cursor\""},
        {"UPDATE t SET a = 'WHERE CURRENT OF x' WHERE b = 1", 0, "", ""},
        // Only UPDATE and DELETE have positioned forms.
        {"SELECT a FROM t WHERE CURRENT OF c1", 0, "", ""},
    };
    for (const CurrentOfCase &c : cases) {
        std::u16string sql = wide(c.sql);
        BaseSqlStringW t(sql.c_str(), BASE_SQL_NTS);
        ASSERT_EQ(t.scanSelect(kScanMarkers | kScanClauses, nullptr), 0) << c.sql;
        EXPECT_EQ(t.currentOfPosition, c.position) << c.sql;
        // With no clause the position is 0, so the view starts at the beginning of the text, and
        // an empty result proves that the length is 0 as well.
        EXPECT_EQ(ascii(t.text + t.currentOfPosition, t.currentOfLength), c.position ? c.clause : "")
            << c.sql;
        EXPECT_EQ(ascii(t.cursorName), c.cursor) << c.sql;
    }
    // Without the clause flag it is not looked for.
    BaseSqlStringW t(u"DELETE FROM t WHERE CURRENT OF c1", BASE_SQL_NTS);
    ASSERT_EQ(t.scanSelect(kScanMarkers, nullptr), 0);
    EXPECT_EQ(t.currentOfPosition, 0u);
}

TEST_F(SqlText, WhereCurrentOfWithoutCursorNameFails) {
    for (const char16_t *sql :
         {u"UPDATE t SET a = 1 WHERE CURRENT OF", u"DELETE FROM t WHERE CURRENT OF  "}) {
        // The list lasts for the whole test, so without clearing it the second statement would see
        // two records and fail the count.
        errors.clear();
        BaseSqlStringW t(sql, BASE_SQL_NTS);
        EXPECT_EQ(t.scanSelect(kScanClauses, nullptr), 1);
        // This must be an ASSERT, because the lines below dereference the first record.
        ASSERT_EQ(errors.count, 1u);
        EXPECT_EQ(errors.XuErrorList::recordAt(0)->internalCode, kErrSqlSyntax);
        EXPECT_EQ(errors.XuErrorList::recordAt(0)->messageNumber, kMsgCurrentOfWithoutCursor);
    }
}

// --- the ORDER BY rewrite -------------------------------------------------------------------------

struct RewriteCase {
    const char *sql;
    const char *rewritten;
    uint16_t hidden;
    XUSIZE_T markers;
};

// Each sort key is copied to the end of the select list, just before FROM, and ORDER BY then names
// it by number. With one visible column, "b DESC, a" becomes columns 2 and 3, giving "ORDER BY 2
// DESC,3 ". A key is added even if the list already holds it, as "a" is here. DESC stays with the
// number and ASC is dropped. The text without FROM is left as it is.
TEST_F(SqlText, OrderByExpressionsBecomeHiddenColumns) {
    const RewriteCase cases[] = {
        {"SELECT a FROM t ORDER BY b", "SELECT a ,b FROM t ORDER BY 2 ", 1, 0},
        {"SELECT a FROM t ORDER BY b DESC, a", "SELECT a ,b,a FROM t ORDER BY 2 DESC,3 ", 2, 0},
        {"SELECT a, b FROM t ORDER BY c ASC, d DESC", "SELECT a, b ,c,d FROM t ORDER BY 3,4 DESC ", 2, 0},
        // Only the select list's own commas count, and the list ends before LIMIT and FOR UPDATE.
        {"SELECT f(a, b) FROM t ORDER BY c LIMIT 5", "SELECT f(a, b) ,c FROM t ORDER BY 2 LIMIT 5", 1, 0},
        {"SELECT a FROM t ORDER BY lower(b) FOR UPDATE", "SELECT a ,lower(b) FROM t ORDER BY 2 FOR UPDATE", 1,
         0},
        {"SELECT a FROM t ORDER BY b + c DESC", "SELECT a ,b + c FROM t ORDER BY 2 DESC ", 1, 0},
        // Markers are read again from the new text.
        {"SELECT a FROM t WHERE b = ? ORDER BY c", "SELECT a ,c FROM t WHERE b = ? ORDER BY 2 ", 1, 1},
        // A window's ORDER BY is no ORDER BY of the statement.
        {"SELECT rank() OVER (ORDER BY a) FROM t", "SELECT rank() OVER (ORDER BY a) FROM t", 0, 0},
        {"SELECT a FROM t", "SELECT a FROM t", 0, 0},
        {"SELECT 1 ORDER BY 1", "SELECT 1 ORDER BY 1", 0, 0},
    };
    for (const RewriteCase &c : cases) {
        std::u16string sql = wide(c.sql);
        BaseSqlStringW t(sql.c_str(), BASE_SQL_NTS);
        // Starts at a value no row expects, so the check also proves that the scan writes 0 when
        // nothing is rewritten.
        uint16_t hidden = 99;
        ASSERT_EQ(t.scanSelect(kScanMarkers | kScanClauses | kScanOrderByRewrite, &hidden), 0) << c.sql;
        EXPECT_EQ(ascii(t), c.rewritten) << c.sql;
        EXPECT_EQ(hidden, c.hidden) << c.sql;
        // The keyword view has to survive the change of text; after a rewrite it must read from
        // the new one.
        EXPECT_EQ(ascii(t.firstKeyword), "SELECT") << c.sql;
        EXPECT_EQ(t.markerCount(), c.markers) << c.sql;
        for (XUSIZE_T i = 0; i < t.markerCount(); ++i)
            EXPECT_EQ(t.text[t.markerOffset(i)], u'?') << c.sql;
        if (c.hidden) {
            EXPECT_EQ(sql, wide(c.sql)) << "the application's buffer was written";
        }
    }
}

// The inserted column and the shortened key move the clause: it starts at 27 in the original text
// and at 30 in "SELECT a ,b FROM t ORDER BY 2 FOR UPDATE". A position kept from before the rewrite
// would point into the wrong place.
TEST_F(SqlText, RewriteKeepsTheForUpdatePositionOnItsClause) {
    BaseSqlStringW t(u"SELECT a FROM t ORDER BY b FOR UPDATE", BASE_SQL_NTS);
    ASSERT_EQ(t.scanSelect(kScanMarkers | kScanClauses | kScanOrderByRewrite, nullptr), 0);
    ASSERT_NE(t.forUpdatePosition, 0u);
    EXPECT_EQ(ascii(t.text + t.forUpdatePosition, t.length - t.forUpdatePosition), "FOR UPDATE");
}

// --- marker replacement ---------------------------------------------------------------------------

int dollarNumber(XuStringW *out, XUSIZE_T n) { return out->append(u"$", 1) || out->appendUnsigned(n); }

// A quoted question mark is neither replaced nor numbered. The row with eleven markers covers
// two-digit numbers, where the output grows by more than one character per marker. Text without
// markers is still copied whole into the output.
TEST_F(SqlText, MarkersBecomeNumberedParameters) {
    struct Case {
        const char *sql, *replaced;
    } cases[] = {
        {"INSERT INTO t VALUES (?, '?', ?)", "INSERT INTO t VALUES ($1, '?', $2)"},
        {"?", "$1"},
        {"SELECT 1", "SELECT 1"},
        {"SELECT ?,?,?,?,?,?,?,?,?,?,?", "SELECT $1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11"},
    };
    for (const Case &c : cases) {
        std::u16string sql = wide(c.sql);
        BaseSqlStringW t(sql.c_str(), BASE_SQL_NTS);
        ASSERT_EQ(t.scanSelect(kScanMarkers, nullptr), 0);
        XuStringW out;
        ASSERT_EQ(t.replaceMarkers(&out, dollarNumber), 0);
        EXPECT_EQ(ascii(out), c.replaced);
        // The output must be zero-terminated at its length, beyond what the text comparison can
        // see.
        EXPECT_EQ(out.text[out.length], 0);
    }
    // Markers cut off with the text are not replaced.
    BaseSqlStringW t(u"SELECT a FROM t WHERE b = ? FOR UPDATE OF t LIMIT ?", BASE_SQL_NTS);
    ASSERT_EQ(t.scanSelect(kScanMarkers | kScanClauses, nullptr), 0);
    ASSERT_EQ(t.ensureOwnedText(), 0);
    // The text shrinks to 38 characters while the marker list still holds 26 and 50. The second
    // offset now lies past the end, so replaceMarkers has to respect the length and not just walk
    // the list.
    t.length = XuSubStringW(t.text, t.length).find(u" OF", 0); // up to "FOR UPDATE"
    XuStringW out;
    ASSERT_EQ(t.replaceMarkers(&out, dollarNumber), 0);
    EXPECT_EQ(ascii(out), "SELECT a FROM t WHERE b = $1 FOR UPDATE");
}

// --- ownership, copies and edits ------------------------------------------------------------------

TEST_F(SqlText, OwnedTextMovesTheViewsAndLeavesTheApplicationsBuffer) {
    std::u16string sql = u"DELETE FROM t WHERE CURRENT OF cur";
    BaseSqlStringW t(sql.c_str(), XUSSIZE_T(sql.size()));
    ASSERT_EQ(t.scanSelect(kScanClauses, nullptr), 0);
    ASSERT_EQ(t.ensureOwnedText(), 0);
    EXPECT_FALSE(t.isBorrowed());
    EXPECT_NE(t.text, sql.c_str());
    // Assigning the same size reuses the string's storage, so the old characters really are
    // overwritten. A view left on the old buffer would now read '#'.
    sql.assign(sql.size(), u'#'); // the application reuses its buffer
    EXPECT_EQ(ascii(t.firstKeyword), "DELETE");
    EXPECT_EQ(ascii(t.secondKeyword), "FROM");
    EXPECT_EQ(ascii(t.cursorName), "cur");
    EXPECT_EQ(t.ensureOwnedText(), 0); // once is enough
}

TEST_F(SqlText, ForUpdateIsAppendedAndCutAgain) {
    std::u16string sql = u"SELECT a FROM t";
    BaseSqlStringW t(sql.c_str(), BASE_SQL_NTS);
    // Classifying first matters: the keyword views are then set before the append replaces the
    // buffer, and the checks below can tell whether they moved.
    ASSERT_EQ(t.statementKind(), kStmtSelect);
    ASSERT_EQ(t.appendForUpdate(), 0);
    EXPECT_EQ(ascii(t.firstKeyword), "SELECT") << "the views follow the text into its new buffer";
    EXPECT_EQ(ascii(t.secondKeyword), "a");
    EXPECT_EQ(ascii(t), "SELECT a FROM t FOR UPDATE");
    // The position is the old length, where the added blank stands, and not the F as after a scan.
    // Cutting at 15 therefore takes the blank away too and restores the exact text.
    EXPECT_EQ(t.forUpdatePosition, 15u);
    EXPECT_EQ(sql, u"SELECT a FROM t");
    t.cutForUpdate();
    EXPECT_EQ(ascii(t), "SELECT a FROM t");
    // Cutting has to write a new closing zero, or a reader that relies on it would run on into the
    // old clause.
    EXPECT_EQ(t.text[t.length], 0);
}

// The statement sets all five clause flags, one marker and a FOR UPDATE position, and switches off
// the third quote character, so that a field forgotten in copyFrom shows up as a difference.
TEST_F(SqlText, CopyTakesTextAndAnalysis) {
    std::u16string sql = u"SELECT a FROM t1, t2 WHERE b = ? GROUP BY a HAVING 1 = 1 UNION SELECT 1 INTERSECT "
                         u"SELECT 2 FOR UPDATE";
    BaseSqlStringW t(sql.c_str(), BASE_SQL_NTS);
    t.setQuotes(u'\'', u'"', 0);
    ASSERT_EQ(t.scanSelect(kScanMarkers | kScanClauses, nullptr), 0);
    BaseSqlStringW copy;
    ASSERT_EQ(copy.copyFrom(t), 0);
    // From here on the source object reads '#', since it still borrows this buffer. Only its
    // numbers, such as forUpdatePosition, remain comparable, while the copy must hold its own
    // text.
    sql.assign(sql.size(), u'#');
    EXPECT_EQ(ascii(copy).substr(0, 15), "SELECT a FROM t");
    EXPECT_EQ(copy.kind, kStmtSelect);
    ASSERT_EQ(copy.markerCount(), 1u);
    EXPECT_EQ(copy.markerOffset(0), 31u);
    // Each flag is 0 or 1, so a single lost one makes the sum 4.
    EXPECT_EQ(copy.hasSeveralTables + copy.hasGroupBy + copy.hasHaving + copy.hasUnion + copy.hasIntersect,
              5);
    EXPECT_EQ(copy.forUpdatePosition, t.forUpdatePosition);
    EXPECT_EQ(copy.quoteChars[2], 0);
    EXPECT_EQ(ascii(copy.firstKeyword), "SELECT");
}

// Back quotes within the comment stay, while those around names and the one inside the literal go.
// The text becomes shorter, so the second keyword is checked again afterwards, and the
// application's buffer must keep its back quotes.
TEST_F(SqlText, BackQuotesRemovedOutsideComments) {
    std::u16string sql = u"SELECT `a`, '`' FROM `t` -- `c`\n";
    BaseSqlStringW t(sql.c_str(), BASE_SQL_NTS);
    ASSERT_EQ(t.statementKind(), kStmtSelect);
    ASSERT_EQ(t.removeBackQuotes(), 0);
    EXPECT_EQ(ascii(t), "SELECT a, '' FROM t -- `c`\n");
    EXPECT_EQ(ascii(t.secondKeyword), "a");
    EXPECT_EQ(sql, u"SELECT `a`, '`' FROM `t` -- `c`\n");
}

// A semicolon inside a literal or a comment doesn't count, nor does one that merely ends the text.
// A semicolon after an escape in braces still separates two statements.
TEST_F(SqlText, SeveralStatements) {
    struct Case {
        const char *sql;
        int several;
    } cases[] = {
        {"SELECT 1; SELECT 2", 1},
        {"SELECT 1;", 0},
        {"SELECT ';' ", 0},
        {"SELECT 1 -- ; x\n", 0},
        {"SELECT {fn NOW()}; SELECT 2", 1},
        {"SET x = 1; CREATE PROCEDURE p()", 0},
        {"CREATE PROCEDURE p AS BEGIN SELECT 1; END", 1},
    };
    for (const Case &c : cases) {
        std::u16string sql = wide(c.sql);
        BaseSqlStringW t(sql.c_str(), BASE_SQL_NTS);
        t.markSeveralStatements(nullptr);
        EXPECT_EQ(t.holdsSeveralStatements, c.several) << c.sql;
    }
}

} // namespace
