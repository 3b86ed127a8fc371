// The words of a command line as zelcli and zelsim read them: "--name=VALUE"
// split into its name and value, and numbers written plainly.
#ifndef ZEL_COMMON_OPTION_WORDS_H
#define ZEL_COMMON_OPTION_WORDS_H

#include <string>

namespace zelcommon {

struct OptionWord {
    std::string name;  // "--name", or the whole word when it holds no value
    std::string value;
    bool hasValue = false;  // the word was "--name=VALUE" (VALUE may be empty)
};

// Splits "--name=VALUE" at its first '='. A word that does not start with
// "--" or holds no '=' is all name.
OptionWord splitOptionWord(const std::string &word);

// Reads a number written plainly: decimal digits and, when fraction is true,
// at most one point ("3", "0.25", ".5"); no sign, blank, exponent, hexadecimal
// or named form ("inf"), at most 16 characters, from min to max. Does not
// depend on the locale.
bool parseNumberWord(const std::string &text, double min, double max, bool fraction, double *value);

// A whole number from min to max (digits only, as above).
bool parseWholeWord(const std::string &text, long min, long max, long *value);

}  // namespace zelcommon

#endif
