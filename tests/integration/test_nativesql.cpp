// SQLNativeSqlW through the Driver Manager on a connected handle: escape clauses come back as the
// server's SQL, a malformed clause fails with 42000, and a short buffer reports 01004.
#include "odbcharness.h"

#include <gtest/gtest.h>

using namespace gptest;

namespace {

// Sends SQL text through SQLNativeSqlW and compares the translated text, the return code and the
// diagnostic state. SetUp connects first, and a fatal failure there keeps the test body from
// running. The tests then go through native(), which converts to and from UTF-16.
class NativeSql : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(conn.ok());
        SQLRETURN rc = conn.driverConnect(md5ConnectionString());
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << all(diagnostics(SQL_HANDLE_DBC, conn.dbc()));
    }
    void TearDown() override { SQLDisconnect(conn.dbc()); }
    // The room is in characters, not bytes, and must not exceed the 512 of the local buffer. On an
    // error out keeps its old value, while length is filled in whatever the result.
    SQLRETURN native(const std::string &sql, std::string *out, SQLINTEGER room = 512,
                     SQLINTEGER *length = nullptr) {
        std::u16string in = toU16(sql);
        SQLWCHAR buffer[512] = {};
        SQLINTEGER n = 0;
        SQLRETURN rc = SQLNativeSqlW(conn.dbc(), w(in), SQL_NTS, buffer, room, &n);
        if (SQL_SUCCEEDED(rc))
            *out = toUtf8(buffer);
        if (length)
            *length = n;
        return rc;
    }
    Connection conn;
};

TEST_F(NativeSql, EscapesBecomeServerSql) {
    // A translated clause starts with a blank where its brace stood, hence the double blanks.
    // Braces inside a literal or a comment stay as they are.
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"SELECT {fn UCASE(name)}, {d '2020-01-31'} FROM t WHERE id = ?",
         "SELECT  UPPER(name),  DATE'2020-01-31' FROM t WHERE id = ?"},
        {"{call proc(?)}", " SELECT * FROM proc(?)"},
        {"{? = call proc(?)}", " SELECT * FROM ?,proc(?)"},
        {"SELECT '{d x}' -- {fn y}\n", "SELECT '{d x}' -- {fn y}\n"},
        {"SELECT {fn CONVERT(a, SQL_INTEGER)} FROM {oj t LEFT OUTER JOIN u ON t.a = u.a}",
         "SELECT  a::integer FROM  t LEFT OUTER JOIN u ON t.a = u.a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        std::string out;
        ASSERT_EQ(native(c.in, &out), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_DBC, conn.dbc()));
        EXPECT_EQ(out, c.out);
    }
}

TEST_F(NativeSql, MalformedClauseAndShortBuffer) {
    std::string out;
    // The month lacks its leading zero, which is enough to make the date clause malformed.
    EXPECT_EQ(native("SELECT {d '2020-1-31'}", &out), SQL_ERROR);
    auto recs = diagnostics(SQL_HANDLE_DBC, conn.dbc());
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs[0].state, "42000") << recs[0].text;

    SQLINTEGER length = 0;
    // Room for 8 characters holds 7 and the terminator, exactly "SELECT ". The length still
    // reports the full translation, 22 characters.
    EXPECT_EQ(native("SELECT {fn NOW()}", &out, 8, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(out, "SELECT ");
    EXPECT_EQ(length, SQLINTEGER(std::string("SELECT  localtimestamp").size()));
    recs = diagnostics(SQL_HANDLE_DBC, conn.dbc());
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs[0].state, "01004");
}

} // namespace
