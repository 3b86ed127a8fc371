/*
 * Builds the JSON of a site by joining strings, one host after another, then an optional large
 * host and the two users.
 */
#include "generated_site.h"

#include "test_site.h"

namespace zelsim_test {

namespace {

std::string hostJson(const std::string &name, const std::string &address, int systems) {
    std::string json = "{\"name\": \"" + name + "\", \"address\": \"" + address +
                       "\", \"agents\": [{\"product\": \"VQ\", \"node\": \"" + name +
                       ":VQ\", \"online\": true, \"version\": \"06.30.04\"}, "
                       "{\"product\": \"AP\", \"node\": \"" +
                       name + ":AP\", \"online\": true, \"version\": \"05.02.00\", \"manages\": [";
    // The comma goes before every system but the first, since JSON allows none at the end; zero
    // systems leave an empty list.
    for (int s = 1; s <= systems; ++s) {
        json += (s > 1 ? ", \"" : "\"") + name + ":AP:s" + std::to_string(s) + "\"";
    }
    return json + "]}]}";
}

}  // namespace

std::string generatedSiteJson(const SiteShape &shape) {
    std::string json = "{\"hub\": \"HUB_gen\", \"hosts\": [";
    for (int i = 1; i <= shape.hosts; ++i) {
        // Splits the host number over two octets to keep each below 256: host 300 gets 10.1.44.1.
        const std::string address =
            "tcp:10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1:7100";
        json += (i > 1 ? ", " : "") +
                hostJson("host" + std::to_string(i), address, shape.systemsPerAgent);
    }
    // The leading comma relies on the loop having written a host, so shape.hosts must be at least
    // 1.
    if (shape.bigAgentSystems > 0) {
        json += ", " + hostJson("big", "tcp:10.255.255.1:7100", shape.bigAgentSystems);
    }
    return json + "], \"users\": [{\"name\": \"operator\", \"password_hash\": \"" +
           quickHash(kOperatorPassword) +
           "\", \"permissions\": [\"agent-control\"]}, {\"name\": \"viewer\", "
           "\"password_hash\": \"" +
           quickHash(kViewerPassword) + "\", \"permissions\": []}]}";
}

}  // namespace zelsim_test
