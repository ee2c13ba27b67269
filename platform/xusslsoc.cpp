/*
 * Runs TLS over a TCP connection through OpenSSL entries looked up at run time. createContext()
 * loads both libraries and makes the context; handshake() applies the key and trust stores, opens
 * the session on fd_ and checks the certificate; send() and receive() then move data through
 * session_. OpenSSL's callbacks find the transport through tActive, and the read callback leaves
 * its outcome in lastWait_ for the caller to judge. Handshake, reads and writes start from an
 * emptied OpenSSL error queue. close() shuts the session down before the socket goes.
 */
#include "xusslsoc.h"

#include "bosdiag.h"
#include "xuerror.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>

namespace {

// The OpenSSL 1.0-series entries, each under its OpenSSL 3 name: the client methods became
// TLS_client_method, SSL_library_init and SSL_load_error_strings OPENSSL_init_ssl,
// SSL_get_peer_certificate SSL_get1_peer_certificate, sk_num and sk_value OPENSSL_sk_*,
// ASN1_STRING_data ASN1_STRING_get0_data, OPENSSL_add_all_algorithms_conf OPENSSL_init_crypto.
// SSLv2_client_method and SSLv3_client_method have no successor (their selectors fail), nor
// has EVP_cleanup (a no-op since 1.1). SSL_CTX_set_options became a function of its own, and
// the BIO callback, store-context and PKCS#12 entries replace direct access to structures.
const CallMapperEntry kSslEntries[] = {
    {"SSL_connect", SSLE_connect},
    {"SSL_CIPHER_get_name", SSLE_CIPHER_get_name},
    {"SSL_CTX_check_private_key", SSLE_CTX_check_private_key},
    {"SSL_CTX_ctrl", SSLE_CTX_ctrl},
    {"SSL_CTX_free", SSLE_CTX_free},
    {"SSL_CTX_load_verify_locations", SSLE_CTX_load_verify_locations},
    {"SSL_CTX_new", SSLE_CTX_new},
    {"SSL_CTX_set_cert_store", SSLE_CTX_set_cert_store},
    {"SSL_CTX_set_cipher_list", SSLE_CTX_set_cipher_list},
    {"SSL_CTX_set_default_passwd_cb", SSLE_CTX_set_default_passwd_cb},
    {"SSL_CTX_set_default_passwd_cb_userdata", SSLE_CTX_set_default_passwd_cb_userdata},
    {"SSL_CTX_set_default_verify_paths", SSLE_CTX_set_default_verify_paths},
    {"SSL_CTX_set_verify", SSLE_CTX_set_verify},
    {"SSL_CTX_set_verify_depth", SSLE_CTX_set_verify_depth},
    {"SSL_CTX_use_certificate", SSLE_CTX_use_certificate},
    {"SSL_CTX_use_certificate_file", SSLE_CTX_use_certificate_file},
    {"SSL_CTX_use_certificate_chain_file", SSLE_CTX_use_certificate_chain_file},
    {"SSL_CTX_use_PrivateKey", SSLE_CTX_use_PrivateKey},
    {"SSL_CTX_use_PrivateKey_file", SSLE_CTX_use_PrivateKey_file},
    {"SSL_free", SSLE_free},
    {"SSL_get_current_cipher", SSLE_get_current_cipher},
    {"SSL_get_error", SSLE_get_error},
    {"SSL_get_ex_data", SSLE_get_ex_data},
    {"SSL_get1_peer_certificate", SSLE_get_peer_certificate},
    {"SSL_get_rbio", SSLE_get_rbio},
    {"SSL_get_verify_result", SSLE_get_verify_result},
    {"SSL_get_version", SSLE_get_version},
    {"OPENSSL_init_ssl", SSLE_library_init},
    {"SSL_new", SSLE_new},
    {"SSL_read", SSLE_read},
    {"SSL_set_bio", SSLE_set_bio},
    {"SSL_set_ex_data", SSLE_set_ex_data},
    {"SSL_set_fd", SSLE_set_fd},
    {"SSL_shutdown", SSLE_shutdown},
    {"SSL_write", SSLE_write},
    {"TLS_client_method", SSLE_client_method},
    {"SSL_CTX_set_options", SSLE_CTX_set_options},
    {"SSL_CTX_get_cert_store", SSLE_CTX_get_cert_store},
    {"SSL_pending", SSLE_pending},
};
// A missing or surplus row stops the build here. Only the number of rows is compared, so a row
// entered twice in place of another still passes.
static_assert(sizeof kSslEntries / sizeof kSslEntries[0] == SSLE_COUNT);

const CallMapperEntry kCryptoEntries[] = {
    {"ASN1_STRING_get0_data", CRYE_ASN1_STRING_data},
    {"ASN1_STRING_length", CRYE_ASN1_STRING_length},
    {"BIO_ctrl", CRYE_BIO_ctrl},
    {"BIO_free", CRYE_BIO_free},
    {"BIO_new", CRYE_BIO_new},
    {"BIO_s_datagram", CRYE_BIO_s_datagram},
    {"BIO_s_file", CRYE_BIO_s_file},
    {"CRYPTO_free", CRYE_CRYPTO_free},
    {"d2i_PKCS12_bio", CRYE_d2i_PKCS12_bio},
    {"d2i_PKCS8PrivateKey_bio", CRYE_d2i_PKCS8PrivateKey_bio},
    {"ERR_error_string_n", CRYE_ERR_error_string_n},
    {"ERR_get_error", CRYE_ERR_get_error},
    {"ERR_peek_error", CRYE_ERR_peek_error},
    {"ERR_print_errors_fp", CRYE_ERR_print_errors_fp},
    {"EVP_PKEY_free", CRYE_EVP_PKEY_free},
    {"EVP_PKEY_new", CRYE_EVP_PKEY_new},
    {"OBJ_nid2sn", CRYE_OBJ_nid2sn},
    {"OBJ_obj2nid", CRYE_OBJ_obj2nid},
    {"OPENSSL_init_crypto", CRYE_init_crypto},
    {"PEM_read_bio_PrivateKey", CRYE_PEM_read_bio_PrivateKey},
    {"PEM_read_bio_X509_AUX", CRYE_PEM_read_bio_X509_AUX},
    {"PEM_read_PrivateKey", CRYE_PEM_read_PrivateKey},
    {"PKCS12_parse", CRYE_PKCS12_parse},
    {"RAND_load_file", CRYE_RAND_load_file},
    {"RAND_poll", CRYE_RAND_poll},
    {"OPENSSL_sk_num", CRYE_sk_num},
    {"OPENSSL_sk_value", CRYE_sk_value},
    {"X509V3_EXT_get", CRYE_X509V3_EXT_get},
    {"X509_EXTENSION_get_object", CRYE_X509_EXTENSION_get_object},
    {"X509_free", CRYE_X509_free},
    {"X509_get_ext", CRYE_X509_get_ext},
    {"X509_get_ext_count", CRYE_X509_get_ext_count},
    {"X509_get_subject_name", CRYE_X509_get_subject_name},
    {"X509_NAME_ENTRY_get_data", CRYE_X509_NAME_ENTRY_get_data},
    {"X509_NAME_get_entry", CRYE_X509_NAME_get_entry},
    {"X509_NAME_get_index_by_NID", CRYE_X509_NAME_get_index_by_NID},
    {"X509_new", CRYE_X509_new},
    {"X509_STORE_add_cert", CRYE_X509_STORE_add_cert},
    {"X509_STORE_free", CRYE_X509_STORE_free},
    {"X509_STORE_new", CRYE_X509_STORE_new},
    {"X509_STORE_set_flags", CRYE_X509_STORE_set_flags},
    {"X509_check_host", CRYE_X509_check_host},
    {"X509_STORE_CTX_get_ex_data", CRYE_X509_STORE_CTX_get_ex_data},
    {"X509_STORE_CTX_get_error", CRYE_X509_STORE_CTX_get_error},
    {"BIO_set_callback_ex", CRYE_BIO_set_callback_ex},
    {"BIO_set_callback_arg", CRYE_BIO_set_callback_arg},
    {"OPENSSL_sk_free", CRYE_sk_free},
    {"PKCS12_free", CRYE_PKCS12_free},
    {"BIO_meth_new", CRYE_BIO_meth_new},
    {"BIO_meth_free", CRYE_BIO_meth_free},
    {"BIO_meth_set_write", CRYE_BIO_meth_set_write},
    {"BIO_meth_set_read", CRYE_BIO_meth_set_read},
    {"BIO_meth_set_ctrl", CRYE_BIO_meth_set_ctrl},
    {"BIO_set_data", CRYE_BIO_set_data},
    {"BIO_get_data", CRYE_BIO_get_data},
    {"BIO_set_init", CRYE_BIO_set_init},
    {"X509_check_ip_asc", CRYE_X509_check_ip_asc},
};
static_assert(sizeof kCryptoEntries / sizeof kCryptoEntries[0] == CRYE_COUNT);

const CallMapperTable kSslTable{kSslEntries, SSLE_COUNT};
const CallMapperTable kCryptoTable{kCryptoEntries, CRYE_COUNT};

// OpenSSL's constants, as its headers define them.
constexpr int kFiletypePem = 1;
constexpr int kFiletypeAsn1 = 2;
constexpr int kVerifyPeer = 1;
constexpr int kErrorSyscall = 5;
constexpr int kErrorZeroReturn = 6;
constexpr int kBioCbRead = 0x02;
constexpr int kBioCSetFilename = 108;
constexpr long kBioCloseRead = 0x01 | 0x02;
constexpr int kCtrlSetMinProto = 123;
constexpr int kCtrlSetMaxProto = 124;
constexpr long kTls1Version = 0x0301;
constexpr unsigned kCheckAlwaysSubject = 0x1;
constexpr unsigned kCheckNoWildcards = 0x2;
constexpr uint64_t kInitSslStrings = 0x00200000 | 0x00000002;
constexpr uint64_t kInitAlgorithmsConf = 0x04 | 0x08 | 0x40;
constexpr long kVerifyKeyUsageNoCertSign = 32;
constexpr long kVerifyApplication = 50;
constexpr long kVerifyInvalidCa = 79;
constexpr int kSslExTransport = 0;
// Upper bound of one read or write call; it also keeps a 64-bit size within the int that SSL_read
// and SSL_write take.
constexpr int kPiece = 16300;

using PasswordCb = int (*)(char *, int, int, void *);
using VerifyCb = int (*)(int, void *);
using BioCbEx = long (*)(void *, int, const char *, size_t, int, long, int, size_t *);

// The transport whose TLS call runs on this thread: OpenSSL's callbacks reach it through this.
thread_local XuSSLSock *tActive = nullptr;

// Puts the previous transport back instead of clearing the pointer, so a nested call on another
// transport hands the thread back to the outer one. OpenSSL runs the callbacks on the thread that
// made the call, which is why a thread-local is enough.
class ActiveScope {
public:
    explicit ActiveScope(XuSSLSock *t) : previous_(tActive) { tActive = t; }
    ~ActiveScope() { tActive = previous_; }

private:
    XuSSLSock *previous_;
};

// OpenSSL writes to the socket without MSG_NOSIGNAL: a peer that went away must not raise
// SIGPIPE in the application, so it is held back for the call and a raised one discarded.
class SigPipeBlock {
public:
    // A SIGPIPE that was pending before the block belongs to the application, so it is noted here
    // and left alone by the destructor.
    SigPipeBlock() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
    }
    // The raised signal is taken off while it is still blocked, and only then does the old mask
    // return; the other way round it would be delivered. The zero time-out makes sigtimedwait()
    // return at once when nothing is pending.
    ~SigPipeBlock() {
        if (!wasPending_) {
            timespec zero{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &zero) > 0) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }

private:
    sigset_t pipe_, saved_;
    bool wasPending_;
};

// Returns the length without the NUL. A password that does not fit is cut to size - 1 characters:
// with size 5, "secret" becomes "secr" and 4 is returned.
int passwordCallback(char *buffer, int size, int, void *userData) {
    if (size <= 0)
        return 0;
    const char *password = static_cast<const char *>(userData);
    if (!password) {
        buffer[0] = 0;
        return 0;
    }
    size_t n = std::strlen(password);
    if (n > size_t(size - 1))
        n = size_t(size - 1);
    std::memcpy(buffer, password, n);
    buffer[n] = 0;
    return int(n);
}

// A certificate that OpenSSL accepted passes as it is; a failed one is put to the active
// transport. With no active transport the failure stands.
int verifyCallback(int ok, void *storeContext) {
    if (ok)
        return 1;
    return tActive ? tActive->verifyCertificate(ok, storeContext) : 0;
}

// OpenSSL calls this before and after a BIO operation. Before it, a result of 0 or less stops the
// operation; after it, the result replaces the operation's own, so ret must be handed back when
// there is nothing to decide.
long readWaitCallback(void *, int oper, const char *, size_t, int, long, int ret, size_t *) {
    return tActive ? tActive->readWait(oper, ret) : ret;
}

// A null text is a valid setting and gives null without raising failed. The flag is set but never
// cleared here, so a caller can share one flag between several copies and test it once.
char *duplicate(const char *text, int *failed) {
    if (!text)
        return nullptr;
    size_t n = std::strlen(text);
    char *copy = static_cast<char *>(bosAlloc(n + 1));
    if (!copy) {
        *failed = 1;
        return nullptr;
    }
    std::memcpy(copy, text, n + 1);
    return copy;
}

// A secret is overwritten before its block is given back. explicit_bzero() is needed because the
// compiler may drop a plain memset() on memory that is about to be freed.
void freeText(char *&text, bool secret) {
    if (text && secret)
        explicit_bzero(text, std::strlen(text));
    bosFree(text);
    text = nullptr;
}

} // namespace

XuSSLCallMapper::XuSSLCallMapper() : UtlLibCallMapper(nullptr, &kSslTable) {}

// OPENSSL_init_ssl returns 1 on success, the reverse of this method's 0.
int XuSSLCallMapper::afterLoad() {
    auto init = entryAs<int (*)(uint64_t, const void *)>(SSLE_library_init);
    return init && init(0, nullptr) == 1 ? 0 : 1;
}

XuCryptoCallMapper::XuCryptoCallMapper() : UtlLibCallMapper(nullptr, &kCryptoTable) {}

// The random generator has to be seeded before any TLS key is made, so a failed RAND_poll fails
// this step.
int XuCryptoCallMapper::afterLoad() {
    auto poll = entryAs<int (*)()>(CRYE_RAND_poll);
    if (!poll || poll() == 0)
        return 1;
    auto init = entryAs<int (*)(uint64_t, const void *)>(CRYE_init_crypto);
    if (init)
        init(kInitAlgorithmsConf, nullptr);
    return 0;
}

// Maps an OpenSSL verify result to a driver message, where 0 means that the result is accepted.
// Results 2 to 28 map in order, so 10 gives XU_MSG_TLS_VERIFY_FIRST + 8. The verify callback and
// the check after the handshake both use it, which keeps the two decisions alike for a given mode.
unsigned xuVerifyResultMessage(long result, int validation) {
    if (result == 0)
        return 0;
    if (result >= 2 && result <= 28)
        return unsigned(XU_MSG_TLS_VERIFY_FIRST + (result - 2));
    // A CA without certificate-signing key usage passes only where the mode allows it.
    if (result == kVerifyKeyUsageNoCertSign)
        return validation == 2 ? 0u : unsigned(XU_MSG_TLS_VERIFY_OTHER);
    if (result >= 29 && result <= 31)
        return 0;
    // Gives FIRST + 22, the same message as result 24.
    if (result == kVerifyInvalidCa) // where OpenSSL 3 moved the invalid-CA result
        return XU_MSG_TLS_VERIFY_FIRST + (24 - 2);
    if (result == kVerifyApplication)
        return XU_MSG_TLS_VERIFY_APPLICATION;
    return XU_MSG_TLS_VERIFY_OTHER;
}

XuSSLSock::XuSSLSock() {
    kind_ = XU_SOCK_KIND_SSL;
    std::strcpy(sslName_, kXuDefaultSslLib);
    std::strcpy(cryptoName_, kXuDefaultCryptoLib);
}

// kind_ is set in the body, after the base has copied the plain transport, because XuSock's
// copying constructor takes over the source's kind.
XuSSLSock::XuSSLSock(XuTCPIP &plain, int takeOver) : XuTCPIP(plain, takeOver) {
    kind_ = XU_SOCK_KIND_SSL;
    std::strcpy(sslName_, kXuDefaultSslLib);
    std::strcpy(cryptoName_, kXuDefaultCryptoLib);
}

// The session goes before its context, and both go while ssl_ is still loaded, because the
// functions that free them live in that library. The members ssl_ and crypto_ are destroyed only
// after this body.
XuSSLSock::~XuSSLSock() {
    freeSession();
    if (context_ && ssl_.loaded())
        ssl_.entryAs<void (*)(void *)>(SSLE_CTX_free)(context_);
    context_ = nullptr;
    freeText(trustStorePath_, false);
    freeText(trustStorePassword_, true);
    freeText(keyStorePath_, false);
    freeText(keyStorePassword_, true);
    freeText(keyPassword_, true);
    freeText(hostNameInCert_, false);
}

// Both copies are made before the old values are freed, so a failed allocation returns 1 and
// leaves the old settings whole. A null argument clears its setting.
int XuSSLSock::setTrustStore(const char *path, const char *password) {
    int failed = 0;
    char *p = duplicate(path, &failed);
    char *w = duplicate(password, &failed);
    if (failed) {
        freeText(p, false);
        freeText(w, true);
        return 1;
    }
    freeText(trustStorePath_, false);
    freeText(trustStorePassword_, true);
    trustStorePath_ = p;
    trustStorePassword_ = w;
    return 0;
}

// Replaces all three texts or none, as setTrustStore() does. storePassword opens a PKCS#12 file,
// while keyPassword is what passwordCallback() hands out for an encrypted key file.
int XuSSLSock::setKeyStore(const char *path, const char *storePassword, const char *keyPassword) {
    int failed = 0;
    char *p = duplicate(path, &failed);
    char *s = duplicate(storePassword, &failed);
    char *k = duplicate(keyPassword, &failed);
    if (failed) {
        freeText(p, false);
        freeText(s, true);
        freeText(k, true);
        return 1;
    }
    freeText(keyStorePath_, false);
    freeText(keyStorePassword_, true);
    freeText(keyPassword_, true);
    keyStorePath_ = p;
    keyStorePassword_ = s;
    keyPassword_ = k;
    return 0;
}

// Null is refused and the old name stays. An empty text is accepted, and expectedHostName() then
// falls back to the connected host.
int XuSSLSock::setHostNameInCertificate(const char *text) {
    if (!text)
        return 1;
    int failed = 0;
    char *copy = duplicate(text, &failed);
    if (failed)
        return 1;
    freeText(hostNameInCert_, false);
    hostNameInCert_ = copy;
    return 0;
}

// Has an effect only until the library is loaded, because createContext() passes the name on just
// before load(). Null or empty keeps the current name, and a longer one is cut to
// kCallMapperMaxName characters.
void XuSSLSock::setSSLLibName(const char *name) {
    if (!name || !*name)
        return;
    std::strncpy(sslName_, name, kCallMapperMaxName);
    sslName_[kCallMapperMaxName] = 0;
    ownSslName_ = 1;
}

void XuSSLSock::setCryptoLibName(const char *name) {
    if (!name || !*name)
        return;
    std::strncpy(cryptoName_, name, kCallMapperMaxName);
    cryptoName_[kCallMapperMaxName] = 0;
    ownCryptoName_ = 1;
}

// With always set, the message is posted even while error reporting is off. A null state or a zero
// code leaves that field as postError() made it.
void XuSSLSock::postTls(unsigned message, const char *state, unsigned code, bool always) {
    if (!always && !errorReporting_)
        return;
    XuError *e = postError(uint16_t(message));
    if (state)
        e = e->setSqlState(state);
    if (code)
        e->setInternalCode(uint16_t(code));
}

// Empties the calling thread's OpenSSL error queue. SSL_get_error looks at that queue, so an entry
// left by an earlier call would make a later result look like a protocol failure.
void XuSSLSock::drainErrors() {
    auto get = crypto_.entryAs<unsigned long (*)()>(CRYE_ERR_get_error);
    if (get)
        while (get() != 0) {
        }
}

// Loads each library once but makes a new context at every call, so stores and limits set for an
// earlier connection do not carry over. Failures to load are posted without looking at
// errorReporting_, unlike the protocol and context failures further down.
int32_t XuSSLSock::createContext() {
    // Names are loaded as given (or the system's OpenSSL 3); the current folder is never tried.
    if (!ssl_.loaded()) {
        ssl_.setLibraryName(sslName_);
        if (ssl_.load()) {
            bosPostError(XU_MSG_TLS_LIBRARY).text(sslName_).sqlState("08001").internalCode(XU_CODE_CONNECT);
            return XU_SOCK_ERROR;
        }
    }
    if (!crypto_.loaded()) {
        crypto_.setLibraryName(cryptoName_);
        if (crypto_.load()) {
            bosPostError(XU_MSG_TLS_LIBRARY)
                .text(cryptoName_)
                .sqlState("08001")
                .internalCode(XU_CODE_CONNECT);
            return XU_SOCK_ERROR;
        }
    }
    // These two get a message that names the protocol; a value outside the known range gets the
    // general context message below.
    if (protocol_ == XU_TLS_SSLV2 || protocol_ == XU_TLS_SSLV3) {
        if (errorReporting_)
            bosPostError(XU_MSG_TLS_PROTOCOL)
                .text(protocol_ == XU_TLS_SSLV2 ? "SSLv2" : "SSLv3")
                .sqlState("08001")
                .internalCode(XU_CODE_CONNECT);
        return XU_SOCK_ERROR;
    }
    if (protocol_ < XU_TLS_TLSV1 || protocol_ > XU_TLS_DEFAULT) {
        postTls(XU_MSG_TLS_CONTEXT, "08001", XU_CODE_CONNECT);
        return XU_SOCK_ERROR;
    }
    // One client method serves every accepted setting, since it negotiates the version; a fixed
    // version is forced through the limits set below.
    method_ = ssl_.entryAs<void *(*)()>(SSLE_client_method)();
    if (context_) {
        ssl_.entryAs<void (*)(void *)>(SSLE_CTX_free)(context_);
        context_ = nullptr;
    }
    context_ = method_ ? ssl_.entryAs<void *(*)(void *)>(SSLE_CTX_new)(method_) : nullptr;
    if (!context_) {
        drainErrors();
        postTls(XU_MSG_TLS_CONTEXT, "08001", XU_CODE_CONNECT);
        return XU_SOCK_ERROR;
    }
    // OpenSSL 3 has no SSLv2 to switch off, and the 1.0 bit for it now means something else.
    if (options_)
        ssl_.entryAs<uint64_t (*)(void *, uint64_t)>(SSLE_CTX_set_options)(context_, uint32_t(options_));
    // Equal lower and upper limits leave TLS 1.0 as the only version for this setting.
    if (protocol_ == XU_TLS_TLSV1) {
        auto ctrl = ssl_.entryAs<long (*)(void *, int, long, void *)>(SSLE_CTX_ctrl);
        ctrl(context_, kCtrlSetMinProto, kTls1Version, nullptr);
        ctrl(context_, kCtrlSetMaxProto, kTls1Version, nullptr);
    }
    // Only the function is set here; handshake() supplies the password that it receives as
    // userData.
    ssl_.entryAs<void (*)(void *, PasswordCb)>(SSLE_CTX_set_default_passwd_cb)(context_, passwordCallback);
    return XU_SOCK_OK;
}

namespace {

// A PKCS#12 file's key, certificate and CA certificates; false when it does not read as one.
bool readPkcs12(const UtlLibCallMapper &c, const char *path, const char *password, void **key, void **cert,
                void **cas) {
    *key = *cert = *cas = nullptr;
    void *bio =
        c.entryAs<void *(*)(const void *)>(CRYE_BIO_new)(c.entryAs<const void *(*)()>(CRYE_BIO_s_file)());
    if (!bio)
        return false;
    void *p12 = nullptr;
    if (c.entryAs<long (*)(void *, int, long, void *)>(CRYE_BIO_ctrl)(bio, kBioCSetFilename, kBioCloseRead,
                                                                      const_cast<char *>(path)) > 0)
        p12 = c.entryAs<void *(*)(void *, void **)>(CRYE_d2i_PKCS12_bio)(bio, nullptr);
    // The parsed structure does not need the file any more, so the BIO is freed here for success
    // and failure alike, before p12 is tested.
    c.entryAs<int (*)(void *)>(CRYE_BIO_free)(bio);
    if (!p12)
        return false;
    int ok = c.entryAs<int (*)(void *, const char *, void **, void **, void **)>(CRYE_PKCS12_parse)(
        p12, password ? password : "", key, cert, cas);
    c.entryAs<void (*)(void *)>(CRYE_PKCS12_free)(p12);
    return ok == 1;
}

// Gives up the caller's references. The context and the trust store took their own, so what they
// use lives on. Freeing the stack releases only its array, so the certificates in it have to be
// freed one by one before it.
void freePkcs12Parts(const UtlLibCallMapper &c, void *key, void *cert, void *cas) {
    if (key)
        c.entryAs<void (*)(void *)>(CRYE_EVP_PKEY_free)(key);
    if (cert)
        c.entryAs<void (*)(void *)>(CRYE_X509_free)(cert);
    if (cas) {
        int n = c.entryAs<int (*)(const void *)>(CRYE_sk_num)(cas);
        for (int i = 0; i < n; ++i)
            c.entryAs<void (*)(void *)>(CRYE_X509_free)(
                c.entryAs<void *(*)(const void *, int)>(CRYE_sk_value)(cas, i));
        c.entryAs<void (*)(void *)>(CRYE_sk_free)(cas);
    }
}

} // namespace

// Needs a connected fd_ and a context from createContext(). Stores and verification are set on the
// context before the session is made, because a session takes its settings from the context at
// that moment. An error may leave session_ in place; connect() and startTls() clean up through
// close().
int32_t XuSSLSock::handshake() {
    auto &s = ssl_;
    auto &c = crypto_;
    const char *keyPassword = keyPassword_ && *keyPassword_ ? keyPassword_ : nullptr;
    s.entryAs<void (*)(void *, void *)>(SSLE_CTX_set_default_passwd_cb_userdata)(
        context_, const_cast<char *>(keyPassword));

    if (keyStorePath_ && *keyStorePath_) {
        auto useChain = s.entryAs<int (*)(void *, const char *)>(SSLE_CTX_use_certificate_chain_file);
        auto useCertFile = s.entryAs<int (*)(void *, const char *, int)>(SSLE_CTX_use_certificate_file);
        auto useKeyFile = s.entryAs<int (*)(void *, const char *, int)>(SSLE_CTX_use_PrivateKey_file);
        // The file's format is not known beforehand, so it is tried as a PEM chain, as a single
        // PEM certificate and as DER, and the first that fits is used. The key is tried only once
        // a certificate was found.
        bool certOk = useChain(context_, keyStorePath_) == 1 ||
                      useCertFile(context_, keyStorePath_, kFiletypePem) == 1 ||
                      useCertFile(context_, keyStorePath_, kFiletypeAsn1) == 1;
        bool keyOk = certOk && (useKeyFile(context_, keyStorePath_, kFiletypePem) == 1 ||
                                useKeyFile(context_, keyStorePath_, kFiletypeAsn1) == 1);
        // Certificate and key must both come out of the file. If either is missing, the file is
        // read again as PKCS#12 with the store password.
        if (!certOk || !keyOk) {
            void *key, *cert, *cas;
            bool ok = readPkcs12(c, keyStorePath_, keyStorePassword_, &key, &cert, &cas);
            if (ok && cert)
                ok = s.entryAs<int (*)(void *, void *)>(SSLE_CTX_use_certificate)(context_, cert) == 1;
            if (ok && key)
                ok = s.entryAs<int (*)(void *, void *)>(SSLE_CTX_use_PrivateKey)(context_, key) == 1;
            // readPkcs12() sets the three pointers to null before it can fail, so this call is
            // right whatever it returned.
            freePkcs12Parts(c, key, cert, cas);
            // Confirms that the key belongs to the certificate; a PKCS#12 file that supplied only
            // one of them fails here.
            if (!ok || s.entryAs<int (*)(const void *)>(SSLE_CTX_check_private_key)(context_) != 1) {
                drainErrors();
                postTls(XU_MSG_TLS_KEY_STORE, "28000", XU_CODE_SECURITY);
                return XU_SOCK_ERROR;
            }
        }
        drainErrors(); // the formats that did not fit leave their errors behind
    }

    auto setVerify = s.entryAs<void (*)(void *, int, VerifyCb)>(SSLE_CTX_set_verify);
    if (validation_ != 0) {
        // In this mode a failed verification ends the handshake unless verifyCallback() lets the
        // result pass.
        setVerify(context_, kVerifyPeer, verifyCallback);
        if (!trustStorePath_ || !*trustStorePath_) {
            // The last argument makes this message appear even while error reporting is off.
            postTls(XU_MSG_TLS_TRUST_STORE, "28000", XU_CODE_SECURITY, true);
            return XU_SOCK_ERROR;
        }
        void *key, *cert, *cas;
        bool stored = true;
        // From a PKCS#12 file the certificates in its CA list are used; a file that does not read
        // as one is given to OpenSSL as a file of PEM certificates.
        if (readPkcs12(c, trustStorePath_, trustStorePassword_, &key, &cert, &cas)) {
            int n = cas ? c.entryAs<int (*)(const void *)>(CRYE_sk_num)(cas) : 0;
            if (n > 0) {
                void *store = c.entryAs<void *(*)()>(CRYE_X509_STORE_new)();
                stored = store != nullptr;
                // The first certificate that cannot be added ends the loop and fails the whole
                // step, so a partly filled store is never put to use.
                for (int i = 0; stored && i < n; ++i)
                    stored = c.entryAs<int (*)(void *, void *)>(CRYE_X509_STORE_add_cert)(
                                 store, c.entryAs<void *(*)(const void *, int)>(CRYE_sk_value)(cas, i)) == 1;
                if (stored) {
                    // The context takes over the reference and drops its former store, so the
                    // store may be freed here only in the other branch, where it was not handed
                    // over.
                    s.entryAs<void (*)(void *, void *)>(SSLE_CTX_set_cert_store)(context_, store);
                    trustStore_ = store; // the context owns it now
                } else if (store) {
                    c.entryAs<void (*)(void *)>(CRYE_X509_STORE_free)(store);
                }
            }
            freePkcs12Parts(c, key, cert, cas);
        } else {
            drainErrors();
            stored = s.entryAs<int (*)(void *, const char *, const char *)>(SSLE_CTX_load_verify_locations)(
                         context_, trustStorePath_, nullptr) == 1;
        }
        if (!stored) {
            drainErrors();
            postTls(XU_MSG_TLS_TRUST_STORE, "28000", XU_CODE_SECURITY);
            return XU_SOCK_ERROR;
        }
    } else {
        setVerify(context_, 0, verifyCallback);
    }
    // Fetched from the context so that the flag reaches the store whichever way it was filled. The
    // call adds flags, so the 0 passed outside mode 2 changes nothing.
    void *store = s.entryAs<void *(*)(const void *)>(SSLE_CTX_get_cert_store)(context_);
    if (store)
        c.entryAs<int (*)(void *, unsigned long)>(CRYE_X509_STORE_set_flags)(store, validation_ == 2 ? 1 : 0);

    // A session left from an earlier attempt has to go before session_ is overwritten, or nothing
    // could free it any more.
    freeSession();
    session_ = s.entryAs<void *(*)(void *)>(SSLE_new)(context_);
    if (!session_) {
        drainErrors();
        postTls(XU_MSG_TLS_CONTEXT, "08001", XU_CODE_CONNECT);
        return XU_SOCK_ERROR;
    }
    sessionExists_ = 1;
    s.entryAs<int (*)(void *, int)>(SSLE_set_fd)(session_, fd_);
    s.entryAs<int (*)(void *, int, void *)>(SSLE_set_ex_data)(session_, kSslExTransport, this);
    // The session owns the BIO from here and frees it with itself.
    if (void *own = makeOwnBio())
        s.entryAs<void (*)(void *, void *, void *)>(SSLE_set_bio)(session_, own, own);
    // Fetched after the BIO may have been exchanged, so that the wait callback sits on the one the
    // session really reads from.
    readBio_ = s.entryAs<void *(*)(const void *)>(SSLE_get_rbio)(session_);
    if (readBio_) {
        c.entryAs<void (*)(void *, BioCbEx)>(CRYE_BIO_set_callback_ex)(readBio_, readWaitCallback);
        c.entryAs<void (*)(void *, char *)>(CRYE_BIO_set_callback_arg)(readBio_,
                                                                       reinterpret_cast<char *>(this));
    }

    drainErrors();
    // tlsWait_ stands in for handshakeWait_ during this one call, and readWaitOn_ switches
    // readWait() on for the same time. Both are put back before any result is judged, so the early
    // returns below cannot leave them changed.
    XuWait saved = handshakeWait_;
    handshakeWait_ = tlsWait_;
    readWaitOn_ = true;
    lastWait_ = 0;
    int rc;
    {
        ActiveScope active(this);
        SigPipeBlock noPipe;
        rc = s.entryAs<int (*)(void *)>(SSLE_connect)(session_);
    }
    handshakeWait_ = saved;
    readWaitOn_ = false;

    // Tested before rc, because the stopped read makes SSL_connect fail too, and the time-out
    // would be reported as a general handshake error.
    if (lastWait_ == XU_SOCK_TIMEOUT || lastWait_ == XU_SOCK_HANDSHAKE_TIMEOUT) {
        drainErrors();
        postTls(XU_MSG_TLS_HANDSHAKE_WAIT, "08001", XU_CODE_CONNECT);
        return XU_SOCK_ERROR;
    }
    if (rc == 1) {
        if (validation_ == 0)
            return XU_SOCK_OK;
        long check = checkHostName();
        if (check == 0)
            return XU_SOCK_OK;
        if (check == kVerifyApplication) {
            if (errorReporting_) {
                const char *expected = expectedHostName();
                bosPostError(XU_MSG_TLS_HOST_NAME)
                    .text(expected ? expected : "")
                    .sqlState("28000")
                    .internalCode(XU_CODE_SECURITY);
            }
            return XU_SOCK_ERROR;
        }
        // The verify result may still hold an error that the callback let pass, so the same
        // mapping decides once more: result 32 in mode 2 gives 0 and the connection stands.
        unsigned message = xuVerifyResultMessage(check, validation_);
        if (message == 0)
            return XU_SOCK_OK;
        if (errorReporting_) {
            BosDiag d = bosPostError(message);
            if (message == XU_MSG_TLS_VERIFY_OTHER)
                d.number(check);
            d.sqlState("08001").internalCode(XU_CODE_CONNECT);
        }
        return XU_SOCK_ERROR;
    }
    if (errorReporting_) {
        // Every queued OpenSSL error, each in brackets.
        char all[2048] = {};
        size_t used = 0;
        s.entryAs<int (*)(uint64_t, const void *)>(SSLE_library_init)(kInitSslStrings, nullptr);
        auto get = c.entryAs<unsigned long (*)()>(CRYE_ERR_get_error);
        auto text = c.entryAs<void (*)(unsigned long, char *, size_t)>(CRYE_ERR_error_string_n);
        for (unsigned long e; (e = get()) != 0;) {
            char one[1024];
            text(e, one, sizeof one);
            size_t n = std::strlen(one);
            // The 3 covers two brackets and the NUL. A text that does not fit is left out whole,
            // while the loop goes on emptying the queue. Two texts of 1000 characters fit, as 1002
            // + 1000 + 3 is below 2048; a third does not.
            if (used + n + 3 < sizeof all) {
                all[used++] = '[';
                std::memcpy(all + used, one, n);
                used += n;
                all[used++] = ']';
            }
        }
        // With nothing in the queue the reason comes from the socket side; a lost socket with
        // errno 0 is reported as ECONNRESET.
        if (!used) {
            const char *why = lastWait_ == XU_SOCK_LOST || errno ? std::strerror(errno ? errno : ECONNRESET)
                                                                 : "the server closed the connection";
            std::snprintf(all, sizeof all, "[%s]", why);
        }
        bosPostError(XU_MSG_TLS_HANDSHAKE).text(all).sqlState("08001");
    } else {
        drainErrors();
    }
    return XU_SOCK_ERROR;
}

// With no name given the certificate must name the host that was connected to: a validated
// certificate that names some other host is no proof of the server's identity.
const char *XuSSLSock::expectedHostName() const {
    // The text #SERVERNAME# is a placeholder and counts as no name.
    if (!hostNameInCert_ || !*hostNameInCert_ || std::strcmp(hostNameInCert_, "#SERVERNAME#") == 0)
        return connectHost_;
    return hostNameInCert_;
}

// Gives kVerifyApplication for a missing certificate, an empty expected name or a mismatch, and
// otherwise the session's verify result, where 0 is success. handshake() relies on this to give a
// wrong name its own message.
long XuSSLSock::checkHostName() {
    const char *expected = expectedHostName();
    void *cert = ssl_.entryAs<void *(*)(const void *)>(SSLE_get_peer_certificate)(session_);
    if (!cert)
        return kVerifyApplication;
    // The certificate comes with a reference of its own, so each path from here on has to free it.
    auto freeCert = crypto_.entryAs<void (*)(void *)>(CRYE_X509_free);
    if (!expected || !*expected) {
        freeCert(cert);
        return kVerifyApplication;
    }
    // Exact names (no wildcards), subjectAltName DNS entries and then the common names; the
    // library's matcher compares the names' whole bytes, so an embedded NUL cannot match. A host
    // given as an address also matches the certificate's IP entries.
    int match =
        crypto_.entryAs<int (*)(void *, const char *, size_t, unsigned, char **)>(CRYE_X509_check_host)(
            cert, expected, std::strlen(expected), kCheckAlwaysSubject | kCheckNoWildcards, nullptr);
    unsigned char address[16];
    if (match != 1 &&
        (inet_pton(AF_INET, expected, address) == 1 || inet_pton(AF_INET6, expected, address) == 1))
        match = crypto_.entryAs<int (*)(void *, const char *, unsigned)>(CRYE_X509_check_ip_asc)(cert,
                                                                                                 expected, 0);
    freeCert(cert);
    // The matchers return negative values for errors, so nothing but 1 counts as a match.
    if (match != 1) {
        drainErrors();
        return kVerifyApplication;
    }
    return ssl_.entryAs<long (*)(const void *)>(SSLE_get_verify_result)(session_);
}

// Returns 1 to let the handshake go on and 0 to stop it. OpenSSL asks again for each further
// failure in the chain, so accepting one does not cover the next. The specific diagnostic is
// posted here, ahead of the general one from handshake().
int XuSSLSock::verifyCertificate(int preverifyOk, void *storeContext) {
    if (preverifyOk)
        return 1;
    if (validation_ == 0)
        return 1;
    long error = crypto_.entryAs<int (*)(const void *)>(CRYE_X509_STORE_CTX_get_error)(storeContext);
    unsigned message = xuVerifyResultMessage(error, validation_);
    if (message == 0)
        return 1;
    if (errorReporting_) {
        BosDiag d = bosPostError(message);
        if (message == XU_MSG_TLS_VERIFY_OTHER)
            d.number(error);
        d.sqlState("08001").internalCode(XU_CODE_CONNECT);
    }
    return 0;
}

// Waits for data before OpenSSL reads the socket, which puts a time limit on a blocking read. The
// call after the read carries a further bit in oper and passes through. A failed wait returns its
// negative code, such as -2, and OpenSSL skips the read; lastWait_ keeps the reason, which the
// result of the TLS call does not show.
long XuSSLSock::readWait(int oper, long ret) {
    if (oper != kBioCbRead || !readWaitOn_)
        return ret;
    int32_t rc = waitReadable();
    lastWait_ = rc;
    return rc == XU_SOCK_OK ? 1 : rc;
}

// SSL_free also frees the session's BIOs, so readBio_ is only cleared. The context stays for the
// next createContext() or the destructor.
void XuSSLSock::freeSession() {
    if (session_ && ssl_.loaded())
        ssl_.entryAs<void (*)(void *)>(SSLE_free)(session_);
    session_ = nullptr;
    readBio_ = nullptr;
    sessionExists_ = 0;
}

// The context comes first, so a missing library or a refused protocol is reported before a socket
// is opened. A failed handshake closes the connection that was just made.
int32_t XuSSLSock::connect(uint16_t port, const char16_t *hostW, const char *hostA,
                           const char16_t *portText) {
    if (createContext())
        return XU_SOCK_ERROR;
    if (XuTCPIP::connect(port, hostW, hostA, portText))
        return XU_SOCK_ERROR;
    if (handshake()) {
        close();
        return XU_SOCK_ERROR;
    }
    return XU_SOCK_OK;
}

// Does the work of connect() on a connection that is already open. A failure closes it, because
// plain data cannot follow a handshake that stopped halfway.
int32_t XuSSLSock::startTls() {
    if (createContext() || handshake()) {
        close();
        return XU_SOCK_ERROR;
    }
    return XU_SOCK_OK;
}

// The shutdown notice needs the socket, so it goes out before the base closes it. Its result is
// not needed, and draining keeps its errors from being taken for those of a later call.
int32_t XuSSLSock::close() {
    if (session_) {
        {
            ActiveScope active(this);
            SigPipeBlock noPipe;
            ssl_.entryAs<int (*)(void *)>(SSLE_shutdown)(session_);
        }
        drainErrors();
        freeSession();
    }
    return XuTCPIP::close();
}

// Frees the session without SSL_shutdown, so no closing notice is sent to the peer.
void XuSSLSock::releaseHandle() {
    freeSession();
    XuTCPIP::releaseHandle();
}

// errno is saved first, because the OpenSSL calls may change it. SSL_get_error has to run before
// drainErrors(), since it reads the queue that the latter empties.
int32_t XuSSLSock::ioFailure(int result) {
    int error = errno;
    int kind = ssl_.entryAs<int (*)(const void *, int)>(SSLE_get_error)(session_, result);
    drainErrors();
    if (lastWait_ == XU_SOCK_LOST || kind == kErrorZeroReturn) {
        // The peer closed the session, or the wait found the socket gone (already posted).
        connected_ = 0;
        if (lastWait_ != XU_SOCK_LOST)
            reportError(XU_SOCK_LOST, 0);
        return XU_SOCK_LOST;
    }
    if (errorReporting_) {
        // A system call failure posts two diagnostics, the system error and then the TLS message;
        // other failures post only the second.
        if (kind == kErrorSyscall)
            postNet(XU_MSG_SOCK_SYSTEM, error, error ? std::strerror(error) : nullptr, false);
        postTls(XU_MSG_TLS_IO, "08S01", XU_CODE_COMMUNICATION);
    }
    return XU_SOCK_ERROR;
}

// Sends in pieces of at most kPiece: 40000 bytes go as 16300, 16300 and 7400. A size of 0 writes
// nothing and returns XU_SOCK_OK. After a failure earlier pieces may already be with the peer, so
// the buffer cannot simply be sent again.
int32_t XuSSLSock::send(const void *data, uint64_t size, int32_t outOfBand) {
    if (!session_) {
        connected_ = 0;
        reportError(XU_SOCK_LOST, 0);
        return XU_SOCK_LOST;
    }
    // The log gets the bytes before encryption, and it gets them even when the write then fails.
    if (isPacketLogging())
        logPacket(static_cast<const uint8_t *>(data), int32_t(size), XU_LOG_SEND, 0, 0);
    sendOutOfBand_ = outOfBand;
    auto write = ssl_.entryAs<int (*)(void *, const void *, int)>(SSLE_write);
    const char *p = static_cast<const char *>(data);
    int32_t result = XU_SOCK_OK;
    ActiveScope active(this);
    SigPipeBlock noPipe;
    // ioFailure() looks at lastWait_, so the outcome of an earlier receive must not be left in it.
    lastWait_ = 0;
    drainErrors();
    for (uint64_t left = size; left;) {
        int piece = left > uint64_t(kPiece) ? kPiece : int(left);
        int n = write(session_, p, piece);
        if (n <= 0) {
            result = ioFailure(n);
            break;
        }
        if (n != piece) { // a blocking session takes a piece whole or fails
            result = XU_SOCK_ERROR;
            postTls(XU_MSG_TLS_IO, "08S01", XU_CODE_COMMUNICATION);
            break;
        }
        p += n;
        left -= uint64_t(n);
    }
    sendOutOfBand_ = 0;
    return result;
}

int32_t XuSSLSock::receive(void *buffer, uint64_t capacity, uint64_t *received, int32_t handshake) {
    if (received)
        *received = 0;
    if (!session_) {
        connected_ = 0;
        reportError(XU_SOCK_LOST, 0);
        return XU_SOCK_LOST;
    }
    XuWait saved = handshakeWait_;
    // Without a handshake wait or a receive time-out the callback stays out of the way and the
    // read blocks until data or a failure comes.
    readWaitOn_ = handshake || !receiveTimeout_.isZero();
    // An ordinary read borrows handshakeWait_ for its own time-out; the saved value returns after
    // the loop.
    if (!handshake && readWaitOn_)
        handshakeWait_ = receiveTimeout_;
    auto read = ssl_.entryAs<int (*)(void *, void *, int)>(SSLE_read);
    auto pending = ssl_.entryAs<int (*)(const void *)>(SSLE_pending);
    char *p = static_cast<char *>(buffer);
    uint64_t total = 0;
    int32_t result = XU_SOCK_OK;
    {
        ActiveScope active(this);
        SigPipeBlock noPipe;
        drainErrors();
        while (total < capacity) {
            // With a capacity of 20000 the first call asks for 16300 bytes. Only if it is filled
            // and the session holds more does a second call ask for the other 3700.
            int piece = capacity - total > uint64_t(kPiece) ? kPiece : int(capacity - total);
            lastWait_ = 0;
            int n = read(session_, p + total, piece);
            if (n > 0) {
                total += uint64_t(n);
                // Only what the session already holds; waiting for more would delay or lose it.
                if (n < piece || pending(session_) <= 0)
                    break;
                continue;
            }
            if (total > 0) {
                drainErrors(); // what arrived is returned; the next read meets the condition again
                break;
            }
            // A time-out posts nothing here and leaves session_ and connected_ as they are,
            // whereas ioFailure() may mark the connection as lost.
            if (lastWait_ == XU_SOCK_TIMEOUT || lastWait_ == XU_SOCK_HANDSHAKE_TIMEOUT) {
                drainErrors();
                result = handshake ? XU_SOCK_HANDSHAKE_TIMEOUT : XU_SOCK_TIMEOUT;
            } else {
                result = ioFailure(n);
            }
            break;
        }
    }
    handshakeWait_ = saved;
    readWaitOn_ = false;
    // The count stays 0 on a failure, and only data that is returned reaches the log, already
    // decrypted.
    if (result == XU_SOCK_OK) {
        if (received)
            *received = total;
        if (isPacketLogging())
            logPacket(reinterpret_cast<const uint8_t *>(buffer), int32_t(total), XU_LOG_RECEIVE, 0, 0);
    }
    return result;
}
