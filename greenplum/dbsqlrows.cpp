// Row decoding and column data: DataRow messages into the result-column slots, the per-type fix-ups
// of the server's text forms, and the column values handed to the fetch and to SQLGetData.
#include <cstring>

#include "basestr.h"
#include "dbsqlconn.h"
#include "dbsqlrows.h"
#include "dbsqlstmt.h"
#include "serverchannel.h"
#include "xuerror.h"
#include "xumemory.h"
#include "xustreampools.h"
#include "xutxtcnv.h"

namespace {

// Type OIDs of the server's built-in catalog, matched against a slot's typeOid. The array OIDs of
// time and timestamp share the cases of their element types in isTimeType and convertFetchedText.
constexpr uint32_t kOidBool = 16;
constexpr uint32_t kOidBytea = 17;
constexpr uint32_t kOidInt8 = 20;
constexpr uint32_t kOidInt2 = 21;
constexpr uint32_t kOidInt4 = 23;
constexpr uint32_t kOidFloat4 = 700;
constexpr uint32_t kOidFloat8 = 701;
constexpr uint32_t kOidTime = 1083;
constexpr uint32_t kOidTimeArray = 1183;
constexpr uint32_t kOidTimestamp = 1114;
constexpr uint32_t kOidTimestampArray = 1115;
constexpr uint32_t kOidTimestampTz = 1184;
constexpr uint32_t kOidTimestampTzArray = 1185;
constexpr uint32_t kOidBit = 1560;
constexpr uint32_t kOidVarbit = 1562;

constexpr uint16_t kErrRowGeneral = 60;
constexpr uint16_t kErrRowLength = 82;
constexpr uint16_t kErrColumnIndex = 19;
constexpr uint16_t kMsgNotHexDigit = 2708;

// Values longer than this are streamed into a long-value source, never held in one buffer.
constexpr uint64_t kLongValue = 0xFFFF;

// The empty value of a slot without an own buffer: never written.
uint8_t gEmptyText[1] = {0};

// Only decodeInPlace asks this, to choose the types whose text grows during the fix-up and is
// worth copying into a buffer the slot keeps from row to row.
bool isTimeType(uint32_t oid) {
    return oid == kOidTime || oid == kOidTimeArray || oid == kOidTimestamp || oid == kOidTimestampArray ||
           oid == kOidTimestampTz || oid == kOidTimestampTzArray;
}

bool isBitType(uint32_t oid) { return oid == kOidBit || oid == kOidVarbit; }

// Bytes of a binary number that is turned into machine order at decode time; 0 for other types.
uint32_t binaryNumberSize(uint32_t oid) {
    // The server sends binary numbers with the high byte first, so these types need their bytes
    // turned round. The size also serves as a check, since both decoders refuse a non-empty number
    // of any other length.
    switch (oid) {
    case kOidInt2:
        return 2;
    case kOidInt4:
    case kOidFloat4:
        return 4;
    case kOidInt8:
    case kOidFloat8:
        return 8;
    default:
        return 0;
    }
}

// The two ranges must not overlap, because a byte written at the front would be read again at the
// back. Four bytes 00 00 01 02 become 02 01 00 00, which a little-endian machine reads as 258.
void reverseInto(uint8_t *dst, const uint8_t *src, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        dst[i] = src[n - 1 - i];
}

// The result is always 1, so that a decoder can post and fail in one return statement.
int postNotHex(uint8_t c) {
    char text[2] = {char(c), 0};
    postError(kMsgNotHexDigit)->addText(text);
    return 1;
}

bool isOctal(uint8_t c) { return c >= '0' && c <= '7'; }

// The hex form of bytea ("\x" and digit pairs) decoded in place. carry: byte 0 set while a first
// digit waits in byte 1 for its partner in the next piece. 0, or 1 after posting.
int decodeByteaHex(uint8_t *data, uint64_t *length, uint8_t *carry) {
    // Read index i never falls behind write index w, and both digits are read before the byte is
    // stored, so source and target can be the same memory. The text \x4142 has n = 6, starts at i
    // = 2 and leaves the bytes 41 42 with a length of 2. On failure the length stays as it was,
    // though the first bytes may already be overwritten.
    uint64_t n = *length, i = 0, w = 0;
    if (n >= 2 && data[0] == '\\' && data[1] == 'x')
        i = 2;
    // The digit left by the previous piece is the high half of the first byte here. With '4' in
    // the carry and a piece starting with '1', the first byte is 0x41 and pairing goes on from
    // index 1. An empty piece leaves the digit waiting.
    if (carry && carry[0]) {
        if (i < n) {
            int hi = hexDigitValue(carry[1]), lo = hexDigitValue(data[i]);
            if (lo < 0)
                return postNotHex(data[i]);
            data[w++] = uint8_t(hi << 4 | lo);
            ++i;
            carry[0] = 0;
        }
    }
    for (; i + 1 < n; i += 2) {
        int hi = hexDigitValue(data[i]), lo = hexDigitValue(data[i + 1]);
        if (hi < 0)
            return postNotHex(data[i]);
        if (lo < 0)
            return postNotHex(data[i + 1]);
        data[w++] = uint8_t(hi << 4 | lo);
    }
    // One digit has no partner in this piece. It is checked now, while it can still be named in
    // the message, and then parked in the carry for the next call.
    if (i < n) {
        if (hexDigitValue(data[i]) < 0)
            return postNotHex(data[i]);
        if (!carry)
            return postNotHex(data[i]); // an odd digit count cannot be decoded
        carry[0] = 1;
        carry[1] = data[i];
    }
    *length = w;
    return 0;
}

// Makes the slot's value writable with room for `size` bytes, keeping the bytes it holds.
int ownValue(ValueSlot *slot, uint64_t size) {
    // A capacity of 0 means that the slot has no buffer of its own: its value points into a
    // message body or at gEmptyText. Such a value must be copied before anything can be added
    // behind it, however small the size asked for.
    if (slot->valueCapacity >= size && slot->valueCapacity > 0)
        return 0;
    auto *made = static_cast<uint8_t *>(ramAlloc(XUSIZE_T(size)));
    if (!made)
        return 1;
    // The copy has to come before freeSlotValue, which gives up the buffer that the old bytes may
    // live in. The size asked for must be at least valueLength, as the copy is not cut to fit.
    if (slot->valueLength)
        std::memcpy(made, slot->value, XUSIZE_T(slot->valueLength));
    freeSlotValue(slot);
    slot->value = made;
    slot->valueCapacity = size;
    return 0;
}

// The NULL flag and length of a value about to be decoded.
void startValue(ValueSlot *slot, int32_t length) {
    // On the wire a length of -1 stands for NULL, while 0 is an empty value. The callers refuse
    // anything below -1 first, so the cast cannot turn a negative number into a huge length. The
    // value pointer is left alone, so nullFlag must be looked at before the value.
    if (length == -1) {
        slot->nullFlag = -1;
        slot->valueLength = 0;
    } else {
        slot->nullFlag = 0;
        slot->valueLength = uint64_t(length);
    }
}

// An empty, non-NULL value.
void setEmptyValue(ValueSlot *slot) {
    // Only a slot with its own buffer gets a terminator written. The other slots share one static
    // byte, and the fix-ups in convertFetchedText all leave a value of length 0 untouched, which
    // keeps that byte zero.
    slot->valueLength = 0;
    if (slot->valueCapacity)
        slot->value[0] = 0;
    else
        slot->value = gEmptyText;
}

// A long-value source left from an earlier row would hold a stale value: it goes back to its pool
// (copying every later short value into it would cost a copy per row).
void dropLongSource(DbSqlStatement *s, ValueSlot *slot) {
    if (slot->longSource) {
        s->returnDataSource(slot->longSource, XuTmpFileDataSource::kPoolKind);
        slot->longSource = nullptr;
    }
}

int postUnknownFormat(const ValueSlot *slot) {
    (void)slot;
    postErrorCode(kErrRowGeneral)->appendText(" Unknown format code of a column value");
    return 1;
}

int postChannelFailure(DbSqlStatement *s, ServerChannel *channel) {
    postStatementServerMessages(s, kErrRowGeneral, 60, channel);
    return 1;
}

// The row cannot be read on: the result ends here.
int endRowWithFailure(DbSqlStatement *s, ServerChannel *channel, int16_t *noRow) {
    // Once this is set, decodeDataRow answers later calls with "no row" and does not touch the
    // channel again.
    s->setResultsComplete(1);
    *noRow = 1;
    return postChannelFailure(s, channel);
}

// Decodes a row whose whole body is already in the channel's buffer. Where it can, a slot points
// straight into that body instead of copying, so such a value lasts only as long as the buffer
// still holds this row. The fix-ups also write into the body, which is why the const is cast away.
int decodeInPlace(DbSqlStatement *s, const uint8_t *body, uint64_t bodyLength) {
    ValueSlotSet *set = &s->ownColumns;
    const uint8_t *p = body;
    const uint8_t *end = body + bodyLength;
    for (int16_t col = 0; col < set->count; ++col) {
        ValueSlot *slot = &set->slots[col];
        // The remaining byte count is compared rather than a moved pointer, so p never passes end.
        // Each column needs four bytes for its length, even when it is NULL or empty.
        if (end - p < 4) {
            postErrorCode(kErrRowLength)->appendText(" Data length > Message total");
            return 1;
        }
        // The length is put together byte by byte because p can stand at any alignment and the
        // high byte comes first. 00 00 00 05 gives 5, and FF FF FF FF gives -1, the NULL mark.
        int32_t length = int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
        p += 4;
        if (length < -1 || (length > 0 && uint64_t(length) > uint64_t(end - p))) {
            postErrorCode(kErrRowLength)->appendText(" Data length > Message total");
            return 1;
        }
        startValue(slot, length);
        if (length == -1) {
            dropLongSource(s, slot);
            continue;
        }
        const uint8_t *data = p;
        p += length;
        if (slot->formatCode != 0 && slot->formatCode != 1)
            return postUnknownFormat(slot);
        bool binary = slot->formatCode == 1;
        uint32_t number = binary ? binaryNumberSize(slot->typeOid) : 0;
        // For an empty value the own buffer is given up, except in a binary number column, whose
        // next row can use it again. The call of convertFetchedText further down then finds n == 0
        // and changes nothing.
        if (length == 0) {
            if (!binary || number == 0)
                freeSlotValue(slot);
            setEmptyValue(slot);
        } else if (number) {
            // Reversing a value of another length would read past its bytes or leave part of the
            // number out, so an int4 column, for example, accepts exactly 4 bytes.
            if (uint32_t(length) != number) {
                postErrorCode(kErrRowLength)->appendText(" Data length > Message total");
                return 1;
            }
            if (reserveSlotValue(slot, number + 1))
                return 1;
            reverseInto(slot->value, data, number);
        } else if (binary && isBitType(slot->typeOid)) {
            // A binary bit value starts with a four-byte count of its bits, followed by the bits
            // packed into bytes. For 10 bits the length is 6: size becomes 10, and value and
            // valueLength cover the last 2 bytes.
            if (length < 4) {
                postErrorCode(kErrRowLength)->appendText(" Data length > Message total");
                return 1;
            }
            freeSlotValue(slot);
            slot->valueClass = kValueRaw;
            slot->size = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
            slot->value = const_cast<uint8_t *>(data + 4);
            slot->valueLength = uint64_t(length) - 4;
        } else if (!binary && isTimeType(slot->typeOid) && slot->valueCapacity >= uint64_t(length) + 11) {
            // Time values are padded behind their end: the slot's own buffer takes them, so that
            // no row of the result needs a new one.
            std::memcpy(slot->value, data, XUSIZE_T(length));
            slot->value[length] = 0;
        } else {
            // The own buffer is released before the pointer to it is overwritten. The borrowed
            // text has no terminator, since the next column's length follows directly in the body,
            // so readers have to go by valueLength.
            freeSlotValue(slot);
            if (binary)
                slot->valueClass = kValueRaw;
            slot->value = const_cast<uint8_t *>(data);
        }
        // Only a negative result means failure; otherwise the call returns the slot's value class,
        // which is not needed here.
        if (convertFetchedText(s, slot, nullptr) < 0)
            return 1;
        // Readers look at longSource before value, so a source from an earlier row would hide the
        // value just decoded.
        dropLongSource(s, slot);
    }
    return 0;
}

XuDataSource *takeLongSource(DbSqlStatement *s) {
    // The statement's own pools (THREADSAFE) know nothing of the driver's kind: it is made here.
    if (s->connection->threadMode != kThreadSafe || (s->ownPools && s->ownPools->pooledSources(4)))
        return s->takeDataSource(XuTmpFileDataSource::kPoolKind);
    auto *source = new XuTmpFileDataSource;
    if (!source) {
        reportOutOfMemory();
        return nullptr;
    }
    if (source->open()) {
        delete source;
        return nullptr;
    }
    return source;
}

// A value of more than 65,535 bytes, piece by piece from the channel into the slot's long-value
// source, each piece fixed up on the way. 0, 1 after posting, 2 when the channel failed.
int streamLongValue(DbSqlStatement *s, ServerChannel *channel, ValueSlot *slot, uint64_t length) {
    // What the fix-ups remember from one piece to the next. Its layout depends on the type: bytea
    // uses the first bytes for an unfinished digit pair or escape and byte 8 for the form, while
    // bit types use bytes 0 and 1. It must start as zeros for each value.
    uint8_t carry[16] = {};
    bool binary = slot->formatCode == 1;
    if (isBitType(slot->typeOid)) {
        if (binary) {
            int32_t bits = 0;
            if (channel->readInt32(&bits))
                return 2;
            slot->size = uint32_t(bits);
            slot->valueClass = kValueRaw;
            // The bit count just read belongs to the column's length but not to its data. The
            // length is above 65,535 here, so the subtraction cannot wrap.
            length -= 4;
            carry[1] = 1;
        } else {
            // The pieces know only their own length, so the remainder of the whole digit count is
            // handed over before the first one. A text of 70,001 digits gives 1.
            carry[0] = uint8_t(length % 8);
        }
    } else if (binary) {
        slot->valueClass = kValueRaw;
    }
    if (!slot->longSource && !(slot->longSource = takeLongSource(s)))
        return 1;
    auto *source = static_cast<XuTmpFileDataSource *>(slot->longSource);
    // A source kept from an earlier row is used again, so it is released, reopened and cleared
    // before the first piece is appended.
    source->release();
    if (source->open())
        return 1;
    source->clear();
    // From here on value points at pieces in the channel's buffer, so an own buffer has to be
    // released first or its pointer would be lost.
    freeSlotValue(slot);
    uint64_t remaining = length;
    while (remaining) {
        const uint8_t *piece = nullptr;
        uint64_t got = 0;
        if (channel->peekBytes(remaining, &piece, &got))
            return 2;
        // The message ended before the promised length was reached. Without this exit the loop
        // would never end, as remaining could no longer shrink.
        if (got == 0) {
            channel->readToCompletion();
            postErrorCode(kErrRowLength)->appendText(" Data chuck length > Message total");
            return 1;
        }
        remaining -= got;
        slot->value = const_cast<uint8_t *>(piece);
        slot->valueLength = got;
        if (convertFetchedText(s, slot, carry) < 0)
            return 1;
        // A piece can shrink to nothing in the fix-up, for instance when it holds only the start
        // of a bytea escape that now waits in the carry. There is nothing to append then.
        if (slot->valueLength && source->append(slot->value, int64_t(slot->valueLength)))
            return 1;
        // A fix-up that needs more room moves the piece into a buffer owned by the slot. It is
        // released here because the next round overwrites the pointer.
        if (slot->valueCapacity)
            freeSlotValue(slot);
    }
    if (source->finishWriting())
        return 1;
    // The value now lives in the source alone, and the slot must not keep pointing into the
    // channel's buffer. valueLength holds the length as sent, not as decoded: a hex bytea of
    // 70,002 characters leaves 35,000 bytes in the source. Readers of a long value therefore ask
    // the source for its length.
    slot->value = gEmptyText;
    slot->valueLength = length;
    return 0;
}

// 0, 1 after posting, 2 when the channel failed (its messages still to be posted).
int decodeFromChannel(DbSqlStatement *s, ServerChannel *channel) {
    // Takes a row that is not yet wholly in the channel's buffer. Reading on can replace what the
    // buffer holds, so values up to 65,535 bytes are copied into the slots' own memory and longer
    // ones go to streamLongValue.
    ValueSlotSet *set = &s->ownColumns;
    for (int16_t col = 0; col < set->count; ++col) {
        ValueSlot *slot = &set->slots[col];
        int32_t length = 0;
        if (channel->readInt32(&length))
            return 2;
        if (length < -1) {
            postErrorCode(kErrRowLength)->appendText(" Data length > Message total");
            return 1;
        }
        startValue(slot, length);
        if (length == -1) {
            dropLongSource(s, slot);
            continue;
        }
        if (slot->formatCode != 0 && slot->formatCode != 1)
            return postUnknownFormat(slot);
        bool binary = slot->formatCode == 1;
        uint64_t n = uint64_t(length);
        if (n > kLongValue) {
            int rc = streamLongValue(s, channel, slot, n);
            if (rc)
                return rc;
            // The pieces have been fixed up already, and the source now is the value, so both the
            // conversion and dropLongSource below must be passed over.
            continue;
        }
        // The extra byte is for the terminator that the text branch writes at value[n].
        if (n && reserveSlotValue(slot, n + 1))
            return 1;
        if (n == 0) {
            setEmptyValue(slot);
            continue;
        }
        uint32_t number = binary ? binaryNumberSize(slot->typeOid) : 0;
        int32_t rc = 0;
        if (number) {
            if (n != number) {
                postErrorCode(kErrRowLength)->appendText(" Data length > Message total");
                return 1;
            }
            // Eight bytes hold the widest number type. The bytes go through this buffer because
            // reverseInto cannot work on one and the same memory.
            uint8_t raw[8];
            rc = channel->readBytes(raw, number);
            if (!rc)
                reverseInto(slot->value, raw, number);
        } else if (binary && isBitType(slot->typeOid)) {
            int32_t bits = 0;
            slot->valueClass = kValueRaw;
            if (n < 4) {
                postErrorCode(kErrRowLength)->appendText(" Data length > Message total");
                return 1;
            }
            rc = channel->readInt32(&bits);
            slot->size = uint32_t(bits);
            slot->valueLength = n - 4;
            if (!rc)
                rc = channel->readBytes(slot->value, n - 4);
        } else {
            if (binary)
                slot->valueClass = kValueRaw;
            rc = channel->readBytes(slot->value, n);
            slot->value[n] = 0;
        }
        if (rc)
            return 2;
        if (convertFetchedText(s, slot, nullptr) < 0)
            return 1;
        dropLongSource(s, slot);
    }
    return 0;
}

} // namespace

// --- value fix-ups --------------------------------------------------------------------------------

int padFractionalSeconds(DbSqlStatement *, ValueSlot *slot, uint64_t minimumSize, uint64_t position) {
    uint64_t length = slot->valueLength;
    // Room for the point, six digits, a zone of three and the terminator behind any value.
    uint64_t need = length + 11 > minimumSize ? length + 11 : minimumSize;
    // Own room is ensured even when no digit is missing, because the caller may go on to append a
    // time zone behind the result. It also means that value may have moved after this call, so
    // pointers taken earlier are stale.
    if (slot->valueCapacity < need && ownValue(slot, need))
        return 1;
    char *t = reinterpret_cast<char *>(slot->value);
    // position is where the decimal point would stand: 8 in "12:34:56" and 19 in a timestamp.
    // "12:34:56.5" has one digit, so five zeros make it "12:34:56.500000". A value ending exactly
    // at position gets a point and six zeros. Other shapes, such as "infinity" in a timestamp,
    // stay as they are.
    if (position < length && t[position] == '.') {
        uint64_t digits = 0;
        uint64_t i = position + 1;
        while (i < length && digits < 6 && t[i] >= '0' && t[i] <= '9')
            ++i, ++digits;
        uint64_t missing = 6 - digits;
        if (missing) {
            // Anything behind the digits (" BC") moves behind the added zeros.
            std::memmove(t + i + missing, t + i, XUSIZE_T(length - i));
            std::memset(t + i, '0', XUSIZE_T(missing));
            length += missing;
        }
        t[length] = 0;
    } else if (length == position) {
        std::memcpy(t + length, ".000000", 7);
        length += 7;
        t[length] = 0;
    }
    slot->valueLength = length;
    return 0;
}

// Decodes in place: a doubled backslash becomes one, and a backslash with three octal digits
// becomes one byte. Output is never longer than input, so w does not overtake i. With a carry, an
// escape cut off by the end of a piece waits there, closed by a zero if shorter than three
// characters.
void decodeByteaEscape(uint8_t *data, uint64_t *length, uint8_t *carry) {
    uint64_t n = *length;
    uint64_t i = 0, w = 0;
    bool pending = carry && carry[0];
    if (!pending) {
        // Everything before the first backslash is already in its final place. Without one,
        // neither the data nor the length has to change.
        while (i < n && data[i] != '\\')
            ++i;
        if (i == n)
            return;
        w = i;
    } else {
        // The escape begun in the previous piece ends here.
        uint64_t h = 0;
        while (h < 3 && carry[h])
            ++h;
        if (h == 1 && n > 0 && data[0] == '\\') {
            data[w++] = '\\';
            i = 1;
        } else {
            // An octal escape has four characters, of which h are in the carry. With "\1" carried
            // and "01AB" arriving, h and need are both 2, the digits are 1, 0, 1, and 64 + 0 + 1 =
            // 65 gives 'A'; the loop then goes on at "AB".
            uint64_t need = 4 - h;
            if (n < need) {
                // Still not whole: the piece joins the carry.
                for (uint64_t k = 0; k < n; ++k)
                    carry[h++] = data[k];
                carry[h] = 0;
                *length = 0;
                return;
            }
            uint8_t d[3];
            for (uint64_t k = 1; k < h; ++k)
                d[k - 1] = carry[k];
            for (uint64_t k = 0; k < need; ++k)
                d[h - 1 + k] = data[k];
            data[w++] = uint8_t(((d[0] - '0') * 64 + (d[1] - '0') * 8 + (d[2] - '0')) & 0xFF);
            i = need;
        }
        // The carry is emptied before the loop, because the end of this same piece may put a new
        // unfinished escape into it.
        carry[0] = 0;
    }
    while (i < n) {
        uint8_t c = data[i];
        if (c != '\\') {
            data[w++] = c;
            ++i;
            continue;
        }
        if (i + 1 < n && data[i + 1] == '\\') {
            data[w++] = '\\';
            i += 2;
            continue;
        }
        // Fewer than four characters are left, so an octal escape cannot be complete. In a
        // streamed value the rest may come with the next piece and is saved, at most three
        // characters. Without a carry the backslash is copied like any other byte.
        if (n - i < 4) {
            if (carry) {
                uint64_t k = 0;
                for (; i + k < n && k < 3; ++k)
                    carry[k] = data[i + k];
                if (k < 3)
                    carry[k] = 0;
                break;
            }
            data[w++] = c; // a lone backslash at the very end is kept as it is
            ++i;
            continue;
        }
        if (isOctal(data[i + 1]) && isOctal(data[i + 2]) && isOctal(data[i + 3])) {
            data[w++] =
                uint8_t(((data[i + 1] - '0') * 64 + (data[i + 2] - '0') * 8 + (data[i + 3] - '0')) & 0xFF);
            i += 4;
        } else {
            data[w++] = c;
            ++i;
        }
    }
    *length = w;
}

// Brings a value from the server's form into the one the readers expect, writing over it where it
// stands. A null carry means that the value is whole; otherwise this is one piece of a streamed
// value and must be passed in order with the same carry. Returns -1 on failure, else the value
// class.
int32_t convertFetchedText(DbSqlStatement *s, ValueSlot *slot, uint8_t *carry) {
    uint64_t n = slot->valueLength;
    uint8_t *t = slot->value;
    switch (slot->typeOid) {
    case kOidBool:
        // A value that is already a single '0' or '1' is not written to. Otherwise the first
        // character decides, so the text "t" becomes "1" and "f" becomes "0".
        if (n > 0 && !(n == 1 && (t[0] == '0' || t[0] == '1'))) {
            uint8_t c = t[0];
            uint8_t v = (c == 'Y' || c == 'y' || c == 'T' || c == 't' || c == '1') ? '1' : '0';
            t[0] = v;
            slot->valueLength = 1;
        }
        break;
    case kOidBytea:
        if (slot->formatCode != 0 || n == 0)
            break;
        {
            // The form is told by the value itself: the hex form starts with "\x", which the escape
            // form never does. Greenplum 6 and later send hex although their product versions are
            // below 9.0. A streamed value keeps the form in carry byte 8: 1 hex, 2 escape, 3 not
            // known yet because its first piece was a lone backslash.
            uint8_t form = carry ? carry[8] : 0;
            // The backslash that formed the whole first piece was held back, and this piece
            // settles what it meant. An 'x' completes the hex prefix and is removed, so that only
            // digits remain. Anything else means that the backslash began an escape, so it goes
            // into the carry for decodeByteaEscape to finish.
            if (form == 3) {
                if (t[0] == 'x') {
                    form = 1;
                    std::memmove(t, t + 1, XUSIZE_T(n - 1));
                    slot->valueLength = --n;
                } else {
                    form = 2;
                    carry[0] = '\\';
                    carry[1] = 0;
                }
            } else if (form == 0) {
                if (n == 1 && t[0] == '\\' && carry) {
                    carry[8] = 3;
                    slot->valueLength = 0;
                    break;
                }
                form = n >= 2 && t[0] == '\\' && t[1] == 'x' ? 1 : 2;
            }
            if (carry)
                carry[8] = form;
            if (form == 2)
                decodeByteaEscape(t, &slot->valueLength, carry);
            else if (decodeByteaHex(t, &slot->valueLength, carry))
                return -1;
            break;
        }
    case kOidTime:
    case kOidTimeArray:
        // The minimum is the full padded length plus the terminator: "12:34:56.000000" has 15
        // characters and needs 16 bytes. The timestamp cases follow the same sum with 26 + 1 = 27,
        // or 26 + 3 + 1 = 30 when a zone is added.
        if (n && padFractionalSeconds(s, slot, 16, 8))
            return -1;
        break;
    case kOidTimestamp:
    case kOidTimestampArray:
        if (n && padFractionalSeconds(s, slot, 27, 19))
            return -1;
        break;
    case kOidTimestampTz:
    case kOidTimestampTzArray: {
        if (!n || slot->formatCode != 0)
            break;
        uint64_t zone = n;
        // The search runs backwards and stops at index 19, just behind the seconds, so the hyphens
        // of the date are never taken for a zone sign. In "2024-01-02 03:04:05.25+02" it finds
        // index 22. A value without a zone, such as "infinity", is left unchanged.
        for (uint64_t i = n; i-- > 19;)
            if (t[i] == '+' || t[i] == '-') {
                zone = i;
                break;
            }
        if (zone == n)
            break;
        char hours[3] = {};
        uint64_t kept = n - zone < 3 ? n - zone : 3;
        // The zone is saved first, because the padding writes zeros over its place and may move
        // the value to another buffer.
        std::memcpy(hours, t + zone, XUSIZE_T(kept));
        slot->valueLength = zone;
        // With this option the zone is simply left off; the date and time digits are not shifted
        // to another zone.
        if (s->dbConnection()->fetchTsWtzAsTimestamp) {
            if (padFractionalSeconds(s, slot, 27, 19))
                return -1;
        } else {
            if (padFractionalSeconds(s, slot, 30, 19))
                return -1;
            // This goes through slot->value and not t, which may point at the old buffer by now.
            // In the example above the fraction becomes .250000, the length 26, and with "+02" it
            // ends at 29.
            std::memcpy(slot->value + slot->valueLength, hours, XUSIZE_T(kept));
            slot->valueLength += kept;
            slot->value[slot->valueLength] = 0;
        }
        break;
    }
    case kOidBit:
    case kOidVarbit: {
        if (n == 0)
            break;
        if (slot->formatCode == 1) {
            // Bits that fill their last byte need no change. Otherwise the value is shifted by the
            // unused bits: a size of 10 gives partial = 2 and a shift of 6.
            uint32_t partial = slot->size % 8;
            if (!partial)
                break;
            uint8_t local = 0;
            // In a streamed value, carry byte 0 links each piece to the one before it, and a 2 in
            // byte 1 tells that a piece has already been shifted. A whole value starts from a
            // local zero instead.
            uint8_t *previous = carry ? &carry[0] : &local;
            int mode = carry && carry[1] == 2 ? 2 : 0;
            slot->valueLength = shiftBitBytes(t, n, t, n, int(8 - partial), mode, previous);
            if (carry)
                carry[1] = 2;
        } else {
            uint64_t written = 0;
            bitTextToBytes(reinterpret_cast<const char *>(t), n, t, n, &written,
                           carry ? reinterpret_cast<char *>(carry) : nullptr);
            slot->valueLength = written;
        }
        break;
    }
    default:
        break;
    }
    return int32_t(slot->valueClass);
}

// --- rows -----------------------------------------------------------------------------------------

int decodeDataRow(DbSqlStatement *s, int16_t *noRow) {
    *noRow = int16_t(s->resultsComplete());
    // A finished result must not read from the channel again, as there is no further row to wait
    // for. This is reported as success with noRow set.
    if (*noRow)
        return 0;
    ServerChannel *channel = s->statementChannel();
    if (!channel) {
        s->setResultsComplete(1);
        *noRow = 1;
        postErrorCodeMessage(kErrRowGeneral, kMsgNoChannel);
        return 1;
    }
    for (;;) {
        int32_t rc = channel->processNextMessage();
        if (rc == 0 && channel->messageType() == kMsgDataRow)
            break;
        if (rc == 0) {
            // Messages other than rows can come between the rows. They are dealt with here and the
            // wait goes on, unless posting the notice returns 60, which ends the result as a
            // failure.
            if (channel->pendingNotice) {
                if (postStatementServerMessages(s, 2, 2, channel) == 60) {
                    s->setResultsComplete(1);
                    *noRow = 1;
                    return 1;
                }
            } else if (channel->messageType() == kMsgParameterStatus) {
                channel->skipRestOfMessage();
            }
            continue;
        }
        s->setResultsComplete(1);
        *noRow = 1;
        // These two are the regular end of a result, so the caller gets success and noRow = 1. Any
        // other code is posted as a failure.
        if (rc == kChanReadyForQuery || rc == kChanCommandComplete)
            return 0;
        return postChannelFailure(s, channel);
    }
    // A row of another shape than the description cannot be matched to the columns.
    if (channel->columnCount != s->ownColumns.count) {
        postErrorCode(kErrRowLength)->appendText(" Data length > Message total");
        s->setResultsComplete(1);
        *noRow = 1;
        channel->readToCompletion();
        return 1;
    }
    uint64_t body = channel->bodyRemaining();
    // When the whole body is already in the buffer, the row can be decoded without copying most of
    // its values. Otherwise it has to be read column by column.
    if (uint64_t(channel->bytesHeld()) - channel->position() >= body) {
        const uint8_t *data = nullptr;
        uint64_t got = 0;
        if (channel->peekBytes(body, &data, &got) || got != body)
            return endRowWithFailure(s, channel, noRow);
        if (decodeInPlace(s, data, body)) {
            s->setResultsComplete(1);
            *noRow = 1;
            channel->readToCompletion();
            // The error is already posted. The rest of the exchange was read off first, so that
            // leftover messages of this result do not meet the next request.
            return 1;
        }
        return 0;
    }
    int rc = decodeFromChannel(s, channel);
    // After 2 the channel itself has failed and its messages are still to be posted, so nothing
    // more is read from it. After 1 the error is posted and the channel still works, so it is read
    // to the end.
    if (rc == 2)
        return endRowWithFailure(s, channel, noRow);
    if (rc) {
        s->setResultsComplete(1);
        *noRow = 1;
        channel->readToCompletion();
        return 1;
    }
    return 0;
}

int translateFetchedRow(DbSqlStatement *s) {
    BaseConnection *c = s->connection;
    if (!c->translationLibrary)
        return 0;
    ValueSlotSet *set = &s->ownColumns;
    for (int16_t i = 0; i < set->count; ++i) {
        ValueSlot *slot = &set->slots[i];
        // A streamed value has a valueLength but no bytes behind slot->value, so it has to be
        // skipped here. The shared empty byte must not be handed to a library that may write to
        // it.
        if (slot->nullFlag == -1 || slot->longSource || !slot->valueLength || slot->value == gEmptyText)
            continue;
        if (c->translateDataSourceToDriver(translationSqlTypeForOid(slot->typeOid), slot->value,
                                           int64_t(slot->valueLength)))
            return 1;
    }
    return 0;
}

int DbSqlStatement::fetchRowFromServer(int *endOfData) {
    int16_t noRow = 0;
    if (decodeDataRow(this, &noRow) == 0) {
        *endOfData = noRow;
        return noRow ? 0 : translateFetchedRow(this);
    }
    *endOfData = 1;
    // A failed row also counts as the end of the data. When callKind is not 0, only the first
    // failure is returned as an error, and the latch turns later ones into a plain end of data.
    if (callKind != 0 && endOfDataLatch)
        return 0;
    endOfDataLatch = 1;
    return 1;
}

// --- column data ----------------------------------------------------------------------------------

int DbSqlStatement::getServerColumnData(uint16_t column, SQLSMALLINT cType, BaseOutString *out) {
    // Columns are counted from 1, so 0 would index in front of the first slot.
    if (column == 0 || column > uint16_t(ownColumns.count)) {
        postErrorCode(kErrColumnIndex);
        return 1;
    }
    ValueSlot *slot = &ownColumns.slots[column - 1];
    if (slot->nullFlag == -1)
        return out->writeNull(terminatorWidthForCType(connection->wideCodePage, cType));
    if (slot->longSource) {
        // The long value is read whole for a conversion into the application's buffer.
        auto *source = static_cast<XuTmpFileDataSource *>(slot->longSource);
        // The size comes from the source, because valueLength still holds the length before
        // decoding.
        uint64_t n = uint64_t(source->length());
        if (reserveSlotValue(slot, n + 1))
            return 1;
        if (source->rewind())
            return 1;
        for (uint64_t done = 0; done < n;) {
            int64_t copied = 0;
            int32_t more = 0;
            if (source->read(slot->value + done, int64_t(n - done), &copied, &more))
                return 1;
            // A read may deliver less than asked for, and the loop then continues behind it. One
            // that delivers nothing would repeat forever, so it counts as an error.
            if (copied <= 0) {
                postErrorCode(kErrRowGeneral);
                return 1;
            }
            done += uint64_t(copied);
        }
        slot->value[n] = 0;
        slot->valueLength = n;
        returnDataSource(source, XuTmpFileDataSource::kPoolKind);
        // From now on the slot holds an ordinary value in its own buffer, and a second call for
        // the same column goes straight to the conversion.
        slot->longSource = nullptr;
    }
    uint64_t length = slot->valueLength;
    // Only the length passed on is shortened; the slot keeps its fraction for other calls. For the
    // time "12:34:56.500000" the search from the end finds the point at index 8, so 8 characters
    // are converted.
    if ((cType == SQL_C_TYPE_TIME || cType == SQL_C_DEFAULT) && dbConnection()->fetchTimeCutsFraction) {
        for (uint64_t i = length; i-- > 0;)
            if (slot->value[i] == '.') {
                length = i;
                break;
            }
    }
    return convertFetchedValue(column, cType, out, slot->value, XUSIZE_T(length), int32_t(slot->valueClass));
}

// In the thread-safe mode converters come from the statement, otherwise from the connection.
// openColumnStream makes the same choice for its binary converters.
XuDataConverter *takeColumnCharConverter(DbSqlStatement *s, XuDataSource *source, XuDataSink *sink,
                                         int64_t fromCodePage, int64_t toCodePage, int flag) {
    if (s->connection->threadMode != kThreadSafe)
        return s->connection->takeCharConverter(source, sink, fromCodePage, toCodePage, flag);
    return s->takeCharConverter(source, sink, fromCodePage, toCodePage, flag);
}

int DbSqlStatement::openColumnStream(uint16_t column, SQLSMALLINT cType, XuDataSink *sink, int *isNull,
                                     BaseIRDRecord *, XuDataConverter **converter) {
    *converter = nullptr;
    *isNull = 0;
    if (column == 0 || column > uint16_t(ownColumns.count)) {
        postErrorCode(kErrColumnIndex);
        return 1;
    }
    ValueSlot *slot = &ownColumns.slots[column - 1];
    *isNull = slot->nullFlag == -1;
    if (*isNull)
        return 0;
    // A short value gets a source attached to its bytes, so that the converter below reads long
    // and short values the same way.
    if (!slot->longSource) {
        auto *source = static_cast<XuTmpFileDataSource *>(takeLongSource(this));
        if (!source)
            return 1;
        slot->longSource = source;
        if (source->attachBuffer(slot->value, int64_t(slot->valueLength), 0))
            return 1;
    }
    auto *source = static_cast<XuTmpFileDataSource *>(slot->longSource);
    if (source->rewind())
        return 1;
    int terminate = cType == SQL_C_CHAR || cType == SQL_C_WCHAR ? 1 : 0;
    XuDataConverter *made = nullptr;
    // Only text that is not wanted as SQL_C_BINARY goes through a code page conversion, from the
    // client encoding to the application's or the wide code page. Raw values and binary targets
    // take the binary converter.
    if (slot->valueClass != kValueRaw && cType != SQL_C_BINARY) {
        int64_t to = cType == SQL_C_CHAR ? appCodePage : wideCodePage;
        made = takeColumnCharConverter(this, source, sink, dbConnection()->clientEncoding, to, terminate);
    } else {
        int mode = cType == SQL_C_BINARY ? 0 : (cType == SQL_C_CHAR || wideCodePage != 1014) ? 1 : 2;
        made = connection->threadMode != kThreadSafe
                   ? connection->takeBinaryConverter(source, sink, mode, terminate)
                   : takeBinaryConverter(source, sink, mode, terminate);
    }
    if (!made)
        return 1;
    // The converter is given the source's length as its limit. If that fails it goes back under
    // its own kind, and the slot keeps the source, since ownership passes on only after success.
    if (made->setLimit(source->length(), -1)) {
        returnDataConverter(made, made->kind());
        return 1;
    }
    // The stream owns the source now.
    slot->longSource = nullptr;
    *converter = made;
    return 0;
}
