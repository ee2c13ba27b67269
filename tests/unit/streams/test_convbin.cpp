// Binary converters: hexadecimal out and in, piece by piece into exact-size buffers.
#include "convbin.h"
#include "tfilsink.h"
#include "tfilsrc.h"

#include "currentlist.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The multiplier 73 is odd, so any 256 consecutive bytes take each value exactly once, zero
// included. The first three are 05, 4E and 97 in hexadecimal.
std::string bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = char((i * 73 + 5) & 0xFF);
    return s;
}

// Computes the expected digits independently of the converter. The byte 4E becomes "4E", or with
// wide set '4', 0, 'E', 0, which is UTF-16 in little-endian order. Looping over unsigned char
// keeps the shift of bytes above 7F within 0 to 15.
std::string hexOf(const std::string &b, bool wide, bool lower = false) {
    const char *d = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : b) {
        for (char h : {d[c >> 4], d[c & 15]}) {
            out.push_back(h);
            if (wide)
                out.push_back('\0');
        }
    }
    return out;
}

// Drives an output converter into a fresh exact-size heap buffer per call; returns the joined pieces.
std::string pumpOut(int32_t width, const std::string &data, int64_t size, bool *stuck) {
    // The converter takes ownership of the source and deletes it, hence the heap allocation
    // without a delete. The sink lives on the stack and must be marked as kept.
    auto *source = new XuMemorySource;
    source->setData(data.data(), int64_t(data.size()), false);
    XuMemorySink sink;
    sink.setKept(1);
    auto conv = std::make_unique<XuBinaryConverter>();
    const int64_t nul = width == 2 ? 2 : 1;
    std::string joined;
    *stuck = false;
    // The bound turns a converter that never finishes into a test failure instead of a hang.
    for (int call = 0; call < 10000; ++call) {
        // A buffer of exactly the tested size lets a memory checker catch a write even one byte
        // past the end.
        std::unique_ptr<char[]> buf(new char[std::size_t(size)]);
        sink.setBuffer(buf.get(), size);
        // Source and sink are bound once. Later calls only give the sink a new buffer, and the
        // converter goes on where it stopped. All data is present from the start, so the final
        // flag is set at once.
        if (call == 0) {
            EXPECT_EQ(0, conv->setSourceAndSink(source, &sink, width, 1));
            EXPECT_EQ(0, conv->open());
            conv->setFinal(1);
        }
        EXPECT_EQ(0, conv->convert());
        int64_t used = sink.used();
        EXPECT_EQ(0, used % (width == 2 ? 4 : 2)) << "a piece ends inside a digit pair";
        // The terminator is checked as far as the buffer reaches: with width 2 and a single spare
        // byte, only its first byte can be looked at.
        if (size > used) {
            EXPECT_EQ(0, buf[std::size_t(used)]);
            if (nul == 2 && size > used + 1) {
                EXPECT_EQ(0, buf[std::size_t(used) + 1]);
            }
        }
        joined.append(buf.get(), std::size_t(used));
        if (!sink.truncated())
            return joined;
        // Truncated with nothing delivered means that another call with the same size would not
        // get any further either.
        if (used == 0) {
            *stuck = true; // the buffer cannot hold one byte's digits and the terminator
            return joined;
        }
    }
    ADD_FAILURE() << "no end";
    return joined;
}

TEST(XuBinaryConverter, HexPiecesIntoEveryBufferSize) {
    for (int32_t width : {1, 2}) {
        for (std::size_t n : {0, 1, 2, 7, 40}) {
            std::string data = bytes(n), expect = hexOf(data, width == 2);
            for (int64_t size = 1; size <= 64; ++size) {
                bool stuck = false;
                std::string got = pumpOut(width, data, size, &stuck);
                // The smallest useful buffer holds one digit pair and the terminator: 2 + 1 = 3
                // bytes for width 1, 4 + 2 = 6 for width 2. Only smaller sizes may get stuck, and
                // only when there is data to deliver.
                int64_t need = (width == 2 ? 4 : 2) + (width == 2 ? 2 : 1);
                if (stuck) {
                    EXPECT_LT(size, need) << "width " << width << " size " << size;
                    EXPECT_TRUE(n > 0);
                } else {
                    EXPECT_EQ(expect, got) << "width " << width << " n " << n << " size " << size;
                }
            }
        }
        // A long value in one piece: the UTF-16 digits are made a stretch at a time.
        std::string data = bytes(300);
        bool stuck = false;
        // At width 2 the 300 bytes become 1200 bytes of digits plus a 2-byte terminator, which fit
        // in 2000.
        EXPECT_EQ(hexOf(data, width == 2), pumpOut(width, data, 2000, &stuck)) << "width " << width;
    }
}

TEST(XuBinaryConverter, EdgeSizesAndCopy) {
    // Room for digits is the size less the terminator, rounded down to whole pairs. Width 1 with 5
    // bytes leaves 4, two pairs; width 2 with 11 leaves 9, so two pairs of 4 and one unused byte;
    // width 1 with 4 leaves 3, one pair; width 2 with 6 fits one pair exactly.
    struct Case {
        int32_t width;
        int64_t size;
        std::size_t firstPiece; // bytes of digits in the first piece
    } cases[] = {{1, 5, 4}, {2, 11, 8}, {1, 4, 2}, {2, 6, 4}};
    for (const Case &c : cases) {
        std::string data = bytes(3);
        auto *source = new XuMemorySource;
        source->setData(data.data(), 3, false);
        std::unique_ptr<char[]> buf(new char[std::size_t(c.size)]);
        XuMemorySink sink;
        sink.setKept(1);
        sink.setBuffer(buf.get(), c.size);
        XuBinaryConverter conv;
        ASSERT_EQ(0, conv.setSourceAndSink(source, &sink, c.width, 1));
        conv.setFinal(1);
        ASSERT_EQ(0, conv.convert());
        EXPECT_EQ(int64_t(c.firstPiece), sink.used()) << c.size;
        // Three bytes need three pairs and no case has room for more than two, so the sink must
        // report truncation each time.
        EXPECT_EQ(1, sink.truncated());
        EXPECT_EQ(hexOf(data, c.width == 2).substr(0, c.firstPiece), std::string(buf.get(), c.firstPiece));
    }
    // Width 0 copies into an extendable temporary-file sink.
    std::string data = bytes(100000);
    auto *source = new XuMemorySource;
    source->setData(data.data(), int64_t(data.size()), false);
    // With blocks of 4096 bytes the 100000 bytes spread over 25 blocks, so both writing and
    // reading back cross block borders.
    XuTmpFileSink sink(4096);
    sink.setKept(1);
    XuBinaryConverter conv;
    ASSERT_EQ(0, conv.setSourceAndSink(source, &sink, 0, 0));
    ASSERT_EQ(0, conv.convert());
    XuTmpFileSource back;
    ASSERT_EQ(0, sink.toSource(&back));
    std::string got(data.size(), '\0');
    int64_t n;
    int32_t more;
    ASSERT_EQ(0, back.read(got.data(), int64_t(got.size()), &n, &more));
    EXPECT_EQ(data, got);
}

TEST(XuBinaryConverter, HexIntoUnevenTmpFileBlocks) {
    // Blocks of 7 bytes leave room that cannot take one UTF-16 digit pair: no digit may be lost.
    std::string data = bytes(50);
    for (int32_t width : {1, 2}) {
        auto *source = new XuMemorySource;
        source->setData(data.data(), 50, false);
        // At width 2 a block takes one pair of 4 bytes and has 3 left over; at width 1 it takes
        // three pairs and has 1 left over.
        XuTmpFileSink sink(7);
        sink.setKept(1);
        XuBinaryConverter conv;
        ASSERT_EQ(0, conv.setSourceAndSink(source, &sink, width, 0));
        ASSERT_EQ(0, conv.convert());
        XuTmpFileSource back;
        ASSERT_EQ(0, sink.toSource(&back));
        // The buffer is sized from what was really written, not from the expected length, so
        // surplus bytes such as a terminator would show in the comparison.
        std::string got(std::size_t(back.length()), '\0');
        int64_t n;
        int32_t more;
        ASSERT_EQ(0, back.read(got.data(), back.length(), &n, &more));
        EXPECT_EQ(hexOf(data, width == 2), got);
    }
}

TEST(XuBinaryConverter, SpoolKeepsTheRawBytes) {
    std::string data = bytes(300);
    auto *source = new XuMemorySource;
    source->setData(data.data(), 300, false);
    char buf[1000];
    XuMemorySink sink;
    sink.setKept(1);
    sink.setBuffer(buf, sizeof buf);
    XuBinaryConverter conv;
    ASSERT_EQ(0, conv.setSourceAndSink(source, &sink, 1, 1));
    XuTmpFileSink spoolSink(64);
    spoolSink.setKept(1);
    auto *spoolSource = new XuTmpFileSource(64);
    XuDataSource *old = nullptr;
    // Spooling moves the rest of the source into the temporary file and makes spoolSource the
    // converter's new source. The old source is handed back, and the caller has to delete it.
    ASSERT_EQ(0, conv.spool(&spoolSink, spoolSource, &old));
    EXPECT_EQ(source, old);
    // The count is 300 and not 600: the spool holds the bytes before they are turned into digits.
    EXPECT_EQ(300, conv.remaining());
    delete old;
    // The old source is gone by now, so correct digits can only come from the spool.
    conv.setFinal(1);
    ASSERT_EQ(0, conv.convert());
    EXPECT_EQ(hexOf(data, false), std::string(buf, std::size_t(sink.used())));
}

// Input side: hexadecimal text in pieces, bytes out into exact-size buffers.
struct InCase {
    int32_t width;
    std::size_t split; // piece length of the text handed to the converter
};

// Feeds the text in pieces of split bytes and drains the output after each piece through one
// buffer of room bytes. Both sizes must be above zero, or the loops make no progress. On an error
// it returns what was delivered so far, with the code in rc.
std::string pumpIn(int32_t width, const std::string &text, std::size_t split, int64_t room, int *rc) {
    XuMemorySource source;
    XuMemorySink sink;
    sink.setKept(1);
    XuBinaryConverterInput conv;
    conv.setSourceKept(1);
    std::string out;
    std::unique_ptr<char[]> buf(new char[std::size_t(room)]);
    sink.setBuffer(buf.get(), room);
    *rc = conv.setSourceAndSink(&source, &sink, width);
    std::size_t at = 0;
    // The body runs at least once, so an empty text still gets a convert call with the final flag
    // set.
    do {
        std::size_t n = std::min(split, text.size() - at);
        source.setData(text.data() + at, int64_t(n), false);
        // The same source object is refilled for each piece, so the converter is rewound to read
        // the new data from its start.
        conv.rewind();
        at += n;
        // Only the last piece is final. Before that, half a pair at the end of a piece is no
        // error, because its other half may come with the next one.
        conv.setFinal(at == text.size());
        for (int guard = 0; guard < 10000; ++guard) {
            *rc = conv.convert();
            if (*rc)
                return out;
            out.append(buf.get(), std::size_t(sink.used()));
            // An exactly full buffer may hide more output. It is drained again while text is left
            // or the sink reports truncation; an extra call that delivers nothing ends the loop,
            // since room is above zero.
            bool full = sink.used() == room && (at < text.size() || sink.truncated());
            sink.setBuffer(buf.get(), room);
            if (!full)
                break;
        }
    } while (at < text.size());
    return out;
}

TEST(XuBinaryConverterInput, HexBackToBytesInPieces) {
    std::string data = bytes(33);
    for (int32_t width : {1, 2}) {
        // Width 1 gets lower-case digits and width 2 upper-case ones, so both forms are read.
        std::string text = hexOf(data, width == 2, width == 1);
        // Odd splits leave half a digit pair at the end of a piece, and at width 2 they even cut
        // through a two-byte digit. Room 33 is the exact size of the result.
        for (std::size_t split : {std::size_t(1), std::size_t(3), std::size_t(5), text.size()}) {
            for (int64_t room : {1, 2, 3, 33, 40}) {
                int rc = 0;
                std::string got = pumpIn(width, text, split, room, &rc);
                ASSERT_EQ(0, rc) << width << "/" << split << "/" << room;
                EXPECT_EQ(data, got) << width << "/" << split << "/" << room;
            }
        }
    }
}

TEST(XuBinaryConverterInput, BadInputIsReported) {
    // Message 2708 stands for a character that is no hexadecimal digit, 2760 for text that ends
    // inside a pair; the last case even ends inside a UTF-16 unit. The wide texts need an explicit
    // length because of their zero bytes, and the literals are broken up so that a digit after \0
    // is not read as part of the octal escape.
    struct Case {
        int32_t width;
        std::string text;
        std::size_t split;
        unsigned message;
    } cases[] = {{1, "0A1G", 4, 2708},
                 {1, "0A1g", 1, 2708},
                 {1, "0A1", 4, 2760},
                 {1, "0A1", 1, 2760},
                 {1, "0A1", 2, 2760},
                 {2,
                  std::string("0\0A\0G\0"
                              "0\0",
                              8),
                  8, 2708},
                 {2,
                  std::string("0\0A\0"
                              "1\0",
                              6),
                  6, 2760},
                 {2,
                  std::string("0\0A\0"
                              "1\0",
                              6),
                  1, 2760},
                 {2,
                  std::string("0\0A\0"
                              "1",
                              5),
                  5, 2760}};
    CurrentList current;
    XuErrorList &list = current.list;
    for (const Case &c : cases) {
        // Emptied for each case, so the count of 1 below shows that a single error was recorded
        // for it.
        list.clear();
        int rc = 0;
        pumpIn(c.width, c.text, c.split, 8, &rc);
        EXPECT_EQ(1, rc) << c.text;
        ASSERT_EQ(1u, list.count) << c.text;
        EXPECT_EQ(c.message, lastMessageNumber()) << c.text;
        EXPECT_EQ(41u, lastDiagnostic()->internalCode) << c.text; // SQLSTATE 22018
        EXPECT_EQ("22018", CurrentList::lastState()) << c.text;
    }
    // A digit still pending when the data is closed without the final flag is reported too.
    XuMemorySource source;
    // AB makes one byte and C waits for a partner. Without the final flag convert accepts this,
    // and the error comes only from commitOutput.
    source.setData("ABC", 3, false);
    char buf[4];
    XuMemorySink sink;
    sink.setKept(1);
    sink.setBuffer(buf, 4);
    XuBinaryConverterInput conv;
    conv.setSourceKept(1);
    ASSERT_EQ(0, conv.setSourceAndSink(&source, &sink, 1));
    ASSERT_EQ(0, conv.convert());
    EXPECT_EQ(1, conv.commitOutput());
    EXPECT_EQ(2760u, lastMessageNumber());
    EXPECT_EQ("22018", CurrentList::lastState());
    EXPECT_EQ(1, sink.used()); // the whole pair that was there is delivered
}

TEST(XuDataConverter, KeptSinkSurvivesTheConverter) {
    XuMemorySink sink;
    sink.setKept(1);
    char buf[8];
    sink.setBuffer(buf, 8);
    {
        auto *conv = new XuBinaryConverter;
        auto *source = new XuMemorySource;
        ASSERT_EQ(0, conv->setSourceAndSink(source, &sink, 1, 1));
        auto *other = new XuMemorySource;
        // Binding a second source replaces the first while the same sink is bound again. The
        // converter then owns the second source and deletes it with itself, but it must leave the
        // kept sink alone both times.
        ASSERT_EQ(0, conv->setSourceAndSink(other, &sink, 1, 1)); // the first source is deleted
        delete conv;
    }
    EXPECT_EQ(0, sink.write("x", 1, 0)); // still alive (ASan would report a use after free)
}

} // namespace
