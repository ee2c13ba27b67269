// An abstract block cipher with CBC chaining; the vector and chaining blocks belong to the
// embedding object.
#pragma once

#include "xuobject.h"

#include <cstdint>

class XuCrypto : public XuObject {
public:
    enum : int { encrypt = 0, decrypt = 1 };

    XuCrypto(uint8_t *initVector, uint8_t *chain, uint16_t blockSize)
        : initVector(initVector), chain(chain), blockSize(blockSize) {}
    ~XuCrypto() override = default;

    virtual void setKey(const uint8_t *key, int direction) = 0;
    virtual void setInitVector(const uint8_t *vector) = 0;
    // Direction 0: XOR with chain, then encipher; 1: decipher, then XOR with chain.
    virtual void transformBlock(uint8_t *block, const uint8_t *chain, int direction) = 0;
    virtual void transformStream(uint32_t count, const uint8_t *input, uint8_t *output) = 0;

    // Whole blocks: ceil(count / block size) of them; both buffers have room for them.
    void encryptCbc(const uint8_t *input, uint8_t *output, uint32_t count);
    void decryptCbc(const uint8_t *input, uint8_t *output, uint32_t count);

    uint8_t *initVector;
    uint8_t *chain;
    uint16_t blockSize; // 8 or 16; 0 = stream cipher
};
