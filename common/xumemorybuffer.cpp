#include "xumemorybuffer.h"

#include "xuerror.h"
#include "xumemory.h"

#include <cstring>

namespace {

constexpr unsigned kMsgProtectionFailed = 2809;
constexpr uint16_t kGeneralError = 60;

// Linux offers no in-process memory protection service, so the lookup finds nothing and every
// buffer takes the DES path. The lookup result is kept for the process.
bool lookedUp = false;
const XuMemoryProtection *protection = nullptr;

int fail(int step) {
    XuError *e = postError(uint16_t(kMsgProtectionFailed));
    e->setInternalCode(kGeneralError);
    e->addSigned(step);
    return 1;
}

// Twice the length rounded up to whole 16-byte blocks.
uint64_t blockSizeFor(uint64_t units) { return (units * 2 + 15) & ~uint64_t(15); }

constexpr uint64_t kMaxUnits = uint64_t(1) << 30; // the cipher counts bytes in 32 bits

} // namespace

const XuMemoryProtection *memoryProtection() {
    if (!lookedUp) {
        protection = nullptr;
        lookedUp = true;
    }
    return protection;
}

void setMemoryProtectionForTest(const XuMemoryProtection *pair) {
    protection = pair;
    lookedUp = true;
}

void *XuMemoryBuffer::operator new(std::size_t n) noexcept { return ramAllocZero(n); }
void XuMemoryBuffer::operator delete(void *p) noexcept { ramFree(p); }

XuMemoryBuffer::~XuMemoryBuffer() { release(); }

void XuMemoryBuffer::release() {
    if (data) {
        uint64_t n = kind == kindEnciphered ? encipheredSize : length * 2 + 2;
        wipeBytes(data, n);
        ramFree(data);
    }
    data = nullptr;
}

void XuMemoryBuffer::clear() {
    release();
    length = 0;
    encipheredSize = 0;
}

void XuMemoryBuffer::setKey(const char *key, int direction) {
    uint8_t k[8] = {};
    if (key)
        std::memcpy(k, key, 8);
    encryptor.setInitVector(k);
    encryptor.setKey(k, direction);
    wipeBytes(k, sizeof k);
}

void XuMemoryBuffer::forgetKey() {
    // Key and vector from an empty text, so the caller's key does not stay in the encryptor.
    const uint8_t empty[8] = {};
    encryptor.setInitVector(empty);
    encryptor.setKey(empty, XuCrypto::encrypt);
}

int XuMemoryBuffer::storeEncrypted(const char16_t *text, int64_t n, const char *key) {
    if (n == -3) {
        n = 0;
        if (text)
            while (text[n])
                ++n;
    }
    if (n < 0 || (n > 0 && !text) || uint64_t(n) > kMaxUnits) {
        clear();
        kind = kindEnciphered;
        return fail(1);
    }
    // The text is copied before the old block goes: it may be this buffer's own plain text.
    uint8_t *block = nullptr;
    uint64_t size = blockSizeFor(uint64_t(n));
    if (n > 0) {
        block = static_cast<uint8_t *>(ramAllocZero(size));
        if (block)
            std::memcpy(block, text, uint64_t(n) * 2);
    }
    clear();
    kind = kindEnciphered;
    if (n == 0)
        return 0;
    if (!block)
        return 1;
    if (const XuMemoryProtection *p = memoryProtection()) {
        if (!p->protect(block, uint32_t(size), 0)) {
            wipeBytes(block, size);
            ramFree(block);
            return fail(3);
        }
    } else {
        setKey(key, XuCrypto::encrypt);
        encryptor.encryptCbc(block, block, uint32_t(size));
        forgetKey();
    }
    data = block;
    length = uint64_t(n);
    encipheredSize = size;
    return 0;
}

int XuMemoryBuffer::decryptFrom(const XuMemoryBuffer &source, const char *key) {
    if (source.kind != kindEnciphered)
        return fail(1);
    if ((source.encipheredSize && !source.data) || source.length * 2 > source.encipheredSize)
        return fail(2);
    // The new block is filled before the old one goes, so a buffer can decipher itself.
    uint64_t textBytes = source.length * 2;
    uint64_t size = textBytes + 2 > source.encipheredSize ? textBytes + 2 : source.encipheredSize;
    uint8_t *block = static_cast<uint8_t *>(ramAllocZero(size));
    if (!block) {
        clear();
        kind = kindPlain;
        return 1;
    }
    if (source.length) {
        if (const XuMemoryProtection *p = memoryProtection()) {
            uint8_t *src = source.data;
            if (!p->unprotect(src, uint32_t(source.encipheredSize), 0)) {
                ramFree(block);
                return fail(3);
            }
            std::memcpy(block, src, textBytes);
            int reprotected = p->protect(src, uint32_t(source.encipheredSize), 0);
            if (!reprotected) {
                // The source lies open now: wipe it rather than leave the secret in clear.
                wipeBytes(src, source.encipheredSize);
                wipeBytes(block, size);
                ramFree(block);
                return fail(4);
            }
        } else {
            setKey(key, XuCrypto::decrypt);
            encryptor.decryptCbc(source.data, block, uint32_t(source.encipheredSize));
            forgetKey();
        }
    }
    wipeBytes(block + textBytes, size - textBytes);
    uint64_t units = source.length;
    release();
    data = block;
    length = units;
    encipheredSize = 0;
    kind = kindPlain;
    return 0;
}

int XuMemoryBuffer::copyFrom(const XuMemoryBuffer &source) {
    if (&source == this)
        return kind == kindEnciphered ? 0 : fail(1);
    if (source.kind != kindEnciphered)
        return fail(1);
    if (source.encipheredSize && !source.data)
        return fail(4);
    uint8_t *block = nullptr;
    if (source.encipheredSize) {
        block = static_cast<uint8_t *>(ramAlloc(source.encipheredSize));
        if (!block)
            return 1;
        std::memcpy(block, source.data, source.encipheredSize);
    }
    clear();
    data = block;
    length = source.length;
    encipheredSize = source.encipheredSize;
    kind = kindEnciphered;
    return 0;
}

int XuMemoryBuffer::allocatePlain(XUSIZE_T units) {
    clear();
    kind = kindPlain;
    if (units > kMaxUnits * 64) {
        reportOutOfMemory();
        return 1;
    }
    uint8_t *block = static_cast<uint8_t *>(ramAllocZero(units * 2 + 2));
    if (!block)
        return 1;
    data = block;
    length = units;
    return 0;
}
