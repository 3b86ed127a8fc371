/*
 * Wraps libsodium's password hashing; initPasswords must have succeeded before the other functions
 * are used.
 */
#include "passwords.h"

#include <sodium.h>

#include <mutex>

namespace zelsim {

bool initPasswords() {
    // sodium_init gives 1 when it was already initialised, so calling this again still succeeds.
    return sodium_init() >= 0;
}

std::string hashPassword(const std::string &password) {
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        return std::string();
    }
    return hash;
}

bool verifyPassword(const std::string &hash, const std::string &password) {
    // The salt and cost settings are read from hash itself, so hashes made at another cost level
    // can still be verified.
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

void spendVerificationTime(const std::string &password) {
    // Made once, from random bytes that nobody knows, on first use.
    static std::once_flag once;
    static std::string decoy;
    // Threads arriving during the first call wait here until the decoy is ready.
    std::call_once(once, [] {
        unsigned char random[32];
        randombytes_buf(random, sizeof random);
        decoy = hashPassword(std::string(reinterpret_cast<char *>(random), sizeof random));
        sodium_memzero(random, sizeof random);
    });
    if (!decoy.empty()) {
        verifyPassword(decoy, password);
    }
}

}  // namespace zelsim
