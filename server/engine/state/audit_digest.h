// What the audit keeps of text a client chose: bounded, whatever its size.
// A refused statement is kept as a digest (its first word, its length, its
// SHA-256 and its first characters in printable form), so that an operator
// can tell statements apart and recognise one (sha256sum of the statement
// gives the same hash) while no request adds more than a few hundred bytes.
// An input of a refused command, or its message parameters, is kept as sent
// when short and as such a digest otherwise.
#ifndef ZELSIM_AUDIT_DIGEST_H
#define ZELSIM_AUDIT_DIGEST_H

#include <cstddef>
#include <string>

namespace zelsim {

// Longest client text kept as it is; and characters of a digest's start.
inline constexpr size_t kAuditedTextBytes = 128;
inline constexpr size_t kDigestStartCharacters = 64;

// "SELECT, 65536 bytes, sha256 <64 hex digits>, starts \"SELECT RETVAL ...\""
std::string statementDigest(const std::string &statement);

// text when it has at most kAuditedTextBytes bytes; otherwise
// "[70000 bytes, sha256 <64 hex digits>, starts \"...\"]".
std::string boundedText(const std::string &text);

// A server text that may quote a client's (SQLite's messages do), cut to
// 200 printable characters.
std::string boundedReason(const std::string &reason);

}  // namespace zelsim

#endif
