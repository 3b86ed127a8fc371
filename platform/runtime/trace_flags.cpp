/*
 * Reads the text in one pass: the prefix picks the base, the digit count is capped before the
 * loop, and the 32-bit range is checked after it.
 */
#include "trace_flags.h"

#include <cstdint>

namespace ZEL {

bool readTraceFlags(const char *text, std::size_t length, unsigned *flags) {
    // A bare 0x is too short to count as hex, so its x is refused as a decimal digit.
    const bool hex = length > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::size_t start = hex ? 2 : 0;
    const std::size_t digits = length - start;
    // The cap keeps the 64-bit sum from overflowing: ten digits reach at most 9999999999, which
    // the range check then refuses.
    if (length == 0 || digits == 0 || digits > (hex ? 8u : 10u)) {
        return false;
    }
    std::uint64_t value = 0;
    for (std::size_t i = start; i < length; ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        value = value * (hex ? 16 : 10) + digit;
    }
    if (value > 0xFFFFFFFFu) {
        return false;
    }
    *flags = static_cast<unsigned>(value);
    return true;
}

}  // namespace ZEL
