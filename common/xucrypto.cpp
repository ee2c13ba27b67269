#include "xucrypto.h"

#include <cstring>

namespace {
constexpr uint32_t kMaxBlock = 16;
}

void XuCrypto::encryptCbc(const uint8_t *input, uint8_t *output, uint32_t count) {
    if (blockSize == 0) {
        transformStream(count, input, output);
        return;
    }
    const uint32_t n = blockSize;
    // In place every call is an independent chain from the vector.
    if (input == output)
        std::memcpy(chain, initVector, n);
    for (uint32_t at = 0; at < count; at += n) {
        if (input != output)
            std::memcpy(output + at, input + at, n);
        transformBlock(output + at, chain, encrypt);
        std::memcpy(chain, output + at, n);
    }
}

void XuCrypto::decryptCbc(const uint8_t *input, uint8_t *output, uint32_t count) {
    if (blockSize == 0) {
        transformStream(count, input, output);
        return;
    }
    const uint32_t n = blockSize;
    uint8_t cipher[kMaxBlock];
    for (uint32_t at = 0; at < count; at += n) {
        // Keep the ciphertext: in place it is overwritten before it chains the next block.
        std::memcpy(cipher, input + at, n);
        if (input != output)
            std::memcpy(output + at, input + at, n);
        transformBlock(output + at, chain, decrypt);
        std::memcpy(chain, cipher, n);
    }
}
