// Splits the trace facility's output into lines and takes from each the text
// after its "file:line " position.
#include "trace_lines.h"

#include <cctype>

namespace zeltest {
namespace detail {
namespace {

// Position of the text of a trace line, or npos when the line does not carry
// the facility's prefix: date, time, function, then file:line.
size_t textStart(const std::string &line) {
    size_t at = 0;
    for (int field = 0; field < 3; ++field) {
        size_t blank = line.find(' ', at);
        if (blank == std::string::npos || blank == at) {
            return std::string::npos;
        }
        at = blank + 1;
    }
    size_t end = line.find(' ', at);
    std::string place = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t colon = place.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == place.size()) {
        return std::string::npos;
    }
    for (size_t k = colon + 1; k < place.size(); ++k) {
        if (!std::isdigit(static_cast<unsigned char>(place[k]))) {
            return std::string::npos;
        }
    }
    // The date field must look like one, so that a continued text is not
    // mistaken for a line of its own.
    if (line.size() < 11 || line[4] != '-' || line[7] != '-') {
        return std::string::npos;
    }
    return end == std::string::npos ? line.size() : end + 1;
}

}  // namespace

void splitTrace(const std::string &output, std::vector<std::string> &texts,
                std::vector<std::string> &rawLines) {
    size_t at = 0;
    while (at < output.size()) {
        size_t newline = output.find('\n', at);
        std::string line =
            output.substr(at, newline == std::string::npos ? std::string::npos : newline - at);
        at = newline == std::string::npos ? output.size() : newline + 1;
        size_t start = textStart(line);
        if (start == std::string::npos && !texts.empty()) {
            texts.back() += "\n" + line;
            rawLines.back() += "\n" + line;
            continue;
        }
        texts.push_back(start == std::string::npos ? line : line.substr(start));
        rawLines.push_back(line);
    }
}

}  // namespace detail
}  // namespace zeltest
