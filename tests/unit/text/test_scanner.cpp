// Tokenizer: token streams of SQL and attribute texts, UTF-16 and narrow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xuansi.h"
#include "xuscanne.h"

namespace {

// An owned copy of a token's type and text, so that whole token streams can be compared with a
// literal list.
struct Tok {
    int32_t type;
    std::u16string text;
    bool operator==(const Tok &o) const { return type == o.type && text == o.text; }
};

// Lets a failed comparison print readable tokens; units outside ASCII appear as question marks.
std::ostream &operator<<(std::ostream &os, const Tok &t) {
    os << "{" << t.type << ", \"";
    for (char16_t c : t.text)
        os << (c < 0x80 ? char(c) : '?');
    return os << "\"}";
}

struct Options {
    bool nestParentheses = false;
    bool nestBraces = false;
    bool comments = false;
    int32_t mode = scanPlain;
};

// Collects tokens up to the end token, which must be empty and stand at the end of the text. Token
// text has to point into the source at its start offset. The guard ends the loop should the
// scanner stop advancing.
std::vector<Tok> tokensW(const std::u16string &s, Options o = {}) {
    XuScannerW sc(s.data(), s.size());
    sc.nestParentheses = o.nestParentheses;
    sc.nestBraces = o.nestBraces;
    sc.commentTokens = o.comments;
    std::vector<Tok> out;
    for (int guard = 0; guard < 1000; ++guard) {
        XuTokenW t;
        sc.nextToken(t, o.mode);
        if (t.type == tokenEnd) {
            EXPECT_EQ(t.start, s.size());
            EXPECT_EQ(t.length, 0u);
            break;
        }
        EXPECT_EQ(t.text, s.data() + t.start);
        out.push_back({t.type, std::u16string(t.text, t.length)});
    }
    return out;
}

// The narrow twin of tokensW takes its switches as flag bits instead of separate members. It
// widens the tokens byte by byte, so both scanners can be held to the same expected lists.
std::vector<Tok> tokensA(const std::string &s, Options o = {}) {
    XuScanner sc;
    sc.setTextWithKind(s.data(), s.size(), 3);
    if (o.nestParentheses)
        sc.flags |= scanNestParentheses;
    if (o.nestBraces)
        sc.flags |= scanNestBraces;
    if (o.comments)
        sc.flags |= scanCommentTokens;
    std::vector<Tok> out;
    for (int guard = 0; guard < 1000; ++guard) {
        XuToken t;
        sc.nextToken(t, o.mode);
        if (t.type == tokenEnd)
            break;
        EXPECT_EQ(t.text, s.data() + t.start);
        std::u16string w;
        // The cast to uint8_t comes first because a signed char such as 0xC3 would otherwise widen
        // to 0xFFC3.
        for (uint64_t i = 0; i < t.length; ++i)
            w.push_back(char16_t(uint8_t(t.text[i])));
        out.push_back({t.type, w});
    }
    return out;
}

std::u16string widen(const std::string &s) {
    std::u16string w;
    for (char c : s)
        w.push_back(char16_t(uint8_t(c)));
    return w;
}

// The name becomes part of the generated test name, so it must be unique and made of letters,
// digits and underscores.
struct Case {
    const char *name;
    const char *text;
    Options options;
    std::vector<Tok> expected;
};

// An operator of two characters has a type built from both of them, while a single one uses its
// own character code, as the '<' row shows.
const int32_t kNe = xuOperator2('<', '>');
const int32_t kDash2 = xuOperator2('-', '-');

const Case kCases[] = {
    {"select",
     "SELECT a,b FROM t",
     {},
     {{tokenWord, u"SELECT"},
      {tokenWord, u"a"},
      {',', u","},
      {tokenWord, u"b"},
      {tokenWord, u"FROM"},
      {tokenWord, u"t"}}},
    {"two_char_operator", "x<>y", {}, {{tokenWord, u"x"}, {kNe, u"<>"}, {tokenWord, u"y"}}},
    {"one_char_operator", "x<y", {}, {{tokenWord, u"x"}, {'<', u"<"}, {tokenWord, u"y"}}},
    {"doubled_quote", "'it''s'", {}, {{tokenQuoted, u"'it''s'"}}},
    {"unterminated_quote", "'abc", {}, {{tokenUnterminated, u"'abc"}}},
    {"double_quotes_and_grave", "\"a b\" `c`", {}, {{tokenQuoted, u"\"a b\""}, {tokenQuoted, u"`c`"}}},
    {"nested_parentheses",
     "f(a,(b))",
     {.nestParentheses = true},
     {{tokenWord, u"f"}, {tokenQuoted, u"(a,(b))"}}},
    {"parentheses_plain", "f(a)", {}, {{tokenWord, u"f"}, {'(', u"("}, {tokenWord, u"a"}, {')', u")"}}},
    {"nested_quote_hides_close", "(a')'b)", {.nestParentheses = true}, {{tokenQuoted, u"(a')'b)"}}},
    {"nested_unterminated", "(a(b)", {.nestParentheses = true}, {{tokenUnterminated, u"(a(b)"}}},
    {"nested_quote_unterminated", "(a'b)", {.nestParentheses = true}, {{tokenUnterminated, u"(a'b)"}}},
    {"nested_braces", "{fn x(1)} y", {.nestBraces = true}, {{tokenQuoted, u"{fn x(1)}"}, {tokenWord, u"y"}}},
    {"braces_plain", "{a}", {}, {{'{', u"{"}, {tokenWord, u"a"}, {'}', u"}"}}},
    {"outer_join", "a(+)", {}, {{tokenWord, u"a"}, {tokenOuterJoin, u"(+)"}}},
    {"number_then_word", "12.5e", {}, {{tokenNumber, u"12.5"}, {tokenWord, u"e"}}},
    {"number_points", "1.2.3 x", {}, {{tokenNumber, u"1.2"}, {tokenNumber, u".3"}, {tokenWord, u"x"}}},
    {"decimal_at_end", "1.5", {}, {{tokenNumber, u"1.5"}}},
    {"line_comment_on", "-- note\nx", {.comments = true}, {{tokenComment, u"-- note"}, {tokenWord, u"x"}}},
    {"line_comment_off", "-- note\nx", {}, {{kDash2, u"--"}, {tokenWord, u"note"}, {tokenWord, u"x"}}},
    {"block_comment",
     "a/* b */c",
     {.comments = true},
     {{tokenWord, u"a"}, {tokenComment, u"/* b */"}, {tokenWord, u"c"}}},
    {"block_comment_cut", "a /* b", {.comments = true}, {{tokenWord, u"a"}, {tokenComment, u"/* b"}}},
    {"line_comment_at_end", "x --", {.comments = true}, {{tokenWord, u"x"}, {tokenComment, u"--"}}},
    {"block_comment_off",
     "/*x*/",
     {},
     {{'/', u"/"}, {'*', u"*"}, {tokenWord, u"x"}, {'*', u"*"}, {'/', u"/"}}},
    {"list_items",
     "a b/c",
     {.mode = scanListItems},
     {{tokenListItem, u"a"}, {tokenListItem, u"b"}, {'/', u"/"}, {tokenListItem, u"c"}}},
    {"identifiers",
     "#t$1 _x",
     {.mode = scanIdentifiers},
     {{tokenIdentifier, u"#t$1"}, {tokenIdentifier, u"_x"}}},
    {"operators",
     "a==b!=c*=d",
     {},
     {{tokenWord, u"a"},
      {xuOperator2('=', '='), u"=="},
      {tokenWord, u"b"},
      {xuOperator2('!', '='), u"!="},
      {tokenWord, u"c"},
      {xuOperator2('*', '='), u"*="},
      {tokenWord, u"d"}}},
    {"other_char", "a ~ b", {}, {{tokenWord, u"a"}, {tokenOther, u"~"}, {tokenWord, u"b"}}},
    {"empty", "", {}, {}},
    {"blanks_only", "  \t\n ", {}, {}},
};

class ScannerCases : public testing::TestWithParam<Case> {};

TEST_P(ScannerCases, Utf16Tokens) {
    const Case &c = GetParam();
    EXPECT_EQ(tokensW(widen(c.text), c.options), c.expected);
}

// Uses the same expected list as the UTF-16 test, so a difference between the two scanners fails
// one of them.
TEST_P(ScannerCases, NarrowTwinAgrees) {
    const Case &c = GetParam();
    EXPECT_EQ(tokensA(c.text, c.options), c.expected);
}

// The lambda names the tests after their rows, which makes a failing row easy to find.
INSTANTIATE_TEST_SUITE_P(Texts, ScannerCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

TEST(Scanner, EndStaysUntilPositionRestored) {
    std::u16string s = u"a";
    XuScannerW sc(s.data(), s.size());
    XuTokenW t;
    sc.nextToken(t);
    EXPECT_EQ(t.type, tokenWord);
    sc.nextToken(t);
    EXPECT_EQ(t.type, tokenEnd);
    sc.nextToken(t);
    EXPECT_EQ(t.type, tokenEnd);
    // Going back takes two steps here: the position is reset and the end mark is cleared before
    // scanning again.
    sc.position = 0;
    sc.endReached = 0;
    sc.nextToken(t);
    EXPECT_EQ(t.type, tokenWord);
}

TEST(Scanner, SurrogatePairsAreWholeCharacters) {
    // U+1D400 (mathematical bold A) is a letter outside the BMP.
    std::u16string s = u"x\U0001D400y \U0001D400";
    auto toks = tokensW(s);
    ASSERT_EQ(toks.size(), 2u);
    EXPECT_EQ(toks[0], (Tok{tokenWord, u"x\U0001D400y"}));
    EXPECT_EQ(toks[1], (Tok{tokenWord, u"\U0001D400"}));
}

// The high half is the last unit, so a scanner that took two units for it would end beyond the
// text. The token must end exactly at the size.
TEST(Scanner, LoneHighSurrogateAtEndStaysInside) {
    std::u16string s = u"a";
    s.push_back(char16_t(0xD800));
    XuScannerW sc(s.data(), s.size());
    XuTokenW t;
    sc.nextToken(t);
    EXPECT_EQ(t.length, 1u);
    sc.nextToken(t);
    EXPECT_EQ(t.type, tokenOther);
    EXPECT_EQ(t.start + t.length, s.size());
    sc.nextToken(t);
    EXPECT_EQ(t.type, tokenEnd);
}

TEST(Scanner, Utf8MultiByteLettersAreWords) {
    std::string s = "caf\xC3\xA9 x";
    auto toks = tokensA(s);
    ASSERT_EQ(toks.size(), 2u);
    EXPECT_EQ(toks[0].type, tokenWord);
    // The last letter takes two bytes in UTF-8, and tokensA makes one unit per byte: three plus
    // two gives five.
    EXPECT_EQ(toks[0].text.size(), 5u);
}

// Counted narrow text is never read past its end, also when it ends inside a character.
TEST(Scanner, NarrowTextEndingInsideACharacter) {
    struct Cut {
        const char *bytes;
        size_t n;
        int32_t kind;
        int64_t codePage;
    };
    // The texts stop inside a character: 0xC3 opens a two-byte UTF-8 sequence, E2 82 are two bytes
    // of three, and 0x81 is a lead byte in code page 932. Two rows also leave a quote or a brace
    // open.
    const Cut cuts[] = {
        {"ab \xC3", 4, 3, 0},
        {"'x\xE2\x82", 4, 3, 0},
        {"a \x81", 3, 1, 932},
        {"{\x81", 2, 1, 932},
    };
    for (const Cut &c : cuts) {
        ASSERT_EQ(ansiSetCodePageForTest(c.codePage), 0);
        // The vector holds exactly the counted bytes, so a read beyond them leaves the text and
        // cannot meet a helpful terminator.
        std::vector<char> exact(c.bytes, c.bytes + c.n); // no terminator behind the text
        for (int32_t mode : {scanPlain, scanListItems, scanIdentifiers}) {
            XuScanner sc;
            sc.setTextWithKind(exact.data(), exact.size(), c.kind);
            XuToken t;
            uint64_t covered = 0;
            for (int guard = 0; guard < 20; ++guard) {
                sc.nextToken(t, mode);
                if (t.type == tokenEnd)
                    break;
                covered = t.start + t.length;
                // No token may reach beyond the count, and after the loop the position must equal
                // the size, so the cut character was consumed too.
                EXPECT_LE(covered, exact.size());
            }
            EXPECT_EQ(t.type, tokenEnd);
            EXPECT_EQ(sc.position, exact.size());
        }
        XuScanner values;
        // Brace values take a different way through scanTo, so the same bytes are tried there as
        // well. The "{" row has no closing brace to stop at.
        values.setTextWithKind(exact.data(), exact.size(), c.kind);
        values.braceValues = 1;
        XuToken v;
        values.scanTo(v, ';');
        EXPECT_LE(v.start + v.length, exact.size());
    }
    // The code page outlasts the loop, so it is set back to 0 for the tests that follow.
    ansiSetCodePageForTest(0);
}

TEST(Scanner, WordCharsAndStopChars) {
    std::u16string s = u"a.b(c) d";
    XuScannerW sc(s.data(), s.size());
    // Characters added here become part of words, so "a.b(c)" is one token and the blank still
    // ends it.
    sc.wordChars.append(u"._()", 4);
    XuTokenW t;
    sc.nextToken(t);
    EXPECT_EQ(std::u16string(t.text, t.length), u"a.b(c)");

    XuScannerW stop(s.data(), s.size());
    // The opposite way to the same token: with a blank as stop character, the punctuation no
    // longer ends the word although it was not added to wordChars.
    stop.wordStopChars.append(u" ", 1);
    stop.nextToken(t);
    EXPECT_EQ(t.type, tokenWord);
    EXPECT_EQ(std::u16string(t.text, t.length), u"a.b(c)");
    stop.nextToken(t);
    EXPECT_EQ(std::u16string(t.text, t.length), u"d");
}

// One row runs through both scanners. The field positionAfter counts units or bytes, which agree
// because the texts are ASCII.
struct ScanToCase {
    const char *name;
    const char *text;
    int32_t braceValues;
    int32_t type;
    const char *value;
    uint64_t positionAfter;
};

// The delimiter is not consumed: after "abc ;d" the position is 4, at the semicolon. In " {a;}}b}
// ;x" the semicolon inside the braces is part of the value and "}}" does not close it; the value
// ends at unit 7 and the position is 8, before the blank. An empty value gives tokenNone, while
// blanks up to the end of the text give tokenEnd.
const ScanToCase kScanTo[] = {
    {"brace_value", " {a;}}b} ;x", 1, tokenValue, "{a;}}b}", 8},
    {"brace_value_off", "{a;b", 0, tokenValue, "{a", 2},
    {"brace_unterminated", "{a;b", 1, tokenUnterminated, "{a;b", 4},
    {"plain", "abc ;d", 0, tokenValue, "abc", 4},
    {"quote_hides_delimiter", "'a;b'c;d", 0, tokenValue, "'a;b'c", 6},
    {"open_quote_runs_to_end", "x'a;b", 0, tokenValue, "x'a;b", 5},
    {"empty_value", "  ;x", 0, tokenNone, "", 2},
    {"at_end", "   ", 0, tokenEnd, "", 3},
    {"trailing_blanks_cut", "a b  ", 0, tokenValue, "a b", 5},
};

class ScanToCases : public testing::TestWithParam<ScanToCase> {};

TEST_P(ScanToCases, Utf16AndNarrow) {
    const ScanToCase &c = GetParam();
    std::u16string w = widen(c.text);
    XuScannerW sc(w.data(), w.size());
    sc.braceValues = c.braceValues;
    XuTokenW t;
    sc.scanTo(t, u';');
    EXPECT_EQ(t.type, c.type);
    EXPECT_EQ(std::u16string(t.text, t.length), widen(c.value));
    EXPECT_EQ(sc.position, c.positionAfter);

    std::string n = c.text;
    XuScanner na;
    na.setTextWithKind(n.data(), n.size(), 3);
    na.braceValues = c.braceValues;
    XuToken tn;
    na.scanTo(tn, ';');
    EXPECT_EQ(tn.type, c.type);
    EXPECT_EQ(std::string(tn.text, tn.length), c.value);
    EXPECT_EQ(na.position, c.positionAfter);
}

INSTANTIATE_TEST_SUITE_P(Values, ScanToCases, testing::ValuesIn(kScanTo),
                         [](const testing::TestParamInfo<ScanToCase> &i) {
                             return std::string(i.param.name);
                         });

// On success the token grows over the source text, so both blanks of "order  by" stay in it. On
// failure the token keeps its length and the words read ahead are scanned again.
TEST(Scanner, MatchPhraseExtendsOrRestores) {
    std::u16string s = u"order  by x";
    XuScannerW sc(s.data(), s.size());
    XuTokenW t;
    sc.nextToken(t);
    EXPECT_EQ(sc.matchPhrase(t, u"ORDER BY"), 1);
    EXPECT_EQ(std::u16string(t.text, t.length), u"order  by");
    sc.nextToken(t);
    EXPECT_EQ(std::u16string(t.text, t.length), u"x");

    std::u16string s2 = u"order x";
    XuScannerW sc2(s2.data(), s2.size());
    sc2.nextToken(t);
    EXPECT_EQ(sc2.matchPhrase(t, u"ORDER BY"), 0);
    EXPECT_EQ(t.length, 5u);
    sc2.nextToken(t);
    EXPECT_EQ(std::u16string(t.text, t.length), u"x");

    // Here the text ends in the middle of the phrase. The match must fail and leave the scanner
    // able to report the end.
    std::u16string s3 = u"group";
    XuScannerW sc3(s3.data(), s3.size());
    sc3.nextToken(t);
    EXPECT_EQ(sc3.matchPhrase(t, u"GROUP BY"), 0);
    sc3.nextToken(t);
    EXPECT_EQ(t.type, tokenEnd);

    // The list is passed without a count and has an empty string as its last entry. "LEFT OUTER
    // JOIN" fails at its second word, so the scan must be back behind "left" before "LEFT JOIN" is
    // tried.
    const char16_t *phrases[] = {u"LEFT OUTER JOIN", u"LEFT JOIN", u""};
    std::u16string s4 = u"left join t";
    XuScannerW sc4(s4.data(), s4.size());
    sc4.nextToken(t);
    EXPECT_EQ(sc4.matchAnyPhrase(t, phrases), 1);
    EXPECT_EQ(std::u16string(t.text, t.length), u"left join");
}

TEST(Scanner, ReplaceTokenEditsStringAndKeepsScanning) {
    XuStringW s;
    ASSERT_EQ(s.initCopy(u"a+b", 3), 0);
    // This scanner is built on the string object, not on a pointer and a length, which gives
    // replaceToken a string to edit.
    XuScannerW sc(s);
    XuTokenW t;
    sc.nextToken(t);
    XuSubStringW rep(u"abc", 3);
    ASSERT_EQ(sc.replaceToken(t, rep), 0);
    EXPECT_EQ(std::u16string(s.text, s.length), u"abc+b");
    // Replacing one unit by three moves the position from 1 to 3, so scanning goes on at the plus
    // sign and does not read the inserted text.
    EXPECT_EQ(sc.position, 3u);
    sc.nextToken(t);
    EXPECT_EQ(t.type, '+');
    sc.nextToken(t);
    EXPECT_EQ(std::u16string(t.text, t.length), u"b");

    std::u16string plain = u"x";
    // A scanner over plain counted text has no string to change, so the replacement is refused
    // with 1.
    XuScannerW noString(plain.data(), plain.size());
    noString.nextToken(t);
    EXPECT_EQ(noString.replaceToken(t, rep), 1);
}

} // namespace
