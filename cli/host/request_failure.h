// What a failed request to the server means for the run: the host's exit
// status for its cause, and the one line that says it. Shared by every request
// the host sends of its own (the permission check, the listing of agents).
#ifndef ZELHOST_REQUEST_FAILURE_H
#define ZELHOST_REQUEST_FAILURE_H

#include <string>

#include "transport.h"

namespace zelhost {

// The command's own result for a request whose answer could not be used.
constexpr int kRequestFailedResult = 8;

// Writes the line for outcome (a failed exchange) and returns the status:
// ZELCLI_EXIT_NOT_TRUSTED or ZELCLI_EXIT_WRONG_NAME (the server's certificate
// was refused), ZELCLI_EXIT_CONFIG (the CA file cannot be used),
// ZELCLI_EXIT_UNREACHABLE (no connection, a time-out), ZELCLI_EXIT_LOGIN_REFUSED
// (HTTP 401), ZELCLI_EXIT_SERVER_BUSY (HTTP 503), or kRequestFailedResult with
// the line "<otherwise>: <reason>" for any other failure.
int reportFailedRequest(const SoapOutcome &outcome, const std::string &otherwise);

}  // namespace zelhost

#endif
