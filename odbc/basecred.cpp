/*
 * Keeps a connection's user ID, password and store passwords encrypted in memory, and reveals them
 * only for the step that needs the plain text. The cipher key is not stored: it is derived on
 * demand from the letters in connectKey, so a stored secret is readable only while those letters
 * stay the same, and drawing new ones means encrypting the held secrets again. The reconnect
 * string follows the same scheme under separate letters kept in the shell. The file also loads the
 * ODBC translation library and runs data through its two entry points, which must be loaded before
 * translation has any effect.
 */
#include "basecred.h"

#include "baseconn.h"
#include "basecopt.h"
#include "bos.h"
#include "xumemory.h"
#include "xumemorybuffer.h"
#include "xutextw.h"
#include "xuvaluep.h"

#include <cerrno>
#include <sys/random.h>

namespace {

// The first is posted as an error code by itself; the three messages are posted together with
// kErrGeneral.
enum : uint16_t {
    kErrTranslationLibrary = 112,
    kMsgTranslationText = 6024,
    kMsgTranslationLength = 6025,
    kMsgTranslationFailed = 6026,
};

// The key of the moment, wiped when it goes out of scope.
class ScopedKey {
public:
    // The first use on a connection draws the letters. drawConnectKey may itself construct a
    // ScopedKey, which does not recurse because the letters are set by then.
    explicit ScopedKey(BaseConnection *c) {
        if (!c->connectKey[0])
            c->drawConnectKey();
        deriveConnectKey(c->connectKey, key);
    }
    ~ScopedKey() { wipeBytes(key, sizeof key); }
    const char *bytes() const { return key; }

private:
    char key[8];
};

// Length in characters under the ODBC convention: SQL_NTS means count up to the terminator, while
// a null text or any other negative length counts as empty.
XUSIZE_T lengthOf(const char16_t *text, SQLINTEGER length) {
    if (!text)
        return 0;
    if (length == SQL_NTS)
        return strLenW(text);
    return length < 0 ? 0 : XUSIZE_T(length);
}

// Creates the buffer on first use. An empty text clears it without needing a key, so after a
// return of 0 *buffer is not null and callers may read its length.
int storeSecret(BaseConnection *c, XuMemoryBuffer **buffer, const char16_t *text, XUSIZE_T n) {
    if (!*buffer) {
        *buffer = new XuMemoryBuffer;
        if (!*buffer)
            return 1;
    }
    if (n == 0) {
        (*buffer)->clear();
        return 0;
    }
    ScopedKey key(c);
    return (*buffer)->storeEncrypted(text, int64_t(n), key.bytes());
}

} // namespace

// Each pair of letters gives one key byte from their low four bits, and the top bit is flipped
// when the low seven bits hold an even number of ones. For 'A' (0x41) and 'B' (0x42) that is 0x12,
// which has two ones, so the byte becomes 0x92.
void deriveConnectKey(const char letters[16], char key[8]) {
    for (int i = 0; i < 8; ++i) {
        unsigned b = (unsigned(letters[2 * i]) & 15u) * 16u + (unsigned(letters[2 * i + 1]) & 15u);
        if ((__builtin_popcount(b & 0x7Fu) & 1) == 0)
            b = (b - 128u) & 0xFFu;
        key[i] = char(b);
    }
}

void drawKeyLetters(char letters[17]) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    unsigned char pool[64];
    int filled = 0;
    // Repeats because dropped bytes or a short read can leave fewer than 16 letters after one
    // pass.
    while (filled < 16) {
        ssize_t got = getrandom(pool, sizeof pool, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // No system source: a per-process generator still keeps rand() untouched.
            static uint64_t state = uint64_t(reinterpret_cast<uintptr_t>(&state)) ^ 0x9E3779B97F4A7C15ull;
            for (unsigned char &b : pool) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                b = (unsigned char)(state >> 24);
            }
            got = sizeof pool;
        }
        // 208 = 4 * 52: bytes above it are dropped so every letter is equally likely.
        for (ssize_t i = 0; i < got && filled < 16; ++i) {
            // Byte 57 gives 57 % 52 = 5, the letter F; byte 210 is skipped.
            if (pool[i] < 208)
                letters[filled++] = kAlphabet[pool[i] % 52];
        }
    }
    wipeBytes(pool, sizeof pool);
    // The terminator makes the letters a string. None of them is zero, which is why a zero first
    // letter can mean that no key has been drawn yet.
    letters[16] = 0;
}

// Looks in the connection string, then the DSN's ODBC.INI section, then the default, and stores
// the result encrypted. When nothing is found the buffer ends up empty, the source is
// kOptionNowhere and the call still succeeds.
int getSecretOption(BaseConnection *c, XuValueParserW *parsed, const char16_t *shortName,
                    const char16_t *longName, const char16_t *defaultText, XuMemoryBuffer **buffer,
                    uint16_t *source, int dropOneBlank) {
    if (source)
        *source = kOptionNowhere;
    const char16_t *text = nullptr;
    XUSIZE_T n = 0;
    uint16_t from = kOptionNowhere;
    XuMemoryBuffer copy, plain;
    char16_t *ini = nullptr;
    int skipIni = 0;
    int rc = 0;
    if (parsed) {
        int32_t found = 0;
        int failed = shortName ? parsed->getProtectedEither(shortName, longName, found, copy)
                               : parsed->getProtectedValue(XuSubStringW(longName), found, copy);
        if (failed)
            return 1;
        // A keyword present with an empty value counts as found, so it overrides ODBC.INI and the
        // default.
        if (found) {
            // The parsed value has to be encrypted under the current letters: drawConnectKey
            // carries over only the secrets held by the connection, not those in a parser.
            ScopedKey key(c);
            if (plain.decryptFrom(copy, key.bytes()))
                return 1;
            text = plain.plainText();
            n = plain.length;
            from = kOptionFromString;
        } else {
            skipIni = parsed->hasKey(u"DRIVER");
        }
    }
    if (from == kOptionNowhere && !skipIni && c->dataSourceName && c->dataSourceName[0]) {
        int large = 0;
        ini = readIniOption(c->dataSourceName, longName, 1, &large);
        if (!ini)
            return 1;
        // Unlike the connection string, an empty ODBC.INI value counts as missing and lets the
        // default apply.
        if (ini[0]) {
            text = ini;
            n = strLenW(ini);
            from = kOptionFromIni;
        }
    }
    if (from == kOptionNowhere && defaultText) {
        text = defaultText;
        n = strLenW(defaultText);
        from = kOptionFromDefault;
    }
    // Only one leading blank goes: two blanks and "ab" (n = 4) become one blank and "ab" (n = 3).
    if (dropOneBlank && n && text[0] == u' ') {
        ++text;
        --n;
    }
    rc = storeSecret(c, buffer, text, n);
    // text may point into ini, so the wipe and release must wait until the secret is stored.
    if (ini) {
        wipeBytes(ini, strLenW(ini) * sizeof(char16_t));
        ramFree(ini);
    }
    if (source)
        *source = from;
    return rc;
}

// A missing or empty secret succeeds with an empty plain buffer and needs no key.
int revealSecret(BaseConnection *c, const XuMemoryBuffer *secret, XuMemoryBuffer *plain) {
    if (!secret || !secret->length) {
        if (plain->allocatePlain(0))
            return 1;
        return 0;
    }
    ScopedKey key(c);
    return plain->decryptFrom(*secret, key.bytes());
}

// --- BaseConnection ---------------------------------------------------------------------------

void BaseConnection::drawConnectKey() {
    // The secrets follow the new key: reveal them under the old letters, store under the new.
    XuMemoryBuffer *held[] = {userId, password, trustStorePassword, keyStorePassword, keyPassword};
    XuMemoryBuffer plain[5];
    int had = connectKey[0] != 0;
    // Every secret must be revealed before the letters change, hence two loops. One that cannot be
    // revealed is cleared, since the new key could not read it. On the first draw there are no old
    // letters and both loops are skipped.
    for (int i = 0; had && i < 5; ++i) {
        if (held[i] && held[i]->length && revealSecret(this, held[i], &plain[i]))
            held[i]->clear();
    }
    drawKeyLetters(connectKey);
    for (int i = 0; had && i < 5; ++i) {
        if (held[i] && held[i]->length && plain[i].plainText()) {
            ScopedKey key(this);
            if (held[i]->storeEncrypted(plain[i].plainText(), int64_t(plain[i].length), key.bytes()))
                held[i]->clear();
        }
    }
}

// The address of the buffer tells which secret is loaded: only the user ID and password have a
// separate length field to keep in step.
int BaseConnection::getCredentialOption(XuValueParserW *parsed, const char16_t *shortName,
                                        const char16_t *longName, const char16_t *defaultText,
                                        XuMemoryBuffer **buffer, uint16_t *source) {
    int rc = getSecretOption(this, parsed, shortName, longName, defaultText, buffer, source, 0);
    if (rc == 0 && buffer == &userId)
        userIdLength = int64_t(userId->length);
    if (rc == 0 && buffer == &password)
        passwordLength = int64_t(password->length);
    return rc;
}

// The length changes only after the text is stored. A null text clears the user ID.
int BaseConnection::setUserId(const char16_t *text, SQLINTEGER length) {
    XUSIZE_T n = lengthOf(text, length);
    if (storeSecret(this, &userId, text, n))
        return 1;
    userIdLength = int64_t(n);
    return 0;
}

int BaseConnection::setPassword(const char16_t *text, SQLINTEGER length) {
    XUSIZE_T n = lengthOf(text, length);
    if (storeSecret(this, &password, text, n))
        return 1;
    passwordLength = int64_t(n);
    return 0;
}

int BaseConnection::revealUserId(XuMemoryBuffer *plain) { return revealSecret(this, userId, plain); }

int BaseConnection::revealPassword(XuMemoryBuffer *plain) { return revealSecret(this, password, plain); }

// The old library goes first, so a null or empty name just unloads, and a failed load leaves no
// translation active.
int BaseConnection::loadTranslationLibrary(const char16_t *name) {
    unloadTranslationLibrary();
    if (!name || !name[0])
        return 0;
    BosModule module = bosLoadLibraryW(name, 0);
    void *toDriver = module ? bosLibraryEntry(module, "SQLDataSourceToDriver") : nullptr;
    void *toDataSource = module ? bosLibraryEntry(module, "SQLDriverToDataSource") : nullptr;
    if (!module || !toDriver || !toDataSource) {
        bosFreeLibrary(module);
        postErrorCode(kErrTranslationLibrary);
        return 1;
    }
    // The fields are set only once the module and both entries are found, so one entry is never
    // active without the other.
    translationLibrary = module;
    translateToDriver = toDriver;
    translateToDataSource = toDataSource;
    return 0;
}

// The entry pointers lead into the unloaded module, so they are cleared with it; translate then
// leaves data as it is.
void BaseConnection::unloadTranslationLibrary() {
    bosFreeLibrary(translationLibrary);
    translationLibrary = nullptr;
    translateToDriver = nullptr;
    translateToDataSource = nullptr;
}

namespace {

int translate(void *entry, uint64_t option, SQLSMALLINT sqlType, void *data, int64_t length) {
    if (!entry)
        return 0;
    // The translator takes 32-bit lengths, so larger ones are refused before the casts below.
    if (length < 0 || length > INT32_MAX) {
        postErrorCode(kErrInvalidLength);
        return 1;
    }
    unsigned char message[512];
    message[0] = 0;
    int16_t messageLength = 0;
    int32_t outLength = int32_t(length);
    auto fn = reinterpret_cast<BaseTranslateFn>(entry);
    // Input and output are the same buffer, so the translation happens in place and has no room to
    // grow.
    int ok = fn(uint32_t(option), sqlType, data, int32_t(length), data, int32_t(length), &outLength, message,
                int16_t(sizeof message), &messageLength);
    // A message fails the call even when the translator reports success. A length of 600 is cut to
    // 511, which leaves the last byte for the terminator.
    if (messageLength > 0) {
        if (messageLength >= int16_t(sizeof message))
            messageLength = int16_t(sizeof message - 1);
        message[messageLength] = 0;
        postErrorCodeMessage(kErrGeneral, kMsgTranslationText)->addText(reinterpret_cast<char *>(message));
        return 1;
    }
    // A translator that reports failure without a text still fails the call.
    if (!ok) {
        postErrorCodeMessage(kErrGeneral, kMsgTranslationFailed);
        return 1;
    }
    // The caller passes the length by value and could not learn of a new one, so a changed length
    // is an error.
    if (outLength != int32_t(length)) {
        postErrorCodeMessage(kErrGeneral, kMsgTranslationLength);
        return 1;
    }
    return 0;
}

} // namespace

int BaseConnection::translateDataSourceToDriver(SQLSMALLINT sqlType, void *data, int64_t length) {
    return translate(translateToDriver, translationOption, sqlType, data, length);
}

int BaseConnection::translateDriverToDataSource(SQLSMALLINT sqlType, void *data, int64_t length) {
    return translate(translateToDataSource, translationOption, sqlType, data, length);
}

// Builds a text from the DSN, user ID and password and leaves it encrypted in the shell. Without a
// shell there is nothing to do.
int storeReconnectString(BaseConnection *c) {
    BaseStubConnection *shell = c->shell;
    if (!shell)
        return 0;
    XuMemoryBuffer uid, pwd;
    // Both secrets are revealed before the shell gets new letters, so a failure here leaves its
    // key and stored string matching.
    if (c->revealUserId(&uid) || c->revealPassword(&pwd))
        return 1;
    char key[8];
    drawKeyLetters(shell->stubKey);
    deriveConnectKey(shell->stubKey, key);
    int rc = 1;
    {
        XuValueParserW writer(XuSubStringW(u"", 0), u';', u"reconnect", 0);
        XuMemoryBuffer user, secret;
        XuStringWEx text;
        const char16_t *dsn = c->dataSourceName ? c->dataSourceName : u"";
        // The chain stops at the first failure with rc still 1. The values go into the writer
        // under the shell's key, so toTextRevealed must be given that same key.
        if (!writer.setValue(u"DSN", dsn, nullptr) &&
            !user.storeEncrypted(uid.plainText() ? uid.plainText() : u"", int64_t(uid.length), key) &&
            !writer.setProtectedValue(u"UID", user, nullptr) &&
            !secret.storeEncrypted(pwd.plainText() ? pwd.plainText() : u"", int64_t(pwd.length), key) &&
            !writer.setProtectedValue(u"PWD", secret, nullptr) && !writer.toTextRevealed(text, key, u';')) {
            if (!shell->reconnectString)
                shell->reconnectString = new XuMemoryBuffer;
            rc = !shell->reconnectString || shell->reconnectString->storeEncrypted(
                                                text.text ? text.text : u"", int64_t(text.length), key);
        }
    }
    wipeBytes(key, sizeof key);
    return rc;
}

// Needs only the shell, whose letters must be the ones storeReconnectString drew for this string.
// With nothing stored the result is an empty buffer.
int revealReconnectString(BaseStubConnection *shell, XuMemoryBuffer *plain) {
    if (!shell->reconnectString || !shell->reconnectString->length)
        return plain->allocatePlain(0);
    char key[8];
    deriveConnectKey(shell->stubKey, key);
    int rc = plain->decryptFrom(*shell->reconnectString, key);
    wipeBytes(key, sizeof key);
    return rc;
}
