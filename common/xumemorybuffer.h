// A secret UTF-16 text held enciphered in process memory, wiped before its block is freed.
#pragma once

#include "des.h"
#include "xutypes.h"

#include <cstdint>

class XuMemoryBuffer {
public:
    enum : int32_t { kindEnciphered = 1, kindPlain = 2 };

    XuMemoryBuffer() = default;
    ~XuMemoryBuffer();
    XuMemoryBuffer(const XuMemoryBuffer &) = delete;
    XuMemoryBuffer &operator=(const XuMemoryBuffer &) = delete;

    // The key is 8 bytes: DES key and vector when the platform offers no memory protection.
    // length in units, or -3 for a terminated text. 0, or 1 after posting.
    int storeEncrypted(const char16_t *text, int64_t length, const char *key);
    // This buffer becomes the terminated plain text of an enciphered source.
    int decryptFrom(const XuMemoryBuffer &source, const char *key);
    // An unchanged copy of an enciphered source.
    int copyFrom(const XuMemoryBuffer &source);
    // A plain area of `units` units (and a terminator unit); 1 when memory is exhausted.
    int allocatePlain(XUSIZE_T units);
    void clear();

    // The plain text of a kind-2 buffer; null for an enciphered or empty one.
    char16_t *plainText() const { return kind == kindPlain ? reinterpret_cast<char16_t *>(data) : nullptr; }

    static void *operator new(std::size_t n) noexcept;
    static void operator delete(void *p) noexcept;

    uint8_t *data = nullptr;
    uint64_t length = 0;         // units
    uint64_t encipheredSize = 0; // bytes of the block while enciphered, a multiple of 16
    int32_t kind = kindEnciphered;
    DESwCBCEncryptor encryptor;

private:
    void release();
    void setKey(const char *key, int direction);
    void forgetKey();
};

// The platform's in-process memory protection: block, size, flags; non-zero on success.
typedef int (*XuProtectMemoryFn)(void *block, uint32_t size, uint32_t flags);
struct XuMemoryProtection {
    XuProtectMemoryFn protect;
    XuProtectMemoryFn unprotect;
};

// The pair, looked up once per process; null when the platform has none (as on Linux).
const XuMemoryProtection *memoryProtection();
// Test seam: the pair to use from now on (null: none).
void setMemoryProtectionForTest(const XuMemoryProtection *pair);
