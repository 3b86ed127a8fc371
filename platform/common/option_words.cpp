/*
 * Splits option words and reads plain numbers by hand, without the locale-dependent library
 * parsers. Whole numbers go through the same reader as fractions, with the point disallowed. The
 * number readers write to the caller's value only on success, so a refused word leaves it as it
 * was.
 */
#include "option_words.h"

namespace zelcommon {

OptionWord splitOptionWord(const std::string &word) {
    OptionWord split;
    const size_t equals = word.find('=');
    // "--a=b=c" gives "--a" and "b=c", while "a=b" stays whole as a name.
    if (word.compare(0, 2, "--") == 0 && equals != std::string::npos) {
        split.name = word.substr(0, equals);
        split.value = word.substr(equals + 1);
        split.hasValue = true;
    } else {
        split.name = word;
    }
    return split;
}

bool parseNumberWord(const std::string &text, double min, double max, bool fraction,
                     double *value) {
    constexpr size_t kMaxCharacters = 16;  // so that the digits fit a long long
    if (text.empty() || text.size() > kMaxCharacters) {
        return false;
    }
    long long digits = 0;
    long long scale = 1;
    bool point = false;
    bool anyDigit = false;
    for (char c : text) {
        if (c == '.' && fraction && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digits = digits * 10 + (c - '0');
            // For "0.25" digits ends at 25 and scale at 100, since only digits after the point
            // raise scale.
            scale = point ? scale * 10 : scale;
            anyDigit = true;
        } else {
            return false;
        }
    }
    const double read = static_cast<double>(digits) / static_cast<double>(scale);
    // Text of a single point gets this far with no digit and is refused here.
    if (!anyDigit || read < min || read > max) {
        return false;
    }
    *value = read;
    return true;
}

bool parseWholeWord(const std::string &text, long min, long max, long *value) {
    double read = 0;
    if (!parseNumberWord(text, static_cast<double>(min), static_cast<double>(max), false, &read)) {
        return false;
    }
    *value = static_cast<long>(read);
    return true;
}

}  // namespace zelcommon
