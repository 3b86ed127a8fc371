// Choosing and setting up the server the run talks to: an http(s) server with
// user and password, or the embedded demo server.
#ifndef ZELCLI_SERVER_SETUP_H
#define ZELCLI_SERVER_SETUP_H

#include "host_options.h"
#include "settings.h"

namespace zelcli {

// Installs the transport for options.server. Returns 0, or an exit status
// (ZELCLI_EXIT_CONFIG, ZELCLI_EXIT_SERVER_SETUP) after one line on stderr.
// With no server set the embedded demo server is used, unless a ZEL_ variable
// of the environment is no setting (unknown): a mistyped ZEL_SERVER must not
// send the run to the demo server (ZELCLI_EXIT_CONFIG). With a server set
// they are warned about. In JSON output the embedded server and its site are
// named in the first record.
int setUpServer(const HostOptions &options, const Environment &env,
                const std::vector<UnknownSetting> &unknown);

// One warning line about settings that are ignored; nothing when there are none.
void warnOfUnknownSettings(const std::vector<UnknownSetting> &unknown);

}  // namespace zelcli

#endif
