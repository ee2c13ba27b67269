// An in-process TLS server for the transport tests: OpenSSL's server side, loaded at run time
// as the driver loads it, with certificates made for the test run by the openssl tool.
#pragma once

#include "transporttest.h"

#include <dlfcn.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdlib>

struct ServerSsl {
    decltype(&::TLS_server_method) serverMethod;
    decltype(&::SSL_CTX_new) ctxNew;
    decltype(&::SSL_CTX_free) ctxFree;
    decltype(&::SSL_CTX_use_certificate_chain_file) useChain;
    decltype(&::SSL_CTX_use_PrivateKey_file) useKey;
    decltype(&::SSL_new) sslNew;
    decltype(&::SSL_free) sslFree;
    decltype(&::SSL_set_fd) setFd;
    decltype(&::SSL_accept) accept;
    decltype(&::SSL_read) read;
    decltype(&::SSL_write) write;
    decltype(&::SSL_shutdown) shutdown;

    static const ServerSsl &get() {
        static ServerSsl s = [] {
            ServerSsl r{};
            void *h = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
            if (!h)
                return r;
#define TLSPEER_BIND(field, name) r.field = reinterpret_cast<decltype(r.field)>(dlsym(h, #name))
            TLSPEER_BIND(serverMethod, TLS_server_method);
            TLSPEER_BIND(ctxNew, SSL_CTX_new);
            TLSPEER_BIND(ctxFree, SSL_CTX_free);
            TLSPEER_BIND(useChain, SSL_CTX_use_certificate_chain_file);
            TLSPEER_BIND(useKey, SSL_CTX_use_PrivateKey_file);
            TLSPEER_BIND(sslNew, SSL_new);
            TLSPEER_BIND(sslFree, SSL_free);
            TLSPEER_BIND(setFd, SSL_set_fd);
            TLSPEER_BIND(accept, SSL_accept);
            TLSPEER_BIND(read, SSL_read);
            TLSPEER_BIND(write, SSL_write);
            TLSPEER_BIND(shutdown, SSL_shutdown);
#undef TLSPEER_BIND
            return r;
        }();
        return s;
    }
};

// CA, a server certificate for localhost, one signed by the same CA for another name, and a
// self-signed one that no trust store holds; made once per test program.
class TestCerts {
public:
    static const TestCerts &get() {
        static TestCerts c;
        return c;
    }
    std::string file(const std::string &name) const { return dir_.file(name); }
    bool ok = false;

private:
    TestCerts() {
        const std::string d = dir_.path;
        std::string script =
            "set -e; cd '" + d +
            "'; subj='/O=kvgplm27 transport test';"
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj \"$subj/CN=test CA\" -keyout ca.key "
            "-out ca.crt"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign;"
            "mk() { openssl req -newkey rsa:2048 -nodes -subj \"$subj/CN=$2\" -keyout $1.key -out $1.csr;"
            " printf 'subjectAltName=%s\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' \"$3\" "
            ">$1.ext;"
            " openssl x509 -req -in $1.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile $1.ext"
            " -out $1.crt; }; "
            "mk server localhost DNS:localhost,IP:127.0.0.1;"
            "mk wrong wrong.invalid DNS:localhost.invalid;"
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj \"$subj/CN=localhost\" -keyout self.key"
            " -out self.crt -addext subjectAltName=DNS:localhost;"
            "cat server.crt server.key > client.pem; "
            "openssl pkcs12 -export -in server.crt -inkey server.key -out client.p12 -passout pass:keypw;"
            "openssl pkcs12 -export -nokeys -in ca.crt -out ca.p12 -passout pass:trustpw;"
            // An intermediate CA whose key usage lacks certificate signing, and a server it signed;
            // the server shows both.
            "openssl req -newkey rsa:2048 -nodes -subj \"$subj/CN=odd CA\" -keyout odd.key -out odd.csr;"
            "printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=critical,digitalSignature,cRLSign\\n' > "
            "odd.ext;"
            "openssl x509 -req -in odd.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile odd.ext"
            " -out odd.crt;"
            "openssl req -newkey rsa:2048 -nodes -subj \"$subj/CN=localhost\" -keyout oddsrv.key -out "
            "oddsrv.csr;"
            "printf 'subjectAltName=DNS:localhost\\n' > oddsrv.ext;"
            "openssl x509 -req -in oddsrv.csr -CA odd.crt -CAkey odd.key -CAcreateserial -days 2 -extfile "
            "oddsrv.ext"
            " -out oddsrv.leaf; cat oddsrv.leaf odd.crt > oddsrv.crt;"
            ") >/dev/null 2>&1";
        script = "(" + script;
        ok = std::system(script.c_str()) == 0;
    }
    ScratchDir dir_;
};

// A TLS peer: accepts one connection, optionally runs a clear-text prelude on the socket, then
// the TLS handshake with the named certificate, then the script on the session.
class TlsPeer {
public:
    using Prelude = std::function<bool(int fd)>;
    using Script = std::function<void(SSL *ssl)>;

    TlsPeer(const std::string &cert, Script script, Prelude prelude = nullptr)
        : tcp_([this, cert, script, prelude](int fd) {
              const ServerSsl &s = ServerSsl::get();
              if (prelude && !prelude(fd))
                  return;
              SSL_CTX *ctx = s.ctxNew(s.serverMethod());
              const TestCerts &c = TestCerts::get();
              s.useChain(ctx, c.file(cert + ".crt").c_str());
              s.useKey(ctx, c.file(cert + ".key").c_str(), SSL_FILETYPE_PEM);
              SSL *ssl = s.sslNew(ctx);
              s.setFd(ssl, fd);
              accepted = s.accept(ssl) == 1;
              if (accepted && script)
                  script(ssl);
              s.sslFree(ssl);
              s.ctxFree(ctx);
          }) {}

    uint16_t port() const { return tcp_.port; }
    std::atomic<bool> accepted{false};

private:
    LoopbackPeer tcp_; // after `accepted`: its thread sets it
};

// Reads n plaintext bytes on the server side (less when the client goes).
inline std::string tlsRead(SSL *ssl, size_t n) {
    std::string out;
    char buf[4096];
    while (out.size() < n) {
        int got = ServerSsl::get().read(ssl, buf, int(std::min(sizeof buf, n - out.size())));
        if (got <= 0)
            break;
        out.append(buf, size_t(got));
    }
    return out;
}

inline void tlsWrite(SSL *ssl, const std::string &data) {
    ServerSsl::get().write(ssl, data.data(), int(data.size()));
}
