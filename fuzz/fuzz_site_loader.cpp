// Fuzzes zelsim's site-file reader with the file's text taken from the input.
// Checks: a refusal names the file in one line; an accepted site has hosts and
// users, node names unique, every HOSTADDR naming its own host, and the
// fingerprint of the rows it makes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "engine/site/node_rows.h"
#include "engine/site/site.h"

namespace {

[[noreturn]] void broken(const char *what) {
    std::fprintf(stderr, "site reader contract broken: %s\n", what);
    std::abort();
}

void checkSite(const zelsim::Site &site) {
    if (site.hosts.empty() || site.users.empty() || site.hub.empty()) {
        broken("a site without hub, hosts or users was accepted");
    }
    if (site.findUser(site.users.front().name) != &site.users.front()) {
        broken("the first user is not found by name");
    }
    std::set<std::string> hosts;
    for (const zelsim::Host &host : site.hosts) {
        hosts.insert(host.name);
    }
    const std::vector<zelsim::NodeRow> rows = zelsim::siteNodeRows(site);
    std::set<std::string> nodes;
    for (const zelsim::NodeRow &row : rows) {
        if (!nodes.insert(row.node).second) {
            broken("two rows for one node");
        }
        std::string host;
        if (!zelsim::hostFromHostaddr(row.hostaddr, &host) || hosts.count(host) == 0) {
            broken("a HOSTADDR that does not name a host of the site");
        }
        if (row.vxonline != "Y" && row.vxonline != "N") {
            broken("an online state other than Y or N");
        }
    }
    if (site.nodesFingerprint != zelsim::nodeRowsFingerprint(rows)) {
        broken("the fingerprint is not that of the site's rows");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    zelsim::Site site;
    std::string error;
    if (!zelsim::parseSite(text, "fuzz-site.json", &site, &error)) {
        if (error.find("fuzz-site.json") == std::string::npos ||
            error.find('\n') != std::string::npos) {
            broken("a refusal that does not name the file in one line");
        }
        return 0;
    }
    checkSite(site);
    return 0;
}
