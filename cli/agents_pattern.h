// A shell-style name pattern of `zelcli agents`: * any run of characters
// (none too), ? one character, \ makes the next character stand for itself,
// every other character stands for itself.
//
// The server's LIKE has no "one character" and compares letters ignoring
// case; the statement carries a pattern that matches at least every name the
// shell pattern does (each ? and each literal * there a *), and the host
// keeps the names that match the shell pattern itself. So a pattern, however
// hostile, is only ever a literal of the statement.
#ifndef ZELCLI_AGENTS_PATTERN_H
#define ZELCLI_AGENTS_PATTERN_H

#include <cstddef>
#include <string>

namespace zelcli {

// The longest pattern taken, in bytes: well over the longest name.
constexpr size_t kMaxNamePatternBytes = 256;

class NamePattern {
  public:
    // False with *why when text is empty, longer than kMaxNamePatternBytes,
    // not UTF-8 or holds a control character.
    static bool read(const std::string &text, NamePattern *pattern, std::string *why);

    const std::string &text() const { return text_; }
    // The server's LIKE pattern (not yet a literal of the statement).
    const std::string &likePattern() const { return like_; }
    // Whether name matches, with ASCII letters compared ignoring case or not.
    bool matches(const std::string &name, bool ignoreCase) const;

  private:
    std::string text_;
    std::string like_;
    std::string glob_;  // for fnmatch: every literal character escaped
};

}  // namespace zelcli

#endif
