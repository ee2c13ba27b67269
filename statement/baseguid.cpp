/*
 * Turns 36-character GUID texts into SQLGUID values and back, for char and char16_t alike through
 * two templates. Both directions go through an array of 32 nibbles, so kPositions is the one table
 * that says where digits stand and where hyphens are left. Failures post a diagnostic and return
 * 1, and the parser writes its output only once all digits have passed.
 */
#include "baseguid.h"

namespace {

const char kHex[] = "0123456789ABCDEF";

// A negative char arrives here as a huge unsigned value and a wide character keeps its full code,
// so neither is cut down into a digit by accident; both give -1.
int hexValue(unsigned c) {
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

// Positions of the 32 digits in the 36-character text.
const unsigned char kPositions[32] = {0,  1,  2,  3,  4,  5,  6,  7,  9,  10, 11, 12, 14, 15, 16, 17,
                                      19, 20, 21, 22, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35};

template <typename Ch> int parseGuid(const Ch *text, XUSIZE_T length, SQLGUID *out) {
    // Exactly the 36 characters (trailing blanks aside): more behind them is no GUID, not a cut one.
    while (text && length > BASE_GUID_TEXT_LENGTH && text[length - 1] == Ch(' '))
        --length;
    if (!text || length != BASE_GUID_TEXT_LENGTH) {
        postConvError(CVT_E_CHAR_VALUE);
        return 1;
    }
    unsigned char nibbles[32];
    for (int i = 0; i < 32; ++i) {
        int v = hexValue(unsigned(text[kPositions[i]]));
        if (v < 0) {
            postConvError(CVT_E_CHAR_VALUE);
            return 1;
        }
        nibbles[i] = static_cast<unsigned char>(v);
    }
    // The first three fields are built as numbers, highest digit first, so the text 0011AABB gives
    // Data1 0x0011AABB whatever the machine's byte order.
    uint32_t d1 = 0;
    for (int i = 0; i < 8; ++i)
        d1 = d1 << 4 | nibbles[i];
    uint16_t d2 = 0, d3 = 0;
    for (int i = 8; i < 12; ++i)
        d2 = uint16_t(d2 << 4 | nibbles[i]);
    for (int i = 12; i < 16; ++i)
        d3 = uint16_t(d3 << 4 | nibbles[i]);
    out->Data1 = d1;
    out->Data2 = d2;
    out->Data3 = d3;
    for (int i = 0; i < 8; ++i)
        out->Data4[i] = static_cast<unsigned char>(nibbles[16 + 2 * i] << 4 | nibbles[17 + 2 * i]);
    return 0;
}

template <typename Ch> int formatGuid(const SQLGUID *guid, Ch *dst) {
    if (!dst) {
        postConvError(CVT_E_GENERAL);
        return 1;
    }
    unsigned char nibbles[32];
    for (int i = 0; i < 8; ++i)
        nibbles[i] = (guid->Data1 >> (28 - 4 * i)) & 0xF;
    for (int i = 0; i < 4; ++i) {
        nibbles[8 + i] = (guid->Data2 >> (12 - 4 * i)) & 0xF;
        nibbles[12 + i] = (guid->Data3 >> (12 - 4 * i)) & 0xF;
    }
    for (int i = 0; i < 8; ++i) {
        nibbles[16 + 2 * i] = guid->Data4[i] >> 4;
        nibbles[17 + 2 * i] = guid->Data4[i] & 0xF;
    }
    // Hyphens go everywhere first; the 32 digits then overwrite all but positions 8, 13, 18 and
    // 23.
    for (XUSIZE_T i = 0; i < BASE_GUID_TEXT_LENGTH; ++i)
        dst[i] = Ch('-');
    for (int i = 0; i < 32; ++i)
        dst[kPositions[i]] = Ch(kHex[nibbles[i]]);
    // The terminator lands at index 36, so dst needs room for 37 characters.
    dst[BASE_GUID_TEXT_LENGTH] = 0;
    return 0;
}

} // namespace

int parseGuidText(const char *text, XUSIZE_T length, SQLGUID *out) { return parseGuid(text, length, out); }
int parseGuidTextW(const char16_t *text, XUSIZE_T length, SQLGUID *out) {
    return parseGuid(text, length, out);
}
int formatGuidText(const SQLGUID *guid, char *dst) { return formatGuid(guid, dst); }
int formatGuidTextW(const SQLGUID *guid, char16_t *dst) { return formatGuid(guid, dst); }
