// A secret UTF-16 text held enciphered in memory under a caller's 8-byte key, and wiped before
// its block is freed. Used by the attribute parser for credential values.
#pragma once

#include "xuobject.h"

class XuSecretText : public XuObject {
public:
    static constexpr int32_t kindEnciphered = 1;
    static constexpr int32_t kindPlain = 2;

    XuSecretText() = default;
    ~XuSecretText() override;
    XuSecretText(const XuSecretText &) = delete;
    XuSecretText &operator=(const XuSecretText &) = delete;

    // length in units, or -3 for a terminated text. 0, or 1 when memory is exhausted (reported).
    int storeEncrypted(const char16_t *text, int64_t length, const char *key);
    // This buffer becomes the plain text (terminated) of an enciphered source.
    int decryptFrom(const XuSecretText &source, const char *key);
    // An enciphered copy of an enciphered source.
    int copyFrom(const XuSecretText &source);
    void clear();

    // The plain text of a kind-2 buffer (null when empty or enciphered).
    const char16_t *plainText() const {
        return kind == kindPlain ? reinterpret_cast<const char16_t *>(data) : nullptr;
    }

    unsigned char *data = nullptr;
    uint64_t length = 0; // units
    uint64_t size = 0;   // bytes of the block
    int32_t kind = kindEnciphered;
    uint64_t nonce = 0;

private:
    void cipher(unsigned char *bytes, uint64_t n, const char *key) const;
};
