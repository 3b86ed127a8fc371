// Fuzzes the filters of zelcli agents. Input: one word a line for
// readAgentsWords, then, after a line "--", names to match. Checks: every
// page statement of an accepted request is XML text the host sends as it
// stands, whatever the words held; and the server's LIKE takes every name the
// shell pattern matches, so that the host's filter never misses a row the
// server left out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agents_statement.h"
#include "agents_words.h"
#include "engine/tables/like_function.h"
#include "statement_check.h"
#include "utf8.h"

namespace {

[[noreturn]] void broken(const std::string &what) {
    std::fprintf(stderr, "agents filter contract broken: %s\n", what.c_str());
    std::abort();
}

void checkSuperset(const zelcli::NamePattern &pattern, const std::string &name, bool ignoreCase) {
    // The server's LIKE compares ASCII letters ignoring case, always.
    if (pattern.matches(name, ignoreCase) &&
        !zelsim::likeMatches(pattern.likePattern(), name, "")) {
        broken("the pattern " + pattern.text() + " matches " + name + " but its LIKE pattern " +
               pattern.likePattern() + " does not");
    }
}

// Whether a server's answer can hold name: XML text, so well-formed UTF-8
// without NUL.
bool canBeAName(const std::string &name) {
    for (size_t i = 0; i < name.size();) {
        uint32_t code = 0;
        const size_t length = zelcommon::decodeUtf8(name, i, &code);
        if (length == 0 || code == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> words;
    std::vector<std::string> names;
    bool naming = false;
    size_t at = 0;
    while (at <= text.size() && words.size() + names.size() < 64) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        if (!naming && line == "--") {
            naming = true;
        } else if (end < text.size() || !line.empty()) {
            (naming ? names : words).push_back(line);
        }
        at = end + 1;
    }
    zelcli::AgentsRequest request;
    zelcli::OptionError error;
    if (!zelcli::readAgentsWords(words, &request, &error)) {
        if (error.message.empty() || error.message.find('\n') != std::string::npos) {
            broken("a refusal that is not one line: " + error.message);
        }
        return 0;
    }
    zelcli::PageStart start;
    std::string why;
    const std::string first = zelcli::agentsPageStatement(request, start, 2000);
    if (!zelhost::statementIsSendable(first, &why)) {
        broken("an unsendable statement (" + why + "): " + first);
    }
    for (const std::string &name : names) {
        if (!canBeAName(name)) {
            continue;
        }
        if (request.byNode) {
            checkSuperset(request.node, name, false);
        }
        if (request.byHost) {
            checkSuperset(request.host, name, true);
        }
    }
    return 0;
}
