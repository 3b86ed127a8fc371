/*
 * Puts TLS on a socket that is already connected. openTransport runs the handshake and, on
 * success, hands the SSL object to a TlsTransport, which owns it from then on. The transport turns
 * OpenSSL's results into byte counts or into a Wait that tells the caller what the connection
 * needs next. Freeing the SSL object does not close the socket.
 */
#include "tls_front.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelsim {

namespace {

// Must follow the failed call directly, on the same thread, because SSL_get_error also looks at
// the thread's error queue. The callers clear that queue only afterwards, since a leftover entry
// could make a later retryable result look fatal.
Transport::Wait waitOf(SSL *ssl, int result) {
    switch (SSL_get_error(ssl, result)) {
        case SSL_ERROR_WANT_READ:
            return Transport::Wait::Read;
        case SSL_ERROR_WANT_WRITE:
            return Transport::Wait::Write;
        default:
            return Transport::Wait::Failed;
    }
}

class TlsTransport : public Transport {
  public:
    explicit TlsTransport(SSL *ssl) : ssl_(ssl) {}
    ~TlsTransport() override {
        SSL_shutdown(ssl_);  // one try: the close alert, without waiting for the reply
        SSL_free(ssl_);
    }
    TlsTransport(const TlsTransport &) = delete;
    TlsTransport &operator=(const TlsTransport &) = delete;

    ssize_t receive(char *buffer, size_t size, Wait *wait) override {
        // OpenSSL counts in int, so a larger size is cut to 1 << 30 and the caller gets a shorter
        // read.
        const int n = SSL_read(ssl_, buffer, static_cast<int>(std::min<size_t>(size, 1 << 30)));
        if (n > 0) {
            return n;
        }
        // The peer's close alert is an orderly end: 0 is returned and *wait stays untouched.
        if (SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN) {
            return 0;
        }
        *wait = waitOf(ssl_, n);
        ERR_clear_error();
        return -1;
    }
    // May send fewer bytes than given. After -1 with Read or Write, OpenSSL by default expects the
    // retry to pass the same buffer.
    ssize_t send(const char *data, size_t size, Wait *wait) override {
        const int n = SSL_write(ssl_, data, static_cast<int>(std::min<size_t>(size, 1 << 30)));
        if (n > 0) {
            return n;
        }
        *wait = waitOf(ssl_, n);
        ERR_clear_error();
        return -1;
    }
    // Bytes already decrypted inside the SSL object do not make the socket readable, so a wait on
    // the socket alone could stall with data at hand.
    bool pending() const override { return SSL_pending(ssl_) > 0; }

  private:
    SSL *ssl_;
};

}  // namespace

TlsFrontServer::TlsFrontServer(const FrontRules &rules, const std::string &certFile,
                               const std::string &keyFile)
    : FrontServer<httplib::SSLServer>(rules, certFile.c_str(), keyFile.c_str()) {
    // There is no context when the certificate or key could not be loaded.
    if (SSL_CTX *context = ssl_context()) {
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    }
}

std::unique_ptr<Transport> TlsFrontServer::openTransport(
    int socket, std::chrono::steady_clock::time_point deadline) {
    SSL *ssl = SSL_new(ssl_context());
    if (!ssl || SSL_set_fd(ssl, socket) != 1) {
        SSL_free(ssl);
        return nullptr;
    }
    // The handshake can need several waits, in either direction, all against the one deadline.
    // Until a TlsTransport takes ssl over, each way out has to free it.
    for (;;) {
        const int accepted = SSL_accept(ssl);
        if (accepted == 1) {
            return std::make_unique<TlsTransport>(ssl);
        }
        const Transport::Wait wait = waitOf(ssl, accepted);
        ERR_clear_error();
        if (!waitForSocket(socket, wait, deadline, [this] { return !stopping(); })) {
            SSL_free(ssl);
            return nullptr;
        }
    }
}

void TlsFrontServer::refuse(int socket) {
    shutdown(socket, SHUT_RDWR);
    close(socket);
}

}  // namespace zelsim
