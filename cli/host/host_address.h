// The host name in a node-status row's address (HOSTADDR), which carries it
// between markers: "tcp:10.0.0.5:7100<NM>web01</NM>".
#ifndef ZELHOST_HOST_ADDRESS_H
#define ZELHOST_HOST_ADDRESS_H

#include <string>

namespace zelhost {

// The text between the first "<NM>" and the "</NM>" after it; empty when
// text holds no such pair.
std::string hostNameIn(const std::string &text);

}  // namespace zelhost

#endif
