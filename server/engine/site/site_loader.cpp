// Reading a site file.
//
// A site file is one JSON object:
//
//   {
//     "comment": "free text; any key starting with \"comment\" or \"_\" is ignored",
//     "hub": "HUB_zelsim",             THRUNODE of every agent's own row (required)
//     "hostaddr_form": "text",         "text": HOSTADDR goes out as text carrying
//                                      "<NM>host</NM>"; "element": with a real NM
//                                      child element (optional, default "text")
//     "hosts": [                       at least one
//       {
//         "name": "web01",             host name: letters, digits, '.', '_', '-'; up to 32
//         "address": "tcp:10.0.0.5:7100",  HOSTADDR = address + "<NM>" + name + "</NM>"
//         "agents": [
//           {
//             "product": "LZ",         product code: A-Z and 0-9, up to 32; WQ, VQ and
//                                      JQ are the operating-system agents
//             "node": "web01:LZ",      node name, unique in the site, up to 64 bytes
//             "online": true,
//             "version": "06.30.04",   up to 12 bytes
//             "reserved": "",          optional, default ""
//             "fail": "RESTART",       optional: a command or a list of commands
//                                      (START, STOP, RESTART) that fail on this agent
//             "command_seconds": 0.5,  optional: how long a command takes; its answer
//                                      comes this long after it was carried out (or
//                                      failed as marked above; the server's own refusals
//                                      are answered at once). 0 to 3600, default
//                                      zelsim serve --command-seconds (0)
//             "restart_seconds": 2,    optional: after a START or RESTART the agent's row
//                                      shows offline until this long after the answer,
//                                      then online (a STOP leaves it offline). 0 to
//                                      3600, default zelsim serve --restart-seconds (0)
//             "comes_back": false,     optional: the agent never comes back online after
//                                      a START or RESTART (default true)
//             "manages": [             optional: systems reached through this agent
//               "web01:LZ:inst1",      a node name (product, online state, version and
//                                      the three times above are the agent's), or an object:
//               {"node": "web01:LZ:inst2", "product": "LZ", "online": false,
//                "version": "06.30.04", "fail": ["START"], "restart_seconds": 1}
//                                      (all but node optional)
//             ]
//           }
//         ]
//       }
//     ],
//     "users": [                       at least one; the first is the user that
//                                      zelcli's embedded mode acts as
//       {"name": "operator", "password_hash": "$argon2id$...",   from zelsim hash-password
//        "permissions": ["agent-control"]}
//     ]
//   }
//
// Text values must be valid UTF-8 without control characters. Unknown keys are
// refused, so that a misspelt key does not go unnoticed. A site file without
// times answers every command at once and shows a started agent online at once.
//
// The times are kept in the server's memory, not in the state file: a row shown
// offline for its restart is stored as it will be once back (online), and a
// server started again on the same --db shows it so at once.
#include <sodium.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "node_rows.h"
#include "site.h"

namespace zelsim {

using nlohmann::json;

namespace {

// A site-file error: its text names the entry, e.g. "hosts[1].agents[0].node".
struct SiteError {
    std::string text;
};

[[noreturn]] void fail(const std::string &where, const std::string &what) {
    throw SiteError{where + ": " + what};
}

bool isIgnoredKey(const std::string &key) {
    return key.rfind("comment", 0) == 0 || key.rfind("_", 0) == 0;
}

void checkKeys(const json &object, const std::string &where,
               std::initializer_list<const char *> known) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (isIgnoredKey(it.key())) {
            continue;
        }
        bool found = false;
        for (const char *name : known) {
            found = found || it.key() == name;
        }
        if (!found) {
            // Quoted as JSON, so that a key holding a line break stays on the line.
            fail(where, "unknown key " +
                            json(it.key()).dump(-1, ' ', false, json::error_handler_t::replace));
        }
    }
}

const json &member(const json &object, const char *key, const std::string &where) {
    auto it = object.find(key);
    if (it == object.end()) {
        fail(where, std::string("\"") + key + "\" is missing");
    }
    return *it;
}

// Text without control characters, 1..maxLength bytes (0 allowed when mayBeEmpty).
std::string text(const json &value, const std::string &where, size_t maxLength,
                 bool mayBeEmpty = false) {
    if (!value.is_string()) {
        fail(where, "must be a string");
    }
    const std::string s = value.get<std::string>();
    if (s.empty() && !mayBeEmpty) {
        fail(where, "must not be empty");
    }
    if (s.size() > maxLength) {
        fail(where, "is longer than " + std::to_string(maxLength) + " bytes");
    }
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) {
            fail(where, "contains a control character");
        }
    }
    return s;
}

std::string textMember(const json &object, const char *key, const std::string &where,
                       size_t maxLength) {
    return text(member(object, key, where), where + "." + key, maxLength);
}

bool flag(const json &object, const char *key, const std::string &where) {
    const json &value = member(object, key, where);
    if (!value.is_boolean()) {
        fail(where + "." + key, "must be true or false");
    }
    return value.get<bool>();
}

std::string productCode(const json &value, const std::string &where) {
    const std::string code = text(value, where, 32);
    for (char c : code) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            fail(where, "must be upper-case letters and digits, e.g. \"LZ\"");
        }
    }
    return code;
}

std::string hostName(const json &value, const std::string &where) {
    const std::string name = text(value, where, 32);
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) {
            fail(where, "may hold only letters, digits, '.', '_' and '-'");
        }
    }
    return name;
}

std::set<std::string> failCommands(const json &object, const std::string &where) {
    std::set<std::string> commands;
    auto it = object.find("fail");
    if (it == object.end()) {
        return commands;
    }
    const std::string place = where + ".fail";
    auto add = [&](const json &value) {
        const std::string command = text(value, place, 16);
        if (command != "START" && command != "STOP" && command != "RESTART") {
            fail(place, "\"" + command + "\" is not START, STOP or RESTART");
        }
        commands.insert(command);
    };
    if (it->is_array()) {
        for (const json &value : *it) {
            add(value);
        }
    } else {
        add(*it);
    }
    return commands;
}

// The longest time a site may give: what a held answer or a restart may last.
constexpr double kMostSeconds = 3600;

std::chrono::milliseconds seconds(const json &value, const std::string &where) {
    if (!value.is_number() || !(value.get<double>() >= 0) || value.get<double>() > kMostSeconds) {
        fail(where, "must be a number of seconds from 0 to 3600, such as 0.5");
    }
    return std::chrono::milliseconds(std::llround(value.get<double>() * 1000));
}

// The times an agent or a managed system gives, over those it takes from
// its agent (inherited).
GivenTimes timesGiven(const json &object, const std::string &where, const GivenTimes &inherited) {
    GivenTimes times = inherited;
    if (object.contains("command_seconds")) {
        times.command = seconds(object["command_seconds"], where + ".command_seconds");
    }
    if (object.contains("restart_seconds")) {
        times.restart = seconds(object["restart_seconds"], where + ".restart_seconds");
    }
    if (object.contains("comes_back")) {
        times.comesBack = flag(object, "comes_back", where);
    }
    return times;
}

ManagedSystem managedSystem(const json &value, const Agent &agent, const std::string &where) {
    ManagedSystem system;
    system.product = agent.product;
    system.online = agent.online;
    system.version = agent.version;
    system.times = agent.times;
    if (value.is_string()) {
        system.node = text(value, where, 64);
        return system;
    }
    if (!value.is_object()) {
        fail(where, "must be a node name or an object with \"node\"");
    }
    checkKeys(value, where,
              {"node", "product", "online", "version", "fail", "command_seconds", "restart_seconds",
               "comes_back"});
    system.node = textMember(value, "node", where, 64);
    if (value.contains("product")) {
        system.product = productCode(value["product"], where + ".product");
    }
    if (value.contains("online")) {
        system.online = flag(value, "online", where);
    }
    if (value.contains("version")) {
        system.version = textMember(value, "version", where, 12);
    }
    system.failCommands = failCommands(value, where);
    system.times = timesGiven(value, where, agent.times);
    return system;
}

Agent agentOf(const json &value, const std::string &where) {
    if (!value.is_object()) {
        fail(where, "must be an object");
    }
    checkKeys(value, where,
              {"product", "node", "online", "version", "reserved", "fail", "command_seconds",
               "restart_seconds", "comes_back", "manages"});
    Agent agent;
    agent.product = productCode(member(value, "product", where), where + ".product");
    agent.node = textMember(value, "node", where, 64);
    agent.online = flag(value, "online", where);
    agent.version = textMember(value, "version", where, 12);
    if (value.contains("reserved")) {
        agent.reserved = text(value["reserved"], where + ".reserved", 64, true);
    }
    agent.failCommands = failCommands(value, where);
    agent.times = timesGiven(value, where, GivenTimes{});
    if (isOsAgentProduct(agent.product) &&
        (agent.times.command || agent.times.restart || agent.times.comesBack)) {
        fail(where, "an operating-system agent takes no commands; give it no times");
    }
    if (value.contains("manages")) {
        const json &list = value["manages"];
        if (!list.is_array()) {
            fail(where + ".manages", "must be a list");
        }
        for (size_t i = 0; i < list.size(); ++i) {
            agent.manages.push_back(
                managedSystem(list[i], agent, where + ".manages[" + std::to_string(i) + "]"));
        }
    }
    return agent;
}

Host hostOf(const json &value, const std::string &where) {
    if (!value.is_object()) {
        fail(where, "must be an object");
    }
    checkKeys(value, where, {"name", "address", "agents"});
    Host host;
    host.name = hostName(member(value, "name", where), where + ".name");
    host.address = textMember(value, "address", where, 200);
    if (host.address.find("<NM>") != std::string::npos ||
        host.address.find("</NM>") != std::string::npos) {
        fail(where + ".address", "must not contain the <NM> markers; the host name is added");
    }
    const json &agents = member(value, "agents", where);
    if (!agents.is_array()) {
        fail(where + ".agents", "must be a list");
    }
    for (size_t i = 0; i < agents.size(); ++i) {
        host.agents.push_back(agentOf(agents[i], where + ".agents[" + std::to_string(i) + "]"));
    }
    return host;
}

User userOf(const json &value, const std::string &where) {
    if (!value.is_object()) {
        fail(where, "must be an object");
    }
    checkKeys(value, where, {"name", "password_hash", "permissions"});
    User user;
    user.name = textMember(value, "name", where, 64);
    if (user.name.find(':') != std::string::npos) {
        fail(where + ".name", "must not contain ':' (it separates name and password in a login)");
    }
    user.passwordHash = textMember(value, "password_hash", where, crypto_pwhash_STRBYTES - 1);
    // needs_rehash answers -1 for text that is not a password hash at all.
    if (crypto_pwhash_str_needs_rehash(user.passwordHash.c_str(), crypto_pwhash_OPSLIMIT_MIN,
                                       crypto_pwhash_MEMLIMIT_MIN) < 0) {
        fail(where + ".password_hash",
             "is not a password hash; make one with zelsim hash-password");
    }
    if (value.contains("permissions")) {
        const json &list = value["permissions"];
        if (!list.is_array()) {
            fail(where + ".permissions", "must be a list");
        }
        for (const json &permission : list) {
            user.permissions.insert(text(permission, where + ".permissions", 64));
        }
    }
    return user;
}

void checkUnique(const Site &site) {
    std::set<std::string> nodes;
    std::set<std::string> hosts;
    std::set<std::string> users;
    auto addNode = [&](const std::string &node) {
        if (!nodes.insert(node).second) {
            fail("hosts", "node \"" + node + "\" appears more than once");
        }
    };
    for (const Host &host : site.hosts) {
        if (!hosts.insert(host.name).second) {
            fail("hosts", "host \"" + host.name + "\" appears more than once");
        }
        for (const Agent &agent : host.agents) {
            addNode(agent.node);
            for (const ManagedSystem &system : agent.manages) {
                addNode(system.node);
            }
        }
    }
    for (const User &user : site.users) {
        if (!users.insert(user.name).second) {
            fail("users", "user \"" + user.name + "\" appears more than once");
        }
    }
}

void keepGivenTimes(const std::string &node, const GivenTimes &times, Site *site) {
    if (times.command || times.restart || times.comesBack) {
        site->givenTimes[node] = times;
    }
}

void buildSite(const json &root, Site *site) {
    if (!root.is_object()) {
        fail("top level", "must be an object with \"hub\", \"hosts\" and \"users\"");
    }
    checkKeys(root, "top level", {"hub", "hostaddr_form", "hosts", "users"});
    site->hub = textMember(root, "hub", "top level", 64);
    site->hostaddrForm = HostaddrForm::Text;
    if (root.contains("hostaddr_form")) {
        const std::string form = text(root["hostaddr_form"], "hostaddr_form", 16);
        if (form == "element") {
            site->hostaddrForm = HostaddrForm::Element;
        } else if (form != "text") {
            fail("hostaddr_form", "must be \"text\" or \"element\"");
        }
    }
    const json &hosts = member(root, "hosts", "top level");
    if (!hosts.is_array() || hosts.empty()) {
        fail("hosts", "must be a list of at least one host");
    }
    for (size_t i = 0; i < hosts.size(); ++i) {
        site->hosts.push_back(hostOf(hosts[i], "hosts[" + std::to_string(i) + "]"));
    }
    const json &users = member(root, "users", "top level");
    if (!users.is_array() || users.empty()) {
        fail("users", "must be a list of at least one user");
    }
    for (size_t i = 0; i < users.size(); ++i) {
        site->users.push_back(userOf(users[i], "users[" + std::to_string(i) + "]"));
    }
    checkUnique(*site);
    for (const Host &host : site->hosts) {
        for (const Agent &agent : host.agents) {
            if (!agent.failCommands.empty()) {
                site->failures[agent.node] = agent.failCommands;
            }
            keepGivenTimes(agent.node, agent.times, site);
            for (const ManagedSystem &system : agent.manages) {
                if (!system.failCommands.empty()) {
                    site->failures[system.node] = system.failCommands;
                }
                keepGivenTimes(system.node, system.times, site);
            }
        }
    }
    site->nodesFingerprint = nodeRowsFingerprint(siteNodeRows(*site));
}

}  // namespace

const User *Site::findUser(const std::string &name) const {
    for (const User &user : users) {
        if (user.name == name) {
            return &user;
        }
    }
    return nullptr;
}

NodeTimes Site::timesOf(const std::string &node) const {
    NodeTimes times = defaultTimes;
    const auto given = givenTimes.find(node);
    if (given != givenTimes.end()) {
        times.command = given->second.command.value_or(times.command);
        times.restart = given->second.restart.value_or(times.restart);
        times.comesBack = given->second.comesBack.value_or(times.comesBack);
    }
    return times;
}

bool isOsAgentProduct(const std::string &product) {
    return product == "WQ" || product == "VQ" || product == "JQ";
}

bool parseSite(const std::string &text, const std::string &origin, Site *site, std::string *error) {
    Site loaded;
    try {
        buildSite(json::parse(text), &loaded);
    } catch (const json::parse_error &e) {
        // e.what() reads "[json.exception.parse_error.101] parse error at line L, column C: ...".
        std::string what = e.what();
        const size_t end = what.find("] ");
        *error = "site file " + origin +
                 " is not valid JSON: " + (end == std::string::npos ? what : what.substr(end + 2));
        return false;
    } catch (const SiteError &e) {
        *error = "site file " + origin + ": " + e.text;
        return false;
    } catch (const json::exception &e) {
        *error = "site file " + origin + ": " + e.what();
        return false;
    }
    *site = std::move(loaded);
    return true;
}

bool loadSite(const std::string &path, Site *site, std::string *error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read site file " + path + ": no such file or not readable";
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        *error = "cannot read site file " + path;
        return false;
    }
    return parseSite(content.str(), path, site, error);
}

}  // namespace zelsim
