// Fuzzes zelsim's reader of the Authorization header, which anyone who can
// reach the server sends before logging in. Checks: an accepted header names
// a user, and the same user and password written back as a Basic header
// read as the same.
#include <sodium.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "front/basic_auth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string header(reinterpret_cast<const char *>(data), size);
    std::string user, password;
    if (!zelsim::parseBasicAuth(header, &user, &password)) {
        return 0;
    }
    const std::string pair = user + ":" + password;
    std::vector<char> encoded(
        sodium_base64_ENCODED_LEN(pair.size(), sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(encoded.data(), encoded.size(),
                      reinterpret_cast<const unsigned char *>(pair.data()), pair.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    std::string again, againPassword;
    if (user.empty() || user.find(':') != std::string::npos ||
        !zelsim::parseBasicAuth(std::string("Basic ") + encoded.data(), &again, &againPassword) ||
        again != user || againPassword != password) {
        std::fprintf(stderr, "basic auth contract broken: an accepted header does not read back\n");
        std::abort();
    }
    return 0;
}
