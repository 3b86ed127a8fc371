// Failure endings shared by the response processors.
#ifndef ZEL_CLI_ZELCLIRESPONSE_H
#define ZEL_CLI_ZELCLIRESPONSE_H

#include "zelagent.h"
#include "zeltrace.h"

namespace zelresp {

// The server returned a name longer than the record holds: refused with
// "026E@S@2@column@maxChars", since a cut name could name a different system.
// Returns 8.
int refuseLongValue(char **pSelectRequest, char *processed, const char *column,
                    const char *maxChars);

// The host name an answer gave for rec (allocated with malloc; freed here)
// becomes rec's hostname when it fits; otherwise it is refused as
// refuseLongValue refuses it, traced in the caller's name as the host name of
// kind and name ("node ", rec.node). Allocates nothing. Returns 0, or 8 when
// refused.
int keepHostName(ZEL::TraceScope &zelTrace_, agent_info &rec, char *host, const char *kind,
                 const char *name, char **pSelectRequest, char *processed);

// The agent lookup found no agent: the parser failed (parsed non-zero) or gave
// no rows, so there is nothing to release. Traces in the caller's name and
// leaves "013E@S@2@agentCode@HP". Returns 9.
int refuseNoAgent(ZEL::TraceScope &zelTrace_, int parsed, char **pSelectRequest, char *processed,
                  const char *agentCode);

}  // namespace zelresp

#endif
