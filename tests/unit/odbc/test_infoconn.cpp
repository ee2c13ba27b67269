// SQLGetInfoW: the default table, answers before a physical connection, the chained driver table,
// derived and adjusted answers, ANSI applications and truncation.
#include "optiontest.h"

#include "baseinfo.h"
#include "ucnvconv.h"

#include <cstring>

using namespace opttest;

namespace {

// A driver table as the Greenplum layer would give: a few fixed rows, SQL_SCROLL_CONCURRENCY absent.
const InfoEntry kDriverRows[] = {
    {SQL_IDENTIFIER_QUOTE_CHAR, reinterpret_cast<intptr_t>(u"\""), kInfoText},
    {SQL_MAX_CATALOG_NAME_LEN, 0, kInfoUShort},
    {SQL_MULT_RESULT_SETS, reinterpret_cast<intptr_t>(u"Y"), kInfoText},
    {SQL_TXN_ISOLATION_OPTION, 15, kInfoMask},
    {SQL_KEYWORDS, reinterpret_cast<intptr_t>(u"DISTRIBUTED,PARTITION"), kInfoText},
};
// The row count is computed from the array, so a row can be added without touching it. The rows
// run in ascending order of type, like those of the default table, and should stay so.
const InfoTable kDriverTable = {int16_t(sizeof kDriverRows / sizeof kDriverRows[0]), nullptr, kDriverRows};

// Collects the states in report order. Record numbers start at 1, as in SQLGetDiagRecW, and the
// number of records comes from the reported count.
std::vector<std::string> statesOf(BaseErrorList *list) {
    std::vector<std::string> out;
    for (int64_t i = 1; i <= list->reportedCount(); ++i) {
        char16_t state[6];
        list->recordAt(i)->reportedSqlState(state);
        out.push_back(odbctest::narrow(state));
    }
    return out;
}

TEST(InfoTables, DefaultTableIsSortedAndComplete) {
    const InfoTable *t = defaultInfoTable();
    ASSERT_GT(t->count, 170);
    // The comparison is strict, so it rules out duplicate types as well as wrong order. The loops
    // below then look up each row by its type.
    for (int i = 1; i < t->count; ++i)
        EXPECT_LT(t->rows[i - 1].type, t->rows[i].type) << i;
    // Every row is found by the search, and a type between rows is not.
    for (int i = 0; i < t->count; ++i) {
        int64_t v = 0;
        int32_t k = 0;
        // With no driver table the search goes straight to the default table.
        findInfoEntry(nullptr, t->rows[i].type, &v, &k);
        EXPECT_EQ(k, t->rows[i].kind);
    }
    int64_t v = 0;
    int32_t k = 0;
    // Type 2 lies within the range of the table but has no row, which checks that the search
    // misses cleanly and does not settle on a neighbour.
    findInfoEntry(nullptr, 2, &v, &k);
    EXPECT_EQ(k, kInfoNotFound);
}

TEST(InfoTables, ChainAnswersFromTheFirstTableThatHasTheType) {
    int64_t v = 0;
    int32_t k = 0;
    findInfoEntry(&kDriverTable, SQL_IDENTIFIER_QUOTE_CHAR, &v, &k);
    // For text rows the value is a pointer carried in an integer, and infoText turns it back into
    // a string.
    EXPECT_EQ(odbctest::narrow(infoText(v)), "\"");
    findInfoEntry(&kDriverTable, SQL_ROW_UPDATES, &v, &k); // only in the default table
    EXPECT_EQ(odbctest::narrow(infoText(v)), "N");
}

class ShellInfo : public OptionTest {};

TEST_F(ShellInfo, AnswersBeforeConnectFromTheDefaultTable) {
    struct Case {
        SQLUSMALLINT type;
        SQLSMALLINT bufferLength;
        SQLRETURN rc;
        SQLSMALLINT length;
        const char *text; // null: a number
        // Compared only when `text` is null. The expected length, 4 or 2, then selects how many
        // bytes of the answer are read.
        uint32_t number;
    } cases[] = {
        {SQL_FETCH_DIRECTION, 4, SQL_SUCCESS, 4, nullptr, 1},
        {SQL_TXN_CAPABLE, 2, SQL_SUCCESS, 2, nullptr, 1},
        {SQL_ROW_UPDATES, 20, SQL_SUCCESS, 2, "N", 0},
        {SQL_DRIVER_ODBC_VER, 20, SQL_SUCCESS, 10, "03.52", 0},
        {SQL_DRIVER_ODBC_VER, 6, SQL_SUCCESS_WITH_INFO, 10, "03", 0},
        {SQL_DBMS_NAME, 40, SQL_SUCCESS, 18, "Greenplum", 0},
        {9999, 20, SQL_SUCCESS, 0, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        char buffer[64];
        // The fill shows how far an answer reaches: after a 16-bit number the third byte must
        // still be 0x7F.
        memset(buffer, 0x7F, sizeof buffer);
        SQLSMALLINT length = -1;
        // An unknown type such as 9999 succeeds here with an empty text and length 0. On the
        // physical connection the same type is an error with HYC00.
        EXPECT_EQ(shell->getInfo(c.type, buffer, c.bufferLength, &length), c.rc);
        EXPECT_EQ(length, c.length);
        if (c.text) {
            EXPECT_EQ(odbctest::narrow(reinterpret_cast<char16_t *>(buffer)), c.text);
        } else if (c.length == 4) {
            uint32_t v;
            memcpy(&v, buffer, 4);
            EXPECT_EQ(v, c.number);
        } else {
            uint16_t v;
            memcpy(&v, buffer, 2);
            EXPECT_EQ(v, c.number);
            EXPECT_EQ(buffer[2], 0x7F) << "a 16-bit answer writes two bytes";
        }
        if (c.rc == SQL_SUCCESS_WITH_INFO) {
            // For the version text in 6 bytes, two characters and the terminator fit. The list
            // must hold the truncation warning and nothing left from earlier cases.
            EXPECT_EQ(statesOf(&shell->errorList), std::vector<std::string>{"01004"});
        }
    }
}

class ConnInfo : public OptionTest {
protected:
    void SetUp() override {
        OptionTest::SetUp();
        // The base SetUp has to run first, because it makes the connection this assignment needs.
        // From then on the driver rows are asked before the default ones.
        conn->infoTable = &kDriverTable;
    }
    // The default length of 200 is the full size of the buffer in bytes, 100 units. The reported
    // length is kept in `lastLength` for tests that check it.
    std::string text(SQLUSMALLINT type, SQLSMALLINT bufferLength = 200, SQLRETURN expect = SQL_SUCCESS) {
        char16_t buffer[100] = {};
        SQLSMALLINT length = -1;
        EXPECT_EQ(conn->getInfo(type, buffer, bufferLength, &length), expect) << type;
        lastLength = length;
        return odbctest::narrow(buffer);
    }
    uint32_t number(SQLUSMALLINT type, SQLSMALLINT expectLength) {
        uint32_t v = 0;
        SQLSMALLINT length = -1;
        EXPECT_EQ(conn->getInfo(type, &v, 4, &length), SQL_SUCCESS) << type;
        EXPECT_EQ(length, expectLength) << type;
        // A 16-bit answer fills just two of the four bytes, so only that part of the variable is
        // compared.
        return expectLength == 2 ? uint16_t(v) : v;
    }
    SQLSMALLINT lastLength = 0;
};

TEST_F(ConnInfo, DerivedAndAdjustedAnswers) {
    // The checks in this test build on one another: flags set with |= stay on for the rest of it,
    // while each plain assignment to a workaround field replaces the bits set before.
    EXPECT_EQ(number(SQL_SCROLL_CONCURRENCY, 4), 9u) << "driver table lacks it: 9, not the default row";
    EXPECT_EQ(number(SQL_MAX_CATALOG_NAME_LEN, 2), 0u);
    EXPECT_EQ(text(SQL_CATALOG_NAME), "N");
    EXPECT_EQ(text(SQL_CATALOG_TERM), "") << "no catalogs: empty term";
    conn->flags1 |= BaseConnection::kUseLongQualifiers;
    // The driver row says 0, but the flag for long qualifiers overrides it with 254 and turns the
    // catalog name answer to "Y".
    EXPECT_EQ(number(SQL_MAX_CATALOG_NAME_LEN, 2), 254u);
    EXPECT_EQ(text(SQL_CATALOG_NAME), "Y");
    conn->workarounds = 2;
    EXPECT_EQ(number(SQL_MAX_CATALOG_NAME_LEN, 2), 0u) << "WORKAROUNDS bit 1 wins";
    conn->workarounds = 0;
    EXPECT_EQ(text(1011), "DISTRIBUTED,PARTITION") << "1011 is SQL_KEYWORDS";
    EXPECT_EQ(text(SQL_IDENTIFIER_QUOTE_CHAR), "\"");
    conn->workarounds2 = 1;
    // Bit 0 of the second workaround field replaces the quote character of the driver row. One
    // character makes the length 2 bytes.
    EXPECT_EQ(text(SQL_IDENTIFIER_QUOTE_CHAR), "`");
    EXPECT_EQ(lastLength, 2);
    conn->workarounds2 = 1u << 10;
    // The driver row says "Y", so the "N" comes from bit 10 alone.
    EXPECT_EQ(text(SQL_MULT_RESULT_SETS), "N");
    conn->threadMode = kThreadPerDriver;
    EXPECT_EQ(number(1028, 2), 2u);
    EXPECT_EQ(number(SQL_QUOTED_IDENTIFIER_CASE, 2), 3u) << "quote character is not a blank";
    conn->flags2 |= BaseConnection::kStaticCursor;
    EXPECT_EQ(number(SQL_SCROLL_OPTIONS, 4), uint32_t(SQL_SO_FORWARD_ONLY | SQL_SO_STATIC));
    conn->workarounds = 1u << 8;
    EXPECT_EQ(number(SQL_MAX_DRIVER_CONNECTIONS, 2), 0u) << "0 becomes 1 internally, reported back as 0";
}

TEST_F(ConnInfo, UserNameIsRevealedFromTheProtectedBuffer) {
    ASSERT_EQ(conn->setUserId(u"gpadmin", SQL_NTS), 0);
    EXPECT_EQ(text(SQL_USER_NAME), "gpadmin");
    EXPECT_EQ(lastLength, 14);
}

TEST_F(ConnInfo, TruncationAndErrors) {
    // Eight bytes hold three characters and a terminator. The whole text has 21 characters, hence
    // the 42 bytes reported.
    EXPECT_EQ(text(SQL_KEYWORDS, 8, SQL_SUCCESS_WITH_INFO), "DIS");
    EXPECT_EQ(lastLength, 42) << "the full length in bytes";
    EXPECT_EQ(statesOf(conn->getErrorList()), std::vector<std::string>{"01004"});
    char16_t buffer[8];
    EXPECT_EQ(conn->getInfo(9999, buffer, sizeof buffer, nullptr), SQL_ERROR);
    // Exactly one state is expected after each call, so this also shows that the record of the
    // previous call is gone.
    EXPECT_EQ(statesOf(conn->getErrorList()), std::vector<std::string>{"HYC00"});
    EXPECT_EQ(conn->getInfo(SQL_KEYWORDS, buffer, -1, nullptr), SQL_ERROR);
    EXPECT_EQ(statesOf(conn->getErrorList()), std::vector<std::string>{"HY090"});
}

TEST_F(ConnInfo, LengthQueryAndOddBuffer) {
    SQLSMALLINT length = 0;
    EXPECT_EQ(conn->getInfo(SQL_KEYWORDS, nullptr, 0, &length), SQL_SUCCESS) << "a length query cuts nothing";
    EXPECT_EQ(length, 42);
    // Asking for the length alone must not post 01004, although no text was delivered.
    EXPECT_TRUE(statesOf(conn->getErrorList()).empty());
    EXPECT_EQ(text(SQL_KEYWORDS, 9, SQL_SUCCESS_WITH_INFO), "DIS") << "an odd last byte stays unused";
}

// The one UTF-16 writer of SQLGetInfoW, SQLGetConnectAttrW and SQLGetDiagFieldW.
TEST(PutWideText, CutsWholeUnitsAndWholeSurrogatePairs) {
    const char16_t text[] = u"a\U0001F600b"; // a, high, low, b
    // Ten bytes fit all four units and the terminator. Eight leave room for three units, a and the
    // whole pair. Six leave room for two, but the second would be half the pair, so only a is
    // kept. Three hold just the terminator, and one cannot hold even that.
    const struct {
        int64_t bufferLength;
        int cut;
        size_t kept; // units before the terminator; -1: only the first byte zeroed
        int firstByteOnly;
    } cases[] = {
        {10, 0, 4, 0}, {9, 1, 3, 0}, {8, 1, 3, 0}, {7, 1, 1, 0}, {6, 1, 1, 0},
        {5, 1, 1, 0},  {4, 1, 1, 0}, {3, 1, 0, 0}, {1, 1, 0, 1}, {0, 1, 0, 1},
    };
    for (const auto &c : cases) {
        char16_t buf[8];
        for (auto &u : buf)
            u = u'#';
        EXPECT_EQ(putWideText(text, 4, buf, c.bufferLength), c.cut) << c.bufferLength;
        // With a buffer but no bytes in it, the text counts as cut and the buffer is left alone. A
        // null buffer is a length query and does not count as cut.
        if (c.bufferLength == 0) {
            EXPECT_EQ(buf[0], u'#') << "nothing written";
            continue;
        }
        if (!c.firstByteOnly)
            EXPECT_EQ(std::u16string(buf), std::u16string(text, c.kept)) << c.bufferLength;
        else
            EXPECT_EQ(buf[0], u'#' & 0xFF00);
        EXPECT_EQ(buf[(c.bufferLength + 1) / 2], u'#') << "written past " << c.bufferLength;
    }
    EXPECT_EQ(putWideText(text, 4, nullptr, 0), 0);
    char16_t one = u'#';
    EXPECT_EQ(putWideText(u"", 0, &one, 1), 1) << "the terminator does not fit";
}

TEST_F(ConnInfo, AnsiApplicationGetsItsOwnTypesNarrow) {
    conn->flags2 |= BaseConnection::kAnsiApplication;
    conn->appCodePage = 106;
    conn->converterSet = new CodePageConverterSet;
    // The converter set must be ready before getInfo is called, because the narrow answers below
    // are converted to the application's code page.
    ASSERT_EQ(conn->converterSet->init(31), 0);
    char buffer[40] = {};
    SQLSMALLINT length = 0;
    ASSERT_EQ(conn->getInfo(1023, buffer, sizeof buffer, &length), SQL_SUCCESS);
    EXPECT_STREQ(buffer, "FOR UPDATE OF");
    // In the narrow form a character of this text is one byte, so 13 characters give 13, not 26,
    // and 4 bytes hold "FOR" with a one-byte terminator.
    EXPECT_EQ(length, 13);
    ASSERT_EQ(conn->getInfo(1023, buffer, 4, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(buffer, "FOR");
    ASSERT_EQ(conn->getInfo(1023, nullptr, 0, &length), SQL_SUCCESS) << "a length query cuts nothing";
    EXPECT_EQ(length, 13);
    char16_t wide[40] = {};
    ASSERT_EQ(conn->getInfo(SQL_DBMS_NAME, wide, sizeof wide, &length), SQL_SUCCESS);
    EXPECT_EQ(odbctest::narrow(wide), "Greenplum") << "the manager converts this type itself";
    EXPECT_EQ(length, 18);
}

// A driver text for an ANSI application, cut to its buffer: whole characters of its code page only.
const InfoEntry kWideRows[] = {{1024, reinterpret_cast<intptr_t>(u"a\u00e9\u20ac\U0001F600z"), kInfoText}};
const InfoTable kWideTable = {1, nullptr, kWideRows};

TEST_F(ConnInfo, AnsiTextIsCutOnACharacter) {
    // Replaces the table installed by SetUp, so that type 1024 gives a text with characters of one
    // to four bytes.
    conn->infoTable = &kWideTable;
    conn->flags2 |= BaseConnection::kAnsiApplication;
    conn->appCodePage = 106; // UTF-8: a 1, e-acute 2, euro 3, the pair 4, z 1 bytes
    conn->converterSet = new CodePageConverterSet;
    ASSERT_EQ(conn->converterSet->init(31), 0);
    // The whole text takes 1 + 2 + 3 + 4 + 1 = 11 bytes, so 12 is the exact fit. With 10 there is
    // room for 9, and the four-byte character would need 10, so the text ends after the euro sign
    // at 6. With 6 there is room for 5, and the euro sign would need 6, so it ends at 3.
    const struct {
        SQLSMALLINT bufferLength;
        SQLRETURN rc;
        const char *text;
    } cases[] = {
        {12, SQL_SUCCESS, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"},
        {11, SQL_SUCCESS_WITH_INFO, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {10, SQL_SUCCESS_WITH_INFO, "a\xC3\xA9\xE2\x82\xAC"},
        {7, SQL_SUCCESS_WITH_INFO, "a\xC3\xA9\xE2\x82\xAC"},
        {6, SQL_SUCCESS_WITH_INFO, "a\xC3\xA9"},
        {3, SQL_SUCCESS_WITH_INFO, "a"},
        {1, SQL_SUCCESS_WITH_INFO, ""},
    };
    for (const auto &c : cases) {
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        SQLSMALLINT length = 0;
        EXPECT_EQ(conn->getInfo(1024, buffer, c.bufferLength, &length), c.rc) << c.bufferLength;
        EXPECT_STREQ(buffer, c.text) << c.bufferLength;
        EXPECT_EQ(length, 11) << "the full length in bytes";
        // The byte just behind the stated size must keep its marker; the array is longer than the
        // largest case, so the index stays inside it.
        EXPECT_EQ(buffer[c.bufferLength], '#') << "written past " << c.bufferLength;
    }
}

} // namespace
