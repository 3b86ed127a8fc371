// The HTTP server of zelsim serve: the library's request handling, with the
// connection handling made ours so that no client can hold it.
//
// The library's own connection loop bounds each read, not a request, and
// sends a reply in two writes without TCP_NODELAY. Here each accepted
// connection is served by serveConnection(): requests are read through a
// ConnectionStream under one deadline per request (from the accept for the
// first, from its first byte for the next ones on a kept-alive connection),
// an idle kept-alive connection is closed after keepAliveIdle, and a reply
// leaves in one write. Connections wait for a thread in a ConnectionPool;
// beyond its queue they get 503 at once. The listening socket's backlog is
// raised after binding (the library listens with a backlog of 5).
//
// A request that cannot be read as sent ends its connection after the
// answer: a head past its bounds (414, 431), a bare LF or CR (400), a body
// past its bound (413), and every answer the library itself makes for a
// request it could not frame (400, 411, 413, 414, 431). What follows such a
// request on the connection is never read as another request. After a
// request or a reply of more than largeRequestBytes, the memory the
// allocator holds free is given back to the system (malloc_trim).
#ifndef ZELSIM_FRONT_SERVER_H
#define ZELSIM_FRONT_SERVER_H

#include <httplib.h>

#include <chrono>
#include <memory>

#include "connection_stream.h"

namespace zelsim {

struct FrontRules {
    HeadLimits head;
    // A body as sent, chunk framing included: twice the largest body served.
    size_t maxBodyBytes = 2u << 20;
    size_t largeRequestBytes = 256u << 10;
    std::chrono::steady_clock::duration requestTimeout = std::chrono::seconds(10);
    std::chrono::steady_clock::duration keepAliveIdle = std::chrono::seconds(5);
    std::chrono::steady_clock::duration writeTimeout = std::chrono::seconds(10);
    size_t requestsPerConnection = 10000;
    size_t threads = 64;
    size_t maxQueued = 192;
};

// Sets server up to serve under rules (its keep-alive figures and its pool).
void setUpFront(httplib::Server &server, const FrontRules &rules);

// Asks the connection being served on this thread to close after the reply
// now being made (for a handler that refused a request it could not frame).
void closeAfterReply();

// Whether an answer of this status says the request could not be read as
// sent, so that the connection must close after it.
bool framingStatus(int status);

template <class Base>
class FrontServer : public Base {
  public:
    template <class... Args>
    explicit FrontServer(const FrontRules &rules, Args &&...args)
        : Base(std::forward<Args>(args)...), rules_(rules) {
        setUpFront(*this, rules);
    }

    // Raises the listening socket's backlog; call after binding.
    bool widenBacklog();

  protected:
    // The transport of a new connection (TLS: after its handshake, which
    // must end by deadline); null to close it.
    virtual std::unique_ptr<Transport> openTransport(
        int socket, std::chrono::steady_clock::time_point deadline);
    // Refuses a connection beyond the queue, at once, on the accepting thread.
    virtual void refuse(int socket);

    // Whether the server is stopping (connections then end at once).
    bool stopping() const { return this->svr_sock_ == INVALID_SOCKET; }

  private:
    bool process_and_close_socket(socket_t sock) override;
    void serve(int socket);

    const FrontRules rules_;
};

}  // namespace zelsim

#endif
