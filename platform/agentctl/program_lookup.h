// Finding the program an agent.conf names.
//
// A program word holding a `/` is a path: absolute as it stands, relative to
// the agent's folder $TOLVENHOME/agents/<code>/ otherwise. A bare name is
// looked up, first match wins, in
//   1. each absolute folder of ZEL_AGENT_PATH (colon-separated; empty and
//      relative entries are skipped),
//   2. $TOLVENHOME/bin,
//   3. the programs folder of the build tree or installation this library
//      belongs to (found from the library's own location: <libdir>/../bin,
//      and the installed bin folder relative to the installed lib folder).
// PATH is not searched, so that what an agent runs does not depend on the
// caller's shell. The program must be a regular file that may be executed.
#ifndef ZEL_AGENTCTL_PROGRAM_LOOKUP_H
#define ZEL_AGENTCTL_PROGRAM_LOOKUP_H

#include <string>

#include "outcome.h"

namespace zelagentctl {

// Sets path to the program to run for word; ZELAGENTCTL_E_NO_PROGRAM when
// there is none.
Outcome resolveProgram(const std::string &word, const std::string &agentDir,
                       const std::string &home, std::string &path);

}  // namespace zelagentctl

#endif
