/*
 * Reduces a HOSTADDR value and a LIKE pattern to the same kind of key, the host name in lower
 * case, so that a look-up can compare keys for equality. Both sides share markerAt and folded;
 * folding only one of them differently would make look-ups miss rows.
 */
#include "host_key.h"

#include <cstring>

namespace zelsim {

namespace {

char foldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

std::string folded(const char *text, size_t size) {
    std::string key(text, size);
    for (char &c : key) {
        c = foldAscii(c);
    }
    return key;
}

// Whether text[at..] starts with marker (lower case) regardless of ASCII case.
bool markerAt(const char *text, size_t size, size_t at, const char *marker) {
    const size_t length = std::strlen(marker);
    if (at + length > size) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        if (foldAscii(text[at + i]) != marker[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> hostKeyOf(const std::string &hostaddr) {
    // Positions of the first two '<' and '>', and how many of each there are.
    size_t open[2] = {0, 0};
    size_t close[2] = {0, 0};
    size_t opens = 0;
    size_t closes = 0;
    for (size_t i = 0; i < hostaddr.size(); ++i) {
        if (hostaddr[i] == '<') {
            if (opens < 2) {
                open[opens] = i;
            }
            ++opens;
        } else if (hostaddr[i] == '>') {
            if (closes < 2) {
                close[closes] = i;
            }
            ++closes;
        }
    }
    // Exactly "<NM>" then "</NM>", in any case, and no other angle bracket.
    const char *text = hostaddr.data();
    const size_t size = hostaddr.size();
    if (opens != 2 || closes != 2 || !markerAt(text, size, open[0], "<nm>") ||
        close[0] != open[0] + 3 || !markerAt(text, size, open[1], "</nm>") ||
        close[1] != open[1] + 4) {
        return std::nullopt;
    }
    // For "a<NM>Db01</NM>", open is {1, 9} and close {4, 13}, so 9 - 4 - 1 = 4 bytes from position
    // 5 give "db01". The marker check puts open[1] beyond close[0], so the length cannot wrap; an
    // empty name gives an empty key, not nullopt.
    return folded(text + close[0] + 1, open[1] - close[0] - 1);
}

std::optional<std::string> hostKeyOfPattern(const char *pattern, size_t size) {
    const size_t head = std::strlen("*<nm>");
    const size_t tail = std::strlen("</nm>*");
    // The size test keeps the two markers from overlapping and the subtractions from wrapping: 5 +
    // 6 = 11 bytes is the shortest pattern with a key, an empty one.
    if (size < head + tail || !markerAt(pattern, size, 0, "*<nm>") ||
        !markerAt(pattern, size, size - tail, "</nm>*")) {
        return std::nullopt;
    }
    const char *name = pattern + head;
    const size_t length = size - head - tail;
    for (size_t i = 0; i < length; ++i) {
        if (name[i] == '*' || name[i] == '<' || name[i] == '>') {
            return std::nullopt;
        }
    }
    return folded(name, length);
}

}  // namespace zelsim
