// What the connect reads from the server: encodings, version numbers, the product check, and the
// transaction texts it sends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dbsqlserver.h"
#include "dbsqltran.h"

namespace {

// Runs tables of literal inputs through the lookups and parsers used while connecting, with no
// channel or socket involved, and checks the answers for unknown input as well. Expected version
// numbers are packed here as four 16-bit fields with the first one highest, so v(4, 3, 8, 1) is
// 0x0004000300080001 and packed numbers compare in version order. A field must not exceed 0xFFFF,
// since it would spill into its neighbour.
uint64_t v(uint64_t a, uint64_t b, uint64_t c, uint64_t d) { return (a << 48) | (b << 32) | (c << 16) | d; }

struct EncodingCase {
    const char *name;
    int64_t code;
};

TEST(EncodingTable, NamesGiveTheirCodePages) {
    // Several names may share a code, as WIN1252 and SQL_ASCII share 2252, so a code does not
    // determine the name it came from.
    const EncodingCase cases[] = {
        {"UTF8", 106},          {"LATIN1", 4},       {"LATIN5", 12},    {"LATIN6", 13},
        {"LATIN7", 109},        {"LATIN8", 110},     {"LATIN9", 111},   {"LATIN10", 112},
        {"KOI8R", 2084},        {"EUC_JP", 18},      {"WIN1252", 2252}, {"SQL_ASCII", 2252},
        {"WIN874", 2000000038}, {"UHC", 2000000036}, {"GB18030", 114},  {"ISO_8859_8", 11},
    };
    for (const EncodingCase &c : cases)
        EXPECT_EQ(encodingCodeForName(c.name), c.code) << c.name;
    // Exact, case-sensitive names only.
    EXPECT_EQ(encodingCodeForName("utf8"), 0);
    // An unknown name and a null pointer both give 0, so 0 has to stay free as a code.
    EXPECT_EQ(encodingCodeForName("KIO8"), 0);
    EXPECT_EQ(encodingCodeForName(nullptr), 0);
    EXPECT_NE(encodingCodeForName("EUC_TW"), encodingCodeForName("BIG5"));
    EXPECT_NE(encodingCodeForName("JOHAB"), encodingCodeForName("UHC"));
}

TEST(EncodingTable, CodePagesGiveTheirFirstName) {
    // Two names have the code 2252 and the table's first one wins. That is also why the loop below
    // compares codes and not names.
    EXPECT_STREQ(encodingNameForCode(2252), "SQL_ASCII");
    EXPECT_STREQ(encodingNameForCode(2026), "BIG5");
    EXPECT_STREQ(encodingNameForCode(13), "LATIN6");
    EXPECT_STREQ(encodingNameForCode(112), "LATIN10");
    EXPECT_STREQ(encodingNameForCode(10), "ISO_8859_7");
    EXPECT_STREQ(encodingNameForCode(12), "LATIN5");
    EXPECT_STREQ(encodingNameForCode(106), "UTF8");
    EXPECT_EQ(encodingNameForCode(1014), nullptr);
    // Every row's name leads back to a row with the same code.
    for (const DbSqlEncoding &e : kDbSqlEncodings)
        EXPECT_EQ(encodingCodeForName(encodingNameForCode(e.codePage)), e.codePage) << e.name;
}

TEST(ClientEncoding, ApplicationPageOnlyWhenTheServerUsesIt) {
    // The application's page comes first and the server's second. When they differ the result is
    // 106, UTF-8, in both cases here.
    EXPECT_EQ(chooseClientCodePage(2252, 2252), 2252);
    EXPECT_EQ(chooseClientCodePage(2252, 106), 106);
    EXPECT_EQ(chooseClientCodePage(1014, 106), 106); // a UTF-16 application works in UTF-8
}

struct VersionCase {
    const char *text;
    uint64_t number;
    int count;
};

TEST(VersionNumber, LeadingDigitsOfEachField) {
    const VersionCase cases[] = {
        {"4.3.8.1 build 1", v(4, 3, 8, 1), 4},
        {"15.14 (Debian 15.14-1.pgdg120+1)", v(15, 14, 0, 0), 2},
        {"9.4.26", v(9, 4, 26, 0), 3},
        {"6.26.4 build commit:3fa4ae4a0d8", v(6, 26, 4, 0), 3},
        {"1.2.3.4.5", v(1, 2, 3, 4), 4},
        {"16beta1", v(16, 0, 0, 0), 1},
        {"8 3 2", v(8, 3, 2, 0), 3}, // blanks separate only without a point
        {"1.", v(1, 0, 0, 0), 1},
        {"x1.2", 0, 0},
        {"", 0, 0},
        {"99999.1", v(0xFFFF, 1, 0, 0), 2},
    };
    for (const VersionCase &c : cases) {
        // Starts at 1, so the cases that expect 0 show that the number is written even when no
        // field is found.
        uint64_t n = 1;
        // The count tells a missing field from a zero one: "9.4.26" gives 3 although the fourth
        // field is 0. 99999 is held at 0xFFFF and does not overflow into the next field.
        EXPECT_EQ(parseVersionNumber(c.text, std::strlen(c.text), &n), c.count) << c.text;
        EXPECT_EQ(n, c.number) << c.text;
    }
}

struct ProductCase {
    const char *text;
    DbSqlProduct product;
    const char *productVersion;
};

TEST(ServerProduct, VersionTextsAreClassified) {
    // Order matters where a text names several products: HAWQ and EnterpriseDB each win over
    // Greenplum. The version runs up to the closing parenthesis, and without one it is cut at 15
    // characters, giving "5.0.0 without p".
    const ProductCase cases[] = {
        {"PostgreSQL 9.4.26 (Greenplum Database 6.26.4 build commit:3fa4) on x86_64", kProductGreenplum,
         "6.26.4 build commit:3fa4"},
        {"PostgreSQL 8.2.15 (Greenplum Database 4.3.8.1 build 1) on x86_64", kProductGreenplum,
         "4.3.8.1 build 1"},
        {"PostgreSQL 8.4 (HAWQ 2.4.0.0 build dev) on x86_64", kProductHawq, "2.4.0.0 build dev"},
        {"PostgreSQL 9.4 (Greenplum HAWQ 1.2)", kProductHawq, "1.2"},
        {"Greenplum Database 5.0.0 without parenthesis at all", kProductGreenplum, "5.0.0 without p"},
        {"Greenplum", kProductGreenplum, ""},
        {"EnterpriseDB 9.5.0.5 on x86_64 (Greenplum)", kProductEnterpriseDb, nullptr},
        {"PostgreSQL 15.14 (Debian 15.14-1.pgdg120+1) on x86_64-pc-linux-gnu", kProductUnknown, nullptr},
    };
    for (const ProductCase &c : cases) {
        const char *p = nullptr;
        XUSIZE_T n = 99;
        EXPECT_EQ(classifyServerVersion(c.text, std::strlen(c.text), &p, &n), c.product) << c.text;
        // A null productVersion means that no version pointer may be set. Otherwise the text is
        // compared using the returned length.
        if (c.productVersion)
            EXPECT_EQ(std::string(p, n), c.productVersion) << c.text;
        else
            EXPECT_EQ(p, nullptr);
    }
}

TEST(TransactionTexts, CommandsAndIsolationLevels) {
    EXPECT_STREQ(transactionCommandText(kTxnBegin), "BEGIN");
    EXPECT_STREQ(transactionCommandText(kTxnCommit), "COMMIT");
    EXPECT_STREQ(transactionCommandText(kTxnRollback), "ROLLBACK");
    // A value outside the three commands falls back to ROLLBACK, not to COMMIT.
    EXPECT_STREQ(transactionCommandText(3), "ROLLBACK");
    const struct {
        uint32_t level;
        const char *words;
    } levels[] = {
        {1, "READ UNCOMMITTED"}, {2, "READ COMMITTED"}, {4, "REPEATABLE READ"}, {8, "SERIALIZABLE"}};
    for (const auto &l : levels)
        EXPECT_EQ(std::string(isolationLevelText(l.level)),
                  std::string("SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL ") + l.words);
    // Levels are single bits, so a combination such as 3, an unknown bit such as 16 and 0 all give
    // no text.
    EXPECT_EQ(isolationLevelText(0), nullptr);
    EXPECT_EQ(isolationLevelText(3), nullptr);
    EXPECT_EQ(isolationLevelText(16), nullptr);
}

} // namespace
