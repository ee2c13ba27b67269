// The scrambler: modes, the block transformation's round trip and pairing, key texts, the key
// words from ODBCINST.INI, and the stored form of secret option values.
#include "crypt.h"
#include "securitytest.h"
#include "xumemory.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// The installer reads its environment once: the private ODBCINST.INI is set up first.
class InstallerFiles : public ::testing::Environment {
public:
    void SetUp() override {
        char name[] = "/tmp/kvsecXXXXXX";
        dir = mkdtemp(name);
        setenv("ODBCSYSINI", dir.c_str(), 1);
        setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
        SetUpFiles();
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    void SetUpFiles() {
        std::ofstream(dir + "/odbcinst.ini") << "[ODBC]\nTrace=No\n[Greenplum]\nDriver=/opt/kv/kvgplm27.so\n";
    }
    std::string dir;
};

InstallerFiles *files =
    static_cast<InstallerFiles *>(::testing::AddGlobalTestEnvironment(new InstallerFiles));

class ScramblerTest : public SecurityTest {
protected:
    static std::u16string scrambled(std::u16string t, int mode = XU_SCRAMBLE_BLOCK,
                                    const char16_t *key = nullptr) {
        scrambleText(t.data(), t.size(), mode, key);
        return t;
    }
    static std::u16string unscrambled(std::u16string t, int mode = XU_SCRAMBLE_BLOCK,
                                      const char16_t *key = nullptr) {
        unscrambleText(t.data(), t.size(), mode, key);
        return t;
    }
    static uint16_t defaultFirstWord() {
        char key[17];
        defaultScrambleKey(key);
        key[4] = 0;
        return uint16_t(std::strtoul(key, nullptr, 16));
    }
};

TEST_F(ScramblerTest, ComplementModes) {
    const std::u16string text = u"a\rb\nc";
    std::u16string all = scrambled(text, XU_SCRAMBLE_COMPLEMENT);
    std::u16string lines = scrambled(text, XU_SCRAMBLE_COMPLEMENT_TEXT);
    for (size_t i = 0; i < text.size(); ++i) {
        EXPECT_EQ(all[i], char16_t(~text[i]));
        bool crlf = text[i] == u'\r' || text[i] == u'\n';
        EXPECT_EQ(lines[i], crlf ? text[i] : char16_t(~text[i]));
    }
    EXPECT_EQ(unscrambled(all, XU_SCRAMBLE_COMPLEMENT), text);
    EXPECT_EQ(unscrambled(lines, XU_SCRAMBLE_COMPLEMENT_TEXT), text);
    EXPECT_EQ(scrambled(text, 5), text);
    EXPECT_EQ(scrambled(text, 0), text);
}

TEST_F(ScramblerTest, OneUnitIsXoredWithTheFirstKeyWord) {
    EXPECT_EQ(scrambled(u"x"), std::u16string(1, char16_t(u'x' ^ defaultFirstWord())));
    EXPECT_EQ(scrambled(u"x", XU_SCRAMBLE_BLOCK, u"Q"), std::u16string(1, char16_t(u'x' ^ u'Q')));
    EXPECT_EQ(unscrambled(scrambled(u"x")), u"x");
}

TEST_F(ScramblerTest, RoundTripOfOneToNineUnits) {
    const std::u16string source = u"S3cr\u00E9t\U0001F600!";
    const char16_t *keys[] = {nullptr, u"k", u"key-text", u"a key text longer than fourteen units"};
    for (const char16_t *key : keys)
        for (size_t n = 1; n <= 9; ++n) {
            std::u16string t = source.substr(0, n);
            std::u16string s = scrambled(t, XU_SCRAMBLE_BLOCK, key);
            EXPECT_NE(s, t) << n;
            EXPECT_EQ(unscrambled(s, XU_SCRAMBLE_BLOCK, key), t) << n;
        }
}

TEST_F(ScramblerTest, OddCountPairsTheLastUnitWithUnitZero) {
    std::u16string three = scrambled(u"abc");
    std::u16string pair = scrambled(u"ab");
    std::u16string again = scrambled(std::u16string{u'c', pair[0]});
    EXPECT_EQ(three, (std::u16string{again[1], pair[1], again[0]}));
}

TEST_F(ScramblerTest, KeyTextsUseTheirFirstFourUnits) {
    const std::u16string t = u"password";
    EXPECT_NE(scrambled(t, XU_SCRAMBLE_BLOCK, u"ABCD"), scrambled(t));
    EXPECT_EQ(scrambled(t, XU_SCRAMBLE_BLOCK, u"ABCD"), scrambled(t, XU_SCRAMBLE_BLOCK, u"ABCDEFG"));
    EXPECT_NE(scrambled(t, XU_SCRAMBLE_BLOCK, u"ABC"), scrambled(t, XU_SCRAMBLE_BLOCK, u"ABCD"));
    EXPECT_EQ(unscrambled(scrambled(t, XU_SCRAMBLE_BLOCK, u"AB"), XU_SCRAMBLE_BLOCK, u"AB"), t);
}

// Existing stored values depend on the built-in words: this value must stay readable.
TEST_F(ScramblerTest, StoredFormIsStable) {
    char16_t *stored = scrambledValueW(u"secret", 6);
    ASSERT_NE(stored, nullptr);
    std::u16string s(stored);
    ramFree(stored);
    ASSERT_EQ(s.size(), 1u + 24u);
    EXPECT_EQ(s[0], kXuScrambledMark);
    EXPECT_EQ(s.find_first_not_of(u"0123456789ABCDEF", 1), std::u16string::npos);
    EXPECT_EQ(s.substr(1), u"04659FDCC2F2F3095D0942B5");
}

TEST_F(ScramblerTest, StoredFormRoundTrip) {
    const std::u16string cases[] = {u"p", u"pw", u"p\u00E4ssw\u00F6rd", u"\U0001F510 key"};
    for (const std::u16string &text : cases) {
        char16_t *stored = scrambledValueW(text.data(), text.size());
        ASSERT_NE(stored, nullptr);
        std::u16string s(stored);
        EXPECT_EQ(s.size(), 1 + 4 * text.size());
        EXPECT_EQ(unscrambleValueW(stored, s.size()), XUSSIZE_T(text.size()));
        EXPECT_EQ(std::u16string(stored), text);
        ramFree(stored);
    }
    // Empty and already-stored values are written unchanged; clear text reads as it is.
    char16_t *empty = scrambledValueW(u"", 0);
    EXPECT_EQ(std::u16string(empty), u"");
    ramFree(empty);
    std::u16string marked = u"\u00FF0A1B";
    char16_t *same = scrambledValueW(marked.data(), marked.size());
    EXPECT_EQ(std::u16string(same), marked);
    ramFree(same);
    std::u16string clear = u"clear";
    EXPECT_EQ(unscrambleValueW(clear.data(), clear.size()), 5);
    EXPECT_EQ(clear, u"clear");
    EXPECT_TRUE(messages().empty());
}

TEST_F(ScramblerTest, BadDigitInStoredForm) {
    std::u16string bad = u"\u00FF12G4";
    EXPECT_EQ(unscrambleValueW(bad.data(), bad.size()), -1);
    EXPECT_EQ(messages(), std::vector<unsigned>{2708});
    EXPECT_EQ(bad, std::u16string(bad.size(), u'\0'));
}

// Key words as a key text: four non-zero words act exactly as the key words themselves.
std::u16string keyTextOf(const char *digits) {
    std::u16string k;
    for (int i = 0; i < 4; ++i)
        k += char16_t(std::stoul(std::string(digits + 4 * i, 4), nullptr, 16));
    return k;
}

struct KeySettingCase {
    const char *value;     // ScrambleKey in ODBCINST.INI, null for none
    const char *effective; // the key words scrambling must use; null for the built-in ones
    bool warned;
};

const KeySettingCase kKeySettings[] = {
    {nullptr, nullptr, false},
    {"", nullptr, false},
    {"0041004200430044", "0041004200430044", false}, // a site's own key
    {"a1b2c3d4e5f60718", "A1B2C3D4E5F60718", false},
    {"00410042", nullptr, true}, // too short
    {"0041004200430044FF", nullptr, true},
    {"004100420043004G", nullptr, true},
};

class ScrambleKeySetting : public ScramblerTest, public ::testing::WithParamInterface<KeySettingCase> {};

// The installer caches what it has read for the life of the process, so each case runs in a
// fresh process that writes its file before the first read.
TEST_P(ScrambleKeySetting, KeyWords) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const KeySettingCase c = GetParam();
    EXPECT_EXIT(
        {
            {
                std::ofstream out(files->dir + "/odbcinst.ini");
                out << "[ODBC]\nTrace=No\n";
                if (c.value)
                    out << "ScrambleKey=" << c.value << "\n";
            }
            char builtIn[17];
            defaultScrambleKey(builtIn);
            std::u16string key = keyTextOf(c.effective ? c.effective : builtIn);
            const std::u16string t = u"password";
            std::u16string s = scrambled(t);
            bool ok = s == scrambled(t, XU_SCRAMBLE_BLOCK, key.c_str()) && unscrambled(s) == t &&
                      messages() == (c.warned ? std::vector<unsigned>{2815, 2815} : std::vector<unsigned>{});
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Values, ScrambleKeySetting, ::testing::ValuesIn(kKeySettings));

// The default value of the setting is the built-in key: values stored before stay readable.
TEST_F(ScramblerTest, DefaultKeyIsTheBuiltInKey) {
    char builtIn[17];
    defaultScrambleKey(builtIn);
    EXPECT_EQ(std::string(builtIn).size(), 16u);
    std::u16string key = keyTextOf(builtIn);
    EXPECT_EQ(scrambled(u"password"), scrambled(u"password", XU_SCRAMBLE_BLOCK, key.c_str()));
}

} // namespace
