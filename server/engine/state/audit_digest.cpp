/*
 * Shortens text of any length for the audit to its byte count, its hash and a printable start. The
 * hash covers the raw bytes, so it still identifies the text where the start is cut or has
 * characters replaced.
 */
#include "audit_digest.h"

#include <sodium.h>

#include <cctype>

#include "printable_text.h"

namespace zelsim {

namespace {

std::string sha256Hex(const std::string &text) {
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char *>(text.data()), text.size());
    // Two digits for each hash byte, and one more byte for the NUL that the conversion to
    // std::string relies on.
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return hex;
}

std::string startOf(const std::string &text, size_t characters) {
    zelcommon::PrintableForm form;
    form.unshown = zelcommon::Unshown::HexBytes;
    // Quotes and backslashes are not shown as they are, so the quotes digest() puts around the
    // start stay unambiguous.
    form.alsoUnshown = "\"\\";
    form.maxCharacters = characters;
    // Four bytes a character at most: the rest is never looked at.
    return zelcommon::printableText(text.substr(0, 4 * characters + 4), form);
}

// The statement's first word in capitals ("SELECT", "WITH"), "-" for none.
std::string firstWord(const std::string &statement) {
    size_t at = 0;
    while (at < statement.size() && std::isspace(static_cast<unsigned char>(statement[at]))) {
        ++at;
    }
    // Ends at the first non-letter or after 16 letters: "select*" gives "SELECT", while "(SELECT"
    // gives "-".
    std::string word;
    while (at < statement.size() && word.size() < 16 &&
           std::isalpha(static_cast<unsigned char>(statement[at]))) {
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(statement[at++])));
    }
    return word.empty() ? "-" : word;
}

std::string digest(const std::string &text) {
    return std::to_string(text.size()) + " bytes, sha256 " + sha256Hex(text) + ", starts \"" +
           startOf(text, kDigestStartCharacters) + "\"";
}

}  // namespace

std::string statementDigest(const std::string &statement) {
    return firstWord(statement) + ", " + digest(statement);
}

std::string boundedText(const std::string &text) {
    return text.size() <= kAuditedTextBytes ? text : "[" + digest(text) + "]";
}

std::string boundedReason(const std::string &reason) {
    zelcommon::PrintableForm form;
    form.maxCharacters = 200;
    return zelcommon::printableText(reason, form);
}

}  // namespace zelsim
