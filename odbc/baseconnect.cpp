// The three connect calls: SQLConnect, SQLDriverConnect and SQLBrowseConnect.
#include <cstring>
#include <dlfcn.h>

#include "baseconn.h"
#include "basecred.h"
#include "baseerr.h"
#include "xumemory.h"
#include "xumemorybuffer.h"
#include "xustringw.h"
#include "xutextw.h"
#include "xuvaluep.h"

namespace {

// These three refine kErrGeneral in saveFileThroughSetup: no usable path for this driver's own
// file, no setup library that loads, and a setup library without ConfigDSNW.
constexpr uint16_t kMsgNoDriverFileName = 6117;
constexpr uint16_t kMsgSetupLibrary = 6118;
constexpr uint16_t kMsgNoConfigDsnW = 6119;

// The derived per-connect key, wiped when the holder goes.
class ConnectKey {
public:
    // A zero first element of connectKey means that no key has been drawn yet, so the first holder
    // on a connection draws one. Later holders derive from the same connectKey, and that is what
    // lets a text enciphered in one call be read in another.
    explicit ConnectKey(BaseConnection *c) {
        if (!c->connectKey[0])
            c->drawConnectKey();
        deriveConnectKey(c->connectKey, key_);
    }
    // Each function that needs the derived bytes makes its own short-lived holder, so they are
    // wiped on early returns too. The pointer from bytes() must not outlive the holder.
    ~ConnectKey() { wipeBytes(key_, sizeof key_); }
    const char *bytes() const { return key_; }

private:
    char key_[8];
};

// Turns an ODBC length argument into a character count. Null text counts as 0 whatever the length
// says, SQL_NTS measures up to the terminator, and another negative length counts as 0 rather than
// wrapping to a huge unsigned value.
XUSIZE_T lengthOf(const SQLWCHAR *text, SQLSMALLINT length) {
    if (!text)
        return 0;
    if (length == SQL_NTS)
        return strLenW(reinterpret_cast<const char16_t *>(text));
    return length < 0 ? 0 : XUSIZE_T(length);
}

// The connection string of SQLDriverConnect and SQLBrowseConnect, credentials protected.
XuValueParserW *parseConnectionString(BaseConnection *c, const char16_t *text, XUSIZE_T n) {
    // The caller owns the returned parser and must delete it. Null input is replaced by an empty
    // text, which goes with the count of 0 that lengthOf gives for it.
    auto *parsed = new XuValueParserW(XuSubStringW(text ? text : u"", n), u';', nullptr, 1);
    if (!parsed)
        return nullptr;
    // The quote and word characters have to be set before parse, which splits the text by them.
    parsed->setQuoteChars(0, 0, 0);
    parsed->setWordChars(u"_.()");
    ConnectKey key(c);
    // A nonzero result means failure. The half-filled parser is deleted here, so callers have only
    // null to check.
    if (parsed->parse(key.bytes())) {
        delete parsed;
        return nullptr;
    }
    return parsed;
}

// Writes a text to the application's buffer (size in characters), terminated; 01004 when cut.
void writeOut(const char16_t *text, XUSIZE_T n, SQLWCHAR *out, SQLSMALLINT outSize, SQLSMALLINT *outLength) {
    // Reports the full length rather than the copied one, so an application can see how much room
    // it needs. SQLSMALLINT ends at 32767, so a longer text is reported as 32767.
    if (outLength)
        *outLength = SQLSMALLINT(n > 32767 ? 32767 : n);
    if (out && outSize > 0) {
        XUSIZE_T room = XUSIZE_T(outSize) - 1;
        // One place is kept for the terminator. With n = 10 and outSize = 5, room is 4, so four
        // characters are copied, out[4] becomes 0 and *outLength is 10.
        XUSIZE_T take = n < room ? n : room;
        // Never leave half a surrogate pair at the cut.
        if (take < n && take > 0 && (text[take - 1] & 0xFC00) == 0xD800)
            --take;
        std::memcpy(out, text, take * 2);
        out[take] = 0;
    }
    // A text of exactly outSize characters is also cut, because the terminator needs a place: n =
    // 4 with outSize = 4 copies three. A null buffer is only a length query and raises no warning,
    // while a buffer of size 0 is left untouched but does raise it.
    if (out && (outSize <= 0 || XUSIZE_T(outSize) <= n))
        postWarningCode(kErrStringTruncated);
}

// Returns null both for a key that is absent and for one without text. The result is borrowed from
// the parser, so callers must not free it or use it after the parser is deleted.
const char16_t *valueOf(XuValueParserW *parsed, const char16_t *key) {
    XuStringW *v = parsed ? parsed->findValueByName(key) : nullptr;
    return v && v->text ? v->text : nullptr;
}

// The connection string of a browse under way, enciphered under the per-connect key.
class BrowseText : public XuObject {
public:
    // Holds the combined input of the browse calls so far. browseConnect keeps this object in
    // auxiliary between calls and replaces the text at each level that still needs data.
    XuMemoryBuffer text;
};

typedef int (*ConfigDsnWFn)(SQLHWND, uint16_t, const char16_t *, const char16_t *);

// SAVEFILE with DRIVER: the setup library saves the data source and hands back a string.
SQLRETURN saveFileThroughSetup(SQLHWND window, XuValueParserW *parsed, SQLWCHAR *out, SQLSMALLINT outSize,
                               SQLSMALLINT *outLength) {
    Dl_info info{};
    // The address of this very function leads dladdr to the file the driver was loaded from, and
    // the setup library's name is built from that path. The limit of 260 characters keeps the
    // path, an inserted 's' and the terminator within name and second.
    if (!dladdr(reinterpret_cast<void *>(&saveFileThroughSetup), &info) || !info.dli_fname ||
        std::strlen(info.dli_fname) > 260) {
        postErrorCodeMessage(kErrGeneral, kMsgNoDriverFileName);
        return SQL_ERROR;
    }
    char name[264];
    std::strcpy(name, info.dli_fname);
    XUSIZE_T n = std::strlen(name);
    // The character before the extension goes: kvgplm27.so gives kvgplm2.so.
    const char *dot = std::strrchr(name, '.');
    // The move starts at the dot and takes the terminator along, so the name shrinks by one
    // character in place. The copy into name above is needed because the text dladdr returns is
    // not ours to change.
    if (n > 5 && dot && dot > name)
        std::memmove(const_cast<char *>(dot) - 1, dot, std::strlen(dot) + 1);
    void *library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    ConfigDsnWFn configDsn = library ? reinterpret_cast<ConfigDsnWFn>(dlsym(library, "ConfigDSNW")) : nullptr;
    if (!configDsn) {
        if (library)
            dlclose(library);
        // Then the same name with an 's' after its base.
        char second[272];
        // The search for the dot is repeated because the move shifted it one place to the left.
        // Following the example above, kvgplm2.so becomes kvgplm2s.so; a name without a dot just
        // gets the 's' at its end.
        const char *d = std::strrchr(name, '.');
        XUSIZE_T base = d ? XUSIZE_T(d - name) : std::strlen(name);
        std::memcpy(second, name, base);
        second[base] = 's';
        std::strcpy(second + base + 1, d ? d : "");
        library = dlopen(second, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            postErrorCodeMessage(kErrGeneral, kMsgSetupLibrary)->appendText(second);
            return SQL_ERROR;
        }
        configDsn = reinterpret_cast<ConfigDsnWFn>(dlsym(library, "ConfigDSNW"));
        if (!configDsn) {
            dlclose(library);
            postErrorCodeMessage(kErrGeneral, kMsgNoConfigDsnW);
            return SQL_ERROR;
        }
    }
    XuStringW list;
    // The separator is 0 here instead of ';', because ConfigDSNW takes its attributes as a list of
    // zero-terminated pairs that ends with an extra zero.
    if (parsed->toText(list, 0)) {
        dlclose(library);
        return SQL_ERROR;
    }
    // The setup library returns its string through a pointer whose address travels as text inside
    // the attribute list. The result variable must therefore stay in place until configDsn has
    // returned.
    char16_t *result = nullptr;
    char16_t **slot = &result;
    unsigned char bytes[sizeof slot];
    std::memcpy(bytes, &slot, sizeof slot);
    static const char16_t hex[] = u"0123456789ABCDEF";
    char16_t address[16];
    // Writes the bytes of the address in memory order, not as a number. On a little-endian machine
    // 0x00007FFD12345678 becomes 78563412FD7F0000. Two digits for each of eight bytes fill address
    // exactly, and it has no terminator, hence the explicit 16 in the append below.
    for (XUSIZE_T i = 0; i < sizeof bytes; ++i) {
        address[2 * i] = hex[bytes[i] >> 4];
        address[2 * i + 1] = hex[bytes[i] & 15];
    }
    if (list.length && list.appendChar(0))
        return SQL_ERROR;
    // The first zero ends the OutStrAddr pair and the second ends the whole list.
    if (list.append(u"OutStrAddr=0x", 13) || list.append(address, 16) || list.appendChar(0) ||
        list.appendChar(0)) {
        dlclose(library);
        return SQL_ERROR;
    }
    const char16_t *driver = valueOf(parsed, u"DRIVER");
    // The string handed back belongs to this function from here on, so it is released once
    // writeOut has copied it. The library is closed only after that.
    if (configDsn(window, 1, driver ? driver : u"", list.text) && result) {
        writeOut(result, strLenW(result), out, outSize, outLength);
        ramFree(result);
    } else {
        writeOut(u"", 0, out, outSize, outLength);
    }
    dlclose(library);
    return SQL_SUCCESS;
}

} // namespace

SQLRETURN BaseConnection::connect(SQLWCHAR *dsn, SQLSMALLINT dsnLength, SQLWCHAR *uid, SQLSMALLINT uidLength,
                                  SQLWCHAR *pwd, SQLSMALLINT pwdLength) {
    if (enterApi(kApiConnect))
        return exitApi(SQL_ERROR);
    // With any of these bits set the call reports success without resolving a data source or
    // opening a link. disconnect tests the same bits, so the pair stays consistent.
    if (workarounds & 0xF000)
        return exitApi(SQL_SUCCESS);
    char16_t *servers = nullptr;
    uint64_t retryCount = 0, retryDelay = 0;
    int loadBalancing = 0, cancelled = 0;
    XuStringW text;
    int failed =
        resolveDataSourceName(reinterpret_cast<char16_t *>(dsn), SQLINTEGER(lengthOf(dsn, dsnLength)));
    if (!failed) {
        // The key is drawn before the user ID and password are stored, so it is in place for
        // whatever later reveals them through ConnectKey.
        drawConnectKey();
        // The chain stops at the first step that fails. The DSN text is built from dataSourceName,
        // which resolveDataSourceName has to set first, and not from the application's argument.
        failed = setUserId(reinterpret_cast<char16_t *>(uid), SQLINTEGER(lengthOf(uid, uidLength))) ||
                 setPassword(reinterpret_cast<char16_t *>(pwd), SQLINTEGER(lengthOf(pwd, pwdLength))) ||
                 promptBeforeConnectW(nullptr, 0, &cancelled, nullptr) || text.allocate(64) ||
                 text.append(u"DSN=", 4) || text.append(dataSourceName, strLenW(dataSourceName));
    }
    failed = failed || loadConnectionOptions(text.text, SQLINTEGER(text.length), nullptr, 0) ||
             readConnectOptionsW(nullptr) ||
             readAlternateServerOptions(nullptr, &servers, &retryCount, &retryDelay, &loadBalancing) ||
             connectWithAlternateServers(servers, retryCount, retryDelay, loadBalancing, text.text,
                                         SQLINTEGER(text.length), nullptr, 0, nullptr);
    // Released on success and failure alike; servers is still null when the chain stopped before
    // the alternate servers were read.
    ramFree(servers);
    if (!failed && failoverMode && shell) {
        // The reconnect string of a failover: DSN and the credentials, kept protected.
        XuMemoryBuffer user, secret;
        XuStringWEx plain;
        ConnectKey key(this);
        // The names are appended even when a value is absent. Data source Sales with user ann and
        // no password gives DSN=Sales;UID=ann;PWD= as the text to encipher.
        failed = revealUserId(&user) || revealPassword(&secret) || plain.allocate(text.length + 16) ||
                 plain.append(text.text, text.length) || plain.append(u";UID=", 5) ||
                 (user.plainText() && plain.append(user.plainText(), user.length)) ||
                 plain.append(u";PWD=", 5) ||
                 (secret.plainText() && plain.append(secret.plainText(), secret.length));
        if (!failed) {
            // The buffer is created once and then reused, so a later connect overwrites the
            // earlier string. Failing to store it fails the whole connect.
            if (!shell->reconnectString)
                shell->reconnectString = new XuMemoryBuffer;
            failed = !shell->reconnectString ||
                     shell->reconnectString->storeEncrypted(plain.text, int64_t(plain.length), key.bytes());
        }
    }
    if (failed) {
        physicalDisconnect();
        return exitApi(SQL_ERROR);
    }
    return exitApi(SQL_SUCCESS);
}

// Builds the string that browseConnect returns after its last level: the parsed pairs with their
// protected values revealed, then the data source and credentials in force. The result holds
// credentials in plain text.
int BaseConnection::buildOutConnectionString(XuStringW *out, XuValueParserW *parsed) {
    ConnectKey key(this);
    if (parsed->toTextRevealed(*out, key.bytes(), u';'))
        return 1;
    // Adds a separator only where the text does not already end in one. From HOST=h, adding UID
    // with value u gives HOST=h;UID=u; and the next pair follows without a second semicolon.
    auto add = [&](const char16_t *name, const char16_t *value, XUSIZE_T n) {
        if (out->length && out->text[out->length - 1] != u';' && out->appendChar(u';'))
            return 1;
        return (int)out->append(name, strLenW(name)) || out->appendChar(u'=') || out->append(value, n) ||
                       out->appendChar(u';')
                   ? 1
                   : 0;
    };
    if (!parsed->hasKey(u"DRIVER") && dataSourceName && add(u"DSN", dataSourceName, strLenW(dataSourceName)))
        return 1;
    XuMemoryBuffer user, secret;
    // A user ID that cannot be revealed is simply left out, while a failed append fails the whole
    // build. The password below follows the same rule.
    if (userId && userId->length && !revealUserId(&user) && user.plainText() &&
        add(u"UID", user.plainText(), user.length))
        return 1;
    if (password && password->length && !revealPassword(&secret) && secret.plainText() &&
        add(u"PWD", secret.plainText(), secret.length))
        return 1;
    return 0;
}

SQLRETURN BaseConnection::driverConnect(SQLHWND window, SQLWCHAR *in, SQLSMALLINT inLength, SQLWCHAR *out,
                                        SQLSMALLINT outSize, SQLSMALLINT *outLength,
                                        SQLUSMALLINT completion) {
    if (enterApi(kApiDriverConnect))
        return exitApi(SQL_ERROR);
    const char16_t *input = reinterpret_cast<const char16_t *>(in);
    XUSIZE_T inputLength = lengthOf(in, inLength);
    if (workarounds & 0xF000) {
        // No link is opened in this mode, so the input itself serves as the completed string.
        writeOut(input ? input : u"", inputLength, out, outSize, outLength);
        return exitApi(SQL_SUCCESS);
    }
    drawConnectKey();
    XuValueParserW *parsed = parseConnectionString(this, input, inputLength);
    if (!parsed) {
        physicalDisconnect();
        return exitApi(SQL_ERROR);
    }
    // Deletes the parser on each of the returns below, so none of them has to do it.
    struct Owner {
        XuValueParserW *p;
        ~Owner() { delete p; }
    } owner{parsed};

    // This form only saves a data source. It has to be settled before a name is resolved or a
    // connection is attempted.
    if (parsed->hasKey(u"SAVEFILE") && parsed->hasKey(u"DRIVER"))
        return exitApi(saveFileThroughSetup(window, parsed, out, outSize, outLength));

    int hasDsn = parsed->hasKey(u"DSN"), hasDriver = parsed->hasKey(u"DRIVER");
    int failed = 0;
    // A string with DRIVER and no DSN names its driver directly and needs no data source. With
    // neither keyword, a null name of length 0 is passed on for resolving.
    if (hasDsn || !hasDriver) {
        const char16_t *dsn = valueOf(parsed, u"DSN");
        failed = resolveDataSourceName(dsn, dsn ? SQL_NTS : 0);
    }
    SQLUSMALLINT effective = driverCompatibility == 1 ? SQLUSMALLINT(SQL_DRIVER_NOPROMPT) : completion;
    int cancelled = 0;
    if (!failed && promptBeforeConnectW(window, effective, &cancelled, parsed))
        failed = 1;
    // Cancelling the prompt is not an error: the application gets SQL_NO_DATA, after the state
    // gathered so far has been dropped.
    if (!failed && cancelled) {
        physicalDisconnect();
        return exitApi(SQL_NO_DATA);
    }
    char16_t *servers = nullptr;
    uint64_t retryCount = 0, retryDelay = 0;
    int loadBalancing = 0;
    failed = failed || loadConnectionOptions(input, SQLINTEGER(inputLength), parsed, 1) ||
             readConnectOptionsW(parsed) ||
             readAlternateServerOptions(parsed, &servers, &retryCount, &retryDelay, &loadBalancing);
    if (!failed) {
        warnUnrecognizedAttributes(parsed);
        // Worked out again from the value driverCompatibility has now that the options have been
        // read. The first calculation served only the prompt.
        effective = driverCompatibility == 1 ? SQLUSMALLINT(SQL_DRIVER_NOPROMPT) : completion;
        failed = connectWithAlternateServers(servers, retryCount, retryDelay, loadBalancing, input,
                                             SQLINTEGER(inputLength), window, effective, parsed);
    }
    ramFree(servers);
    if (failed) {
        physicalDisconnect();
        return exitApi(SQL_ERROR);
    }
    // The connect step can end without an error and still leave no connection. That is reported as
    // SQL_NO_DATA, like a cancelled prompt.
    if (!isConnected()) {
        physicalDisconnect();
        return exitApi(SQL_NO_DATA);
    }

    // The completed string: DSN, the credentials under the names the application used.
    if (dataSourceName && !hasDriver)
        failed = parsed->setValue(u"DSN", dataSourceName, nullptr);
    if (!failed && userId && userId->length) {
        // An application that wrote LOGONID=ann gets LOGONID back. UID is used when it was present
        // or when neither name was. The password is handled alike with PWD and PASSWORD.
        const char16_t *name = !parsed->hasKey(u"UID") && parsed->hasKey(u"LOGONID") ? u"LOGONID" : u"UID";
        failed = parsed->setProtectedValue(name, *userId, nullptr);
    }
    if (!failed && password && password->length) {
        const char16_t *name = !parsed->hasKey(u"PWD") && parsed->hasKey(u"PASSWORD") ? u"PASSWORD" : u"PWD";
        failed = parsed->setProtectedValue(name, *password, nullptr);
    }
    if (!failed && (workarounds2 & 0x20) && !parsed->hasKey(u"DSN") && password && password->length)
        failed = parsed->setValue(u"DSN", u"DEFAULT", nullptr);
    XuStringWEx completed;
    if (!failed) {
        ConnectKey key(this);
        // Up to here the credentials went into the parser in protected form; this is the step that
        // turns them into plain text for the application.
        failed = parsed->toTextRevealed(completed, key.bytes(), u';');
    }
    if (failed) {
        physicalDisconnect();
        return exitApi(SQL_ERROR);
    }
    if (failoverMode && shell) {
        ConnectKey key(this);
        if (!shell->reconnectString)
            shell->reconnectString = new XuMemoryBuffer;
        if (shell->reconnectString)
            shell->reconnectString->storeEncrypted(completed.text ? completed.text : u"",
                                                   int64_t(completed.length), key.bytes());
    }
    writeOut(completed.text ? completed.text : u"", completed.length, out, outSize, outLength);
    return exitApi(SQL_SUCCESS);
}

SQLRETURN BaseConnection::browseConnect(SQLWCHAR *in, SQLSMALLINT inLength, SQLWCHAR *out,
                                        SQLSMALLINT outSize, SQLSMALLINT *outLength) {
    if (enterApi(kApiBrowseConnect))
        return exitApi(SQL_ERROR);
    // One browse level: host, port, user ID and password, each from this call, an earlier call
    // of the same browse or the data source.
    const char16_t *input = reinterpret_cast<const char16_t *>(in);
    XUSIZE_T inputLength = lengthOf(in, inLength);
    auto *kept = static_cast<BrowseText *>(auxiliary);
    // A browse is new when the idle flag is set or no earlier text is kept. Only then is a new key
    // drawn: doing so in the middle of a browse would make the kept text unreadable.
    int fresh = (flags1 & kBrowseIdle) || !kept;
    if (fresh) {
        delete auxiliary;
        auxiliary = kept = nullptr;
        drawConnectKey();
    }
    XuStringWEx combined;
    int failed = combined.allocate(inputLength + 64) || (inputLength && combined.append(input, inputLength));
    if (!failed && kept) {
        // This call's pairs come first, so that they win over the earlier ones.
        XuMemoryBuffer earlier;
        ConnectKey key(this);
        failed = earlier.decryptFrom(kept->text, key.bytes());
        if (!failed && earlier.plainText() && earlier.length)
            failed = combined.appendChar(u';') || combined.append(earlier.plainText(), earlier.length);
    }
    XuValueParserW *parsed = failed ? nullptr : parseConnectionString(this, combined.text, combined.length);
    if (!parsed) {
        physicalDisconnect();
        return exitApi(SQL_ERROR);
    }
    struct Owner {
        XuValueParserW *p;
        ~Owner() { delete p; }
    } owner{parsed};
    const char16_t *dsn = valueOf(parsed, u"DSN");
    failed = resolveDataSourceName(dsn, dsn ? SQL_NTS : 0) ||
             loadConnectionOptions(combined.text, SQLINTEGER(combined.length), parsed, 1);
    if (!failed) {
        char16_t *host = nullptr, *port = nullptr;
        failed = getOptionValue(parsed, u"Host", u"HostName", nullptr, &host, nullptr, 0) ||
                 getOptionValue(parsed, u"Port", u"PortNumber", nullptr, &port, nullptr, 0);
        // Host and port are looked up through the parser and the data source, while the
        // credentials are judged by what the connection holds by now. A present but empty value
        // counts as missing.
        int missingHost = !host || !host[0], missingPort = !port || !port[0];
        int missingUser = !userId || !userId->length, missingPassword = !password || !password->length;
        ramFree(host);
        ramFree(port);
        if (!failed && (missingHost || missingPort || missingUser || missingPassword)) {
            XuStringW result;
            // The four prompts take 16, 18, 14 and 15 characters, 63 together, so 64 is enough for
            // all of them. If just the port is missing, the application receives
            // Port:PortNumber=?;
            if (result.allocate(64) || (missingHost && result.append(u"Host:HostName=?;", 16)) ||
                (missingPort && result.append(u"Port:PortNumber=?;", 18)) ||
                (missingUser && result.append(u"UID:LogonID=?;", 14)) ||
                (missingPassword && result.append(u"PWD:Password=?;", 15))) {
                physicalDisconnect();
                return exitApi(SQL_ERROR);
            }
            // The accumulated string stays protected until the browse ends.
            if (!kept)
                auxiliary = kept = new BrowseText;
            ConnectKey key(this);
            if (!kept || kept->text.storeEncrypted(combined.text, int64_t(combined.length), key.bytes())) {
                physicalDisconnect();
                return exitApi(SQL_ERROR);
            }
            // Clearing the flag makes the next call continue this browse. The text has to be
            // stored before this, since that call will decipher it.
            flags1 &= ~kBrowseIdle;
            writeOut(result.text, result.length, out, outSize, outLength);
            return exitApi(SQL_NEED_DATA);
        }
    }
    if (!failed)
        failed = readConnectOptionsW(parsed) || physicalConnect();
    if (!failed) {
        XuStringWEx completed;
        failed = buildOutConnectionString(&completed, parsed);
        if (!failed) {
            delete auxiliary;
            auxiliary = nullptr;
            // Setting the idle flag ends the browse, so a later call starts afresh with a new key.
            flags1 |= kConnected | kBrowseIdle;
            writeOut(completed.text ? completed.text : u"", completed.length, out, outSize, outLength);
            return exitApi(SQL_SUCCESS);
        }
    }
    delete auxiliary;
    auxiliary = nullptr;
    physicalDisconnect();
    return exitApi(SQL_ERROR);
}
