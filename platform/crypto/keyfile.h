// The key file: lines "name:base64-key" (a 32-byte key, base64 standard
// alphabet with padding), blank lines and '#' comment lines. It must be a
// regular file of the user's own that neither group nor others may read or
// write. Reasons for a
// refusal name the file and say what to do; they never carry key material.
#ifndef ZEL_CRYPTO_KEYFILE_H
#define ZEL_CRYPTO_KEYFILE_H

#include <sodium.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "secret_buffer.h"

namespace zelcry {

constexpr std::size_t kKeyBytes = crypto_secretbox_KEYBYTES;
constexpr std::size_t kMaxKeyNameLength = 64;
constexpr std::size_t kMaxKeyFileBytes = 1u << 20;

// A key name is 1 to 64 of [A-Za-z0-9_.-].
bool isValidKeyName(std::string_view name);

// Opens path for reading without blocking on a FIFO or device; returns the
// descriptor, or -1 with rc ZELCRY_E_KEYFILE_MISSING and the reason.
int openKeyFile(const std::string &path, int &rc, std::string &reason);

// The open key file must be a regular file of the user's own (its owner is the
// effective user) with no group or other permission bits. Returns ZELCRY_OK or
// the refusal's code.
int checkKeyFile(int fd, const std::string &path, std::string &reason);

// Reads the whole file from its start into contents (at most kMaxKeyFileBytes).
int readKeyFile(int fd, const std::string &path, SecretBuffer &contents, std::string &reason);

// Checks every line of contents. Calls onKey for each key line with its name
// and its decoded key (kKeyBytes, wiped after the call). A malformed line or a
// repeated name refuses the whole file.
using KeyVisitor = std::function<void(std::string_view name, const unsigned char *key)>;
int parseKeyFile(const SecretBuffer &contents, const std::string &path, const KeyVisitor &onKey,
                 std::string &reason);

// The key named name from the file that ZEL_KEYFILE names, copied into key.
int loadKey(std::string_view name, SecretBuffer &key, std::string &reason);

}  // namespace zelcry

#endif
