// Agent codes: the names under which agents live in the installation home. A
// code is 1 to 32 lower-case letters and digits, so that it is safe as a file
// name; anything else is refused before it is used in any path.
#ifndef ZEL_AGENTCTL_AGENT_CODE_H
#define ZEL_AGENTCTL_AGENT_CODE_H

#include <cstddef>
#include <string>

namespace zelagentctl {

constexpr std::size_t kMaxAgentCodeLength = 32;

bool isValidAgentCode(const std::string &code);

// text made safe to show in a one-line message: non-printable bytes as \xHH,
// cut after a few dozen characters.
std::string printable(const std::string &text);

}  // namespace zelagentctl

#endif
