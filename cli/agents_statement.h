// The statements of `zelcli agents`: one page of VXSRV.INODESTS at a time, in
// the order of NODE and THRUNODE, after the last row of the page before
// (keyset paging), so that each answer is bounded and a fleet of any size is
// read in pages. Every value a user gave goes in as a literal, written as the
// plug-in writes its values: each single quote doubled, each &, < and > as its
// XML character entity (the statement travels inside XML).
#ifndef ZELCLI_AGENTS_STATEMENT_H
#define ZELCLI_AGENTS_STATEMENT_H

#include <cstddef>
#include <string>

#include "agents_words.h"

namespace zelcli {

// The columns each page asks for, in this order.
enum AgentColumn {
    kNodeColumn,
    kThruNodeColumn,
    kProductColumn,
    kHostAddressColumn,
    kOnlineColumn,
    kVersionColumn,
    kAgentColumns
};

// 'value' as an SQL string literal in XML character data.
std::string sqlLiteral(const std::string &value);

// Where a page starts: after the row (node, thruNode) of the page before;
// the first page when first is true.
struct PageStart {
    bool first = true;
    std::string node;
    std::string thruNode;
};

// The statement for the page of at most rows rows that starts at start.
std::string agentsPageStatement(const AgentsRequest &request, const PageStart &start, size_t rows);

}  // namespace zelcli

#endif
