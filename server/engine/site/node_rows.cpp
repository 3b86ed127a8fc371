/*
 * Flattens a site's hosts, agents and managed systems into table rows and digests such rows into a
 * fingerprint. The site loader chains the two once its uniqueness checks have passed. Both walk
 * their input in order, so moving an agent within the site file changes the fingerprint too.
 */
#include "node_rows.h"

#include <sodium.h>

namespace zelsim {

std::string hostaddrOf(const Host &host) {
    return host.address + "<NM>" + host.name + "</NM>";
}

// Writes *host only on success. For "x<NM>web01</NM>", start is 1 and end is 10, so 10 - 1 - 4 = 5
// characters are taken from position 5.
bool hostFromHostaddr(const std::string &hostaddr, std::string *host) {
    const std::string open = "<NM>";
    const std::string close = "</NM>";
    const size_t start = hostaddr.find(open);
    if (start == std::string::npos) {
        return false;
    }
    // Searching past the opening marker skips a stray earlier </NM> and keeps the length below
    // from going negative.
    const size_t end = hostaddr.find(close, start + open.size());
    if (end == std::string::npos) {
        return false;
    }
    *host = hostaddr.substr(start + open.size(), end - start - open.size());
    return true;
}

std::vector<NodeRow> siteNodeRows(const Site &site) {
    size_t count = 0;
    for (const Host &host : site.hosts) {
        for (const Agent &agent : host.agents) {
            // The agent's own row plus its systems: an agent managing two counts 3.
            count += 1 + agent.manages.size();
        }
    }
    std::vector<NodeRow> rows;
    rows.reserve(count);
    for (const Host &host : site.hosts) {
        const std::string hostaddr = hostaddrOf(host);
        for (const Agent &agent : host.agents) {
            rows.push_back({agent.node, site.hub, agent.product, hostaddr, agent.online ? "Y" : "N",
                            agent.version, agent.reserved});
            for (const ManagedSystem &system : agent.manages) {
                rows.push_back({system.node, agent.node, system.product, hostaddr,
                                system.online ? "Y" : "N", system.version, ""});
            }
        }
    }
    return rows;
}

std::string nodeRowsFingerprint(const std::vector<NodeRow> &rows) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES);
    auto feed = [&state](const std::string &text) {
        // Length-prefixed, so that no two different row sets give the same input.
        const unsigned long long length = text.size();
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(&length),
                                  sizeof length);
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(text.data()),
                                  text.size());
    };
    // Adding, dropping or reordering a field here changes every fingerprint, so existing state
    // files would no longer match their site.
    for (const NodeRow &row : rows) {
        feed(row.node);
        feed(row.thrunode);
        feed(row.product);
        feed(row.hostaddr);
        feed(row.version);
        feed(row.reserved);
    }
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash_final(&state, digest, sizeof digest);
    // Two digits per byte and the terminating null: 32 bytes need 65.
    char hex[2 * crypto_generichash_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

}  // namespace zelsim
