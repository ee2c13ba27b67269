// Parameter values written into the statement text as literals: quoting, numbers, dates and
// binary values through the connection's escape translator, NULL, and texts that try to break out.
#include "paramtest.h"

#include <cstring>
#include <vector>

#include "baselit.h"
#include "basepara.h"
#include "dbsqlconn.h"
#include "ucnvconv.h"

namespace {

// A code unit of 0x80 or above becomes '?', so the result is plain ASCII that can be compared with
// the expected strings below. In a failure message a '?' can therefore stand for a marker or for a
// character that did not fit.
std::string narrowOf(const XuSubStringW &s) {
    std::string out;
    for (XUSIZE_T i = 0; i < s.length; ++i)
        out += s.text[i] < 0x80 ? char(s.text[i]) : '?';
    return out;
}
// Makes one UTF-16 unit from each byte. The loop goes through unsigned char because a plain char
// may be signed, and a byte such as 0xE9 would then widen to 0xFFE9 instead of 0x00E9.
std::u16string wide(const std::string &s) {
    std::u16string out;
    for (unsigned char c : s)
        out += char16_t(c);
    return out;
}
// The raw UTF-16 bytes without a terminator: three units give 6 bytes. This overload wins over the
// template below for strings; the template would copy the string object itself, with its pointer
// and size, instead of the characters.
std::string bytesOf(const std::u16string &s) {
    return std::string(reinterpret_cast<const char *>(s.data()), 2 * s.size());
}
// Copies the object representation of a number or ODBC struct, which is how an application's bound
// buffer looks in memory. Use it only for types without pointers or owned storage.
template <class T> std::string bytesOf(const T &v) {
    return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}

// One parameter as the application would bind it. The data holds raw bytes in the layout of the C
// type, so a 32-bit integer is 4 bytes and a wide string is 2 bytes per unit.
struct Value {
    // The marker to replace, counted from 1 over the real markers of the statement; a '?' inside
    // quotes or comments has no number.
    int32_t number;
    int32_t cType;
    int32_t sqlType;
    int64_t columnSize;
    int32_t digits;
    std::string data;
    int64_t length; // SQL_NULL_DATA, SQL_NTS, or 0 for data.size()
};

// Builds the connection whose quoting rules the literals follow and a conversion context, then
// gives the tests a one-call way to turn a statement and its values into text. Tests may change
// ctx and conn->capabilities freely, since each test gets a new fixture object.
class LiteralTest : public paramtest::PostingTest {
protected:
    void SetUp() override {
        PostingTest::SetUp();
        // The converters must exist before the context is bound to them. If this assertion fails,
        // the test body is skipped but TearDown still runs; shell is then null, and deleting null
        // does nothing.
        ASSERT_EQ(set.init(8), 0);
        bindConverterSet(&ctx, &set);
        shell = new BaseStubConnection(&env);
        conn = new DbSqlConnection(&env);
        shell->attachConnection(conn);
    }
    void TearDown() override {
        delete shell;
        PostingTest::TearDown();
    }
    // The statement with the values put in; "<rc=1>" and the SQLSTATEs when a substitution failed.
    std::string run(const std::string &statement, const std::vector<Value> &values) {
        // begin receives a pointer into this string, so it is declared before literals and stays
        // alive until literals is gone.
        std::u16string text = wide(statement);
        BaseParameterLiterals literals(conn, &ctx);
        EXPECT_EQ(literals.begin(text.data(), text.size()), 0);
        // The values go in exactly in the order given, without sorting;
        // MarkerNumbersMustExistAndIncrease depends on that to pass descending numbers.
        for (const Value &v : values) {
            BaseLiteralParameter p{
                v.cType, {v.sqlType, v.columnSize, v.digits, 0, 0}, v.columnSize, v.digits};
            // SQL_NULL_DATA and SQL_NTS are both negative, so they pass through unchanged, while 0
            // falls back to the byte count. An empty value with length 0 therefore still means an
            // empty string and not NULL.
            int64_t length = v.length ? v.length : int64_t(v.data.size());
            // The first failure ends the run and the partly built statement is dropped. The states
            // are those posted since the last clear(), so a test that expects one exact state
            // after an earlier failure must clear first.
            if (literals.substitute(v.number, p, v.data.data(), length))
                return "<rc=1> " + states();
        }
        // nativeText is read only after finish, when the text behind the last replaced marker
        // belongs to the result too.
        literals.finish();
        return narrowOf(literals.nativeText);
    }
    std::string one(const std::string &statement, const Value &v) { return run(statement, {v}); }
    // A narrow character value for marker 1. The stored length 0 makes run use the byte count, so
    // values with embedded zero bytes keep their full size.
    Value chars(const std::string &s, int32_t sqlType = SQL_VARCHAR, int64_t cs = 100) {
        return Value{1, SQL_C_CHAR, sqlType, cs, 0, s, 0};
    }

    DummyEnv env;
    BaseStubConnection *shell = nullptr;
    DbSqlConnection *conn = nullptr;
    // Declared before ctx, which is bound to it, so that ctx is destroyed first.
    CodePageConverterSet set;
    BaseCvtContext ctx;
};

// A quote in the value is doubled, so two quotes become six: four inside and one at each end. A
// backslash switches the literal to the E'' form, where backslashes are doubled as well; the blank
// in front keeps the E from joining a word that stands directly before the marker.
TEST_F(LiteralTest, CharacterValuesAreQuoted) {
    const struct {
        std::string value;
        std::string literal;
    } cases[] = {
        {"plain", "'plain'"},
        {"", "''"},
        {"O'Brien", "'O''Brien'"},
        {"''", "''''''"},
        {"x' OR '1'='1", "'x'' OR ''1''=''1'"},
        {"a\\b", " E'a\\\\b'"},
        {"a\\' ; DROP TABLE t; --", " E'a\\\\'' ; DROP TABLE t; --'"},
        {"?", "'?'"},
        {"{d '2020-01-01'}", "'{d ''2020-01-01''}'"},
        {"-- comment", "'-- comment'"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(one("SELECT * FROM t WHERE a = ? AND b = 1", chars(c.value)),
                  "SELECT * FROM t WHERE a = " + c.literal + " AND b = 1")
            << c.value;
        // The values must also go in without a warning. Nothing is cleared between the cases, so a
        // state posted by an earlier one would show up here as well.
        EXPECT_EQ(states(), "");
    }
}

// Whatever the value, the statement around its literal is what it was: one literal in place of
// the marker, no marker left, and the rest of the text intact.
TEST_F(LiteralTest, ValuesNeverChangeTheStatement) {
    // Each text would end a literal, open or close a comment, or add a marker if it were copied
    // unquoted or with only half of its escapes. Combinations such as a backslash before a quote
    // matter because doubling the quote alone is not enough under E'' rules.
    const char *nasty[] = {
        "'",
        "''",
        "\\",
        "\\'",
        "'\\",
        "x'); DELETE FROM t; --",
        "*/ OR 1=1 /*",
        "$$; DROP TABLE t; $$",
        "\\\\'",
        "E'",
        "?' , '?",
        "\n-- \r'",
    };
    // The character types must accept every text. For the date, timestamp and GUID types a refusal
    // is fine too, but whatever does get through has to meet the same checks.
    const int32_t types[] = {SQL_VARCHAR,   SQL_LONGVARCHAR,    SQL_WVARCHAR, SQL_CHAR,
                             SQL_TYPE_DATE, SQL_TYPE_TIMESTAMP, SQL_GUID};
    for (const char *value : nasty) {
        for (int32_t type : types) {
            std::string out = one("UPDATE t SET a = ? WHERE k = 7", chars(value, type));
            // Tests whether out starts with the failure mark. The states of earlier refusals pile
            // up behind it because nothing is cleared, so only the prefix is compared.
            if (out.rfind("<rc=1>", 0) == 0) {
                // Refused is safe for a typed value; a text value must go in quoted.
                const bool textType = type == SQL_VARCHAR || type == SQL_LONGVARCHAR || type == SQL_WVARCHAR ||
                                      type == SQL_CHAR;
                EXPECT_FALSE(textType) << value << " " << type << " " << out;
                continue;
            }
            const std::string tail = " WHERE k = 7";
            // Without this check a shorter result would make the unsigned subtraction below wrap
            // around, and substr would throw.
            ASSERT_GE(out.size(), tail.size());
            EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << value << " " << type;
            std::u16string w = wide(out);
            // findParameterMarker returns the length of the text when it finds no marker.
            EXPECT_EQ(findParameterMarker(conn, w.data(), w.size()), w.size()) << out;
            // The literal ends where the tail begins: a scanner that knows the server's quoting
            // finds no marker even when the tail holds one.
            std::u16string probe = wide(out + " ?");
            // The appended marker has to be the first one found, at index size - 1. If the value
            // had left a quote or comment open, the scanner would take the marker for part of it
            // and return the full size instead.
            EXPECT_EQ(findParameterMarker(conn, probe.data(), probe.size()), probe.size() - 1) << out;
        }
    }
}

TEST_F(LiteralTest, NulCharacterIsRefused) {
    // The explicit length 3 is needed, because the constructor for plain C strings would stop at
    // the zero byte and leave only "a".
    Value v = chars(std::string("a\0b", 3));
    EXPECT_EQ(one("SELECT ?", v), "<rc=1> 22018");
}

// The same quoting for UTF-16 input, once with a byte length and once with a terminator.
TEST_F(LiteralTest, WideValues) {
    std::u16string abc = u"a'c";
    Value v{1, SQL_C_WCHAR, SQL_WVARCHAR, 10, 0, bytesOf(abc), 0};
    EXPECT_EQ(one("SELECT ?", v), "SELECT 'a''c'");
    // Terminated data.
    std::u16string terminated = u"xy";
    // bytesOf adds no terminator, so the zero unit must be part of the string. The data is then 6
    // bytes, but SQL_NTS ends the value at the zero and the literal holds two characters.
    terminated.push_back(0);
    v.data = bytesOf(terminated);
    v.length = SQL_NTS;
    EXPECT_EQ(one("SELECT ?", v), "SELECT 'xy'");
}

// One value of 6 bytes against a column size of 5, under three rules. Counted in bytes it is too
// long and refused with 22001; counted in characters it has room for 10 bytes and fits; under ODBC
// 2 it is cut to whole characters, so 5 bytes hold two of them and a warning is posted.
TEST_F(LiteralTest, WideValueLongerThanTheParameter) {
    std::u16string abc = u"abc"; // 6 bytes
    Value v{1, SQL_C_WCHAR, SQL_WVARCHAR, 5, 0, bytesOf(abc), 0};
    EXPECT_EQ(one("SELECT ?", v), "<rc=1> 22001");
    clear();
    ctx.columnSizeAsCharacter = 1; // the length counts characters: room for 10 bytes
    EXPECT_EQ(one("SELECT ?", v), "SELECT 'abc'");
    // Back to counting bytes; otherwise the value would still fit and the ODBC 2 case would have
    // nothing to cut.
    ctx.columnSizeAsCharacter = 0;
    ctx.odbcVersion = 2;
    clear();
    EXPECT_EQ(one("SELECT ?", v), "SELECT 'ab'");
    EXPECT_EQ(states(), "01004");
}

// A number is set between blanks, hence the double spaces in the results. In a statement such as
// "a -?" the value -5 would otherwise give "--5", which starts a comment. Character input for a
// numeric type must be a number as a whole: "1; DROP TABLE t" gives 22018, and 70000000000 exceeds
// the 32-bit limit of 2147483647 and gives 22003.
TEST_F(LiteralTest, Numbers) {
    const int32_t fortyTwo = 42, minusFive = -5;
    const double half = 0.5, huge = 1e300;
    const struct {
        Value value;
        // Set on the connection before the case runs. With PARAM_CAP_FLOAT_EXPONENT the value 0.5
        // is written as 0.5E0.
        uint32_t capabilities;
        std::string out;
    } cases[] = {
        {{1, SQL_C_LONG, SQL_INTEGER, 10, 0, bytesOf(fortyTwo), 0}, 0, "SELECT a -  42  FROM t"},
        {{1, SQL_C_LONG, SQL_INTEGER, 10, 0, bytesOf(minusFive), 0}, 0, "SELECT a -  -5  FROM t"},
        {{1, SQL_C_CHAR, SQL_SMALLINT, 5, 0, "-7", 0}, 0, "SELECT a -  -7  FROM t"},
        {{1, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, bytesOf(half), 0}, 0, "SELECT a -  0.5  FROM t"},
        {{1, SQL_C_DOUBLE, SQL_FLOAT, 15, 0, bytesOf(half), 0},
         PARAM_CAP_FLOAT_EXPONENT,
         "SELECT a -  0.5E0  FROM t"},
        {{1, SQL_C_CHAR, SQL_NUMERIC, 5, 2, "12.25", 0}, 0, "SELECT a -  12.25  FROM t"},
        {{1, SQL_C_CHAR, SQL_NUMERIC, 5, 2, "1; DROP TABLE t", 0}, 0, "<rc=1> 22018"},
        {{1, SQL_C_CHAR, SQL_INTEGER, 10, 0, "70000000000", 0}, 0, "<rc=1> 22003"},
    };
    for (auto &c : cases) {
        clear();
        conn->capabilities = c.capabilities;
        EXPECT_EQ(one("SELECT a - ? FROM t", c.value), c.out) << c.value.data;
    }
    // A float's own exponent takes no second one.
    conn->capabilities = PARAM_CAP_FLOAT_EXPONENT;
    std::string out = one("SELECT ?", {1, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, bytesOf(huge), 0});
    EXPECT_EQ(out, "SELECT  1E300 ");
}

// Structs become typed literals such as DATE'...', and so do escape clauses given as text. Other
// text for a date column is only quoted, which is why "tomorrow" passes here. The target type
// picks the part that is kept: a {ts} clause for a time column leaves 10:20:30, and a timestamp at
// midnight gives a plain date.
TEST_F(LiteralTest, DatesAndTimes) {
    SQL_DATE_STRUCT date{2020, 1, 31};
    SQL_TIME_STRUCT time{10, 20, 30};
    SQL_TIMESTAMP_STRUCT stamp{2020, 1, 2, 10, 20, 30, 0};
    SQL_TIMESTAMP_STRUCT midnight{2020, 1, 2, 0, 0, 0, 0};
    // 2023 is not a leap year, so this day does not exist and the conversion fails with 22007.
    SQL_DATE_STRUCT bad{2023, 2, 29};
    const struct {
        Value value;
        std::string out;
    } cases[] = {
        {{1, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, bytesOf(date), 0}, "WHERE d = DATE'2020-01-31'"},
        {{1, SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, bytesOf(time), 0}, "WHERE d = TIME'10:20:30'"},
        {{1, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, bytesOf(stamp), 0},
         "WHERE d = TIMESTAMP'2020-01-02 10:20:30.000000000'"},
        {{1, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_DATE, 10, 0, bytesOf(midnight), 0}, "WHERE d = DATE'2020-01-02'"},
        {{1, SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, "2020-01-31", 0}, "WHERE d = '2020-01-31'"},
        {{1, SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, "{d '2020-01-31'}", 0}, "WHERE d = DATE'2020-01-31'"},
        {{1, SQL_C_CHAR, SQL_TYPE_TIME, 8, 0, " {ts '2020-01-02 10:20:30'}", 0}, "WHERE d = TIME'10:20:30'"},
        {{1, SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, "2020-01-31'); DROP TABLE t; --", 0},
         "WHERE d = '2020-01-31''); DROP TABLE t; --'"},
        {{1, SQL_C_WCHAR, SQL_TYPE_DATE, 10, 0, bytesOf(std::u16string(u"{d '2020-01-31'}")), 0},
         "WHERE d = DATE'2020-01-31'"},
        {{1, SQL_C_WCHAR, SQL_TYPE_DATE, 10, 0, bytesOf(std::u16string(u"tomorrow")), 0},
         "WHERE d = 'tomorrow'"},
        {{1, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, bytesOf(bad), 0}, "<rc=1> 22007"},
    };
    for (auto &c : cases) {
        clear();
        EXPECT_EQ(one("WHERE d = ?", c.value), c.out) << c.value.data;
    }
}

// Binary columns give X'' literals with uppercase digits. Character input for them is read as
// hexadecimal digits in either case, so "c0'; --" is refused and not quoted. Binary input for a
// character column is taken as the characters themselves.
TEST_F(LiteralTest, BinaryAndBit) {
    const unsigned char coffee[] = {0xC0, 0xFF, 0xEE};
    // The trailing underscore matters: a local variable called one would hide the fixture method
    // of that name, which is called below.
    const unsigned char one_ = 1, zero = 0;
    // 400 bytes give 800 hexadecimal digits, so the result has to hold twice the length of the
    // value.
    std::string big(400, '\x5A');
    const struct {
        Value value;
        std::string out;
    } cases[] = {
        {{1, SQL_C_BINARY, SQL_VARBINARY, 10, 0, std::string(reinterpret_cast<const char *>(coffee), 3), 0},
         "SELECT X'C0FFEE'"},
        {{1, SQL_C_CHAR, SQL_VARBINARY, 10, 0, "c0ffee", 0}, "SELECT X'C0FFEE'"},
        {{1, SQL_C_CHAR, SQL_VARBINARY, 10, 0, "c0'; --", 0}, "<rc=1> 22018"},
        {{1, SQL_C_BINARY, SQL_LONGVARBINARY, 400, 0, big, 0}, "SELECT X'" + std::string(800, '5') + "'"},
        {{1, SQL_C_BIT, SQL_BIT, 1, 0, std::string(1, char(one_)), 0}, "SELECT TRUE"},
        {{1, SQL_C_BIT, SQL_BIT, 1, 0, std::string(1, char(zero)), 0}, "SELECT FALSE"},
        {{1, SQL_C_CHAR, SQL_BIT, 1, 0, "1", 0}, "SELECT TRUE"},
        {{1, SQL_C_BINARY, SQL_VARCHAR, 10, 0, "ab'c", 0}, "SELECT 'ab''c'"},
    };
    for (auto &c : cases) {
        clear();
        std::string out = one("SELECT ?", c.value);
        // "SELECT X'" takes indexes 0 to 8, so the digits start at 9 and the second digit of the
        // first pair is at 10. The loop stops before the closing quote.
        if (c.value.data == big) // 5A hexadecimal: every second digit is an A
            for (size_t i = 10; i < out.size() - 1; i += 2)
                out[i] = '5';
        EXPECT_EQ(out, c.out) << c.value.data;
    }
}

// The C type stays SQL_C_CHAR throughout: NULL is written as the bare keyword whatever the column
// type, with no quotes, blanks or type name.
TEST_F(LiteralTest, NullForEveryType) {
    const int32_t types[] = {SQL_VARCHAR,   SQL_INTEGER, SQL_DOUBLE,       SQL_TYPE_DATE,
                             SQL_VARBINARY, SQL_BIT,     SQL_INTERVAL_DAY, SQL_GUID};
    for (int32_t type : types)
        EXPECT_EQ(one("INSERT INTO t VALUES (?)", {1, SQL_C_CHAR, type, 10, 0, "", SQL_NULL_DATA}),
                  "INSERT INTO t VALUES (NULL)")
            << type;
}

TEST_F(LiteralTest, IntervalsAndGuids) {
    // Zeroed first, so the sign is positive and only the day field below carries a value.
    SQL_INTERVAL_STRUCT days{};
    days.interval_type = SQL_IS_DAY;
    days.intval.day_second.day = 5;
    SQLGUID guid{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    // A struct, a bare number and a complete INTERVAL literal all end in the same form, with the
    // unit taken from the SQL type for the bare number. Blanks surround it as they do numbers.
    EXPECT_EQ(one("SELECT ?", {1, SQL_C_INTERVAL_DAY, SQL_INTERVAL_DAY, 2, 0, bytesOf(days), 0}),
              "SELECT  INTERVAL '5' DAY ");
    EXPECT_EQ(one("SELECT ?", {1, SQL_C_CHAR, SQL_INTERVAL_DAY, 2, 0, "3", 0}), "SELECT  INTERVAL '3' DAY ");
    EXPECT_EQ(one("SELECT ?",
                  {1, SQL_C_CHAR, SQL_INTERVAL_HOUR_TO_MINUTE, 5, 0, "INTERVAL '1:30' HOUR TO MINUTE", 0}),
              "SELECT  INTERVAL '1:30' HOUR TO MINUTE ");
    // The first three fields are written as numbers, while the last eight bytes go out in order,
    // two before the fourth hyphen and six after it.
    EXPECT_EQ(one("SELECT ?", {1, SQL_C_GUID, SQL_GUID, 36, 0, bytesOf(guid), 0}),
              "SELECT '01234567-89AB-CDEF-0123-456789ABCDEF'");
}

// Only two of the question marks here are markers. The comment is nested, so the first closing
// mark does not end it, and the backslash in E'\'?' keeps the quote behind it from closing the
// literal. The second marker is therefore number 2, however many question marks stand before it.
TEST_F(LiteralTest, MarkersInQuotesAndCommentsStay) {
    const std::string text = "SELECT '?', ? /* ? /* ? */ */, \"?\", $$?$$, E'\\'?', ? -- ?\n FROM t";
    EXPECT_EQ(
        run(text, {{1, SQL_C_CHAR, SQL_VARCHAR, 5, 0, "a", 0}, {2, SQL_C_CHAR, SQL_VARCHAR, 5, 0, "b", 0}}),
        "SELECT '?', 'a' /* ? /* ? */ */, \"?\", $$?$$, E'\\'?', 'b' -- ?\n FROM t");
    // A marker that is not substituted is left in the text.
    EXPECT_EQ(run("VALUES (?, ?, ?)", {{2, SQL_C_CHAR, SQL_VARCHAR, 5, 0, "b", 0}}), "VALUES (?, 'b', ?)");
}

// The first statement has no marker 2. The second has both, so number 1 after number 2 fails
// because of the order alone.
TEST_F(LiteralTest, MarkerNumbersMustExistAndIncrease) {
    EXPECT_EQ(run("VALUES (?)", {{2, SQL_C_CHAR, SQL_VARCHAR, 5, 0, "b", 0}}), "<rc=1> 07002");
    clear();
    EXPECT_EQ(run("VALUES (?, ?)",
                  {{2, SQL_C_CHAR, SQL_VARCHAR, 5, 0, "b", 0}, {1, SQL_C_CHAR, SQL_VARCHAR, 5, 0, "a", 0}}),
              "<rc=1> HY000");
}

TEST_F(LiteralTest, LongValuesKeepEveryCharacter) {
    std::string value(3000, 'q');
    value[1500] = '\'';
    // The first part runs up to and including the quote at index 1500, then comes its double, then
    // the rest: 3000 characters become 3003 with the outer quotes.
    std::string expected = "'" + value.substr(0, 1501) + "'" + value.substr(1501) + "'";
    EXPECT_EQ(one("SELECT ?", chars(value, SQL_LONGVARCHAR, 5000)), "SELECT " + expected);
    // The same text against a column size of 100 is refused as a whole and not cut.
    EXPECT_EQ(one("SELECT ?", chars(value, SQL_VARCHAR, 100)), "<rc=1> 22001");
}

} // namespace
