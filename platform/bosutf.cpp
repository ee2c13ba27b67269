/*
 * Converts between UTF-16 and UTF-8 without calling any library function, replacing malformed
 * input by U+FFFD rather than failing. bosUtf16ToUtf8 does the encoding and reports the size
 * needed; the terminated form builds on it and turns "too long" into false. The opposite direction
 * decodes and checks in a single pass.
 */
#include "bosutf.h"

size_t bosUtf16Length(const char16_t *text) {
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

size_t bosUtf16ToUtf8(const char16_t *text, int64_t length, char *out, size_t capacity) {
    size_t units = length < 0 ? bosUtf16Length(text) : size_t(length);
    size_t n = 0;
    // Counting goes on after the buffer is full, which is how the caller learns the size needed.
    auto put = [&](unsigned char b) {
        if (n < capacity)
            out[n] = char(b);
        ++n;
    };
    for (size_t i = 0; i < units; ++i) {
        uint32_t c = text[i];
        // The test on i + 1 comes first so that text with a given length is not read past its end.
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            put(c);
        } else if (c < 0x800) {
            put(0xC0 | (c >> 6));
            put(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            put(0xE0 | (c >> 12));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        } else {
            put(0xF0 | (c >> 18));
            put(0x80 | ((c >> 12) & 0x3F));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        }
    }
    return n;
}

bool bosUtf16ToUtf8Z(const char16_t *text, char *out, size_t capacity) {
    if (!capacity)
        return false;
    // One byte is held back for the terminator, so n may be at most capacity - 1.
    size_t n = bosUtf16ToUtf8(text, -1, out, capacity - 1);
    if (n >= capacity) {
        out[0] = 0;
        return false;
    }
    out[n] = 0;
    return true;
}

bool bosUtf8ToUtf16Z(const char *text, char16_t *out, size_t capacity) {
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    size_t n = 0;
    while (*s) {
        uint32_t c = *s;
        int extra = 0;
        uint32_t min = 0;
        if (c < 0x80) {
        } else if ((c & 0xE0) == 0xC0) {
            // min is the smallest value that needs this many bytes: C0 80 decodes to 0, which is
            // below 0x80, and is replaced.
            extra = 1, c &= 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, c &= 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, c &= 0x07, min = 0x10000;
        } else {
            extra = -1;
        }
        ++s;
        for (int k = 0; k < extra; ++k, ++s) {
            // The byte that breaks a sequence is not consumed: E2 82 41 gives one U+FFFD and then
            // "A". The terminator fails this test too, so a cut sequence cannot run past the end.
            if ((*s & 0xC0) != 0x80) {
                extra = -1;
                break;
            }
            c = (c << 6) | (*s & 0x3F);
        }
        if (extra < 0 || c < min || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))
            c = 0xFFFD;
        size_t need = c >= 0x10000 ? 2 : 1;
        // The >= keeps a unit for the terminator, and a pair is stored whole or not at all.
        if (n + need >= capacity) {
            if (capacity)
                out[0] = 0;
            return false;
        }
        if (need == 2) {
            out[n++] = char16_t(0xD800 + ((c - 0x10000) >> 10));
            out[n++] = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out[n++] = char16_t(c);
        }
    }
    if (!capacity)
        return false;
    out[n] = 0;
    return true;
}
