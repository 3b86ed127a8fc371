/*
 * Makes site files by editing JSON in memory. Each call parses the demo site afresh and replaces
 * the hashes of its two known logins; the caller may then add hosts or managed systems to the
 * returned value, and writes it out last. One test's changes therefore reach neither another test
 * nor the example file. A demo site that cannot be read ends in an exception, a failed write in a
 * false return.
 */
#include "site_builder.h"

#include <sodium.h>

#include <fstream>
#include <stdexcept>

namespace zel_e2e {

const char *const kOperatorUser = "operator";
const char *const kOperatorPassword = "operator-demo";
const char *const kViewerUser = "viewer";
const char *const kViewerPassword = "viewer-demo";

namespace {

std::string quickHash(const std::string &password) {
    // sodium_init gives 1 when it was already initialised, so only a negative result is an error
    // and repeated calls are fine.
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium cannot be initialised");
    }
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                          crypto_pwhash_MEMLIMIT_MIN) != 0) {
        throw std::runtime_error("cannot hash a test password");
    }
    return hash;
}

}  // namespace

std::string demoSitePath() {
    return std::string(ZEL_E2E_SOURCE_ROOT) + "/examples/demo-site.json";
}

nlohmann::json demoSite(const std::string &form) {
    std::ifstream in(demoSitePath());
    if (!in) {
        throw std::runtime_error("cannot read " + demoSitePath());
    }
    nlohmann::json site = nlohmann::json::parse(in);
    site["hostaddr_form"] = form;
    for (auto &user : site.at("users")) {
        const std::string name = user.at("name");
        if (name == kOperatorUser) {
            user["password_hash"] = quickHash(kOperatorPassword);
        } else if (name == kViewerUser) {
            user["password_hash"] = quickHash(kViewerPassword);
        }
    }
    return site;
}

void addManagedSystem(nlohmann::json &site, const std::string &agentNode,
                      const nlohmann::json &managed) {
    // The references matter: with copies, the added system would be lost.
    for (auto &host : site.at("hosts")) {
        for (auto &agent : host.at("agents")) {
            if (agent.at("node") == agentNode) {
                agent["manages"].push_back(managed);
                return;
            }
        }
    }
    throw std::runtime_error("no agent " + agentNode + " in the site");
}

void addOfflineDatabaseHost(nlohmann::json &site, const std::string &name,
                            const std::string &address) {
    // For the name "db09" the nodes are "db09:VQ" and "db09:DB". The nested pairs become JSON
    // objects, and the two agents an array.
    site["hosts"].push_back(
        {{"name", name},
         {"address", address},
         {"agents",
          {{{"product", "VQ"}, {"node", name + ":VQ"}, {"online", true}, {"version", "06.30.04"}},
           {{"product", "DB"},
            {"node", name + ":DB"},
            {"online", false},
            {"version", "08.01.02"}}}}});
}

bool writeSite(const nlohmann::json &site, const std::string &path) {
    std::ofstream out(path);
    out << site.dump(2) << "\n";
    // If the file could not be opened, the stream is already in a failed state and the write above
    // does nothing.
    return static_cast<bool>(out);
}

}  // namespace zel_e2e
