// Password hashes of site users: libsodium's crypto_pwhash_str format.
#ifndef ZELSIM_PASSWORDS_H
#define ZELSIM_PASSWORDS_H

#include <string>

namespace zelsim {

// Initialises libsodium; false when it cannot be used.
bool initPasswords();

// A new hash of password at the interactive cost level; empty on failure.
std::string hashPassword(const std::string &password);

// What a verification found. NoMemory: it could not run (argon2id wants
// 64 MiB at the interactive level), so nothing is known about the password.
enum class PasswordCheck { Match, Mismatch, NoMemory };

// Verifies password against hash. At most kConcurrentPasswordChecks run at
// once in the process; more wait their turn, so that a burst of logins can
// neither take all processors nor map 64 MiB each.
PasswordCheck checkPassword(const std::string &hash, const std::string &password);
inline constexpr int kConcurrentPasswordChecks = 2;

// Whether password matches hash (checkPassword() == Match).
bool verifyPassword(const std::string &hash, const std::string &password);

// Spends about the time of one verification, for logins of unknown users, so
// that the answer's timing does not tell which user names exist.
void spendVerificationTime(const std::string &password);

// The outcome of the latest verification made on the calling thread by
// verifyPassword() or spendVerificationTime(): how a caller that only gets
// "no match" learns that the check could not run.
PasswordCheck lastPasswordCheck();

}  // namespace zelsim

#endif
