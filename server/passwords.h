// Password hashes of site users: libsodium's crypto_pwhash_str format.
#ifndef ZELSIM_PASSWORDS_H
#define ZELSIM_PASSWORDS_H

#include <string>

namespace zelsim {

// Initialises libsodium; false when it cannot be used.
bool initPasswords();

// A new hash of password at the interactive cost level; empty on failure.
std::string hashPassword(const std::string &password);

// Whether password matches hash.
bool verifyPassword(const std::string &hash, const std::string &password);

// Spends about the time of one verification, for logins of unknown users, so
// that the answer's timing does not tell which user names exist.
void spendVerificationTime(const std::string &password);

}  // namespace zelsim

#endif
