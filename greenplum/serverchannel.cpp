/*
 * Exchanges protocol version 3 messages over a socket, with one buffer that serves writing and
 * reading in turn. Outgoing messages gather in the buffer, spill to a temporary file when it fills
 * and leave at flushMessages. Replies are read header first, and consumed_ is kept against
 * bodyLength_ so that an unread rest can be skipped. processNextMessage turns replies into result
 * codes, on which the internal queries are built. The functions at the end lend the connection's
 * channel to statements: unread results are read ahead into the same temporary file and replayed
 * later, so that another statement can use the socket meanwhile.
 */
#include "serverchannel.h"

#include <unicode/ucnv.h>

#include <cstdio>
#include <cstring>

#include "BlkTmpFile.h"
#include "channelpeers.h"
#include "channelsocket.h"
#include "servermessages.h"
#include "ucnvconv.h"
#include "xuerror.h"
#include "xumemory.h"

namespace {

constexpr int64_t kUtf8 = 106;
constexpr int64_t kLatin1 = 4;
// The largest value of a signed 32-bit length field. It bounds a batch whose length is not known
// in advance, and the length accepted from a received header.
constexpr uint64_t kMaxBatch = 2147483647;
// Reads at least this large go straight into the caller's memory when the buffer is empty.
constexpr uint64_t kDirectReadThreshold = 4096;

// Network byte order, most significant byte first: 261 is stored as 00 00 01 05.
inline void putInt32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline uint32_t getInt32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Messages whose bodies stay small; a large length there means the stream is corrupt. (Error,
// notice and parameter bodies are examined in part and skipped, so any length is safe there.)
bool isSmallMessage(uint8_t type) {
    switch (type) {
    case kMsgParseComplete:
    case kMsgBindComplete:
    case kMsgCloseComplete:
    case kMsgCommandComplete:
    case kMsgEmptyQueryResponse:
    case kMsgBackendKeyData:
    case kMsgAuthentication:
    case kMsgReadyForQuery:
    case kMsgNoData:
    case kMsgPortalSuspended:
    case kMsgCopyInResponse:
    case kMsgCopyOutResponse:
    case kMsgCopyBothResponse:
    case kMsgCopyDone:
        return true;
    default:
        return false;
    }
}

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD. At most 3 bytes per unit.
uint64_t utf16ToUtf8(char *dst, const char16_t *src, uint64_t units) {
    uint8_t *o = reinterpret_cast<uint8_t *>(dst);
    for (uint64_t i = 0; i < units; ++i) {
        uint32_t c = src[i];
        if (c < 0x80) {
            *o++ = uint8_t(c);
            continue;
        }
        if (c < 0x800) {
            *o++ = uint8_t(0xC0 | (c >> 6));
            *o++ = uint8_t(0x80 | (c & 0x3F));
            continue;
        }
        // The test for i + 1 comes first so that a high surrogate in the last unit does not read
        // past the text. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98
        // 80: four bytes for two units, within the bound of three per unit.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (src[i + 1] - 0xDC00);
            ++i;
            *o++ = uint8_t(0xF0 | (c >> 18));
            *o++ = uint8_t(0x80 | ((c >> 12) & 0x3F));
            *o++ = uint8_t(0x80 | ((c >> 6) & 0x3F));
            *o++ = uint8_t(0x80 | (c & 0x3F));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        *o++ = uint8_t(0xE0 | (c >> 12));
        *o++ = uint8_t(0x80 | ((c >> 6) & 0x3F));
        *o++ = uint8_t(0x80 | (c & 0x3F));
    }
    return uint64_t(reinterpret_cast<char *>(o) - dst);
}

// Upper bound of the bytes `units` UTF-16 units need in a code page.
uint64_t encodedBound(int64_t codePage, uint64_t units, CodePageConverterSet *converters) {
    if (codePage == kUtf8 || codePage == kLatin1)
        return units * 3 + 1;
    // A missing converter is no error here, because the result only sizes the room. encodeInto
    // fails by itself when it has no converter set for such a code page.
    UConverter *converter = nullptr;
    if (!converters || converters->getConverter(codePage, &converter) || !converter)
        return units * 4 + 16;
    return units * uint64_t(ucnv_getMaxCharSize(converter)) + 16;
}

uint64_t units16(const char16_t *text) {
    uint64_t n = 0;
    while (text && text[n])
        ++n;
    return n;
}

} // namespace

// The new channel has no buffer yet. openServerChannel also allocates one and returns null if that
// fails, so its callers never see a channel without a buffer.
ServerChannel::ServerChannel(ChannelSocket *socket) : socket_(socket) {}

// The socket is left alone: channelForStatement can open several channels on the connection's one
// socket, and deleting one of them must not end the others.
ServerChannel::~ServerChannel() {
    wipeBuffer();
    ramFree(buffer_);
    delete store_;
}

ServerChannel *openServerChannel(ChannelSocket *socket, uint32_t bufferSize) {
    ServerChannel *channel = new ServerChannel(socket);
    if (!channel)
        return nullptr;
    if (channel->allocateBuffer(bufferSize)) {
        delete channel;
        return nullptr;
    }
    return channel;
}

int32_t ServerChannel::allocateBuffer(uint32_t size) {
    // startMessage writes a five-byte header without asking for room, and readHeaderBytes gathers
    // a header in one piece, so a smaller buffer could serve neither.
    if (size < 5)
        size = 5;
    dropSpillStore();
    wipeBuffer();
    ramFree(buffer_);
    // Pointer and capacity are cleared before the new allocation, so a failure leaves a channel
    // without a buffer instead of one that points at freed memory.
    buffer_ = nullptr;
    capacity_ = 0;
    resetRead();
    buffer_ = static_cast<uint8_t *>(ramAlloc(size));
    if (!buffer_)
        return kChanOutOfMemory;
    capacity_ = size;
    return kChanOk;
}

// Deletes the temporary file and ends any mark or replay, where discardStoreData only empties the
// file. The next spill makes a new one with the capacity the buffer has by then.
void ServerChannel::dropSpillStore() {
    delete store_;
    store_ = nullptr;
    writeOffset_ = readOffset_ = 0;
    storeHoldsData_ = markSet_ = replayMode_ = 0;
}

// With held_ 10 and position_ 7, three bytes move to the front, the rest is overwritten, and held_
// becomes 3 and position_ 0. While a batch is being written held_ is 0, so its bytes count as
// already read and are wiped: this must not run in the middle of a batch.
void ServerChannel::wipeBuffer() {
    if (!buffer_)
        return;
    // Unread bytes survive at the front; everything else is overwritten.
    uint32_t unread = held_ > position_ ? held_ - position_ : 0;
    if (unread && position_)
        std::memmove(buffer_, buffer_ + position_, unread);
    wipeBytes(buffer_ + unread, capacity_ - unread);
    held_ = unread;
    position_ = 0;
    if (overflow_.text && overflow_.capacity)
        wipeBytes(overflow_.text, overflow_.capacity);
}

// With a mark set or in replay, the store holds replies that a statement has still to read, so it
// is kept in both cases.
void ServerChannel::discardStoreData() {
    // Outgoing data and results read ahead share the store; a send ends what it held.
    if (storeHoldsData_ && !markSet_ && !replayMode_) {
        store_->reset();
        writeOffset_ = readOffset_ = 0;
        storeHoldsData_ = 0;
    }
}

// Forgets reply bytes that are still in the buffer as well as the current message. A new request
// may therefore start only when the earlier replies have been read or given up.
void ServerChannel::resetRead() {
    held_ = position_ = 0;
    type_ = 0;
    bodyLength_ = consumed_ = 0;
}

// Only records the message; the caller returns an error code and the pending text is posted later,
// as runCommand does. Text that is too long is cut to leave room for the NUL. sqlState must have
// at least five characters; null is stored as "XXXXX" with pendingHasState 0 and no code.
void ServerChannel::setPendingMessage(const char *sqlState, const char *text, uint64_t length, int notice) {
    if (length > kPendingTextSize - 1)
        length = kPendingTextSize - 1;
    std::memcpy(pendingText, text, length);
    pendingText[length] = 0;
    pendingLength = uint32_t(length);
    std::memcpy(pendingSqlState, sqlState ? sqlState : "XXXXX", 5);
    pendingSqlState[5] = 0;
    pendingHasState = sqlState != nullptr;
    pendingCode = sqlState ? errorCodeForSqlState(pendingSqlState) : 0;
    pendingNotice = uint8_t(notice != 0);
    pendingFatal = 0;
}

// ---- Writing ----

void ServerChannel::startMessage(uint8_t type) {
    // running_ counts the bytes of the whole batch, while position_ is the write offset in the
    // buffer and starts again at 0 after a spill. The length field lies behind the type byte,
    // hence stream offset 1 and a first free byte at 5.
    resetRead();
    discardStoreData();
    buffer_[0] = type;
    position_ = 5;
    running_ = 5;
    messageStart_ = 0;
    lengthStreamOffset_ = 1;
    spilledOut_ = 0;
    lengthWritten_ = lengthInAdvance_ = untyped_ = 0;
}

// The packet has no type byte, so its length field is at offset 0. running_ stays at 5 although
// only 4 bytes are taken, because patchLength subtracts one for a type byte: with one Int32 as
// body it writes 5 + 4 - 0 - 1 = 8, the packet's full size.
void ServerChannel::startUntypedMessage() {
    startMessage(0);
    position_ = 4;
    lengthStreamOffset_ = 0;
    untyped_ = 1;
}

// The length counts itself but not the type byte: a message of 5 header and 2 body bytes gets 7 -
// 1 = 6. lengthWritten_ makes a second call harmless, so beginMessage and flushMessages can both
// call this without checking.
void ServerChannel::patchLength() {
    if (lengthWritten_)
        return;
    lengthWritten_ = 1;
    uint8_t be[4];
    putInt32(be, uint32_t(running_ - messageStart_ - 1));
    // A header is only placed where five bytes fit, so its length field lies wholly in the buffer
    // or wholly in the store and is never split between them.
    if (lengthStreamOffset_ >= spilledOut_) {
        std::memcpy(buffer_ + (lengthStreamOffset_ - spilledOut_), be, 4);
    } else if (store_) {
        // The length field went to the store with its block; BlkTmpFile rewrites in place.
        store_->writeAt(int64_t(lengthStreamOffset_), be, 4);
    }
}

int32_t ServerChannel::beginMessage(uint8_t type) {
    // A batch that has reached the buffer's size is sent before another message is added. This
    // covers both spilled blocks and data of a known length that already went to the socket. Below
    // that size the new header still needs five bytes: with capacity 65536 and position_ 65533
    // only three are left, so the batch goes out first.
    if (running_ >= capacity_ || capacity_ - position_ < 5) {
        int32_t r = flushMessages();
        if (r)
            return r;
        startMessage(type);
        return kChanOk;
    }
    patchLength();
    buffer_[position_] = type;
    messageStart_ = running_;
    lengthStreamOffset_ = spilledOut_ + position_ + 1;
    position_ += 5;
    running_ += 5;
    lengthWritten_ = lengthInAdvance_ = 0;
    return kChanOk;
}

// To be called right after the header, while its length field is still in the buffer. The length
// must be exact and count its own four bytes, because patchLength will not touch it again and
// appendBytes may send the header before the body is complete.
void ServerChannel::setLengthInAdvance(uint32_t length) {
    uint8_t be[4];
    putInt32(be, length);
    std::memcpy(buffer_ + (lengthStreamOffset_ - spilledOut_), be, 4);
    lengthWritten_ = lengthInAdvance_ = 1;
}

int32_t ServerChannel::appendBytes(const void *data, uint64_t n) {
    if (!lengthInAdvance_ && running_ + n > kMaxBatch) {
        static const char text[] =
            "The current message size is greater than 2147483647. Server cannot handle it.";
        setPendingMessage(nullptr, text, sizeof text - 1, 0);
        return kChanError;
    }
    const uint8_t *src = static_cast<const uint8_t *>(data);
    while (n) {
        uint32_t room = capacity_ - position_;
        // With the length known, the full buffer can go to the server at once. Otherwise the
        // header may still have to change, so the block waits in the store. position_ is the
        // block's size until it is reset below, which is why spilledOut_ is advanced first.
        if (!room) {
            if (lengthInAdvance_) {
                int32_t r = sendRaw(buffer_, position_);
                if (r)
                    return r;
            } else {
                int32_t r = spillBuffer();
                if (r)
                    return r;
                spilledOut_ += position_;
            }
            position_ = 0;
            continue;
        }
        if (lengthInAdvance_ && n >= capacity_) {
            // Large data of a known length skips the buffer.
            int32_t r = sendRaw(buffer_, position_);
            // The buffered bytes, which may include this message's header, have to arrive before
            // the data that bypasses the buffer.
            if (!r)
                r = sendRaw(src, n);
            if (r)
                return r;
            position_ = 0;
            running_ += n;
            return kChanOk;
        }
        uint32_t take = n < room ? uint32_t(n) : room;
        std::memcpy(buffer_ + position_, src, take);
        position_ += take;
        running_ += take;
        src += take;
        n -= take;
    }
    return kChanOk;
}

int32_t ServerChannel::appendInt16(int16_t value) {
    uint8_t be[2] = {uint8_t(uint16_t(value) >> 8), uint8_t(value)};
    return appendBytes(be, 2);
}

int32_t ServerChannel::appendInt32(int32_t value) {
    uint8_t be[4];
    putInt32(be, uint32_t(value));
    return appendBytes(be, 4);
}

int32_t ServerChannel::appendInt64(int64_t value) {
    uint8_t be[8];
    for (int i = 0; i < 8; ++i)
        be[i] = uint8_t(uint64_t(value) >> (56 - 8 * i));
    return appendBytes(be, 8);
}

// Only the converter path is told the room. The UTF-8 and ISO-8859-1 paths write without checking
// and rely on the caller having reserved encodedBound bytes.
int32_t ServerChannel::encodeInto(char *dst, uint64_t room, const char16_t *text, uint64_t units,
                                  CodePageConverterSet *converters, uint64_t *written) {
    if (clientCodePage == kUtf8) {
        *written = utf16ToUtf8(dst, text, units);
        return kChanOk;
    }
    if (!converters) {
        // Without a converter only ISO-8859-1 can be written; other characters become '?'.
        if (clientCodePage != kLatin1) {
            char number[24];
            std::snprintf(number, sizeof number, "%lld", static_cast<long long>(clientCodePage));
            postCodeMessage(kCodeGeneralError, 2739, 0)->appendText(number);
            return kChanError;
        }
        for (uint64_t i = 0; i < units; ++i)
            dst[i] = text[i] < 0x100 ? char(text[i]) : '?';
        *written = units;
        return kChanOk;
    }
    XUSIZE_T out = 0, read = 0;
    if (converters->fromUnicode(dst, room, text, units, &out, &read, clientCodePage, 0))
        return kChanError;
    *written = out;
    return kChanOk;
}

int32_t ServerChannel::appendText(const char16_t *text, uint64_t units, CodePageConverterSet *converters,
                                  int terminator) {
    uint64_t bound = encodedBound(clientCodePage, units, converters);
    uint64_t written = 0;
    // When the worst case fits, the text is encoded at the write position and needs no copy.
    // Otherwise it is encoded in overflow_, and appendBytes splits it over as many blocks as it
    // takes.
    if (!lengthInAdvance_ && bound <= capacity_ - position_) {
        int32_t r = encodeInto(reinterpret_cast<char *>(buffer_ + position_), capacity_ - position_, text,
                               units, converters, &written);
        if (r)
            return r;
        // The encoded text lies at the write position but is not counted yet. appendBytes fails
        // its size check before it copies anything, so the call only sets the message and the
        // error code.
        if (running_ + written > kMaxBatch)
            return appendBytes(buffer_ + position_, written); // reports the limit
        position_ += uint32_t(written);
        running_ += written;
    } else {
        overflow_.length = 0;
        if (overflow_.ensureRoom(bound))
            return kChanOutOfMemory;
        int32_t r = encodeInto(overflow_.text, bound, text, units, converters, &written);
        if (r)
            return r;
        r = appendBytes(overflow_.text, written);
        if (r)
            return r;
    }
    return terminator ? appendByte(0) : kChanOk;
}

int32_t ServerChannel::appendNarrow(const char *text, uint64_t n, int terminator) {
    int32_t r = appendBytes(text, n);
    return !r && terminator ? appendByte(0) : r;
}

// Every failure of the socket becomes kChanTransportFailed. A -2 is also posted as a timeout,
// unless the socket is set to run without one.
int32_t ServerChannel::sendRaw(const void *data, uint64_t n) {
    if (!n)
        return kChanOk;
    int32_t r = socket_->send(data, n);
    if (r == 0)
        return kChanOk;
    if (r == -2 && socket_->timeoutMode() != kTimeoutNone)
        postCodeMessage(kCodeTimeout, 0, 0);
    return kChanTransportFailed;
}

int32_t ServerChannel::flushSpilled() {
    // The blocks go out in the order written: the store first, the buffer's tail last.
    uint64_t total = writeOffset_;
    uint8_t *block = nullptr;
    int tailSpilled = 0;
    overflow_.length = 0;
    // The buffer still holds the unsent tail, so the blocks are read back into overflow_. If there
    // is no memory for that, the tail is spilled behind the other blocks, which frees the buffer
    // itself to carry them.
    if (!overflow_.ensureRoom(capacity_)) {
        block = reinterpret_cast<uint8_t *>(overflow_.text);
    } else {
        if (spillBuffer())
            return kChanSpillFailed;
        total = writeOffset_;
        tailSpilled = 1;
        block = buffer_;
    }
    for (uint64_t offset = 0; offset < total;) {
        // With capacity 100 and a batch of 250 bytes the store holds 200: two blocks of 100 are
        // sent, then the buffer's 50. If the tail was spilled too, total is 250 and the loop sends
        // 100, 100 and 50.
        uint64_t n = total - offset < capacity_ ? total - offset : capacity_;
        if (store_->readAt(int64_t(offset), block, int64_t(n)))
            return kChanSpillFailed;
        int32_t r = sendRaw(block, n);
        if (r)
            return r;
        offset += n;
    }
    if (!tailSpilled)
        return sendRaw(buffer_, position_);
    return kChanOk;
}

int32_t ServerChannel::flushMessages() {
    // The last message's length must be final before anything is sent, also when its header lies
    // in the store.
    patchLength();
    // storeHoldsData_ is also set for results read ahead; spilledOut_ tells that the blocks belong
    // to this batch.
    int32_t r = storeHoldsData_ && spilledOut_ ? flushSpilled() : sendRaw(buffer_, position_);
    discardStoreData();
    spilledOut_ = 0;
    position_ = held_ = 0;
    type_ = 0;
    bodyLength_ = consumed_ = 0;
    // No header is open now, so a later patchLength must change nothing. sentSinceRead_ tells
    // skipRestOfMessage that the current message is gone and the next reply's header has yet to be
    // read. The state is reset even when sending failed.
    lengthWritten_ = 1;
    sentSinceRead_ = 1;
    return r;
}

int32_t ServerChannel::sendQueryMessage(const char16_t *text, uint64_t units,
                                        CodePageConverterSet *converters) {
    // Six bytes more than the text: the type, the length field and the final NUL. The whole
    // message is built in one piece, so this path needs neither patchLength nor the store.
    uint64_t bound = encodedBound(clientCodePage, units, converters) + 6;
    char *out;
    uint64_t room;
    if (bound <= capacity_) {
        out = reinterpret_cast<char *>(buffer_);
        room = capacity_;
    } else {
        overflow_.length = 0;
        if (overflow_.ensureRoom(bound))
            return kChanOutOfMemory;
        out = overflow_.text;
        room = bound;
    }
    uint64_t written = 0;
    int32_t r = encodeInto(out + 5, room - 6, text, units, converters, &written);
    if (r)
        return r;
    // The length field counts itself, the text and the NUL. "SELECT 1" in UTF-8 is 8 bytes, so the
    // field is 13 and 14 bytes are sent.
    if (written + 5 > kMaxBatch) {
        static const char limit[] =
            "The current message size is greater than 2147483647. Server cannot handle it.";
        setPendingMessage(nullptr, limit, sizeof limit - 1, 0);
        return kChanError;
    }
    resetRead();
    discardStoreData();
    out[0] = char(kMsgQuery);
    putInt32(reinterpret_cast<uint8_t *>(out + 1), uint32_t(written + 5));
    out[5 + written] = 0;
    r = sendRaw(out, written + 6);
    lengthWritten_ = 1;
    sentSinceRead_ = 1;
    return r;
}

// The bytes go out unconverted, so the text must already be in the client's encoding.
int32_t ServerChannel::sendQueryMessageNarrow(const char *text, uint64_t n) {
    if (n + 5 > kMaxBatch)
        return kChanError;
    startMessage(kMsgQuery);
    int32_t r = appendNarrow(text, n, 1);
    return r ? r : flushMessages();
}

int32_t ServerChannel::sendParseDescribeSync(const char16_t *sqlText, uint64_t units,
                                             const char *statementName, uint32_t nameLength,
                                             CodePageConverterSet *converters) {
    // nameLength has to include the name's NUL, since the name is appended below without a
    // terminator.
    if (nameLength == 0 || nameLength > 255)
        return kChanBadArgument;
    startMessage(kMsgParse);
    int32_t r = appendBytes(statementName, nameLength);
    if (!r)
        r = appendText(sqlText, units, converters, 1);
    // No parameter types are given, which leaves it to the server to infer them.
    if (!r)
        r = appendInt16(0);
    if (!r)
        r = beginMessage(kMsgDescribe);
    // 'S' describes the prepared statement rather than a portal, so the reply covers its
    // parameters as well as its result columns. The Sync that follows makes the server end the
    // exchange with a ReadyForQuery, even after an error.
    if (!r)
        r = appendByte('S');
    if (!r)
        r = appendBytes(statementName, nameLength);
    if (!r)
        r = beginMessage(kMsgSync);
    return r ? r : flushMessages();
}

// Builds the packet on the stack, because the buffer may hold replies that are only partly read
// and must stay as they are. Bodies are limited to 256 bytes.
int32_t ServerChannel::sendSideMessage(uint8_t type, const char *body, uint32_t bodyLength) {
    uint8_t packet[261];
    if (bodyLength > sizeof packet - 5)
        return kChanBadArgument;
    packet[0] = type;
    putInt32(packet + 1, bodyLength + 4);
    if (bodyLength)
        std::memcpy(packet + 5, body, bodyLength);
    return sendRaw(packet, bodyLength + 5);
}

// ---- Reading ----

int32_t ServerChannel::receiveRaw(void *dst, uint64_t capacity, uint64_t *got) {
    *got = 0;
    // An asynchronous owner only polls, so a read may come back with nothing. While a mark is set
    // the results are being read ahead and have to be completed in one go, so then the read waits.
    int32_t polling = owner && owner->isAsynchronous() && !markSet_;
    // The query timeout applies to this one receive; the connection's own is put back right after
    // it, whatever the outcome.
    int64_t queryTimeout = owner && !polling ? owner->queryTimeout() : 0;
    if (queryTimeout > 0)
        socket_->useQueryTimeout(queryTimeout);
    int32_t r = socket_->receive(dst, capacity, got, polling);
    if (queryTimeout > 0)
        socket_->useConnectionTimeout();
    if (r == 0 && *got)
        return kChanOk;
    if (r == -3)
        return kChanStillExecuting;
    if (r == -2) {
        postCodeMessage(kCodeTimeout, 0, 0);
        if (queryTimeout > 0)
            owner->cancelAfterTimeout();
        // The position in the current message is kept, so that a later drain stays in step.
        type_ = 0;
        return kChanTimedOut;
    }
    // A receive that succeeds without bytes counts as the end of the stream, just like -13.
    if (r == 0 || r == -13)
        return kChanNoMoreData;
    return kChanTransportFailed;
}

// Appends the buffer's first position_ bytes to the store, which is created on first need. It
// serves outgoing batches and results read ahead alike. position_ is left unchanged, for the
// caller to use and then reset.
int32_t ServerChannel::spillBuffer() {
    if (!store_) {
        store_ = new BlkTmpFile(capacity_);
        if (!store_)
            return kChanSpillFailed;
        if (store_->open(1)) {
            delete store_;
            store_ = nullptr;
            return kChanSpillFailed;
        }
        writeOffset_ = readOffset_ = 0;
    }
    if (position_ && store_->writeAt(int64_t(writeOffset_), buffer_, position_))
        return kChanSpillFailed;
    writeOffset_ += position_;
    storeHoldsData_ = 1;
    return kChanOk;
}

int32_t ServerChannel::refillBuffer() {
    if (position_ >= held_) {
        // Without a mark, bytes that were read can be overwritten. With one they are needed for
        // the replay, so new data is added behind them, and only a completely full buffer is moved
        // to the store as one block.
        if (!markSet_) {
            held_ = position_ = 0;
        } else if (held_ == capacity_) {
            int32_t r = spillBuffer();
            if (r)
                return r;
            held_ = position_ = 0;
        }
    }
    uint32_t room = capacity_ - held_;
    if (!room)
        return kChanOk;
    if (replayMode_) {
        // A parked channel never reads the socket again.
        if (!storeHoldsData_ || readOffset_ >= writeOffset_)
            return kChanNoMoreData;
        uint64_t n = writeOffset_ - readOffset_;
        if (n > room)
            n = room;
        if (store_->readAt(int64_t(readOffset_), buffer_ + held_, int64_t(n)))
            return kChanSpillFailed;
        readOffset_ += n;
        held_ += uint32_t(n);
        return kChanOk;
    }
    uint64_t got = 0;
    int32_t r = receiveRaw(buffer_ + held_, room, &got);
    if (r)
        return r;
    held_ += uint32_t(got);
    return kChanOk;
}

// The saved position is an offset in the present buffer. It stays valid for the replay because the
// buffer is later spilled from its first byte, so offsets in the buffer and in the store's first
// block agree. In replay the results are stored already, and there is nothing to mark.
void ServerChannel::markReadPosition() {
    if (replayMode_)
        return;
    if (store_) {
        store_->reset();
        writeOffset_ = readOffset_ = 0;
        storeHoldsData_ = 0;
    }
    markSet_ = 1;
    saved_ = {position_, consumed_, bodyLength_, rowsAffected, columnCount, resultsPending, type_};
}

int32_t ServerChannel::rewindToMark() {
    markSet_ = 0;
    replayMode_ = 1;
    // If nothing was spilled, all bytes since the mark are still in the buffer and resetting the
    // position is enough. Otherwise the tail joins the store and the first block comes back. With
    // capacity 100, a mark at 40 and 230 bytes held in all, the store gets 100, 100 and 30; bytes
    // 0 to 99 are loaded, reading resumes at 40 and refillBuffer goes on from offset 100.
    if (storeHoldsData_) {
        position_ = held_;
        int32_t r = spillBuffer();
        if (r)
            return r;
        uint64_t n = writeOffset_ < capacity_ ? writeOffset_ : capacity_;
        if (store_->readAt(0, buffer_, int64_t(n)))
            return kChanSpillFailed;
        readOffset_ = n;
        held_ = uint32_t(n);
    }
    position_ = saved_.position;
    consumed_ = saved_.consumed;
    bodyLength_ = saved_.bodyLength;
    rowsAffected = saved_.rowsAffected;
    columnCount = saved_.columnCount;
    resultsPending = saved_.resultsPending;
    type_ = saved_.type;
    return kChanOk;
}

int32_t ServerChannel::readHeaderBytes(uint8_t *dst, uint32_t n) {
    if (!markSet_ && !replayMode_) {
        // Nothing is consumed until the whole header is there, so that a poll that finds no
        // data leaves the stream where it was.
        while (held_ - position_ < n) {
            // Moves the unread bytes to the front when the header could not fit behind them. With
            // capacity 100, position_ 97 and held_ 99, a five-byte header would end at 102, so the
            // two bytes are moved first.
            if (position_ + n > capacity_ || position_ == held_) {
                uint32_t unread = held_ - position_;
                std::memmove(buffer_, buffer_ + position_, unread);
                held_ = unread;
                position_ = 0;
            }
            uint64_t got = 0;
            int32_t r = receiveRaw(buffer_ + held_, capacity_ - held_, &got);
            if (r)
                return r;
            held_ += uint32_t(got);
        }
        std::memcpy(dst, buffer_ + position_, n);
        position_ += n;
        return kChanOk;
    }
    // Under a mark the buffer must not be compacted, and in replay the bytes come from the store.
    // refillBuffer knows both cases, so the header is collected piece by piece as it supplies
    // data.
    while (n) {
        if (position_ >= held_) {
            int32_t r = refillBuffer();
            if (r)
                return r;
            continue;
        }
        uint32_t take = held_ - position_ < n ? held_ - position_ : n;
        std::memcpy(dst, buffer_ + position_, take);
        position_ += take;
        dst += take;
        n -= take;
    }
    return kChanOk;
}

// For an answer that has no header, such as the single byte that follows an SSL request. The
// message state is cleared so that the next readMessageHeader does not try to skip a body.
int32_t ServerChannel::readRawByte(uint8_t *out) {
    int32_t r = readHeaderBytes(out, 1);
    type_ = 0;
    bodyLength_ = consumed_ = 0;
    return r;
}

// Once the position in the stream is lost nothing after it can be interpreted, so broken_ stays
// set and later header and body reads fail at once. A printable type is shown as itself, any other
// as hex, such as 0x07.
int32_t ServerChannel::protocolFault(uint8_t type, int64_t length) {
    broken_ = 1;
    char typeText[8];
    if (type >= 0x20 && type < 0x7F) {
        typeText[0] = char(type);
        typeText[1] = 0;
    } else {
        static const char hex[] = "0123456789ABCDEF";
        typeText[0] = '0';
        typeText[1] = 'x';
        typeText[2] = hex[type >> 4];
        typeText[3] = hex[type & 15];
        typeText[4] = 0;
    }
    postCodeMessage(kCodeCommunicationLink, kMsgProtocolFault, 0)->addText(typeText)->addSigned(length);
    type_ = 0;
    bodyLength_ = consumed_ = 0;
    return kChanError;
}

// Adds back the four bytes of the length field, so that the message shows the length as the server
// sent it.
int32_t ServerChannel::readPastMessage() { return protocolFault(type_, int64_t(bodyLength_) + 4); }

int32_t ServerChannel::readMessageHeader() {
    if (broken_)
        return kChanError;
    // Callers may leave a body partly read; the rest is skipped here. If the skip is interrupted,
    // consumed_ keeps what was passed over and the next call continues from there.
    if (consumed_ < bodyLength_) {
        int32_t r = skipBytes(bodyLength_ - consumed_);
        if (r)
            return r;
    }
    uint8_t header[5];
    int32_t r = readHeaderBytes(header, 5);
    if (r) {
        type_ = 0;
        bodyLength_ = consumed_ = 0;
        return r;
    }
    uint32_t length = getInt32(header + 1);
    // The length counts its own four bytes, so less than 4 is impossible, and a ReadyForQuery is
    // exactly 5: the field and one status byte.
    if (length < 4 || length > kMaxBatch ||
        (isSmallMessage(header[0]) && length - 4 > kMaxSmallMessageBody) ||
        (header[0] == kMsgReadyForQuery && length != 5))
        return protocolFault(header[0], int32_t(length));
    type_ = header[0];
    bodyLength_ = length - 4;
    consumed_ = 0;
    sentSinceRead_ = 0;
    return kChanOk;
}

// Asking for more than the body holds breaks the channel. consumed_ is raised by the full amount
// at the start and lowered on failure by what is missing: if 10 bytes are wanted and 4 arrive, it
// ends up 4 higher, in step with position_.
int32_t ServerChannel::readBytes(void *dst, uint64_t n) {
    if (broken_)
        return kChanError;
    if (n > bodyRemaining())
        return readPastMessage();
    uint8_t *out = static_cast<uint8_t *>(dst);
    consumed_ += uint32_t(n);
    while (n) {
        uint32_t avail = held_ - position_;
        if (avail) {
            uint32_t take = avail < n ? avail : uint32_t(n);
            std::memcpy(out, buffer_ + position_, take);
            position_ += take;
            out += take;
            n -= take;
            continue;
        }
        // The data bypasses the buffer, which is not possible under a mark, where a replay needs
        // it there, nor in replay, where the socket is not read. The receive is limited to n
        // bytes, so nothing of the next message ends up in the caller's memory.
        if (!markSet_ && !replayMode_ && n >= kDirectReadThreshold) {
            held_ = position_ = 0;
            uint64_t got = 0;
            int32_t r = receiveRaw(out, n, &got);
            if (r) {
                consumed_ -= uint32_t(n);
                return r;
            }
            out += got;
            n -= got;
            continue;
        }
        int32_t r = refillBuffer();
        if (r) {
            consumed_ -= uint32_t(n);
            return r;
        }
    }
    return kChanOk;
}

int32_t ServerChannel::readByte(uint8_t *out) {
    if (position_ < held_ && consumed_ < bodyLength_) {
        *out = buffer_[position_++];
        ++consumed_;
        return kChanOk;
    }
    return readBytes(out, 1);
}

// n bytes of the body (n <= 8): in place in the buffer when it holds them, else copied into scratch.
inline int32_t ServerChannel::readFixed(uint8_t *scratch, uint32_t n, const uint8_t **bytes) {
    // The returned pointer is good only until the next read, which may refill the buffer; the
    // integer readers use it at once. A value split between two fills, or one that passes the end
    // of the body, is left to readBytes.
    if (held_ - position_ >= n && bodyRemaining() >= n) {
        *bytes = buffer_ + position_;
        position_ += n;
        consumed_ += n;
        return kChanOk;
    }
    *bytes = scratch;
    return readBytes(scratch, n);
}

int32_t ServerChannel::readInt16(int16_t *out) {
    uint8_t b[2];
    const uint8_t *p;
    if (int32_t r = readFixed(b, 2, &p))
        return r;
    *out = int16_t((uint16_t(p[0]) << 8) | p[1]);
    return kChanOk;
}

int32_t ServerChannel::readInt32(int32_t *out) {
    uint8_t b[4];
    const uint8_t *p;
    if (int32_t r = readFixed(b, 4, &p))
        return r;
    *out = int32_t(getInt32(p));
    return kChanOk;
}

int32_t ServerChannel::readInt64(int64_t *out) {
    uint8_t b[8];
    const uint8_t *p;
    if (int32_t r = readFixed(b, 8, &p))
        return r;
    *out = int64_t((uint64_t(getInt32(p)) << 32) | getInt32(p + 4));
    return kChanOk;
}

// Stops after the NUL, at the capacity or at the end of the body; in the last two cases dst has no
// terminator. The count includes the NUL: "ab" gives 3 with capacity 8, but 2 and no NUL with
// capacity 2. On failure it tells how many bytes were copied.
int32_t ServerChannel::readCString(char *dst, uint64_t capacity, uint64_t *count) {
    if (!dst || !capacity)
        return kChanBadArgument;
    uint64_t n = 0;
    while (n < capacity && consumed_ < bodyLength_) {
        if (position_ >= held_) {
            int32_t r = refillBuffer();
            if (r) {
                if (count)
                    *count = n;
                return r;
            }
            continue;
        }
        uint8_t c = buffer_[position_++];
        ++consumed_;
        dst[n++] = char(c);
        if (!c)
            break;
    }
    if (count)
        *count = n;
    return kChanOk;
}

// Hands out bytes in place and, despite the name, consumes them. It may give fewer than asked: for
// n = 100 with 80 left in the body and 30 in the buffer, got is 30, so callers repeat until it is
// 0 or they have enough. The pointer holds until the next read.
int32_t ServerChannel::peekBytes(uint64_t n, const uint8_t **data, uint64_t *got) {
    *got = 0;
    *data = buffer_ + position_;
    if (n > bodyRemaining())
        n = bodyRemaining();
    if (!n)
        return kChanOk;
    if (position_ >= held_) {
        int32_t r = refillBuffer();
        if (r)
            return r;
    }
    uint32_t avail = held_ - position_;
    uint64_t take = avail < n ? avail : n;
    *data = buffer_ + position_;
    position_ += uint32_t(take);
    consumed_ += uint32_t(take);
    *got = take;
    return kChanOk;
}

// The count is cut to the rest of the body, so a skip cannot run into the next message. consumed_
// advances with each piece, which lets an interrupted skip be resumed.
int32_t ServerChannel::skipBytes(uint64_t n) {
    if (n > bodyRemaining())
        n = bodyRemaining();
    while (n) {
        if (position_ >= held_) {
            int32_t r = refillBuffer();
            if (r)
                return r;
            continue;
        }
        uint32_t avail = held_ - position_;
        uint32_t take = avail < n ? avail : uint32_t(n);
        position_ += take;
        consumed_ += take;
        n -= take;
    }
    return kChanOk;
}

int32_t ServerChannel::skipRestOfMessage() {
    // After a send no reply has begun yet, so the message to skip is the next one and its header
    // has to be read first.
    if (sentSinceRead_) {
        int32_t r = readMessageHeader();
        if (r)
            return r;
    }
    return skipBytes(bodyRemaining());
}

int32_t ServerChannel::handleCopyIn() {
    // The driver has no data to give: refuse at once so that the server ends the command with
    // an error instead of waiting for rows. A replay has answered it already, when it was live.
    if (replayMode_)
        return kChanOk;
    // sizeof includes the NUL, which the CopyFail message requires after its text.
    static const char reason[] = "COPY FROM STDIN is not supported by this driver";
    return sendSideMessage(kMsgCopyFail, reason, sizeof reason);
}

namespace {

// Parses the digits of text[0..n); 1 when they are not all digits or overflow.
int parseDigits(const char *text, uint64_t n, uint64_t limit, uint64_t *out) {
    uint64_t v = 0;
    if (!n)
        return 1;
    for (uint64_t i = 0; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return 1;
        uint64_t d = uint64_t(text[i] - '0');
        // Tests for overflow before multiplying. With limit 4294967295 and v 429496729, the digit
        // 5 is accepted, but 6 is refused because (limit - 6) / 10 is 429496728.
        if (v > (limit - d) / 10)
            return 1;
        v = v * 10 + d;
    }
    *out = v;
    return 0;
}

// Index of the last blank followed by a digit, or -1.
int64_t lastNumberStart(const char *text, uint64_t n) {
    // Only the last blank is looked at: "INSERT 0 5" gives 8, "CREATE TABLE" gives -1.
    for (uint64_t i = n; i-- > 0;) {
        if (text[i] == ' ')
            return i + 1 < n && text[i + 1] >= '0' && text[i + 1] <= '9' ? int64_t(i) : -1;
    }
    return -1;
}

} // namespace

// Cuts numbers off the end of the tag. "INSERT 0 5" sets rowsAffected to 5 and leaves "INSERT 0",
// then sets insertOid to 0 and leaves "INSERT". "SELECT 42" has one number only, and "COMMIT"
// none, so rowsAffected keeps the -1 that processNextMessage gave it.
int32_t ServerChannel::parseCommandTag() {
    uint32_t n = bodyRemaining();
    uint64_t want = n + 1 > 64 ? n + 1 : 64;
    if (commandTag.capacity < want && commandTag.setCapacity(want)) {
        drainToReadyForQuery();
        type_ = kMsgReadyForQuery;
        return kChanBadArgument;
    }
    int32_t r = readBytes(commandTag.text, n);
    if (r)
        return r;
    // As with the failed allocation above, the reply is first read to its end so that the channel
    // can take another request. type_ then tells finishReply that no further ReadyForQuery is to
    // be awaited.
    if (!n || commandTag.text[n - 1] != 0) {
        drainToReadyForQuery();
        type_ = kMsgReadyForQuery;
        postCodeMessage(kCodeInvalidLength, 0, 0)->appendText(" Command tag is not null terminated");
        commandTag.length = 0;
        commandTag.text[0] = 0;
        return kChanError;
    }
    commandTag.length = n - 1;
    char *tag = commandTag.text;
    int64_t blank = lastNumberStart(tag, commandTag.length);
    if (blank < 0)
        return kChanCommandComplete;
    uint64_t rows = 0;
    if (parseDigits(tag + blank + 1, commandTag.length - uint64_t(blank) - 1, uint64_t(INT64_MAX), &rows))
        return kChanError;
    rowsAffected = int64_t(rows);
    tag[blank] = 0;
    commandTag.length = uint64_t(blank);
    blank = lastNumberStart(tag, commandTag.length);
    if (blank >= 0) {
        uint64_t oid = 0;
        if (parseDigits(tag + blank + 1, commandTag.length - uint64_t(blank) - 1, UINT32_MAX, &oid))
            return kChanError;
        insertOid = uint32_t(oid);
        tag[blank] = 0;
        commandTag.length = uint64_t(blank);
    }
    return kChanCommandComplete;
}

int32_t ServerChannel::processNextMessage() {
    for (;;) {
        int32_t r = readMessageHeader();
        if (r)
            return r;
        // These fields describe the latest message only, so a caller that needs a row count or
        // column count must take it before reading on.
        pendingNotice = 0;
        rowsAffected = -1;
        columnCount = 0;
        resultsPending = 1;
        switch (type_) {
        // These carry nothing for the caller. Their bodies are not read here; the next
        // readMessageHeader skips them.
        case kMsgParseComplete:
        case kMsgCloseComplete:
        case kMsgNotification:
        case 'F':
        case kMsgCopyOutResponse:
        case kMsgCopyBothResponse:
        case kMsgFunctionCallResponse:
        case kMsgCopyDone:
        case kMsgCopyData:
        case kMsgCopyFail:
            continue;
        case kMsgCopyInResponse:
            r = handleCopyIn();
            if (r)
                return r;
            continue;
        case kMsgCommandComplete:
            return parseCommandTag();
        // Only the column count is taken. The values stay unread in the body for the caller, and
        // whatever it leaves is skipped with the next header.
        case kMsgDataRow:
            r = readInt16(&columnCount);
            return r ? r : kChanOk;
        case kMsgErrorResponse:
        case kMsgNoticeResponse:
            if (parseErrorFields(this) < 0)
                return kChanError;
            return pendingNotice ? kChanOk : kChanError;
        case kMsgRowDescription:
            r = readInt16(&columnCount);
            return r ? r : kChanRowDescription;
        case kMsgReadyForQuery:
            resultsPending = 0;
            r = readByte(&transactionStatus);
            if (r)
                return r;
            if (transactionStatus != kTxIdle && transactionStatus != kTxInBlock &&
                transactionStatus != kTxFailed)
                return protocolFault(kMsgReadyForQuery, 5);
            // Under mode 1 a failed transaction is reported once more, as an error with state
            // 25P02. Since that state then stays in pendingSqlState, the condition does not hold
            // again until another error replaces it. type_ is still ReadyForQuery, by which
            // callers can see that the reply is over.
            if (transactionStatus == kTxFailed && transactionErrorMode == 1 &&
                std::memcmp(pendingSqlState, "25P02", 5) != 0) {
                static const char text[] = "Failed transaction. The current transaction rolled back.";
                setPendingMessage("25P02", text, sizeof text - 1, 0);
                return kChanError;
            }
            return kChanReadyForQuery;
        // The server stopped at the row limit of an Execute. No further row follows without a new
        // request, so this ends the command like a CommandComplete, but with rowsAffected at -1.
        case kMsgPortalSuspended:
            return kChanCommandComplete;
        default:
            return kChanOk;
        }
    }
}

// Rows and notices are passed over. An error is returned at once, so replies may still be waiting
// behind it.
int32_t ServerChannel::readToCompletion() {
    for (;;) {
        int32_t r = processNextMessage();
        if (r == kChanCommandComplete || r == kChanReadyForQuery)
            return kChanOk;
        if (r == kChanOk || r == kChanRowDescription)
            continue;
        return r;
    }
}

// Passes over everything, errors included, without recording it. A ReadyForQuery must still be
// due, or the read waits for a message that does not come; the first test covers one whose header
// was read but not its status byte.
int32_t ServerChannel::drainToReadyForQuery() {
    resultsPending = 0;
    if (type_ == kMsgReadyForQuery && consumed_ < bodyLength_)
        return readByte(&transactionStatus);
    for (;;) {
        int32_t r = readMessageHeader();
        if (r)
            return r;
        // An unanswered CopyInResponse would leave the server waiting for data and this loop
        // waiting for the server.
        if (type_ == kMsgCopyInResponse) {
            r = handleCopyIn();
            if (r)
                return r;
        } else if (type_ == kMsgReadyForQuery) {
            return readByte(&transactionStatus);
        }
    }
}

// Looks at the type byte behind the current body without touching the socket. With position_ 20
// and 7 bytes remaining, that is buffer_[27] if held_ is above 27. A -1 means that the byte has
// not arrived, not that no message follows.
int ServerChannel::nextBufferedType() const {
    uint64_t next = uint64_t(position_) + bodyRemaining();
    return next < held_ ? buffer_[next] : -1;
}

// Compares the last six bytes held with a ReadyForQuery: type, length 5, and a status byte that
// may have any value. The messages in between are not walked.
int ServerChannel::tailIsReadyForQuery() const {
    if (held_ < 6 || position_ > held_)
        return 0;
    const uint8_t *t = buffer_ + held_ - 6;
    return t[0] == kMsgReadyForQuery && t[1] == 0 && t[2] == 0 && t[3] == 0 && t[4] == 5;
}

int ServerChannel::readFollowingNotice() {
    // Nothing follows a ReadyForQuery until the next request, nor a FATAL error, after which
    // the server closes: reading on would wait, then report the closed socket as well.
    if (type_ == kMsgReadyForQuery || broken_ || (type_ == kMsgErrorResponse && pendingFatal))
        return 0;
    // processNextMessage would take the column count out of a DataRow, and the row decoder would
    // miss it. A row that is already waiting is therefore left alone.
    if (type_ == kMsgErrorResponse || type_ == kMsgNoticeResponse) {
        uint64_t next = uint64_t(position_) + bodyRemaining();
        if (next < held_ && buffer_[next] == kMsgDataRow)
            return 0;
    }
    int32_t r = processNextMessage();
    if (r == kChanError)
        return 1;
    return r == kChanOk && (type_ == kMsgNoticeResponse || type_ == kMsgErrorResponse) ? 1 : 0;
}

// ---- Internal queries ----

int ServerChannel::runCommand(ChannelConnection *connection, const char16_t *text, uint64_t units) {
    CodePageConverterSet *converters = connection ? connection->converters() : nullptr;
    if (int32_t r = sendQueryMessage(text, units, converters)) {
        if (r == kChanError)
            postServerMessage(connection, this, kCodeGeneralError, 60, 0);
        return 1;
    }
    return finishReply(connection, nullptr, nullptr);
}

// Reads the reply through to ReadyForQuery even after an error, so that the next query starts in
// step. On entry *length is the buffer's room, afterwards the value's full size: with room 8 and a
// 12-byte value, 7 bytes and a NUL are stored and *length is 12. Only the first column of the
// first row is used; an SQL NULL leaves buffer and *length untouched.
int ServerChannel::finishReply(ChannelConnection *connection, char *buffer, int64_t *length) {
    int failed = 0, failedTransaction = 0, gotRow = 0;
    for (;;) {
        int32_t r = processNextMessage();
        if (r == kChanReadyForQuery)
            break;
        if (r == kChanOk) {
            if (type_ == kMsgNoticeResponse || type_ == kMsgErrorResponse) {
                postServerMessage(connection, this, kCodeGeneralWarning, 2, 0);
            } else if (type_ == kMsgDataRow && buffer && !gotRow && columnCount > 0) {
                gotRow = 1;
                int32_t size = 0;
                r = readInt32(&size);
                if (!r && size >= 0) {
                    int64_t room = *length;
                    if (room > 0) {
                        uint64_t take = size < room ? uint64_t(size) : uint64_t(room - 1);
                        r = readBytes(buffer, take);
                        buffer[r ? 0 : take] = 0;
                    }
                    *length = size;
                }
                if (r)
                    return 1;
            }
            continue;
        }
        if (r == kChanRowDescription || r == kChanCommandComplete)
            continue;
        if (r == kChanError) {
            if (pendingLength) {
                failedTransaction |= std::memcmp(pendingSqlState, "25P02", 5) == 0;
                postServerMessage(connection, this, kCodeGeneralError, 60, 0);
            }
            failed = 1;
            // An error that came with the ReadyForQuery itself is the last message of the reply;
            // another read would wait for nothing.
            if (type_ == kMsgReadyForQuery)
                break;
            if (broken_)
                return 1;
            continue;
        }
        return 1; // transport, timeout or store: the diagnostic is posted
    }
    // Only now may the rollback go out: the reply has been read to its end.
    if (failedTransaction && connection && connection->transactionOpen() &&
        connection->transactionErrorBehavior() == 1)
        connection->rollbackTransaction();
    // A caller that asked for a value gets a failure when no row came, even if the server reported
    // no error.
    if (buffer && !gotRow)
        return 1;
    return failed;
}

int ServerChannel::queryOneValue(ChannelConnection *connection, const char16_t *text, char *buffer,
                                 int64_t *length) {
    CodePageConverterSet *converters = connection ? connection->converters() : nullptr;
    if (int32_t r = sendQueryMessage(text, units16(text), converters)) {
        if (r == kChanError)
            postServerMessage(connection, this, kCodeGeneralError, 60, 0);
        return 1;
    }
    return finishReply(connection, buffer, length);
}

// ---- Lending ----

ServerChannel *channelForStatement(ChannelConnection *connection, ChannelOwner *statement) {
    ServerChannel *channel = connection->currentChannel();
    if (!channel) {
        postError(kMsgNoChannel);
        return nullptr;
    }
    if (channel->owner && channel->owner != statement)
        parkUnreadResults(channel->owner);
    // Asked again because parking clears the owner when that statement had nothing left to read,
    // and the channel can then be reused. Otherwise the parked statement keeps its channel and the
    // connection gets a new one on the same socket.
    if (channel->owner && channel->owner != statement) {
        ServerChannel *fresh =
            openServerChannel(connection->channelSocket(), connection->channelBufferSize());
        if (!fresh) {
            postError(kMsgNoChannel);
            return nullptr;
        }
        // The server session is the same, so its code page, error mode and transaction status
        // carry over to the new channel.
        fresh->clientCodePage = channel->clientCodePage;
        fresh->transactionErrorMode = channel->transactionErrorMode;
        fresh->transactionStatus = channel->transactionStatus;
        connection->setCurrentChannel(fresh);
        channel = fresh;
    }
    channel->owner = statement;
    if (statement)
        statement->setStatementChannel(channel);
    return channel;
}

// Returns 1 when nothing is left to park and 0 when the results are held for replay. A channel
// already in replay needs no further work, since its replies have left the socket.
int parkUnreadResults(ChannelOwner *statement) {
    ServerChannel *channel = statement->statementChannel();
    if (!channel)
        return 1;
    if (statement->resultsComplete() && !channel->resultsPending) {
        if (!statement->isReadingAhead()) {
            channel->owner = nullptr;
            statement->setStatementChannel(nullptr);
        }
        return 1;
    }
    if (!channel->replayMode()) {
        // Reading ahead runs through the statement's own code and changes these flags as if the
        // application had fetched everything. They are put back after the rewind, so the statement
        // goes on where it was.
        int more = statement->moreResults();
        int complete = statement->resultsComplete();
        channel->markReadPosition();
        statement->setReadingAhead(1);
        statement->readRemainingResults();
        statement->setReadingAhead(0);
        channel->rewindToMark();
        statement->setMoreResults(more);
        statement->setResultsComplete(complete);
    }
    return 0;
}

int releaseStatementChannel(ChannelConnection *connection, ChannelOwner *statement) {
    ServerChannel *channel = statement->statementChannel();
    if (!channel)
        return 0;
    int answer = 0;
    // A ReadyForQuery read to its last byte means that nothing is outstanding; draining then would
    // wait for a message that does not come.
    if (channel->messageType() != kMsgReadyForQuery || channel->bodyRemaining()) {
        if (channel->drainToReadyForQuery())
            answer = 1;
    }
    statement->setResultsComplete(1);
    channel->leaveReplayMode();
    channel->resultsPending = 0;
    // Copied first, because the channel may be deleted before the status is tested.
    uint8_t status = channel->transactionStatus;
    // The connection's current channel stays and only loses its owner. Any other is one that was
    // parked and replaced, so no one else uses it and it is deleted here.
    if (connection->currentChannel() == channel)
        channel->owner = nullptr;
    else
        delete channel;
    statement->setStatementChannel(nullptr);
    statement->setMoreResults(0);
    // Under behaviour 0 a failed transaction is the application's to end.
    if (status == kTxFailed && connection->transactionOpen() && connection->transactionErrorBehavior() == 1)
        connection->rollbackTransaction();
    return answer;
}
