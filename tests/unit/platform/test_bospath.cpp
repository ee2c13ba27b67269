// Paths, environment variables, local time and the one-byte upper-casing.
#include "bos.h"
#include "platformtest.h"

#include <cstring>
#include <ctime>
#include <string>

namespace {

// Checks the path, environment and time helpers, in most cases both the narrow and the wide form
// of a call with the same input. Full paths are built in place in the caller's buffer, so the
// tests pass arrays of BOS_MAX_PATH elements even for short names. Values that don't fit are
// handled in two ways: a full path is cut to the buffer, while normalizing and environment lookups
// refuse.
class BosPathTest : public PlatformTest {};

TEST_F(BosPathTest, FullPathAbsoluteAndRelative) {
    char cwd[BOS_MAX_PATH];
    ASSERT_NE(getCurrentDir(0, cwd), nullptr);
    const std::string here = cwd;
    struct Case {
        std::string in, out;
    };
    // Each ".." removes the part before it: "/a/b/../../c/d" loses b, then a, and leaves "/c/d".
    // At the root there is nothing to remove, so "/../x" becomes "/x". Relative names get the
    // current folder in front before this happens.
    const Case cases[] = {
        {"/a/b/../c", "/a/c"},           {"/a/b/../../c/d", "/c/d"},
        {"/a/b/c/../../d", "/a/d"},      {"/../x", "/x"},
        {"/plain/path", "/plain/path"},  {"rel/file", here + "/rel/file"},
        {"rel/../file", here + "/file"},
    };
    for (const Case &c : cases) {
        char path[BOS_MAX_PATH];
        // The input is copied into a full-size buffer because the result for a relative name is
        // longer than the name.
        std::snprintf(path, sizeof path, "%s", c.in.c_str());
        bosFullPath(path);
        EXPECT_EQ(std::string(path), c.out) << c.in;
        std::u16string w(c.in.begin(), c.in.end());
        char16_t wpath[BOS_MAX_PATH];
        // The extra unit copies the terminator along.
        std::memcpy(wpath, w.c_str(), (w.size() + 1) * sizeof(char16_t));
        bosFullPathW(wpath);
        EXPECT_EQ(std::u16string(wpath), std::u16string(c.out.begin(), c.out.end())) << c.in;
    }
    // The appended part is cut to stay inside the buffer.
    char longPath[BOS_MAX_PATH];
    // The longest relative name the buffer can hold. With the current folder and a slash in front
    // it no longer fits, so the result must fill BOS_MAX_PATH - 1 characters exactly and still
    // begin with the folder.
    std::memset(longPath, 'x', BOS_MAX_PATH - 1);
    longPath[BOS_MAX_PATH - 1] = 0;
    bosFullPath(longPath);
    EXPECT_EQ(std::strlen(longPath), size_t(BOS_MAX_PATH - 1));
    EXPECT_EQ(std::string(longPath).rfind(here + "/", 0), 0u);
}

TEST_F(BosPathTest, NormalizeKeepsCaseAndRefusesLongNames) {
    char copy[BOS_MAX_PATH];
    EXPECT_EQ(bosNormalizePath("/Mixed/Case.Txt", copy, 1), 0);
    EXPECT_STREQ(copy, "/Mixed/Case.Txt");
    // BOS_MAX_PATH characters leave no room for the terminator, so this is the shortest name that
    // is refused. It accounts for the single 1512 at the end.
    std::string tooLong(BOS_MAX_PATH, 'n');
    EXPECT_EQ(bosNormalizePath(tooLong.c_str(), copy, 0), 1);
    char16_t wcopy[BOS_MAX_PATH];
    EXPECT_EQ(bosNormalizePathW(u"/\u00c4/b", wcopy, 1), 0);
    EXPECT_EQ(std::u16string(wcopy), u"/\u00c4/b");
    EXPECT_EQ(messages(), std::vector<unsigned>{1512});
}

TEST_F(BosPathTest, EnvironmentValues) {
    setenv("KV_PLAT_VALUE", "caf\xc3\xa9", 1);
    setenv("KV_PLAT_EMPTY", "", 1);
    unsetenv("KV_PLAT_UNSET");
    char buf[16];
    EXPECT_STREQ(bosGetEnv("KV_PLAT_VALUE", buf, sizeof buf), "caf\xc3\xa9");
    // The value is 5 bytes long, as the accented letter takes two in UTF-8, and needs 6 with its
    // terminator. The result is null, not a cut value.
    EXPECT_EQ(bosGetEnv("KV_PLAT_VALUE", buf, 5), nullptr); // does not fit with its terminator
    // A variable that is set but empty gives null, the same as one that isn't set.
    EXPECT_EQ(bosGetEnv("KV_PLAT_EMPTY", buf, sizeof buf), nullptr);
    EXPECT_EQ(bosGetEnv("KV_PLAT_UNSET", buf, sizeof buf), nullptr);
    char16_t wbuf[16];
    // The size counts UTF-16 units, not bytes: 16 is the number of elements in the array.
    ASSERT_NE(bosGetEnvW(u"KV_PLAT_VALUE", wbuf, 16), nullptr);
    EXPECT_EQ(std::u16string(wbuf), u"caf\u00e9");
    EXPECT_EQ(bosGetEnvW(u"KV_PLAT_UNSET", wbuf, 16), nullptr);
}

TEST_F(BosPathTest, LocalTimeAndUpperCase) {
    BosLocalTime t{};
    bosGetLocalTime(&t);
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // struct tm counts years from 1900, while BosLocalTime holds the full year.
    EXPECT_EQ(t.year, local.tm_year + 1900);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    EXPECT_LT(t.milliseconds, 1000);
    EXPECT_EQ(toUpperChar('a'), 'A');
    EXPECT_EQ(toUpperChar('Z'), 'Z');
    EXPECT_EQ(toUpperChar('1'), '1');
    // A byte above ASCII comes back unchanged.
    EXPECT_EQ(toUpperChar(0xE9), 0xE9);
}

TEST_F(BosPathTest, WideOpenReportsItsTemporaryName) {
    // The array is empty but has full size, because the open call writes the generated name into
    // it. The checks that follow use that name to find and delete the file.
    char16_t name[BOS_MAX_PATH] = u"";
    BosFile h = 0;
    ASSERT_EQ(bosFileOpenW(name, BOS_OPEN_TEMPNAME | BOS_OPEN_READWRITE, &h), 0);
    EXPECT_TRUE(bosFileExistsW(name));
    EXPECT_EQ(bosFileClose(h), 0);
    EXPECT_EQ(bosFileDeleteW(name), 0);
    EXPECT_FALSE(bosFileExistsW(name));
    char16_t missing[] = u"/no/such/folder/\u00e9";
    EXPECT_EQ(bosFileOpenW(missing, 0, &h), 1);
    // A single message means that the temporary file steps before posted none.
    EXPECT_EQ(messages(), std::vector<unsigned>{30040});
}

} // namespace
