// Result values into application buffers, C type by C type.
#include <cstring>

#include "xutxtcnv.h"
#include "basechar.h"
#include "basecvt.h"
#include "basecvti.h"
#include "basedate.h"
#include "baseguid.h"
#include "baseintv.h"
#include "basevalc.h"
#include "xuerror.h"
#include "xumemory.h"

using namespace basecvt;

namespace basecvt {

// Each source byte becomes two digits, high half first, so dst must hold 2 * n bytes for unit 1
// and 4 * n for unit 2. No terminator is written. The byte 0x3F gives "3F", which is 33 00 46 00
// in little-endian UTF-16 and 00 33 00 46 in big-endian.
void writeHex(const unsigned char *src, XUSIZE_T n, unsigned char *dst, int unit, bool bigEndian) {
    static const char digits[] = "0123456789ABCDEF";
    if (unit == 1) {
        for (XUSIZE_T i = 0; i < n; ++i) {
            dst[2 * i] = digits[src[i] >> 4];
            dst[2 * i + 1] = digits[src[i] & 15];
        }
        return;
    }
    // lo is the place of the ASCII byte inside a two-byte unit, and 1 - lo the place of its zero
    // byte. The second digit uses the same places shifted by 2, so one loop serves both byte
    // orders.
    const int lo = bigEndian ? 1 : 0;
    for (XUSIZE_T i = 0; i < n; ++i) {
        unsigned char *p = dst + 4 * i;
        p[lo] = digits[src[i] >> 4];
        p[1 - lo] = 0;
        p[2 + lo] = digits[src[i] & 15];
        p[3 - lo] = 0;
    }
}

// Reverses writeHex: two characters make one byte, so dst needs chars / 2 bytes. Returns 1 for a
// character that is no hex digit and for an odd count. The pairs before the failure are already in
// dst by then, so a caller must not use dst after a 1.
int readHex(const unsigned char *text, XUSIZE_T chars, int unit, bool bigEndian, unsigned char *dst) {
    // For two-byte units the whole code unit is put together before the digit test. U+0130
    // therefore arrives as 0x130 and not as its low byte 0x30, which would read as the digit 0.
    auto value = [&](XUSIZE_T i) -> int {
        unsigned c;
        if (unit == 1)
            c = text[i];
        else
            c = bigEndian ? unsigned(text[2 * i]) << 8 | text[2 * i + 1]
                          : unsigned(text[2 * i + 1]) << 8 | text[2 * i];
        return hexDigitValue(c);
    };
    for (XUSIZE_T i = 0; i + 1 < chars; i += 2) {
        int hi = value(i), lo = value(i + 1);
        if (hi < 0 || lo < 0)
            return 1;
        dst[i / 2] = (unsigned char)(hi << 4 | lo);
    }
    // The loop stops before an unpaired last character, so an odd count has to be caught here. An
    // empty text is valid and writes nothing.
    return chars % 2 ? 1 : 0;
}

} // namespace basecvt

namespace {

constexpr XUSIZE_T kScratch = 2100;

// The character target of a conversion.
struct TextTarget {
    int64_t codePage;
    uint32_t width; // terminator bytes
    int unit;       // bytes per ASCII character
    XUSSIZE_T room; // bytes for the text
};

// Gathers what the text writers need to know about the destination. The two BASE_C types get width
// 0, which makes the writers below take their unterminated branch.
TextTarget textTarget(const BaseCvtContext *ctx, int32_t cType, const BaseOutString &out) {
    TextTarget t;
    bool wide = cType == SQL_C_WCHAR || cType == BASE_C_WIDE_TEXT;
    t.codePage = wide ? ctx->wideCodePage : ctx->appCodePage;
    t.width =
        cType == SQL_C_CHAR || cType == SQL_C_WCHAR ? terminatorWidthForCType(ctx->wideCodePage, cType) : 0;
    t.unit = isUtf16(t.codePage) ? 2 : 1;
    // A buffer no longer than its terminator leaves room 0 and never a negative value. With a
    // two-byte terminator, 21 bytes leave 19 here, and the rounding below turns that into 18, or
    // nine UTF-16 units.
    t.room = out.bufferLength > XUSSIZE_T(t.width) ? out.bufferLength - t.width : 0;
    // Whole units only: an odd UTF-16 buffer's last byte stays unused, so the terminator follows
    // the last whole character.
    t.room -= t.room % t.unit;
    return t;
}

void postTruncated() { postConvWarning(CVT_W_TRUNCATED); }
// Always returns 1, so a caller can post the error and fail in a single return statement.
int rangeError() {
    postConvError(CVT_E_RANGE, CVT_MSG_OUT_OF_RANGE);
    return 1;
}

// CP_UTF16 and CP_UTF16LE count as the same bytes, so text passes between them without conversion.
// CP_UTF16BE matches only itself and goes through the converter.
bool sameFamily(int64_t a, int64_t b) {
    return a == b || (a == CP_UTF16 && b == CP_UTF16LE) || (a == CP_UTF16LE && b == CP_UTF16);
}

// Writes a text that already is in the target's page from byte `offset`, cut on a character
// boundary; the length is what remains from the offset.
int writeSamePage(const BaseCvtContext *ctx, BaseCvtChunks *chunks, const TextTarget &t, BaseOutString &out,
                  const char *text, XUSIZE_T n, XUSIZE_T offset) {
    // An offset at or past the end gives an empty rest and not an unsigned wraparound. If the
    // first chunk of a 10-byte text places 4 bytes, it reports length 10 and advances 4; the next
    // starts at offset 4 and reports 6.
    XUSIZE_T from = offset < n ? offset : n;
    XUSIZE_T remaining = n - from;
    out.setLength(int64_t(remaining));
    XUSIZE_T written = 0;
    int truncated = 0;
    if (out.buffer && out.bufferLength > 0) {
        // Source and target page are the same here, so the converter serves as a copy that knows
        // character boundaries. The 0 before &written asks for the bytes placed and not for the
        // full length, because that count becomes the advance of the chunk.
        if (t.width) {
            if (convertTextToBuffer(t.codePage, text + from, remaining, t.codePage,
                                    static_cast<char *>(out.buffer), out.bufferLength, 0, &written,
                                    &truncated, ctx->converters))
                return 1;
        } else if (convertText(t.codePage, text + from, remaining, t.codePage,
                               static_cast<char *>(out.buffer), XUSIZE_T(out.bufferLength), &written,
                               &truncated, ctx->converters, 0)) {
            return 1;
        }
    } else {
        // A null buffer only asks for the length and draws no warning. A buffer of length zero
        // does draw one, unless the rest is empty and no terminator is due.
        truncated = out.buffer && remaining + t.width > 0;
    }
    if (truncated)
        postTruncated();
    if (chunks) {
        chunks->advance = written;
        chunks->finished = !truncated;
    }
    return 0;
}

// Worst-case bytes of a text in the target page.
XUSIZE_T worstCase(const BaseCvtContext *ctx, int64_t srcCp, XUSIZE_T n, const TextTarget &t) {
    XUSIZE_T chars = isUtf16(srcCp) ? n / 2 : n;
    XUSIZE_T maxBytes = t.unit == 2 ? 2 : t.codePage == ctx->appCodePage ? XUSIZE_T(ctx->appMaxBytes) : 4;
    return chars * (maxBytes ? maxBytes : 4) + t.width;
}

// Character data of a character or interval column.
int copyText(const BaseCvtContext *ctx, BaseCvtChunks *chunks, const TextTarget &t, BaseOutString &out,
             const char *src, XUSIZE_T n, int64_t srcCp) {
    XUSIZE_T offset = chunks ? chunks->offset : 0;
    // A stray last byte of UTF-16 text is no character; copied, it would shift the terminator.
    if (isUtf16(srcCp))
        n &= ~XUSIZE_T(1);
    if (sameFamily(srcCp, t.codePage))
        return writeSamePage(ctx, chunks, t, out, src, n, offset);
    // A length of 0 or more marks a copy made by an earlier call, and offset then counts bytes of
    // that copy, not of src. This test must come before the size test below: a later call with a
    // larger buffer would otherwise take the direct way and deliver the value from its start
    // again.
    if (chunks && chunks->convertedLength >= 0)
        return writeSamePage(ctx, chunks, t, out, chunks->buffer, XUSIZE_T(chunks->convertedLength), offset);
    XUSIZE_T worst = worstCase(ctx, srcCp, n, t);
    // With chunks the direct way is taken only if even the worst case fits, so nothing is left for
    // a second call. The test for a positive length matters because a negative one, cast to
    // unsigned, would pass as a huge buffer.
    if (!chunks || (out.buffer && XUSIZE_T(out.bufferLength) >= worst && out.bufferLength > 0)) {
        // Straight into the application's buffer; a fetch cuts here and counts the rest.
        XUSIZE_T total = 0;
        int truncated = 0;
        if (t.width) {
            // Without a buffer the converter still gets a valid pointer, but with length 0, so it
            // only counts. The truncation that this reports is dropped below, since a request for
            // the length alone is no cut.
            char none[4];
            char *dst = out.buffer ? static_cast<char *>(out.buffer) : none;
            XUSSIZE_T len = out.buffer ? out.bufferLength : 0;
            if (len < 0)
                len = 0;
            if (convertTextToBuffer(srcCp, src, n, t.codePage, dst, len, 1, &total, &truncated,
                                    ctx->converters))
                return 1;
            truncated = truncated && out.buffer;
        } else {
            // Unterminated text: counted output, the total by a second count when cut.
            XUSIZE_T cap = out.buffer && out.bufferLength > 0 ? XUSIZE_T(out.bufferLength) : 0;
            char none[4];
            if (convertText(srcCp, src, n, t.codePage, cap ? static_cast<char *>(out.buffer) : none, cap,
                            &total, &truncated, ctx->converters, 0))
                return 1;
            // When convertText cuts, its count covers only what it placed. The second pass writes
            // nothing and counts the whole value for the length indicator; it also finds the
            // length when there is no buffer, as cap 0 cuts any text that is not empty.
            if (truncated) {
                char probe[4];
                int cut;
                if (convertTextToBuffer(srcCp, src, n, t.codePage, probe, 0, 1, &total, &cut,
                                        ctx->converters))
                    return 1;
            }
            truncated = truncated && out.buffer;
        }
        out.setLength(int64_t(total));
        if (truncated)
            postTruncated();
        if (chunks) {
            chunks->advance = total;
            chunks->convertedLength = -1;
            chunks->finished = !truncated;
        }
        return 0;
    }
    // The whole value is converted once; the chunks come from that copy.
    if (chunks->capacity < worst) {
        char *grown = static_cast<char *>(ramRealloc(chunks->buffer, worst));
        if (!grown)
            return 1;
        chunks->buffer = grown;
        chunks->capacity = worst;
    }
    XUSIZE_T total = 0;
    int truncated = 0;
    if (convertTextToBuffer(srcCp, src, n, t.codePage, chunks->buffer, XUSSIZE_T(chunks->capacity), 1, &total,
                            &truncated, ctx->converters))
        return 1;
    // From here on, calls for this column are served from the copy and do not convert again. This
    // is also what makes offsets in target bytes valid between calls.
    chunks->convertedLength = XUSSIZE_T(total);
    return writeSamePage(ctx, chunks, t, out, chunks->buffer, total, offset);
}

// Drops the zeros at the end of a fraction, and a point left alone (not in exponent form).
XUSIZE_T trimFractionZeros(unsigned char *text, XUSIZE_T bytes, int unit, bool bigEndian) {
    XUSIZE_T chars = bytes / XUSIZE_T(unit);
    auto at = [&](XUSIZE_T i) { return text[i * XUSIZE_T(unit) + (unit == 2 && bigEndian ? 1 : 0)]; };
    bool point = false;
    for (XUSIZE_T i = 0; i < chars; ++i) {
        if (at(i) == 'E' || at(i) == 'e')
            return bytes;
        point = point || at(i) == '.';
    }
    if (!point)
        return bytes;
    while (chars && at(chars - 1) == '0')
        --chars;
    if (chars && at(chars - 1) == '.')
        --chars;
    return chars * XUSIZE_T(unit);
}

// Number text of a numeric, integer, bit or floating column.
int numberText(const BaseCvtContext *ctx, const BaseCvtColumn &col, const TextTarget &t, BaseOutString &out,
               const void *src, XUSIZE_T n, int32_t srcClass, int32_t sqlType) {
    // Floating values keep to the connection's text width, and get the longest shortest text
    // (24 characters for a double, 15 for a float) when they need it, so they read back exactly.
    XUSSIZE_T width = 0, exactWidth = 0;
    if (sqlType == SQL_REAL) {
        width = 13;
        exactWidth = 15;
    } else if (sqlType == SQL_FLOAT || sqlType == SQL_DOUBLE) {
        width = ctx->doubleTextWidth > 0 ? ctx->doubleTextWidth : 22;
        exactWidth = width > 24 ? width : 24;
    }
    unsigned char scratch[kScratch];
    unsigned char *dst = static_cast<unsigned char *>(out.buffer);
    XUSSIZE_T room = t.room;
    // Without a buffer the text is formatted into scratch just to learn its length. The room
    // imitates a buffer large enough for the exact width, so the retry below works the same and
    // the length agrees with a real fetch.
    if (!dst) {
        dst = scratch;
        room = width ? exactWidth * t.unit : XUSSIZE_T(sizeof scratch) - 4;
    }
    // Widths are in characters and cap is in bytes, hence the factor t.unit. For a double with the
    // default width 22, a one-byte page and 99 bytes of room, cap is 22.
    XUSSIZE_T cap = width && room > width * t.unit ? width * t.unit : room;
    XUSIZE_T full = 0;
    XuErrorList *list = currentErrorList();
    // The count before the first attempt is kept so that a retry can remove just the diagnostics
    // this attempt added and leave older ones in the list.
    XUSIZE_T before = list ? list->count : 0;
    int rc = convertValue(&ctx->numbers, srcClass, col.codePage, src, n, VC_TEXT, t.codePage, dst, &full, cap,
                          col.decimalDigits, CVT_TRUNC_SILENT, resultFlags(ctx));
    // A retry makes sense only if the width, and not the buffer, set the limit. In the example
    // above a 24-character text has full 24 against cap 22, so it is formatted again with cap 24.
    // If the buffer itself is the limit, a failure is final.
    bool wider = width && room > cap && (rc || full > XUSIZE_T(cap));
    if (rc && !wider)
        return 1;
    if (wider) {
        while (list && list->count > before)
            list->discardLast();
        cap = room > exactWidth * t.unit ? exactWidth * t.unit : room;
        if (convertValue(&ctx->numbers, srcClass, col.codePage, src, n, VC_TEXT, t.codePage, dst, &full, cap,
                         col.decimalDigits, CVT_TRUNC_SILENT, resultFlags(ctx)))
            return 1;
    }
    XUSIZE_T written = full < XUSIZE_T(cap) ? full : XUSIZE_T(cap);
    // A longer full length is brought down to the exact width. The indicator then never promises
    // more floating text than a larger buffer could receive.
    if (width && full > XUSIZE_T(exactWidth * t.unit))
        full = XUSIZE_T(exactWidth * t.unit);
    // Only complete text is trimmed. If 10.05 were cut to "10.0", trimming would give "10" and
    // hide the cut, as full and written would then be equal.
    if ((ctx->workarounds & CVT_WA_TRIM_FRACTION_ZEROS) && written == full &&
        (sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL || sqlType == SQL_FLOAT || sqlType == SQL_REAL ||
         sqlType == SQL_DOUBLE))
        full = written = trimFractionZeros(dst, written, t.unit, t.codePage == CP_UTF16BE);
    out.setLength(int64_t(full));
    if (out.buffer) {
        out.terminateAt(XUSSIZE_T(written), t.width);
        // The conversions run with CVT_TRUNC_SILENT, so this is the one place that warns. The
        // comparison is with the room of the buffer and not with cap: text held back by the width
        // alone is no truncation.
        if (full > XUSIZE_T(t.room))
            postTruncated();
    }
    return 0;
}

// Knows only the modern codes, so the type must have gone through modernDateType first.
bool isDateTimeType(int32_t t) { return t == SQL_TYPE_DATE || t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP; }
// Whatever is neither a date nor a time counts as a timestamp, so callers have to make sure that
// the type is one of the three. A time maps to VC_TIMEFRAC, which keeps a fraction for the next
// conversion step.
int32_t dateTimeClass(int32_t sqlType) {
    return sqlType == SQL_TYPE_DATE ? VC_DATE : sqlType == SQL_TYPE_TIME ? VC_TIMEFRAC : VC_TIMESTAMP;
}

int dateTimeText(const BaseCvtContext *ctx, BaseCvtChunks *chunks, const BaseCvtColumn &col,
                 const TextTarget &t, BaseOutString &out, const void *src, XUSIZE_T n, int32_t srcClass,
                 int32_t sqlType) {
    if (out.buffer) {
        // A value that would lose more than its fraction is an error, not a warning. A date has 10
        // characters and needs 11 units with the terminator, 22 bytes in UTF-16; a timestamp needs
        // 19 plus 1 units up to its seconds.
        bool small = sqlType == SQL_TYPE_DATE   ? out.bufferLength < 11 * t.unit
                     : sqlType == SQL_TYPE_TIME ? out.bufferLength <= 8
                                                : out.bufferLength < 20 * t.unit;
        if (small)
            return rangeError();
    }
    // Server text is handed on as it is, without parsing, and can be fetched in chunks. Values in
    // binary form are formatted below in a single call.
    if (srcClass == VC_TEXT)
        return copyText(ctx, chunks, t, out, static_cast<const char *>(src), n, col.codePage);
    unsigned char scratch[128];
    unsigned char *dst = out.buffer ? static_cast<unsigned char *>(out.buffer) : scratch;
    XUSSIZE_T cap = out.buffer ? t.room : 60;
    XUSIZE_T full = 0;
    if (convertDateTime(&ctx->numbers, srcClass, col.codePage, src, n, VC_TEXT, t.codePage, dst, &full, cap,
                        col.decimalDigits, CVT_TRUNC_SILENT, largestSecond(ctx), ctx->signedYears,
                        resultFlags(ctx)))
        return 1;
    XUSIZE_T written = full < XUSIZE_T(cap) ? full : XUSIZE_T(cap);
    out.setLength(int64_t(full));
    if (out.buffer) {
        out.terminateAt(XUSSIZE_T(written), t.width);
        if (full > XUSIZE_T(t.room))
            postTruncated();
    }
    return 0;
}

int guidText(const BaseCvtContext *ctx, BaseCvtChunks *chunks, const BaseCvtColumn &col, const TextTarget &t,
             BaseOutString &out, const void *src, XUSIZE_T n, int32_t srcClass) {
    if (srcClass != VC_GUID)
        return copyText(ctx, chunks, t, out, static_cast<const char *>(src), n, col.codePage);
    if (n < sizeof(SQLGUID)) {
        postConvError(CVT_E_GENERAL);
        return 1;
    }
    SQLGUID g;
    std::memcpy(&g, src, sizeof g);
    char text[40];
    formatGuidText(&g, text);
    XUSIZE_T bytes = BASE_GUID_TEXT_LENGTH * XUSIZE_T(t.unit);
    // A GUID is delivered whole or not at all, and the buffer must have at least one byte more
    // than the text. ODBC 2 applications get the truncation warning and ODBC 3 ones the error, but
    // the function returns 1 for both and writes nothing.
    if (out.buffer && XUSIZE_T(out.bufferLength) <= XUSIZE_T(BASE_GUID_TEXT_LENGTH * t.unit)) {
        if (ctx->odbcVersion == 2) {
            postTruncated();
        } else {
            postConvError(CVT_E_RIGHT_TRUNC);
        }
        return 1;
    }
    out.setLength(int64_t(bytes));
    if (out.buffer) {
        XUSIZE_T placed = 0;
        if (placeAsciiText(&ctx->numbers, text, BASE_GUID_TEXT_LENGTH, t.codePage, out.buffer,
                           XUSIZE_T(t.room), &placed))
            return 1;
        out.terminateAt(XUSSIZE_T(placed), t.width);
    }
    return 0;
}

// Binary data as upper-case hexadecimal, two characters per byte, from the chunk offset.
int hexText(BaseCvtChunks *chunks, const TextTarget &t, BaseOutString &out, const unsigned char *src,
            XUSIZE_T n, int64_t codePage) {
    // Here the offset counts source bytes, not hex characters. Five bytes into an 8-byte buffer
    // with a one-byte terminator leave room 7, so 3 bytes fit as 6 digits: the length is 10 and
    // the advance 3. The next call reports 4 and finishes.
    XUSIZE_T offset = chunks ? chunks->offset : 0;
    XUSIZE_T from = offset < n ? offset : n;
    XUSIZE_T remaining = n - from;
    XUSIZE_T perByte = 2 * XUSIZE_T(t.unit);
    out.setLength(int64_t(remaining * perByte));
    XUSIZE_T fit = 0;
    if (out.buffer) {
        // The division rounds down to whole source bytes, so a byte's two digits are never split
        // between chunks.
        fit = XUSIZE_T(t.room) / perByte;
        if (fit > remaining)
            fit = remaining;
        writeHex(src + from, fit, static_cast<unsigned char *>(out.buffer), t.unit, codePage == CP_UTF16BE);
        out.terminateAt(XUSSIZE_T(fit * perByte), t.width);
        if (fit < remaining)
            postTruncated();
    }
    // The next chunk starts at the first byte not written.
    if (chunks) {
        chunks->advance = fit;
        chunks->finished = fit == remaining;
    }
    return 0;
}

int toText(const BaseCvtContext *ctx, BaseCvtChunks *chunks, const BaseCvtColumn &col, int32_t cType,
           BaseOutString &out, const void *src, XUSIZE_T n, int32_t srcClass) {
    TextTarget t = textTarget(ctx, cType, out);
    int32_t sqlType = modernDateType(col.sqlType);
    // The codes -95 to -97 are treated as character data only when extendedCharTypes is on.
    if (isCharacterType(sqlType) && (sqlType > -95 || sqlType < -97 || ctx->extendedCharTypes))
        return copyText(ctx, chunks, t, out, static_cast<const char *>(src), n, col.codePage);
    // These are the ODBC interval codes. The server's interval text is copied without being
    // parsed.
    if (sqlType >= 101 && sqlType <= 113)
        return copyText(ctx, chunks, t, out, static_cast<const char *>(src), n, col.codePage);
    switch (sqlType) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
        return numberText(ctx, col, t, out, src, n, srcClass, sqlType);
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
        return dateTimeText(ctx, chunks, col, t, out, src, n, srcClass, sqlType);
    case SQL_GUID:
        return guidText(ctx, chunks, col, t, out, src, n, srcClass);
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return hexText(chunks, t, out, static_cast<const unsigned char *>(src), n, t.codePage);
    default:
        return 0;
    }
}

// Text is parsed straight into the decimal; other classes go through convertValue, for which the
// fields are set to zero first. The structure is built in a local, so a failure leaves the
// application's buffer untouched.
int toNumericStruct(const BaseCvtContext *ctx, const BaseCvtColumn &col, BaseOutString &out, const void *src,
                    XUSIZE_T n, int32_t srcClass) {
    BaseDecimal d;
    d.scientific = 1; // unscaled copy
    if (srcClass == VC_TEXT) {
        if (parseNumberText(&ctx->numbers, col.codePage, static_cast<const char *>(src), n, &d))
            return 1;
    } else {
        XUSIZE_T len = 0;
        d.exponent = 0;
        d.digitCount = 0;
        d.negative = 0;
        if (convertValue(&ctx->numbers, srcClass, col.codePage, src, n, VC_DECIMAL, 0, &d, &len,
                         BASE_DECIMAL_DIGITS, col.decimalDigits, CVT_TRUNC_WARN, resultFlags(ctx)))
            return 1;
    }
    normaliseDecimal(&d);
    SQL_NUMERIC_STRUCT num;
    if (decimalToNumericStruct(&d, ctx->usePositiveScale, &num))
        return 1;
    if (out.buffer)
        std::memcpy(out.buffer, &num, sizeof num);
    out.setLength(int64_t(sizeof num));
    return 0;
}

// The value is built locally and copied only after success, so a failed conversion does not
// disturb the buffer, and the buffer needs no particular alignment. bufferLength is not consulted:
// the buffer must hold the full size of the C type.
int toFixedNumber(const BaseCvtContext *ctx, const BaseCvtColumn &col, int32_t cType, BaseOutString &out,
                  const void *src, XUSIZE_T n, int32_t srcClass) {
    int32_t cls = valueClassOfCType(cType, col.unsignedFlag);
    unsigned char value[16];
    XUSIZE_T len = 0;
    if (convertValue(&ctx->numbers, srcClass, col.codePage, src, n, cls, 0, value, &len,
                     XUSSIZE_T(col.columnSize), col.decimalDigits, CVT_TRUNC_WARN, resultFlags(ctx)))
        return 1;
    XUSIZE_T size = valueClassSize(cls);
    if (out.buffer)
        std::memcpy(out.buffer, value, size);
    out.setLength(int64_t(size));
    return 0;
}

int toDateTime(const BaseCvtContext *ctx, const BaseCvtColumn &col, int32_t cType, BaseOutString &out,
               const void *src, XUSIZE_T n, int32_t srcClass) {
    int32_t cls = valueClassOfCType(cType, 0);
    int32_t sqlType = modernDateType(col.sqlType);
    unsigned char own[16];
    int64_t cp = col.codePage;
    // Text of a date, time or timestamp column is first read as the column's own type and only
    // then turned into the requested one. Text of a time column asked for as a timestamp thus goes
    // from VC_TEXT to VC_TIMEFRAC to VC_TIMESTAMP. Text of character columns skips this step.
    if (srcClass == VC_TEXT && isDateTimeType(sqlType)) {
        int32_t kind = dateTimeClass(sqlType);
        XUSIZE_T len = 0;
        if (convertDateTime(&ctx->numbers, VC_TEXT, cp, src, n, kind, 0, own, &len, sizeof own,
                            col.decimalDigits, CVT_TRUNC_WARN, largestSecond(ctx), ctx->signedYears,
                            resultFlags(ctx)))
            return 1;
        // From here the source is the binary value in own, which therefore has to live until the
        // second conversion is done. The code page is cleared because the value is no longer text.
        src = own;
        n = len;
        srcClass = kind;
        cp = 0;
    }
    unsigned char value[16];
    XUSIZE_T len = 0;
    if (convertDateTime(&ctx->numbers, srcClass, cp, src, n, cls, 0, value, &len, sizeof value,
                        col.decimalDigits, CVT_TRUNC_WARN, largestSecond(ctx), ctx->signedYears,
                        resultFlags(ctx)))
        return 1;
    XUSIZE_T size = valueClassSize(cls);
    if (out.buffer)
        std::memcpy(out.buffer, value, size);
    out.setLength(int64_t(size));
    return 0;
}

int toInterval(const BaseCvtContext *ctx, const BaseCvtColumn &col, int32_t cType, BaseOutString &out,
               const void *src, XUSIZE_T n, int32_t srcClass) {
    SQL_INTERVAL_STRUCT iv;
    std::memset(&iv, 0, sizeof iv);
    int cIndex = intervalTypeIndex(cType);
    int32_t sqlType = col.sqlType;
    char text[kScratch];
    XUSIZE_T len = 0;
    // Text also counts as a number when the column is neither an interval nor a character type, as
    // with a numeric value that arrives as text. Text of a character column is read as an interval
    // literal instead.
    bool numberSource = isNumberClass(srcClass) ||
                        (srcClass == VC_TEXT && intervalTypeIndex(sqlType) == 0 && !isCharacterType(sqlType));
    // Indexes 1 to 6 are the intervals of one field; a bare number could not be divided among
    // several fields. The value 5 becomes '5' in quotes: k is 1 and len is 3. The capacity of
    // sizeof text - 3 keeps space for both quotes.
    if (numberSource && cIndex >= 1 && cIndex <= 6) {
        // A number given for a single field is read as that field's literal.
        XUSIZE_T k = 0;
        text[0] = '\'';
        if (convertValue(&ctx->numbers, srcClass, col.codePage, src, n, VC_TEXT, CP_UTF8, text + 1, &k,
                         XUSSIZE_T(sizeof text - 3), 0, CVT_TRUNC_SILENT, resultFlags(ctx)))
            return 1;
        text[k + 1] = '\'';
        len = k + 2;
    } else if (srcClass == VC_TEXT) {
        if (takeAsciiText(&ctx->numbers, col.codePage, static_cast<const char *>(src), n, text, sizeof text,
                          &len, '*'))
            return 1;
    } else {
        postConvError(CVT_E_CHAR_VALUE);
        return 1;
    }
    int sqlIndex = intervalTypeIndex(sqlType);
    // If the column is an interval of another kind, its text must be parsed by the column's
    // fields, since the layout of the literal follows the column and not the C type. The result is
    // then converted to the requested kind.
    if (sqlIndex && sqlIndex != cIndex) {
        SQL_INTERVAL_STRUCT read;
        std::memset(&read, 0, sizeof read);
        if (parseIntervalText(sqlIndex, text, len, &read))
            return 1;
        if (convertInterval(sqlIndex, &read, cIndex, &iv)) {
            // The general error is added only if the list holds none yet. A failed conversion is
            // then not silent, and a more exact error already posted is not followed by a second
            // one.
            XuErrorList *list = currentErrorList();
            if (!list || !list->hasErrors())
                postConvError(CVT_E_RESTRICTED);
            return 1;
        }
    } else if (parseIntervalText(cIndex, text, len, &iv)) {
        return 1;
    }
    if (out.buffer)
        std::memcpy(out.buffer, &iv, sizeof iv);
    out.setLength(int64_t(sizeof iv));
    return 0;
}

int toGuid(const BaseCvtContext *ctx, const BaseCvtColumn &col, BaseOutString &out, const void *src,
           XUSIZE_T n, int32_t srcClass) {
    if (out.buffer && out.bufferLength < 16)
        return rangeError();
    SQLGUID g;
    if (srcClass == VC_GUID) {
        if (n < sizeof g) {
            postConvError(CVT_E_GENERAL);
            return 1;
        }
        std::memcpy(&g, src, sizeof g);
    } else if (col.codePage == CP_UTF16LE || col.codePage == CP_UTF16) {
        char16_t units[64];
        // At most 64 units are copied, and text beyond them is not looked at. The copy also allows
        // src to start at an odd address. Other pages, big-endian UTF-16 among them, go through
        // ASCII below.
        XUSIZE_T k = n / 2 < 64 ? n / 2 : 64;
        std::memcpy(units, src, 2 * k);
        if (parseGuidTextW(units, k, &g))
            return 1;
    } else {
        char text[80];
        XUSIZE_T k = 0;
        if (takeAsciiText(&ctx->numbers, col.codePage, static_cast<const char *>(src), n, text, sizeof text,
                          &k, '*'))
            return 1;
        if (parseGuidText(text, k, &g))
            return 1;
    }
    if (out.buffer)
        std::memcpy(out.buffer, &g, sizeof g);
    out.setLength(int64_t(sizeof g));
    return 0;
}

// The C representation of a fixed-size SQL type.
int toBinary(const BaseCvtContext *ctx, BaseCvtChunks *chunks, const BaseCvtColumn &col, BaseOutString &out,
             const void *src, XUSIZE_T n, int32_t srcClass) {
    int32_t sqlType = modernDateType(col.sqlType);
    bool unchanged = ctx->passesUnchanged && ctx->passesUnchanged(ctx->owner, sqlType);
    // These values are handed over as the bytes that arrived. Everything else is first converted
    // to the C form that belongs to its SQL type, in the switch below.
    if (unchanged || isLengthType(sqlType) || sqlType == SQL_GUID || srcClass == VC_RAW) {
        XUSIZE_T offset = chunks ? chunks->offset : 0;
        XUSIZE_T from = offset < n ? offset : n;
        XUSIZE_T remaining = n - from;
        // Only length types may be delivered in pieces. Part of a fixed-size value would be
        // meaningless, so a buffer too small for it is an error.
        if (!isLengthType(sqlType) && out.buffer &&
            remaining > XUSIZE_T(out.bufferLength > 0 ? out.bufferLength : 0))
            return rangeError();
        out.writeRawBytes(static_cast<const char *>(src) + from, remaining, 0, 0, 0);
        if (chunks) {
            XUSIZE_T room = out.bufferLength > 0 ? XUSIZE_T(out.bufferLength) : 0;
            // With a 4-byte buffer, 10 bytes go out as 4, 4 and 2, and the third call sets
            // finished. Without a buffer nothing is used up, so a call that only asks for the
            // length leaves the data for the next one.
            chunks->advance = out.buffer ? (remaining < room ? remaining : room) : 0;
            chunks->finished = chunks->advance == remaining;
        }
        return 0;
    }
    int32_t cls;
    XUSIZE_T size;
    XUSSIZE_T capacity = 0;
    switch (sqlType) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        cls = VC_PACKED;
        // For packed decimals the capacity is the precision in digits, not a number of bytes. Two
        // digits share a byte and the sign takes half of one, so precision 5 needs 3 bytes and
        // precision 10 needs 6.
        capacity = XUSSIZE_T(col.columnSize);
        size = XUSIZE_T(col.columnSize / 2 + 1);
        break;
    case SQL_INTEGER:
        cls = col.unsignedFlag ? VC_ULONG : VC_LONG;
        size = 4;
        break;
    case SQL_SMALLINT:
        cls = col.unsignedFlag ? VC_USHORT : VC_SHORT;
        size = 2;
        break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        cls = VC_DOUBLE;
        size = 8;
        break;
    case SQL_REAL:
        cls = VC_REAL;
        size = 4;
        break;
    case SQL_TYPE_DATE:
        cls = VC_DATE;
        size = 6;
        break;
    case SQL_TYPE_TIME:
        cls = VC_TIME;
        size = 6;
        break;
    case SQL_TYPE_TIMESTAMP:
        cls = VC_TIMESTAMP;
        size = 16;
        break;
    case SQL_BIT:
        cls = VC_BIT;
        size = 1;
        break;
    case SQL_TINYINT:
        cls = col.unsignedFlag ? VC_UTINY : VC_TINY;
        size = 1;
        break;
    case SQL_BIGINT:
        cls = col.unsignedFlag ? VC_UBIGINT : VC_BIGINT;
        size = 8;
        break;
    default:
        // Intervals and driver types: the source bytes as they are.
        out.writeRawBytes(src, n, 0, 0, 0);
        return 0;
    }
    if (out.buffer && out.bufferLength < XUSSIZE_T(size))
        return rangeError();
    unsigned char value[64];
    // Only packed decimals can get this large: precision 127 needs exactly 64 bytes, and 128 would
    // need 65 and is refused before anything is written to value.
    if (size > sizeof value)
        return rangeError();
    XUSIZE_T len = 0;
    // The range test relies on VC_DATE, VC_TIME and VC_TIMESTAMP being numbered next to each
    // other. A class of another kind placed between them would be sent to convertDateTime.
    int rc = cls >= VC_DATE && cls <= VC_TIMESTAMP
                 ? convertDateTime(&ctx->numbers, srcClass, col.codePage, src, n, cls, 0, value, &len,
                                   XUSSIZE_T(size), col.decimalDigits, CVT_TRUNC_WARN, largestSecond(ctx),
                                   ctx->signedYears, resultFlags(ctx))
                 : convertValue(&ctx->numbers, srcClass, col.codePage, src, n, cls, 0, value, &len,
                                capacity ? capacity : XUSSIZE_T(col.columnSize), col.decimalDigits,
                                CVT_TRUNC_WARN, resultFlags(ctx));
    if (rc)
        return 1;
    if (out.buffer)
        std::memcpy(out.buffer, value, size);
    out.setLength(int64_t(size));
    return 0;
}

} // namespace

int convertColumnToC(const BaseCvtContext *ctx, BaseCvtChunks *chunks, const BaseCvtColumn &col,
                     int32_t cType, BaseOutString &out, const void *src, XUSIZE_T n, int32_t srcClass) {
    if (cType > BASE_C_WIDE_TEXT)
        return 0;
    // The codes 9 to 11 are read as C date types only for ODBC 2 applications or with the
    // workaround bit. The mapping has to happen before the switch, which knows only the modern
    // codes.
    if ((ctx->odbcVersion == 2 || (ctx->workarounds2 & CVT_WA2_OLD_DATE_CODES)) && cType >= 9 && cType <= 11)
        cType = modernDateType(cType);
    // The column type is modernised first, so a column with an old date code gets the same default
    // as one with the new code. The result replaces cType before the switch, which has no case for
    // a default.
    if (cType == SQL_C_DEFAULT || cType == BASE_ARD_TYPE)
        cType = defaultCTypeForSqlType(modernDateType(col.sqlType),
                                       (ctx->workarounds & CVT_WA_NARROW_DEFAULTS) != 0);
    // A length that comes without data is ignored, so the conversions below do not read through
    // the null pointer.
    if (!src)
        n = 0;
    // Values that are not returned in chunks are whole after one call.
    if (chunks)
        chunks->finished = 1;
    switch (cType) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
    case BASE_C_APP_TEXT:
    case BASE_C_WIDE_TEXT:
        return toText(ctx, chunks, col, cType, out, src, n, srcClass);
    case SQL_C_NUMERIC:
        return toNumericStruct(ctx, col, out, src, n, srcClass);
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
    case SQL_C_TYPE_TIMESTAMP:
        return toDateTime(ctx, col, cType, out, src, n, srcClass);
    case SQL_C_GUID:
        return toGuid(ctx, col, out, src, n, srcClass);
    case SQL_C_BINARY:
        return toBinary(ctx, chunks, col, out, src, n, srcClass);
    default:
        break;
    }
    if (intervalTypeIndex(cType))
        return toInterval(ctx, col, cType, out, src, n, srcClass);
    // Classes 0 and -1 stand for raw bytes and for types without a class; neither is a number.
    // Such a C type leaves the buffer and the length as they were and returns 0.
    if (valueClassOfCType(cType, col.unsignedFlag) > 0)
        return toFixedNumber(ctx, col, cType, out, src, n, srcClass);
    return 0;
}
