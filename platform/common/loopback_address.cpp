/*
 * Tries the host as a name, then as IPv4, then as IPv6, so that parsed bytes decide for numeric
 * forms.
 */
#include "loopback_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

namespace zelcommon {

bool isLoopbackAddress(const std::string &host) {
    // The size test refuses text that continues after an embedded NUL, where strcasecmp stops.
    if (strcasecmp(host.c_str(), "localhost") == 0 && host.size() == 9) {
        return true;
    }
    in_addr v4;
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    std::string bare = host;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
        bare = bare.substr(1, bare.size() - 2);
    }
    in6_addr v6;
    if (inet_pton(AF_INET6, bare.c_str(), &v6) != 1) {
        return false;
    }
    if (IN6_IS_ADDR_LOOPBACK(&v6)) {
        return true;
    }
    // A mapped address keeps its IPv4 part in bytes 12 to 15.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace zelcommon
