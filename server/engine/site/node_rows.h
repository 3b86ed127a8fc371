// The rows of the node-status table that a site describes, and the digest of
// them that ties a state file to its site.
#ifndef ZELSIM_NODE_ROWS_H
#define ZELSIM_NODE_ROWS_H

#include <string>
#include <vector>

#include "site.h"

namespace zelsim {

struct NodeRow {
    std::string node;
    std::string thrunode;
    std::string product;
    std::string hostaddr;
    std::string vxonline;  // "Y" or "N"
    std::string version;
    std::string reserved;
};

// One row per agent (reached through the site's hub) and one per managed
// system (reached through its agent), in site-file order.
std::vector<NodeRow> siteNodeRows(const Site &site);

// HOSTADDR of a node on this host: address, then the host name between the
// <NM> and </NM> markers.
std::string hostaddrOf(const Host &host);

// The host name between the first <NM> and the first </NM> after it; false
// when the value carries no such marker pair.
bool hostFromHostaddr(const std::string &hostaddr, std::string *host);

// Hex digest of everything in the rows except the online state (which is the
// state a server keeps and changes).
std::string nodeRowsFingerprint(const std::vector<NodeRow> &rows);

}  // namespace zelsim

#endif
