// The embedded demo server: the simulator's engine in this process, answering
// envelopes without HTTP, as the site's first user.
#ifndef ZELCLI_EMBEDDED_TRANSPORT_H
#define ZELCLI_EMBEDDED_TRANSPORT_H

#include <memory>
#include <string>

#include "transport.h"

namespace zelcli {

// True when this zelcli was built with the simulator engine.
bool embeddedServerAvailable();

// Opens the site file in a fresh in-memory state; null with *why on failure.
std::shared_ptr<zelhost::Transport> makeEmbeddedTransport(const std::string &siteFile,
                                                          std::string *why);

}  // namespace zelcli

#endif
