/*
 * Walks the text one UTF-8 character at a time, copying harmless ones and handing the others to a
 * single writer that knows the replacement forms. Bytes that do not decode take the same route, so
 * no input makes the call fail.
 */
#include "printable_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "utf8.h"

namespace zelcommon {
namespace {

void writeUnshown(const std::string &text, size_t at, size_t length, Unshown unshown,
                  std::string *out) {
    if (unshown == Unshown::Question) {
        *out += '?';
        return;
    }
    for (size_t k = at; k < at + length; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[k]);
        if (unshown == Unshown::CEscapes && (c == '\t' || c == '\n' || c == '\\')) {
            *out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\\\";
            continue;
        }
        // An escape takes four characters and the closing NUL.
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        *out += escaped;
    }
}

}  // namespace

bool isUnprintableCode(unsigned long code) {
    return code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x2028 || code == 0x2029 ||
           (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069) ||
           code == 0xfffe || code == 0xffff;
}

std::string printableText(const std::string &text, const PrintableForm &form) {
    std::string out;
    out.reserve(text.size());
    size_t shown = 0;
    size_t i = 0;
    while (i < text.size()) {
        // Tested only while text remains, so with a limit of 3 "abc" stays whole and "abcd"
        // becomes "abc...".
        if (form.maxCharacters != 0 && shown == form.maxCharacters) {
            out += "...";
            break;
        }
        uint32_t code = 0;
        const size_t length = decodeUtf8(text, i, &code);
        if (length == 0) {
            writeUnshown(text, i, 1, form.unshown, &out);  // a broken byte, alone
            // Moving on by one byte lets a valid character right after a broken byte still be
            // shown.
            ++i;
        } else {
            // Code 0 is kept out because strchr would find it as the terminator of alsoUnshown.
            const bool asked = code < 0x80 && code != 0 && std::strchr(form.alsoUnshown, code);
            if (asked || isUnprintableCode(code)) {
                // U+2028 becomes one "?" or, byte by byte, "\xe2\x80\xa8".
                writeUnshown(text, i, length, form.unshown, &out);
            } else {
                out.append(text, i, length);
            }
            i += length;
        }
        ++shown;
    }
    return out;
}

}  // namespace zelcommon
