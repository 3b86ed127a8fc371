// The user's permission to control agents, asked of the server once per run.
#ifndef ZELHOST_AUTHORIZATION_H
#define ZELHOST_AUTHORIZATION_H

namespace zelhost {

// The permission the command needs.
extern const char kAgentControlPermission[];

// Forgets the cached answer (tests; a run asks once).
void resetAuthorization();

}  // namespace zelhost

#endif
