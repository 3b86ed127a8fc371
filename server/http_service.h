// zelsim serve: the engine behind HTTP. POST /soap with HTTP basic
// authentication against the site's users; 401 with WWW-Authenticate when the
// login is missing or wrong.
#ifndef ZELSIM_HTTP_SERVICE_H
#define ZELSIM_HTTP_SERVICE_H

#include <string>

#include "listen_address.h"
#include "zelsim_engine.h"

namespace zelsim {

// Serves until SIGINT or SIGTERM. Once listening, prints
// "listening on HOST:PORT" on standard output (flushed; with the port chosen
// when 0 was asked for). False with *error when it cannot listen.
bool serveHttp(Engine &engine, const ListenAddress &address, std::string *error);

}  // namespace zelsim

#endif
