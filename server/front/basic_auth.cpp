#include "basic_auth.h"

#include <sodium.h>
#include <strings.h>

#include <algorithm>
#include <vector>

#include "zelstring.h"

namespace zelsim {

namespace {

constexpr size_t kCredentialsLimit = 4096;

}  // namespace

bool parseBasicAuth(const std::string &header, std::string *user, std::string *password) {
    if (header.size() < 6 || strncasecmp(header.c_str(), "Basic ", 6) != 0) {
        return false;
    }
    size_t start = 6;
    while (start < header.size() && header[start] == ' ') {
        ++start;
    }
    std::string encoded = header.substr(start);  // the password, merely encoded
    if (encoded.empty() || encoded.size() > kCredentialsLimit) {
        ZEL::wipe(&encoded);
        return false;
    }
    std::vector<unsigned char> decoded(encoded.size());
    size_t length = 0;
    if (sodium_base642bin(decoded.data(), decoded.size(), encoded.c_str(), encoded.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        sodium_memzero(decoded.data(), decoded.size());
        ZEL::wipe(&encoded);
        return false;
    }
    const auto begin = decoded.begin();
    const auto end = begin + static_cast<std::ptrdiff_t>(length);
    const auto colon = std::find(begin, end, ':');
    const bool ok = colon != end && colon != begin;
    if (ok) {
        user->assign(begin, colon);
        password->assign(colon + 1, end);
    }
    sodium_memzero(decoded.data(), decoded.size());
    ZEL::wipe(&encoded);
    return ok;
}

}  // namespace zelsim
