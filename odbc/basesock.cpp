/*
 * Gives a connection its link to the server. open picks a plain or TLS transport from the
 * encryption method and copies the connection's settings into it, and one of the connect calls
 * then reaches the host. It all works on the single owned transport_, which is reused while its
 * kind still fits and replaced otherwise; switchToTls can later wrap an open plain link in TLS.
 * The methods that choose a time-out for a phase meet in setTimeout, which records it and hands it
 * to the transport.
 */
#include "basesock.h"

#include <cstring>

#include "baseconn.h"
#include "basecred.h"
#include "baseerr.h"
#include "xumemory.h"
#include "xumemorybuffer.h"
#include "xunumtxt.h"
#include "xusslsoc.h"
#include "xutcpip.h"
#include "xutextw.h"

namespace {

// Keeps the value within 0 to kMaxTimeout: -5 becomes 0 and 2000000 becomes 1000000. The cap also
// keeps the cast to int32_t in setTimeout free of loss.
int64_t capTimeout(int64_t seconds) {
    if (seconds < 0)
        return 0;
    return seconds > BaseSocket::kMaxTimeout ? BaseSocket::kMaxTimeout : seconds;
}

// A protected password as narrow text for the TLS library; wiped and freed by the holder.
class NarrowSecret {
public:
    // text_ stays null when the secret is missing or empty or cannot be revealed, and the TLS
    // setters then get a null password.
    NarrowSecret(BaseConnection *c, const XuMemoryBuffer *secret) {
        if (!secret || !secret->length)
            return;
        XuMemoryBuffer plain;
        if (revealSecret(c, secret, &plain) || !plain.plainText())
            return;
        text_ = dupWideToNarrow(plain.plainText(), plain.length);
        if (text_)
            length_ = std::strlen(text_);
    }
    // The bytes are wiped before the block is freed, so the password does not stay behind in
    // released memory.
    ~NarrowSecret() {
        if (text_) {
            wipeBytes(text_, length_);
            ramFree(text_);
        }
    }
    NarrowSecret(const NarrowSecret &) = delete;
    NarrowSecret &operator=(const NarrowSecret &) = delete;
    const char *text() const { return text_; }

private:
    char *text_ = nullptr;
    XUSIZE_T length_ = 0;
};

} // namespace

// Adding 4095 before the whole-number division rounds up: 5000 gives 9095 / 4096 = 2, so 8192,
// while 4096 stays 4096.
int64_t roundSocketBufferSize(int64_t bytes) { return bytes > 0 ? (bytes + 4095) / 4096 * 4096 : bytes; }

int32_t tlsProtocolForMethod(uint16_t method) {
    switch (method) {
    case 1:
    case 6:
    case 7:
        return XU_TLS_NEGOTIATE;
    case 3:
        return XU_TLS_SSLV3;
    case 4:
        return XU_TLS_SSLV2;
    case 5:
        return XU_TLS_TLSV1;
    default:
        return -1;
    }
}

BaseSocket::BaseSocket(BaseConnection *connection) : connection_(connection) {}

BaseSocket::~BaseSocket() { delete transport_; }

// An existing plain transport is kept and just releases its handle; one of another kind is
// deleted. The pointer is cleared before the allocation, so the destructor cannot delete the old
// object again if the allocation throws.
int BaseSocket::openPlain() {
    if (transport_ && transport_->kind() != XU_SOCK_KIND_TCPIP) {
        delete transport_;
        transport_ = nullptr;
    }
    if (transport_) {
        transport_->releaseHandle();
        return 0;
    }
    transport_ = new XuTCPIP;
    return transport_ ? 0 : 1;
}

// Without a connection the method counts as 0, which gives a plain transport with its own
// settings. copySettings comes last because it writes into the transport made here.
int BaseSocket::open() {
    uint16_t method = connection_ ? connection_->encryptionMethod : 0;
    if (method == 0 || method == 2) {
        if (openPlain())
            return 1;
    } else if (setUpTls()) {
        return 1;
    }
    if (connection_)
        copySettings();
    return 0;
}

void BaseSocket::copySettings() {
    BaseConnection *c = connection_;
    desiredSend_ = c->socketSendBufferSize ? c->socketSendBufferSize : c->defaultSendBufferSize();
    desiredReceive_ = c->socketReceiveBufferSize ? c->socketReceiveBufferSize : c->defaultReceiveBufferSize();
    desiredSend_ = roundSocketBufferSize(desiredSend_);
    desiredReceive_ = roundSocketBufferSize(desiredReceive_);
    auto *tcp = static_cast<XuTCPIP *>(transport_); // every transport made here is one
    if (desiredSend_ > 0)
        tcp->setSendBufferSize(desiredSend_);
    if (desiredReceive_ > 0)
        tcp->setReceiveBufferSize(desiredReceive_);
    if (c->socketMaxReadSize)
        tcp->setMaxReceivePiece(c->socketMaxReadSize);
    transport_->setPacketLogSink(c->packetLog);
    transport_->setPacketLogOptions(c->packetLoggingOptions);
    transport_->setPacketLogging(c->packetLogging);
    tcp->setKeepAlive(c->keepAlive);
}

int BaseSocket::setUpTls() {
    XuSSLSock *tls = nullptr;
    if (transport_ && transport_->kind() == XU_SOCK_KIND_SSL) {
        transport_->releaseHandle();
        tls = static_cast<XuSSLSock *>(transport_);
    } else {
        delete transport_;
        transport_ = tls = new XuSSLSock;
        if (!tls)
            return 1;
    }
    if (connection_->openSslOptions)
        tls->addOptions(connection_->openSslOptions);
    int32_t protocol = tlsProtocolForMethod(connection_->encryptionMethod);
    if (protocol >= 0)
        tls->setProtocol(protocol);
    return applyTlsValues(tls);
}

int BaseSocket::applyTlsValues(XuSSLSock *tls) {
    BaseConnection *c = connection_;
    if (c->trustStore) {
        // The password holder lives just for this block, so the narrow copy is wiped as soon as
        // the setter has returned.
        NarrowSecret password(c, c->trustStorePassword);
        if (tls->setTrustStore(c->trustStore, password.text()))
            return 1;
    }
    if (c->keyStore) {
        NarrowSecret storePassword(c, c->keyStorePassword);
        NarrowSecret keyPassword(c, c->keyPassword);
        if (tls->setKeyStore(c->keyStore, storePassword.text(), keyPassword.text()))
            return 1;
    }
    if (c->hostNameInCertificate && tls->setHostNameInCertificate(c->hostNameInCertificate))
        return 1;
    tls->setValidation(static_cast<int16_t>(c->validateServerCertificate));
    if (c->sslLibName)
        tls->setSSLLibName(c->sslLibName);
    if (c->cryptoLibName)
        tls->setCryptoLibName(c->cryptoLibName);
    return 0;
}

// A plain transport is taken over by a new TLS one; a TLS transport without a session is
// configured and started as it is. An existing session, a missing transport or a method without
// TLS (0 or 2) succeeds with nothing done.
int BaseSocket::switchToTls() {
    uint16_t method = connection_ ? connection_->encryptionMethod : 0;
    if (method == 0 || method == 2 || !transport_)
        return 0;
    XuSSLSock *tls;
    if (transport_->kind() == XU_SOCK_KIND_TCPIP) {
        // The new object is built from the plain transport, so that one may be deleted only
        // afterwards.
        tls = new XuSSLSock(*static_cast<XuTCPIP *>(transport_), 1);
        if (!tls)
            return 1;
        delete transport_;
        transport_ = tls;
        // The take-over keeps the plain transport's settings; the protocol choice and the
        // OpenSSL options of the connection still apply to the session made here.
        if (connection_->openSslOptions)
            tls->addOptions(connection_->openSslOptions);
        int32_t protocol = tlsProtocolForMethod(method);
        if (protocol >= 0)
            tls->setProtocol(protocol);
    } else {
        tls = static_cast<XuSSLSock *>(transport_);
        if (tls->hasSession())
            return 0;
    }
    if (applyTlsValues(tls))
        return 1;
    return tls->startTls() ? 1 : 0;
}

int32_t BaseSocket::connectToServer(const char16_t *host, const char16_t *portText, const char16_t *extra) {
    // Without extra the port is a number, and missing or unreadable text becomes port 0. With
    // extra the numeric port is 0 and the text carries both parts: 1433 and abc travel as
    // 1433@abc.
    if (!extra) {
        uint16_t port = 0;
        if (portText && parseUInt16W(portText, &port))
            port = 0;
        return connectHost(host, port);
    }
    if (!transport_) {
        postErrorCodeMessage(kErrConnectFailed, 7508)->setSqlState("08001");
        return -1;
    }
    XUSIZE_T portLength = portText ? strLenW(portText) : 0, extraLength = strLenW(extra);
    // The added 2 units are the @ and the terminator: a port of 4 units and an extra of 10 need 16
    // and fit the local array. Above 256 units the text goes to the heap and is freed after the
    // connect.
    char16_t local[256];
    char16_t *joined = portLength + extraLength + 2 <= 256
                           ? local
                           : static_cast<char16_t *>(ramAlloc((portLength + extraLength + 2) * 2));
    if (!joined)
        return -1;
    std::memcpy(joined, portText ? portText : u"", portLength * 2);
    joined[portLength] = u'@';
    std::memcpy(joined + portLength + 1, extra, extraLength * 2);
    joined[portLength + 1 + extraLength] = 0;
    int32_t rc = transport_->connect(0, host, nullptr, joined);
    if (joined != local)
        ramFree(joined);
    // The connection time-out replaces the seconds while the mode stays. During log-in nothing
    // changes here, so the log-in time-out goes on after the connect.
    if (rc == 0 && timeoutMode_ != kLoginTimeout && connection_ && connection_->connectionTimeout)
        setTimeout(timeoutMode_, static_cast<int64_t>(connection_->connectionTimeout));
    return rc;
}

int32_t BaseSocket::connectHost(const char16_t *host, uint16_t port) {
    if (!transport_) {
        postErrorCodeMessage(kErrConnectFailed, 7508)->setSqlState("08001");
        return -1;
    }
    int32_t rc = transport_->connect(port, host, nullptr, nullptr);
    if (rc == 0 && timeoutMode_ != kLoginTimeout && connection_ && connection_->connectionTimeout)
        setTimeout(timeoutMode_, static_cast<int64_t>(connection_->connectionTimeout));
    return rc;
}

int32_t BaseSocket::connectNarrowHost(const char *host, uint16_t port) {
    if (!transport_) {
        postErrorCodeMessage(kErrConnectFailed, 7508)->setSqlState("08001");
        return -1;
    }
    int32_t rc = transport_->connect(port, nullptr, host, nullptr);
    if (rc == 0 && timeoutMode_ != kLoginTimeout && connection_ && connection_->connectionTimeout)
        setTimeout(timeoutMode_, static_cast<int64_t>(connection_->connectionTimeout));
    return rc;
}

void BaseSocket::setTimeout(int32_t mode, int64_t seconds) {
    timeoutMode_ = mode;
    timeoutSeconds_ = capTimeout(seconds);
    if (transport_)
        transport_->setReceiveTimeout(static_cast<int32_t>(timeoutSeconds_), 0);
}

// ownTimeout counts here just without a connection. With one, the capability bit must be set and
// noLoginTimeout clear, or the receive time-out is 0.
void BaseSocket::useLoginTimeout() {
    int64_t seconds = ownTimeout;
    if (connection_)
        seconds =
            (connection_->capabilities & BaseConnection::kCapLoginTimeout) && !connection_->noLoginTimeout
                ? connection_->loginTimeoutInForce
                : 0;
    setTimeout(kLoginTimeout, seconds);
}

// The connection's value comes first, then ownTimeout, which here counts even with a connection.
void BaseSocket::useConnectionTimeout() {
    if (connection_ && connection_->connectionTimeout)
        setTimeout(kConnectionTimeout, static_cast<int64_t>(connection_->connectionTimeout));
    else if (ownTimeout)
        setTimeout(kConnectionTimeout, ownTimeout);
    else
        setTimeout(kNoTimeout, 0);
}

// Without a connection a nonzero ownTimeout beats the argument: ownTimeout 30 and seconds 5 give
// 30.
void BaseSocket::useQueryTimeout(int64_t seconds) {
    if (connection_)
        setTimeout(kQueryTimeout, connection_->ignoreQueryTimeout ? 0 : seconds);
    else
        setTimeout(kQueryTimeout, ownTimeout ? ownTimeout : seconds);
}
