// The page statements of zelcli agents.
#include "agents_statement.h"

#include <vector>

namespace zelcli {

// Quotes are doubled for SQL and the other three characters are escaped for XML in a single pass,
// so the & of an entity written here is not escaped again.
std::string sqlLiteral(const std::string &value) {
    std::string literal = "'";
    for (char c : value) {
        switch (c) {
            case '\'':
                literal += "''";
                break;
            case '&':
                literal += "&amp;";
                break;
            case '<':
                literal += "&lt;";
                break;
            case '>':
                literal += "&gt;";
                break;
            default:
                literal += c;
                break;
        }
    }
    return literal + "'";
}

std::string agentsPageStatement(const AgentsRequest &request, const PageStart &start, size_t rows) {
    std::vector<std::string> terms;
    if (!start.first) {
        const std::string node = sqlLiteral(start.node);
        // After the row (n2, a) this admits (n2, b) and (n3, a) but not (n2, a) again. The outer
        // parentheses keep the OR from bypassing the filters joined with AND below.
        terms.push_back("(NODE &gt; " + node + " OR (NODE = " + node + " AND THRUNODE &gt; " +
                        sqlLiteral(start.thruNode) + "))");
    }
    if (!request.products.empty()) {
        std::string list;
        for (const std::string &product : request.products) {
            list += (list.empty() ? "" : ", ") + sqlLiteral(product);
        }
        // readProducts has already put the codes in capitals, so both sides compare alike.
        terms.push_back("upper(PRODUCT) IN (" + list + ")");
    }
    if (request.byNode) {
        terms.push_back("NODE LIKE " + sqlLiteral(request.node.likePattern()));
    }
    if (request.byHost) {
        // The tags are written plainly because sqlLiteral escapes their angle brackets.
        terms.push_back("HOSTADDR LIKE " +
                        sqlLiteral("*<NM>" + request.host.likePattern() + "</NM>*"));
    }
    // A negative value means that neither state was asked for.
    if (request.online >= 0) {
        terms.push_back(request.online == 1 ? "VXONLINE = 'Y'" : "VXONLINE &lt;&gt; 'Y'");
    }
    if (!request.managedBy.empty()) {
        terms.push_back("THRUNODE = " + sqlLiteral(request.managedBy));
    }
    std::string statement =
        "SELECT NODE, THRUNODE, PRODUCT, HOSTADDR, VXONLINE, VERSION FROM VXSRV.INODESTS";
    for (size_t i = 0; i < terms.size(); ++i) {
        statement += (i == 0 ? " WHERE " : " AND ") + terms[i];
    }
    // The order must be that of the start term above, and listAgents takes a page shorter than the
    // limit for the last one.
    return statement + " ORDER BY NODE, THRUNODE LIMIT " + std::to_string(rows);
}

}  // namespace zelcli
