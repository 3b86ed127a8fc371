/*
 * Splits the text at its last colon, checks the port and then the host, and writes *address only
 * once both have passed, so a failed parse leaves it as it was.
 */
#include "listen_address.h"

#include <arpa/inet.h>

namespace zelsim {

bool parseListenAddress(const std::string &text, ListenAddress *address, std::string *error) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        *error = "--listen wants HOST:PORT, e.g. 127.0.0.1:8470, not \"" + text + "\"";
        return false;
    }
    const std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    // The length and digit tests come first because std::stoi throws on text it cannot convert or
    // fit: "99999" reaches it and fails the range, "123456" never does.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) > 65535) {
        *error = "--listen: \"" + port + "\" is not a port number (0 to 65535)";
        return false;
    }
    in_addr parsed;
    if (host != "localhost" && inet_pton(AF_INET, host.c_str(), &parsed) != 1) {
        *error = "--listen: \"" + host + "\" is not an IPv4 address";
        return false;
    }
    address->host = host;
    address->port = std::stoi(port);
    return true;
}

}  // namespace zelsim
