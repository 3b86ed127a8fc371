// Reading the words of zelcli agents.
#include "agents_words.h"

#include <strings.h>

#include <algorithm>
#include <set>

#include "edit_distance.h"
#include "option_words.h"
#include "output.h"
#include "printable_text.h"
#include "zelhost_exit.h"

namespace zelcli {
namespace {

// Both limits count bytes, not characters.
constexpr size_t kMaxProductCode = 32;
constexpr size_t kMaxNodeName = 256;

// The spellings here are the ones knownName returns, and later code compares names with them
// exactly. A new option belongs in one of these two tables, depending on whether it takes a value.
const char *const kValued[] = {"--product", "--host", "--node", "--managed-by", "--output"};
const char *const kFlags[] = {"--online", "--offline", "--help", "-h"};

// Returns false so that a caller can record the error and leave in one statement.
bool fail(OptionError *error, const std::string &message) {
    error->exitStatus = ZELCLI_EXIT_USAGE;
    error->message = message;
    return false;
}

// The option word names, in its spelling; empty when it names none.
std::string knownName(const std::string &name) {
    // Case is ignored in the match, but the table's spelling is returned: --HOST becomes --host.
    for (const char *known : kValued) {
        if (strcasecmp(name.c_str(), known) == 0) {
            return known;
        }
    }
    for (const char *known : kFlags) {
        if (strcasecmp(name.c_str(), known) == 0) {
            return known;
        }
    }
    return std::string();
}

// Compares exactly, so name must already have passed through knownName.
bool isValued(const std::string &name) {
    return std::any_of(std::begin(kValued), std::end(kValued),
                       [&name](const char *known) { return name == known; });
}

// Takes one code per turn and stops at the first bad one. Codes read before it stay in the
// request, which the caller gives up on failure.
bool readProducts(const std::string &value, AgentsRequest *request, OptionError *error) {
    size_t at = 0;
    for (;;) {
        const size_t comma = value.find(',', at);
        // With "db,lz" the first turn takes two characters and moves at to 3; the second finds no
        // comma and takes the rest. A trailing or doubled comma yields an empty code, which is
        // refused below.
        std::string code = value.substr(at, comma == std::string::npos ? comma : comma - at);
        const bool plain =
            !code.empty() && code.size() <= kMaxProductCode &&
            std::all_of(code.begin(), code.end(), [](char c) {
                // Written as ranges so that the answer does not depend on the locale.
                return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
            });
        // The message spells out the limit of 32, so it has to change together with
        // kMaxProductCode.
        if (!plain) {
            return fail(error,
                        "--product takes product codes (letters and digits, up to 32), "
                        "separated by commas, not " +
                            zelhost::printable(value));
        }
        // The statement compares these codes with upper(PRODUCT), so a code left in small letters
        // would find nothing.
        std::transform(code.begin(), code.end(), code.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
        // Looked up after the change to capitals, so "db,DB" gives a single DB. The order of first
        // mention is kept.
        if (std::find(request->products.begin(), request->products.end(), code) ==
            request->products.end()) {
            request->products.push_back(code);
        }
        if (comma == std::string::npos) {
            return true;
        }
        at = comma + 1;
    }
}

// Expects a name in the table's spelling and a value that is not empty; readAgentsWords sees to
// both. A name no branch claims is handled as --output, so another valued option needs its own
// branch before that part.
bool readValue(const std::string &name, const std::string &value, AgentsRequest *request,
               OptionError *error) {
    std::string why;
    if (name == "--product") {
        return readProducts(value, request, error);
    }
    if (name == "--host" || name == "--node") {
        // One branch serves both patterns, and the flag set after a successful read is what makes
        // the statement and the row filter use the pattern.
        NamePattern &pattern = name == "--host" ? request->host : request->node;
        if (!NamePattern::read(value, &pattern, &why)) {
            return fail(error, "the pattern of " + name + " " + why);
        }
        (name == "--host" ? request->byHost : request->byNode) = true;
        return true;
    }
    if (name == "--managed-by") {
        // This is a plain name, compared with = in the statement, so a * in it has no special
        // meaning. The message shows at most the first 256 bytes of an overlong value.
        if (value.size() > kMaxNodeName || zelcommon::printableText(value) != value) {
            return fail(error, "--managed-by takes a node name, not " +
                                   zelhost::printable(value.substr(0, kMaxNodeName)));
        }
        request->managedBy = value;
        return true;
    }
    // --output
    if (value == "text") {
        request->output = AgentsOutput::Text;
    } else if (value == "json") {
        request->output = AgentsOutput::Json;
    } else if (value == "names") {
        request->output = AgentsOutput::Names;
    } else {
        return fail(error,
                    "agents --output takes text, json or names, not " + zelhost::printable(value));
    }
    return true;
}

// Gathers both tables for the suggestion made when an option is unknown.
std::vector<std::string> optionNames() {
    std::vector<std::string> names(std::begin(kValued), std::end(kValued));
    names.insert(names.end(), std::begin(kFlags), std::end(kFlags));
    return names;
}

}  // namespace

bool readAgentsWords(const std::vector<std::string> &words, AgentsRequest *request,
                     OptionError *error) {
    *request = AgentsRequest();
    // Holds names in the table's spelling, for the checks on repeated and conflicting options.
    std::set<std::string> given;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string &word = words[i];
        // A lone - is refused here too, as it names no option.
        if (word.empty() || word[0] != '-' || word == "-") {
            return fail(error, "agents takes no names (" + zelhost::printable(word) +
                                   "): give a pattern with --node or --host; run 'zelcli help "
                                   "agents'");
        }
        const zelcommon::OptionWord split = zelcommon::splitOptionWord(word);
        const std::string name = knownName(split.name);
        if (name.empty()) {
            return fail(error, "agents has no option " + zelhost::printable(split.name) +
                                   " (did you mean " + nearestWord(split.name, optionNames()) +
                                   "?); run 'zelcli help agents'");
        }
        // Handled before the check for repeats, so help may be given more than once. Reading goes
        // on, and a mistake in a later word still fails.
        if (name == "-h" || name == "--help") {
            request->help = true;
            continue;
        }
        // Since the spelling is already settled, --Node followed by --node counts as a repeat.
        if (!given.insert(name).second) {
            return fail(error, name + " is given twice");
        }
        if (!isValued(name)) {
            if (split.hasValue) {
                return fail(error, name + " takes no value");
            }
            // If both flags are given the later one overwrites this, but the check after the loop
            // then refuses the request.
            request->online = name == "--online" ? 1 : 0;
            continue;
        }
        std::string value = split.value;
        if (!split.hasValue) {
            // The next word is taken whatever it begins with, so a value may start with -. The
            // increment below keeps the loop from reading that word again as an option.
            if (i + 1 >= words.size()) {
                return fail(error, name + " needs a value");
            }
            value = words[++i];
        }
        // Covers a value from either source. An empty managedBy means no filter, so an empty value
        // let through would silently list everything.
        if (value.empty()) {
            return fail(error, name + " needs a value");
        }
        if (!readValue(name, value, request, error)) {
            return false;
        }
    }
    // Done after the loop so that the order of the two flags does not matter.
    if (given.count("--online") && given.count("--offline")) {
        return fail(error, "--online and --offline cannot be given together");
    }
    return true;
}

// Fixed text, not built from the option tables, so a changed option must be edited here as well.
std::string agentsUsage() {
    return "Usage: zelcli [HOST OPTIONS] agents [--product CODE[,CODE...]] [--host PATTERN]\n"
           "                                    [--node PATTERN] [--online | --offline]\n"
           "                                    [--managed-by NODE] [--output text|json|names]\n"
           "\n"
           "Lists what the server knows, one agent or managed system a line: its node, product,\n"
           "host, online state, version and the node it is reached through. Listing needs no\n"
           "permission to control agents.\n"
           "\n"
           "  --product CODE[,CODE...]  of these products (agent types, in either case)\n"
           "  --host PATTERN            on the hosts whose names match (ignoring case)\n"
           "  --node PATTERN            whose node names match (in their case)\n"
           "  --online, --offline       only those online, or only those offline\n"
           "  --managed-by NODE         the managed systems reached through the agent NODE\n"
           "  --output text|json|names  an aligned table (text), one JSON record a line\n"
           "                            (json), or one managed system name a line (names),\n"
           "                            the form a targets file of -m @FILE takes; default:\n"
           "                            the host's --output\n"
           "  -h, --help                show this help and do nothing else\n"
           "\n"
           "A PATTERN is shell-style: * any run of characters, ? one character, \\ makes the\n"
           "next character stand for itself. Filters combine: a row is listed when it meets\n"
           "them all. Options are matched ignoring case; each is given once.\n"
           "\n"
           "Examples (systems of the demo site):\n"
           "  zelcli agents\n"
           "  zelcli agents --product DB --offline\n"
           "  zelcli agents --host 'db*' --output json\n"
           "  zelcli agents --product DB --offline --output names | zelcli restartagent -m @- -f\n";
}

}  // namespace zelcli
