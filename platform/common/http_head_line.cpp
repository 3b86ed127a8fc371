/*
 * Checks a line's bytes in order, its final CR, then control characters, then the header name, and
 * keeps no state between calls.
 */
#include "http_head_line.h"

namespace zelcommon {

bool isHttpHeadLine(std::string_view line, bool firstLine) {
    if (line.empty() || line.back() != '\r') {
        return false;
    }
    line.remove_suffix(1);
    for (char c : line) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
            return false;
        }
    }
    // A lone CR is empty by now and would fail the colon search.
    if (firstLine || line.empty()) {
        return true;
    }
    const size_t colon = line.find(':');
    return colon != std::string_view::npos && colon > 0 &&
           line.substr(0, colon).find_first_of(" \t") == std::string_view::npos;
}

}  // namespace zelcommon
