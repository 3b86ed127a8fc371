// Reading the listing of `zelcli agents` from the server, page by page: each
// page is one SELECT of its own sent with the run's transport and login, its
// rows filtered by the host (the patterns' exact match) and handed on before
// the next page is asked for, so that memory holds one page at a time.
#ifndef ZELCLI_AGENTS_LISTING_H
#define ZELCLI_AGENTS_LISTING_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "agents_words.h"

namespace zelcli {

// Rows per page: an answer of a few hundred bytes a row stays near 1 MiB,
// far within what the server and zelcli take.
constexpr size_t kAgentsPageRows = 2000;

// One row of VXSRV.INODESTS: an agent (reached through the hub) or a managed
// system (reached through its agent).
struct AgentRow {
    std::string node;
    std::string thruNode;
    std::string product;
    std::string host;         // from HOSTADDR; empty when it names none
    std::string hostAddress;  // HOSTADDR as the server has it
    bool online = false;      // VXONLINE is Y
    std::string version;
};

using AgentPage = std::vector<AgentRow>;

// Sends the pages of request, pageRows rows at a time, and hands each page's
// matching rows to page (nothing for a page with none). Returns 0, or the
// exit status of the request that failed, its reason written
// (zelhost::reportFailedRequest; 8 for an answer that cannot be used).
int listAgents(const AgentsRequest &request, size_t pageRows,
               const std::function<void(const AgentPage &page)> &page);

}  // namespace zelcli

#endif
