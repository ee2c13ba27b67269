// Building result-set file paths and renaming files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "bospathw.h"
#include "test_text_support.h"

namespace {

// Both helpers convert unit by unit without decoding, which is enough for the ASCII paths used
// here.
std::string N(const XuStringW &s) { return std::string(s.text, s.text + s.length); }
std::u16string W(const std::string &s) { return std::u16string(s.begin(), s.end()); }

struct PathCase {
    const char *dir;
    const char *name;
    const char *ext;
    const char *expected; // relative expectations are below the current folder
};

// A name that ends in a dot gets no second one, and a name with an extension keeps it. The dot in
// the folder "x.d" does not count as an extension of "r". Trailing blanks are dropped, and ".."
// climbs from /data to the root.
const PathCase kPaths[] = {
    {"/data", "report", "xml", "/data/report.xml"},
    {"/data", "report.", "xml", "/data/report.xml"},
    {"/data/", "report.txt", "xml", "/data/report.txt"},
    {"/data", "/abs/r", nullptr, "/abs/r"},
    {"/data", "sub/../r  ", "xml", "/data/r.xml"},
    {"/data/x.d", "r", "xml", "/data/x.d/r.xml"},
    {nullptr, "r", "xml", "r.xml"},
    {"/data", "./a/./b", nullptr, "/data/a/b"},
    {"/data", "..", nullptr, "/"},
};

TEST(BuildPath, Table) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    for (const PathCase &c : kPaths) {
        XuStringW out;
        std::u16string dir = c.dir ? W(c.dir) : u"", name = W(c.name), ext = c.ext ? W(c.ext) : u"";
        ASSERT_EQ(
            bosBuildPathW(out, c.dir ? dir.c_str() : nullptr, name.c_str(), c.ext ? ext.c_str() : nullptr),
            0);
        // An expectation without a leading slash depends on where the test runs, so the current
        // folder is put in front.
        std::string expected = c.expected[0] == '/' ? c.expected : std::string(cwd) + "/" + c.expected;
        EXPECT_EQ(N(out), expected) << c.name;
        EXPECT_EQ(out.text[out.length], 0);
    }
}

TEST(RenameFile, MovesOrReports) {
    // mkstemp replaces the X characters in place, so the path must be a writable array. It also
    // creates the file; the descriptor is closed because the rename works by name.
    char path[] = "/tmp/renameXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string target = std::string(path) + ".moved";
    std::u16string from = W(path), to = W(target);
    EXPECT_EQ(bosRenameFileW(from.c_str(), to.c_str()), 0);
    EXPECT_EQ(access(target.c_str(), F_OK), 0);

    // The first rename took the source away, so repeating it must fail. The scope opens after the
    // successful call and should hold exactly one message, with both paths filled in.
    DiagnosticScope diags;
    EXPECT_EQ(bosRenameFileW(from.c_str(), to.c_str()), 1);
    EXPECT_EQ(diags.messageNumbers(), std::vector<uint16_t>{30042});
    EXPECT_EQ(diags.text(0), diags.expected(30042, {path, target.c_str()}));
    unlink(target.c_str());
}

} // namespace
