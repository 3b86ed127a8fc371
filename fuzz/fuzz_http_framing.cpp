// Fuzzes zelsim serve's reading of requests: the bytes of the input are sent
// on one loopback connection to the server's own front (its connection
// handling, its framing checks, its body limit) with a handler on POST /soap
// that records each request it is given. The same bytes are read by a strict
// reader of HTTP/1.1 (http-parser), as a proxy in front of the server might
// read them. Checks:
// - every request the server handles is, in order, one the strict reader
//   reads the same (method, target and body), unless the strict reader
//   refused the bytes before it; and the server handles no request the
//   strict reader did not read from bytes it took whole;
// - no handled request carries two different Content-Length values, or one
//   beside Transfer-Encoding;
// - what the server sends back reads as HTTP responses, one 200 for each
//   request handled, and the connection ends after any other answer (one
//   the front makes itself, perhaps without having read the whole request).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "front/front_server.h"
#include "front/request_framing.h"
#include "strict_http.h"

namespace {

[[noreturn]] void broken(const std::string &what) {
    std::fprintf(stderr, "request framing contract broken: %s\n", what.c_str());
    std::abort();
}

using Message = zelfuzz::HttpMessage;

bool same(const Message &a, const Message &b) {
    return a.method == b.method && a.target == b.target && a.body == b.body;
}

std::string shown(const Message &m) {
    return m.method + " " + m.target + " (" + std::to_string(m.body.size()) + " bytes of body)";
}

std::mutex g_lock;
std::vector<Message> g_handled;
std::string g_unsound;  // why a handled request's framing was unsound

// The server, started once: the front as zelsim serve sets it up, its
// framing checks, and the recording handler in place of the login and engine.
int serverPort() {
    static const int port = [] {
        zelsim::FrontRules rules;
        rules.requestTimeout = std::chrono::seconds(5);
        rules.threads = 2;
        rules.maxQueued = 4;
        auto *server = new zelsim::FrontServer<httplib::Server>(rules);
        zelsim::guardFraming(*server, 64 * 1024);
        server->Post("/soap", [](const httplib::Request &request, httplib::Response &response) {
            std::lock_guard<std::mutex> hold(g_lock);
            Message handled;
            handled.method = request.method;
            handled.target = request.target;
            handled.body = request.body;
            g_handled.push_back(handled);
            std::string why;
            if (zelsim::unsoundFraming(request, &why) != 0) {
                g_unsound = why;
            }
            response.status = 200;
            response.set_content("ok\n", "text/plain");
        });
        const int bound = server->bind_to_any_port("127.0.0.1");
        if (bound <= 0 || !server->widenBacklog()) {
            broken("cannot listen on loopback");
        }
        std::thread([server] { server->listen_after_bind(); }).detach();
        return bound;
    }();
    return port;
}

// Sends bytes on a new connection, then reads until the server closes it.
std::string exchange(const std::string &bytes) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(serverPort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A busy machine may be short of local ports for a moment: a few tries.
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 50; ++attempt) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            close(fd);
            fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (fd < 0) {
        broken("cannot connect to the server");
    }
    // Closed with a reset once the server has closed its side: no TIME_WAIT
    // is left behind, which at thousands of connections a second would use
    // up the local ports.
    const linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;  // the server closed early (after a refusal): what it said still counts
        }
        sent += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    std::string replies;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                broken("the server neither answers nor closes the connection");
            }
            continue;
        }
        char buffer[16384];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        replies.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return replies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 65536) {
        return 0;
    }
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    serverPort();
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_handled.clear();
        g_unsound.clear();
    }
    const std::string replies = exchange(bytes);
    std::vector<Message> handled;
    std::string unsound;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        handled = g_handled;
        unsound = g_unsound;
    }
    if (!unsound.empty()) {
        broken("a request with unsound framing reached the handler: " + unsound);
    }

    const zelfuzz::HttpReading strict = zelfuzz::readRequests(bytes);
    for (size_t i = 0; i < handled.size(); ++i) {
        if (i < strict.messages.size()) {
            if (!same(handled[i], strict.messages[i])) {
                broken("request " + std::to_string(i + 1) + " is handled as " + shown(handled[i]) +
                       " where a strict reader reads " + shown(strict.messages[i]));
            }
        } else if (!strict.refused) {
            broken("request " + std::to_string(i + 1) + " (" + shown(handled[i]) +
                   ") is handled where a strict reader reads no such request");
        }
    }

    std::vector<bool> head;
    for (const Message &m : strict.messages) {
        head.push_back(m.method == "HEAD");
    }
    // Whether an answer is one to HEAD (and has no body) depends on which
    // request it answers: the front answers a request it refused with a body
    // whatever its method, so every reading is tried.
    zelfuzz::HttpReading answers = zelfuzz::readResponses(replies, head);
    if (answers.refused) {
        answers = zelfuzz::readResponses(replies);
    }
    if (answers.refused && bytes.find("HEAD") != std::string::npos) {
        head.resize(answers.messages.size());
        head.push_back(true);
        answers = zelfuzz::readResponses(replies, head);
    }
    if (answers.refused) {
        broken("the server's answer is no HTTP response: " + replies.substr(0, 200));
    }
    size_t ok = 0;
    for (size_t i = 0; i < answers.messages.size(); ++i) {
        const int status = answers.messages[i].status;
        ok += status == 200;
        if (status != 200 && i + 1 != answers.messages.size()) {
            broken("the connection goes on after a " + std::to_string(status));
        }
    }
    if (ok != handled.size()) {
        broken(std::to_string(handled.size()) + " requests handled, " + std::to_string(ok) +
               " answered with 200");
    }
    return 0;
}
