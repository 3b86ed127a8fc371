// The HTTP(S) transport: libcurl POST of the envelope with basic
// authentication, certificate checks on, a time-out, http and https only.
#ifndef ZELHOST_TRANSPORT_HTTP_H
#define ZELHOST_TRANSPORT_HTTP_H

#include <memory>
#include <string>

#include "transport.h"

namespace zelhost {

struct ServerUrl {
    std::string url;     // complete endpoint, e.g. http://127.0.0.1:7100/soap
    std::string scheme;  // "http" or "https"
    std::string host;
};

// Checks a server URL: http or https, a host, no user or password inside it
// (those come from --user and the password sources). A URL without a path
// gets "/soap". On failure *why says what to fix.
bool normaliseServerUrl(const std::string &text, ServerUrl *url, std::string *why);

struct HttpSettings {
    ServerUrl server;
    std::string user;
    std::string password;
    long timeoutSeconds = 60;
    // The CAs that vouch for an https server's certificate (PEM); empty: the
    // system's. The certificate and its host name are always checked.
    std::string caFile;
};

std::shared_ptr<Transport> makeHttpTransport(HttpSettings settings);

}  // namespace zelhost

#endif
