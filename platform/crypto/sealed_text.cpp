/*
 * Measures and takes apart the text form of an encrypted string, and derives the check digits at
 * its end. Encryption sizes its output with sealedLength; decryption starts with splitSealedText
 * and later compares keyCheckOf with the digits found. Only the form is judged here: the box is
 * not decoded and no key is looked up.
 */
#include "sealed_text.h"

#include "keyfile.h"
#include "zelcry_rc.h"

namespace zelcry {

namespace {

// Part of the format: with another label, existing texts would be reported as made with a wrong
// key.
constexpr std::string_view kKeyCheckLabel = "zelcry key check";

bool isHexDigits(std::string_view text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

bool isPrintable(std::string_view text) {
    for (char c : text) {
        // Bytes from 0x80 on fail either way: as negative values where char is signed, above 0x7e
        // where it is not.
        if (c < 0x21 || c > 0x7e) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string keyCheckOf(const unsigned char *key) {
    unsigned char digest[crypto_generichash_BYTES_MIN];
    crypto_generichash(digest, sizeof digest,
                       reinterpret_cast<const unsigned char *>(kKeyCheckLabel.data()),
                       kKeyCheckLabel.size(), key, kKeyBytes);
    char hex[kKeyCheckDigits + 1];
    sodium_bin2hex(hex, sizeof hex, digest, kKeyCheckBytes);
    sodium_memzero(digest, sizeof digest);
    return std::string(hex, kKeyCheckDigits);
}

std::size_t sealedLength(std::size_t keyNameLength, std::size_t plainLength) {
    std::size_t boxLength = kBoxOverhead + plainLength;
    // sodium_base64_ENCODED_LEN counts the terminating NUL.
    std::size_t encoded = sodium_base64_ENCODED_LEN(boxLength, sodium_base64_VARIANT_ORIGINAL) - 1;
    return kSealedPrefix.size() + keyNameLength + 1 + encoded + 1 + kKeyCheckDigits;
}

int splitSealedText(std::string_view text, SealedFields &fields, std::string &reason) {
    if (text.substr(0, kSealedPrefix.size()) != kSealedPrefix || !isPrintable(text)) {
        reason = "the text to decrypt is not an encrypted text (zel1:NAME:DATA:CHECK)";
        return ZELCRY_E_MALFORMED;
    }
    std::string_view rest = text.substr(kSealedPrefix.size());
    std::size_t first = rest.find(':');
    std::size_t second = first == std::string_view::npos ? first : rest.find(':', first + 1);
    if (second == std::string_view::npos) {
        reason = "the encrypted text is cut short: pass the whole text";
        return ZELCRY_E_TRUNCATED;
    }
    // Set before they are checked, so they count only when ZELCRY_OK is returned.
    fields.keyName = rest.substr(0, first);
    fields.box = rest.substr(first + 1, second - first - 1);
    fields.keyCheck = rest.substr(second + 1);
    if (fields.keyCheck.find(':') != std::string_view::npos || !isValidKeyName(fields.keyName) ||
        !isHexDigits(fields.keyCheck)) {
        reason = "the text to decrypt is not an encrypted text (zel1:NAME:DATA:CHECK)";
        return ZELCRY_E_MALFORMED;
    }
    // Characters were checked first: four hex digits here mean a cut text, four other characters a
    // malformed one.
    if (fields.keyCheck.size() < kKeyCheckDigits) {
        reason = "the encrypted text is cut short: pass the whole text";
        return ZELCRY_E_TRUNCATED;
    }
    if (fields.keyCheck.size() > kKeyCheckDigits) {
        reason = "the text to decrypt is not an encrypted text (zel1:NAME:DATA:CHECK)";
        return ZELCRY_E_MALFORMED;
    }
    return ZELCRY_OK;
}

}  // namespace zelcry
