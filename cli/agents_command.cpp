// zelcli agents.
#include "agents_command.h"

#include "agents_listing.h"
#include "agents_output.h"

namespace zelcli {

AgentsOutput agentsOutput(const AgentsRequest &request, zelhost::OutputMode host) {
    // A form given on the command line wins, even over a host in JSON mode.
    if (request.output != AgentsOutput::Host) {
        return request.output;
    }
    return host == zelhost::OutputMode::Json ? AgentsOutput::Json : AgentsOutput::Text;
}

int runAgentsListing(const AgentsRequest &request) {
    std::unique_ptr<AgentsWriter> writer =
        makeAgentsWriter(agentsOutput(request, zelhost::outputMode()));
    size_t rows = 0;
    const int status = listAgents(request, kAgentsPageRows, [&](const AgentPage &page) {
        writer->page(page);
        rows += page.size();
    });
    // After a failure end is skipped, so a listing that broke off is not reported as one with no
    // matches. Pages already written stay written.
    if (status == 0) {
        writer->end(rows);
    }
    return status;
}

}  // namespace zelcli
