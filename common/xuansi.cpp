/*
 * Measures, uppercases and converts text in the process's ANSI code page. page() picks the page:
 * the one forced by ansiSetCodePageForTest, or else the one for the locale's codeset, built once
 * at first use. buildPage turns a kPages row into lookup tables that the public functions only
 * read. Character stepping goes through pageCharLength. Conversion to and from UTF-16 takes one of
 * three ways: own code for UTF-8, the tables for single-byte pages, and an ICU converter opened
 * for each call for the rest.
 */
#include "xuansi.h"

#include <atomic>
#include <cstring>
#include <langinfo.h>
#include <strings.h>

#include <unicode/uchar.h>
#include <unicode/ucnv.h>

namespace {

// GB18030 stands apart from the double-byte pages because its characters can also take four bytes,
// which pageCharLength tells by the second byte.
enum PageType { kSingleByte, kUtf8, kDoubleByte, kGb18030 };

// findPage accepts either number, so a value must not stand for one page in iana and another in
// windows; the earlier row would win.
struct PageInfo {
    int64_t iana;
    int64_t windows;
    const char *icuName;
    PageType type;
};

// Pages the driver knows by number or by the locale's codeset name. Numbers follow the IANA MIB
// numbering; private numbers are 2,000,000,000 + the Windows number.
const PageInfo kPages[] = {
    {106, 65001, "UTF-8", kUtf8},
    {3, 20127, "US-ASCII", kSingleByte},
    {4, 28591, "ISO-8859-1", kSingleByte},
    {5, 28592, "ISO-8859-2", kSingleByte},
    {8, 28595, "ISO-8859-5", kSingleByte},
    {111, 28605, "ISO-8859-15", kSingleByte},
    {2250, 1250, "windows-1250", kSingleByte},
    {2251, 1251, "windows-1251", kSingleByte},
    {2252, 1252, "windows-1252", kSingleByte},
    {2084, 20866, "KOI8-R", kSingleByte},
    {2024, 932, "windows-31j", kDoubleByte},
    {17, 2000000932, "Shift_JIS", kDoubleByte},
    {113, 936, "windows-936", kDoubleByte},
    {2025, 2000000936, "GB2312", kDoubleByte},
    {114, 54936, "GB18030", kGb18030},
    {2000000949, 949, "windows-949", kDoubleByte},
    {38, 51949, "EUC-KR", kDoubleByte},
    {2026, 950, "windows-950", kDoubleByte},
    {2101, 2000000950, "Big5-HKSCS", kDoubleByte},
    {18, 20932, "EUC-JP", kDoubleByte},
};

struct CodesetAlias {
    const char *codeset;
    int64_t iana;
};

// glibc codeset names (nl_langinfo(CODESET)) of the pages above.
const CodesetAlias kCodesets[] = {
    // The plain C locale reports ASCII; its text is read as UTF-8, of which ASCII is a part, so
    // that bytes above 0x7F keep their meaning instead of all becoming U+FFFD.
    {"ANSI_X3.4-1968", 106}, {"UTF-8", 106},   {"ISO-8859-1", 4}, {"ISO-8859-2", 5},     {"ISO-8859-5", 8},
    {"ISO-8859-15", 111},    {"CP1250", 2250}, {"CP1251", 2251},  {"CP1252", 2252},      {"KOI8-R", 2084},
    {"SHIFT_JIS", 17},       {"SJIS", 17},     {"CP932", 2024},   {"GBK", 113},          {"CP936", 113},
    {"GB2312", 2025},        {"GB18030", 114}, {"EUC-KR", 38},    {"CP949", 2000000949}, {"BIG5", 2026},
    {"BIG5-HKSCS", 2101},    {"EUC-JP", 18},
};

struct AnsiPage {
    PageInfo info;
    unsigned char lead[256];  // 1 for the first byte of a multi-byte character
    unsigned char upper[256]; // CharUpperA of single-byte characters
    char16_t toWide[256];     // single-byte pages: byte to unit
    struct Back {
        char16_t unit;
        unsigned char byte;
    } back[256]; // single-byte pages: unit to byte, sorted by unit
    // Only this many entries of back are filled, since undefined bytes get none; the search in
    // wideToAnsi must stay within them.
    int backCount;
};

void buildLeadBytes(AnsiPage &page) {
    auto range = [&](int from, int to) {
        for (int b = from; b <= to; ++b)
            page.lead[b] = 1;
    };
    switch (page.info.type) {
    case kUtf8:
        // 0xC0 and 0xC1 could only begin overlong forms, and 0xF5 and above would pass U+10FFFF.
        range(0xC2, 0xF4);
        break;
    case kDoubleByte:
        if (page.info.windows == 932 || page.info.iana == 17) {
            // The gap between the two ranges is left out because half-width katakana are single
            // bytes there.
            range(0x81, 0x9F);
            range(0xE0, 0xFC);
        } else if (page.info.iana == 18) {
            page.lead[0x8E] = page.lead[0x8F] = 1;
            range(0xA1, 0xFE);
        } else if (page.info.iana == 38 || page.info.iana == 2025) {
            range(0xA1, 0xFE);
        } else {
            range(0x81, 0xFE);
        }
        break;
    case kGb18030:
        range(0x81, 0xFE);
        break;
    case kSingleByte:
        break;
    }
}

void buildSingleByteTables(AnsiPage &page) {
    // ASCII needs no converter, so the page still works for bytes below 0x80 if ICU cannot open
    // one. The other bytes count as undefined until ICU supplies a unit.
    for (int b = 0; b < 256; ++b)
        page.toWide[b] = b < 0x80 ? char16_t(b) : char16_t(0xFFFD);
    UErrorCode status = U_ZERO_ERROR;
    UConverter *cnv = ucnv_open(page.info.icuName, &status);
    if (U_SUCCESS(status)) {
        for (int b = 0x80; b < 256; ++b) {
            char byte = char(b);
            UChar out[4];
            UErrorCode st = U_ZERO_ERROR;
            // With the stop callback an undefined byte ends in an error, so its entry keeps
            // U+FFFD, the mark that the loops below test for.
            ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &st);
            int32_t n = ucnv_toUChars(cnv, out, 4, &byte, 1, &st);
            if (U_SUCCESS(st) && n == 1)
                page.toWide[b] = out[0];
            // An error may leave state behind that would spoil the next byte.
            ucnv_reset(cnv);
        }
        ucnv_close(cnv);
    }
    page.backCount = 0;
    for (int b = 0; b < 256; ++b)
        if (page.toWide[b] != 0xFFFD)
            page.back[page.backCount++] = {page.toWide[b], (unsigned char)b};
    // Insertion sort by unit; 256 entries, once per page.
    for (int i = 1; i < page.backCount; ++i) {
        auto e = page.back[i];
        int j = i - 1;
        while (j >= 0 && page.back[j].unit > e.unit) {
            page.back[j + 1] = page.back[j];
            --j;
        }
        page.back[j + 1] = e;
    }
    for (int b = 0; b < 256; ++b) {
        page.upper[b] = (unsigned char)b;
        if (page.toWide[b] == 0xFFFD)
            continue;
        // A capital counts only if the page can hold it. In windows-1252 0xFF is U+00FF, whose
        // capital U+0178 is byte 0x9F; ISO-8859-1 has no byte for it, so 0xFF maps to itself
        // there.
        UChar32 up = u_toupper(page.toWide[b]);
        if (up == page.toWide[b])
            continue;
        for (int c = 0; c < 256; ++c)
            if (page.toWide[c] == up) {
                page.upper[b] = (unsigned char)c;
                break;
            }
    }
}

void buildPage(AnsiPage &page, const PageInfo &info) {
    // The builders rely on cleared tables: buildLeadBytes only ever sets ones, and gForcedPage may
    // still hold an earlier page.
    std::memset(&page, 0, sizeof page);
    page.info = info;
    buildLeadBytes(page);
    if (info.type == kSingleByte) {
        buildSingleByteTables(page);
    } else {
        for (int b = 0; b < 256; ++b)
            page.upper[b] = (unsigned char)b;
        for (int b = 'a'; b <= 'z'; ++b)
            page.upper[b] = (unsigned char)(b - 32);
    }
}

const PageInfo *findPage(int64_t number) {
    for (const auto &p : kPages)
        if (p.iana == number || p.windows == number)
            return &p;
    return nullptr;
}

// Each number in kCodesets needs a row in kPages, because the result of findPage is dereferenced
// directly. UTF-8 must stay the first row, as the fallback takes it by position.
const PageInfo &localeInfo() {
    const char *codeset = nl_langinfo(CODESET);
    if (codeset)
        for (const auto &a : kCodesets)
            if (strcasecmp(a.codeset, codeset) == 0)
                return *findPage(a.iana);
    // An unknown codeset is taken as UTF-8, the page of every current Linux locale.
    return kPages[0];
}

const AnsiPage &localePage() {
    // Built once, even when several threads make the first call together, so a locale set after
    // that changes nothing here.
    static AnsiPage page = [] {
        AnsiPage p;
        buildPage(p, localeInfo());
        return p;
    }();
    return page;
}

AnsiPage gForcedPage;
// Null means the locale's page. The acquire load in page() pairs with the release store, so a
// thread that sees the pointer also sees the finished tables.
std::atomic<const AnsiPage *> gForced{nullptr};

inline const AnsiPage &page() {
    const AnsiPage *forced = gForced.load(std::memory_order_acquire);
    return forced ? *forced : localePage();
}

inline bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The result is at least 1, even for bytes that form no character, so loops that step by it always
// advance. One byte must be readable at p.
XUSIZE_T pageCharLength(const AnsiPage &pg, const unsigned char *p, XUSIZE_T room) {
    unsigned char b = p[0];
    if (b < 0x80 || !pg.lead[b] || room < 2)
        return 1;
    switch (pg.info.type) {
    case kUtf8: {
        // A sequence cut short counts with the bytes it has: 0xE2 0x82 followed by 'A' has length
        // 2, though decodeUtf8 turns those two bytes into two U+FFFD.
        XUSIZE_T want = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        XUSIZE_T n = 1;
        while (n < want && n < room && isContinuation(p[n]))
            ++n;
        return n;
    }
    case kGb18030:
        // A digit as second byte marks the four-byte form; if the rest does not match or does not
        // fit in room, the lead byte stands alone.
        if (p[1] >= 0x30 && p[1] <= 0x39) {
            if (room >= 4 && p[2] >= 0x81 && p[2] <= 0xFE && p[3] >= 0x30 && p[3] <= 0x39)
                return 4;
            return 1;
        }
        // A zero second byte ends the string; counting it in would carry the caller past the
        // terminator.
        return p[1] ? 2 : 1;
    default:
        return p[1] ? 2 : 1;
    }
}

// Decodes UTF-8 as MultiByteToWideChar does without MB_ERR_INVALID_CHARS: a byte that does not
// begin a valid sequence becomes U+FFFD.
XUSIZE_T decodeUtf8(const unsigned char *s, XUSIZE_T n, char16_t *dst, XUSIZE_T room) {
    XUSIZE_T i = 0, o = 0;
    while (i < n && o < room) {
        unsigned char b = s[i];
        if (b < 0x80) {
            dst[o++] = b;
            ++i;
            continue;
        }
        uint32_t cp = 0;
        XUSIZE_T need = 0;
        uint32_t min = 0;
        if (b >= 0xC2 && b < 0xE0) {
            cp = b & 0x1F, need = 1, min = 0x80;
        } else if (b >= 0xE0 && b < 0xF0) {
            cp = b & 0x0F, need = 2, min = 0x800;
        } else if (b >= 0xF0 && b < 0xF5) {
            cp = b & 0x07, need = 3, min = 0x10000;
        }
        // After the loop and the decrement, k is the number of continuation bytes found, so a k
        // below need means a sequence cut short.
        XUSIZE_T k = 1;
        while (need && k <= need && i + k < n && isContinuation(s[i + k])) {
            cp = (cp << 6) | (s[i + k] & 0x3F);
            ++k;
        }
        --k;
        // min rejects overlong forms such as 0xE0 0x80 0x80, which gives 0 where at least 0x800 is
        // due. Only the first byte is skipped, so those after it are decoded afresh.
        if (!need || k != need || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
            dst[o++] = 0xFFFD;
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // A surrogate pair is written whole or not at all, so the result can be one unit short
            // of room.
            if (o + 2 > room)
                break;
            // U+1F600 leaves 0xF600: the upper bits 0x3D give 0xD83D, the lower ten bits 0x200
            // give 0xDE00.
            cp -= 0x10000;
            dst[o++] = char16_t(0xD800 + (cp >> 10));
            dst[o++] = char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            dst[o++] = char16_t(cp);
        }
        i += need + 1;
    }
    return o;
}

// Encodes UTF-16 as UTF-8; a lone surrogate becomes U+FFFD. 0 when the result does not fit.
XUSIZE_T wideToUtf8(const char16_t *s, XUSIZE_T n, char *dst, XUSIZE_T room) {
    XUSIZE_T o = 0;
    for (XUSIZE_T i = 0; i < n; ++i) {
        uint32_t cp = s[i];
        if ((cp & 0xFC00) == 0xD800 && i + 1 < n && (s[i + 1] & 0xFC00) == 0xDC00) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if ((cp & 0xF800) == 0xD800) {
            cp = 0xFFFD;
        }
        XUSIZE_T need = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        // Checked before each character is written, so dst may already hold earlier characters
        // when 0 is returned. Empty input gives 0 as well.
        if (o + need > room)
            return 0;
        unsigned char *d = reinterpret_cast<unsigned char *>(dst + o);
        switch (need) {
        case 1:
            d[0] = (unsigned char)cp;
            break;
        case 2:
            d[0] = (unsigned char)(0xC0 | (cp >> 6));
            d[1] = (unsigned char)(0x80 | (cp & 0x3F));
            break;
        case 3:
            // U+20AC becomes 0xE2 0x82 0xAC.
            d[0] = (unsigned char)(0xE0 | (cp >> 12));
            d[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
            d[2] = (unsigned char)(0x80 | (cp & 0x3F));
            break;
        default:
            d[0] = (unsigned char)(0xF0 | (cp >> 18));
            d[1] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
            d[2] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
            d[3] = (unsigned char)(0x80 | (cp & 0x3F));
            break;
        }
        o += need;
    }
    return o;
}

} // namespace

int64_t ansiCodePage() { return page().info.iana; }
int64_t ansiWindowsCodePage() { return page().info.windows; }
const char *ansiIcuName() { return page().info.icuName; }

int ansiSetCodePageForTest(int64_t codePage) {
    if (codePage == 0) {
        gForced.store(nullptr, std::memory_order_release);
        return 0;
    }
    // Looked up before anything changes, so an unknown number leaves the current page in force.
    const PageInfo *info = findPage(codePage);
    if (!info)
        return 1;
    // Withdrawn first, so new calls of page() get the locale's page while gForcedPage is rebuilt
    // in place.
    gForced.store(nullptr, std::memory_order_release);
    buildPage(gForcedPage, *info);
    gForced.store(&gForcedPage, std::memory_order_release);
    return 0;
}

XUSIZE_T ansiCharLength(const char *p) {
    // The text must be zero-terminated, as no length is known: pageCharLength looks at a later
    // byte only after the one before it proved not to be zero.
    return pageCharLength(page(), reinterpret_cast<const unsigned char *>(p), 4);
}

XUSIZE_T ansiCharLengthN(const char *p, XUSIZE_T room) {
    return pageCharLength(page(), reinterpret_cast<const unsigned char *>(p), room);
}

int ansiIsLeadByte(unsigned char b) { return page().lead[b]; }

XUSIZE_T ansiLeadLength(unsigned char b) {
    const AnsiPage &pg = page();
    if (b < 0x80 || !pg.lead[b])
        return 1;
    if (pg.info.type == kUtf8)
        return b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The lead byte alone cannot show a four-byte GB18030 character, so the answer is 2 where
    // ansiCharLength may find 4.
    return 2;
}

const char *ansiPrevChar(const char *start, const char *p) {
    if (!start || !p || p <= start)
        return start;
    const AnsiPage &pg = page();
    if (pg.info.type == kSingleByte)
        return p - 1;
    if (pg.info.type == kUtf8) {
        const char *q = p - 1;
        // Three steps suffice, as a UTF-8 character has at most three continuation bytes.
        for (int k = 0; k < 3 && q > start && isContinuation((unsigned char)*q); ++k)
            --q;
        // Only a lead byte whose sequence reaches p makes one character.
        if (q + pageCharLength(pg, (const unsigned char *)q, XUSIZE_T(p - q)) == p)
            return q;
        return p - 1;
    }
    // Double-byte pages: walk from the start, as CharPrevA does.
    const char *q = start;
    // A trail byte can look like a lead byte or like ASCII, so the bytes before p do not show
    // where a character begins. In Shift_JIS 0x83 0x5C is one character, though its second byte
    // equals a backslash. The cost grows with the distance from start.
    for (;;) {
        const char *next = q + pageCharLength(pg, (const unsigned char *)q, XUSIZE_T(p - q));
        if (next >= p)
            return q;
        q = next;
    }
}

unsigned char ansiUpperByte(unsigned char b) { return page().upper[b]; }

void ansiUpperBuff(char *text, XUSIZE_T n) {
    const AnsiPage &pg = page();
    auto *p = reinterpret_cast<unsigned char *>(text);
    XUSIZE_T i = 0;
    while (i < n) {
        XUSIZE_T len = pageCharLength(pg, p + i, n - i);
        // Longer characters stay as they are; a trail byte may equal a lowercase letter, and
        // changing it would make another character.
        if (len == 1)
            p[i] = pg.upper[p[i]];
        i += len;
    }
}

XUSIZE_T utf8ToWide(const char *src, XUSIZE_T n, char16_t *dst, XUSIZE_T room) {
    return decodeUtf8(reinterpret_cast<const unsigned char *>(src), n, dst, room);
}

XUSIZE_T ansiToWide(const char *src, XUSIZE_T n, char16_t *dst, XUSIZE_T room) {
    const AnsiPage &pg = page();
    const auto *s = reinterpret_cast<const unsigned char *>(src);
    if (pg.info.type == kUtf8)
        return decodeUtf8(s, n, dst, room);
    if (pg.info.type == kSingleByte) {
        // Text that does not fit is cut at room, whereas wideToAnsi returns 0 in that case.
        XUSIZE_T count = n < room ? n : room;
        for (XUSIZE_T i = 0; i < count; ++i)
            dst[i] = pg.toWide[s[i]];
        return count;
    }
    UErrorCode status = U_ZERO_ERROR;
    UConverter *cnv = ucnv_open(pg.info.icuName, &status);
    if (U_FAILURE(status))
        return 0;
    const char *in = src;
    UChar *out = dst;
    // The flush argument is true because this is the whole text, so ICU does not hold back an
    // incomplete character for a next call. When dst is full, the units that fit are returned.
    ucnv_toUnicode(cnv, &out, dst + room, &in, src + n, nullptr, true, &status);
    ucnv_close(cnv);
    return XUSIZE_T(out - dst);
}

XUSIZE_T wideToAnsi(const char16_t *src, XUSIZE_T n, char *dst, XUSIZE_T room) {
    const AnsiPage &pg = page();
    if (pg.info.type == kUtf8)
        return wideToUtf8(src, n, dst, room);
    if (pg.info.type == kSingleByte) {
        XUSIZE_T o = 0;
        for (XUSIZE_T i = 0; i < n; ++i) {
            char16_t u = src[i];
            // A pair is one character and becomes one '?', not two; U+FFFD is never an entry of
            // back, so the search fails as intended.
            if ((u & 0xFC00) == 0xD800 && i + 1 < n && (src[i + 1] & 0xFC00) == 0xDC00)
                ++i, u = 0xFFFD;
            unsigned char b = '?';
            if (u < 0x80 && pg.toWide[u] == u) {
                b = (unsigned char)u;
            } else {
                // Binary search over the units sorted by buildSingleByteTables. On windows-1252
                // U+20AC finds byte 0x80; a unit that is not found leaves '?'.
                int lo = 0, hi = pg.backCount - 1;
                while (lo <= hi) {
                    int mid = (lo + hi) / 2;
                    if (pg.back[mid].unit == u) {
                        b = pg.back[mid].byte;
                        break;
                    }
                    if (pg.back[mid].unit < u)
                        lo = mid + 1;
                    else
                        hi = mid - 1;
                }
            }
            if (o >= room)
                return 0;
            dst[o++] = (char)b;
        }
        return o;
    }
    UErrorCode status = U_ZERO_ERROR;
    UConverter *cnv = ucnv_open(pg.info.icuName, &status);
    if (U_FAILURE(status))
        return 0;
    char *out = dst;
    const UChar *in = src;
    ucnv_fromUnicode(cnv, &out, dst + room, &in, src + n, nullptr, true, &status);
    ucnv_close(cnv);
    // A cut result is not passed on; 0 reports it, as on the other pages.
    if (status == U_BUFFER_OVERFLOW_ERROR)
        return 0;
    return XUSIZE_T(out - dst);
}
