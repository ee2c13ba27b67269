/*
 * Keeps a message template and fills its numbered placeholders one insert at a time, for wide and
 * narrow strings alike. Setting a text clears the insert counter and the spans; each add then
 * counts up, builds its placeholder and has fillPlaceholder rebuild the text. The spans remember
 * which stretches were inserted, so text and spans must change together. Inserts have to come in
 * placeholder order, since an add passes no number of its own. Bit 0 of flags follows the latest
 * set, append or insert.
 */
#include "xuparams.h"

#include <cstring>
#include <limits>

#include "xumemory.h"

namespace {

// An eighth of the size range: two lengths under this cap can be added and multiplied by the two
// bytes of a char16_t without wrapping.
constexpr XUSIZE_T kMaxUnits = std::numeric_limits<XUSIZE_T>::max() / 8;

template <class C> XUSIZE_T termLength(const C *text) {
    XUSIZE_T n = 0;
    if (text)
        while (text[n])
            ++n;
    return n;
}

// Inserted spans of a placeholder text: pairs (start, length) in text order.
struct Spans {
    // References to the string's own members, so a finished fill can put its new array in their
    // place.
    XUSIZE_T *&data;
    XUSIZE_T &count;
    XUSIZE_T &room;
};

template <class C> struct Buffer {
    C *&text;
    XUSIZE_T &length;
    XUSIZE_T &capacity;
    int32_t &owns;
};

// Replaces every occurrence of the placeholder that lies outside inserted text, in one pass over
// the text as it was: what an insert brings is never searched, by this insert or any later one.
template <class C>
int fillPlaceholder(Buffer<C> b, Spans s, const C *ph, XUSIZE_T m, const C *ins, XUSIZE_T k) {
    // A text without the placeholder, even a null one, is a success: the insert is dropped, yet
    // its number has been used.
    if (!b.text || !m || b.length < m)
        return 0;
    // First pass: count the occurrences.
    XUSIZE_T found = 0;
    {
        XUSIZE_T pos = 0, span = 0;
        while (pos + m <= b.length) {
            // An inserted stretch is jumped over whole. With "%s1%s2" and a first insert "a%s2"
            // the text is "a%s2%s2" with span (0, 4); the second insert starts looking at 4 and
            // replaces only the last three characters.
            if (span < s.count && pos >= s.data[2 * span]) {
                pos = s.data[2 * span] + s.data[2 * span + 1];
                ++span;
                continue;
            }
            // A match must end before the next span, so template and inserted characters never
            // join into a placeholder. "%s%s1" filled with "2" reads "%s2" with span (2, 1); at 0
            // the limit is 2, too short for three characters.
            XUSIZE_T limit = span < s.count ? s.data[2 * span] : b.length;
            if (pos + m <= limit && std::memcmp(b.text + pos, ph, m * sizeof(C)) == 0) {
                ++found;
                pos += m;
            } else {
                ++pos;
            }
        }
    }
    if (!found)
        return 0;
    // Testing k first keeps k + 1 from wrapping, and k + 1 keeps the divisor above zero for an
    // empty insert.
    if (k > kMaxUnits || found > kMaxUnits / (k + 1) || b.length > kMaxUnits) {
        reportOutOfMemory();
        return 1;
    }
    XUSIZE_T newLength = b.length - found * m + found * k;
    auto *out = static_cast<C *>(ramAlloc((newLength + 1) * sizeof(C)));
    if (!out)
        return 1;
    XUSIZE_T newSpanCount = s.count + found;
    // Both blocks are obtained before anything is released, so a failure leaves the old text and
    // spans as they were.
    auto *newSpans = static_cast<XUSIZE_T *>(ramAlloc(2 * newSpanCount * sizeof(XUSIZE_T)));
    if (!newSpans) {
        ramFree(out);
        return 1;
    }
    // Second pass: copy, replace and carry the spans over.
    XUSIZE_T pos = 0, span = 0, w = 0, ns = 0;
    // Has to take the same decisions as the first pass, whose count sized both blocks.
    while (pos < b.length) {
        if (span < s.count && pos >= s.data[2 * span]) {
            XUSIZE_T len = s.data[2 * span + 1];
            std::memcpy(out + w, b.text + pos, len * sizeof(C));
            newSpans[2 * ns] = w;
            newSpans[2 * ns + 1] = len;
            ++ns;
            w += len;
            pos += len;
            ++span;
            continue;
        }
        XUSIZE_T limit = span < s.count ? s.data[2 * span] : b.length;
        if (pos + m <= limit && std::memcmp(b.text + pos, ph, m * sizeof(C)) == 0) {
            if (k)
                std::memcpy(out + w, ins, k * sizeof(C));
            newSpans[2 * ns] = w;
            newSpans[2 * ns + 1] = k;
            ++ns;
            w += k;
            pos += m;
        } else {
            out[w++] = b.text[pos++];
        }
    }
    out[w] = 0;
    // The inserted text may lie in the old buffer, so that is freed only after the copy; a
    // borrowed buffer is left to its owner.
    if (b.owns)
        ramFree(b.text);
    b.text = out;
    b.length = w;
    b.capacity = newLength + 1;
    b.owns = 1;
    ramFree(s.data);
    s.data = newSpans;
    // Can be below newSpanCount: an empty span at the very end of the old text is not carried
    // over.
    s.count = ns;
    s.room = newSpanCount;
    return 0;
}

template <class C> XUSIZE_T writePlaceholder(C *buffer, uint32_t n, C letter) {
    XUSIZE_T i = 0;
    buffer[i++] = C('%');
    buffer[i++] = letter;
    // Without the "x", "%s1" would also match the front of "%s10". The longest form, "%sx" with
    // ten digits and the terminator, takes 14 of the callers' 16 characters.
    if (n >= 10)
        buffer[i++] = C('x');
    char digits[12];
    XUSIZE_T d = formatUnsigned(digits, n);
    for (XUSIZE_T j = 0; j < d; ++j)
        buffer[i++] = C(digits[j]);
    buffer[i] = 0;
    return i;
}

} // namespace

// Digits come out last first, 305 as 5, 0, 3, and are then reversed. The largest value has 20
// digits, so buffer needs 21 characters; zero still gives "0".
XUSIZE_T formatUnsigned(char *buffer, uint64_t value) {
    char tmp[20];
    XUSIZE_T n = 0;
    do {
        tmp[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    for (XUSIZE_T i = 0; i < n; ++i)
        buffer[i] = tmp[n - 1 - i];
    buffer[n] = 0;
    return n;
}

XUSIZE_T formatSigned(char *buffer, int64_t value) {
    if (value >= 0)
        return formatUnsigned(buffer, static_cast<uint64_t>(value));
    buffer[0] = '-';
    // The magnitude is taken unsigned, so the smallest value is written in full.
    return 1 + formatUnsigned(buffer + 1, 0 - static_cast<uint64_t>(value));
}

XuParamStringW::~XuParamStringW() { ramFree(spans_); }

void XuParamStringW::forgetInserts() {
    insertCounter = 0;
    spanCount_ = 0;
}

// A later success clears the bit again, so a caller making several inserts must look at each
// result.
int XuParamStringW::finish(int failed) {
    if (failed)
        flags |= 1;
    else
        flags &= ~1u;
    return failed;
}

int XuParamStringW::reserve(XUSIZE_T units) {
    if (text && capacity >= units)
        return 0;
    if (units > kMaxUnits) {
        reportOutOfMemory();
        return 1;
    }
    // A borrowed text that is too small moves to a buffer of this string's own; the terminator is
    // not copied, so callers write it.
    if (!ownsBuffer) {
        auto *fresh = static_cast<char16_t *>(ramAlloc(units * sizeof(char16_t)));
        if (!fresh)
            return 1;
        if (length)
            std::memcpy(fresh, text, length * sizeof(char16_t));
        text = fresh;
        ownsBuffer = 1;
    } else {
        auto *grown = static_cast<char16_t *>(ramRealloc(text, units * sizeof(char16_t)));
        if (!grown)
            return 1;
        text = grown;
    }
    capacity = units;
    return 0;
}

int XuParamStringW::setTextCounted(const char16_t *t, XUSIZE_T n) {
    forgetInserts();
    if (!t)
        n = 0;
    // Text taken from this string's own buffer is found again after the buffer moves.
    bool own = t && text && t >= text && t < text + capacity;
    XUSIZE_T offset = own ? XUSIZE_T(t - text) : 0;
    // For the largest n, n + 1 wraps to 0 and would pass as a tiny request.
    if (n + 1 == 0 || reserve(n + 1))
        return finish(1);
    if (own)
        t = text + offset;
    if (n)
        std::memmove(text, t, n * sizeof(char16_t));
    length = n;
    text[n] = 0;
    return finish(0);
}

int XuParamStringW::setText(const char16_t *t) { return setTextCounted(t, termLength(t)); }

int XuParamStringW::setTextNarrow(const char *t, XuTextKind kind) {
    XuStringW wide;
    if (wide.assignNarrow(t, termLength(t), kind)) {
        // A failed conversion leaves an empty text but keeps the buffer.
        forgetInserts();
        length = 0;
        return finish(1);
    }
    return setTextCounted(wide.text, wide.length);
}

int XuParamStringW::setTextWithConverter(const char *t, UConverter *converter) {
    XuStringW wide;
    if (wide.assignConverted(t, termLength(t), converter)) {
        forgetInserts();
        length = 0;
        return finish(1);
    }
    return setTextCounted(wide.text, wide.length);
}

int XuParamStringW::setTextFromCodePage(const char *t, int64_t codePage) {
    XuStringW wide;
    // Posts 2739 with the number when the code page cannot be opened.
    if (wide.assignFromCodePage(t, termLength(t), codePage)) {
        forgetInserts();
        length = 0;
        return finish(1);
    }
    return setTextCounted(wide.text, wide.length);
}

int XuParamStringW::appendTemplate(const char16_t *t, XUSIZE_T n) {
    if (!t || !n)
        return finish(0);
    bool own = text && t >= text && t < text + capacity;
    XUSIZE_T offset = own ? XUSIZE_T(t - text) : 0;
    // The first test catches a wrapped sum. Spans and counter stay, so after two inserts the
    // appended text is filled from "%s3" on, or from "%s1" after restartInserts.
    if (length + n + 1 < n || reserve(length + n + 1))
        return finish(1);
    if (own)
        t = text + offset;
    std::memmove(text + length, t, n * sizeof(char16_t));
    length += n;
    text[length] = 0;
    return finish(0);
}

const char16_t *XuParamStringW::terminated() {
    // Gives an empty literal instead of null when there is no text or no room for the terminator;
    // flags stay unchanged.
    if (!text || reserve(length + 1))
        return u"";
    text[length] = 0;
    return text;
}

XUSIZE_T XuParamStringW::nextPlaceholder(char16_t *buffer, char16_t letter) {
    // Stops at the top instead of wrapping, which would begin again at "%s1".
    if (insertCounter < UINT32_MAX)
        ++insertCounter;
    return writePlaceholder(buffer, insertCounter, letter);
}

int XuParamStringW::replacePlaceholder(const char16_t *ph, XUSIZE_T m, const char16_t *t, XUSIZE_T n) {
    Buffer<char16_t> b{text, length, capacity, ownsBuffer};
    return finish(fillPlaceholder(b, Spans{spans_, spanCount_, spanRoom_}, ph, m, t, n));
}

int XuParamStringW::addTextCounted(const char16_t *t, XUSIZE_T n) {
    char16_t ph[16];
    XUSIZE_T m = nextPlaceholder(ph, u's');
    return replacePlaceholder(ph, m, t ? t : u"", t ? n : 0);
}

int XuParamStringW::addText(const char16_t *t) { return addTextCounted(t, termLength(t)); }

int XuParamStringW::addTextView(const XuSubStringW &view) { return addTextCounted(view.text, view.length); }

// Numbers and texts share one counter: a text followed by a number fills "%s1" and then "%d2".
int XuParamStringW::addUnsigned(uint64_t value) {
    char digits[24];
    char16_t wide[24];
    XUSIZE_T n = formatUnsigned(digits, value);
    for (XUSIZE_T i = 0; i <= n; ++i)
        wide[i] = static_cast<unsigned char>(digits[i]);
    char16_t ph[16];
    XUSIZE_T m = nextPlaceholder(ph, u'd');
    return replacePlaceholder(ph, m, wide, n);
}

int XuParamStringW::addSigned(int64_t value) {
    char digits[24];
    char16_t wide[24];
    XUSIZE_T n = formatSigned(digits, value);
    for (XUSIZE_T i = 0; i <= n; ++i)
        wide[i] = static_cast<unsigned char>(digits[i]);
    char16_t ph[16];
    XUSIZE_T m = nextPlaceholder(ph, u'd');
    return replacePlaceholder(ph, m, wide, n);
}

XuParamString::~XuParamString() { ramFree(spans_); }

int XuParamString::reserve(XUSIZE_T bytes) {
    if (text && capacity >= bytes)
        return 0;
    if (bytes > kMaxUnits) {
        reportOutOfMemory();
        return 1;
    }
    if (!ownsBuffer) {
        auto *fresh = static_cast<char *>(ramAlloc(bytes));
        if (!fresh)
            return 1;
        if (length)
            std::memcpy(fresh, text, length);
        text = fresh;
        ownsBuffer = 1;
    } else {
        auto *grown = static_cast<char *>(ramRealloc(text, bytes));
        if (!grown)
            return 1;
        text = grown;
    }
    capacity = bytes;
    return 0;
}

// Unlike the wide form, this one needs t to lie outside the string's own buffer, which reserve may
// move before the copy.
int XuParamString::setText(const char *t) {
    insertCounter = 0;
    spanCount_ = 0;
    XUSIZE_T n = termLength(t);
    if (reserve(n + 1)) {
        flags |= 1;
        return 1;
    }
    if (n)
        std::memmove(text, t, n);
    length = secondLength = n;
    text[n] = 0;
    flags &= ~1u;
    return 0;
}

XUSIZE_T XuParamString::nextPlaceholder(char *buffer, char letter) {
    if (insertCounter < UINT32_MAX)
        ++insertCounter;
    return writePlaceholder(buffer, insertCounter, letter);
}

int XuParamString::insert(const char *ph, XUSIZE_T m, const char *t, XUSIZE_T n) {
    Buffer<char> b{text, length, capacity, ownsBuffer};
    int failed = fillPlaceholder(b, Spans{spans_, spanCount_, spanRoom_}, ph, m, t, n);
    if (failed)
        flags |= 1;
    else
        flags &= ~1u;
    return failed;
}

int XuParamString::addText(const char *t) {
    char ph[16];
    XUSIZE_T m = nextPlaceholder(ph, 's');
    return insert(ph, m, t ? t : "", termLength(t));
}

int XuParamString::addSigned(int64_t value) {
    char digits[24], ph[16];
    XUSIZE_T n = formatSigned(digits, value);
    XUSIZE_T m = nextPlaceholder(ph, 'd');
    return insert(ph, m, digits, n);
}

int XuParamString::addUnsigned(uint64_t value) {
    char digits[24], ph[16];
    XUSIZE_T n = formatUnsigned(digits, value);
    XUSIZE_T m = nextPlaceholder(ph, 'd');
    return insert(ph, m, digits, n);
}
