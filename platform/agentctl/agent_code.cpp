#include "agent_code.h"

#include <cstdio>

namespace zelagentctl {

bool isValidAgentCode(const std::string &code) {
    if (code.empty() || code.size() > kMaxAgentCodeLength) {
        return false;
    }
    for (char c : code) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

std::string printable(const std::string &text) {
    constexpr std::size_t kShown = 40;
    std::string shown;
    std::size_t count = 0;
    for (unsigned char c : text) {
        if (count == kShown) {
            shown += "...";
            break;
        }
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
            shown += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        }
        ++count;
    }
    return shown;
}

}  // namespace zelagentctl
