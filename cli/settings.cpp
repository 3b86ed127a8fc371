// zelcli's settings.
#include "settings.h"

#include <algorithm>

#include "edit_distance.h"
#include "output.h"

namespace zelcli {
namespace {

// Finds environment variables that carry the prefix below but are not in the fixed list of
// settings, and words a message about them. unknownSettings pairs each stray name with its nearest
// known one, and describeUnknown joins the pairs into one text. The stray names are cut and made
// printable on the way.
const char kPrefix[] = "ZEL_";
constexpr size_t kShownNameLength = 64;

std::string shownName(const std::string &name) {
    // The cut comes before printable, so 64 counts bytes of the name itself; a name of 70 shows 64
    // and then "...".
    return zelhost::printable(name.substr(0, kShownNameLength)) +
           (name.size() > kShownNameLength ? "..." : "");
}

}  // namespace

const std::vector<std::string> &knownSettings() {
    static const std::vector<std::string> names = {
        "ZEL_SERVER", "ZEL_USER", "ZEL_PASSWORD_FILE", "ZEL_PASSWORD", "ZEL_TIMEOUT", "ZEL_CA_FILE",
        "ZEL_PLAN", "ZEL_PLUGIN_DIR", "ZEL_MESSAGES_DIR", "ZEL_TRACE", "ZEL_TRACE_FILE",
        "ZEL_PROFILE", "ZEL_SYSTEM_CONFIG", "ZEL_KEYFILE", "ZEL_CRYPTO_KEY", "ZEL_AGENT_PATH",
        // Not read here: the marks local agent control gives each agent it
        // starts, which a program started by an agent inherits.
        "ZEL_AGENT", "ZEL_AGENT_CODE"};
    return names;
}

std::vector<UnknownSetting> unknownSettings(const std::vector<std::string> &entries) {
    const std::vector<std::string> &known = knownSettings();
    std::vector<UnknownSetting> unknown;
    for (const std::string &entry : entries) {
        // Without '=' find gives npos, and substr then takes the whole entry as the name.
        const std::string name = entry.substr(0, entry.find('='));
        if (name.compare(0, sizeof kPrefix - 1, kPrefix) != 0 ||
            std::find(known.begin(), known.end(), name) != known.end()) {
            continue;
        }
        unknown.push_back({name, nearestWord(name, known)});
    }
    return unknown;
}

std::string describeUnknown(const std::vector<UnknownSetting> &unknown) {
    std::string text;
    for (size_t i = 0; i < unknown.size(); ++i) {
        if (i > 0) {
            // Three names read "A, B and C", two "A and B".
            text += i + 1 == unknown.size() ? " and " : ", ";
        }
        text += shownName(unknown[i].name) + " (did you mean " + unknown[i].nearest + "?)";
    }
    if (!text.empty()) {
        text += unknown.size() == 1 ? " is not a setting of zelcli" : " are not settings of zelcli";
    }
    return text;
}

}  // namespace zelcli
