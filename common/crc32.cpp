/*
 * Builds a 256-entry CRC table at compile time and folds bytes through it into a running value. It
 * also reads the working directory into a caller's buffer.
 */
#include "crc32.h"

#include <unistd.h>

#include <cstring>

namespace {

struct CrcTable {
    uint32_t entry[256];
};

// Each entry is the remainder of its index after eight shifts, low bit first.
constexpr CrcTable makeCrcTable() {
    CrcTable t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t.entry[n] = c;
    }
    return t;
}

constexpr CrcTable kCrcTable = makeCrcTable();
static_assert(kCrcTable.entry[1] == 0x77073096u);
static_assert(kCrcTable.entry[255] == 0x2D02EF8Du);

// The narrow current-directory read holds 260 bytes, terminator included.
constexpr XUSIZE_T kPathRoom = 260;

} // namespace

uint32_t crc32Update(uint32_t crc, const void *data, XUSIZE_T n) {
    const auto *p = static_cast<const unsigned char *>(data);
    for (XUSIZE_T i = 0; i < n; ++i)
        crc = kCrcTable.entry[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

int bosGetCurrentDirA(char *buffer, int addSeparator) {
    if (!getcwd(buffer, kPathRoom)) {
        buffer[0] = 0;
        return 1;
    }
    XUSIZE_T n = std::strlen(buffer);
    // getcwd leaves n at most 259, so the separator and new terminator land no further than
    // indexes 259 and 260.
    if (addSeparator && (n == 0 || buffer[n - 1] != '/')) {
        buffer[n] = '/';
        buffer[n + 1] = 0;
    }
    return 0;
}
