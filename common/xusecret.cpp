/*
 * Keeps text enciphered by XORing it with a stream derived from an 8-byte key and a nonce stored
 * beside the data. Storing draws a new nonce, and decrypting or copying carries the source's nonce
 * along, since the same key and nonce must meet again to restore the text. Each of these
 * operations first clears its target, so the input must not lie in the target's own block.
 */
#include "xusecret.h"

#include <sys/random.h>

#include <cstring>
#include <ctime>

#include "xuerror.h"
#include "xumemory.h"
#include "xutextw.h"

namespace {

uint64_t splitMix(uint64_t &state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t freshNonce(const void *salt) {
    uint64_t n = 0;
    if (getrandom(&n, sizeof n, GRND_NONBLOCK) != ssize_t(sizeof n))
        n = uint64_t(time(nullptr)) ^ uint64_t(reinterpret_cast<uintptr_t>(salt));
    return n;
}

} // namespace

XuSecretText::~XuSecretText() { clear(); }

void XuSecretText::clear() {
    if (data) {
        // Wiping covers the whole block, padding included, and must come before the free.
        wipeBytes(data, size);
        ramFree(data);
    }
    data = nullptr;
    length = 0;
    size = 0;
}

// A key stream from the key and the buffer's nonce, XORed over the block (its own inverse).
void XuSecretText::cipher(unsigned char *bytes, uint64_t n, const char *key) const {
    // Exactly 8 key bytes are read, with no terminator needed; a null key counts as zero.
    uint64_t k = 0;
    if (key)
        memcpy(&k, key, 8);
    uint64_t state = k ^ nonce;
    for (uint64_t i = 0; i < n; i += 8) {
        uint64_t word = splitMix(state);
        // The second bound cuts the last word short when n is not a multiple of 8.
        for (uint64_t j = 0; j < 8 && i + j < n; ++j)
            bytes[i + j] ^= static_cast<unsigned char>(word >> (8 * j));
    }
    state = 0;
    k = 0;
}

int XuSecretText::storeEncrypted(const char16_t *text, int64_t n, const char *key) {
    clear();
    kind = kindEnciphered;
    uint64_t units = n == -3 ? (text ? strLenW(text) : 0) : (n > 0 ? uint64_t(n) : 0);
    if (units == 0)
        return 0;
    // Rounds up to whole 16-byte blocks: 5 units are 10 bytes and take 16, while 9 units take 32.
    uint64_t bytes = (units * 2 + 15) / 16 * 16;
    data = static_cast<unsigned char *>(ramAllocZero(bytes));
    if (!data)
        return 1;
    size = bytes;
    length = units;
    nonce = freshNonce(this);
    memcpy(data, text, units * 2);
    cipher(data, size, key);
    return 0;
}

int XuSecretText::decryptFrom(const XuSecretText &source, const char *key) {
    clear();
    kind = kindPlain;
    // Leaves room for the terminator when the text fills its blocks: 8 units have size 16 but need
    // 18.
    uint64_t bytes = source.size > source.length * 2 + 2 ? source.size : source.length * 2 + 2;
    data = static_cast<unsigned char *>(ramAllocZero(bytes));
    if (!data)
        return 1;
    size = bytes;
    length = source.length;
    nonce = source.nonce;
    if (source.data && source.kind == kindEnciphered) {
        memcpy(data, source.data, source.size);
        cipher(data, source.size, key);
    } else if (source.data) {
        memcpy(data, source.data, source.length * 2);
    }
    // Padding behind the text is wiped and the text terminated.
    wipeBytes(data + length * 2, size - length * 2);
    return 0;
}

int XuSecretText::copyFrom(const XuSecretText &source) {
    clear();
    if (source.kind != kindEnciphered) {
        postError(2808);
        return 1;
    }
    kind = kindEnciphered;
    if (!source.data || source.size == 0) {
        length = source.length;
        return 0;
    }
    data = static_cast<unsigned char *>(ramAlloc(source.size));
    if (!data)
        return 1;
    memcpy(data, source.data, source.size);
    size = source.size;
    length = source.length;
    // The bytes are copied still enciphered, so no key is needed, but they are readable only with
    // this nonce.
    nonce = source.nonce;
    return 0;
}
