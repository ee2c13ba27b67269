/*
 * Implements narrow text in three layers. XuSubString points at text it does not free and offers
 * searching, hashing, comparing and unquoting. XuString adds a buffer it may own, growing it
 * through ensureRoom and setCapacity before each edit, and XuReplaceString finishes an in-place
 * edit of a target string when destroyed. Methods that can fail return 1, and text pointers taken
 * earlier may be stale after any call that grows the buffer.
 */
#include "xustring.h"

#include <cstring>

#include "xuansi.h"
#include "xuerror.h"
#include "xumemory.h"
#include "xunumtxt.h"
#include "xustrcmp.h"
#include "xutext.h"

namespace {
// An eighth of the size range: two values up to this limit can be added, plus a terminator,
// without overflow.
constexpr XUSIZE_T kMaxBytes = (~XUSIZE_T(0)) / 8;

// The end itself counts as inside, so a pointer just past the buffer is also rebased when the
// buffer moves.
inline bool within(const char *p, const char *from, const char *to) {
    return p && from && p >= from && p <= to;
}
} // namespace

// ---- XuSubString ----

XuSubString::XuSubString(XuTextKind k) : kind(k) {}

// Members are initialised in declaration order, so length has to be declared before secondLength
// here. A null text gets length 0 whatever n says.
XuSubString::XuSubString(const char *t, XUSIZE_T n)
    : length(t ? n : 0), secondLength(length), text(const_cast<char *>(t)) {}

XuSubString::XuSubString(const char *t) : text(const_cast<char *>(t)) {
    if (t)
        length = std::strlen(t);
    secondLength = length;
}

XuSubString::XuSubString(const char *t, XUSIZE_T n, XuTextKind k)
    : length(t ? n : 0), secondLength(length), text(const_cast<char *>(t)), kind(k) {}

void XuSubString::assign(const char *t, XUSIZE_T n) { assignWithKind(t, n, XU_KIND_ANSI); }

void XuSubString::assignWithKind(const char *t, XUSIZE_T n, XuTextKind k) {
    text = const_cast<char *>(t);
    length = secondLength = t ? n : 0;
    kind = k;
}

XUSIZE_T XuSubString::findChar(char byte, XUSIZE_T start) const {
    if (!text || start >= length)
        return length;
    // Steps by whole characters, so a trailing byte of a multi-byte character that happens to
    // equal the wanted byte is not matched. Not found is reported as length.
    for (XUSIZE_T i = start; i < length; i += charLengthN(text + i, length - i, kind))
        if (text[i] == byte)
            return i;
    return length;
}

XUSIZE_T XuSubString::find(const char *pattern, XUSIZE_T start) const {
    if (!text || !pattern)
        return length;
    XUSIZE_T m = std::strlen(pattern);
    // Compared by subtraction, which cannot wrap because start is already known to be within
    // length. An empty pattern matches at start.
    if (start > length || length - start < m)
        return length;
    for (XUSIZE_T i = start; i + m <= length; i += charLengthN(text + i, length - i, kind))
        if (std::memcmp(text + i, pattern, m) == 0)
            return i;
    return length;
}

uint64_t XuSubString::hash() const {
    char buf[5];
    // Only the first five bytes count, upper-cased so that case variants agree: "abc" and "ABC"
    // both give 65 + 66 + 67 = 198. Longer texts with the same start share a value.
    XUSIZE_T k = length < 5 ? length : 5;
    if (k)
        std::memcpy(buf, text, k);
    ansiUpperBuff(buf, k);
    uint64_t h = 0;
    for (XUSIZE_T i = 0; i < k; ++i)
        h += static_cast<unsigned char>(buf[i]);
    return h;
}

int XuSubString::compare(const XuObject *other) const {
    const auto *o = static_cast<const XuSubString *>(other);
    // A null other counts as empty text: an empty string equals it, and a longer one sorts after
    // it.
    if (!o)
        return length ? 1 : 0;
    return strCompareNoCaseNN(text, length, o->text, o->length);
}

int XuSubString::unquoteTo(XuString &destination, char quote) const {
    // The source may lie in the destination's own buffer, which ensureRoom can move, so its offset
    // is remembered and the pointer rebuilt afterwards.
    bool inside = within(text, destination.text, destination.text + destination.capacity);
    XUSIZE_T offset = inside ? XUSIZE_T(text - destination.text) : 0;
    if (destination.ensureRoom(length + 1))
        return 1;
    const char *src = inside ? destination.text + offset : text;
    char *out = destination.text;
    XUSIZE_T o = 0;
    // Starts at 1 to skip the opening quote. A doubled quote yields one, so 'it''s' becomes it's,
    // and a quote in the last byte ends the text.
    for (XUSIZE_T i = 1; i < length;) {
        char b = src[i];
        if (b == quote) {
            if (i + 1 >= length)
                break; // the closing quote
            out[o++] = src[i + 1];
            i += 2;
            continue;
        }
        XUSIZE_T len = charLengthN(src + i, length - i, kind);
        // Source and output may overlap in one buffer, hence memmove; the output never gets ahead
        // of the reading position.
        std::memmove(out + o, src + i, len);
        o += len;
        i += len;
    }
    destination.length = o;
    return 0;
}

// ---- XuString ----

XuString::XuString(XuTextKind k) : XuSubString(k) {}

XuString::~XuString() {
    if (ownsBuffer)
        ramFree(text);
}

int XuString::initCopy(const char *t, XUSIZE_T n) { return initCopyWithKind(t, n, XU_KIND_ANSI); }

int XuString::initCopyTerminated(const char *t) { return initCopy(t, t ? std::strlen(t) : 0); }

int XuString::initCopyWithKind(const char *t, XUSIZE_T n, XuTextKind k) {
    if (!t)
        n = 0;
    char *buffer = n < kMaxBytes ? static_cast<char *>(ramAlloc(n + 1)) : nullptr;
    if (n >= kMaxBytes)
        reportOutOfMemory();
    // The copy is made before the old buffer is freed, so t may point into this very string.
    if (buffer && n)
        std::memcpy(buffer, t, n);
    freeBuffer();
    ownsBuffer = 1;
    kind = k;
    // By now the old text is gone, so a failed copy leaves the string empty.
    if (!buffer)
        return 1;
    buffer[n] = 0;
    text = buffer;
    length = secondLength = n;
    capacity = n + 1;
    return 0;
}

int XuString::allocate(XUSIZE_T n, XuTextKind k) {
    // The old text is released before the size check, so it is lost even when the call fails. On
    // success the length is 0 and the capacity n + 1.
    freeBuffer();
    ownsBuffer = 1;
    kind = k;
    if (n >= kMaxBytes) {
        reportOutOfMemory();
        return 1;
    }
    char *buffer = static_cast<char *>(ramAlloc(n + 1));
    if (!buffer)
        return 1;
    text = buffer;
    capacity = n + 1;
    return 0;
}

// Takes over the buffer, which must come from the ram allocator because ramFree will release it. A
// length beyond the capacity is cut to it.
void XuString::adoptBuffer(char *buffer, XUSIZE_T cap, XuTextKind k, XUSIZE_T len) {
    freeBuffer();
    ownsBuffer = 1;
    kind = k;
    text = buffer;
    capacity = buffer ? cap : 0;
    length = secondLength = buffer ? (len < cap ? len : cap) : 0;
}

void XuString::freeBuffer() {
    // Borrowed text is merely forgotten. ownsBuffer keeps its value, so callers that take a new
    // buffer set it themselves, after this call.
    if (ownsBuffer)
        ramFree(text);
    text = nullptr;
    length = secondLength = 0;
    capacity = 0;
}

int XuString::setCapacity(XUSIZE_T n) {
    // A borrowed buffer cannot be resized, so any edit that needs more room fails here with a
    // diagnostic.
    if (!ownsBuffer) {
        postError(2716);
        return 1;
    }
    if (n > kMaxBytes) {
        reportOutOfMemory();
        return 1;
    }
    void *grown = text ? ramRealloc(text, n) : ramAlloc(n);
    // text is assigned only after success, so a failed growth leaves the string as it was.
    if (!grown)
        return 1;
    text = static_cast<char *>(grown);
    capacity = n;
    if (length > n)
        length = n;
    return 0;
}

int XuString::ensureRoom(XUSIZE_T k) {
    // Both operands are checked before they are added below, so the sum cannot wrap.
    if (k > kMaxBytes || length > kMaxBytes) {
        reportOutOfMemory();
        return 1;
    }
    if (!text || capacity < length + k)
        return setCapacity(length + k);
    return 0;
}

int XuString::appendChar(char byte) {
    // Two bytes: the new one and space for a terminator, which is reserved but not written here.
    if (ensureRoom(2))
        return 1;
    text[length++] = byte;
    return 0;
}

int XuString::append(const char *bytes, XUSIZE_T n) {
    if (!bytes && n)
        return 1;
    // Allows appending a part of the string to itself: the offset survives a reallocation, the
    // pointer might not.
    bool inside = within(bytes, text, text + capacity);
    XUSIZE_T offset = inside ? XUSIZE_T(bytes - text) : 0;
    if (ensureRoom(n + 1))
        return 1;
    if (inside)
        bytes = text + offset;
    if (n)
        std::memmove(text + length, bytes, n);
    length += n;
    return 0;
}

int XuString::appendText(const char *t) { return append(t, t ? std::strlen(t) : 0); }

int XuString::appendUnsigned(uint64_t value) {
    char digits[32];
    XUSIZE_T n = uint64ToText(digits, value);
    if (ensureRoom(n + 1))
        return 1;
    // Copies one byte beyond the digits, so the terminator comes along. The largest 64-bit value
    // has 20 digits, which fits the local array.
    std::memcpy(text + length, digits, n + 1);
    length += n;
    return 0;
}

int XuString::replace(XUSIZE_T index, XUSIZE_T oldLength, const char *t, XUSIZE_T newLength) {
    // A zero newLength with a text means "measure it"; to delete only, pass null or an empty text.
    if (t && newLength == 0)
        newLength = std::strlen(t);
    if (!t && newLength)
        return 1;
    // An index or old length beyond the end is cut back, so a large index appends.
    if (index > length)
        index = length;
    if (oldLength > length - index)
        oldLength = length - index;
    char *own = nullptr;
    // A replacement taken from this string is duplicated first, since growing or shifting the
    // buffer would invalidate it.
    if (newLength && within(t, text, text + capacity)) {
        own = dupNarrowN(t, newLength);
        if (!own)
            return 1;
        t = own;
    }
    XUSIZE_T total = length - oldLength + newLength;
    if (!text || capacity < total + 1) {
        if (setCapacity(total + 1)) {
            ramFree(own);
            return 1;
        }
    }
    // Replacing 2 bytes at index 2 of "abcdef" with "XYZ" gives a total of 7 and a tail of 2: "ef"
    // moves from 4 to 5, making "abXYZef". The tail must move before the new text overwrites it.
    XUSIZE_T tail = length - index - oldLength;
    if (tail && newLength != oldLength)
        std::memmove(text + index + newLength, text + index + oldLength, tail);
    if (newLength)
        std::memcpy(text + index, t, newLength);
    length = total;
    text[length] = 0;
    ramFree(own);
    return 0;
}

int XuString::replaceAll(const char *pattern, XUSIZE_T patternLength, const char *t, XUSIZE_T textLength) {
    if (!pattern || !*pattern || patternLength == 0)
        return 0;
    // Must follow the same length rule as replace, or the search would resume at the wrong place.
    XUSIZE_T inserted = t ? (textLength ? textLength : std::strlen(t)) : 0;
    XUSIZE_T position = 0;
    while (position < length) {
        // find measures the pattern up to its NUL, so patternLength, the number of bytes removed,
        // has to be that same length.
        XUSIZE_T found = find(pattern, position);
        if (found >= length)
            break;
        if (replace(found, patternLength, t, textLength))
            return 1;
        // Continuing behind the inserted text keeps it from being searched again: "a" to "aa" in
        // "aba" ends as "aabaa" instead of looping.
        position = found + inserted;
    }
    return 0;
}

int XuString::replaceAllTerminated(const char *pattern, const char *t) {
    if (!pattern)
        return 0;
    return replaceAll(pattern, std::strlen(pattern), t, t ? std::strlen(t) : 0);
}

// ---- XuReplaceString ----

XuReplaceString::~XuReplaceString() {
    if (!target)
        return;
    // Closes the gap left by the edit: with writePosition 3, readPosition 5 and length 4, bytes 5
    // to 8 move to 3 to 6 and the target ends at 7.
    XUSIZE_T total = writePosition + length;
    if (writePosition != readPosition) {
        if (length)
            std::memmove(target->text + writePosition, target->text + readPosition, length);
        target->length = total;
        // Only an owned buffer is trimmed, as setCapacity refuses a borrowed one. Its result is
        // not needed: if trimming fails, the larger buffer stays in use.
        if (target->ownsBuffer)
            target->setCapacity(total + 1);
    }
    target->length = total;
}
