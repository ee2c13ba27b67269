// DES (FIPS 46) with CBC chaining (FIPS 81).
#pragma once

#include "xucrypto.h"

class DESwCBCEncryptor : public XuCrypto {
public:
    DESwCBCEncryptor();
    ~DESwCBCEncryptor() override;
    DESwCBCEncryptor(const DESwCBCEncryptor &) = delete;
    DESwCBCEncryptor &operator=(const DESwCBCEncryptor &) = delete;

    // The first 8 bytes; parity bits are not checked. Direction 1 reverses the schedule.
    void setKey(const uint8_t *key, int direction) override;
    void setInitVector(const uint8_t *vector) override;
    void transformBlock(uint8_t *block, const uint8_t *chain, int direction) override;
    void transformStream(uint32_t, const uint8_t *, uint8_t *) override {}

    uint8_t vectorBlock[8] = {};
    uint8_t chainBlock[8] = {};
    uint64_t subKeys[16] = {};
};
