// Well-formedness of a statement as XML character data.
#include "statement_check.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "utf8.h"

namespace zelhost {
namespace {

// An XML character that is not a control character. Tab, line feed and
// carriage return are XML characters too, but a statement has no use for them
// and the server's parser would change a carriage return into a line feed, so
// the statement it ran would not be the one the plug-in wrote.
bool isStatementChar(uint32_t c) {
    return (c >= 0x20 && c <= 0xD7FF && c != 0x7F && !(c >= 0x80 && c <= 0x9F)) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Length of the entity or character reference at text[i] ('&'), or 0.
size_t referenceLength(const std::string &text, size_t i) {
    static const char *const kNamed[] = {"&lt;", "&gt;", "&amp;", "&quot;", "&apos;"};
    for (const char *named : kNamed) {
        if (text.compare(i, std::strlen(named), named) == 0) {
            return std::strlen(named);
        }
    }
    if (text.compare(i, 2, "&#") != 0) {
        return 0;
    }
    size_t j = i + 2;
    const bool hex = j < text.size() && text[j] == 'x';
    if (hex) {
        ++j;
    }
    const size_t digitsStart = j;
    uint64_t value = 0;
    while (j < text.size() && j - digitsStart < 8) {
        const char c = text[j];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
        ++j;
    }
    if (j == digitsStart || j >= text.size() || text[j] != ';' || value > 0x10FFFF ||
        !isStatementChar(static_cast<uint32_t>(value))) {
        return 0;
    }
    return j + 1 - i;
}

bool refuse(std::string *why, const std::string &reason) {
    if (why != nullptr) {
        *why = reason;
    }
    return false;
}

}  // namespace

bool statementIsSendable(const std::string &text, std::string *why) {
    if (text.empty()) {
        return refuse(why, "the statement is empty");
    }
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '<') {
            return refuse(why, "raw '<' at position " + std::to_string(i));
        }
        if (c == '&') {
            const size_t length = referenceLength(text, i);
            if (length == 0) {
                return refuse(why, "'&' outside an entity at position " + std::to_string(i));
            }
            i += length;
            continue;
        }
        if (c == ']' && text.compare(i, 3, "]]>") == 0) {
            return refuse(why, "\"]]>\" at position " + std::to_string(i));
        }
        uint32_t code = 0;
        const size_t length = zelcommon::decodeUtf8(text, i, &code);
        if (length == 0) {
            return refuse(why, "invalid UTF-8 at position " + std::to_string(i));
        }
        if (!isStatementChar(code)) {
            return refuse(why, "control character at position " + std::to_string(i));
        }
        i += length;
    }
    return true;
}

}  // namespace zelhost
