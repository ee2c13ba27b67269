// Character converters: pieces into every buffer size join to the one-shot conversion and end on
// character boundaries; the edge cases of terminating, carrying and holding back; bad data reported.
#include "convchar.h"
#include "icucache.h"
#include "tfilsink.h"
#include "tfilsrc.h"
#include "xuerror.h"

#include "currentlist.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <unicode/ucnv.h>

namespace {

// Gives the ICU converter name for each code page the tests use; a new code page in the test
// values needs a line here. The UTF-16 names state the byte order, so ICU writes no byte order
// mark that would spoil the comparisons.
const char *icu(int32_t cp) {
    switch (cp) {
    case 106:
        return "UTF-8";
    case 1013:
        return "UTF-16BE";
    case 1014:
        return "UTF-16LE";
    case 2252:
        return "windows-1252";
    case 18:
        return "EUC-JP";
    }
    return nullptr;
}

// Converts the whole text with one ICU call, as the reference the piecewise results are compared
// with. Equal code pages return the input untouched.
std::string convertAll(int32_t from, int32_t to, const std::string &in) {
    if (from == to)
        return in;
    std::string out(in.size() * 4 + 16, '\0');
    UErrorCode e = U_ZERO_ERROR;
    // Lengths are passed explicitly because UTF-16 text contains zero bytes. The return value is
    // the length without a terminator, and the output is cut to it.
    int32_t n =
        ucnv_convert(icu(to), icu(from), out.data(), int32_t(out.size()), in.data(), int32_t(in.size()), &e);
    EXPECT_TRUE(U_SUCCESS(e)) << u_errorName(e);
    out.resize(std::size_t(n));
    return out;
}

// Offsets of the character boundaries in the target text: convert one code point at a time.
std::set<std::size_t> boundaries(int32_t to, const std::u16string &text) {
    // Offset 0 counts as a boundary, so a call that delivers nothing at the start passes the
    // check.
    std::set<std::size_t> b{0};
    std::size_t at = 0;
    for (std::size_t i = 0; i < text.size();) {
        // A lead surrogate is taken together with the unit after it. For "a" and U+1F600 in UTF-8
        // the set becomes 0, 1 and 5, with no offset inside the 4-byte character.
        std::size_t n = (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size()) ? 2 : 1;
        std::string utf16le(reinterpret_cast<const char *>(text.data() + i), n * 2);
        // Adding up the lengths of single characters works because none of these encodings carries
        // a shift state from one character to the next.
        at += convertAll(1014, to, utf16le).size();
        b.insert(at);
        i += n;
    }
    return b;
}

// Takes the memory of the char16_t text as little-endian UTF-16, code page 1014, which presumes a
// little-endian machine.
std::string toCodePage(int32_t cp, const std::u16string &text) {
    return convertAll(1014, cp, std::string(reinterpret_cast<const char *>(text.data()), text.size() * 2));
}

const std::u16string kTexts[] = {
    u"plain ASCII text, long enough to need several pieces",
    u"\u00e9t\u00e9 \u00df\u00fc\u00f1 caf\u00e9",                // 2-byte UTF-8
    u"\u20ac100 \u4e2d\u6587\u5b57 \u3042\u3044",                 // 3-byte UTF-8
    u"\U0001F600\U0001F601x\U0001D11E\U00010348",                 // 4-byte UTF-8, surrogate pairs
    u"a\u00e9\u4e2d\U0001F600b\U0001F602\u00e9\u20ac\U0001D11Ez", // mixed
};

// Texts a legacy code page can hold: Japanese for EUC-JP, Latin for windows-1252.
const std::u16string kJapanese[] = {
    u"\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8 abc \uff76\uff80\u3042\u3044",
    u"plain ASCII text, long enough to need several pieces"};
const std::u16string kLatin[] = {u"\u00e9t\u00e9 \u00df\u00fc\u00f1 caf\u00e9 \u20ac5"};

struct Pair {
    int32_t from, to;
    int64_t sourceBlock; // 0: one memory block; else a temporary-file source with blocks of that size
    bool cached = false; // converters from an owner's cache instead of opened for the converter
};

// Picks texts that both code pages of the pair can represent, since a substituted character would
// make the expected text meaningless. The array size goes out through count because the returned
// pointer does not carry it.
const std::u16string *textsFor(const Pair &p, std::size_t *count) {
    if (p.from == 18 || p.to == 18) {
        *count = std::size(kJapanese);
        return kJapanese;
    }
    if (p.from == 2252 || p.to == 2252) {
        *count = std::size(kLatin);
        return kLatin;
    }
    *count = std::size(kTexts);
    return kTexts;
}

class CharPieces : public ::testing::TestWithParam<Pair> {};

TEST_P(CharPieces, JoinedPiecesEqualOneShotAndEndOnBoundaries) {
    const Pair p = GetParam();
    const int64_t nul = (p.to == 1013 || p.to == 1014) ? 2 : 1;
    std::size_t textCount = 0;
    const std::u16string *texts = textsFor(p, &textCount);
    for (std::size_t t = 0; t < textCount; ++t) {
        const std::u16string &text = texts[t];
        const std::string in = toCodePage(p.from, text), expect = toCodePage(p.to, text);
        // Every offset where a piece may end, counted in bytes of the target text from its
        // beginning.
        const std::set<std::size_t> cuts = boundaries(p.to, text);
        int completed = 0; // sizes that delivered the whole text
        for (int64_t size = 1; size <= 64; ++size) {
            XuDataSource *source;
            // The converter owns its source, so each size gets a new one on the heap. With small
            // blocks a character can begin in one block and end in the next.
            if (p.sourceBlock) {
                auto *s = new XuTmpFileSource(p.sourceBlock);
                EXPECT_EQ(0, s->append(in.data(), int64_t(in.size())));
                // Writing has to be finished before the converter starts to read.
                EXPECT_EQ(0, s->finishWriting());
                source = s;
            } else {
                auto *s = new XuMemorySource;
                s->setData(in.data(), int64_t(in.size()), false);
                source = s;
            }
            XuMemorySink sink;
            sink.setKept(1);
            // Declared before the converter, so it is destroyed after it and outlives the
            // converters borrowed from it.
            IcuConverterCache cache;
            XuCharConverter conv(p.cached ? &cache : nullptr);
            ASSERT_EQ(0, conv.open());
            std::string joined;
            bool done = false;
            for (int call = 0; call < 2000 && !done; ++call) {
                std::unique_ptr<char[]> buf(new char[std::size_t(size)]);
                sink.setBuffer(buf.get(), size);
                // Bound only on the first call. The later calls rely on the converter remembering
                // its place in the source and anything it held back.
                if (call == 0) {
                    ASSERT_EQ(0, conv.rebind(source, &sink, p.from, p.to, 1));
                }
                ASSERT_EQ(0, conv.convert()) << "size " << size;
                int64_t used = sink.used();
                // The piece and its terminator must fit in the buffer. The exception is a buffer
                // smaller than the terminator itself, size 1 with UTF-16, where the condition is
                // true by construction.
                ASSERT_LE(used + nul, size < nul ? used + nul : size);
                joined.append(buf.get(), std::size_t(used));
                // The joined length is the offset in the whole target text, so this finds a
                // character cut at the end of any piece and not just of the first.
                ASSERT_TRUE(cuts.count(joined.size())) << "piece ends inside a character, size " << size;
                for (int64_t i = 0; i < nul && used + i < size; ++i)
                    EXPECT_EQ(0, buf[std::size_t(used + i)]) << "terminator, size " << size;
                if (!sink.truncated()) {
                    done = true;
                } else if (used == 0) {
                    // Stuck only when the next character and its terminator do not fit at all.
                    std::size_t next = *cuts.upper_bound(joined.size());
                    // For example, a 4-byte UTF-8 character needs 5 bytes with its terminator, so
                    // size 4 may stall there, while size 5 has to deliver it.
                    ASSERT_GT(int64_t(next - joined.size()) + nul, size) << "no progress, size " << size;
                    break;
                }
            }
            if (done) {
                ++completed;
                EXPECT_EQ(expect, joined) << "size " << size << " from " << p.from << " to " << p.to;
            }
        }
        // Only buffers too small for one character and its terminator may stall.
        EXPECT_GE(completed, 64 - 6);
    }
}

// Pairs with equal code pages check the cutting on its own. Odd source blocks of 3, 5 and 7 bytes
// split two-byte units and longer characters between blocks. The last three pairs repeat earlier
// combinations with converters from a cache.
INSTANTIATE_TEST_SUITE_P(CodePages, CharPieces,
                         ::testing::Values(Pair{106, 1014, 0}, Pair{106, 1013, 0}, Pair{1014, 106, 0},
                                           Pair{106, 106, 0}, Pair{1014, 1014, 0}, Pair{106, 1014, 5},
                                           Pair{1014, 106, 3}, Pair{106, 106, 3}, Pair{1013, 106, 7},
                                           Pair{106, 18, 0}, Pair{18, 18, 0}, Pair{18, 18, 3},
                                           Pair{1014, 18, 4}, Pair{18, 1014, 3}, Pair{106, 2252, 0},
                                           Pair{106, 18, 0, true}, Pair{18, 18, 3, true},
                                           Pair{1014, 106, 3, true}));

TEST(XuCharConverter, SpecialCutsAndHeldUnits) {
    // The first piece is what fits beside the terminator, cut back to a whole character. In the
    // third case 8 - 2 = 6 bytes would hold three units, but the third is a lead surrogate, so 4
    // remain. In the fourth 4 - 1 = 3 bytes hold "ab" and one byte of the next character, so 2
    // remain.
    struct Case {
        int32_t from, to;
        std::u16string text;
        int64_t size;
        std::size_t firstPiece;
    } cases[] = {
        {1014, 1014, u"abcdef", 7, 4},      // odd byte carried, 2-byte NUL after 4 bytes
        {106, 1014, u"abcdef", 8, 6},       // 3 units and the NUL
        {106, 1014, u"ab\U0001F600", 8, 4}, // the lead surrogate waits for the next call
        {106, 106, u"ab\u20ac", 4, 2},      // a 3-byte character is not split
    };
    for (const Case &c : cases) {
        std::string in = toCodePage(c.from, c.text), expect = toCodePage(c.to, c.text);
        auto *source = new XuMemorySource;
        source->setData(in.data(), int64_t(in.size()), false);
        std::unique_ptr<char[]> buf(new char[std::size_t(c.size)]);
        XuMemorySink sink;
        sink.setKept(1);
        sink.setBuffer(buf.get(), c.size);
        XuCharConverter conv;
        ASSERT_EQ(0, conv.open());
        ASSERT_EQ(0, conv.rebind(source, &sink, c.from, c.to, 1));
        ASSERT_EQ(0, conv.convert());
        EXPECT_EQ(int64_t(c.firstPiece), sink.used());
        EXPECT_EQ(1, sink.truncated());
        std::string joined(buf.get(), c.firstPiece);
        // Fetches the rest through the same buffer. Each size in the table must hold the longest
        // character of its text and the terminator, or this loop would not end.
        while (sink.truncated()) {
            sink.setBuffer(buf.get(), c.size);
            ASSERT_EQ(0, conv.convert());
            joined.append(buf.get(), std::size_t(sink.used()));
        }
        EXPECT_EQ(expect, joined);
    }
}

TEST(XuCharConverter, LimitsAndSubstitutions) {
    // With a limit of 10 characters the remaining length in bytes is 10 for the single-byte code
    // page 2252 and 20 for UTF-16. In UTF-8 a character has no fixed length, so the answer is -1,
    // unknown.
    struct Case {
        int32_t to;
        int64_t expect;
    } limits[] = {{106, -1}, {2252, 10}, {1014, 20}};
    for (const Case &c : limits) {
        // The source is left without data: the expected lengths come from the limit alone.
        XuMemorySource *source = new XuMemorySource;
        XuMemorySink sink;
        sink.setKept(1);
        char buf[16];
        sink.setBuffer(buf, 16);
        XuCharConverter conv;
        ASSERT_EQ(0, conv.open());
        ASSERT_EQ(0, conv.rebind(source, &sink, 1014, c.to, 1));
        ASSERT_EQ(0, conv.setLimit(-1, 10));
        EXPECT_EQ(c.expect, conv.remaining()) << c.to;
    }
    // Report mode 2 substitutes and warns once; mode 1 stops with an error that is reported again.
    CurrentList current;
    XuErrorList &list = current.list;
    for (int32_t mode : {2, 1}) {
        // Five characters, of which the two Chinese ones do not exist in windows-1252.
        std::string in = toCodePage(1014, u"x\u4e2dy\u6587z");
        auto *source = new XuMemorySource;
        source->setData(in.data(), int64_t(in.size()), false);
        char buf[32];
        XuMemorySink sink;
        sink.setKept(1);
        sink.setBuffer(buf, sizeof buf);
        XuCharConverter conv(nullptr, mode);
        ASSERT_EQ(0, conv.open());
        ASSERT_EQ(0, conv.rebind(source, &sink, 1014, 2252, 1));
        // Cleared after the set-up, so the counts below cover the conversion only, and the second
        // mode does not see the warning of the first.
        list.clear();
        int rc = conv.convert();
        if (mode == 2) {
            EXPECT_EQ(0, rc);
            // Each of the two characters is replaced by one byte, which gives five in all, yet the
            // list holds a single warning.
            EXPECT_EQ(5, sink.used());
            EXPECT_EQ(1u, list.count);
            EXPECT_EQ(2736u, lastMessageNumber());
            EXPECT_EQ(1, lastDiagnostic()->isWarning());
            EXPECT_EQ("01000", CurrentList::lastState());
        } else {
            // Mode 1 fails the call itself, and with a different message number.
            EXPECT_EQ(1, rc);
            EXPECT_EQ(2737u, lastMessageNumber());
            EXPECT_EQ(1, conv.convert()); // a broken conversion does not silently resume
            EXPECT_EQ(2737u, lastMessageNumber());
        }
    }
}

TEST(XuCharConverterInput, PiecesAcrossCallsWithCharactersSplit) {
    // UTF-16LE application pieces split inside characters and surrogate pairs, to UTF-8 for the server.
    std::u16string text = kTexts[4];
    std::string in = toCodePage(1014, text), expect = toCodePage(106, text);
    // The text is 26 bytes long. Split 1 hands over half a UTF-16 unit at a time, 3 and 5 cut
    // through units and surrogate pairs, and 64 passes everything at once.
    for (std::size_t split : {1, 3, 5, 64}) {
        XuMemorySource source;
        // One sink collects the output of all pieces. The 25 bytes of UTF-8 do not fit in a block
        // of 16, so the result crosses into a second one.
        XuTmpFileSink sink(16);
        sink.setKept(1);
        XuCharConverterInput conv;
        ASSERT_EQ(0, conv.open());
        ASSERT_EQ(0, conv.rebind(&source, &sink, 1014, 106));
        conv.setSourceKept(1); // set-up clears it
        for (std::size_t at = 0; at < in.size(); at += split) {
            std::size_t n = std::min(split, in.size() - at);
            source.setData(in.data() + at, int64_t(n), false);
            ASSERT_EQ(0, conv.rewind());
            // The flag goes up only with the last piece. Until then an incomplete character at the
            // end of a piece is carried over to the next call.
            conv.setFinal(at + n == in.size());
            ASSERT_EQ(0, conv.convert()) << split;
        }
        XuTmpFileSource back;
        ASSERT_EQ(0, sink.toSource(&back));
        std::string got(std::size_t(back.length()), '\0');
        int64_t n;
        int32_t more;
        ASSERT_EQ(0, back.read(got.data(), back.length(), &n, &more));
        EXPECT_EQ(expect, got) << split;
    }
}

TEST(XuSimpleCharConverter, CutsAndTerminates) {
    // As an example, "ab" and the euro sign take 5 bytes in UTF-8: size 6 holds them with the
    // terminator, while size 4 has room for 3 and must stop after "ab". In the third case 7 - 2 =
    // 5 bytes hold the "a" but not the 4-byte pair after it.
    struct Case {
        int32_t cp;
        std::u16string text;
        int64_t size;
        std::size_t used;
        int32_t truncated;
    } cases[] = {{106, u"ab\u20ac", 4, 2, 1},
                 {106, u"ab\u20ac", 6, 5, 0},
                 {1014, u"a\U0001F600", 7, 2, 1},
                 {1014, u"abc", 8, 6, 0},
                 {2252, u"abcdef", 4, 3, 1}};
    for (const Case &c : cases) {
        std::string text = toCodePage(c.cp, c.text);
        std::unique_ptr<char[]> buf(new char[std::size_t(c.size)]);
        XuMemorySink sink;
        sink.setKept(1);
        sink.setBuffer(buf.get(), c.size);
        XuSimpleCharConverter conv;
        ASSERT_EQ(0, conv.open());
        ASSERT_EQ(0, conv.setup(&sink, c.cp, 1));
        // The text is given as a begin and an end pointer, so the string has to stay unchanged
        // until convert has run.
        conv.setText(text.data(), text.data() + text.size());
        ASSERT_EQ(0, conv.convert());
        EXPECT_EQ(int64_t(c.used), sink.used()) << c.size;
        EXPECT_EQ(c.truncated, sink.truncated());
        EXPECT_EQ(text.substr(0, c.used), std::string(buf.get(), c.used));
        EXPECT_EQ(0, buf[c.used]);
    }
}

} // namespace

namespace {

TEST(XuCharConverter, SpoolThenDeliverAndReposition) {
    // The whole value is converted ahead into a temporary-file sink, then delivered in pieces from it.
    std::u16string text;
    // Each round adds 10 bytes of UTF-16, 3000 in all, which fill more than five of the 512-byte
    // spool blocks.
    for (int i = 0; i < 300; ++i)
        text += u"a\u00e9\u4e2d\U0001F600";
    std::string in = toCodePage(106, text), expect = toCodePage(1014, text);
    auto *source = new XuMemorySource;
    source->setData(in.data(), int64_t(in.size()), false);
    // An odd size on purpose: less the 2-byte terminator it leaves 35 bytes, of which whole units
    // can use at most 34.
    char buf[37];
    XuMemorySink sink;
    sink.setKept(1);
    sink.setBuffer(buf, sizeof buf);
    XuCharConverter conv;
    ASSERT_EQ(0, conv.open());
    ASSERT_EQ(0, conv.rebind(source, &sink, 106, 1014, 1));
    XuTmpFileSink spoolSink(512);
    auto *spoolSource = new XuTmpFileSource(512);
    XuDataSource *old = nullptr;
    ASSERT_EQ(0, conv.spool(&spoolSink, spoolSource, &old));
    EXPECT_EQ(source, old);
    // The caller gets the first source back and deletes it before any delivery, so everything
    // below must come from the spool.
    delete old;
    // The remaining length is that of the UTF-16 text, since the conversion was already done while
    // spooling.
    EXPECT_EQ(int64_t(expect.size()), conv.remaining());
    EXPECT_EQ(1014, conv.fromCodePage()); // the spooled data is read as it is
    for (int pass = 0; pass < 2; ++pass) {
        std::string joined;
        do {
            sink.setBuffer(buf, sizeof buf);
            ASSERT_EQ(0, conv.convert());
            ASSERT_EQ(0, sink.used() % 2);
            joined.append(buf, std::size_t(sink.used()));
        } while (sink.truncated());
        EXPECT_EQ(expect, joined) << "pass " << pass;
        // Puts the converter back at the start of the spooled data, so the second pass has to
        // deliver the same text without converting it again.
        ASSERT_EQ(0, conv.reposition()); // and once more from the start
    }
}

} // namespace
