// Attribute strings: parsing, protected values, lookups, edits and writing
// back.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "test_text_support.h"
#include "xutextw.h"
#include "xuvaluep.h"

namespace {

// Eight bytes without a terminator. The parsers, the stored secrets and the deciphering in these
// tests share this key, so a value protected in one place can be read back in another.
const char kKey[8] = {'k', 'e', 'y', '-', 't', 'e', 's', 't'};

// Widens byte by byte. The step through uint8_t keeps bytes from 0x80 up from being sign-extended
// into units such as 0xFFC3.
std::u16string W(const std::string &s) {
    std::u16string w;
    for (char c : s)
        w.push_back(char16_t(uint8_t(c)));
    return w;
}

// Takes an explicit length, so the text needs no terminator. Each unit is cut to its low byte,
// which is exact for the ASCII texts used here.
std::string N(const char16_t *t, uint64_t n) {
    std::string s;
    for (uint64_t i = 0; i < n; ++i)
        s.push_back(char(t[i]));
    return s;
}

// Every entry as key=value, protected values shown as key=<value> after
// deciphering.
std::string dump(XuValueParserW &p) {
    // Keys and values are read under the same index, so the result shows the order of the entries
    // as well as their content. An unexpected reordering therefore fails a comparison too.
    std::string out;
    for (uint64_t i = 0; i < p.entryCount(); ++i) {
        XuSubStringW *k = p.keyAt(i);
        AttributeObject *a = static_cast<AttributeObject *>(p.dictionary.valueAt(i));
        out += out.empty() ? "" : "|";
        out += N(k->text, k->length) + "=";
        // A set secret marks a protected entry, and a->value is read only when there is none.
        // Deciphering goes into a local buffer, so the entry itself stays enciphered and dump can
        // be called again.
        if (a->secret) {
            XuMemoryBuffer clear;
            EXPECT_EQ(clear.decryptFrom(*a->secret, kKey), 0);
            out += "<" + N(clear.plainText(), clear.length) + ">";
        } else {
            out += N(a->value->text, a->value->length);
        }
    }
    return out;
}

// One parse and all that can be observed of it. For a failing text, entries lists what was stored
// before the error: "A=1;PWD={abc" returns 1 and still leaves A=1.
struct ParseCase {
    const char *name;
    const char *text;
    // With 0, "UID=a;uid=b" fails at the second key. With 1 the parse goes on and the first value
    // stays.
    int allowRepeats;
    int result;
    const char *entries;            // dump() after the parse
    std::vector<uint16_t> messages; // message numbers posted, first record first
};

// The rows fix these rules: of DSN and DRIVER the one that comes first is kept and the other
// dropped; keys match without regard to case and keep their first spelling; a closing brace or
// quote is doubled to stand for itself, so {a;b}}c} reads a;b}c; quotes count only at the start of
// a value, so x'y' stays as written. In "A={x}y;B=1" the entry A=x is already stored when the
// stray y is met.
const ParseCase kParse[] = {
    {"dsn_first_wins", "DSN=a;DRIVER={x};UID=u", 0, 0, "DSN=a|UID=<u>", {}},
    {"driver_first_wins", "DRIVER={x};DSN=a", 0, 0, "DRIVER=x", {}},
    {"driver_repeated", "DRIVER=a;DRIVER=b", 0, 0, "DRIVER=a", {}},
    {"repeated_key_fails", "UID=a;uid=b", 0, 1, "UID=<a>", {2704}},
    {"repeated_key_allowed", "UID=a;uid=b", 1, 0, "UID=<a>", {}},
    {"odbc_word_dropped", "ODBC;DSN=a", 0, 0, "DSN=a", {}},
    {"odbc_with_value_fails", "ODBC=1;DSN=a", 0, 1, "", {2704}},
    {"braced_password", "PWD={a;b}}c}", 0, 0, "PWD=<a;b}c>", {}},
    {"empty_items", ";;DSN=a;;", 0, 0, "DSN=a", {}},
    {"empty_text", "", 0, 0, "", {}},
    {"key_with_blank", "My Key = v w ;X=1", 0, 0, "My Key=v w|X=1", {}},
    {"empty_values", "A=;B=", 0, 0, "A=|B=", {}},
    {"quoted_values", "A='x;y';B=\"it\"\"s\";C=`g`", 0, 0, "A=x;y|B=it\"s|C=g", {}},
    {"partly_quoted_kept", "A=x'y'", 0, 0, "A=x'y'", {}},
    {"brace_hides_key", "A={a}};Host=x};B=2", 0, 0, "A=a};Host=x|B=2", {}},
    {"all_secrets",
     "PASSWORD=1;LOGONID=2;TSP=3;KeyStorePassword=4;KP=5",
     0,
     0,
     "PASSWORD=<1>|LOGONID=<2>|TSP=<3>|KeyStorePassword=<4>|KP=<5>",
     {}},
    {"arrow_operator_value", "A=>b", 0, 0, "A=>b", {}},
    {"missing_key", "=a", 0, 1, "", {2704}},
    {"missing_equals", "DSN", 0, 1, "", {2704}},
    {"number_key", "1=a", 0, 1, "", {2704}},
    {"text_after_brace", "A={x}y;B=1", 0, 1, "A=x", {2704}},
    {"unterminated_brace", "A=1;PWD={abc", 0, 1, "A=1", {2704}},
    {"stray_after_item", "A=1;;B", 0, 1, "A=1", {2704}},
};

class ParseCases : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseCases, EntriesAndMessages) {
    const ParseCase &c = GetParam();
    // Opened before the parser is built, so that whatever the parse posts lands in this list.
    DiagnosticScope diags;
    std::u16string text = W(c.text);
    XuValueParserW p(XuSubStringW(text.data(), text.size()), u';', nullptr, c.allowRepeats);
    EXPECT_EQ(p.parse(kKey), c.result);
    // Checked after failures as well, since a failed parse keeps its earlier entries.
    EXPECT_EQ(dump(p), c.entries);
    EXPECT_EQ(diags.messageNumbers(), c.messages);
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(ConnectionStrings, ParseCases, testing::ValuesIn(kParse),
                         [](const testing::TestParamInfo<ParseCase> &i) {
                             return std::string(i.param.name);
                         });

TEST(ValueParser, RepeatedKeyNamesTheFollowingToken) {
    DiagnosticScope diags;
    std::u16string text = u"UID=a;uid=b";
    XuValueParserW p(XuSubStringW(text.data(), text.size()), u';', nullptr, 0);
    ASSERT_EQ(p.parse(kKey), 1);
    ASSERT_EQ(diags.count(), 1u);
    // One record carries both messages, 2704 with 2706 appended. The offset counts from 0: in
    // "UID=a;uid=b" the second key fills 6 to 8, so the token after it is the '=' at 9.
    EXPECT_EQ(diags.text(0), diags.expected(2704, {"9"}) + diags.expected(2706, {"="}));
}

TEST(ValueParser, SyntaxErrorNamesPositionAndSource) {
    DiagnosticScope diags;
    std::u16string text = u"A=1;B";
    // A source name turns the syntax error from 2704 into 2705, which has an insert for that name.
    XuValueParserW p(XuSubStringW(text.data(), text.size()), u';', u"ExtendedOptions", 0);
    ASSERT_EQ(p.parse(kKey), 1);
    ASSERT_EQ(diags.count(), 1u);
    EXPECT_EQ(diags.messageNumbers(), std::vector<uint16_t>{2705});
    // Offset 5 is the end of "A=1;B", just behind the key B, where the '=' is missing.
    EXPECT_EQ(diags.text(0), diags.expected(2705, {"5", "ExtendedOptions"}));
    // The text comes from the resource library, with both inserts in place.
    EXPECT_NE(diags.text(0).find("5"), std::string::npos);
    EXPECT_NE(diags.text(0).find("ExtendedOptions"), std::string::npos);
}

TEST(ValueParser, NulSeparatedList) {
    // The explicit length is needed because the text holds NULs. 20 units end right after the
    // closing brace: 6 for DSN=a and its NUL, 6 for UID=b and its NUL, 1 for the empty item and 7
    // for X={c;d}.
    std::u16string text(u"DSN=a\0UID=b\0\0X={c;d}\0", 20);
    XuValueParserW p(XuSubStringW(text.data(), text.size()), u'\0', nullptr, 0);
    ASSERT_EQ(p.parse(kKey), 0);
    // The doubled NUL is skipped like an empty item, and ';' is an ordinary character with this
    // separator.
    EXPECT_EQ(dump(p), "DSN=a|UID=<b>|X=c;d");
}

TEST(ValueParser, ProtectedValueIsNeverPlain) {
    DiagnosticScope diags;
    std::u16string text = u"PWD={a;b}}c};DSN=x";
    XuValueParserW p(XuSubStringW(text.data(), text.size()), u';', nullptr, 0);
    ASSERT_EQ(p.parse(kKey), 0);
    // The key is there, but a plain lookup gives null for a protected entry, just as for a missing
    // one.
    EXPECT_EQ(p.findValueByName(u"PWD"), nullptr);

    XuStringW out;
    // The plain writer refuses the whole text while a protected entry is present. The single 2807
    // below also shows that the parse and the lookup before it posted nothing.
    EXPECT_EQ(p.toText(out, u';'), 1);
    EXPECT_EQ(diags.messageNumbers(), std::vector<uint16_t>{2807});
    EXPECT_EQ(diags.internalCode(0), 60);

    XuStringWEx revealed;
    ASSERT_EQ(p.toTextRevealed(revealed, kKey, u';'), 0);
    // The password goes back into braces with its '}' doubled, while x needs no braces and is
    // written bare.
    EXPECT_EQ(std::u16string(revealed.text, revealed.length), u"PWD={a;b}}c};DSN=x");

    int32_t found = 0;
    XuMemoryBuffer copy;
    // The lookup ignores case, as the parse does. What it hands out is still enciphered, hence the
    // separate decryptFrom with the key.
    ASSERT_EQ(p.getProtectedValue(XuSubStringW(u"pwd"), found, copy), 0);
    EXPECT_EQ(found, 1);
    XuMemoryBuffer clear;
    ASSERT_EQ(clear.decryptFrom(copy, kKey), 0);
    EXPECT_EQ(std::u16string(clear.plainText(), clear.length), u"a;b}c");

    // A plain value asked for as protected.
    diags.reset();
    EXPECT_EQ(p.getProtectedValue(XuSubStringW(u"DSN"), found, copy), 1);
    EXPECT_EQ(diags.messageNumbers(), std::vector<uint16_t>{2808});
    EXPECT_EQ(diags.internalCode(0), 60);

    // A value the call would not set by itself, so the 0 below has to come from the lookup. A
    // missing key is no error: the result is 0 and found tells the difference.
    found = 7;
    EXPECT_EQ(p.getProtectedValue(XuSubStringW(u"UID"), found, copy), 0);
    EXPECT_EQ(found, 0);
}

TEST(ValueParser, EitherNameButNotBoth) {
    DiagnosticScope diags;
    std::u16string text = u"PWD=a;PASSWORD=b;DB=x";
    XuValueParserW p(XuSubStringW(text.data(), text.size()), u';', nullptr, 0);
    ASSERT_EQ(p.parse(kKey), 0);
    int32_t found = 0;
    XuMemoryBuffer buf;
    // Each name alone would do, but with both in the text the call can't choose and fails.
    EXPECT_EQ(p.getProtectedEither(u"PWD", u"PASSWORD", found, buf), 1);
    EXPECT_EQ(diags.messageNumbers(), std::vector<uint16_t>{2704});
    // Only the 2707 part is looked for, because the record is numbered 2704 and its text holds
    // more than that part.
    EXPECT_EQ(diags.text(0).find(diags.expected(2707, {"PWD", "PASSWORD"})) != std::string::npos, true);

    XuStringW *v = nullptr;
    // Database is missing, so the value comes from the second name, DB.
    EXPECT_EQ(p.findValueEither(u"Database", u"DB", v), 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::u16string(v->text, v->length), u"x");
    EXPECT_EQ(p.findValueEither(u"Host", u"HostName", v), 0);
    // v still pointed to the value of DB, so the call has to clear it when neither name is found.
    EXPECT_EQ(v, nullptr);
}

TEST(ValueParser, UnusedKeys) {
    std::u16string text = u"DSN=a;X=1;Y=2";
    XuValueParserW p(XuSubStringW(text.data(), text.size()), u';', nullptr, 0);
    ASSERT_EQ(p.parse(kKey), 0);
    // Looking a value up marks its key as used. hasKey on the next line does not, so X and Y both
    // remain in the count.
    ASSERT_NE(p.findValue(XuSubStringW(u"dsn")), nullptr);
    EXPECT_TRUE(p.hasKey(u"Y"));
    EXPECT_EQ(p.unusedKeyCount(), 2u);
    XuSubStringW *k = p.nextUnusedKey();
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(std::u16string(k->text, k->length), u"X");
    k = p.nextUnusedKey();
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(std::u16string(k->text, k->length), u"Y");
    // The walk goes in entry order and ends with null. It marks nothing as used: after X is
    // removed below, Y still counts.
    EXPECT_EQ(p.nextUnusedKey(), nullptr);

    p.removeKey(u"X");
    EXPECT_EQ(p.unusedKeyCount(), 1u);
    EXPECT_EQ(p.resetUsedKeys(), 0);
    // The reset makes DSN unused again, so it counts along with Y. The removed X does not come
    // back.
    EXPECT_EQ(p.unusedKeyCount(), 2u);
}

TEST(ValueParser, SetValueKeepsNameAndReadsBack) {
    std::u16string text = u"LOGONID=u;Host=h";
    XuValueParserW p(XuSubStringW(text.data(), text.size()), u';', nullptr, 0);
    ASSERT_EQ(p.parse(kKey), 0);
    // The third argument is another name for the same setting. The text has Host, so that entry
    // takes the new value and keeps its name, and no HostName is added.
    ASSERT_EQ(p.setValue(u"HostName", u"a'b", u"Host"), 0);
    // No entry has this name and no other name is given, so Port is added at the end.
    ASSERT_EQ(p.setValue(u"Port", u"5432", nullptr), 0);
    XuStringW *v = p.findValueByName(u"Host");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::u16string(v->text, v->length), u"a'b");

    XuMemoryBuffer secret;
    ASSERT_EQ(secret.storeEncrypted(u"s;}", -3, kKey), 0);
    ASSERT_EQ(p.setProtectedValue(u"UID", secret, u"LOGONID"), 0);
    // Neither PWD nor PASSWORD exists yet, so the entry is added under the first name. The buffer
    // has already served for LOGONID, and both entries must read back the same secret.
    ASSERT_EQ(p.setProtectedValue(u"PWD", secret, u"PASSWORD"), 0);

    XuStringWEx out;
    ASSERT_EQ(p.toTextRevealed(out, kKey, u';'), 0);
    // Replaced entries keep their place and new ones follow. For s;} the writer opens a brace,
    // doubles the '}' and closes, which gives {s;}}}. The quote in a'b also calls for braces,
    // while 5432 is written bare.
    EXPECT_EQ(std::u16string(out.text, out.length), u"LOGONID={s;}}};Host={a'b};Port=5432;PWD={s;}}}");
}

// Values are handed on as terminated texts (a DSN name to the profile reader, for one).
TEST(ValueParser, ValuesAreTerminated) {
    std::u16string text = u"DSN=gptest;E=;B={a}}b};Q='x''y'";
    XuValueParserW p(XuSubStringW(text.data(), text.size()), u';', nullptr, 0);
    ASSERT_EQ(p.parse(kKey), 0);
    // Covers a value stored by an edit next to those stored by the parse.
    ASSERT_EQ(p.setValue(u"Set", u"given", nullptr), 0);
    for (const char16_t *key : {u"DSN", u"E", u"B", u"Q", u"Set"}) {
        XuStringW *v = p.findValueByName(key);
        ASSERT_NE(v, nullptr);
        // E has an empty value, and even that must be a real text of length 0, not a null pointer.
        ASSERT_NE(v->text, nullptr);
        // The two lengths agree only if the terminator stands right behind the last character. For
        // Q the doubled quote is one character, so x'y gives 3.
        EXPECT_EQ(strLenW(v->text), v->length) << N(key, strLenW(key));
    }
    std::string narrowText = "DSN=gptest;B={a}}b}";
    XuValueParser n(XuSubString(narrowText.data(), narrowText.size()), ';', nullptr, 0);
    ASSERT_EQ(n.parse(), 0);
    for (const char *key : {"DSN", "B"}) {
        XuString *v = n.findValue(key);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(std::strlen(v->text), v->length) << key;
    }
}

TEST(ValueParser, QuotesOffAndExtraWordChars) {
    std::u16string text = u"A='x';B=\"y\"";
    XuValueParserW plain(XuSubStringW(text.data(), text.size()), u';', nullptr, 0);
    // Has to come before parse. With all three quote characters set to 0, the quotes are ordinary
    // characters and stay in the values.
    plain.setQuoteChars(0, 0, 0);
    ASSERT_EQ(plain.parse(kKey), 0);
    EXPECT_EQ(dump(plain), "A='x'|B=\"y\"");

    std::u16string retry = u"Host.1(a)=h;x_y=2";
    XuValueParserW words(XuSubStringW(retry.data(), retry.size()), u';', nullptr, 0);
    // Also set before parse: it lets keys contain these characters, so Host.1(a) and x_y are read
    // as whole keys.
    words.setWordChars(u"_.()");
    ASSERT_EQ(words.parse(kKey), 0);
    EXPECT_EQ(dump(words), "Host.1(a)=h|x_y=2");
}

// Values built from the characters that matter to the syntax survive toText and
// a new parse.
TEST(ValueParser, RoundTripOfGeneratedValues) {
    const char16_t alphabet[] = u"ab ;{}'\"`=";
    // A fixed seed gives the same values on every run, so a failing round can be repeated.
    std::mt19937 rng(12345);
    for (int round = 0; round < 300; ++round) {
        std::u16string empty;
        XuValueParserW p(XuSubStringW(empty.data(), 0), u';', nullptr, 0);
        // Parsing an empty text succeeds with no entries. The parser is then filled by edits
        // alone.
        ASSERT_EQ(p.parse(kKey), 0);
        std::vector<std::u16string> values;
        for (int k = 0; k < 4; ++k) {
            std::u16string v;
            // Lengths run from 0 to 8, so empty values are covered too.
            int n = int(rng() % 9);
            // The array is 22 bytes long: 11 units of 2 bytes, the last being the terminator. The
            // division and the minus 1 give 10, so the terminator is not picked.
            for (int i = 0; i < n; ++i)
                v.push_back(alphabet[rng() % (sizeof alphabet / 2 - 1)]);
            values.push_back(v);
            std::u16string key = u"K" + std::u16string(1, char16_t('0' + k));
            ASSERT_EQ(p.setValueN(key.data(), key.size(), v.data(), v.size(), nullptr, 0), 0);
        }
        XuMemoryBuffer secret;
        // The first plain value also serves as the secret, so the same characters pass through
        // both the plain and the protected path.
        ASSERT_EQ(secret.storeEncrypted(values[0].data(), int64_t(values[0].size()), kKey), 0);
        ASSERT_EQ(p.setProtectedValue(u"PWD", secret, nullptr), 0);

        XuStringWEx text;
        ASSERT_EQ(p.toTextRevealed(text, kKey, u';'), 0);
        XuValueParserW again(XuSubStringW(text.text, text.length), u';', nullptr, 0);
        ASSERT_EQ(again.parse(kKey), 0) << N(text.text, text.length);
        // K0 to K3 and PWD. A separator that escaped its braces would change this count or break
        // the parse.
        ASSERT_EQ(again.entryCount(), 5u) << N(text.text, text.length);
        for (int k = 0; k < 4; ++k) {
            std::u16string key = u"K" + std::u16string(1, char16_t('0' + k));
            XuStringW *v = again.findValueByName(key.c_str());
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(std::u16string(v->text, v->length), values[k]) << N(text.text, text.length);
        }
        int32_t found = 0;
        XuMemoryBuffer copy, clear;
        ASSERT_EQ(again.getProtectedValue(XuSubStringW(u"PWD"), found, copy), 0);
        ASSERT_EQ(clear.decryptFrom(copy, kKey), 0);
        EXPECT_EQ(std::u16string(clear.plainText(), clear.length), values[0]);

        // The plain writer gives the same text once the secret is gone.
        again.removeKey(u"PWD");
        // With PWD removed, toText returns 0 instead of refusing the text.
        XuStringW plain;
        ASSERT_EQ(again.toText(plain, u';'), 0);
        XuValueParserW third(XuSubStringW(plain.text, plain.length), u';', nullptr, 0);
        ASSERT_EQ(third.parse(kKey), 0);
        EXPECT_EQ(dump(third), dump(again));
    }
}

TEST(ValueParser, BraceValueCannotAddAKey) {
    std::u16string empty;
    XuValueParserW p(XuSubStringW(empty.data(), 0), u';', nullptr, 0);
    ASSERT_EQ(p.parse(kKey), 0);
    ASSERT_EQ(p.setValue(u"Database", u"a};Host=x", nullptr), 0);
    XuStringW text;
    ASSERT_EQ(p.toText(text, u';'), 0);
    // The '}' inside the value is doubled, so the brace does not end there and ";Host=x" stays
    // part of the Database value.
    EXPECT_EQ(std::u16string(text.text, text.length), u"Database={a}};Host=x}");
    XuValueParserW again(XuSubStringW(text.text, text.length), u';', nullptr, 0);
    ASSERT_EQ(again.parse(kKey), 0);
    EXPECT_EQ(dump(again), "Database=a};Host=x");
    EXPECT_FALSE(again.hasKey(u"Host"));
}

// Random texts over the characters of the syntax: every parse ends with 0 and
// no record, or with 1 and a syntax error first; whatever parses writes back to
// the same entries.
TEST(ValueParser, MalformedTextsGetSyntaxErrors) {
    // P, W and D are among the letters so that some texts form the key PWD and take the protected
    // path.
    const char16_t alphabet[] = u"AB=;{}'\" xPWD";
    std::mt19937 rng(777);
    for (int round = 0; round < 3000; ++round) {
        std::u16string text;
        int n = int(rng() % 14);
        for (int i = 0; i < n; ++i)
            text.push_back(alphabet[rng() % (sizeof alphabet / 2 - 1)]);
        DiagnosticScope diags;
        // Half of the draws allow repeated keys, so both modes meet the same kinds of text.
        XuValueParserW p(XuSubStringW(text.data(), text.size()), u';', nullptr, int(rng() % 2));
        int rc = p.parse(kKey);
        std::vector<uint16_t> got = diags.messageNumbers();
        if (rc == 0) {
            EXPECT_TRUE(got.empty()) << N(text.data(), text.size());
            XuStringWEx back;
            ASSERT_EQ(p.toTextRevealed(back, kKey, u';'), 0);
            // Repeats are refused here even if the first parse allowed them. That parse kept one
            // entry for each key, so the written text has none.
            XuValueParserW again(XuSubStringW(back.text, back.length), u';', nullptr, 0);
            ASSERT_EQ(again.parse(kKey), 0)
                << N(text.data(), text.size()) << " -> " << N(back.text, back.length);
            EXPECT_EQ(dump(again), dump(p)) << N(text.data(), text.size());
        } else {
            ASSERT_EQ(rc, 1);
            // A failed parse posts exactly one record. It is 2704, because no source name was
            // given.
            ASSERT_EQ(got.size(), 1u) << N(text.data(), text.size());
            EXPECT_EQ(got[0], 2704);
        }
    }
}

// The narrow twin: same syntax, secrets protected under its own key.
struct NarrowCase {
    const char *text;
    int result;
    const char *entries;
};

// Here a key may be a number: "1=x" parses, while the wide parser refuses "1=a". As there, entries
// of a failing text are those stored before the error.
const NarrowCase kNarrow[] = {
    {"DSN=a;DRIVER={x};PWD={p;}}q}", 0, "DSN=a|PWD=<p;}q>"},
    {"LogFile='/tmp/a;b';Size=10", 0, "LogFile=/tmp/a;b|Size=10"},
    {"1=x", 0, "1=x"},
    {"A=1;a=2", 1, "A=1"},
    {"A={x", 1, ""},
};

TEST(NarrowValueParser, Cases) {
    for (const NarrowCase &c : kNarrow) {
        DiagnosticScope diags;
        std::string text = c.text;
        // The source name is why failures are expected as 2705 below.
        XuValueParser p(XuSubString(text.data(), text.size(), 3), ';', "PacketLogging", 0);
        EXPECT_EQ(p.parse(), c.result) << c.text;
        std::string got;
        for (uint64_t i = 0; i < p.entryCount(); ++i) {
            XuSubString *k = p.keyAt(i);
            got += got.empty() ? "" : "|";
            got += std::string(k->text, k->length) + "=";
            std::string key(k->text, k->length);
            // A null result for a key that keyAt has just returned means that its value is
            // protected, and selects the other branch.
            XuString *v = p.findValue(key.c_str());
            if (v) {
                got += std::string(v->text, v->length);
            } else {
                int32_t found = 0;
                XuMemoryBuffer clear;
                // Takes no key from the caller: the parser deciphers under its own. The clear text
                // comes out as UTF-16 units even here.
                EXPECT_EQ(p.revealValue(key.c_str(), found, clear), 0);
                EXPECT_EQ(found, 1);
                got += "<" + N(clear.plainText(), clear.length) + ">";
            }
        }
        EXPECT_EQ(got, c.entries) << c.text;
        if (c.result) {
            EXPECT_EQ(diags.messageNumbers(), std::vector<uint16_t>{2705}) << c.text;
        }
    }
}

} // namespace
