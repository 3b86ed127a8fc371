// The --listen option of zelsim serve: HOST:PORT, loopback unless the
// operator says otherwise.
#ifndef ZELSIM_LISTEN_ADDRESS_H
#define ZELSIM_LISTEN_ADDRESS_H

#include <string>

namespace zelsim {

inline const char kDefaultListen[] = "127.0.0.1:8470";

struct ListenAddress {
    std::string host;  // numeric IPv4 address or "localhost"
    int port = 0;      // 0: any free port
};

// Parses "HOST:PORT" (PORT 0..65535). False with *error otherwise.
bool parseListenAddress(const std::string &text, ListenAddress *address, std::string *error);

}  // namespace zelsim

#endif
