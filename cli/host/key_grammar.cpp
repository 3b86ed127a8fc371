// Parsing the message key left in the request buffer.
#include "key_grammar.h"

#include <algorithm>

namespace zelhost {

bool isMessageKey(const std::string &key) {
    if (key.size() != 4) {
        return false;
    }
    for (size_t i = 0; i < 3; ++i) {
        if (key[i] < '0' || key[i] > '9') {
            return false;
        }
    }
    return key[3] == 'E' || key[3] == 'I' || key[3] == 'W';
}

BufferKey parseBufferKey(const std::string &text) {
    BufferKey malformed;
    BufferKey parsed;
    // The length test comes first because the shortest form, such as "010E@S", has six characters.
    // The comparison at offset 4 relies on it.
    if (text.size() < 6 || !isMessageKey(text.substr(0, 4)) || text.compare(4, 2, "@S") != 0) {
        return malformed;
    }
    // From here parsed is partly filled, so later failures return the untouched malformed instead.
    parsed.key = text.substr(0, 4);
    if (text.size() == 6) {
        parsed.wellFormed = true;
        return parsed;
    }
    // "@N@" then the parameters.
    if (text.size() < 9 || text[6] != '@' || text[7] < '1' || text[7] > '9' || text[8] != '@') {
        return malformed;
    }
    // For "004E@S@2@node7@HP" count is 2 and rest is "node7@HP". One pass of the loop cuts off
    // "HP" and leaves "node7" as the first parameter. With a count of 1 the loop never runs.
    const size_t count = static_cast<size_t>(text[7] - '0');
    std::string rest = text.substr(9);
    std::vector<std::string> fromTheEnd;
    while (fromTheEnd.size() + 1 < count) {
        size_t at = rest.rfind('@');
        if (at == std::string::npos) {
            return malformed;
        }
        fromTheEnd.push_back(rest.substr(at + 1));
        rest.erase(at);
    }
    parsed.params.push_back(rest);
    // The pieces were cut from last to first, so they are appended in reverse.
    parsed.params.insert(parsed.params.end(), fromTheEnd.rbegin(), fromTheEnd.rend());
    parsed.wellFormed = true;
    return parsed;
}

}  // namespace zelhost
