// A bit set over a byte block: bit i is bit (i mod 8) of byte i / 8.
#pragma once

#include "xuobject.h"

class XuBitArray : public XuObject {
public:
    XuBitArray() = default;
    ~XuBitArray() override;
    XuBitArray(const XuBitArray &) = delete;
    XuBitArray &operator=(const XuBitArray &) = delete;

    int resize(XUSIZE_T n);
    int test(XUSIZE_T i) const { return i < bitCount && ((bytes[i / 8] >> (i % 8)) & 1); }
    void set(XUSIZE_T i) {
        if (i < bitCount)
            bytes[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
    }
    void clear(XUSIZE_T i) {
        if (i < bitCount)
            bytes[i / 8] &= static_cast<unsigned char>(~(1u << (i % 8)));
    }

    unsigned char *bytes = nullptr;
    XUSIZE_T bitCount = 0;
};
