// zelsim serve over https: the front server with TLS between the socket and
// the HTTP stream. The certificate chain and key are loaded from PEM files
// by the library; the handshake of each connection must end within the
// first request's deadline, so a client cannot hold a thread by stalling it.
#ifndef ZELSIM_TLS_FRONT_H
#define ZELSIM_TLS_FRONT_H

#include <string>

#include "front_server.h"

namespace zelsim {

class TlsFrontServer : public FrontServer<httplib::SSLServer> {
  public:
    // certFile: the server's certificate (then any intermediates), keyFile its
    // private key, both PEM. is_valid() is false when they cannot be used.
    TlsFrontServer(const FrontRules &rules, const std::string &certFile,
                   const std::string &keyFile);

  protected:
    std::unique_ptr<Transport> openTransport(
        int socket, std::chrono::steady_clock::time_point deadline) override;
    // A plain-text 503 would be noise inside TLS: the connection is closed.
    void refuse(int socket) override;
};

}  // namespace zelsim

#endif
