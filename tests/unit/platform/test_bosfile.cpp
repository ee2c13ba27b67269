// Files by handle: open modes, positioned reads and writes, text writes, deletion and attributes.
#include "bos.h"
#include "platformtest.h"
#include "xuansi.h"
#include "xumemory.h"

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace {

// Drives the handle-based file calls against real files in a scratch folder and reads the outcome
// back through C stdio, so a mistake in the calls under test can't hide itself. Most tests open a
// path, write or seek through the returned handle, close it and then compare the bytes on disk.
// Failures show up twice, as a return of 1 and as numbered messages that the base fixture collects
// in order. Message checks therefore depend on what was posted since the list was last cleared.
class BosFileTest : public PlatformTest {
protected:
    ScratchDir dir;

    // A file that can't be opened gives "<missing>", so a comparison tells it apart from a file
    // that exists but is empty.
    std::string readAll(const std::string &path) {
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f)
            return "<missing>";
        std::string s;
        char buf[4096];
        size_t n;
        // Appending by count keeps zero bytes in the content, which a C-string append would lose.
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        std::fclose(f);
        return s;
    }
    void writeFile(const std::string &path, const std::string &content) {
        FILE *f = std::fopen(path.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
};

// One row of the open table. Rows that fail leave afterWrite null, because the loop moves on
// before it reads the file.
struct OpenCase {
    const char *name;
    uint32_t flags;
    bool exists; // the file is there before the call
    bool succeeds;
    unsigned message;       // posted on failure
    const char *afterWrite; // content after writing "xy" at the current position, when it succeeds
};

// Existing files start as "ABCDEF". Opening read-write starts at offset 0, so "xy" replaces two
// bytes and gives "xyCDEF". Create empties the file first and leaves "xy", while append leaves
// "ABCDEFxy". An exclusive create over an existing file posts 1501, whereas opening a file that
// isn't there posts 30040.
const OpenCase kOpenCases[] = {
    {"create truncates", BOS_OPEN_CREATE, true, true, 0, "xy"},
    {"create new", BOS_OPEN_CREATE, false, true, 0, "xy"},
    {"create exclusive over existing", BOS_OPEN_CREATE | BOS_OPEN_EXCLUSIVE, true, false, 1501, nullptr},
    {"create exclusive new", BOS_OPEN_CREATE | BOS_OPEN_EXCLUSIVE, false, true, 0, "xy"},
    {"read-write keeps content", BOS_OPEN_READWRITE, true, true, 0, "xyCDEF"},
    {"read-write missing", BOS_OPEN_READWRITE, false, false, 30040, nullptr},
    {"read missing", 0, false, false, 30040, nullptr},
    {"create when missing", BOS_OPEN_READWRITE | BOS_OPEN_CREATE_MISSING, false, true, 0, "xy"},
    {"append", BOS_OPEN_APPEND | BOS_OPEN_READWRITE | BOS_OPEN_CREATE_MISSING, true, true, 0, "ABCDEFxy"},
};

TEST_F(BosFileTest, OpenModes) {
    for (const OpenCase &c : kOpenCases) {
        SCOPED_TRACE(c.name);
        // Without this, messages from an earlier failing row would still be in the list compared
        // below.
        errors.clear();
        std::string path = dir.file("f.bin");
        ::unlink(path.c_str());
        if (c.exists)
            writeFile(path, "ABCDEF");
        // The open call takes a writable buffer, since with BOS_OPEN_TEMPNAME it stores the
        // generated name there. A copy keeps path intact for the later checks.
        std::string buffer = path;
        // Starting from a non-zero value proves that a failed open sets the handle to 0 and
        // doesn't just leave it alone.
        BosFile h = 77;
        int rc = bosFileOpen(buffer.data(), c.flags, &h);
        ASSERT_EQ(rc, c.succeeds ? 0 : 1);
        if (!c.succeeds) {
            EXPECT_EQ(h, 0);
            EXPECT_EQ(messages(), std::vector<unsigned>{c.message});
            EXPECT_NE(textOf(0).find(path), std::string::npos) << textOf(0);
            continue;
        }
        EXPECT_GT(h, 0);
        // Offset -1 writes at the current position instead of a given one.
        EXPECT_EQ(bosFileWrite(h, -1, "xy", 2), 0);
        EXPECT_EQ(bosFileClose(h), 0);
        EXPECT_EQ(readAll(path), c.afterWrite);
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // Files that writeFile made got their mode from stdio and the umask, so the 0600 rule is
        // checked just for files the open call created.
        if (!c.exists) {
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        EXPECT_TRUE(messages().empty());
    }
}

// Covers both lives of a temporary file: with delete-on-close the name is gone while the handle
// still works, and without it the file outlasts the handle until it is deleted by name.
TEST_F(BosFileTest, TemporaryFileGetsNewNameAndGoesWhenClosed) {
    ScratchDir tmp;
    // Points temporary names at a folder of this test. The variable belongs to the whole process,
    // so it is unset at the end, before later tests could pick it up.
    setenv("TMPDIR", tmp.path.c_str(), 1);
    char name[BOS_MAX_PATH] = "ignored";
    BosFile h = 0;
    ASSERT_EQ(bosFileOpen(name, BOS_OPEN_TEMPNAME | BOS_OPEN_READWRITE | BOS_OPEN_DELETE_ON_CLOSE, &h), 0);
    // rfind with start 0 can match just at the front, so this is a prefix test: the old text
    // "ignored" must have been replaced by a name beginning with "xu" in that folder.
    EXPECT_EQ(std::string(name).rfind(tmp.path + "/xu", 0), 0u) << name;
    EXPECT_FALSE(bosFileExists(name)); // no name to open it again by
    ASSERT_EQ(bosFileWrite(h, -1, "hello", 5), 0);
    char back[8] = {};
    uint64_t got = 0;
    // Reading 4 bytes from offset 1 of "hello" gives "ello". The zero-filled array supplies the
    // terminator, which the read isn't asked for.
    ASSERT_EQ(bosFileRead(h, 1, back, 4, &got), 0);
    EXPECT_EQ(got, 4u);
    EXPECT_STREQ(back, "ello");
    EXPECT_EQ(bosFileClose(h), 0);

    char named[BOS_MAX_PATH] = "";
    ASSERT_EQ(bosFileOpen(named, BOS_OPEN_TEMPNAME | BOS_OPEN_READWRITE, &h), 0);
    struct stat st;
    ASSERT_EQ(::stat(named, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(bosFileClose(h), 0);
    EXPECT_TRUE(bosFileExists(named));
    EXPECT_EQ(bosFileDelete(named), 0);
    unsetenv("TMPDIR");
}

TEST_F(BosFileTest, OpenRefusesSymbolicLinkWhenAsked) {
    std::string target = dir.file("target"), link = dir.file("link");
    writeFile(target, "secret");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    BosFile h = 0;
    // The flags would otherwise open the existing target for appending. The refusal posts the same
    // message as a missing file, and the target's text is compared afterwards to show it was not
    // changed.
    EXPECT_EQ(bosFileOpen(link.data(), BOS_OPEN_APPEND | BOS_OPEN_READWRITE | BOS_OPEN_NOFOLLOW, &h), 1);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(messages(), std::vector<unsigned>{30040});
    EXPECT_EQ(readAll(target), "secret");
}

TEST_F(BosFileTest, LargeWriteAndPositionedReadRoundTrip) {
    std::string path = dir.file("big");
    BosFile h = 0;
    ASSERT_EQ(bosFileOpen(path.data(), BOS_OPEN_CREATE, &h), 0);
    std::vector<unsigned char> data(200000);
    // Each step of 256 bytes raises the pattern by one: index 0 holds 0 and index 256 holds 1792 +
    // 1, which is 1 in a byte. Data shifted by one such block therefore fails the comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7 + i / 256);
    ASSERT_EQ(bosFileWrite(h, -1, data.data(), data.size()), 0);
    // The last argument picks the origin, 2 for the end and 1 for the current position, and the
    // result is the new absolute offset: 200000, then 200000 - 10 = 199990.
    EXPECT_EQ(bosFileSeek(h, 0, 2), 200000);
    EXPECT_EQ(bosFileSeek(h, -10, 1), 199990);
    unsigned char back[100];
    uint64_t got = 0;
    // The 100 bytes start 5 below 131072 (128 KiB), so the range straddles that boundary.
    ASSERT_EQ(bosFileRead(h, 131067, back, sizeof back, &got), 0);
    ASSERT_EQ(got, sizeof back);
    EXPECT_EQ(std::memcmp(back, data.data() + 131067, sizeof back), 0);
    // Past the end: a short read, no error.
    ASSERT_EQ(bosFileRead(h, 199950, back, sizeof back, &got), 0);
    // 200000 - 199950 leaves 50 bytes before the end.
    EXPECT_EQ(got, 50u);
    // Writing at a position beyond 4 GiB needs 64-bit offsets.
    const int64_t far = int64_t(5) << 30;
    // One byte at 5368709120 makes the file 5368709121 bytes long, which the next seek confirms.
    // An offset cut to 32 bits would land at 1 GiB instead.
    ASSERT_EQ(bosFileWrite(h, far, "z", 1), 0);
    EXPECT_EQ(bosFileSeek(h, 0, 2), far + 1);
    ASSERT_EQ(bosFileSetSize(h, 10), 0);
    EXPECT_EQ(bosFileSeek(h, 0, 2), 10);
    EXPECT_EQ(bosFileClose(h), 0);
    // Handle 0 means no file. Resizing and closing it succeed without doing anything, but a seek
    // has no position to give and returns -1. None of them posts a message.
    EXPECT_EQ(bosFileSetSize(0, 5), 0);
    EXPECT_EQ(bosFileClose(0), 0);
    EXPECT_EQ(bosFileSeek(0, 0, 0), -1);
    EXPECT_TRUE(messages().empty());
}

TEST_F(BosFileTest, WriteTextConvertsThroughStackOrHeap) {
    // Each row repeats unit and bytes the same number of times. A lone surrogate comes out as EF
    // BF BD, the UTF-8 form of U+FFFD. On page 2252 the three characters become E9, 80 and '?', as
    // the omega has no place there. Page 106 gives UTF-8 bytes even with the flag off.
    struct Case {
        int64_t page; // 0: with the UTF-8 flag; else the ANSI page the text goes to without it
        size_t repeat;
        std::u16string unit;
        std::string bytes;
    };
    // 1,000 and 2,000 bytes: below and above the stack buffer. Characters the ANSI page lacks become
    // '?', never a failed write.
    const Case cases[] = {{0, 500, u"\u00e9", "\xc3\xa9"},
                          {0, 1000, u"\u00e9", "\xc3\xa9"},
                          {0, 250, u"\U0001F600", "\xf0\x9f\x98\x80"},
                          {0, 3, u"a\xD800", "a\xef\xbf\xbd"},
                          {2252, 1, u"\u00e9\u20ac\u03a9", "\xe9\x80?"},
                          {2252, 1000, u"\u00e9\u03a9", "\xe9?"},
                          {3, 2, u"a\u00e9", "a?"},
                          {106, 700, u"\u00e9", "\xc3\xa9"}};
    for (const Case &c : cases) {
        // The page stays set after the call, so it has to be chosen before the write and put back
        // to 0 after the loop.
        ASSERT_EQ(ansiSetCodePageForTest(c.page), 0);
        const int utf8 = c.page == 0;
        std::u16string text;
        std::string expect;
        for (size_t i = 0; i < c.repeat; ++i)
            text += c.unit, expect += c.bytes;
        std::string path = dir.file("text");
        BosFile h = 0;
        ASSERT_EQ(bosFileOpen(path.data(), BOS_OPEN_CREATE, &h), 0);
        // Length -1 takes the text up to its terminator.
        EXPECT_EQ(bosFileWriteTextW(h, -1, text.c_str(), -1, utf8), 0) << c.page;
        // An explicit length of 0 must write nothing, although the text isn't empty. If it were
        // taken like -1, the file would hold the text twice.
        EXPECT_EQ(bosFileWriteTextW(h, -1, text.c_str(), 0, utf8), 0) << c.page;
        EXPECT_EQ(bosFileClose(h), 0);
        EXPECT_EQ(readAll(path), expect) << c.page;
    }
    ansiSetCodePageForTest(0);
    EXPECT_TRUE(messages().empty());
}

// Uses a text too big for the stack buffer, so that the conversion has to allocate and can be made
// to fail.
TEST_F(BosFileTest, WriteTextOutOfMemoryIsReported) {
    std::u16string text(1000, u'\u00e9'); // 2,000 bytes: needs the heap
    std::string path = dir.file("oom");
    BosFile h = 0;
    ASSERT_EQ(bosFileOpen(path.data(), BOS_OPEN_CREATE, &h), 0);
    ramTestFailAllocations(1);
    EXPECT_EQ(bosFileWriteTextW(h, -1, text.c_str(), -1, 1), 1);
    // Switched off at once, so that later allocations in this test and the following ones work
    // again.
    ramTestFailAllocations(0);
    EXPECT_TRUE(errors.hasErrors());
    // The end is still at 0, which shows that the text is converted before the first byte goes
    // out.
    EXPECT_EQ(bosFileSeek(h, 0, 2), 0); // nothing half-written
    EXPECT_EQ(bosFileClose(h), 0);
}

// Attribute values are bit sums: 1 for a file, 1 + 4 = 5 for one that can't be written, 2 for a
// folder and 0 for nothing there. The existence call answers true for files but not for folders.
TEST_F(BosFileTest, DeleteAndAttributes) {
    std::string file = dir.file("a.txt"), ro = dir.file("ro.txt"), sub = dir.file("sub");
    writeFile(file, "12345");
    writeFile(ro, "x");
    ::chmod(ro.c_str(), 0444);
    ::mkdir(sub.c_str(), 0700);
    struct Case {
        std::string path;
        int attributes;
        bool exists;
    };
    // The read-only bit follows what this process may write, not the mode bits alone, so under
    // root the 0444 file reports 1 instead of 5.
    const bool root = geteuid() == 0; // root may write anything
    const Case cases[] = {{file, 1, true},
                          {ro, root ? 1 : 5, true},
                          {sub, 2, false},
                          {dir.file("none"), 0, false},
                          {"..", 2, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(bosFileAttributes(c.path.c_str()), c.attributes);
        EXPECT_EQ(bosFileExists(c.path.c_str()), c.exists);
        // Copying byte by byte into UTF-16 is right for ASCII paths alone.
        std::u16string w(c.path.begin(), c.path.end());
        EXPECT_EQ(bosFileAttributesW(w.c_str()), c.attributes);
        EXPECT_EQ(bosFileExistsW(w.c_str()), c.exists);
    }
    // The date takes 10 characters with a slash at index 2, plus its terminator, so 16 bytes are
    // enough.
    char date[16];
    int64_t size = 0;
    ASSERT_EQ(bosFileSizeAndDate(file.c_str(), date, &size), 0);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(std::strlen(date), 10u);
    EXPECT_EQ(date[2], '/');
    EXPECT_EQ(bosFileSizeAndDate(dir.file("none").c_str(), date, &size), 1);

    EXPECT_EQ(bosFileDelete(file.c_str()), 0);
    EXPECT_FALSE(bosFileExists(file.c_str()));
    EXPECT_EQ(bosFileDelete(file.c_str()), 0); // already gone: success, nothing posted
    // Checked before the folder is deleted, so 1502 is the one message in the list and textOf(0)
    // belongs to it. It also shows that asking for the size of a missing file posts nothing.
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(bosFileDelete(sub.c_str()), 1);
    EXPECT_EQ(messages(), std::vector<unsigned>{1502});
    EXPECT_NE(textOf(0).find(sub), std::string::npos) << textOf(0);
}

// The four failures run without clearing in between, so the list keeps their order and textOf(n)
// belongs to the n-th call.
TEST_F(BosFileTest, FailuresPostTheirMessages) {
    std::string missingFolder = dir.file("no/such/file");
    BosFile h = 5;
    EXPECT_EQ(bosFileOpen(missingFolder.data(), BOS_OPEN_CREATE, &h), 1);
    EXPECT_EQ(h, 0);
    std::string tooLong(BOS_MAX_PATH + 10, 'a');
    EXPECT_EQ(bosFileOpen(tooLong.data(), 0, &h), 1);
    EXPECT_EQ(bosFileTruncate(dir.file("none").c_str(), 3), 1);
    EXPECT_EQ(bosMapOsErrorA(9999, nullptr), 1);
    EXPECT_EQ(messages(), (std::vector<unsigned>{1501, 30040, 1509, 30041}));
    EXPECT_NE(textOf(0).find(missingFolder), std::string::npos) << textOf(0);
    EXPECT_NE(textOf(2).find(dir.file("none")), std::string::npos) << textOf(2);
    EXPECT_NE(textOf(3).find("9999"), std::string::npos) << textOf(3);

    struct MapCase {
        int error;
        unsigned message;
    };
    // These are Linux errno values. 2 is a missing file, 13 denied access and 36 a name that is
    // too long. 5 shares message 30041 with the unknown 9999 above, so that is the fallback.
    const MapCase map[] = {{2, 1509}, {9, 1507}, {12, 1503}, {13, 1508}, {24, 30045}, {36, 1512}, {5, 30041}};
    for (const MapCase &m : map) {
        errors.clear();
        EXPECT_EQ(bosMapOsError(m.error, u"/x"), 1);
        EXPECT_EQ(messages(), std::vector<unsigned>{m.message}) << m.error;
    }
}

// A diagnostic text longer than the view's room is cut before a character, never inside one.
TEST_F(BosFileTest, DiagnosticViewCutsOnACharacter) {
    // Zero, one or two leading one-byte letters move the three-byte characters against the end of
    // the buffer, so the cut is tried at each of the three alignments.
    for (int extra = 0; extra < 3; ++extra) {
        errors.clear();
        std::u16string text(std::size_t(extra), u'a');
        text += std::u16string(200, u'\u20AC'); // three bytes each in UTF-8
        postRecord(errors.newRecordW(0, text.c_str(), 0, 0, 0));
        BosDiagView v;
        ASSERT_TRUE(bosDiagAt(0, &v));
        std::string got(v.text);
        // After the leading letters the rest must be a multiple of three bytes, which means no
        // euro sign was cut.
        EXPECT_EQ((got.size() - std::size_t(extra)) % 3, 0u) << extra;
        // The terminator takes one byte and a character that doesn't fit can leave up to two
        // unused. The bound of four catches a cut that comes much too early.
        EXPECT_GE(got.size(), sizeof v.text - 4) << extra;
        EXPECT_EQ(got.substr(got.size() - 3), "\xE2\x82\xAC") << extra;
    }
}

} // namespace
