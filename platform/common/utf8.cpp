/*
 * Takes the length and first payload bits from the lead byte, folds in the continuation bytes,
 * then rejects values that the length or Unicode forbids. The string overload forwards to the
 * pointer one, and *code is written only on success.
 */
#include "utf8.h"

namespace zelcommon {

size_t decodeUtf8(const char *text, size_t size, size_t i, uint32_t *code) {
    if (i >= size) {
        return 0;
    }
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length;
    uint32_t value;
    if (lead < 0x80) {
        *code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // Since i < size here, the subtraction cannot wrap.
    if (length > size - i) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        // E2 82 AC builds 0x2, 0x82, then 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // C0 80 gives 0 in two bytes, below 0x80, so it is refused.
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;  // over-long form, beyond Unicode, or a surrogate
    }
    *code = value;
    return length;
}

size_t decodeUtf8(const std::string &text, size_t i, uint32_t *code) {
    return decodeUtf8(text.data(), text.size(), i, code);
}

}  // namespace zelcommon
