/*
 * Walks, classifies, searches and copies narrow text whose characters may take several bytes. The
 * length functions decide where the next character begins, by UTF-8 rules or through the ANSI
 * helpers, and the searches advance by them so that a match cannot start inside a character.
 * Case-blind searches run on upper-cased copies and map the hit back to the caller's text. The
 * path splitter relies on the same walk to tell separators from trail bytes.
 */
#include "xutext.h"

#include <cstring>

#include "xuansi.h"
#include "xuerror.h"
#include "xumemory.h"

namespace {
inline unsigned char byteAt(const char *p) { return static_cast<unsigned char>(*p); }
inline bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }
// The range 0x09 to 0x0D takes in tab, line feed, vertical tab, form feed and carriage return.
inline bool isAsciiSpace(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }
// Setting bit 0x20 folds upper case onto lower case, so one range test serves both; bytes from
// 0x80 up stay above 'z'.
inline bool isAsciiAlpha(unsigned char b) { return (b | 0x20) >= 'a' && (b | 0x20) <= 'z'; }
inline bool isAsciiDigit(unsigned char b) { return b >= '0' && b <= '9'; }
inline bool isSeparator(char c) { return c == '\\' || c == '/'; }

// UTF-8 length by the first byte, cut short where the next byte cannot continue the character,
// so that a walk never passes a NUL or the end of a count.
XUSIZE_T utf8Length(const char *p, XUSIZE_T room) {
    unsigned char b = byteAt(p);
    // A stray continuation byte counts as a character of its own, so a walk still advances. For E2
    // 82 41 three bytes are wanted, but 41 cannot continue, and the length is 2.
    XUSIZE_T want = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    XUSIZE_T n = 1;
    while (n < want && n < room && isContinuation(byteAt(p + n)))
        ++n;
    return n;
}

// Upper-cased copy for the case-insensitive searches; UTF-8 text has only its ASCII letters
// mapped, so the copy keeps the same character boundaries.
char *upperCopy(const char *text, XUSIZE_T n, XuTextKind kind) {
    char *copy = dupNarrowN(text, n);
    if (!copy)
        return nullptr;
    if (kind == XU_KIND_UTF8) {
        for (XUSIZE_T i = 0; i < n; ++i)
            if (copy[i] >= 'a' && copy[i] <= 'z')
                copy[i] = char(copy[i] - 32);
    } else {
        ansiUpperBuff(copy, n);
    }
    return copy;
}
} // namespace

int isDbcsLeadByte(const char *p) { return ansiIsLeadByte(byteAt(p)); }
int isDbcsLeadByteAt(const char *text, XUSIZE_T i) { return ansiIsLeadByte(byteAt(text + i)); }

// For terminated text: no count is needed in UTF-8, because the NUL is no continuation byte and
// ends the character.
XUSIZE_T charLength(const char *p, XuTextKind kind) {
    if (byteAt(p) < 0x80)
        return 1;
    return kind == XU_KIND_UTF8 ? utf8Length(p, 4) : ansiCharLength(p);
}

// For counted text; it returns 1 even when room is 0, so callers check the end first.
XUSIZE_T charLengthN(const char *p, XUSIZE_T room, XuTextKind kind) {
    if (byteAt(p) < 0x80 || room < 2)
        return 1;
    return kind == XU_KIND_UTF8 ? utf8Length(p, room) : ansiCharLengthN(p, room);
}

const char *nextChar(const char *p, XuTextKind kind) { return p + charLength(p, kind); }

XUSIZE_T nextCharIndex(const char *text, XUSIZE_T i, XuTextKind kind) {
    return i + charLength(text + i, kind);
}

// Does not go below start. In UTF-8 it steps back over at most 3 continuation bytes, enough to get
// from the last byte of F0 9F 98 80 to its first.
const char *prevChar(const char *start, const char *p, XuTextKind kind) {
    if (p <= start)
        return start;
    if (kind != XU_KIND_UTF8)
        return ansiPrevChar(start, p);
    const char *q = p - 1;
    for (int k = 0; k < 3 && q > start && isContinuation(byteAt(q)); ++k)
        --q;
    return q;
}

XUSIZE_T prevCharIndex(const char *text, XUSIZE_T i, XuTextKind kind) {
    return XUSIZE_T(prevChar(text, text + i, kind) - text);
}

// An empty text returns its own start, which points at the NUL.
const char *lastChar(const char *text, XuTextKind kind) {
    const char *last = text;
    for (const char *p = text; *p; p = nextChar(p, kind))
        last = p;
    return last;
}

int isSpaceChar(const char *p) {
    unsigned char b = byteAt(p);
    if (isAsciiSpace(b))
        return 1;
    // The full-width space of the Japanese page is the only two-byte blank.
    if (b == 0x81 && byteAt(p + 1) == 0x40 && ansiIsLeadByte(0x81)) {
        int64_t page = ansiWindowsCodePage();
        return page == 932 || page == 2000000932;
    }
    return 0;
}

int isSpaceCharAt(const char *text, XUSIZE_T i) { return isSpaceChar(text + i); }

// Null passes through, and a text of blanks alone ends at its NUL.
const char *skipSpaces(const char *text, XuTextKind kind) {
    if (!text)
        return nullptr;
    while (*text && isSpaceChar(text))
        text = nextChar(text, kind);
    return text;
}

// Any character of two or more bytes counts as a letter; a single byte from 0x80 up does not.
int isAlphaChar(const char *p, XuTextKind kind) {
    return isAsciiAlpha(byteAt(p)) || (byteAt(p) >= 0x80 && charLength(p, kind) > 1);
}

int isAlnumChar(const char *p, XuTextKind kind) { return isAlphaChar(p, kind) || isAsciiDigit(byteAt(p)); }

XUSIZE_T strLen(const char *text) { return std::strlen(text); }

// Returns the address of the copied NUL, so that calls can be chained without measuring again. The
// areas may overlap.
char *strCopy(char *dst, const char *src) {
    XUSIZE_T n = std::strlen(src);
    std::memmove(dst, src, n + 1);
    return dst + n;
}

char *strAppend(char *dst, const char *src) { return strCopy(dst + std::strlen(dst), src); }

// The zero test lets callers pass null pointers with an empty range.
void copyBytes(void *dst, const void *src, XUSIZE_T n) {
    if (n)
        std::memmove(dst, src, n);
}

// Same as copyBytes, since memmove handles overlap in both directions.
void copyBytesBackward(void *dst, const void *src, XUSIZE_T n) {
    if (n)
        std::memmove(dst, src, n);
}

// Works through a 512-byte buffer, so 1000 bytes take rounds of 512 and 488. The two areas must
// not overlap.
void swapBytes(void *a, void *b, XUSIZE_T n) {
    unsigned char buffer[512];
    auto *pa = static_cast<unsigned char *>(a);
    auto *pb = static_cast<unsigned char *>(b);
    while (n) {
        XUSIZE_T k = n < sizeof buffer ? n : sizeof buffer;
        std::memcpy(buffer, pa, k);
        std::memcpy(pa, pb, k);
        std::memcpy(pb, buffer, k);
        pa += k, pb += k, n -= k;
    }
}

// Reduces the sign of memcmp to -1, 0 or 1, so callers may compare with exact values; an empty
// range is equal.
int compareBytes(const void *a, const void *b, XUSIZE_T n) {
    int r = n ? std::memcmp(a, b, n) : 0;
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int equalBytes(const void *a, const void *b, XUSIZE_T n) { return !n || std::memcmp(a, b, n) == 0; }

void fillBytes(void *p, int value, XUSIZE_T n) {
    if (n)
        std::memset(p, value, n);
}

void zeroBytes(void *p, XUSIZE_T n) { wipeBytes(p, n); }

// Here n counts 4-byte items, so 3 clears 12 bytes.
void zeroInt32s(void *p, XUSIZE_T n) {
    if (n)
        std::memset(p, 0, n * 4);
}

// Goes by character, so a trail byte equal to the wanted one, such as 0x5C in Shift-JIS, is not a
// hit. Unlike strchr, a zero byte finds nothing.
const char *findChar(const char *text, char byte, XuTextKind kind) {
    if (!text || !byte)
        return nullptr;
    for (const char *p = text; *p; p = nextChar(p, kind))
        if (*p == byte)
            return p;
    return nullptr;
}

// Walks forward through the whole text, since character boundaries in double-byte text are not
// reliable from the back.
const char *findLastChar(const char *text, char byte, XuTextKind kind) {
    if (!text || !byte)
        return nullptr;
    const char *hit = nullptr;
    for (const char *p = text; *p; p = nextChar(p, kind))
        if (*p == byte)
            hit = p;
    return hit;
}

const char *findString(const char *text, const char *pattern, XuTextKind kind) {
    if (!text || !pattern)
        return nullptr;
    // An empty pattern matches at the start here, while findStringN returns null for it.
    if (!*pattern)
        return text;
    for (const char *p = text; *p; p = nextChar(p, kind)) {
        XUSIZE_T k = 0;
        // The NUL of the text differs from any remaining pattern byte, so the comparison cannot
        // run past it.
        while (pattern[k] && p[k] == pattern[k])
            ++k;
        if (!pattern[k])
            return p;
    }
    return nullptr;
}

const char *findStringN(const char *text, XUSIZE_T n, const char *pattern, XUSIZE_T m, XuTextKind kind) {
    if (!text || !pattern || m == 0 || m > n)
        return nullptr;
    // The bound keeps each memcmp within the n bytes, and m is at most n here.
    for (XUSIZE_T i = 0; i + m <= n; i += charLengthN(text + i, n - i, kind))
        if (std::memcmp(text + i, pattern, m) == 0)
            return text + i;
    return nullptr;
}

// Returns null both for no match and for a failed allocation.
const char *findStringNoCase(const char *text, const char *pattern, XuTextKind kind) {
    if (!text || !pattern)
        return nullptr;
    XUSIZE_T n = std::strlen(text), m = std::strlen(pattern);
    char *t = upperCopy(text, n, kind);
    char *p = t ? upperCopy(pattern, m, kind) : nullptr;
    const char *hit = p ? findString(t, p, kind) : nullptr;
    // The copy has the same byte count as the text, so the offset of the hit applies to the
    // original too.
    const char *result = hit ? text + (hit - t) : nullptr;
    ramFree(t);
    ramFree(p);
    return result;
}

const char *findStringNoCaseN(const char *text, XUSIZE_T n, const char *pattern, XUSIZE_T m,
                              XuTextKind kind) {
    if (!text || !pattern || m == 0 || m > n)
        return nullptr;
    char *t = upperCopy(text, n, kind);
    char *p = t ? upperCopy(pattern, m, kind) : nullptr;
    const char *hit = p ? findStringN(t, n, p, m, kind) : nullptr;
    const char *result = hit ? text + (hit - t) : nullptr;
    ramFree(t);
    ramFree(p);
    return result;
}

// Leaves only the directory in path: "C:\dir\file.text" gives path "C:\dir\", name "file" and
// extension "tex". The name buffer needs 129 bytes and the extension 4. A name over 128 bytes is
// cut in either case, but only a non-zero report posts an error and returns 1.
int bosSplitPathName(char *path, char *name, char *extension, int report) {
    extension[0] = 0;
    char *start = path;
    char *lastSep = nullptr;
    // Steps by character, so a trail byte that equals a backslash does not split the path.
    for (char *p = path; *p; p += charLength(p, XU_KIND_ANSI))
        if (isSeparator(*p))
            lastSep = p;
    if (lastSep)
        start = lastSep + 1;
    else if (path[0] && !isDbcsLeadByte(path) && path[1] == ':')
        start = path + 2;

    // The first dot after the directory splits the name, not the last: "a.b.c" gives "a" and
    // "b.c". Dots in directory names are not looked at.
    if (char *dot = findChar(start, '.', XU_KIND_ANSI)) {
        *dot = 0;
        // Up to 3 bytes of whole characters.
        XUSIZE_T k = 0;
        for (const char *p = dot + 1; *p;) {
            XUSIZE_T len = charLength(p, XU_KIND_ANSI);
            if (k + len > 3)
                break;
            std::memcpy(extension + k, p, len);
            k += len, p += len;
        }
        extension[k] = 0;
    }
    int result = 0;
    XUSIZE_T n = std::strlen(start);
    if (n > 128) {
        if (report) {
            postError(1524)->addText(start);
            result = 1;
        }
        // Cut at a character boundary at or below 128 bytes.
        XUSIZE_T cut = 0;
        while (cut < n) {
            XUSIZE_T len = charLength(start + cut, XU_KIND_ANSI);
            if (cut + len > 128)
                break;
            cut += len;
        }
        n = cut;
    }
    // The name is copied before its start is overwritten with the NUL that ends path.
    std::memcpy(name, start, n);
    name[n] = 0;
    *start = 0;
    return result;
}
