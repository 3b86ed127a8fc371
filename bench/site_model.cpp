/*
 * Makes the node names of a benchmark site and, from the same functions, the JSON that describes
 * it, so a name in the JSON and one asked for alone agree. benchSite lists the numbered hosts
 * first and the manager host last, whose agent carries one managed system per numbered host. No
 * state is kept between calls, so equal arguments give equal results.
 */
#include "site_model.h"

#include <cstdio>

namespace zelbench {
namespace {

// Zero padding keeps text order and number order the same up to 99999; 42 with prefix h gives
// h00042.
std::string numbered(const char *prefix, int i) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%05d", prefix, i);
    return text;
}

// A distinct address per host: tcp:10.B.C.D:7100 with i spread over B, C, D.
std::string addressOf(int i) {
    return "tcp:10." + std::to_string((i >> 16) & 0xff) + "." + std::to_string((i >> 8) & 0xff) +
           "." + std::to_string(i & 0xff) + ":7100";
}

nlohmann::json agent(const std::string &product, const std::string &node) {
    return {{"product", product}, {"node", node}, {"online", true}, {"version", "06.30.04"}};
}

nlohmann::json host(const std::string &name, int number, nlohmann::json agents) {
    return {{"name", name}, {"address", addressOf(number)}, {"agents", std::move(agents)}};
}

}  // namespace

std::string hostName(int i) {
    return numbered("h", i);
}
std::string agentNode(int i) {
    return hostName(i) + ":" + kAgentProduct;
}
std::string osNode(int i) {
    return hostName(i) + ":" + kOsProduct;
}
std::string managerAgentNode() {
    return std::string(kManagerHost) + ":" + kAgentProduct;
}
std::string managerOsNode() {
    return std::string(kManagerHost) + ":" + kOsProduct;
}
std::string managedSystem(int i) {
    return managerAgentNode() + ":" + numbered("s", i);
}

nlohmann::json benchSite(int hosts, const std::string &passwordHash) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 1; i <= hosts; ++i) {
        list.push_back(host(hostName(i), i,
                            {agent(kOsProduct, osNode(i)), agent(kAgentProduct, agentNode(i))}));
    }
    nlohmann::json manager = agent(kAgentProduct, managerAgentNode());
    nlohmann::json systems = nlohmann::json::array();
    for (int i = 1; i <= hosts; ++i) {
        systems.push_back(managedSystem(i));
    }
    manager["manages"] = std::move(systems);
    // Number 0 is free for the manager because the loops above start at 1.
    list.push_back(host(kManagerHost, 0, {agent(kOsProduct, managerOsNode()), manager}));
    return {{"comment", "Benchmark site made by zel-bench-site; its user's hash is made per run."},
            {"hub", "HUB_zelsim"},
            {"hostaddr_form", "text"},
            {"hosts", std::move(list)},
            {"users", nlohmann::json::array({{{"name", "operator"},
                                              {"password_hash", passwordHash},
                                              {"permissions", {"agent-control"}}}})}};
}

}  // namespace zelbench
