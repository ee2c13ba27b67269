#include "crypt.h"

#include "xuerror.h"
#include "xuinifil.h"
#include "xumemory.h"
#include "xutxtcnv.h"

#include <cstring>

namespace {

// Built-in key table and round step. Stored values are read back only with the same constants,
// so they never change; a site sets its own key words through the ScrambleKey setting.
constexpr uint16_t kKeyTable[16] = {0x6B3D, 0xE091, 0x27C4, 0x9A58, 0x3F1E, 0xC86B, 0x5207, 0xB4A9,
                                    0x7D32, 0x0EF5, 0xA16C, 0x4B80, 0xD9E7, 0x6354, 0x1AC2, 0xF08D};
constexpr uint8_t kRoundStep = 0x9E;
constexpr int kRounds = 32;

constexpr unsigned kMsgBadScrambleKey = 2815;

// Key words from the setting; the built-in ones when it is absent, or (reported) malformed.
void configuredKeyWords(uint16_t k[4]) {
    std::memcpy(k, kKeyTable, 4 * sizeof(uint16_t));
    char value[64] = {};
    size_t n = readProfileString(XU_SCRAMBLE_KEY_SECTION, XU_SCRAMBLE_KEY_NAME, "", value, sizeof value,
                                 XU_SCRAMBLE_KEY_FILE);
    if (n == 0)
        return;
    uint16_t words[4] = {};
    bool ok = n == 16;
    for (size_t i = 0; ok && i < 16; ++i) {
        int v = hexDigitValue(uint8_t(value[i]));
        ok = v >= 0;
        words[i / 4] = uint16_t(words[i / 4] << 4 | (ok ? v : 0));
    }
    if (!ok) {
        postWarning(uint16_t(kMsgBadScrambleKey));
        return;
    }
    std::memcpy(k, words, sizeof words);
}

void keyWords(const char16_t *keyText, uint16_t k[4]) {
    if (!keyText) {
        configuredKeyWords(k);
        return;
    }
    // The text (at most 14 units and its terminator) over the start of the table.
    uint16_t table[16];
    std::memcpy(table, kKeyTable, sizeof table);
    int i = 0;
    for (; i < 14 && keyText[i]; ++i)
        table[i] = keyText[i];
    table[i] = 0;
    std::memcpy(k, table, 4 * sizeof(uint16_t));
}

void encipherPair(uint16_t &l, uint16_t &r, const uint16_t k[4]) {
    uint8_t s = 0;
    for (int round = 0; round < kRounds; ++round) {
        s = uint8_t(s + kRoundStep);
        l = uint16_t(l + ((uint16_t(r << 4) + k[0]) ^ ((r >> 5) + k[1]) ^ (r + s)));
        r = uint16_t(r + ((uint16_t(l << 4) + k[2]) ^ ((l >> 5) + k[3]) ^ (l + s)));
    }
}

void decipherPair(uint16_t &l, uint16_t &r, const uint16_t k[4]) {
    uint8_t s = uint8_t(kRoundStep * kRounds);
    for (int round = 0; round < kRounds; ++round) {
        r = uint16_t(r - ((uint16_t(l << 4) + k[2]) ^ ((l >> 5) + k[3]) ^ (l + s)));
        l = uint16_t(l - ((uint16_t(r << 4) + k[0]) ^ ((r >> 5) + k[1]) ^ (r + s)));
        s = uint8_t(s - kRoundStep);
    }
}

void transform(char16_t *text, XUSIZE_T length, int mode, const char16_t *keyText, bool inverse) {
    if (!text || length == 0)
        return;
    switch (mode) {
    case XU_SCRAMBLE_COMPLEMENT:
        for (XUSIZE_T i = 0; i < length; ++i)
            text[i] = char16_t(~text[i]);
        return;
    case XU_SCRAMBLE_COMPLEMENT_TEXT:
        for (XUSIZE_T i = 0; i < length; ++i)
            if (text[i] != 13 && text[i] != 10)
                text[i] = char16_t(~text[i]);
        return;
    case XU_SCRAMBLE_BLOCK:
        break;
    default:
        return;
    }
    uint16_t k[4];
    keyWords(keyText, k);
    if (length == 1) {
        text[0] = char16_t(text[0] ^ k[0]);
        return;
    }
    // Pairs (0,1), (2,3), ...; an odd last unit pairs with unit 0, already scrambled by then.
    XUSIZE_T pairs = (length + 1) / 2;
    for (XUSIZE_T p = 0; p < pairs; ++p) {
        XUSIZE_T at = inverse ? pairs - 1 - p : p;
        XUSIZE_T li = 2 * at, ri = li + 1 < length ? li + 1 : 0;
        uint16_t l = text[li], r = text[ri];
        if (inverse)
            decipherPair(l, r, k);
        else
            encipherPair(l, r, k);
        text[li] = l;
        text[ri] = r;
    }
}

} // namespace

void scrambleText(char16_t *text, XUSIZE_T length, int mode, const char16_t *keyText) {
    transform(text, length, mode, keyText, false);
}

void unscrambleText(char16_t *text, XUSIZE_T length, int mode, const char16_t *keyText) {
    transform(text, length, mode, keyText, true);
}

void defaultScrambleKey(char out[17]) {
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i)
        out[i] = digits[(kKeyTable[i / 4] >> (12 - 4 * (i % 4))) & 0xF];
    out[16] = 0;
}

char16_t *scrambledValueW(const char16_t *text, XUSIZE_T length) {
    if (length == 0 || text[0] == kXuScrambledMark)
        return dupWideN(text, length);
    if (length > (XUSIZE_T(1) << 40))
        return nullptr;
    char16_t *work = dupWideN(text, length);
    char16_t *out =
        work ? static_cast<char16_t *>(ramAlloc((1 + 4 * length + 1) * sizeof(char16_t))) : nullptr;
    if (!out) {
        if (work)
            wipeBytes(work, length * sizeof(char16_t));
        ramFree(work);
        return nullptr;
    }
    scrambleText(work, length, XU_SCRAMBLE_BLOCK, nullptr);
    // The bytes of the units in memory order, high nibble first.
    out[0] = kXuScrambledMark;
    char16_t *o = out + 1 + bytesToHexW(out + 1, work, length * sizeof(char16_t)) / sizeof(char16_t);
    *o = 0;
    wipeBytes(work, length * sizeof(char16_t));
    ramFree(work);
    return out;
}

XUSSIZE_T unscrambleValueW(char16_t *value, XUSIZE_T length) {
    if (length == 0 || value[0] != kXuScrambledMark)
        return XUSSIZE_T(length);
    // Digits after the mark, two per byte, decoded over the value: each byte lands in front of the
    // digits still to be read.
    XUSIZE_T digits = length - 1;
    if (hexToBytesW(value, value + 1, digits)) {
        wipeBytes(value, length * sizeof(char16_t));
        return -1;
    }
    // A trailing part of a unit (an odd byte or digit) is not text: dropped.
    XUSIZE_T units = digits / 4;
    unscrambleText(value, units, XU_SCRAMBLE_BLOCK, nullptr);
    wipeBytes(value + units, (length - units) * sizeof(char16_t));
    value[units] = 0;
    return XUSSIZE_T(units);
}
