#include "passwords.h"

#include <sodium.h>

#include <sys/mman.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace zelsim {

namespace {

thread_local PasswordCheck lastCheck = PasswordCheck::Mismatch;

// A counting semaphore: how many hash computations may run at once.
class CheckSlots {
  public:
    void acquire() {
        std::unique_lock<std::mutex> lock(mutex_);
        freed_.wait(lock, [this] { return busy_ < kConcurrentPasswordChecks; });
        ++busy_;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --busy_;
        }
        freed_.notify_one();
    }

  private:
    std::mutex mutex_;
    std::condition_variable freed_;
    int busy_ = 0;
};

CheckSlots &checkSlots() {
    static CheckSlots slots;
    return slots;
}

// The memory a verification of hash maps: its "m=" parameter, in KiB.
size_t memoryOf(const std::string &hash) {
    const char *parameter = std::strstr(hash.c_str(), "$m=");
    unsigned long kib = 0;
    if (!parameter || std::sscanf(parameter, "$m=%lu", &kib) != 1) {
        return crypto_pwhash_MEMLIMIT_INTERACTIVE;
    }
    return static_cast<size_t>(kib) * 1024;
}

// Whether that much memory can be mapped now, as the verification maps it.
bool memoryAvailable(size_t bytes) {
    void *probe = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) {
        return false;
    }
    munmap(probe, bytes);
    return true;
}

PasswordCheck record(PasswordCheck outcome) {
    lastCheck = outcome;
    return outcome;
}

// The hash unknown users are checked against. Made from random bytes nobody
// knows; made again on a later call when memory was short the first time.
std::string decoyHash() {
    static std::mutex mutex;
    static std::string decoy;
    std::lock_guard<std::mutex> lock(mutex);
    if (decoy.empty()) {
        unsigned char random[32];
        randombytes_buf(random, sizeof random);
        decoy = hashPassword(std::string(reinterpret_cast<char *>(random), sizeof random));
        sodium_memzero(random, sizeof random);
    }
    return decoy;
}

}  // namespace

bool initPasswords() {
    return sodium_init() >= 0;
}

std::string hashPassword(const std::string &password) {
    char hash[crypto_pwhash_STRBYTES];
    checkSlots().acquire();
    const int made =
        crypto_pwhash_str(hash, password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE);
    checkSlots().release();
    return made == 0 ? std::string(hash) : std::string();
}

PasswordCheck checkPassword(const std::string &hash, const std::string &password) {
    checkSlots().acquire();
    const int verified = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size());
    // -1 means a wrong password or a check that could not run, and errno does
    // not tell them apart (it says EINVAL either way). A failure is taken for
    // lack of memory when the hash's memory cannot be mapped right after.
    // (Memory freed in the microseconds between the two calls, by a check on
    // the other slot, would make it read as a wrong password.)
    const bool noMemory = verified != 0 && !memoryAvailable(memoryOf(hash));
    checkSlots().release();
    if (verified == 0) {
        return record(PasswordCheck::Match);
    }
    return record(noMemory ? PasswordCheck::NoMemory : PasswordCheck::Mismatch);
}

bool verifyPassword(const std::string &hash, const std::string &password) {
    return checkPassword(hash, password) == PasswordCheck::Match;
}

void spendVerificationTime(const std::string &password) {
    const std::string decoy = decoyHash();
    if (decoy.empty()) {
        record(PasswordCheck::NoMemory);
        return;
    }
    checkPassword(decoy, password);
}

PasswordCheck lastPasswordCheck() {
    return lastCheck;
}

}  // namespace zelsim
