/*
 * Checks the lookups that turn code page names, legacy numbers and Windows numbers into one common
 * number and back into names, and the walk over a connection string that picks the application
 * code page and the DSN. Parameterised rows pin single answers, while the table tests loop over
 * the exported arrays to prove the strict order that the searches rely on and that rows lead back
 * to themselves. The parsing tests also pin who owns the DSN text and how far the walk may read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codepage.h"
#include "xumemory.h"

namespace {

// One name and the number it must give; a name that cannot be resolved, null included, expects
// CP_UNKNOWN_NAME.
struct NameCase {
    const char *name;
    int64_t number;
};

class CodePageFromName : public ::testing::TestWithParam<NameCase> {};

TEST_P(CodePageFromName, FindsNumber) { EXPECT_EQ(codePageFromName(GetParam().name), GetParam().number); }

// Case is ignored, but the rest must match in full: "UTF-8 " with a trailing blank and the prefix
// "UTF-" are both unknown. Short converter names are not derived from long ones, so
// "ibm-1025_P100-1995" gives 2000001025 while "ibm-1025" gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Names, CodePageFromName,
    ::testing::Values(NameCase{"UTF-8", 106}, NameCase{"utf-8", 106}, NameCase{"uTf-8", 106},
                      NameCase{"ibm-1375_P100-2007", 2101}, NameCase{"BOCU-1", 1020},
                      NameCase{"bocu-1", 1020}, NameCase{"Shift_JIS", 17}, NameCase{"SHIFT_JIS", 17},
                      NameCase{"windows-1252", 2252}, NameCase{"KS_C_5601", 2000000036},
                      NameCase{"windows-874", 2000000038},
                      // The preferred-name table wins over the alias table for IBM862.
                      NameCase{"IBM862", 2000000862}, NameCase{"ibm-862", 2000000862},
                      // A name standing twice in the converter table takes the smaller number.
                      NameCase{"UTF-16LE", 1014}, NameCase{"cpibm1140", 2091}, NameCase{"CPIBM1149", 2100},
                      NameCase{"ibm-1025_P100-1995", 2000001025}, NameCase{"ibm-13124_P100-1995", 2000013124},
                      NameCase{"ANSI_X3.4-1968", 3}, NameCase{"NF_Z_62-010_(1973)", 46},
                      // Converter names the alias table leaves out.
                      NameCase{"ibm-941_P13A-2001", CP_UNKNOWN_NAME}, NameCase{"ibm-1025", CP_UNKNOWN_NAME},
                      NameCase{"ibm-1388", CP_UNKNOWN_NAME}, NameCase{"ibm-300_P120-2006", CP_UNKNOWN_NAME},
                      NameCase{"no-such-charset", CP_UNKNOWN_NAME}, NameCase{"", CP_UNKNOWN_NAME},
                      NameCase{"UTF-8 ", CP_UNKNOWN_NAME}, NameCase{"UTF-", CP_UNKNOWN_NAME},
                      NameCase{nullptr, CP_UNKNOWN_NAME}));

// A strict less-than catches a row out of order and a repeated key alike. Either one could make a
// binary search miss a row or return an arbitrary one of two, so a new row must go in at its
// sorted place.
TEST(CodePageTables, NumberTablesAscendWithoutRepeats) {
    for (XUSIZE_T i = 1; i < kCodePageIcuNameCount; ++i)
        EXPECT_LT(kCodePageIcuNames[i - 1].number, kCodePageIcuNames[i].number) << i;
    for (XUSIZE_T i = 1; i < kCodePageMimeNameCount; ++i)
        EXPECT_LT(kCodePageMimeNames[i - 1].number, kCodePageMimeNames[i].number) << i;
    for (XUSIZE_T i = 1; i < kLegacyCodePageCount; ++i)
        EXPECT_LT(kLegacyCodePages[i - 1].key, kLegacyCodePages[i].key) << i;
    for (XUSIZE_T i = 1; i < kWindowsCodePageCount; ++i)
        EXPECT_LT(kWindowsCodePages[i - 1].key, kWindowsCodePages[i].key) << i;
}

// The order is that of compareNoCaseAscii, not of strcmp, so two names that differ only in case
// count as a repeat. Sorting these tables with a case-sensitive tool would break them.
TEST(CodePageTables, NameTablesAscendWithoutRepeats) {
    for (XUSIZE_T i = 1; i < kCharsetNameCount; ++i)
        EXPECT_LT(compareNoCaseAscii(kCharsetNames[i - 1].text, kCharsetNames[i].text), 0)
            << kCharsetNames[i].text;
    for (XUSIZE_T i = 1; i < kCodePageAliasCount; ++i)
        EXPECT_LT(compareNoCaseAscii(kCodePageAliases[i - 1].text, kCodePageAliases[i].text), 0)
            << kCodePageAliases[i].text;
}

// Every row must be reachable by the binary searches, not only the ones tested by name.
TEST(CodePageTables, EveryRowIsFound) {
    // EXPECT_EQ on C strings compares addresses, so the lookup has to hand back the table's own
    // text and not a copy with the same characters.
    for (XUSIZE_T i = 0; i < kCodePageIcuNameCount; ++i)
        EXPECT_EQ(codePageToIcuName(kCodePageIcuNames[i].number), kCodePageIcuNames[i].text);
    for (XUSIZE_T i = 0; i < kCodePageAliasCount; ++i) {
        // The alias row's own number is the right answer only when the preferred-name table lacks
        // that name. For IBM862 the preferred row gives 2000000862, and that replaces whatever the
        // alias row holds.
        int64_t expected = kCodePageAliases[i].number;
        // Left without a value on purpose of the lookup below: it is read only when
        // lookupTextToNumber reports a hit.
        int64_t preferred;
        if (lookupTextToNumber(kCharsetNames, kCharsetNameCount, kCodePageAliases[i].text, &preferred))
            expected = preferred;
        EXPECT_EQ(codePageFromName(kCodePageAliases[i].text), expected) << kCodePageAliases[i].text;
    }
    // These rows need no such correction, because the preferred table has the last word on its
    // names.
    for (XUSIZE_T i = 0; i < kCharsetNameCount; ++i)
        EXPECT_EQ(codePageFromName(kCharsetNames[i].text), kCharsetNames[i].number);
    for (XUSIZE_T i = 0; i < kLegacyCodePageCount; ++i)
        EXPECT_EQ(codePageFromLegacy(kLegacyCodePages[i].key), kLegacyCodePages[i].value);
    for (XUSIZE_T i = 0; i < kWindowsCodePageCount; ++i)
        EXPECT_EQ(codePageFromWindows(kWindowsCodePages[i].key), kWindowsCodePages[i].value);
}

// The loops above run up to these counts, so they would still pass if a row were dropped. Adding
// or removing a row means changing the number here too.
TEST(CodePageTables, RowCounts) {
    EXPECT_EQ(kCodePageIcuNameCount, 345u);
    EXPECT_EQ(kCharsetNameCount, 81u);
    EXPECT_EQ(kCodePageAliasCount, 350u);
    EXPECT_EQ(kCodePageMimeNameCount, 78u);
    EXPECT_EQ(kLegacyCodePageCount, 78u);
    EXPECT_EQ(kWindowsCodePageCount, 73u);
}

// Going from number to name and back need not return the same number: 1015 gives "UTF-16LE", but
// that name gives 1014. The null cases cover a gap between rows (107), the value 0, the two
// special constants and a number at the top of the range.
TEST(CodePageNames, IcuNames) {
    EXPECT_STREQ(codePageToIcuName(106), "UTF-8");
    EXPECT_STREQ(codePageToIcuName(1015), "UTF-16LE");
    EXPECT_STREQ(codePageToIcuName(3), "ANSI_X3.4-1968");
    EXPECT_STREQ(codePageToIcuName(2000013124), "ibm-13124_P100-1995");
    EXPECT_EQ(codePageToIcuName(CP_UNKNOWN_NAME), nullptr);
    EXPECT_EQ(codePageToIcuName(0), nullptr);
    EXPECT_EQ(codePageToIcuName(107), nullptr);
    EXPECT_EQ(codePageToIcuName(CP_NONE), nullptr);
    EXPECT_EQ(codePageToIcuName(INT64_MAX), nullptr);
}

// A number missing from the MIME table falls back to the converter name; null comes back only when
// that fails as well, as for 9999.
TEST(CodePageNames, MimeNames) {
    EXPECT_STREQ(codePageToMimeName(2000000939), "ibm-939"); // no MIME row: the converter name
    EXPECT_STREQ(codePageToMimeName(2252), "windows-1252");
    EXPECT_STREQ(codePageToMimeName(17), "Shift_JIS");
    EXPECT_STREQ(codePageToMimeName(2000000862), "IBM862");
    EXPECT_STREQ(codePageToMimeName(1020), "BOCU-1");
    EXPECT_EQ(codePageToMimeName(CP_UNKNOWN_NAME), nullptr);
    EXPECT_EQ(codePageToMimeName(9999), nullptr);
}

// A negative legacy key can be valid: -1 has a row and gives 1015, while -2 has none. Misses in
// both number tables give CP_NONE, unlike name lookups, which give CP_UNKNOWN_NAME. The two tables
// are separate key spaces, though 1252 leads to 2252 in both.
TEST(CodePageNames, LegacyAndWindowsNumbers) {
    EXPECT_EQ(codePageFromLegacy(-1), 1015);
    EXPECT_EQ(codePageFromLegacy(0), 3);
    EXPECT_EQ(codePageFromLegacy(5), 2027);
    EXPECT_EQ(codePageFromLegacy(1252), 2252);
    EXPECT_EQ(codePageFromLegacy(8), CP_NONE);
    EXPECT_EQ(codePageFromLegacy(-2), CP_NONE);
    EXPECT_EQ(codePageFromWindows(1200), 1014);
    EXPECT_EQ(codePageFromWindows(65001), 106);
    EXPECT_EQ(codePageFromWindows(437), 2011);
    EXPECT_EQ(codePageFromWindows(932), 2024);
    EXPECT_EQ(codePageFromWindows(1252), 2252);
    EXPECT_EQ(codePageFromWindows(12345), CP_NONE);
    EXPECT_EQ(codePageFromWindows(0), CP_NONE);
}

// A prefix sorts before the longer text. The '_' case fixes the direction of folding: '_' is 0x5F,
// below 'a' (0x61) but above 'A' (0x41), so folding to upper case instead would reverse the result
// and upset the sorted name tables.
TEST(CodePageNames, CompareNoCaseAscii) {
    EXPECT_EQ(compareNoCaseAscii("Big5", "big5"), 0);
    EXPECT_LT(compareNoCaseAscii("big", "big5"), 0);
    EXPECT_GT(compareNoCaseAscii("big5", "big"), 0);
    EXPECT_LT(compareNoCaseAscii("IBM_", "ibma"), 0); // '_' sorts before folded letters
    EXPECT_LT(compareNoCaseAscii("\xC4", "\xE4"), 0); // only A-Z are folded
}

// One connection string with the code page and DSN the walk must find. The expected number is
// already the common one, so a legacy value such as ACP=1252 stands here as 2252.
struct AppCodePageCase {
    const char16_t *text;
    int64_t expected;
    const char16_t *dsn; // expected DSN, or null
};

class ParseAppCodePage : public ::testing::TestWithParam<AppCodePageCase> {};

TEST_P(ParseAppCodePage, ResultAndDsn) {
    const AppCodePageCase &c = GetParam();
    std::u16string text(c.text);
    // Must start as null: a pointer that is already set is kept, and the DSN in the text would
    // then be ignored.
    char16_t *dsn = nullptr;
    EXPECT_EQ(parseAppCodePage(text.data(), text.size(), &dsn), c.expected);
    if (c.dsn) {
        // Stops the test here on a null pointer, since the next line builds a string from it.
        ASSERT_NE(dsn, nullptr);
        EXPECT_EQ(std::u16string(dsn), std::u16string(c.dsn));
    } else {
        EXPECT_EQ(dsn, nullptr);
    }
    // The DSN comes back as a separate block that the caller has to release with ramFree.
    ramFree(dsn);
    // The same walk without a DSN out gives the same code page.
    EXPECT_EQ(parseAppCodePage(text.data(), text.size(), nullptr), c.expected);
}

// IACP and IANAAppCodePage values are taken as they are and beat ACP and AppCodePage wherever they
// stand; the latter two go through the legacy table, so 5 becomes 2027. Among several ACP entries
// the last counts, even if it has no row: "ACP=1252;ACP=8" gives CP_NONE. For the DSN the first
// non-empty value counts. A value without digits gives 0 when something follows it, as in
// "IACP=;ACP=1", but "IACP=" at the end of the text gives CP_NONE. Too many digits stop at
// INT64_MAX.
INSTANTIATE_TEST_SUITE_P(
    ConnectionStrings, ParseAppCodePage,
    ::testing::Values(
        AppCodePageCase{u"", CP_NONE, nullptr}, AppCodePageCase{u"HOST=x;PORT=5432", CP_NONE, nullptr},
        AppCodePageCase{u"ACP=1252;IACP=106", 106, nullptr},
        AppCodePageCase{u"IACP=106;ACP=1252", 106, nullptr},
        AppCodePageCase{u"ACP=1252;IANAAppCodePage;X=1", CP_NONE, nullptr},
        AppCodePageCase{u"ACP=1252;IANAAppCodePage", CP_NONE, nullptr},
        AppCodePageCase{u"IANAAppCodePage=x", 0, nullptr}, AppCodePageCase{u"AppCodePage = 5", 2027, nullptr},
        AppCodePageCase{u"AppCodePage\t=\t5 ;Host=h", 2027, nullptr},
        AppCodePageCase{u"IACP=;ACP=1", 0, nullptr}, AppCodePageCase{u"iAcP=4", 4, nullptr},
        AppCodePageCase{u"IaNaApPcOdEpAgE=2252", 2252, nullptr}, AppCodePageCase{u"IAC", CP_NONE, nullptr},
        AppCodePageCase{u"IACP", CP_NONE, nullptr}, AppCodePageCase{u"IACP=", CP_NONE, nullptr},
        AppCodePageCase{u"IACP=-5", -5, nullptr}, AppCodePageCase{u"ACP=8", CP_NONE, nullptr},
        AppCodePageCase{u"ACP=1252;ACP=8", CP_NONE, nullptr},
        AppCodePageCase{u"ACP=8;ACP=1252", 2252, nullptr},
        AppCodePageCase{u"ACP=1252;Server=x", 2252, nullptr},
        AppCodePageCase{u"  IACP \u3000= 106", 106, nullptr},
        AppCodePageCase{u"\U0001F600IACP=106", 106, nullptr}, AppCodePageCase{u"ACPX=1;IACP=3", 3, nullptr},
        AppCodePageCase{u"PWD={a;IACP=5}", 5, nullptr},
        AppCodePageCase{u"IACP=99999999999999999999999", INT64_MAX, nullptr},
        AppCodePageCase{u"DSN=my dsn;ACP=1", 4, u"my dsn"},
        AppCodePageCase{u"dsn = first;DSN=second", CP_NONE, u"first"},
        AppCodePageCase{u"DSN=;DSN=b", CP_NONE, u"b"}, AppCodePageCase{u"DSNX=1;DSN=y", CP_NONE, u"y"},
        AppCodePageCase{u"ACP=1252;DSN", 2252, nullptr}, AppCodePageCase{u"ACP=1252;DSN=", 2252, nullptr},
        AppCodePageCase{u"DSN=\U0001F600x;IACP=106", 106, u"\U0001F600x"}));

// The walk stays inside the given length even when the buffer holds more.
TEST(ParseAppCodePageBounds, ReadsOnlyTheGivenUnits) {
    // Eight of the nine units are "IACP=106", so reading one unit too many would give 1065. With
    // four units the keyword is complete but has no value.
    const char16_t text[] = u"IACP=1065";
    EXPECT_EQ(parseAppCodePage(text, 8, nullptr), 106);
    EXPECT_EQ(parseAppCodePage(text, 4, nullptr), CP_NONE);
    char16_t *dsn = nullptr;
    const char16_t withDsn[] = u"DSN=abcdef";
    // Six units are "DSN=ab", so the DSN is cut at the given length and still gets its own
    // terminator, which the comparison below depends on.
    EXPECT_EQ(parseAppCodePage(withDsn, 6, &dsn), CP_NONE);
    ASSERT_NE(dsn, nullptr);
    EXPECT_EQ(std::u16string(dsn), u"ab");
    ramFree(dsn);
}

TEST(ParseAppCodePageBounds, KeepsADsnGivenIn) {
    // The DSN given in stays with the caller, who frees it once; the walk must neither replace nor
    // release it. The code page is still read from the same text: ACP=1 gives 4.
    char16_t *dsn = dupWide(u"given");
    const char16_t text[] = u"DSN=other;ACP=1";
    EXPECT_EQ(parseAppCodePage(text, 15, &dsn), 4);
    EXPECT_EQ(std::u16string(dsn), u"given");
    ramFree(dsn);
}

TEST(KeywordParsing, MatchAndValue) {
    const char16_t text[] = u"AcP = -12;";
    const char16_t *end = text + 10;
    // The keyword is passed in both cases, and a match returns the position just behind it, here
    // the blank at offset 3. That position is what parseKeywordValueW takes as its start.
    const char16_t *after = matchKeywordW(text, end, "ACP", "acp");
    ASSERT_EQ(after, text + 3);
    const char16_t *next = nullptr;
    EXPECT_EQ(parseKeywordValueW(after, end, &next), -12);
    // The value parser skips blanks around the equals sign, reads the sign and digits, and leaves
    // next on the ';' at offset 9, where a walk can go on.
    EXPECT_EQ(next, text + 9);
    // Two units cannot hold a keyword of three, so the end is respected even though the buffer
    // goes on with the missing letter.
    EXPECT_EQ(matchKeywordW(text, text + 2, "ACP", "acp"), nullptr);
    // The literal is split because a hex escape would otherwise take the following 'C' as another
    // digit.
    const char16_t lead[] = u"\xD800"
                            u"CP";
    EXPECT_EQ(matchKeywordW(lead, lead + 3, "ACP", "acp"), nullptr);
    // Without an equals sign there is no value, even though a digit follows.
    const char16_t noEquals[] = u" :5";
    EXPECT_EQ(parseKeywordValueW(noEquals, noEquals + 3, &next), CP_NONE);
}

} // namespace
