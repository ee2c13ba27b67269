// Message texts by number: numbered placeholders and the texts of the resource library.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "xuerror.h"
#include "xumsg.h"
#include "xuparams.h"
#include "xuresmod.h"
#include "xutmpfil.h"
#include "xutxtcnv.h"

namespace {

// An Insert is one argument for a placeholder. `kind` picks the add call that FillInOnePass makes:
// 's' passes `text`, 'u' and 'i' pass `number`, and 'n' passes a null pointer whatever the other
// two fields hold.
struct Insert {
    char kind; // 's' text, 'n' null text, 'u' unsigned, 'i' signed
    const char16_t *text;
    // Holds both signed and unsigned values. For 'u' the bits are reinterpreted, so -1 is added as
    // 18446744073709551615.
    int64_t number;
};

// `name` becomes part of the generated test's name, so it must be unique in the table and made of
// letters, digits or underscores. The order of `inserts` matters: the first one goes to the
// placeholders numbered 1, the second to those numbered 2.
struct PlaceholderCase {
    const char *name;
    const char16_t *text;
    std::vector<Insert> inserts;
    const char16_t *expected;
};

class Placeholders : public ::testing::TestWithParam<PlaceholderCase> {};

TEST_P(Placeholders, FillInOnePass) {
    const PlaceholderCase &c = GetParam();
    XuParamStringW p;
    ASSERT_EQ(p.setText(c.text), 0);
    for (const Insert &in : c.inserts) {
        // A kind other than 's', 'n' or 'u' falls through to addSigned, so a mistyped letter in
        // the table would add the number rather than fail.
        int r = in.kind == 's'   ? p.addText(in.text)
                : in.kind == 'n' ? p.addText(nullptr)
                : in.kind == 'u' ? p.addUnsigned(static_cast<uint64_t>(in.number))
                                 : p.addSigned(in.number);
        ASSERT_EQ(r, 0);
    }
    EXPECT_EQ(std::u16string(p.terminated()), std::u16string(c.expected));
    // The counter moves on even when an insert finds no placeholder. In "absentStillCounts" the
    // text has only %s2: "a" is used up as number 1 and "b" still lands in %s2.
    EXPECT_EQ(p.insertCounter, c.inserts.size());
}

// Builds the first n one-letter text inserts. n must not exceed 11, the number of words here; the
// words are static because the inserts keep only pointers to them.
std::vector<Insert> texts(int n) {
    static const char16_t *words[] = {u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h", u"i", u"j", u"k"};
    std::vector<Insert> v;
    for (int i = 0; i < n; ++i)
        v.push_back({'s', words[i], 0});
    return v;
}

// From the tenth insert on, the placeholder has an x before its number, which keeps %s1 from
// matching the front of a tenth one: filling only the first insert turns "%s1 %sx10" into "a
// %sx10". The letter must match as well, so a text insert leaves %d1 alone. Inserted text is not
// searched again: with "%s1|%s2" and the inserts "%s2" and "B" the result is "%s2|B", not "B|B".
INSTANTIATE_TEST_SUITE_P(
    All, Placeholders,
    ::testing::Values(
        PlaceholderCase{"two", u"%s1 and %s2", {{'s', u"x", 0}, {'s', u"y", 0}}, u"x and y"},
        PlaceholderCase{"repeated", u"%s1, again %s1", {{'s', u"x", 0}}, u"x, again x"},
        PlaceholderCase{"textThenNumber", u"%s1=%d2", {{'s', u"rows", 0}, {'i', nullptr, 42}}, u"rows=42"},
        PlaceholderCase{"tenthLeftByFirst", u"%s1 %sx10", texts(1), u"a %sx10"},
        PlaceholderCase{"tenthFilled", u"%s1 %s9 %sx10 %sx11", texts(11), u"a i j k"},
        PlaceholderCase{"ninthIsNotTenth", u"%s9|%sx10|%s1", texts(9), u"i|%sx10|a"},
        PlaceholderCase{
            "insertHoldsLaterPlaceholder", u"%s1|%s2", {{'s', u"%s2", 0}, {'s', u"B", 0}}, u"%s2|B"},
        PlaceholderCase{
            "insertHoldsItsOwnPlaceholder", u"[%s1][%s1]", {{'s', u"%s1%s1", 0}}, u"[%s1%s1][%s1%s1]"},
        PlaceholderCase{"nullRemoves", u"<%s1>", {{'n', nullptr, 0}}, u"<>"},
        PlaceholderCase{"absentStillCounts", u"%s2", {{'s', u"a", 0}, {'s', u"b", 0}}, u"b"},
        PlaceholderCase{"largestUnsigned", u"%d1", {{'u', nullptr, -1}}, u"18446744073709551615"},
        PlaceholderCase{"smallestSigned", u"%d1", {{'i', nullptr, INT64_MIN}}, u"-9223372036854775808"},
        PlaceholderCase{"letterMatters", u"%d1 %s1", {{'s', u"t", 0}}, u"%d1 t"},
        PlaceholderCase{"emptyInsertThenNext", u"%s1%s2", {{'s', u"", 0}, {'s', u"z", 0}}, u"z"}),
    [](const ::testing::TestParamInfo<PlaceholderCase> &info) { return std::string(info.param.name); });

// nextPlaceholder writes the placeholder for the next insert number and advances the counter. Nine
// calls end at %s9, and the tenth switches to the x form.
TEST(ParamString, PlaceholderForms) {
    XuParamStringW p;
    char16_t buffer[16];
    for (int i = 1; i <= 9; ++i)
        p.nextPlaceholder(buffer, u's');
    EXPECT_EQ(std::u16string(buffer), u"%s9");
    // The letter comes from the caller, but the numbering is shared by both letters, so a 'd'
    // after nine 's' placeholders is number 10.
    p.nextPlaceholder(buffer, u'd');
    EXPECT_EQ(std::u16string(buffer), u"%dx10");
}

TEST(ParamString, NarrowTwin) {
    XuParamString p;
    ASSERT_EQ(p.setText("%s1 took %d2 ms (%s1)"), 0);
    // The first insert looks like the second placeholder. The number added next must replace only
    // the %d2 of the original text, which leaves the two inserted copies as they are.
    p.addText("%d2");
    p.addSigned(-12);
    EXPECT_EQ(std::string(p.text, p.length), "%d2 took -12 ms (%d2)");
}

// Holds one reference to the resource library for the whole suite and gives each test its own
// current error list. gtest destroys the fixture after TearDown, so `list` outlives the time it is
// on the thread's stack of lists.
class ResourceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The folder has to be set before the load, which looks for the library there. The load
        // reports success as 1, unlike the calls in these tests that return 0 for success.
        setResourceModuleFolder(GP_DRIVER_DIR);
        ASSERT_EQ(loadResourceModule(), 1);
    }
    static void TearDownTestSuite() { unloadResourceModule(); }
    void SetUp() override { pushThreadErrorList(&list); }
    void TearDown() override { popThreadErrorList(); }
    XuErrorList list;
};

std::u16string stateOf(const XuError *r) {
    // An SQLSTATE has five characters, and the sixth place is for the terminator. Returning a
    // string copies the text before the local buffer goes away.
    char16_t s[6];
    r->sqlState(s);
    return s;
}

// The message number chooses the text and the internal code chooses the state, independently. With
// no code set the state is HY000; setting 27 and then 53 on the same record changes it to 08S01
// and then 42S02.
TEST_F(ResourceTest, PostedRecordTakesStateAndTextFromTheLibrary) {
    XuError *r = postError(2710)->addSigned(64);
    EXPECT_EQ(r->messageNumber, 2710);
    EXPECT_EQ(std::u16string(r->messageTextW()), u"Sort failed: no more than 64 sort keys can be defined.");
    EXPECT_EQ(stateOf(r), u"HY000");
    r->setInternalCode(27);
    EXPECT_EQ(stateOf(r), u"08S01");
    r->setInternalCode(53);
    EXPECT_EQ(stateOf(r), u"42S02");
    EXPECT_NE(resourceModuleHandle(), nullptr);
}

TEST_F(ResourceTest, EveryPostedCodeHasAState) {
    const uint16_t codes[] = {2,  3,  4,  5,  6,  7,  8,  9,  12, 13, 14, 15, 16,  17,  19,  20,  21,  23,
                              24, 26, 27, 31, 32, 33, 34, 36, 37, 39, 40, 41, 42,  43,  44,  45,  46,  47,
                              50, 51, 52, 53, 56, 57, 60, 61, 62, 63, 64, 65, 66,  67,  68,  69,  72,  73,
                              77, 78, 81, 82, 83, 84, 94, 95, 96, 97, 98, 99, 102, 103, 109, 112, 117, 120};
    for (uint16_t code : codes) {
        char16_t state[6];
        // The returned length leaves out the terminator, so a full state gives 5 in a buffer of 6.
        EXPECT_EQ(loadResourceStringW(code, state, 6), 5u) << code;
    }
    char16_t state[6];
    loadResourceStringW(61, state, 6);
    EXPECT_EQ(std::u16string(state), u"HY001");
}

TEST_F(ResourceTest, ShortBuffersAreCutAndTerminated) {
    char16_t small[4];
    // The size argument counts the terminator: a buffer of 4 receives three characters, "Sor", and
    // the return value is the 3 characters written.
    EXPECT_EQ(loadMessageText(small, 2710, 4), 3u);
    EXPECT_EQ(std::u16string(small), u"Sor");
    char narrow[512];
    EXPECT_GT(loadMessageTextA(narrow, 2709), 0u);
    EXPECT_EQ(std::string(narrow).rfind("Sort failed", 0), 0u);
    // `small` still holds "Sor" from the earlier call, so the check of its first character shows
    // that a missing message writes a terminator and does not leave the old text.
    EXPECT_EQ(loadMessageText(small, 9999, 4), 0u) << "a missing text is empty";
    EXPECT_EQ(small[0], 0);
}

// setLastMessage appends the library text to the newest record instead of posting another. "done"
// is added while only the first text is there, and 200 after the append, so it fills the
// placeholder of the appended text.
TEST_F(ResourceTest, LastAndIndexedMessagesAppend) {
    XuError *r = postRecord(list.newRecordW(0, u"first %s1. ", 0, 0, 0));
    r->addTextW(u"done");
    EXPECT_EQ(setLastMessage(2709), r);
    r->addSigned(200);
    EXPECT_EQ(std::u16string(r->messageTextW()),
              u"first done. Sort failed: more than 200 ranges are waiting to be sorted.");
    // The list holds one record, so index 1 is out of range. The caller then gets the list's
    // static dummy record, not null, and can go on using the result without a check.
    EXPECT_EQ(setMessageAt(2710, 1), list.staticDummyRecord());
    EXPECT_EQ(setMessageAt(2710, 0), r);
}

TEST_F(ResourceTest, ReferencesAreCounted) {
    // The suite already holds one reference, so this load makes two and the unload below brings
    // the count back to one.
    ASSERT_EQ(loadResourceModule(), 1);
    unloadResourceModule();
    EXPECT_NE(resourceModuleHandle(), nullptr) << "the suite's own reference keeps it loaded";
    char16_t name[512];
    EXPECT_GT(moduleFileNameW(resourceModuleHandle(), name, 512), 0u);
    EXPECT_NE(std::u16string(name).find(u"kvgplm27R.so"), std::u16string::npos);
}

// Failures posted by the library fill every placeholder of their texts with what they name.
TEST_F(ResourceTest, PostersFillTheirPlaceholders) {
    // A table of calls that must fail. The lambdas capture nothing, which lets them convert to the
    // plain function pointer `fail`; each one creates the buffer or file it needs itself.
    struct Case {
        const char *name;
        int (*fail)();
        uint16_t message;
        const char16_t *named; // a part of the text the inserts bring
    } cases[] = {
        {"hexNarrow",
         [] {
             unsigned char b[2];
             return hexToBytes(b, "1g", 2);
         },
         2708, u"\"g\""},
        {"hexWide",
         [] {
             unsigned char b[2];
             return hexToBytesW(b, u"x1", 2);
         },
         2708, u"\"x\""},
        {"hexUnprintable",
         [] {
             unsigned char b[2];
             // The literal is split because a hex escape takes in every hex digit that follows:
             // "\x010" would be one character, not the byte 1 followed by '0'.
             return hexToBytes(b,
                               "\x01"
                               "0",
                               2);
         },
         2708, u"\"?\""},
        {"tmpWriteOffset",
         [] {
             XuTmpFile f(4, true);
             return f.write(-5, "a", 1);
         },
         2761, u"-5"},
        {"tmpReadOffset",
         [] {
             XuTmpFile f(4, true);
             char c;
             return f.read(-7, &c, 1);
         },
         2761, u"-7"},
    };
    for (const Case &c : cases) {
        // Without the clear, records of earlier cases would stay in the list and both the count of
        // 1 and recordAt(0) would be wrong.
        list.clear();
        EXPECT_EQ(c.fail(), 1) << c.name;
        ASSERT_EQ(list.count, 1u) << c.name;
        XuError *r = list.recordAt(0);
        EXPECT_EQ(r->messageNumber, c.message) << c.name;
        std::u16string text = r->messageTextW();
        EXPECT_NE(text.find(c.named), std::u16string::npos) << c.name;
        // Looks for what is left of a placeholder: '%', then 's' or 'd', then 'x' or a digit from
        // 1 to 9. Writing the bound as i + 2 < size keeps it from wrapping below zero when the
        // text is shorter than three characters.
        for (size_t i = 0; i + 2 < text.size(); ++i)
            EXPECT_FALSE(text[i] == u'%' && (text[i + 1] == u's' || text[i + 1] == u'd') &&
                         (text[i + 2] == u'x' || (text[i + 2] >= u'1' && text[i + 2] <= u'9')))
                << c.name << ": placeholder left at " << i;
    }
}

// Every area's table gives its numbers one text: a number in two files would give one of
// them the other's text (the default texts of the internal codes, 150 and up, included).
TEST(MessageTables, EachNumberHasOneText) {
    // The folder is worked out from this source file's own path, so the test reads the message
    // tables from the source tree at run time.
    std::string self = __FILE__;
    const std::string folder = self.substr(0, self.rfind('/')) + "/../../../common/resource";
    DIR *dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr) << folder;
    std::map<long, std::string> owner;
    int files = 0;
    while (dirent *e = readdir(dir)) {
        // The name is copied because a later readdir may overwrite the entry it came from.
        std::string name = e->d_name;
        // Takes only names of the form messages_*.inc. The length test comes before the suffix
        // test because size() - 4 would wrap for a shorter name.
        if (name.rfind("messages_", 0) != 0 || name.size() < 4 || name.substr(name.size() - 4) != ".inc")
            continue;
        ++files;
        std::ifstream in(folder + "/" + name);
        std::string line;
        while (std::getline(in, line)) {
            // A table entry counts only when its brace is the first character of the line;
            // indented entries and other lines are passed over.
            if (line.empty() || line[0] != '{')
                continue;
            // stol stops at the first character that is not part of the number, so a line starting
            // "{2710," gives 2710. It throws if no number follows the brace.
            long number = std::stol(line.substr(1));
            // emplace leaves an existing owner in place, so the failure text can name both files.
            // A number repeated within one file fails too.
            auto [it, added] = owner.emplace(number, name);
            EXPECT_TRUE(added) << number << " is in " << it->second << " and " << name;
        }
    }
    closedir(dir);
    // Without this check, a folder with no matching tables would pass, having compared nothing.
    EXPECT_GT(files, 0);
}

TEST_F(ResourceTest, TruncationDefaultTextIsNotTracing) {
    char16_t text[128];
    // The sum is 153: the default texts of the internal codes start at 150, and this is the one
    // for code 4.
    ASSERT_GT(loadMessageText(text, 4 + 149, 128), 0u);
    EXPECT_EQ(std::u16string(text), u"String data, right truncated");
}

} // namespace
