/*
 * Checks how the application code page is chosen from a connection string, ini settings and,
 * failing those, the ANSI code page. Most tests replace the profile reader with one that looks in
 * a map, so they fill gSettings, call resolve and compare the page and the DSN name found on the
 * way. Reader, map and ANSI page are global to the process, so the fixture sets them before each
 * test and resets the reader and the page afterwards. The last test goes through the real
 * installer library instead.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "appcodepage.h"
#include "codepage.h"
#include "xuansi.h"
#include "xumemory.h"

namespace {

// Settings seen through the profile reader: "file|section|key" to value.
std::map<std::string, std::string> gSettings;

// Follows the contract of the ini reader it replaces: a missing key yields the default, and the
// result is the length stored. strncpy adds no terminator when the value fills the buffer, so the
// last byte is set by hand; size must be at least 1.
int fakeReader(const char *section, const char *key, const char *defaultValue, char *buffer, int size,
               const char *file) {
    auto it = gSettings.find(std::string(file) + "|" + section + "|" + key);
    const char *value = it == gSettings.end() ? defaultValue : it->second.c_str();
    std::strncpy(buffer, value, size - 1);
    buffer[size - 1] = 0;
    return static_cast<int>(std::strlen(buffer));
}

class AppCodePage : public ::testing::Test {
protected:
    void SetUp() override {
        gSettings.clear();
        setProfileStringReader(fakeReader);
        // A fixed page, so that the fallback does not depend on the machine's locale.
        ansiSetCodePageForTest(106);
    }
    void TearDown() override {
        setProfileStringReader(nullptr);
        ansiSetCodePageForTest(0);
    }
    int64_t resolve(const std::u16string &text) {
        char16_t *dsn = nullptr;
        int64_t page = resolveAppCodePage(text.data(), text.size(), &dsn);
        // The name is copied before its memory, which the caller has to release, is freed. A null
        // name and an empty one both end up as "".
        lastDsn = dsn ? std::u16string(dsn) : u"";
        ramFree(dsn);
        return page;
    }
    std::u16string lastDsn;
};

TEST_F(AppCodePage, ConnectionStringWinsOverSettings) {
    gSettings["ODBC.INI|mydsn|IANAAppCodePage"] = "4";
    EXPECT_EQ(resolve(u"DSN=mydsn;IACP=106"), 106);
    // The value of IACP is taken as it is, while that of ACP is translated, 1252 becoming 2252.
    EXPECT_EQ(resolve(u"DSN=mydsn;ACP=1252"), 2252);
    EXPECT_EQ(lastDsn, u"mydsn");
}

struct SettingsCase {
    const char *name;
    std::map<std::string, std::string> settings;
    int64_t expected;
};

// Adds the case parameter to the fixture, so the fake reader is in place for each case.
class AppCodePageSettings : public AppCodePage, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(AppCodePageSettings, Resolves) {
    // Replaces the whole map; a case therefore sees only its own settings.
    gSettings = GetParam().settings;
    EXPECT_EQ(resolve(u"DSN=mydsn;HOST=h"), GetParam().expected);
    EXPECT_EQ(lastDsn, u"mydsn");
}

// The cases trace the search order: the DSN's section, then section ODBC of ODBC.INI, then that of
// ODBCINST.INI, then the ANSI page. Within a section IANAAppCodePage precedes AppCodePage, whose
// value is translated (1252 to 2252, 1 to 4, 5 to 2027); one without a translation, like 8, is
// passed over. Absent values let the search go on, but an empty one ends it with 0.
INSTANTIATE_TEST_SUITE_P(
    Steps, AppCodePageSettings,
    ::testing::Values(
        SettingsCase{"DsnIana", {{"ODBC.INI|mydsn|IANAAppCodePage", "2024"}}, 2024},
        SettingsCase{"DsnLegacy", {{"ODBC.INI|mydsn|AppCodePage", "1252"}}, 2252},
        SettingsCase{"DsnIanaBeforeLegacy",
                     {{"ODBC.INI|mydsn|IANAAppCodePage", "4"}, {"ODBC.INI|mydsn|AppCodePage", "1252"}},
                     4},
        SettingsCase{"LegacyWithoutRowDoesNotHit",
                     {{"ODBC.INI|mydsn|AppCodePage", "8"}, {"ODBC.INI|ODBC|IANAAppCodePage", "5"}},
                     5},
        SettingsCase{"MinusOneIsAbsent",
                     {{"ODBC.INI|mydsn|IANAAppCodePage", "-1"}, {"ODBC.INI|ODBC|AppCodePage", "1"}},
                     4},
        SettingsCase{
            "MinusSixesIsAbsent",
            {{"ODBC.INI|mydsn|IANAAppCodePage", "-666666"}, {"ODBCINST.INI|ODBC|IANAAppCodePage", "3"}},
            3},
        SettingsCase{"EmptyValueReadsAsZero", {{"ODBC.INI|mydsn|IANAAppCodePage", ""}}, 0},
        SettingsCase{"BlanksThenDigits", {{"ODBC.INI|mydsn|IANAAppCodePage", "  106xyz"}}, 106},
        SettingsCase{"AmpersandIsAbsent", {{"ODBC.INI|mydsn|IANAAppCodePage", "&106"}}, 106 /* ANSI */},
        SettingsCase{"OdbcInstLegacy", {{"ODBCINST.INI|ODBC|AppCodePage", "5"}}, 2027},
        SettingsCase{"OdbcIniBeforeOdbcInst",
                     {{"ODBC.INI|ODBC|IANAAppCodePage", "111"}, {"ODBCINST.INI|ODBC|IANAAppCodePage", "3"}},
                     111},
        SettingsCase{"NothingGivesAnsiPage", {}, 106}),
    [](const ::testing::TestParamInfo<SettingsCase> &info) { return std::string(info.param.name); });

// The setting for mydsn is there as a trap: without a DSN it must not be used, and the global 5
// wins.
TEST_F(AppCodePage, WithoutDsnOnlyGlobalSettings) {
    gSettings["ODBC.INI|mydsn|IANAAppCodePage"] = "4";
    gSettings["ODBC.INI|ODBC|IANAAppCodePage"] = "5";
    EXPECT_EQ(resolve(u"HOST=h"), 5);
    EXPECT_EQ(appCodePageFromSettings(nullptr), 5);
}

TEST_F(AppCodePage, AnsiPageThroughTheWindowsTable) {
    // A result of 0 means the page was accepted. With no settings at all the fallback is reached,
    // and it too is translated.
    ASSERT_EQ(ansiSetCodePageForTest(1252), 0);
    EXPECT_EQ(appCodePageFromSettings(nullptr), 2252);
    ASSERT_EQ(ansiSetCodePageForTest(932), 0);
    EXPECT_EQ(appCodePageFromSettings(nullptr), 2024);
}

TEST_F(AppCodePage, NonAsciiDsnNameReachesTheReader) {
    // The reader takes narrow strings, so the é of the UTF-16 name has to arrive as the UTF-8
    // bytes C3 A9 for the map key to match.
    gSettings["ODBC.INI|d\xC3\xA9mo|IANAAppCodePage"] = "2252";
    EXPECT_EQ(resolve(u"DSN=d\u00e9mo"), 2252);
}

// The real installer library, with private ini files: no settings means the ANSI page.
TEST(AppCodePageInstaller, ReadsThroughLibodbcinst) {
    // This test does not use the fixture, so it clears the reader itself before loading the real
    // one.
    setProfileStringReader(nullptr);
    // An array, because mkdtemp writes the final name over the X characters.
    char dir[] = "/tmp/gpacpXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string ini = std::string(dir) + "/odbc.ini";
    FILE *f = std::fopen(ini.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("[acpdsn]\nDriver=x\nAppCodePage=1252\n", f);
    std::fclose(f);
    // Both variables are set before the library is loaded and point to the private directory,
    // which keeps the machine's own ini files out of the result.
    setenv("ODBCINI", ini.c_str(), 1);
    setenv("ODBCSYSINI", dir, 1);
    loadProfileStringReader();
    ansiSetCodePageForTest(106);
    EXPECT_EQ(appCodePageFromSettings("acpdsn"), 2252);
    // No section of that name and no global setting exist here, so the ANSI page set above is
    // returned.
    EXPECT_EQ(appCodePageFromSettings("otherdsn"), 106);
    ansiSetCodePageForTest(0);
    freeProfileStringReader();
    unsetenv("ODBCINI");
    unsetenv("ODBCSYSINI");
    // The file goes first, as rmdir removes only an empty directory.
    std::remove(ini.c_str());
    rmdir(dir);
}

} // namespace
