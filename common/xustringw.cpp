/*
 * Searches, edits, quotes and converts counted UTF-16 text. Views only read; the owned string
 * keeps text, length and capacity in step, and its growth goes through the virtual setCapacity,
 * which the wiping variant replaces. Most methods return 0 for success and 1 for failure. Capacity
 * usually includes a unit for a terminator, but several edits do not write one, so length is what
 * marks the end. The rewrite window borrows the buffer of its target and leaves the target's
 * length unsettled until the window is destroyed.
 */
#include "xustringw.h"

#include <climits>
#include <cstring>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "krwchar.h"
#include "xuansi.h"
#include "xuerror.h"
#include "xumemory.h"
#include "xunumtxt.h"
#include "xustrcmp.h"
#include "xutext.h"
#include "xutextw.h"
#include "xutxtcnv.h"

namespace {
// An eighth of the size range, so that doubling a count, adding two counts or turning units into
// bytes cannot wrap.
constexpr XUSIZE_T kMaxUnits = (~XUSIZE_T(0)) / 8;

// Units for n and a terminator; a count too large (a negative length cast, say) stays too large
// instead of wrapping to a small buffer.
inline XUSIZE_T withTerminator(XUSIZE_T n) { return n < kMaxUnits ? n + 1 : kMaxUnits + 1; }
constexpr XUSIZE_T kUnit = sizeof(char16_t);

// A surrogate pair counts as 2, all else as 1, an unpaired half included. The room check keeps
// p[1] inside the counted text.
inline XUSIZE_T unitsAt(const char16_t *p, XUSIZE_T room) {
    return (isHighSurrogate(p[0]) && room > 1 && isLowSurrogate(p[1])) ? 2 : 1;
}

// The end is inclusive, so a pointer just past the last unit counts as inside. A null pointer on
// either side gives false.
inline bool within(const char16_t *p, const char16_t *from, const char16_t *to) {
    return p && from && p >= from && p <= to;
}
} // namespace

// ---- XuSubStringW ----

XuSubStringW::XuSubStringW(const char16_t *t, XUSIZE_T n)
    : length(t ? n : 0), text(const_cast<char16_t *>(t)) {}

XuSubStringW::XuSubStringW(const char16_t *t) : text(const_cast<char16_t *>(t)) {
    if (t)
        length = strLenW(t);
}

void XuSubStringW::assign(const char16_t *t, XUSIZE_T n) {
    text = const_cast<char16_t *>(t);
    length = t ? n : 0;
}

// Steps over whole characters, so the low half of a surrogate pair is not reported as a match of
// its own.
XUSIZE_T XuSubStringW::findChar(char16_t unit, XUSIZE_T start) const {
    if (!text || start >= length)
        return length;
    for (XUSIZE_T i = start; i < length; i += unitsAt(text + i, length - i))
        if (text[i] == unit)
            return i;
    return length;
}

XUSIZE_T XuSubStringW::find(const char16_t *pattern, XUSIZE_T start) const {
    if (!text || !pattern)
        return length;
    XUSIZE_T m = strLenW(pattern);
    // The first test must come first: with start past the end, length - start would wrap to a huge
    // value.
    if (start > length || length - start < m)
        return length;
    for (XUSIZE_T i = start; i + m <= length; i += unitsAt(text + i, length - i))
        if (std::memcmp(text + i, pattern, m * kUnit) == 0)
            return i;
    return length;
}

// Adds up the first six units, upper-cased, each shifted 3 bits more than the one before. "ab"
// gives 65 + (66 << 3) = 593, and so does "AB", in line with the case-blind compare. Texts that
// agree in their first six units share a hash, so equality still needs compare.
uint64_t XuSubStringW::hash() const {
    char16_t buf[7] = {};
    XUSIZE_T k = length < 6 ? length : 6;
    if (k)
        std::memcpy(buf, text, k * kUnit);
    toUpperNW(buf, k);
    uint64_t h = 0;
    for (XUSIZE_T i = 0; i < k; ++i)
        h += uint64_t(buf[i]) << (3 * i);
    return h;
}

// The cast is unchecked: other must be an XuSubStringW or null. Null ranks as an empty text, equal
// to an empty view and below a longer one.
int XuSubStringW::compare(const XuObject *other) const {
    const auto *o = static_cast<const XuSubStringW *>(other);
    if (!o)
        return length ? 1 : 0;
    return strCompareNoCaseNNW(text, length, o->text, o->length);
}

int XuSubStringW::isSingleChar(char16_t unit) const { return length == 1 && text[0] == unit; }

// A lone brace fails, since one unit cannot match both ends.
int XuSubStringW::isBraced() const { return length && text[0] == u'{' && text[length - 1] == u'}'; }

// Only an opening brace at the front or a semicolon anywhere asks for braces; an empty text does
// not.
int XuSubStringW::needsBraces() const {
    if (!length)
        return 0;
    if (text[0] == u'{')
        return 1;
    for (XUSIZE_T i = 0; i < length; ++i)
        if (text[i] == u';')
            return 1;
    return 0;
}

// Overwrites the destination from its start and sets its length, without a terminator. The first
// unit is skipped as the opening quote. With quote ', the six units 'a''b' become a'b: the pair at
// 2 and 3 yields one quote, and the quote at 5 ends the loop.
int XuSubStringW::unquoteTo(XuStringW &destination, char16_t quote) const {
    // The view may lie in the destination's own buffer, which may move when it grows.
    bool inside = within(text, destination.text, destination.text + destination.capacity);
    XUSIZE_T offset = inside ? XUSIZE_T(text - destination.text) : 0;
    if (destination.ensureRoom(length + 1))
        return 1;
    const char16_t *src = inside ? destination.text + offset : text;
    // Output starts at 0 and input at 1 or later, so writing stays behind reading even when both
    // share one buffer.
    char16_t *out = destination.text;
    XUSIZE_T o = 0;
    for (XUSIZE_T i = 1; i < length;) {
        char16_t u = src[i];
        if (u == quote) {
            if (i + 1 >= length)
                break; // the closing quote
            // The unit after a quote is taken as it is, whether or not it is a second quote.
            out[o++] = src[i + 1];
            i += 2;
        } else if (isHighSurrogate(u) && i + 1 < length && isLowSurrogate(src[i + 1])) {
            out[o++] = u;
            out[o++] = src[i + 1];
            i += 2;
        } else {
            out[o++] = u;
            ++i;
        }
    }
    destination.length = o;
    return 0;
}

// ---- XuStringW: storage ----

XuStringW::~XuStringW() {
    releaseBuffer();
    releaseNarrowCopy();
}

// Leaves the string empty in either case; a borrowed buffer is dropped but not freed. ownsBuffer
// keeps its value, so callers set it for the buffer that follows.
void XuStringW::releaseBuffer() {
    if (text && ownsBuffer) {
        // Wipes the whole capacity, not just the length, because units past the current end may
        // hold older text.
        if (wipesBuffers)
            wipeBytes(text, capacity * kUnit);
        ramFree(text);
    }
    text = nullptr;
    length = 0;
    capacity = 0;
}

void XuStringW::releaseNarrowCopy() {
    if (narrowCopy) {
        if (wipesBuffers)
            wipeBytes(narrowCopy, std::strlen(narrowCopy));
        ramFree(narrowCopy);
        narrowCopy = nullptr;
    }
}

char16_t *XuStringW::newBuffer(XUSIZE_T units) {
    if (units > kMaxUnits) {
        reportOutOfMemory();
        return nullptr;
    }
    return static_cast<char16_t *>(ramAlloc(units * kUnit));
}

// A null source makes an empty, terminated string. When the allocation fails, the old content is
// released all the same and the string ends up empty.
int XuStringW::initCopy(const char16_t *t, XUSIZE_T n) {
    if (!t)
        n = 0;
    char16_t *buffer = newBuffer(withTerminator(n));
    if (buffer && n)
        std::memcpy(buffer, t, n * kUnit);
    // The old buffer goes only after the copy, which may have come from it.
    releaseBuffer();
    ownsBuffer = 1;
    if (!buffer)
        return 1;
    buffer[n] = 0;
    text = buffer;
    length = n;
    capacity = n + 1;
    return 0;
}

int XuStringW::initCopyTerminated(const char16_t *t) { return initCopy(t, t ? strLenW(t) : 0); }

// Makes room for n units plus a terminator but leaves length at 0 and the units unset. The old
// buffer is released before the new one is requested, so the old text is lost even on failure.
int XuStringW::allocate(XUSIZE_T n) {
    releaseBuffer();
    ownsBuffer = 1;
    char16_t *buffer = newBuffer(withTerminator(n));
    if (!buffer)
        return 1;
    text = buffer;
    capacity = n + 1;
    return 0;
}

// Borrows the buffer: it is not freed here and cannot be resized, so edits succeed only while they
// fit its capacity. A length above the capacity is cut to it.
void XuStringW::attach(char16_t *buffer, XUSIZE_T cap, XUSIZE_T len) {
    releaseBuffer();
    ownsBuffer = 0;
    text = buffer;
    capacity = buffer ? cap : 0;
    length = buffer ? (len < cap ? len : cap) : 0;
}

// Takes ownership, so the buffer must come from the allocator that ramFree and ramRealloc serve.
void XuStringW::adoptBuffer(char16_t *buffer, XUSIZE_T cap, XUSIZE_T len) {
    releaseBuffer();
    ownsBuffer = 1;
    text = buffer;
    capacity = buffer ? cap : 0;
    length = buffer ? (len < cap ? len : cap) : 0;
}

void XuStringW::freeBuffer() { releaseBuffer(); }

// Sets the exact capacity and may shrink it, cutting length to fit. The fields change only after
// the allocation succeeds, so a failure leaves the string as it was.
int XuStringW::setCapacity(XUSIZE_T n) {
    if (!ownsBuffer) {
        postError(2716);
        return 1;
    }
    if (n > kMaxUnits) {
        reportOutOfMemory();
        return 1;
    }
    void *grown = text ? ramRealloc(text, n * kUnit) : ramAlloc(n * kUnit);
    if (!grown)
        return 1;
    text = static_cast<char16_t *>(grown);
    capacity = n;
    if (length > n)
        length = n;
    return 0;
}

int XuStringW::ensureRoom(XUSIZE_T k) {
    // Both values are bounded before they are added, so the sums below cannot wrap.
    if (k > kMaxUnits || length > kMaxUnits) {
        reportOutOfMemory();
        return 1;
    }
    if (!text || capacity < length + k)
        return setCapacity(length + k);
    return 0;
}

// ---- XuStringW: editing ----

int XuStringW::appendChar(char16_t unit) {
    // One unit for the character and one kept free for a terminator, which is not written here.
    if (ensureRoom(2))
        return 1;
    text[length++] = unit;
    return 0;
}

// The source may be part of this string. Its offset is noted before growth, because resizing can
// move the buffer and leave t pointing at freed memory.
int XuStringW::append(const char16_t *t, XUSIZE_T n) {
    if (!t && n)
        return 1;
    bool inside = within(t, text, text + capacity);
    XUSIZE_T offset = inside ? XUSIZE_T(t - text) : 0;
    if (ensureRoom(n + 1))
        return 1;
    if (inside)
        t = text + offset;
    if (n)
        std::memmove(text + length, t, n * kUnit);
    length += n;
    return 0;
}

int XuStringW::appendNarrow(const char *bytes, XUSIZE_T n) {
    if (!bytes && n)
        return 1;
    if (ensureRoom(n + 1))
        return 1;
    // Each byte is widened without a code page, so 0xE9 becomes U+00E9. The unsigned cast prevents
    // sign extension to 0xFFE9.
    for (XUSIZE_T i = 0; i < n; ++i)
        text[length + i] = static_cast<unsigned char>(bytes[i]);
    length += n;
    return 0;
}

int XuStringW::appendUnsigned(uint64_t value) {
    char16_t digits[32];
    XUSIZE_T n = uint64ToTextW(digits, value);
    if (ensureRoom(n + 1))
        return 1;
    std::memcpy(text + length, digits, (n + 1) * kUnit);
    length += n;
    return 0;
}

// A non-null t with newLength 0 means terminated text, while a null t with 0 deletes the range.
// Index and oldLength are cut to the text, so an index past the end appends. The result is
// terminated.
int XuStringW::replace(XUSIZE_T index, XUSIZE_T oldLength, const char16_t *t, XUSIZE_T newLength) {
    if (t && newLength == 0)
        newLength = strLenW(t);
    if (!t && newLength)
        return 1;
    if (index > length)
        index = length;
    if (oldLength > length - index)
        oldLength = length - index;
    // A replacement taken from this string's own buffer is copied before the buffer changes.
    char16_t *own = nullptr;
    if (newLength && within(t, text, text + capacity)) {
        own = dupWideN(t, newLength);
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
    // The tail moves before the new text is written, or a longer replacement would overwrite it.
    // Replacing 3 units at index 2 of "abcdef" by 1 gives a total of 4 and moves the one tail unit
    // from 5 to 3.
    XUSIZE_T tail = length - index - oldLength;
    if (tail && newLength != oldLength)
        std::memmove(text + index + newLength, text + index + oldLength, tail * kUnit);
    if (newLength)
        std::memcpy(text + index, t, newLength * kUnit);
    length = total;
    text[length] = 0;
    ramFree(own);
    return 0;
}

// Turns the view into an index, so it must point into the current buffer; a view taken before the
// buffer moved must not be used.
int XuStringW::replaceView(const XuSubStringW &view, const char16_t *t, XUSIZE_T n) {
    if (!text || view.text < text || view.text > text + length)
        return 1;
    return replace(XUSIZE_T(view.text - text), view.length, t, n);
}

// The search reads the pattern up to its terminator, while patternLength sets how many units are
// removed, so the two should agree.
int XuStringW::replaceAll(const char16_t *pattern, XUSIZE_T patternLength, const char16_t *t,
                          XUSIZE_T textLength) {
    if (!pattern || !*pattern || patternLength == 0)
        return 0;
    // Follows the length rule of replace, where 0 with a text means terminated, so that the search
    // resumes just behind what was inserted.
    XUSIZE_T inserted = t ? (textLength ? textLength : strLenW(t)) : 0;
    XUSIZE_T position = 0;
    while (position < length) {
        XUSIZE_T found = find(pattern, position);
        if (found >= length)
            break;
        if (replace(found, patternLength, t, textLength))
            return 1;
        // The inserted text is never searched again.
        position = found + inserted;
    }
    return 0;
}

int XuStringW::replaceAllTerminated(const char16_t *pattern, const char16_t *t) {
    if (!pattern)
        return 0;
    return replaceAll(pattern, strLenW(pattern), t, t ? strLenW(t) : 0);
}

// Counting ends at a zero unit even if length goes further.
XUSIZE_T XuStringW::countChar(char16_t unit) const {
    XUSIZE_T count = 0;
    for (XUSIZE_T i = 0; i < length && text[i]; i += unitsAt(text + i, length - i))
        if (text[i] == unit)
            ++count;
    return count;
}

int XuStringW::unquote() {
    if (!text)
        return 0;
    // Source and destination are the same buffer, so one unit beyond the text is secured first.
    if (capacity <= length && ensureRoom(1))
        return 1;
    length = unquoteCopyW(text, text, length);
    return 0;
}

// Doubles each inner quote and adds one at both ends, then terminates. With quote ', the 3 units
// a'b contain 1 quote, so the total is 3 + 1 + 2 = 6, giving 'a''b'.
int XuStringW::quote(char16_t quoteChar) {
    XUSIZE_T n = length;
    // A high surrogate that ends the text cannot make a character and is dropped.
    if (n && isHighSurrogate(text[n - 1]))
        --n;
    XUSIZE_T quotes = 0;
    for (XUSIZE_T i = 0; i < n; ++i)
        if (text[i] == quoteChar)
            ++quotes;
    XUSIZE_T total = n + quotes + 2;
    if (!text || capacity < total + 1) {
        if (setCapacity(total + 1))
            return 1;
    }
    // From the back, so that the text is rewritten in place.
    XUSIZE_T o = total;
    text[o] = 0;
    text[--o] = quoteChar;
    for (XUSIZE_T i = n; i > 0; --i) {
        // The write index stays above the read index until the loop ends, so no unit is
        // overwritten before it has been read.
        char16_t u = text[i - 1];
        text[--o] = u;
        if (u == quoteChar)
            text[--o] = quoteChar;
    }
    text[--o] = quoteChar;
    length = total;
    return 0;
}

// ---- XuStringW: narrow text ----

int XuStringW::assignNarrow(const char *t, XUSIZE_T n, XuTextKind kind) {
    if (!t)
        n = 0;
    if (kind == XU_KIND_UNITS) {
        // The bytes are UTF-16 units already; copied bytewise, they need not be aligned.
        char16_t *buffer = newBuffer(withTerminator(n));
        releaseBuffer();
        ownsBuffer = 1;
        if (!buffer)
            return 1;
        if (n)
            std::memcpy(buffer, t, n * kUnit);
        buffer[n] = 0;
        text = buffer;
        length = n;
        capacity = n + 1;
        return 0;
    }
    releaseBuffer();
    ownsBuffer = 1;
    if (kind == XU_KIND_ANSI) {
        if (n > kMaxUnits / 2) {
            reportOutOfMemory();
            return 1;
        }
        char16_t *buffer = newBuffer(2 * n + 1);
        if (!buffer)
            return 1;
        text = buffer;
        capacity = 2 * n + 1;
        // Whole characters only: one cut by the end of the bytes ends the text.
        XUSIZE_T end = 0;
        while (end < n) {
            unsigned char b = static_cast<unsigned char>(t[end]);
            if (b < 0x80) {
                ++end;
                continue;
            }
            // A lead byte that asks for 2 bytes when 1 remains stops the walk, so the conversion
            // does not see half a character.
            if (ansiLeadLength(b) > n - end)
                break;
            end += ansiCharLengthN(t + end, n - end);
        }
        length = ansiToWide(t, end, text, capacity - 1);
        text[length] = 0;
        return 0;
    }
    // One unit per byte is enough: UTF-8 needs at least one byte for each unit, and a 4-byte
    // character gives 2 units.
    char16_t *buffer = newBuffer(withTerminator(n));
    if (!buffer)
        return 1;
    text = buffer;
    capacity = n + 1;
    text[0] = 0;
    UErrorCode status = U_ZERO_ERROR;
    int32_t produced = 0;
    if (n > INT32_MAX)
        status = U_INDEX_OUTOFBOUNDS_ERROR;
    else
        u_strFromUTF8(text, int32_t(n), &produced, t, int32_t(n), &status);
    // Malformed input fails as a whole: the string is left empty and terminated, not partly
    // converted.
    if (U_FAILURE(status)) {
        text[0] = 0;
        postError(2737)->setInternalCode(4);
        return 1;
    }
    length = XUSIZE_T(produced);
    text[length] = 0;
    return 0;
}

// Allows one unit per input byte. The text converted before a problem stays in the string even
// when the result reports an error. The converter remains the caller's to close.
int XuStringW::assignConverted(const char *bytes, XUSIZE_T n, UConverter *converter) {
    if (!bytes)
        n = 0;
    if (allocate(n))
        return 1;
    text[0] = 0;
    if (n == 0)
        return 0;
    XUSIZE_T written = 0, read = 0;
    ConversionResult result = krToUnicode(text, n, bytes, n, &written, &read, converter, 0);
    length = written < n ? written : n;
    text[length] = 0;
    return postConversionResult(result);
}

// The converter lives for this one call and is closed whether or not the conversion succeeds.
int XuStringW::assignFromCodePage(const char *bytes, XUSIZE_T n, int64_t codePage) {
    UConverter *converter = openCodePageConverter(codePage, nullptr, 0, 0);
    if (!converter)
        return 1;
    int result = assignConverted(bytes, n, converter);
    ucnv_close(converter);
    return result;
}

// The returned text belongs to the string and lasts until the next toNarrow call or the
// destructor, so callers must not free it. On a failed allocation a literal is returned instead of
// null.
const char *XuStringW::toNarrow(XuTextKind kind) {
    releaseNarrowCopy();
    // Three bytes per unit must fit both the allocation and the 32-bit lengths that ICU takes.
    if (length > kMaxUnits / 3 || length > INT32_MAX / 3) {
        reportOutOfMemory();
        return "Out Of Memory";
    }
    char *buffer = static_cast<char *>(ramAlloc(3 * length + 1));
    if (!buffer)
        return "Out Of Memory";
    if (kind == XU_KIND_UTF8) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t produced = 0;
        u_strToUTF8(buffer, int32_t(3 * length), &produced, text, int32_t(length), &status);
        // ICU rejects an unpaired surrogate; the fallback keeps the low byte of each unit, so
        // U+0141 comes out as 0x41.
        if (U_FAILURE(status)) {
            for (XUSIZE_T i = 0; i < length; ++i)
                buffer[i] = static_cast<char>(text[i] & 0xFF);
            produced = int32_t(length);
        }
        buffer[produced] = 0;
    } else {
        // UTF-8 takes up to 3 bytes per unit, double-byte pages 2.
        XUSIZE_T limit = ansiCodePage() == 106 ? 3 * length : 2 * length;
        XUSIZE_T produced = length ? wideToAnsi(text, length, buffer, limit) : 0;
        buffer[produced] = 0;
    }
    narrowCopy = buffer;
    return buffer;
}

// ---- XuStringWEx ----

XuStringWEx::~XuStringWEx() {
    if (text && ownsBuffer)
        wipeBytes(text, capacity * kUnit);
    if (narrowCopy)
        wipeBytes(narrowCopy, std::strlen(narrowCopy));
}

// Resizes into a fresh buffer, even when shrinking, because a realloc could move the text and free
// the old block unwiped. If the allocation fails, the old text is untouched.
int XuStringWEx::setCapacity(XUSIZE_T n) {
    if (!ownsBuffer) {
        postError(2716);
        return 1;
    }
    char16_t *buffer = newBuffer(n);
    if (!buffer)
        return 1;
    if (text) {
        XUSIZE_T keep = length < n ? length : n;
        if (keep)
            std::memcpy(buffer, text, keep * kUnit);
        // The old content never stays behind in freed memory.
        wipeBytes(text, capacity * kUnit);
        ramFree(text);
        length = keep;
    }
    text = buffer;
    capacity = n;
    return 0;
}

// ---- XuReplaceStringW ----

XuReplaceStringW::XuReplaceStringW(XuStringW *t) : target(t) {
    if (t)
        assign(t->text, t->length);
}

// Writes into the gap between the two positions and opens a wider gap when n does not fit. With
// write at 4, read at 6 and 10 units unread, appending 5 shifts the rest by 517 to 523, and write
// ends at 9.
int XuReplaceStringW::append(const char16_t *t, XUSIZE_T n) {
    if (!target || (!t && n))
        return 1;
    if (readPosition - writePosition < n) {
        // Length must cover the unread rest before resizing, because the wiping variant copies
        // only length units to its new buffer.
        target->length = readPosition + length;
        char16_t *buffer = target->text;
        // A text inside the target moves with the region it lies in.
        int region = 0;
        XUSIZE_T offset = 0;
        if (within(t, text, text + length)) {
            region = 1;
            offset = XUSIZE_T(t - text);
        } else if (within(t, buffer, buffer + writePosition)) {
            region = 2;
            offset = XUSIZE_T(t - buffer);
        }
        // The extra 512 units let later short appends go through without moving the rest again.
        XUSIZE_T gap = n + 512;
        XUSIZE_T need = target->length + gap + 1;
        if (!target->text || target->capacity < need) {
            if (target->setCapacity(need))
                return 1;
        }
        buffer = target->text;
        if (length)
            std::memmove(buffer + readPosition + gap, buffer + readPosition, length * kUnit);
        readPosition += gap;
        // The view is rebuilt from the new buffer first, as a source in the unread rest is found
        // relative to it.
        text = buffer + readPosition;
        if (region == 1)
            t = text + offset;
        else if (region == 2)
            t = buffer + offset;
    }
    if (n)
        std::memmove(target->text + writePosition, t, n * kUnit);
    writePosition += n;
    return 0;
}

int XuReplaceStringW::appendText(const char16_t *t) { return append(t, t ? strLenW(t) : 0); }

// Appends the text and rewinds, which makes it the front of the unread rest, then copies it back
// between quotes, doubling inner ones. With quote ', a'b is written as 'a''b'.
int XuReplaceStringW::appendQuoted(const char16_t *t, XUSIZE_T n, char16_t quote) {
    XUSIZE_T mark = writePosition;
    // Parked at the front of the unread rest, the text is safe from the moves that follow.
    if (append(t, n))
        return 1;
    rewind(mark);
    if (append(&quote, 1))
        return 1;
    XUSIZE_T left = n;
    // Goes by character; the doubling quote is written before keepUnread copies the original one.
    while (left) {
        XUSIZE_T units = unitsAt(text, left);
        if (text[0] == quote && append(&quote, 1))
            return 1;
        keepUnread(units);
        left -= units;
    }
    return append(&quote, 1);
}

// Moves the next n units from the unread rest to the output, fewer if the rest is shorter. With no
// gap they are already in place and only the positions advance.
void XuReplaceStringW::keepUnread(XUSIZE_T n) {
    if (!target)
        return;
    if (n > length)
        n = length;
    if (n && writePosition != readPosition)
        std::memmove(target->text + writePosition, target->text + readPosition, n * kUnit);
    writePosition += n;
    readPosition += n;
    text += n;
    length -= n;
}

// Only the read side advances, so the skipped units become gap that later appends can fill.
void XuReplaceStringW::skipUnread(XUSIZE_T n) {
    if (!target)
        return;
    if (n > length)
        n = length;
    readPosition += n;
    text += n;
    length -= n;
}

// Takes back output from index on and puts it in front of the unread rest. With write at 9, read
// at 12 and index 5, 4 units move from 5 to 8 and write returns to 5. An index at or past the
// write position changes nothing.
void XuReplaceStringW::rewind(XUSIZE_T index) {
    if (!target || index >= writePosition)
        return;
    XUSIZE_T k = writePosition - index;
    readPosition -= k;
    if (readPosition != index)
        std::memmove(target->text + readPosition, target->text + index, k * kUnit);
    writePosition = index;
    text = target->text + readPosition;
    length += k;
}

// Closes the gap by moving the unread rest down behind the output. An owned buffer is then trimmed
// to the text plus one unit; a failed trim is ignored, as the text is already complete.
XuReplaceStringW::~XuReplaceStringW() {
    if (!target)
        return;
    XUSIZE_T total = writePosition + length;
    if (writePosition != readPosition) {
        if (length)
            std::memmove(target->text + writePosition, target->text + readPosition, length * kUnit);
        target->length = total;
        if (target->ownsBuffer)
            target->setCapacity(total + 1);
    }
    target->length = total;
}
