// MD5 against the RFC's test suite and messages given in bits.
#include "md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string digestHex(const void *data, uint32_t bits) {
    uint8_t d[16];
    md5Digest(data, bits, d);
    char out[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
}

struct Md5Case {
    const char *message, *digest;
};

const Md5Case kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

class Md5Rfc : public ::testing::TestWithParam<Md5Case> {};

TEST_P(Md5Rfc, Digest) {
    const Md5Case &c = GetParam();
    EXPECT_EQ(digestHex(c.message, uint32_t(std::strlen(c.message) * 8)), c.digest);
}

INSTANTIATE_TEST_SUITE_P(Vectors, Md5Rfc, ::testing::ValuesIn(kRfc1321));

// Lengths around the padding boundary (55, 56, 63, 64 bytes) need one or two tail blocks.
TEST(Md5, PaddingBoundaries) {
    struct {
        size_t n;
        const char *digest;
    } const cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},
        {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"},
        {64, "014842d480b571495a4a0363793f7367"},
    };
    for (auto &c : cases) {
        std::string m(c.n, 'a');
        EXPECT_EQ(digestHex(m.data(), uint32_t(c.n * 8)), c.digest) << c.n;
    }
}

TEST(Md5, BitLengths) {
    const uint8_t ab[2] = {0xAB, 0xCD}, abMasked[2] = {0xAB, 0xC0};
    // Zero bits is the empty message whatever the data.
    EXPECT_EQ(digestHex(ab, 0), "d41d8cd98f00b204e9800998ecf8427e");
    // 12 bits: the first byte and the high nibble of the second; the low bits do not count.
    std::string twelve = digestHex(ab, 12);
    EXPECT_EQ(twelve, digestHex(abMasked, 12));
    EXPECT_NE(twelve, digestHex(ab, 8));
    EXPECT_NE(twelve, digestHex(ab, 16));
    EXPECT_NE(twelve, digestHex(abMasked, 16));
    const uint8_t other[2] = {0xAB, 0xD0};
    EXPECT_NE(twelve, digestHex(other, 12));
}

TEST(Md5, Rotate) {
    EXPECT_EQ(md5Rotate(0x80000001u, 1), 0x00000003u);
    EXPECT_EQ(md5Rotate(0x12345678u, 8), 0x34567812u);
    EXPECT_EQ(md5Rotate(0x12345678u, 0), 0x12345678u);
}

} // namespace
