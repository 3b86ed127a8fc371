// Choosing and setting up the server the run talks to: an http(s) server with
// user and password, or the embedded demo server.
#ifndef ZELCLI_SERVER_SETUP_H
#define ZELCLI_SERVER_SETUP_H

#include "host_options.h"

namespace zelcli {

// Installs the transport for options.server. Returns 0, or an exit status
// (ZELCLI_EXIT_CONFIG, ZELCLI_EXIT_SERVER_SETUP) after one line on stderr.
int setUpServer(const HostOptions &options, const Environment &env);

}  // namespace zelcli

#endif
