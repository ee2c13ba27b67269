// MD5 (RFC 1321) over a message given in bits.
#pragma once

#include <cstdint>

// The digest of the first bitLength bits of data; a partial last byte gives its high-order bits.
void md5Digest(const void *data, uint32_t bitLength, uint8_t digest[16]);
uint32_t md5Rotate(uint32_t value, int count);
