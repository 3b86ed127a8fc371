// zelcli agents, once its words are read and the server is set up: the
// listing in the form asked for, written as its pages come.
#ifndef ZELCLI_AGENTS_COMMAND_H
#define ZELCLI_AGENTS_COMMAND_H

#include "agents_words.h"
#include "output.h"

namespace zelcli {

// The form of the listing: the command's --output, else the host's.
AgentsOutput agentsOutput(const AgentsRequest &request, zelhost::OutputMode host);

// Lists with the current transport; the exit status (0, or the failed
// request's).
int runAgentsListing(const AgentsRequest &request);

}  // namespace zelcli

#endif
