/*
 * Checks agent codes against explicit character ranges, so that the locale has no say, and renders
 * other text for messages.
 */
#include "agent_code.h"

#include "printable_text.h"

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
    zelcommon::PrintableForm form;
    form.unshown = zelcommon::Unshown::HexBytes;
    // A literal backslash must not be taken for the start of a \xHH, nor a quote for the end of a
    // quoted text.
    form.alsoUnshown = "\\\"";
    form.maxCharacters = 40;
    return zelcommon::printableText(text, form);
}

}  // namespace zelagentctl
