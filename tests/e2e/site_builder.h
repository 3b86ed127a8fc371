// Site files for the tests, made from the demo site (examples/demo-site.json):
// its hosts, agents and failure marks as they are, its two demo logins with the
// same passwords but hashed with libsodium's smallest limits, so that each
// request's login check is quick.
#ifndef ZEL_E2E_SITE_BUILDER_H
#define ZEL_E2E_SITE_BUILDER_H

#include <nlohmann/json.hpp>
#include <string>

namespace zel_e2e {

// The demo site's logins (documented in server/README.md; demo only).
extern const char *const kOperatorUser;
extern const char *const kOperatorPassword;
extern const char *const kViewerUser;
extern const char *const kViewerPassword;

// The path of examples/demo-site.json in the source tree.
std::string demoSitePath();

// The demo site with "hostaddr_form" set to form ("text" or "element").
nlohmann::json demoSite(const std::string &form = "text");

// Adds a managed system reached through the agent whose node is agentNode.
void addManagedSystem(nlohmann::json &site, const std::string &agentNode,
                      const nlohmann::json &managed);

// Adds host name at address with its operating-system agent (NAME:VQ, online)
// and an offline database agent (NAME:DB) that manages nothing.
void addOfflineDatabaseHost(nlohmann::json &site, const std::string &name,
                            const std::string &address);

// Writes site to path; false when it cannot.
bool writeSite(const nlohmann::json &site, const std::string &path);

}  // namespace zel_e2e

#endif
