// zelsim serve: the engine behind HTTP or https. POST /soap with HTTP basic
// authentication against the site's users; 401 with WWW-Authenticate when the
// login is missing or wrong.
#ifndef ZELSIM_HTTP_SERVICE_H
#define ZELSIM_HTTP_SERVICE_H

#include <chrono>
#include <string>

#include "engine/zelsim_engine.h"
#include "listen_address.h"

namespace zelsim {

// What one client may hold of the server.
struct ServeLimits {
    // The whole of one request (line, headers and body) must arrive within
    // this time, counted from the connection (first request) or from its
    // first byte (later requests on a kept-alive connection).
    std::chrono::seconds requestTimeout{10};
    // Served at once, one thread each: room for as many slow commands held
    // at once (the engine holds a command's answer on its connection's thread).
    int maxConnections = 256;
    int maxQueued = 192;  // accepted and waiting; beyond them, 503
};

// https instead of http when both files are given (PEM).
struct ServeTls {
    std::string certFile;
    std::string keyFile;
    bool enabled() const { return !certFile.empty(); }
};

// Serves until SIGINT or SIGTERM. Once listening, prints
// "listening on HOST:PORT" on standard output (flushed; with the port chosen
// when 0 was asked for). False with *error when it cannot listen.
bool serveHttp(Engine &engine, const ListenAddress &address, const ServeLimits &limits,
               const ServeTls &tls, std::string *error);

}  // namespace zelsim

#endif
