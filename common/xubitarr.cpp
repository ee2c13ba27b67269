#include "xubitarr.h"

#include <cstring>

#include "xumemory.h"

XuBitArray::~XuBitArray() { ramFree(bytes); }

int XuBitArray::resize(XUSIZE_T n) {
    // The new block is made first, so a failure leaves the old bits in place.
    auto *block = static_cast<unsigned char *>(ramAlloc(n / 8 + 1));
    if (!block)
        return 1;
    std::memset(block, 0, n / 8 + (n % 8 ? 1 : 0));
    ramFree(bytes);
    bytes = block;
    bitCount = n;
    return 0;
}
