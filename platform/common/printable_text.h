// Making outside text fit to show on a terminal, in a log line or in a file:
// the one place that decides which characters could do harm there, and the
// forms in which such characters are written instead.
#ifndef ZEL_COMMON_PRINTABLE_TEXT_H
#define ZEL_COMMON_PRINTABLE_TEXT_H

#include <cstddef>
#include <string>

namespace zelcommon {

// How a character that is not shown as it is gets written.
enum class Unshown {
    Question,  // one '?' per character (per byte where the UTF-8 is broken)
    HexBytes,  // "\xHH" per byte
    CEscapes,  // "\t", "\n", "\\" for those three, "\xHH" per byte otherwise
};

struct PrintableForm {
    Unshown unshown = Unshown::Question;
    // Printable ASCII characters that are written in the unshown form all the
    // same (such as the quote and the backslash of a quoted text).
    const char *alsoUnshown = "";
    // When not 0: at most this many characters are written, then "...".
    size_t maxCharacters = 0;
};

// Whether a code point is one that can drive a terminal or break a line or
// field: C0 controls (tab and newline included), DEL, C1 controls, the line
// and paragraph separators, the bidirectional overrides and isolates, and the
// noncharacters U+FFFE and U+FFFF.
bool isUnprintableCode(unsigned long code);

// The text with every unprintable character, and every byte that is not
// well-formed UTF-8, written in the form's unshown form; the rest as it is.
std::string printableText(const std::string &text, const PrintableForm &form = PrintableForm());

}  // namespace zelcommon

#endif
