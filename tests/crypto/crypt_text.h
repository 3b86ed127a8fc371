// Calls of the crypto library with std::string in and out, so that tests read
// as what they check. Each call returns the library's result and fills text
// only on success; the library's output is always released with CRY_Free.
#ifndef ZELTEST_CRYPTO_CRYPT_TEXT_H
#define ZELTEST_CRYPTO_CRYPT_TEXT_H

#include <cstring>
#include <string>

#include "zelcry.h"

namespace zeltest {

struct CryptResult {
    int rc = -1;
    std::string text;
    bool terminated = false;  // the output carried its NUL after outLength bytes
};

inline CryptResult takeOutput(int rc, char *out, int outLength) {
    CryptResult result;
    result.rc = rc;
    if (rc == 0 && out != nullptr && outLength >= 0) {
        result.text.assign(out, static_cast<std::size_t>(outLength));
        result.terminated = out[outLength] == '\0';
    }
    CRY_Free(out);
    return result;
}

inline CryptResult encrypt(std::string plain, const char *key1 = "main",
                           const char *key2 = "main") {
    char *out = nullptr;
    int outLength = 0;
    int rc =
        CRY_Encrypt(plain.data(), static_cast<int>(plain.size()), &out, &outLength, key1, key2);
    return takeOutput(rc, out, outLength);
}

// Decrypts the first length characters of sealed (all of it when length < 0).
inline CryptResult decrypt(std::string sealed, int length = -1) {
    char *out = nullptr;
    int outLength = 0;
    int rc = CRY_Decrypt(sealed.data(), length < 0 ? static_cast<int>(sealed.size()) : length, &out,
                         &outLength);
    return takeOutput(rc, out, outLength);
}

}  // namespace zeltest

#endif
