// The text form of an encrypted string:
//
//     zel1:<key name>:<base64(nonce || secretbox ciphertext)>:<key check>
//
// base64 is the standard alphabet with padding. The key check is 16 lowercase
// hex digits: the first 8 bytes of BLAKE2b keyed with the key over a fixed
// label. It tells a wrong key (same name, other key) from an altered text,
// and reveals nothing about the key. Because it has a fixed length and comes
// last, a text cut anywhere after its prefix is recognised as truncated.
#ifndef ZEL_CRYPTO_SEALED_TEXT_H
#define ZEL_CRYPTO_SEALED_TEXT_H

#include <sodium.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace zelcry {

constexpr std::string_view kSealedPrefix = "zel1:";
constexpr std::size_t kKeyCheckBytes = 8;
constexpr std::size_t kKeyCheckDigits = 2 * kKeyCheckBytes;
constexpr std::size_t kBoxOverhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;

// The fields of a sealed text, as views into the caller's input.
struct SealedFields {
    std::string_view keyName;
    std::string_view box;       // base64 of nonce || ciphertext
    std::string_view keyCheck;  // hex digits
};

// The key check of key (kKeyBytes) as hex digits.
std::string keyCheckOf(const unsigned char *key);

// Number of characters of the sealed text for a plaintext of plainLength bytes.
std::size_t sealedLength(std::size_t keyNameLength, std::size_t plainLength);

// Splits and checks the form of text; returns ZELCRY_OK, ZELCRY_E_MALFORMED or
// ZELCRY_E_TRUNCATED with the reason.
int splitSealedText(std::string_view text, SealedFields &fields, std::string &reason);

}  // namespace zelcry

#endif
