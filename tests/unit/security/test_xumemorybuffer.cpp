// The protected buffer: block sizes, enciphered storage, reveal with the right and a wrong key,
// copies, the failure steps and the wiping of blocks before they are freed.
#include "securitytest.h"
#include "xumemorybuffer.h"

#include <cstdlib>
#include <cstring>
#include <string>

#if !defined(__SANITIZE_ADDRESS__)
// The last bytes of a watched block as free saw them (the sanitizer build owns free itself).
extern "C" void __libc_free(void *);
namespace {
// Set by a test just before the block is released. free() clears it after one match, so a null
// here afterwards shows that the block really was freed.
void *watched = nullptr;
// Bytes to copy out of the watched block; it must not exceed the block's allocation.
size_t watchedSize = 0;
std::string seenAtFree;
} // namespace
extern "C" void free(void *p) {
    // The copy has to come before __libc_free, which may overwrite the block. The string's assign
    // can itself free its old storage and re-enter here, but that pointer is never the watched
    // one, which is still allocated, so the nested call goes straight on.
    if (p && p == watched) {
        seenAtFree.assign(static_cast<const char *>(p), watchedSize);
        watched = nullptr;
    }
    __libc_free(p);
}
#define GP_WATCH_FREE 1
#endif

namespace {

const char kKey[8] = {'k', 'e', 'y', '-', '0', '1', '2', '3'};
// DES ignores the lowest bit of each key byte, so a key that differs only there would decipher
// correctly. '3' is 0x33 and '4' is 0x34, which differ in higher bits too.
const char kOtherKey[8] = {'k', 'e', 'y', '-', '0', '1', '2', '4'};

// length counts UTF-16 units, not bytes. A buffer without plain text gives an empty string here.
std::u16string plain(const XuMemoryBuffer &b) {
    return b.plainText() ? std::u16string(b.plainText(), b.length) : std::u16string();
}

class MemoryBufferTest : public SecurityTest {};

TEST_F(MemoryBufferTest, BlockSizes) {
    struct {
        std::u16string text;
        // Two bytes per unit, rounded up to a multiple of 16, with no terminator stored: 8 units
        // are 16 bytes and fill one block exactly, 9 units are 18 bytes and need 32. Empty text
        // takes no block at all.
        uint64_t size;
    } const cases[] = {{u"", 0}, {u"a", 16}, {u"1234567", 16}, {u"12345678", 16}, {u"123456789", 32}};
    for (auto &c : cases) {
        XuMemoryBuffer b;
        ASSERT_EQ(0, b.storeEncrypted(c.text.data(), int64_t(c.text.size()), kKey));
        EXPECT_EQ(b.encipheredSize, c.size);
        EXPECT_EQ(b.length, c.text.size());
        EXPECT_EQ(b.data == nullptr, c.size == 0);
        EXPECT_EQ(b.kind, XuMemoryBuffer::kindEnciphered);
    }
    XuMemoryBuffer t;
    // -3 is ODBC's SQL_NTS: the length is found by scanning to the terminator.
    ASSERT_EQ(0, t.storeEncrypted(u"terminated", -3, kKey));
    EXPECT_EQ(t.length, 10u);
}

TEST_F(MemoryBufferTest, StoresEncipheredAndReveals) {
    const std::u16string secret = u"pa55w\u00F6rd-\U0001F511";
    XuMemoryBuffer stored;
    ASSERT_EQ(0, stored.storeEncrypted(secret.data(), int64_t(secret.size()), kKey));
    // No trace of the text in the block.
    std::string block(reinterpret_cast<char *>(stored.data), stored.encipheredSize);
    std::string bytes(reinterpret_cast<const char *>(secret.data()), secret.size() * 2);
    // Four bytes are the first two characters in UTF-16, so even a short run of readable text
    // would be found.
    EXPECT_EQ(block.find(bytes.substr(0, 4)), std::string::npos);
    EXPECT_EQ(stored.plainText(), nullptr);

    XuMemoryBuffer shown;
    ASSERT_EQ(0, shown.decryptFrom(stored, kKey));
    EXPECT_EQ(shown.kind, XuMemoryBuffer::kindPlain);
    EXPECT_EQ(plain(shown), secret);
    // The length leaves out the terminator, yet revealed text must carry one for callers that read
    // it as a C-style string.
    EXPECT_EQ(shown.plainText()[secret.size()], 0);

    // A wrong key does not fail; it gives other text.
    XuMemoryBuffer wrong;
    ASSERT_EQ(0, wrong.decryptFrom(stored, kOtherKey));
    EXPECT_NE(plain(wrong), secret);
    EXPECT_TRUE(messages().empty());
}

TEST_F(MemoryBufferTest, EncryptorForgetsTheKey) {
    XuMemoryBuffer b;
    ASSERT_EQ(0, b.storeEncrypted(u"secret", -3, kKey));
    DESwCBCEncryptor empty;
    const uint8_t zero[8] = {};
    empty.setKey(zero, XuCrypto::encrypt);
    EXPECT_EQ(0, std::memcmp(b.encryptor.subKeys, empty.subKeys, sizeof empty.subKeys));
    EXPECT_EQ(0, std::memcmp(b.encryptor.vectorBlock, zero, 8));
    XuMemoryBuffer shown;
    ASSERT_EQ(0, shown.decryptFrom(b, kKey));
    // The revealing buffer is checked as well as the storing one, since both directions set up a
    // key schedule.
    EXPECT_EQ(0, std::memcmp(shown.encryptor.subKeys, empty.subKeys, sizeof empty.subKeys));
}

TEST_F(MemoryBufferTest, EmptySourceRevealsTerminatedEmptyText) {
    // Nothing was ever stored in the source, so its block is null and its size 0; the reveal must
    // still supply a readable terminator.
    XuMemoryBuffer empty, shown;
    ASSERT_EQ(0, shown.decryptFrom(empty, kKey));
    ASSERT_NE(shown.plainText(), nullptr);
    EXPECT_EQ(shown.length, 0u);
    EXPECT_EQ(shown.plainText()[0], 0);
}

TEST_F(MemoryBufferTest, CopyKeepsTheCipherText) {
    XuMemoryBuffer a, b, shown;
    ASSERT_EQ(0, a.storeEncrypted(u"copy me", -3, kKey));
    ASSERT_EQ(0, b.copyFrom(a));
    EXPECT_EQ(b.encipheredSize, a.encipheredSize);
    EXPECT_EQ(b.length, a.length);
    // Each buffer frees its own block, so a shared pointer would be freed twice.
    EXPECT_NE(b.data, a.data);
    EXPECT_EQ(0, std::memcmp(a.data, b.data, a.encipheredSize));
    ASSERT_EQ(0, shown.decryptFrom(b, kKey));
    EXPECT_EQ(plain(shown), u"copy me");
}

TEST_F(MemoryBufferTest, RevealsIntoItselfAndStoresItsOwnText) {
    XuMemoryBuffer b;
    ASSERT_EQ(0, b.storeEncrypted(u"self", -3, kKey));
    // Source and target are one object: the cipher text must be read before its block is replaced.
    ASSERT_EQ(0, b.decryptFrom(b, kKey));
    EXPECT_EQ(plain(b), u"self");
    // The source text lies in the block this call replaces, so that block must last until the text
    // has been enciphered.
    ASSERT_EQ(0, b.storeEncrypted(b.plainText(), int64_t(b.length), kKey));
    XuMemoryBuffer shown;
    ASSERT_EQ(0, shown.decryptFrom(b, kKey));
    EXPECT_EQ(plain(shown), u"self");
}

TEST_F(MemoryBufferTest, FailureSteps) {
    XuMemoryBuffer plainBuffer, target;
    ASSERT_EQ(0, plainBuffer.allocatePlain(4));
    EXPECT_EQ(1, target.copyFrom(plainBuffer));
    EXPECT_EQ(1, target.decryptFrom(plainBuffer, kKey));

    XuMemoryBuffer broken; // a size without a block
    broken.encipheredSize = 16;
    broken.length = 3;
    EXPECT_EQ(1, target.decryptFrom(broken, kKey));
    EXPECT_EQ(1, target.copyFrom(broken));
    // Brings the sizes back in line with the null block before the destructor runs.
    broken.encipheredSize = 0;
    broken.length = 0;

    auto d = diagnostics();
    ASSERT_EQ(d.size(), 4u);
    // In call order: copy and reveal of a plain source both stop at step 1, the reveal of the
    // broken buffer at 2 and its copy at 4.
    const int steps[] = {1, 1, 2, 4};
    for (size_t i = 0; i < d.size(); ++i) {
        EXPECT_EQ(d[i].message, 2809u);
        EXPECT_EQ(d[i].internalCode, 60u);
        EXPECT_STREQ(d[i].sqlState, "HY000");
        EXPECT_FALSE(d[i].warning);
        EXPECT_NE(std::string(d[i].text).find("(step " + std::to_string(steps[i]) + ")"), std::string::npos)
            << "[" << d[i].text << "]";
    }
}

// A platform pair that enciphers in place (here: XOR) takes the place of DES.
int xorBlock(void *block, uint32_t size, uint32_t) {
    // XOR undoes itself, so one function serves as both halves of the pair.
    for (uint32_t i = 0; i < size; ++i)
        static_cast<uint8_t *>(block)[i] ^= 0xA5;
    // The pair reports success as non-zero, the reverse of the buffer's own methods, which return
    // 0.
    return 1;
}
int refuse(void *, uint32_t, uint32_t) { return 0; }

TEST_F(MemoryBufferTest, PlatformProtectionWhenOffered) {
    EXPECT_EQ(memoryProtection(), nullptr); // none on this platform
    const XuMemoryProtection pair{xorBlock, xorBlock}, failing{refuse, refuse};
    setMemoryProtectionForTest(&pair);
    XuMemoryBuffer b, shown;
    ASSERT_EQ(0, b.storeEncrypted(u"abc", -3, nullptr));
    // The first byte is the low half of 'a' on a little-endian machine: 0x61 ^ 0xA5 = 0xC4.
    EXPECT_EQ(b.data[0], uint8_t('a' ^ 0xA5));
    ASSERT_EQ(0, shown.decryptFrom(b, nullptr));
    EXPECT_EQ(plain(shown), u"abc");
    EXPECT_EQ(b.data[0], uint8_t('a' ^ 0xA5)); // protected again

    setMemoryProtectionForTest(&failing);
    EXPECT_EQ(1, b.storeEncrypted(u"abc", -3, nullptr));
    // A refused store must not leave the block behind, as it could hold text that was never
    // enciphered.
    EXPECT_EQ(b.data, nullptr);
    setMemoryProtectionForTest(nullptr);
    ASSERT_EQ(messages().size(), 1u);
}

#ifdef GP_WATCH_FREE
TEST_F(MemoryBufferTest, BlocksAreWipedBeforeFree) {
    XuMemoryBuffer shown, stored;
    ASSERT_EQ(0, stored.storeEncrypted(u"wipe me", -3, kKey));
    ASSERT_EQ(0, shown.decryptFrom(stored, kKey));
    const std::string zeros(64, '\0');

    struct {
        XuMemoryBuffer *b;
        // "wipe me" is 7 units, 14 bytes: one 16-byte cipher block when stored, and 16 bytes with
        // the terminator when shown.
        size_t bytes;
    } const cases[] = {{&shown, 16}, {&stored, 16}};
    for (auto &c : cases) {
        watched = c.b->data;
        watchedSize = c.bytes;
        c.b->clear();
        EXPECT_EQ(watched, nullptr);
        EXPECT_EQ(seenAtFree, zeros.substr(0, c.bytes));
    }
    XuMemoryBuffer *dying = new XuMemoryBuffer;
    ASSERT_EQ(0, dying->allocatePlain(5));
    std::memcpy(dying->plainText(), u"hello", 10);
    watched = dying->data;
    // Five units and the terminator make 12 bytes; the memcpy above fills only the first 10.
    watchedSize = 12;
    // No clear() first: the destructor alone has to wipe the block.
    delete dying;
    EXPECT_EQ(seenAtFree, zeros.substr(0, 12));
}
#endif

} // namespace
