// Whole-text match of a POSIX extended regular expression, with its groups.
// (The C library's matcher: std::regex trips the compiler's uninitialised-use
// warning in optimised sanitizer builds.)
#ifndef ZELTEST_RUNTIME_POSIX_MATCH_H
#define ZELTEST_RUNTIME_POSIX_MATCH_H

#include <regex.h>

#include <string>
#include <vector>

namespace zeltest {

// True when pattern matches all of text; groups[0] is the whole match, then
// one entry per parenthesised group.
inline bool fullMatch(const std::string &text, const std::string &pattern,
                      std::vector<std::string> *groups = nullptr) {
    regex_t compiled;
    if (regcomp(&compiled, ("^(" + pattern + ")$").c_str(), REG_EXTENDED) != 0) {
        return false;
    }
    std::vector<regmatch_t> found(compiled.re_nsub + 1);
    bool matched = regexec(&compiled, text.c_str(), found.size(), found.data(), 0) == 0;
    if (matched && groups != nullptr) {
        groups->clear();
        // Group 1 is the wrapper added above; the caller's groups follow it.
        for (std::size_t i = 1; i < found.size(); ++i) {
            groups->push_back(found[i].rm_so < 0
                                  ? std::string()
                                  : text.substr(found[i].rm_so, found[i].rm_eo - found[i].rm_so));
        }
    }
    regfree(&compiled);
    return matched;
}

}  // namespace zeltest

#endif
