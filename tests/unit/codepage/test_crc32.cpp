/*
 * Checks a CRC-32 routine that takes and returns the raw register, and a function that writes the
 * current directory into a caller's buffer. The CRC tests compare fixed vectors, one call against
 * two chained ones, and input with bytes above 0x7F. The directory tests change the working
 * directory of the whole process, so their fixture saves it first and goes back afterwards.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "crc32.h"

namespace {

struct CrcCase {
    const char *data;
    uint32_t start;
    uint32_t expected;
};

class Crc32Vectors : public ::testing::TestWithParam<CrcCase> {};

TEST_P(Crc32Vectors, RawRegister) {
    const CrcCase &c = GetParam();
    EXPECT_EQ(crc32Update(c.start, c.data, std::strlen(c.data)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Vectors, Crc32Vectors,
                         ::testing::Values(CrcCase{"", 0, 0}, CrcCase{"", 0x12345678u, 0x12345678u},
                                           CrcCase{"abc", 0, 0xCA6598D0u},
                                           // The usual CRC-32: start from all ones and invert.
                                           CrcCase{"abc", 0xFFFFFFFFu, ~0x352441C2u},
                                           CrcCase{"123456789", 0xFFFFFFFFu, ~0xCBF43926u},
                                           CrcCase{"The quick brown fox jumps over the lazy dog", 0xFFFFFFFFu,
                                                   ~0x414FA339u}));

TEST(Crc32, ChainedCallsEqualOneCall) {
    const char text[] = "row checksum: length then data";
    uint32_t whole = crc32Update(0, text, sizeof text - 1);
    // The register after the first 9 bytes is the start value of the second call. The text has
    // sizeof text - 1 bytes without its NUL, so sizeof text - 10 remain.
    uint32_t chained = crc32Update(crc32Update(0, text, 9), text + 9, sizeof text - 10);
    EXPECT_EQ(whole, chained);
}

TEST(Crc32, HighBytesAndUtf16Units) {
    const unsigned char bytes[] = {0x00, 0xFF, 0x80, 0x7F};
    EXPECT_EQ(crc32Update(0xFFFFFFFFu, bytes, 4) ^ 0xFFFFFFFFu, 0x64E51F17u);
    const char16_t key[] = u"DSN=x";
    // The length counts bytes: five UTF-16 units are 10 bytes, and the keys differ in the last
    // unit.
    EXPECT_NE(crc32Update(0, key, 10), crc32Update(0, u"DSN=y", 10));
}

class CurrentDirTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(getcwd(saved, sizeof saved), nullptr); }
    void TearDown() override { ASSERT_EQ(chdir(saved), 0); }
    char saved[4096];
};

TEST_F(CurrentDirTest, WithAndWithoutSeparator) {
    char dir[] = "/tmp/gpcwdXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    char buffer[BOS_CURDIR_ROOM];
    EXPECT_EQ(bosGetCurrentDirA(buffer, 0), 0);
    char real[4096];
    // getcwd resolves symbolic links, so its result can differ from dir where /tmp is a link.
    ASSERT_NE(getcwd(real, sizeof real), nullptr);
    EXPECT_STREQ(buffer, real);
    EXPECT_EQ(bosGetCurrentDirA(buffer, 1), 0);
    EXPECT_EQ(std::string(buffer), std::string(real) + "/");
    ASSERT_EQ(chdir("/"), 0);
    rmdir(dir);
}

TEST_F(CurrentDirTest, RootGetsNoSecondSeparator) {
    ASSERT_EQ(chdir("/"), 0);
    char buffer[BOS_CURDIR_ROOM];
    EXPECT_EQ(bosGetCurrentDirA(buffer, 1), 0);
    EXPECT_STREQ(buffer, "/");
}

TEST_F(CurrentDirTest, TooLongPathGivesEmptyText) {
    std::string base = "/tmp/gpcwdlong";
    std::string path = base;
    mkdir(base.c_str(), 0700);
    // The 14 characters of base plus six levels of 51 make 320, too long for the buffer.
    for (int i = 0; i < 6; ++i) {
        path += "/" + std::string(50, 'a' + i);
        mkdir(path.c_str(), 0700);
    }
    ASSERT_EQ(chdir(path.c_str()), 0);
    char buffer[BOS_CURDIR_ROOM];
    // The filler proves that the failing call itself writes the empty string.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(bosGetCurrentDirA(buffer, 1), 1);
    EXPECT_STREQ(buffer, "");
    ASSERT_EQ(chdir("/"), 0);
    // rmdir needs an empty directory, so the deepest level goes first.
    for (int i = 6; i > 0; --i) {
        rmdir(path.c_str());
        path.resize(path.rfind('/'));
    }
    rmdir(base.c_str());
}

} // namespace
