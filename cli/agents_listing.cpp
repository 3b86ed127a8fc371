// Paging through the node-status table.
#include "agents_listing.h"

#include <cstdlib>

#include "agents_statement.h"
#include "host_address.h"
#include "output.h"
#include "request_failure.h"
#include "soap_parse.h"
#include "statement_check.h"
#include "transport.h"
#include "zelhost.h"
#include "zelhost_exit.h"
#include "zelhost_rc.h"

namespace zelcli {
namespace {

// Whether the row meets the patterns as the shell reads them: the server's
// LIKE found a wider set.
bool matches(const AgentsRequest &request, const AgentRow &row) {
    if (request.byNode && !request.node.matches(row.node, false)) {
        return false;
    }
    // Host names compare ignoring case, as the server compares them; a row
    // whose address names no host matches no host pattern.
    return !request.byHost || (!row.host.empty() && request.host.matches(row.host, true));
}

// The rows of an answer; false when it cannot be read (the reader has said
// why).
bool readPage(const std::string &body, std::vector<AgentRow> *rows) {
    int count = 0;
    char **values = nullptr;
    if (parseSoapResponseIntoArray(body.c_str(), &count, kAgentColumns, &values) !=
        ZELHOST_PARSE_OK) {
        return false;
    }
    for (int r = 0; r < count; ++r) {
        char **cells = values + static_cast<size_t>(r) * kAgentColumns;
        AgentRow row;
        row.node = cells[kNodeColumn];
        row.thruNode = cells[kThruNodeColumn];
        row.product = cells[kProductColumn];
        row.hostAddress = cells[kHostAddressColumn];
        row.host = zelhost::hostNameIn(row.hostAddress);
        row.online = std::string(cells[kOnlineColumn]) == "Y";
        row.version = cells[kVersionColumn];
        rows->push_back(std::move(row));
    }
    for (size_t i = 0; i < static_cast<size_t>(count) * kAgentColumns; ++i) {
        std::free(values[i]);
    }
    std::free(values);
    return true;
}

}  // namespace

int listAgents(const AgentsRequest &request, size_t pageRows,
               const std::function<void(const AgentPage &page)> &page) {
    auto transport = zelhost::currentTransport();
    const std::string server = transport ? transport->address() : std::string("(none)");
    PageStart start;
    for (;;) {
        const std::string statement = agentsPageStatement(request, start, pageRows);
        std::string why;
        if (!zelhost::statementIsSendable(statement, &why)) {
            // Only a name of the server's, read back after a page, can do this.
            zelhost::hostError("cannot ask for the rows after " + zelhost::printable(start.node) +
                               ": the statement would not be XML text (" + why + ")");
            return zelhost::kRequestFailedResult;
        }
        zelhost::SoapOutcome outcome = zelhost::soapExchange(zelhost::selectEnvelope(statement));
        if (outcome.status != ZELHOST_SEND_OK) {
            return zelhost::reportFailedRequest(outcome, "cannot list the agents at " + server);
        }
        std::vector<AgentRow> rows;
        if (!readPage(outcome.body, &rows)) {
            return zelhost::kRequestFailedResult;
        }
        zelhost::releaseAnswer();
        outcome.body = std::string();
        if (rows.size() > pageRows) {
            zelhost::hostError("the server's answer cannot be used: it holds " +
                               std::to_string(rows.size()) + " rows where at most " +
                               std::to_string(pageRows) + " were asked for");
            return zelhost::kRequestFailedResult;
        }
        const bool last = rows.size() < pageRows;
        if (!last) {
            const AgentRow &end = rows.back();
            // Pages follow the order of NODE and THRUNODE; an answer out of
            // it would make the paging go round in circles.
            if (!start.first && (end.node < start.node ||
                                 (end.node == start.node && end.thruNode <= start.thruNode))) {
                zelhost::hostError(
                    "the server's answer cannot be used: its rows are not in the "
                    "order asked for");
                return zelhost::kRequestFailedResult;
            }
            start.first = false;
            start.node = end.node;
            start.thruNode = end.thruNode;
        }
        AgentPage matching;
        for (AgentRow &row : rows) {
            if (matches(request, row)) {
                matching.push_back(std::move(row));
            }
        }
        if (!matching.empty()) {
            page(matching);
        }
        if (last) {
            return 0;
        }
    }
}

}  // namespace zelcli
