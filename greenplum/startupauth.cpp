/*
 * Opens a session on a connected socket: optionally asks for SSL, then sends the start-up packet,
 * answers password requests and reads server parameters until ReadyForQuery.
 * startupAndAuthenticate frames the exchange with the login timeout and UTF-8, while runExchange
 * inside it drives two loops, first authentication, then parameters. requestSsl is a separate step
 * that has to come before the start-up packet. Results gather in the caller's StartupResult and
 * version buffer, and the first nonzero channel code ends the exchange. Passwords are revealed
 * only where they are sent, and the UTF-8 copies are wiped before they are freed.
 */
#include "startupauth.h"

#include <cstdio>
#include <cstring>

#include "channelpeers.h"
#include "channelsocket.h"
#include "md5.h"
#include "protocolconstants.h"
#include "serverchannel.h"
#include "servermessages.h"
#include "xuerror.h"
#include "xumemory.h"
#include "xumemorybuffer.h"

namespace {

constexpr int64_t kUtf8 = 106;

// Length in UTF-16 units, not characters; a null text counts as 0, so callers can pass a missing
// name straight in.
uint64_t unitCount(const char16_t *text) {
    uint64_t n = 0;
    while (text && text[n])
        ++n;
    return n;
}

// Writes exactly 32 characters and no NUL; md5PasswordResponse depends on that when it puts the
// salt at offset 32.
void toLowerHex(char *out, const uint8_t digest[16]) {
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
}

// UTF-16 to a new UTF-8 buffer (the caller wipes and frees it); null after out of memory.
char *utf8Copy(const char16_t *text, uint64_t *length) {
    uint64_t units = unitCount(text);
    // Three bytes per unit is the worst case: a surrogate pair takes two units but only four
    // bytes. The extra byte holds the NUL, so an empty or null text still yields a valid empty
    // string.
    char *out = static_cast<char *>(ramAlloc(units * 3 + 1));
    if (!out)
        return nullptr;
    uint64_t n = 0;
    for (uint64_t i = 0; i < units; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The extra step of i keeps the low half from being read again as a lone surrogate.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner has no UTF-8 form and becomes the replacement
            // character, which takes three bytes and so stays within the allocation.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out[n++] = char(c);
        } else if (c < 0x800) {
            out[n++] = char(0xC0 | (c >> 6));
            out[n++] = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[n++] = char(0xE0 | (c >> 12));
            out[n++] = char(0x80 | ((c >> 6) & 0x3F));
            out[n++] = char(0x80 | (c & 0x3F));
        } else {
            out[n++] = char(0xF0 | (c >> 18));
            out[n++] = char(0x80 | ((c >> 12) & 0x3F));
            out[n++] = char(0x80 | ((c >> 6) & 0x3F));
            out[n++] = char(0x80 | (c & 0x3F));
        }
    }
    out[n] = 0;
    *length = n;
    return out;
}

// Wipes before freeing, since the memory is out of reach afterwards. Null is accepted so that
// sendMd5Password can release both copies when only one allocation succeeded.
void freeSecret(char *text, uint64_t n) {
    if (text) {
        wipeBytes(text, n);
        ramFree(text);
    }
}

// Returns either a literal or the caller's buffer, so the buffer must live as long as the name is
// used.
const char *refusedMethodName(int32_t code, char *buffer, size_t size) {
    switch (code) {
    case kAuthKerberosV5:
        return "KRBV5";
    case kAuthCrypt:
        return "CRYPT";
    case kAuthScmCredential:
        return "SCM_CREDENTIAL";
    case kAuthGss:
    case kAuthGssContinue:
        return "GSS";
    case kAuthSspi:
        return "SSPI";
    default:
        std::snprintf(buffer, size, "UNKNOWN ID: %d", code);
        return buffer;
    }
}

// The start-up packet: user, database and DateStyle, in UTF-8.
int32_t sendStartupPacket(ServerChannel *channel, ChannelConnection *connection) {
    channel->startUntypedMessage();
    int32_t r = channel->appendInt32(kProtocolVersion3);
    if (!r && connection->hasUserId()) {
        XuMemoryBuffer user;
        if (connection->revealUserId(&user))
            return kChanError;
        const char16_t *name = user.plainText();
        r = channel->appendNarrow("user", 4, 1);
        if (!r)
            r = channel->appendText(name ? name : u"", unitCount(name), nullptr, 1);
    }
    // A missing or empty database name is left out of the packet; the server then falls back on
    // the user name.
    const char16_t *database = connection->databaseName();
    if (!r && database && database[0]) {
        r = channel->appendNarrow("database", 8, 1);
        if (!r)
            r = channel->appendText(database, unitCount(database), nullptr, 1);
    }
    if (!r)
        r = channel->appendNarrow("DateStyle", 9, 1);
    if (!r)
        r = channel->appendNarrow("ISO,YMD", 7, 1);
    // The protocol ends the list of name and value pairs with a zero byte.
    if (!r)
        r = channel->appendByte(0);
    return r ? r : channel->flushMessages();
}

int32_t sendClearTextPassword(ServerChannel *channel, ChannelConnection *connection) {
    XuMemoryBuffer password;
    if (connection->revealPassword(&password))
        return kChanError;
    const char16_t *text = password.plainText();
    channel->startMessage(kMsgPassword);
    int32_t r = channel->appendText(text ? text : u"", unitCount(text), nullptr, 1);
    return r ? r : channel->flushMessages();
}

int32_t sendMd5Password(ServerChannel *channel, ChannelConnection *connection) {
    uint8_t salt[4];
    // The salt is the rest of the authentication message, so it has to be read before the reply is
    // begun.
    int32_t r = channel->readBytes(salt, 4);
    if (r)
        return r;
    XuMemoryBuffer password, user;
    if (connection->revealPassword(&password))
        return kChanError;
    if (connection->hasUserId() && connection->revealUserId(&user))
        return kChanError;
    uint64_t passwordLength = 0, userLength = 0;
    char *passwordText = utf8Copy(password.plainText(), &passwordLength);
    char *userText = utf8Copy(user.plainText(), &userLength);
    // Either allocation may have failed alone; the one that succeeded still holds a secret and is
    // released here.
    if (!passwordText || !userText) {
        freeSecret(passwordText, passwordLength);
        freeSecret(userText, userLength);
        return kChanOutOfMemory;
    }
    char response[36];
    md5PasswordResponse(passwordText, passwordLength, userText, userLength, salt, response);
    freeSecret(passwordText, passwordLength);
    freeSecret(userText, userLength);
    channel->startMessage(kMsgPassword);
    // The 36 bytes include the closing NUL that a password message needs.
    r = channel->appendBytes(response, 36);
    wipeBytes(response, sizeof response);
    return r ? r : channel->flushMessages();
}

// A parameter body is a name and a value, each closed by a NUL. Names other than the four compared
// here are read and ignored.
int32_t examineParameter(ServerChannel *channel, char serverVersion[32], StartupResult *result,
                         ChannelConnection *connection) {
    char body[1024];
    uint32_t remaining = channel->bodyRemaining();
    // Keeps one byte for the terminator, so at most 1,023 bytes are examined. The rest is skipped
    // to leave the channel at the end of the message.
    uint32_t take = remaining < sizeof body - 1 ? remaining : uint32_t(sizeof body - 1);
    int32_t r = channel->readBytes(body, take);
    if (!r)
        r = channel->skipBytes(remaining - take);
    if (r)
        return r;
    body[take] = 0;
    size_t nameLength = strnlen(body, take);
    // For "server_version", NUL, "9.4.26", NUL, the name length is 14 and the value starts at
    // offset 15. A body without an inner NUL gives an empty value, pointing at the terminator just
    // set.
    const char *value = nameLength < take ? body + nameLength + 1 : body + take;
    if (!std::strcmp(body, "server_version")) {
        size_t n = std::strlen(value);
        if (n > 31)
            n = 31;
        std::memcpy(serverVersion, value, n);
        serverVersion[n] = 0;
    } else if (!std::strcmp(body, "client_encoding")) {
        result->clientEncoding = connection->encodingCodeForName(value);
    } else if (!std::strcmp(body, "server_encoding")) {
        result->serverEncoding = connection->encodingCodeForName(value);
    } else if (!std::strcmp(body, "padb_version")) {
        if (parseProductVersion(value, &result->productVersionText, &result->productVersionNumber))
            return kChanError;
    }
    return kChanOk;
}

// The refused name is handed back rather than posted here, and it may point into refusedBuffer,
// which is why the caller owns that buffer.
int32_t runExchange(ServerChannel *channel, ChannelConnection *connection, char serverVersion[32],
                    StartupResult *result, const char **refused, char *refusedBuffer, size_t refusedSize) {
    int32_t r = sendStartupPacket(channel, connection);
    if (r)
        return r;
    // Each pass handles one authentication request. After a password has been sent the loop reads
    // the server's verdict, which is either kAuthOk or an error that processNextMessage reports.
    for (;;) {
        r = channel->processNextMessage();
        if (r)
            return r;
        if (channel->messageType() != kMsgAuthentication) {
            char type[2] = {char(channel->messageType()), 0};
            postCodeMessage(kCodeCommunicationLink, kMsgUnexpectedReply, 0)->addText(type);
            return kChanError;
        }
        int32_t code = 0;
        r = channel->readInt32(&code);
        if (r)
            return r;
        if (code == kAuthOk)
            break;
        if (code == kAuthClearText)
            r = sendClearTextPassword(channel, connection);
        else if (code == kAuthMd5)
            r = sendMd5Password(channel, connection);
        else {
            *refused = refusedMethodName(code, refusedBuffer, refusedSize);
            return kChanError;
        }
        if (r)
            return r;
    }
    // Authentication is over, but the session is usable only at ReadyForQuery. Message types not
    // tested below are passed over.
    for (;;) {
        r = channel->processNextMessage();
        if (r == kChanReadyForQuery)
            return kChanOk;
        if (r)
            return r;
        if (channel->messageType() == kMsgBackendKeyData) {
            r = channel->readInt32(&result->backendProcessId);
            if (!r)
                r = channel->readInt32(&result->backendSecretKey);
        } else if (channel->messageType() == kMsgParameterStatus) {
            r = examineParameter(channel, serverVersion, result, connection);
        }
        if (r)
            return r;
    }
}

} // namespace

// Hashes password and user, then the hex text of that digest followed by the salt. md5Digest takes
// its length in bits, hence the factor 8.
void md5PasswordResponse(const char *password, uint64_t passwordLength, const char *user, uint64_t userLength,
                         const uint8_t salt[4], char out[36]) {
    uint64_t n = passwordLength + userLength;
    char local[512];
    // Short credentials are joined on the stack; only more than 512 bytes together need an
    // allocation. Both places are wiped after hashing.
    char *joined = n <= sizeof local ? local : static_cast<char *>(ramAlloc(n));
    uint8_t digest[16];
    char stage[36];
    if (joined) {
        std::memcpy(joined, password, passwordLength);
        std::memcpy(joined + passwordLength, user, userLength);
        md5Digest(joined, uint32_t(n * 8), digest);
        wipeBytes(joined, n);
        if (joined != local)
            ramFree(joined);
    } else {
        std::memset(digest, 0, sizeof digest);
    }
    toLowerHex(stage, digest);
    std::memcpy(stage + 32, salt, 4);
    md5Digest(stage, 36 * 8, digest);
    std::memcpy(out, "md5", 3);
    toLowerHex(out + 3, digest);
    out[35] = 0;
    wipeBytes(stage, sizeof stage);
    wipeBytes(digest, sizeof digest);
}

int32_t requestSsl(ServerChannel *channel) {
    channel->startUntypedMessage();
    if (channel->appendInt32(kSslRequestCode) || channel->flushMessages())
        return kChanError;
    // The reply to an SSL request is a single byte without type or length, so it cannot go through
    // processNextMessage.
    uint8_t answer = 0;
    if (channel->readRawByte(&answer))
        return kChanError;
    // Bytes that came in the clear behind the answer are never taken for the server's: they are
    // dropped before the socket is switched to TLS or the start-up goes out.
    channel->discardInput();
    return answer == 'S' ? kChanOk : kChanError;
}

int32_t startupAndAuthenticate(ServerChannel *channel, ChannelConnection *connection, char serverVersion[32],
                               StartupResult *result) {
    ChannelSocket *socket = channel->socket();
    // Log-on has its own timeout. Every path after this reaches the switch back to the connection
    // timeout below, because runExchange reports failure by its return value.
    socket->useLoginTimeout();
    // Names and password go out in UTF-8 whatever the client encoding will be.
    int64_t savedCodePage = channel->clientCodePage;
    channel->clientCodePage = kUtf8;
    const char *refused = nullptr;
    char refusedBuffer[32];
    int32_t r = runExchange(channel, connection, serverVersion, result, &refused, refusedBuffer,
                            sizeof refusedBuffer);
    // A server error of the exchange names the user in the bytes it was sent: it is read as
    // UTF-8 too. After a log-on the connect chooses the client encoding.
    if (r == 0)
        channel->clientCodePage = savedCodePage;
    // Runs on success and failure alike, as the exchange may have put a password through the
    // channel.
    channel->wipeBuffer();
    if (refused)
        postCodeMessage(kCodeConnectFailed, kMsgAuthMethodRefused, 0)->addText(refused);
    socket->useConnectionTimeout();
    return r;
}

int parseProductVersion(const char *text, XuString *versionText, uint64_t *versionNumber) {
    uint64_t numbers[4] = {0, 0, 0, 0};
    const char *rest = nullptr;
    const char *p = text ? text : "";
    for (int count = 0; count < 4 && *p;) {
        // A number ends at the next '.' or blank, whichever comes first, or at the end.
        const char *end = p;
        while (*end && *end != '.' && *end != ' ')
            ++end;
        uint64_t value = 0;
        // Reads the leading digits only and caps at 65535, so that a large number cannot spill
        // into the neighbouring 16-bit field.
        for (const char *d = p; d < end && *d >= '0' && *d <= '9'; ++d)
            value = value * 10 + uint64_t(*d - '0') > 0xFFFF ? 0xFFFF : value * 10 + uint64_t(*d - '0');
        numbers[count++] = value;
        if (!*end)
            break;
        // Everything from the separator after the third number is kept word for word. The fourth
        // number is still parsed, but only for versionNumber.
        if (count == 3)
            rest = end;
        p = end + 1;
        if (*p < '0' || *p > '9')
            break;
    }
    char head[32];
    std::snprintf(head, sizeof head, "%02u.%02u.%04u", unsigned(numbers[0]), unsigned(numbers[1]),
                  unsigned(numbers[2]));
    // Drops any earlier text, since the pieces below are appended.
    versionText->length = 0;
    if (versionText->appendText(head) || (rest && versionText->appendText(rest)))
        return 1;
    *versionNumber = (numbers[0] << 48) | (numbers[1] << 32) | (numbers[2] << 16) | numbers[3];
    return 0;
}
