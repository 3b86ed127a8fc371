// HTTP basic authentication: the user and password of an Authorization header.
#ifndef ZELSIM_BASIC_AUTH_H
#define ZELSIM_BASIC_AUTH_H

#include <string>

namespace zelsim {

// Reads "Basic BASE64(user:password)". False when the header is missing,
// of another scheme, or malformed.
bool parseBasicAuth(const std::string &header, std::string *user, std::string *password);

}  // namespace zelsim

#endif
