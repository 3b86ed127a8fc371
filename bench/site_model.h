// The benchmark sites: N hosts, each with an operating-system agent and one
// agent, and one more host whose agent manages N systems. The names are made
// here only, so that the site tool, the in-process benchmarks and the run
// script agree on them.
#ifndef ZEL_BENCH_SITE_MODEL_H
#define ZEL_BENCH_SITE_MODEL_H

#include <string>

#include <nlohmann/json.hpp>

namespace zelbench {

// The agent product of every benchmark agent, and the operating-system agent's.
inline const char kAgentProduct[] = "LZ";
inline const char kOsProduct[] = "VQ";
// The host whose agent manages N systems.
inline const char kManagerHost[] = "mgr";

// Host i (1-based) of a site: "h00001", ...
std::string hostName(int i);
// Its agent's node ("h00001:LZ") and its operating-system agent's ("h00001:VQ").
std::string agentNode(int i);
std::string osNode(int i);
// The manager host's agent ("mgr:LZ"), operating-system agent ("mgr:VQ") and
// its managed system i ("mgr:LZ:s00001").
std::string managerAgentNode();
std::string managerOsNode();
std::string managedSystem(int i);

// The site with `hosts` hosts (at least 1) and one user "operator" allowed to
// control agents, whose password hash is passwordHash.
nlohmann::json benchSite(int hosts, const std::string &passwordHash);

}  // namespace zelbench

#endif
