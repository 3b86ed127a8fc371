#include "front_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "connection_pool.h"

namespace zelsim {

namespace {

using Clock = std::chrono::steady_clock;

thread_local bool closeRequested = false;

// A whole reply that closes the connection, with a text body.
std::string closingReply(const std::string &status, const std::string &headers,
                         const std::string &text) {
    return "HTTP/1.1 " + status + "\r\n" + headers +
           "Content-Type: text/plain; charset=utf-8\r\n"
           "Content-Length: " +
           std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
}

const std::string kTimedOut = closingReply(
    "408 Request Timeout", "", "the request did not arrive whole within the time allowed\n");
const std::string kBusy =
    closingReply("503 Service Unavailable", "Retry-After: 1\r\n",
                 "the server is serving all the connections it can; try again shortly\n");

void closeSocket(int socket) {
    shutdown(socket, SHUT_RDWR);
    close(socket);
}

}  // namespace

void closeAfterReply() {
    closeRequested = true;
}

void setUpFront(httplib::Server &server, const FrontRules &rules) {
    const auto idle = std::chrono::duration_cast<std::chrono::seconds>(rules.keepAliveIdle);
    // What the Keep-Alive header of each reply says.
    server.set_keep_alive_max_count(rules.requestsPerConnection);
    server.set_keep_alive_timeout(std::max<time_t>(1, idle.count()));
    server.new_task_queue = [rules] { return new ConnectionPool(rules.threads, rules.maxQueued); };
}

template <class Base>
bool FrontServer<Base>::widenBacklog() {
    // Listening again on a listening socket only changes its backlog.
    return this->svr_sock_ != INVALID_SOCKET && listen(this->svr_sock_, SOMAXCONN) == 0;
}

template <class Base>
std::unique_ptr<Transport> FrontServer<Base>::openTransport(int socket, Clock::time_point) {
    return std::make_unique<PlainTransport>(socket);
}

template <class Base>
void FrontServer<Base>::refuse(int socket) {
    send(socket, kBusy.data(), kBusy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // Whatever the client sent is read before closing (briefly, on the
    // accepting thread): closing with unread input would reset the
    // connection, and the client could lose the answer.
    shutdown(socket, SHUT_WR);
    pollfd p{socket, POLLIN, 0};
    char sink[4096];
    for (int round = 0; round < 16 && poll(&p, 1, 20) > 0; ++round) {
        if (recv(socket, sink, sizeof sink, MSG_DONTWAIT) <= 0) {
            break;
        }
    }
    close(socket);
}

template <class Base>
bool FrontServer<Base>::process_and_close_socket(socket_t sock) {
    if (ConnectionPool::refusing()) {
        refuse(sock);
        return true;
    }
    try {
        serve(sock);
    } catch (const std::exception &e) {
        // Out of memory while reading or writing (the handlers catch their
        // own): this connection ends, the server goes on.
        std::fprintf(stderr, "zelsim: a connection was dropped: %s\n", e.what());
        closeSocket(sock);
    }
    return true;
}

template <class Base>
void FrontServer<Base>::serve(int sock) {
    const int on = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);

    auto deadline = ConnectionPool::handedOverAt() + rules_.requestTimeout;
    std::unique_ptr<Transport> transport = openTransport(sock, deadline);
    if (!transport) {
        closeSocket(sock);
        return;
    }
    ConnectionStream stream(sock, *transport, rules_.writeTimeout, [this] { return !stopping(); });
    for (size_t served = 0; served < rules_.requestsPerConnection && !stopping(); ++served) {
        if (served > 0) {
            deadline = Clock::now() + rules_.keepAliveIdle;
        }
        if (!stream.awaitRequest(deadline)) {
            break;
        }
        if (served > 0) {
            deadline = Clock::now() + rules_.requestTimeout;
        }
        stream.setDeadline(deadline);
        stream.startRequest();
        closeRequested = false;
        bool closed = false;
        const bool last = served + 1 == rules_.requestsPerConnection || stopping();
        const bool handled = this->process_request(stream, last, closed, nullptr);
        if (stream.timedOut()) {
            stream.discardOutput();
            stream.write(kTimedOut.data(), kTimedOut.size());
            stream.flush();
            break;
        }
        if (!stream.flush() || !handled || closed || closeRequested) {
            break;
        }
    }
    transport.reset();
    closeSocket(sock);
}

template class FrontServer<httplib::Server>;
template class FrontServer<httplib::SSLServer>;

}  // namespace zelsim
