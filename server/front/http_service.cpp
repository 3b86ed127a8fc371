#include "http_service.h"

#include <httplib.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "basic_auth.h"
#include "front_server.h"
#include "login_gate.h"
#include "printable_text.h"
#include "request_framing.h"
#include "tls_front.h"
#include "zelstring.h"

namespace zelsim {

namespace {

constexpr size_t kRequestLimit = 1 << 20;
constexpr char kXmlType[] = "text/xml; charset=utf-8";

// A user name fit for a log line.
std::string loggable(const std::string &text) {
    zelcommon::PrintableForm form;
    form.maxCharacters = 64;
    return zelcommon::printableText(text, form);
}

// A connection whose request has no accepted login ends with the answer:
// one thread serves one connection, and a client that is not logged in must
// not keep one by sending request after request on it.
void endConnection(httplib::Response &response) {
    closeAfterReply();
    response.set_header("Connection", "close");
}

void refuseLogin(httplib::Response &response) {
    response.status = 401;
    response.set_header("WWW-Authenticate", "Basic realm=\"zelsim\", charset=\"UTF-8\"");
    response.set_content("a valid user and password are needed (HTTP basic authentication)\n",
                         "text/plain; charset=utf-8");
}

void answer(Engine &engine, LoginGate &gate, const httplib::Request &request,
            httplib::Response &response) {
    std::string user;
    std::string password;
    if (!parseBasicAuth(request.get_header_value("Authorization"), &user, &password)) {
        endConnection(response);
        refuseLogin(response);
        return;
    }
    const LoginVerdict login = gate.check(user, password, request.remote_addr);
    ZEL::wipe(&password);
    if (login.outcome != LoginOutcome::Accepted) {
        endConnection(response);
    }
    switch (login.outcome) {
        case LoginOutcome::Accepted:
            break;
        case LoginOutcome::NoMemory:
            std::fprintf(stderr, "zelsim: too little memory to check the login of \"%s\" from %s\n",
                         loggable(user).c_str(), request.remote_addr.c_str());
            response.status = 503;
            response.set_header("Retry-After", "5");
            response.set_content(
                "the server is short of memory and could not check the login; try again shortly\n",
                "text/plain; charset=utf-8");
            return;
        case LoginOutcome::Throttled:
            // Not logged: a client that floods would fill the log.
            response.status = 429;
            response.set_header("Retry-After", std::to_string(login.retryAfter.count()));
            response.set_content(
                "too many logins of this user from this address, or failed ones; "
                "the login was not checked; try again in " +
                    std::to_string(login.retryAfter.count()) + " s\n",
                "text/plain; charset=utf-8");
            return;
        case LoginOutcome::Busy:
            response.status = 503;
            response.set_header("Retry-After", std::to_string(login.retryAfter.count()));
            response.set_content(
                "the server is checking as many logins as it allows; the login "
                "was not checked; try again shortly\n",
                "text/plain; charset=utf-8");
            return;
        case LoginOutcome::Refused:
            std::fprintf(stderr, "zelsim: login refused for user \"%s\" from %s\n",
                         loggable(user).c_str(), request.remote_addr.c_str());
            refuseLogin(response);
            return;
    }
    const SoapReply reply = engine.handle(user, request.body);
    response.status = reply.httpStatus;
    response.set_content(reply.body, kXmlType);
}

// The requests zelsim answers.
void addRoutes(httplib::Server &server, Engine &engine, LoginGate &gate) {
    guardFraming(server, kRequestLimit);
    server.Post("/soap",
                [&engine, &gate](const httplib::Request &request, httplib::Response &response) {
                    if (request.body.size() > kRequestLimit) {
                        // Sent chunked: the library bounds only a stated length.
                        closeAfterReply();
                        response.status = 413;
                        response.set_content("the request's body is larger than the server reads\n",
                                             "text/plain; charset=utf-8");
                        return;
                    }
                    try {
                        answer(engine, gate, request, response);
                    } catch (const std::exception &e) {
                        response.status = 500;
                        response.set_content("the server failed: " + std::string(e.what()) + "\n",
                                             "text/plain; charset=utf-8");
                    }
                });
    server.Get("/soap", [](const httplib::Request &, httplib::Response &response) {
        response.status = 405;
        response.set_header("Allow", "POST");
        response.set_content("send SOAP requests with POST\n", "text/plain; charset=utf-8");
    });
}

// Binds, says where it listens, and serves until a stop signal.
template <class Server>
bool listenAndServe(Server &server, Engine &engine, const ListenAddress &address,
                    const sigset_t &stopSignals, std::string *error) {
    int port = address.port;
    if (port == 0) {
        port = server.bind_to_any_port(address.host);
    } else if (!server.bind_to_port(address.host, port)) {
        port = -1;
    }
    if (port <= 0 || !server.widenBacklog()) {
        *error = "cannot listen on " + address.host + ":" + std::to_string(address.port) +
                 ": the address is in use or not available";
        return false;
    }
    std::printf("listening on %s:%d\n", address.host.c_str(), port);
    std::fflush(stdout);

    std::atomic<bool> finished{false};
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // The answers held for their command time go out now.
        engine.releaseHeldAnswers();
        // A signal can come before the server accepts: stopping it then does
        // nothing, so keep asking until its listen loop has ended.
        while (!finished) {
            server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const bool served = server.listen_after_bind();
    finished = true;
    pthread_kill(stopper.native_handle(), SIGTERM);  // wakes the stopper if no signal came
    stopper.join();
    if (!served) {
        *error = "the server stopped: cannot accept connections";
        return false;
    }
    return true;
}

}  // namespace

bool serveHttp(Engine &engine, const ListenAddress &address, const ServeLimits &limits,
               const ServeTls &tls, std::string *error) {
    // A client gone away must not end the server, and SIGINT and SIGTERM
    // stop it even when it was started with them ignored (nohup, a shell's
    // background job), which a child keeps from its parent.
    signal(SIGPIPE, SIG_IGN);
    // Blocks of 256 KiB and more (bodies, answers, large values) are mapped
    // on their own and given back when freed, on whichever thread: without
    // this the allocator raises the bound after each large block freed, and
    // keeps the next ones in its arenas (116 MB kept after 160 large requests
    // against 18 MB with it).
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    // Signals are taken by one thread of ours; every other thread (the
    // server's pool included) is started with them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    FrontRules rules;
    rules.requestTimeout = limits.requestTimeout;
    rules.threads = static_cast<size_t>(limits.maxConnections);
    rules.maxQueued = static_cast<size_t>(limits.maxQueued);
    LoginGate gate(engine);
    if (!tls.enabled()) {
        FrontServer<httplib::Server> server(rules);
        addRoutes(server, engine, gate);
        return listenAndServe(server, engine, address, stopSignals, error);
    }
    TlsFrontServer server(rules, tls.certFile, tls.keyFile);
    if (!server.is_valid()) {
        *error = "cannot use the certificate " + tls.certFile + " with the key " + tls.keyFile +
                 ": each must be PEM, readable, and the key must be the certificate's";
        return false;
    }
    addRoutes(server, engine, gate);
    return listenAndServe(server, engine, address, stopSignals, error);
}

}  // namespace zelsim
