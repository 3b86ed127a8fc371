// Whether a host names this machine's loopback interface, decided on the
// parsed address: the programs use it to allow plain http (zelcli) or a
// listening address (zelsim) without further thought.
#ifndef ZEL_COMMON_LOOPBACK_ADDRESS_H
#define ZEL_COMMON_LOOPBACK_ADDRESS_H

#include <string>

namespace zelcommon {

// True for a numeric IPv4 address in 127.0.0.0/8, the IPv6 address ::1 (also
// in brackets, as a URL writes it), an IPv4-mapped IPv6 form of a loopback
// IPv4 address, and the name "localhost" (in any letter case). Any other name,
// such as "127.attacker.example", is not loopback: what it resolves to is not
// ours to decide.
bool isLoopbackAddress(const std::string &host);

}  // namespace zelcommon

#endif
