#include "front_server.h"

#include <fcntl.h>
#include <malloc.h>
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
const std::string kLineTooLong =
    closingReply("414 URI Too Long", "", "the request line is longer than the server reads\n");
const std::string kHeadersTooLarge =
    closingReply("431 Request Header Fields Too Large", "",
                 "the request has more header lines or header bytes than the server reads\n");
const std::string kBadLineEnd = closingReply(
    "400 Bad Request", "", "the request's lines must end with CRLF (a bare LF or CR was sent)\n");
const std::string kBadLine =
    closingReply("400 Bad Request", "",
                 "a line of the request's head is not NAME: VALUE (or holds a control "
                 "character)\n");
const std::string kBodyTooLarge = closingReply(
    "413 Payload Too Large", "", "the request's body is larger than the server reads\n");

// The reply to a request the stream stopped reading, or null.
const std::string *refusalOf(const ConnectionStream &stream) {
    if (stream.timedOut()) {
        return &kTimedOut;
    }
    switch (stream.headFault()) {
        case HeadFault::RequestLineTooLong:
            return &kLineTooLong;
        case HeadFault::HeadersTooLarge:
        case HeadFault::TooManyHeaders:
            return &kHeadersTooLarge;
        case HeadFault::BadLineEnd:
            return &kBadLineEnd;
        case HeadFault::BadLine:
            return &kBadLine;
        case HeadFault::None:
            break;
    }
    return stream.bodyTooLarge() ? &kBodyTooLarge : nullptr;
}

void closeSocket(int socket) {
    shutdown(socket, SHUT_RDWR);
    close(socket);
}

// Closes a connection whose client may still be sending: what it sends in
// a short while is read and dropped first, so that the close does not reset
// the connection before the client has read the answer (a reset can make it
// drop what it had received).
void closeAfterReading(int socket) {
    shutdown(socket, SHUT_WR);
    const auto until = Clock::now() + std::chrono::milliseconds(250);
    pollfd p{socket, POLLIN, 0};
    char sink[4096];
    size_t drained = 0;
    while (drained < (1u << 20) && Clock::now() < until && poll(&p, 1, 50) > 0) {
        const ssize_t n = recv(socket, sink, sizeof sink, MSG_DONTWAIT);
        if (n <= 0) {
            break;
        }
        drained += static_cast<size_t>(n);
    }
    close(socket);
}

}  // namespace

void closeAfterReply() {
    closeRequested = true;
}

bool framingStatus(int status) {
    return status == 400 || status == 411 || status == 413 || status == 414 || status == 431;
}

void setUpFront(httplib::Server &server, const FrontRules &rules) {
    // Called for every answer of status 400 or more, the library's own
    // included (a request line, header or chunk it could not read).
    // Only the answers of POST /soap (401, 500, 503) come after its whole
    // request was read: after any other error answer (a path or method not
    // served, whose body the library leaves unread) the connection ends too,
    // so that the unread bytes are never taken for a request of their own.
    const httplib::Server::HandlerWithResponse closeWhenUnframed =
        [](const httplib::Request &request, httplib::Response &response) {
            if (!framingStatus(response.status)) {
                const bool readWhole =
                    request.method == "POST" && request.path == "/soap" &&
                    (response.status == 401 || response.status == 500 || response.status == 503);
                if (!readWhole) {
                    closeAfterReply();
                    response.set_header("Connection", "close");
                }
                return httplib::Server::HandlerResponse::Unhandled;
            }
            closeAfterReply();
            response.set_header("Connection", "close");
            if (response.body.empty()) {
                response.set_content(
                    "the request could not be read as sent: a line, header or chunk is malformed\n",
                    "text/plain; charset=utf-8");
            }
            return httplib::Server::HandlerResponse::Handled;
        };
    server.set_error_handler(closeWhenUnframed);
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
    if (Clock::now() >= deadline) {
        // It waited for a thread past its request's deadline: refused as
        // one beyond the queue is, rather than closed without a word.
        refuse(sock);
        return;
    }
    std::unique_ptr<Transport> transport = openTransport(sock, deadline);
    if (!transport) {
        closeSocket(sock);
        return;
    }
    ConnectionStream stream(
        sock, *transport, rules_.writeTimeout, [this] { return !stopping(); }, rules_.head,
        rules_.maxBodyBytes);
    bool readToTheEnd = true;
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
        stream.beginRequest(deadline);
        closeRequested = false;
        bool closed = false;
        const bool last = served + 1 == rules_.requestsPerConnection || stopping();
        const bool handled = this->process_request(stream, last, closed, nullptr);
        // A request refused before it was read to its end may leave its
        // client sending: what comes is read and dropped before closing.
        if (const std::string *refusal = refusalOf(stream)) {
            stream.discardOutput();
            stream.write(refusal->data(), refusal->size());
            stream.flush();
            readToTheEnd = stream.timedOut() || !stream.inputWaiting();
            break;
        }
        const size_t traffic = stream.requestBytes() + stream.pendingOutput();
        const bool flushed = stream.flush();
        if (traffic > rules_.largeRequestBytes) {
            // What the allocator holds free in its heaps after a large body
            // or answer goes back to the system (larger blocks are mapped on
            // their own and go back when freed: serveHttp).
            malloc_trim(0);
        }
        if (!flushed || !handled || closed || closeRequested) {
            readToTheEnd = !closeRequested || !stream.inputWaiting();
            break;
        }
    }
    transport.reset();
    if (readToTheEnd) {
        closeSocket(sock);
    } else {
        closeAfterReading(sock);
    }
}

template class FrontServer<httplib::Server>;
template class FrontServer<httplib::SSLServer>;

}  // namespace zelsim
