// DES-CBC against the standard's vectors, chaining in place and into a second buffer.
#include "des.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Each pair of digits becomes one byte, so "0123" gives 01 23; an odd last digit is dropped, and
// an empty string gives an empty vector.
std::vector<uint8_t> hex(const std::string &h) {
    std::vector<uint8_t> out;
    // Written as i + 1 < size so that an empty string cannot make the unsigned size wrap.
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
    return out;
}

// Each text holds 16 digits, which is one 8-byte block.
struct EcbCase {
    const char *key, *plain, *cipher;
};

// Single blocks (a zero vector makes CBC of one block plain DES).
const EcbCase kEcb[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"0101010101010101", "95F8A5E5DD31D900", "8000000000000000"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
};

class DesBlock : public ::testing::TestWithParam<EcbCase> {};

TEST_P(DesBlock, EnciphersAndDeciphers) {
    const EcbCase &c = GetParam();
    std::vector<uint8_t> key = hex(c.key), plain = hex(c.plain), expect = hex(c.cipher);
    const uint8_t zero[8] = {};
    DESwCBCEncryptor des;
    des.setInitVector(zero);
    des.setKey(key.data(), XuCrypto::encrypt);
    std::vector<uint8_t> buf = plain;
    des.encryptCbc(buf.data(), buf.data(), 8);
    EXPECT_EQ(buf, expect);
    // The chaining block may have moved on during enciphering, so the zero vector is set again;
    // otherwise the deciphered block would be XORed with something else. The key is set again too,
    // since setKey also takes the direction.
    des.setInitVector(zero);
    des.setKey(key.data(), XuCrypto::decrypt);
    des.decryptCbc(buf.data(), buf.data(), 8);
    EXPECT_EQ(buf, plain);
}

INSTANTIATE_TEST_SUITE_P(Vectors, DesBlock, ::testing::ValuesIn(kEcb));

// The CBC example of FIPS 81.
TEST(DesCbc, Fips81Example) {
    std::vector<uint8_t> key = hex("0123456789ABCDEF"), iv = hex("1234567890ABCDEF");
    std::string text = "Now is the time for all ";
    std::vector<uint8_t> expect = hex("E5C7CDDE872BF27C43E934008C389C0F683788499A7C05F6");

    DESwCBCEncryptor des;
    des.setInitVector(iv.data());
    des.setKey(key.data(), XuCrypto::encrypt);
    std::vector<uint8_t> out(24);
    des.encryptCbc(reinterpret_cast<const uint8_t *>(text.data()), out.data(), 24);
    EXPECT_EQ(out, expect);
    // Into a second buffer the last ciphertext block becomes the chaining block.
    EXPECT_EQ(0, std::memcmp(des.chainBlock, expect.data() + 16, 8));

    // Enciphered in place, deciphered into a second buffer.
    std::vector<uint8_t> buf(text.begin(), text.end());
    // The run above left the last ciphertext block in chainBlock, so the vector goes back to its
    // start value. The key is still set for enciphering and needs no second call.
    des.setInitVector(iv.data());
    des.encryptCbc(buf.data(), buf.data(), 24);
    EXPECT_EQ(buf, expect);
    des.setInitVector(iv.data());
    des.setKey(key.data(), XuCrypto::decrypt);
    std::vector<uint8_t> back(24);
    des.decryptCbc(buf.data(), back.data(), 24);
    EXPECT_EQ(std::string(back.begin(), back.end()), text);
    EXPECT_EQ(0, std::memcmp(des.chainBlock, expect.data() + 16, 8));
}

TEST(DesCbc, PartialBlockEnciphersWholeBlocks) {
    std::vector<uint8_t> key = hex("0123456789ABCDEF"), iv = hex("1234567890ABCDEF");
    DESwCBCEncryptor des;
    des.setInitVector(iv.data());
    des.setKey(key.data(), XuCrypto::encrypt);
    uint8_t buf[24];
    // The buffer has three zones: 9 bytes of text, 7 zero bytes that fill up the second block, and
    // 8 bytes of 0xEE that show a write past byte 16.
    std::memset(buf, 0xEE, sizeof buf);
    std::memcpy(buf, "Now is th", 9);
    std::memset(buf + 9, 0, 7);
    uint8_t full[16];
    // Kept from before the in-place call, which overwrites buf.
    std::memcpy(full, buf, 16);
    // Nine bytes reach into a second block, so 16 bytes are enciphered; the caller's buffer must
    // have room up to the next multiple of 8.
    des.encryptCbc(buf, buf, 9);
    EXPECT_NE(0, std::memcmp(buf + 8, full + 8, 8)); // second block enciphered too
    EXPECT_EQ(0xEE, buf[16]);                        // nothing past it
    des.setInitVector(iv.data());
    des.setKey(key.data(), XuCrypto::decrypt);
    des.decryptCbc(buf, buf, 9);
    EXPECT_EQ(0, std::memcmp(buf, full, 16));
}

} // namespace
