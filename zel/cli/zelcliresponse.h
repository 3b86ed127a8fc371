// Failure endings shared by the response processors.
#ifndef ZEL_CLI_ZELCLIRESPONSE_H
#define ZEL_CLI_ZELCLIRESPONSE_H

#include "zeltrace.h"

namespace zelresp {

// The server returned a name longer than the record holds: refused with
// "026E@S@2@column@maxChars", since a cut name could name a different system.
// Returns 8.
int refuseLongValue(char **pSelectRequest, char *processed, const char *column,
                    const char *maxChars);

// The agent lookup found no agent: the parser failed (parsed non-zero) or gave
// no rows, so there is nothing to release. Traces in the caller's name and
// leaves "013E@S@2@agentCode@HP". Returns 9.
int refuseNoAgent(ZEL::TraceScope &zelTrace_, int parsed, char **pSelectRequest, char *processed,
                  const char *agentCode);

}  // namespace zelresp

#endif
