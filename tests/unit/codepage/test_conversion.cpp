/*
 * Checks conversion between code page bytes and UTF-16 at two levels. The kr functions work on an
 * ICU converter that the caller opened and report a ConversionResult without posting anything.
 * CodePageConverterSet opens and caches converters by code page number, applies report mode and
 * fallback to them, and turns results into records on the thread's error list, returning 0 for
 * success or a warning and 1 for an error. Converters are reused from text to text, so many tests
 * run a second conversion to show that no state was carried over. The last tests cover finding
 * where the last complete character ends.
 */
#include <unicode/ucnv.h>

#include <cstring>
#include <string>

#include "codepage.h"
#include "codepage_test_util.h"
#include "krwchar.h"
#include "ucnvconv.h"

namespace {

// Takes an explicit length because the output may hold zero bytes: UTF-16 big-endian text starting
// with 'A' begins with 0x00 and would otherwise look empty.
std::string bytesOf(const char *p, XUSIZE_T n) { return std::string(p, n); }

// The argument is a copy, so the swap can run in place with source and destination the same.
// 0x0041 becomes 0x4100, and swapping twice restores the text.
std::u16string byteSwapped(std::u16string s) {
    krCopyByteSwapped(s.data(), s.data(), s.size());
    return s;
}

// Text and bytes must be exact inverses, so a row may not contain characters the page cannot hold.
// Both must also leave room for a terminator in the test buffers of 64 bytes and 32 units.
struct RoundTripCase {
    int64_t codePage;
    std::u16string text;
    std::string bytes;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {
protected:
    // The list is pushed before init so that records posted from then on land in it.
    void SetUp() override {
        pushThreadErrorList(&list);
        ASSERT_EQ(set.init(4), 0);
    }
    // Undoes the push while the list still exists; the members are destroyed only after TearDown.
    void TearDown() override { popThreadErrorList(); }
    XuErrorList list;
    CodePageConverterSet set;
};

TEST_P(RoundTrip, BothWaysThroughTheSet) {
    const RoundTripCase &c = GetParam();
    char out[64];
    // The filler makes the terminator check below meaningful, since a zero there can only have
    // been written by the conversion.
    std::memset(out, 'x', sizeof out);
    XUSIZE_T written = 99, read = 99;
    ASSERT_EQ(set.fromUnicode(out, sizeof out, c.text.data(), c.text.size(), &written, &read, c.codePage, 0),
              0);
    EXPECT_EQ(bytesOf(out, written), c.bytes);
    // The count is in UTF-16 units, not characters: the first row has four characters but five
    // units, because the emoji is a surrogate pair, and produces ten bytes.
    EXPECT_EQ(read, c.text.size());
    EXPECT_EQ(out[written], 0);

    char16_t back[32];
    // Starts from the expected bytes rather than from the output above, so an error in one
    // direction cannot hide one in the other.
    ASSERT_EQ(set.toUnicode(back, 32, c.bytes.data(), c.bytes.size(), &written, &read, c.codePage, 0), 0);
    EXPECT_EQ(std::u16string(back, written), c.text);
    EXPECT_EQ(read, c.bytes.size());
    EXPECT_EQ(back[written], 0);
    EXPECT_EQ(list.count, 0u);
}

// The last argument 1 says that the UTF-16 side has its bytes swapped, as source in one direction
// and as output in the other. The code page bytes are the same as without it.
TEST_P(RoundTrip, BigEndianSourceAndOutput) {
    const RoundTripCase &c = GetParam();
    std::u16string swapped = byteSwapped(c.text);
    // Kept to prove that the swap happens in a buffer of its own and not in the caller's text.
    const std::u16string before = swapped;
    char out[64];
    XUSIZE_T written, read;
    ASSERT_EQ(
        set.fromUnicode(out, sizeof out, swapped.data(), swapped.size(), &written, &read, c.codePage, 1), 0);
    EXPECT_EQ(bytesOf(out, written), c.bytes);
    EXPECT_EQ(swapped, before) << "the caller's text must not change";

    char16_t back[32];
    ASSERT_EQ(set.toUnicode(back, 32, c.bytes.data(), c.bytes.size(), &written, &read, c.codePage, 1), 0);
    EXPECT_EQ(std::u16string(back, written), swapped);
}

// Rows with zero bytes pass the length 6 explicitly, as a plain literal would end at the first
// zero. U+1F600 is the pair D83D DE00, so page 1013 gives D8 3D DE 00 and pages 1014 and 1015 both
// give 3D D8 00 DE. Some literals are split so that a following 'A' is not read as part of the hex
// escape.
INSTANTIATE_TEST_SUITE_P(
    Pages, RoundTrip,
    ::testing::Values(RoundTripCase{106, u"h\u00e9\u20ac\U0001F600", "h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                      RoundTripCase{2252, u"A\u20ac\u00e9\u0178", "A\x80\xE9\x9F"},
                      RoundTripCase{4, u"\u00ff\u00e0", "\xFF\xE0"},
                      RoundTripCase{5, u"\u0141\u00f3", "\xA3\xF3"}, RoundTripCase{8, u"\u0416", "\xB6"},
                      RoundTripCase{111, u"\u20ac\u0160", "\xA4\xA6"}, RoundTripCase{3, u"plain", "plain"},
                      // Windows Shift_JIS (cp932): hiragana a, katakana ka, half-width katakana.
                      RoundTripCase{2024, u"\u3042\u30ab\uff76A",
                                    "\x82\xA0\x83\x4A\xB6"
                                    "A"},
                      RoundTripCase{114, u"\u4e2d\U0001F600", "\xD6\xD0\x94\x39\xFC\x36"},
                      RoundTripCase{1013, u"A\U0001F600",
                                    std::string("\x00"
                                                "A\xD8\x3D\xDE\x00",
                                                6)},
                      RoundTripCase{1014, u"A\U0001F600", std::string("A\x00\x3D\xD8\x00\xDE", 6)},
                      RoundTripCase{1015, u"A\U0001F600", std::string("A\x00\x3D\xD8\x00\xDE", 6)}));

// Works on bare ICU converters without the set, so each test closes what it opens.
class Wrappers : public ErrorListTest {
protected:
    UConverter *open(const char *name) {
        // ICU functions do nothing when the code passed in is already a failure, so it has to
        // start at zero.
        UErrorCode error = U_ZERO_ERROR;
        UConverter *c = ucnv_open(name, &error);
        // An ASSERT cannot be used here, because it returns without a value and this function must
        // return one.
        EXPECT_TRUE(U_SUCCESS(error)) << name;
        return c;
    }
};

// Filling the destination exactly counts as done, so callers must go by written and may not expect
// a terminator. Three bytes into a room of three leave out[3] untouched; two bytes into a room of
// eight are followed by a zero.
TEST_F(Wrappers, ExactFillGetsNoTerminator) {
    UConverter *c = open("UTF-8");
    char out[8];
    std::memset(out, 'x', sizeof out);
    XUSIZE_T written, read;
    EXPECT_EQ(krFromUnicode(out, 3, u"abc", 3, &written, &read, c, 0), CONV_DONE);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(out[3], 'x');
    EXPECT_EQ(krFromUnicode(out, 8, u"ab", 2, &written, &read, c, 0), CONV_DONE);
    EXPECT_EQ(out[2], 0);
    ucnv_close(c);
}

TEST_F(Wrappers, TruncationNeverWritesPastTheDestination) {
    UConverter *c = open("UTF-8");
    char out[8];
    std::memset(out, 'x', sizeof out);
    XUSIZE_T written, read;
    // The text needs seven bytes: two letters, four for the emoji and one letter. Four fit, so the
    // output ends in the middle of the emoji and written still says 4.
    EXPECT_EQ(krFromUnicode(out, 4, u"ab\U0001F600c", 5, &written, &read, c, 0), CONV_TRUNCATED);
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(out[4], 'x');
    // ICU holds output that did not fit inside the converter and would put it in front of the next
    // text; the reset drops it.
    ucnv_resetFromUnicode(c);

    char16_t back[4];
    for (char16_t &u : back)
        u = u'#';
    EXPECT_EQ(krToUnicode(back, 3, "abcdef", 6, &written, &read, c, 0), CONV_TRUNCATED);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(back[3], u'#');
    ucnv_close(c);
}

// A null buffer or a capacity of zero is refused with CONV_FAILED. The wrappers post no record for
// it, which leaves reporting to their caller.
TEST_F(Wrappers, NullArgumentsFail) {
    UConverter *c = open("UTF-8");
    char out[4];
    char16_t wide[4];
    XUSIZE_T a, b;
    EXPECT_EQ(krFromUnicode(nullptr, 4, u"a", 1, &a, &b, c, 0), CONV_FAILED);
    EXPECT_EQ(krFromUnicode(out, 0, u"a", 1, &a, &b, c, 0), CONV_FAILED);
    EXPECT_EQ(krFromUnicode(out, 4, nullptr, 1, &a, &b, c, 0), CONV_FAILED);
    EXPECT_EQ(krToUnicode(wide, 0, "a", 1, &a, &b, c, 0), CONV_FAILED);
    EXPECT_EQ(krToUnicode(wide, 4, nullptr, 1, &a, &b, c, 0), CONV_FAILED);
    EXPECT_EQ(krFromUtf8(wide, 4, nullptr, 1, &a, 0), CONV_FAILED);
    EXPECT_EQ(krFromUtf8(wide, 4, "a", -2, &a, 0), CONV_FAILED);
    EXPECT_EQ(list.count, 0u);
    ucnv_close(c);
}

// The swap buffer works in pieces; a pair split across two pieces must still convert.
TEST_F(Wrappers, LongBigEndianSourceWithPairOnPieceBoundary) {
    UConverter *c = open("UTF-8");
    // 255 and 511 put the lead surrogate in the last unit before a multiple of 256, with the trail
    // just behind it; 254 and 256 are the neighbours on either side.
    for (XUSIZE_T at : {254u, 255u, 256u, 511u}) {
        std::u16string text(600, u'a');
        text[at] = 0xD83D;
        text[at + 1] = 0xDE00;
        std::u16string be = byteSwapped(text);
        std::string out(700, 'x');
        XUSIZE_T written, read;
        ASSERT_EQ(krFromUnicode(out.data(), out.size(), be.data(), be.size(), &written, &read, c, 1),
                  CONV_DONE);
        // 598 letters give one byte each and the pair gives four, which makes 602. If the halves
        // were converted apart, each would become a three-byte substitute and the count would be
        // off.
        EXPECT_EQ(written, 602u) << at;
        EXPECT_EQ(read, 600u);
        // Each letter before the pair is one byte, so the byte offset equals the unit offset.
        EXPECT_EQ(out.substr(at, 4), "\xF0\x9F\x98\x80") << at;
    }
    ucnv_close(c);
}

TEST_F(Wrappers, InvalidBytesBecomeSubstitutes) {
    UConverter *c = open("UTF-8");
    char16_t out[8];
    XUSIZE_T written, read;
    // A stray byte and a sequence cut by the end of the text.
    EXPECT_EQ(krToUnicode(out, 8,
                          "a\xFF"
                          "b\xE2\x82",
                          5, &written, &read, c, 0),
              CONV_DONE);
    EXPECT_EQ(std::u16string(out, written), u"a\uFFFDb\uFFFD");
    EXPECT_EQ(read, 5u);
    // A converter that refuses illegal input reports result 2.
    UErrorCode error = U_ZERO_ERROR;
    // Replaces substitution by stopping, for the direction from bytes to Unicode only.
    ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
    ucnv_resetToUnicode(c);
    EXPECT_EQ(krToUnicode(out, 8,
                          "a\xFF"
                          "b",
                          3, &written, &read, c, 0),
              CONV_ILLEGAL_INPUT);
    // The output up to the bad byte stays valid and is terminated even though the conversion
    // stopped.
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(out[1], 0);
    ucnv_close(c);
}

// Each unpaired half becomes U+FFFD, three bytes in UTF-8, and the letter after the lead is kept.
// The literals are split because 'b' is a hex digit and would join the escape.
TEST_F(Wrappers, LoneSurrogatesAreSubstituted) {
    UConverter *c = open("UTF-8");
    char out[16];
    XUSIZE_T written, read;
    EXPECT_EQ(krFromUnicode(out, 16,
                            u"a\xD800"
                            u"b\xDC00",
                            4, &written, &read, c, 0),
              CONV_DONE);
    EXPECT_EQ(bytesOf(out, written), "a\xEF\xBF\xBD"
                                     "b\xEF\xBF\xBD");
    // A lead surrogate at the very end is flushed, not left in the converter.
    EXPECT_EQ(krFromUnicode(out, 16, u"z\xD83D", 2, &written, &read, c, 0), CONV_DONE);
    EXPECT_EQ(bytesOf(out, written), "z\xEF\xBF\xBD");
    ucnv_close(c);
}

// Unlike krToUnicode this takes no converter and is stricter: a sequence cut at the end fails
// instead of becoming a substitute. A length of -3 is accepted and converts all of "xyz", while -2
// is refused in NullArgumentsFail.
TEST_F(Wrappers, FromUtf8) {
    char16_t out[8];
    for (char16_t &u : out)
        u = u'#';
    XUSIZE_T written;
    EXPECT_EQ(krFromUtf8(out, 8, "a\xF0\x9F\x98\x80", 5, &written, 0), CONV_DONE);
    EXPECT_EQ(std::u16string(out, written), u"a\U0001F600");
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(krFromUtf8(out, 8, "xyz", -3, &written, 1), CONV_DONE);
    EXPECT_EQ(std::u16string(out, written), byteSwapped(u"xyz"));
    // Exactly full: no terminator, ICU's not-terminated warning is truncation.
    for (char16_t &u : out)
        u = u'#';
    // The same exact fill is CONV_DONE in krFromUnicode, so the two results cannot be handled
    // alike.
    EXPECT_EQ(krFromUtf8(out, 3, "xyz", 3, &written, 0), CONV_TRUNCATED);
    EXPECT_EQ(out[3], u'#');
    // Too small: the full length is reported, nothing is written past the capacity.
    for (char16_t &u : out)
        u = u'#';
    EXPECT_EQ(krFromUtf8(out, 2, "abcdef", 6, &written, 0), CONV_TRUNCATED);
    // Here written can exceed the capacity, 6 against 2, so it must not be used as an index into
    // the buffer without a check.
    EXPECT_EQ(written, 6u);
    EXPECT_EQ(out[2], u'#');
    EXPECT_EQ(krFromUtf8(out, 8, "a\xC3", 2, &written, 0), CONV_FAILED);
    EXPECT_EQ(list.count, 0u);
}

TEST_F(Wrappers, ByteSwapAlignedAndUnaligned) {
    alignas(8) char16_t buffer[11];
    // The high byte is i + 1 and the low byte i + 2, so they always differ and a unit left
    // unswapped is noticed. The last one is 0x0B0C.
    for (int i = 0; i < 11; ++i)
        buffer[i] = static_cast<char16_t>(0x0102 + i * 0x0101);
    char16_t copy[11];
    krCopyByteSwapped(copy, buffer, 11);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(copy[i], static_cast<char16_t>(((buffer[i] & 0xFF) << 8) | (buffer[i] >> 8)));
    // Starts two bytes past an eight-byte boundary and covers units 1 to 9. Unit 10 must keep its
    // old value, which shows that a copy in larger steps does not run over the end.
    krCopyByteSwapped(buffer + 1, buffer + 1, 9); // in place, unaligned
    for (int i = 1; i < 10; ++i)
        EXPECT_EQ(buffer[i], copy[i]);
    EXPECT_EQ(buffer[10], static_cast<char16_t>(0x0102 + 10 * 0x0101));
    EXPECT_EQ(krWcslen(u"abc\0d"), 3u);
}

struct ResultCase {
    int32_t icu;
    ConversionResult result;
};

// Two ICU warnings are treated differently: a missing terminator counts as truncation, an
// ambiguous alias as success. Illegal input gives 2, but a character without a mapping gives 4,
// which is later posted as an error and not as a warning.
TEST(IcuErrorToResult, Table) {
    const ResultCase cases[] = {
        {U_BUFFER_OVERFLOW_ERROR, 1}, {U_STRING_NOT_TERMINATED_WARNING, 1}, {U_ILLEGAL_CHAR_FOUND, 2},
        {U_INVALID_CHAR_FOUND, 4},    {U_INVALID_TABLE_FORMAT, 5},          {U_INVALID_TABLE_FILE, 5},
        {U_FILE_ACCESS_ERROR, 6},     {U_MEMORY_ALLOCATION_ERROR, 4},       {U_AMBIGUOUS_ALIAS_WARNING, 0}};
    for (const ResultCase &c : cases)
        EXPECT_EQ(icuErrorToResult(c.icu), c.result) << c.icu;
}

class Diagnostics : public ErrorListTest {};

// Results 1 and 2 are warnings and return 0, so the caller goes on; the others listed return 1.
// Result 3 has no record of its own and shares the general conversion error.
TEST_F(Diagnostics, ConversionResults) {
    const struct {
        ConversionResult result;
        int returned;
        PostedRecord record;
    } cases[] = {{1, 0, kTruncatedWarning}, {2, 0, kIllegalWarning}, {4, 1, kConversionError},
                 {5, 1, kBadTableError},    {6, 1, kNoDataError},    {3, 1, kConversionError}};
    for (const auto &c : cases) {
        // Clearing for each case lets the size check prove exactly one record per call.
        list.clear();
        EXPECT_EQ(postConversionResult(c.result), c.returned);
        ASSERT_EQ(posted().size(), 1u);
        EXPECT_EQ(posted()[0], c.record) << c.result;
    }
    list.clear();
    EXPECT_EQ(postConversionResult(0), 0);
    EXPECT_EQ(list.count, 0u);
}

// Follows the same split into warnings and errors, but starts from the ICU code. The
// missing-terminator warning shows the difference: icuErrorToResult calls it truncation, while
// postIcuError stays silent.
TEST_F(Diagnostics, IcuCodes) {
    const struct {
        int32_t icu;
        int returned;
        PostedRecord record;
    } cases[] = {
        {U_BUFFER_OVERFLOW_ERROR, 0, kTruncatedWarning}, {U_ILLEGAL_CHAR_FOUND, 0, kIllegalWarning},
        {U_FILE_ACCESS_ERROR, 1, kNoDataError},          {U_INVALID_TABLE_FORMAT, 1, kBadTableError},
        {U_INVALID_TABLE_FILE, 1, kBadTableError},       {U_INVALID_CHAR_FOUND, 1, kConversionError}};
    for (const auto &c : cases) {
        list.clear();
        EXPECT_EQ(postIcuError(c.icu), c.returned);
        ASSERT_EQ(posted().size(), 1u);
        EXPECT_EQ(posted()[0], c.record) << c.icu;
    }
    // Success and ICU's warnings post nothing.
    list.clear();
    EXPECT_EQ(postIcuError(U_ZERO_ERROR), 0);
    EXPECT_EQ(postIcuError(U_STRING_NOT_TERMINATED_WARNING), 0);
    EXPECT_EQ(postIcuError(U_AMBIGUOUS_ALIAS_WARNING), 0);
    EXPECT_EQ(list.count, 0u);
}

class ConverterSet : public ErrorListTest {
protected:
    void SetUp() override {
        // Overriding SetUp replaces the one in the base class, so it has to be called by hand, and
        // before the set is used.
        ErrorListTest::SetUp();
        // Room for a single converter, so that a second page already forces the cache to grow.
        ASSERT_EQ(set.init(1), 0);
    }
    CodePageConverterSet set;
    char out[32];
    XUSIZE_T written = 0, read = 0;
};

// Converters handed out earlier must stay valid when the cache grows, so the pointers are compared
// again after pages 2252 and 4 were added. Repeated requests add no entry, which leaves the count
// at 3.
TEST_F(ConverterSet, CachesOneConverterPerPage) {
    UConverter *a, *b, *c;
    ASSERT_EQ(set.getConverter(106, &a), 0);
    ASSERT_EQ(set.getConverter(2252, &b), 0);
    ASSERT_EQ(set.getConverter(4, &c), 0); // beyond the initial room
    EXPECT_NE(a, b);
    UConverter *again;
    ASSERT_EQ(set.getConverter(106, &again), 0);
    EXPECT_EQ(again, a);
    ASSERT_EQ(set.getConverter(106, &again), 0); // the last-used shortcut
    EXPECT_EQ(again, a);
    ASSERT_EQ(set.getConverter(4, &again), 0);
    EXPECT_EQ(again, c);
    EXPECT_EQ(set.numberCache.count, 3u);
    EXPECT_EQ(set.minCharSize(106), 1);
    EXPECT_EQ(set.minCharSize(1013), 2);
    EXPECT_EQ(list.count, 0u);
}

TEST_F(ConverterSet, PagesThatCannotBeOpened) {
    // A pointer that is neither null nor usable, so the null check below proves that a failed call
    // sets the output.
    UConverter *c = reinterpret_cast<UConverter *>(1);
    // In the tables but not in this ICU; a number without a row; the unknown-name number.
    for (int64_t page : {int64_t(2000010001), int64_t(12345), CP_UNKNOWN_NAME}) {
        list.clear();
        EXPECT_EQ(set.getConverter(page, &c), 1);
        EXPECT_EQ(c, nullptr);
        ASSERT_EQ(posted().size(), 1u);
        EXPECT_EQ(posted()[0], kNoDataError);
        std::u16string text = textOf(0);
        std::string digits = std::to_string(page);
        // Without this check the subtraction below would wrap around for a text shorter than the
        // digits, and substr would throw.
        ASSERT_GE(text.size(), digits.size());
        // The message must end with the page number, for instance "12345", so that the user can
        // tell which page failed.
        EXPECT_EQ(text.substr(text.size() - digits.size()), std::u16string(digits.begin(), digits.end()));
        EXPECT_EQ(set.fromUnicode(out, sizeof out, u"a", 1, &written, &read, page, 0), 1);
    }
    EXPECT_EQ(set.minCharSize(2000010001), 0);
    // A failed open leaves no entry behind, and asking for the character size of such a page gives
    // 0.
    EXPECT_EQ(set.numberCache.count, 0u);
}

// All steps use page 2252, which is already open after the first one, so a new report mode has to
// reach converters in the cache as well. The substitute byte of this page is 0x1A.
TEST_F(ConverterSet, UnmappableCharacterByReportMode) {
    const std::u16string text = u"a\u4e00b";
    // 0: silent substitution.
    set.setReportMode(CONV_REPORT_IGNORE);
    EXPECT_EQ(set.fromUnicode(out, sizeof out, text.data(), text.size(), &written, &read, 2252, 0), 0);
    EXPECT_EQ(bytesOf(out, written), "a\x1A"
                                     "b");
    EXPECT_EQ(list.count, 0u);
    // 2: substituted, with warning 2736; the next clean call posts nothing.
    set.setReportMode(CONV_REPORT_WARNING);
    EXPECT_EQ(set.fromUnicode(out, sizeof out, text.data(), text.size(), &written, &read, 2252, 0), 0);
    EXPECT_EQ(bytesOf(out, written), "a\x1A"
                                     "b");
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_EQ(posted()[0], kIllegalWarning);
    list.clear();
    EXPECT_EQ(set.fromUnicode(out, sizeof out, u"ok", 2, &written, &read, 2252, 0), 0);
    EXPECT_EQ(list.count, 0u);
    // 1: the conversion stops at the character with error 2737.
    set.setReportMode(CONV_REPORT_ERROR);
    EXPECT_EQ(set.fromUnicode(out, sizeof out, text.data(), text.size(), &written, &read, 2252, 0), 1);
    // Only the text before the unmappable character is delivered, and written covers just that
    // part.
    EXPECT_EQ(bytesOf(out, written), "a");
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_EQ(posted()[0], kConversionError);
    // The stopped conversion leaves nothing behind for the next text.
    list.clear();
    EXPECT_EQ(set.fromUnicode(out, sizeof out, u"xy", 2, &written, &read, 2252, 0), 0);
    EXPECT_EQ(bytesOf(out, written), "xy");
    EXPECT_EQ(list.count, 0u);
}

TEST_F(ConverterSet, LoneSurrogateWithReporting) {
    // With mode 1 the ICU code decides: an unpaired lead is illegal input (warning), a text
    // cut inside a character is an error.
    set.setReportMode(CONV_REPORT_ERROR);
    EXPECT_EQ(set.fromUnicode(out, sizeof out,
                              u"a\xD800"
                              u"b",
                              3, &written, &read, 106, 0),
              0);
    // The call returns 0, yet the output ends before the bad unit: with this mode a warning can
    // mean shortened text.
    EXPECT_EQ(bytesOf(out, written), "a");
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_EQ(posted()[0], kIllegalWarning);
    list.clear();
    // An unpaired trail surrogate as the last unit takes the other branch and fails with 1.
    EXPECT_EQ(set.fromUnicode(out, sizeof out, u"a\xDC00", 2, &written, &read, 106, 0), 1);
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_EQ(posted()[0], kConversionError);
    list.clear();
    set.setReportMode(CONV_REPORT_WARNING);
    // The same text in warning mode is converted to its end, with a substitute for the lead.
    EXPECT_EQ(set.fromUnicode(out, sizeof out,
                              u"a\xD800"
                              u"b",
                              3, &written, &read, 106, 0),
              0);
    EXPECT_EQ(bytesOf(out, written), "a\xEF\xBF\xBD"
                                     "b");
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_EQ(posted()[0], kIllegalWarning);
}

TEST_F(ConverterSet, TruncationIsAWarningAndDoesNotLeakIntoTheNextText) {
    // Each euro sign takes three bytes, so the first fits and the second does not. If its bytes
    // stayed in the converter, the next text would start with them instead of "z".
    EXPECT_EQ(set.fromUnicode(out, 3, u"\u20ac\u20ac", 2, &written, &read, 106, 0), 0);
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_EQ(posted()[0], kTruncatedWarning);
    list.clear();
    EXPECT_EQ(set.fromUnicode(out, sizeof out, u"z", 1, &written, &read, 106, 0), 0);
    EXPECT_EQ(bytesOf(out, written), "z");

    char16_t wide[2];
    EXPECT_EQ(set.toUnicode(wide, 2, "abc", 3, &written, &read, 106, 0), 0);
    EXPECT_EQ(posted().size(), 1u);
    // The third letter of "abc" did not fit either; the result must be "q" and not "cq".
    EXPECT_EQ(set.toUnicode(wide, 2, "q", 1, &written, &read, 106, 0), 0);
    EXPECT_EQ(std::u16string(wide, written), u"q");
}

TEST_F(ConverterSet, TruncationAndSubstitutionBothReported) {
    set.setReportMode(CONV_REPORT_WARNING);
    // The ideograph becomes 0x1A and 'a' fills the second byte, so "bc" is lost. One call posts
    // both records, the substitution first.
    EXPECT_EQ(set.fromUnicode(out, 2, u"\u4e00abc", 4, &written, &read, 2252, 0), 0);
    auto records = posted();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], kIllegalWarning);
    EXPECT_EQ(records[1], kTruncatedWarning);
}

TEST_F(ConverterSet, FallbackMapping) {
    const char16_t fullWidth[] = u"\uff01"; // fullwidth exclamation mark: only a fallback to '!'
    set.setReportMode(CONV_REPORT_WARNING);
    EXPECT_EQ(set.fromUnicode(out, sizeof out, fullWidth, 1, &written, &read, 2252, 0), 0);
    EXPECT_EQ(bytesOf(out, written), "\x1A");
    EXPECT_EQ(posted().size(), 1u);
    list.clear();
    // Takes effect on page 2252, which is already open, just as clearing the flag further down
    // reaches page 2250.
    set.setFallback(1);
    EXPECT_EQ(set.fromUnicode(out, sizeof out, fullWidth, 1, &written, &read, 2252, 0), 0);
    EXPECT_EQ(bytesOf(out, written), "!");
    EXPECT_EQ(list.count, 0u);
    // A page opened after the flag was set gets it too.
    EXPECT_EQ(set.fromUnicode(out, sizeof out, fullWidth, 1, &written, &read, 2250, 0), 0);
    EXPECT_EQ(bytesOf(out, written), "!");
    set.setFallback(0);
    EXPECT_EQ(set.fromUnicode(out, sizeof out, fullWidth, 1, &written, &read, 2250, 0), 0);
    EXPECT_EQ(bytesOf(out, written), "\x1A");
}

// The report mode does not act in this direction: even with errors requested, a broken byte is
// substituted and the call returns 0. Bytes 82 A0 form one character and the single 82 at the end
// becomes the second unit.
TEST_F(ConverterSet, InvalidBytesToUnicode) {
    char16_t wide[8];
    set.setReportMode(CONV_REPORT_ERROR);
    EXPECT_EQ(set.toUnicode(wide, 8, "\x82\xA0\x82", 3, &written, &read, 2024, 0), 0);
    EXPECT_EQ(wide[0], u'\u3042');
    EXPECT_EQ(written, 2u); // the cut lead byte became one substitute
    EXPECT_EQ(read, 3u);
}

// The result is the length of the longest front part that does not end inside a character. "abc"
// plus E2 82 gives 3, because the third byte of that sequence is still to come. A run of trail
// bytes without a lead cannot be completed by more input, so it counts in full.
TEST(CompleteLength, Utf8) {
    const struct {
        const char *text;
        XUSIZE_T n;
        XUSIZE_T complete;
    } cases[] = {{"", 0, 0},
                 {"abc", 3, 3},
                 {"a\xC3\xA9", 3, 3},
                 {"a\xC3", 2, 1},
                 {"ab\xC3", 3, 2},
                 {"abc\xC3", 4, 3},
                 {"abc\xE2\x82", 5, 3},
                 {"abc\xE2\x82\xAC", 6, 6},
                 {"\xF0\x9F\x98", 3, 0},
                 {"x\xF0\x9F\x98\x80", 5, 5},
                 {"\x80\x80\x80\x80\x80", 5, 5}};
    for (const auto &c : cases)
        EXPECT_EQ(utf8CompleteLength(c.text, c.n), c.complete) << c.text;
}

// Looking back from the end is not enough here, because 0x81 can be lead or trail. Read from the
// start, "a 81 81 81" splits into 1 + 2 bytes and a lone lead, so 3 are complete. The return value
// only tells success; the length comes through the last argument.
TEST(CompleteLength, MultiByteWalksFromTheStart) {
    UErrorCode error = U_ZERO_ERROR;
    UConverter *sjis = ucnv_open("ibm-943_P15A-2003", &error);
    ASSERT_TRUE(U_SUCCESS(error));
    XUSIZE_T complete;
    // 0x81 0x81 is one character whose trail byte is also a lead byte.
    EXPECT_EQ(mbcsCompleteLength(nullptr, sjis, 2024, "a\x81\x81", 3, &complete), 0);
    EXPECT_EQ(complete, 3u);
    EXPECT_EQ(mbcsCompleteLength(nullptr, sjis, 2024, "a\x81\x81\x81", 4, &complete), 0);
    EXPECT_EQ(complete, 3u);
    EXPECT_EQ(mbcsCompleteLength(nullptr, sjis, 2024, "\x82", 1, &complete), 0);
    EXPECT_EQ(complete, 0u);
    EXPECT_EQ(mbcsCompleteLength(nullptr, sjis, 2024, "", 0, &complete), 0);
    EXPECT_EQ(complete, 0u);
    ucnv_close(sjis);
    UConverter *latin = ucnv_open("windows-1252", &error);
    // In a single-byte page each byte is a whole character, so the same bytes are complete
    // whatever their values.
    EXPECT_EQ(mbcsCompleteLength(nullptr, latin, 2252, "\x81\x81", 2, &complete), 0);
    EXPECT_EQ(complete, 2u);
    ucnv_close(latin);
}

} // namespace
