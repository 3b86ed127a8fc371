// The user's permission to control agents, asked of the server once per run.
#ifndef ZELHOST_AUTHORIZATION_H
#define ZELHOST_AUTHORIZATION_H

namespace zelhost {

// The permission the command needs.
extern const char kAgentControlPermission[];

// 0 when the server answered the permission question (yes or no). Otherwise
// the status the run ends with, its reason already written: ZELCLI_EXIT_UNREACHABLE
// (the request failed at the transport), ZELCLI_EXIT_NOT_TRUSTED or
// ZELCLI_EXIT_WRONG_NAME (the server's certificate was refused),
// ZELCLI_EXIT_CONFIG (the CA file cannot be used), ZELCLI_EXIT_LOGIN_REFUSED
// (HTTP 401), or 8, the command's "a request failed or its answer could not be
// used".
int authorizationFailure();

// Forgets the cached answer (tests; a run asks once).
void resetAuthorization();

}  // namespace zelhost

#endif
