// Shell-style name patterns: the server's part and the host's.
#include "agents_pattern.h"

#include <fnmatch.h>
#include <locale.h>

#include <cstdint>

#include "printable_text.h"
#include "utf8.h"

namespace zelcli {
namespace {

// ? matches one character, not one byte: fnmatch runs in a UTF-8 locale of
// its own, whatever the program's.
locale_t utf8Locale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

// The bytes of the character at text[i] (text is well-formed UTF-8).
size_t characterAt(const std::string &text, size_t i) {
    uint32_t code = 0;
    const size_t length = zelcommon::decodeUtf8(text, i, &code);
    return length == 0 ? 1 : length;
}

std::string asciiLower(std::string text) {
    for (char &c : text) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return text;
}

}  // namespace

bool NamePattern::read(const std::string &text, NamePattern *pattern, std::string *why) {
    if (text.empty()) {
        *why = "is empty";
        return false;
    }
    if (text.size() > kMaxNamePatternBytes) {
        *why = "is longer than " + std::to_string(kMaxNamePatternBytes) + " bytes";
        return false;
    }
    if (zelcommon::printableText(text) != text) {
        *why = "holds a control character or a byte that is not UTF-8";
        return false;
    }
    NamePattern made;
    made.text_ = text;
    auto anyRun = [&made]() {
        if (made.like_.empty() || made.like_.back() != '*') {
            made.like_ += '*';
        }
    };
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '*' || c == '?') {
            anyRun();
            made.glob_ += c;
            ++i;
            continue;
        }
        // A lone \ at the end stands for itself.
        if (c == '\\' && i + 1 < text.size()) {
            ++i;
        }
        const size_t length = characterAt(text, i);
        const std::string literal = text.substr(i, length);
        i += length;
        if (literal == "*") {
            anyRun();  // the server's LIKE has no literal * without ESCAPE
        } else {
            made.like_ += literal;
        }
        made.glob_ += "\\" + literal;
    }
    *pattern = made;
    return true;
}

bool NamePattern::matches(const std::string &name, bool ignoreCase) const {
    const locale_t locale = utf8Locale();
    const locale_t previous = locale != static_cast<locale_t>(0) ? uselocale(locale) : nullptr;
    // Only ASCII letters compare ignoring case, as in the server's LIKE: a
    // name the server leaves out is never one the pattern matches.
    const int result = ignoreCase ? fnmatch(asciiLower(glob_).c_str(), asciiLower(name).c_str(), 0)
                                  : fnmatch(glob_.c_str(), name.c_str(), 0);
    if (previous != nullptr) {
        uselocale(previous);
    }
    return result == 0;
}

}  // namespace zelcli
