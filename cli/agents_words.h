// The words of `zelcli agents`: the filters of the listing and its form.
//
//   --product CODE[,CODE...]  agents and managed systems of these products
//   --host PATTERN            on the hosts whose names match (ignoring case)
//   --node PATTERN            whose node names match (in their case)
//   --online | --offline      in that state
//   --managed-by NODE         reached through that node (the agent's)
//   --output text|json|names  the form (default: the host's --output)
//
// A pattern is shell-style: * any run of characters, ? one character, \ makes
// the next character stand for itself. Options are matched ignoring case and
// each is given once.
#ifndef ZELCLI_AGENTS_WORDS_H
#define ZELCLI_AGENTS_WORDS_H

#include <string>
#include <vector>

#include "agents_pattern.h"
#include "host_options.h"

namespace zelcli {

enum class AgentsOutput { Host, Text, Json, Names };

struct AgentsRequest {
    std::vector<std::string> products;  // upper case; empty: any
    bool byHost = false;
    NamePattern host;
    bool byNode = false;
    NamePattern node;
    int online = -1;  // 1 online only, 0 offline only, -1 either
    std::string managedBy;
    AgentsOutput output = AgentsOutput::Host;
    bool help = false;
};

// False with *error (ZELCLI_EXIT_USAGE, one line naming the word) for an
// unknown or repeated option, a missing or unusable value, a word no option
// takes, or --online with --offline.
bool readAgentsWords(const std::vector<std::string> &words, AgentsRequest *request,
                     OptionError *error);

// zelcli help agents.
std::string agentsUsage();

}  // namespace zelcli

#endif
