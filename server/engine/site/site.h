// The site a zelsim server simulates: its hosts, the agents on them, the
// systems the agents manage, and the users who may log in. Loaded from the
// site file by loadSite (the format is described in site_loader.cpp).
#ifndef ZELSIM_SITE_H
#define ZELSIM_SITE_H

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zelsim {

// How HOSTADDR values go out in SOAP responses: as text that carries the
// "<NM>host</NM>" marker escaped, or with a real NM child element.
enum class HostaddrForm { Text, Element };

// The permission a user needs to start, stop or restart agents.
inline const char kAgentControlPermission[] = "agent-control";

// How a node takes a command: how long the command takes before it is
// answered, and how it comes back after a START or RESTART.
struct NodeTimes {
    std::chrono::milliseconds command{0};  // from carrying the command out to its answer
    std::chrono::milliseconds restart{0};  // from that answer to the row online again
    bool comesBack = true;                 // false: offline for good after a START or RESTART
};

// The times a site file gives a node; what it leaves out is the server's default.
struct GivenTimes {
    std::optional<std::chrono::milliseconds> command;
    std::optional<std::chrono::milliseconds> restart;
    std::optional<bool> comesBack;
};

struct ManagedSystem {
    std::string node;
    std::string product;  // the managing agent's product unless given
    bool online = true;
    std::string version;
    std::set<std::string> failCommands;
    GivenTimes times;  // the managing agent's unless given
};

struct Agent {
    std::string product;
    std::string node;
    bool online = true;
    std::string version;
    std::string reserved;
    std::vector<ManagedSystem> manages;
    std::set<std::string> failCommands;  // commands the site marks to fail on this agent
    GivenTimes times;
};

struct Host {
    std::string name;     // the host name that HOSTADDR carries between <NM> and </NM>
    std::string address;  // the address text in front of it, e.g. "tcp:10.0.0.5:7100"
    std::vector<Agent> agents;
};

struct User {
    std::string name;
    std::string passwordHash;  // crypto_pwhash_str format
    std::set<std::string> permissions;
};

struct Site {
    std::string hub;  // THRUNODE of every agent's own row: the server node agents report to
    HostaddrForm hostaddrForm = HostaddrForm::Text;
    std::vector<Host> hosts;
    std::vector<User> users;  // never empty once loaded
    // Commands marked to fail, by node name of the target.
    std::map<std::string, std::set<std::string>> failures;
    // Times the site file gives, by node name of the target; every other time
    // is the default below (the server's, zero unless zelsim serve is told).
    std::map<std::string, GivenTimes> givenTimes;
    NodeTimes defaultTimes;
    // Digest of the part of the site that goes into the node-status table, so
    // that a state file is only reused with the site it was made from.
    std::string nodesFingerprint;

    const User *findUser(const std::string &name) const;
    // The times of the node named, given or default.
    NodeTimes timesOf(const std::string &node) const;
};

// Reads and checks a site file. On failure returns false and sets *error to a
// one-line reason naming the file and the offending entry.
bool loadSite(const std::string &path, Site *site, std::string *error);

// Parses site text (the contents of a site file); `origin` names it in errors.
bool parseSite(const std::string &text, const std::string &origin, Site *site, std::string *error);

// True for the product codes of operating-system agents (WQ, VQ, JQ).
bool isOsAgentProduct(const std::string &product);

}  // namespace zelsim

#endif
