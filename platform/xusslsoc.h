// The TLS transport: an XuTCPIP whose bytes pass through an OpenSSL client session. OpenSSL is
// loaded at run time by file name and called through the entry tables of two mappers only.
#pragma once

#include "utllibcallmapper.h"
#include "xutcpip.h"

// Entry indexes of the ssl library (OpenSSL 3 names; see the table in xusslsoc.cpp).
enum XuSslEntry : size_t {
    SSLE_connect,
    SSLE_CIPHER_get_name,
    SSLE_CTX_check_private_key,
    SSLE_CTX_ctrl,
    SSLE_CTX_free,
    SSLE_CTX_load_verify_locations,
    SSLE_CTX_new,
    SSLE_CTX_set_cert_store,
    SSLE_CTX_set_cipher_list,
    SSLE_CTX_set_default_passwd_cb,
    SSLE_CTX_set_default_passwd_cb_userdata,
    SSLE_CTX_set_default_verify_paths,
    SSLE_CTX_set_verify,
    SSLE_CTX_set_verify_depth,
    SSLE_CTX_use_certificate,
    SSLE_CTX_use_certificate_file,
    SSLE_CTX_use_certificate_chain_file,
    SSLE_CTX_use_PrivateKey,
    SSLE_CTX_use_PrivateKey_file,
    SSLE_free,
    SSLE_get_current_cipher,
    SSLE_get_error,
    SSLE_get_ex_data,
    SSLE_get_peer_certificate,
    SSLE_get_rbio,
    SSLE_get_verify_result,
    SSLE_get_version,
    SSLE_library_init,
    SSLE_new,
    SSLE_read,
    SSLE_set_bio,
    SSLE_set_ex_data,
    SSLE_set_fd,
    SSLE_shutdown,
    SSLE_write,
    SSLE_client_method,
    SSLE_CTX_set_options,
    SSLE_CTX_get_cert_store,
    SSLE_pending,
    SSLE_COUNT
};

// Entry indexes of the crypto library.
enum XuCryptoEntry : size_t {
    CRYE_ASN1_STRING_data,
    CRYE_ASN1_STRING_length,
    CRYE_BIO_ctrl,
    CRYE_BIO_free,
    CRYE_BIO_new,
    CRYE_BIO_s_datagram,
    CRYE_BIO_s_file,
    CRYE_CRYPTO_free,
    CRYE_d2i_PKCS12_bio,
    CRYE_d2i_PKCS8PrivateKey_bio,
    CRYE_ERR_error_string_n,
    CRYE_ERR_get_error,
    CRYE_ERR_peek_error,
    CRYE_ERR_print_errors_fp,
    CRYE_EVP_PKEY_free,
    CRYE_EVP_PKEY_new,
    CRYE_OBJ_nid2sn,
    CRYE_OBJ_obj2nid,
    CRYE_init_crypto,
    CRYE_PEM_read_bio_PrivateKey,
    CRYE_PEM_read_bio_X509_AUX,
    CRYE_PEM_read_PrivateKey,
    CRYE_PKCS12_parse,
    CRYE_RAND_load_file,
    CRYE_RAND_poll,
    CRYE_sk_num,
    CRYE_sk_value,
    CRYE_X509V3_EXT_get,
    CRYE_X509_EXTENSION_get_object,
    CRYE_X509_free,
    CRYE_X509_get_ext,
    CRYE_X509_get_ext_count,
    CRYE_X509_get_subject_name,
    CRYE_X509_NAME_ENTRY_get_data,
    CRYE_X509_NAME_get_entry,
    CRYE_X509_NAME_get_index_by_NID,
    CRYE_X509_new,
    CRYE_X509_STORE_add_cert,
    CRYE_X509_STORE_free,
    CRYE_X509_STORE_new,
    CRYE_X509_STORE_set_flags,
    CRYE_X509_check_host,
    CRYE_X509_STORE_CTX_get_ex_data,
    CRYE_X509_STORE_CTX_get_error,
    CRYE_BIO_set_callback_ex,
    CRYE_BIO_set_callback_arg,
    CRYE_sk_free,
    CRYE_PKCS12_free,
    CRYE_BIO_meth_new,
    CRYE_BIO_meth_free,
    CRYE_BIO_meth_set_write,
    CRYE_BIO_meth_set_read,
    CRYE_BIO_meth_set_ctrl,
    CRYE_BIO_set_data,
    CRYE_BIO_get_data,
    CRYE_BIO_set_init,
    CRYE_X509_check_ip_asc,
    CRYE_COUNT
};

// Default library names: the system's OpenSSL 3.
constexpr const char *kXuDefaultSslLib = "libssl.so.3";
constexpr const char *kXuDefaultCryptoLib = "libcrypto.so.3";

class XuSSLCallMapper : public UtlLibCallMapper {
public:
    XuSSLCallMapper();
    int afterLoad() override; // initialises the library once
};

class XuCryptoCallMapper : public UtlLibCallMapper {
public:
    XuCryptoCallMapper();
    int afterLoad() override; // seeds the generator and loads the algorithms once
};

// Messages of the TLS transport.
enum : unsigned {
    XU_MSG_TLS_VERIFY_OTHER = 7528,
    XU_MSG_TLS_HANDSHAKE_WAIT = 7529,
    XU_MSG_TLS_LIBRARY = 7530,
    XU_MSG_TLS_CONTEXT = 7531,
    XU_MSG_TLS_TRUST_STORE = 7532,
    XU_MSG_TLS_IO = 7533,
    XU_MSG_TLS_VERIFY_FIRST = 7534, // + (result - 2) for results 2 to 28
    XU_MSG_TLS_VERIFY_APPLICATION = 7565,
    XU_MSG_TLS_KEY_STORE = 7566,
    XU_MSG_TLS_HOST_NAME = 7568,
    XU_MSG_TLS_HANDSHAKE = 7570,
    XU_MSG_TLS_PROTOCOL = 7571,
};

// Protocol selectors: 0 SSLv2, 1 SSLv3, 2 TLSv1 only, 3 and 4 negotiated (the default).
enum : int32_t {
    XU_TLS_SSLV2 = 0,
    XU_TLS_SSLV3 = 1,
    XU_TLS_TLSV1 = 2,
    XU_TLS_NEGOTIATE = 3,
    XU_TLS_DEFAULT = 4
};

// The outcome of a certificate verification result: 0 accepted, else the message to post.
unsigned xuVerifyResultMessage(long result, int validation);

class XuSSLSock : public XuTCPIP {
public:
    XuSSLSock();
    // Takes over a plain transport's settings and, with takeOver, its open socket.
    XuSSLSock(XuTCPIP &plain, int takeOver);
    ~XuSSLSock() override;

    // Connects and runs the handshake; 0 or -1 (closed after a failure past the TCP connect).
    int32_t connect(uint16_t port, const char16_t *hostW, const char *hostA,
                    const char16_t *portText) override;
    int32_t close() override;
    int32_t send(const void *data, uint64_t size, int32_t outOfBand) override;
    int32_t receive(void *buffer, uint64_t capacity, uint64_t *received, int32_t handshake) override;
    // Closes without a TLS shutdown; the session goes with the socket.
    void releaseHandle() override;

    // The handshake on the connected socket; 0, or -1 with the transport closed.
    int32_t startTls();

    // 1 when a copy cannot be made, else 0; null clears.
    int setTrustStore(const char *path, const char *password);
    int setKeyStore(const char *path, const char *storePassword, const char *keyPassword);
    // Null is refused (1); "#SERVERNAME#" stands for the connect host.
    int setHostNameInCertificate(const char *text);
    void setSSLLibName(const char *name);
    void setCryptoLibName(const char *name);
    // 0 no validation, 1 validate (default), 2 validate and accept a CA without keyCertSign usage.
    void setValidation(int16_t mode) { validation_ = mode; }
    void setProtocol(int32_t selector) { protocol_ = selector; }
    void addOptions(int32_t bits) { options_ |= bits; }
    int32_t options() const { return options_; }
    void setTlsHandshakeWait(int32_t seconds, int32_t microseconds) { tlsWait_ = {seconds, microseconds}; }
    bool hasSession() const { return sessionExists_ != 0; }
    const char *sslLibName() const { return sslName_; }
    const char *cryptoLibName() const { return cryptoName_; }

    // Called back by OpenSSL through the active transport of the calling thread.
    long readWait(int oper, long ret);
    int verifyCertificate(int preverifyOk, void *storeContext);

protected:
    // A BIO of the subclass's own to carry the session's records, or null for the socket.
    virtual void *makeOwnBio() { return nullptr; }
    int32_t createContext();
    int32_t handshake();
    // 0 a match (or nothing to check), 50 no match, else the session's verification result.
    long checkHostName();
    const char *expectedHostName() const;
    void freeSession();
    void postTls(unsigned message, const char *state, unsigned code, bool always = false);
    int32_t ioFailure(int result);
    void drainErrors();

    void *method_ = nullptr;
    void *context_ = nullptr;
    void *session_ = nullptr;
    void *trustStore_ = nullptr;
    void *readBio_ = nullptr;
    int32_t options_ = 0;
    int32_t sessionExists_ = 0;
    char *trustStorePath_ = nullptr;
    char *trustStorePassword_ = nullptr;
    char *keyStorePath_ = nullptr;
    char *keyStorePassword_ = nullptr;
    char *keyPassword_ = nullptr;
    char *hostNameInCert_ = nullptr;
    int16_t validation_ = 1;
    int32_t protocol_ = XU_TLS_DEFAULT;
    XuSSLCallMapper ssl_;
    XuCryptoCallMapper crypto_;
    int32_t ownSslName_ = 0;
    char sslName_[kCallMapperMaxName + 1] = {};
    int32_t ownCryptoName_ = 0;
    char cryptoName_[kCallMapperMaxName + 1] = {};
    XuWait tlsWait_{30, 0};
    // Whether the read callback waits (with the handshake wait) while a TLS call runs.
    bool readWaitOn_ = false;
    int32_t lastWait_ = 0; // the callback's last wait result
};
