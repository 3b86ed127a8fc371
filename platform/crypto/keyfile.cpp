/*
 * Turns the key file that ZEL_KEYFILE names into one key held in guarded memory. loadKey opens the
 * path once, then checks and reads through that same descriptor, so the file that passed the
 * checks is the file that is read. The text is then parsed line by line, and each decoded key goes
 * to a callback for the length of one call. A step that fails sets the reason and returns a code,
 * and loadKey stops there. libsodium must be initialised first, because the buffers come from its
 * allocator.
 */
#include "keyfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "zelcry_rc.h"

namespace zelcry {

namespace {

// Plain ASCII ranges, so the locale has no influence. ':' is not among them, which lets both the
// key file and the sealed text use it as a separator.
bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

// Drops '\r' at the end only, so files with CRLF line ends parse. Blanks inside a line stay: "name
// : key" keeps the one before the colon and is refused as a bad name.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// The mask drops the file-type bits: 0100644 becomes "0644".
std::string octalMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Decodes exactly kKeyBytes from the whole of encoded, which must be their
// base64 as zel-keygen writes it; false otherwise. libsodium's decoder takes
// every byte from 0x80 on as some digit, so the key is written back and
// compared: a line with any other byte is refused, not read as another key.
bool decodeKey(std::string_view encoded, unsigned char *key) {
    // 45 for a 32-byte key: 44 characters and the terminating NUL, hence the - 1 below.
    constexpr size_t kEncodedBytes =
        sodium_base64_ENCODED_LEN(kKeyBytes, sodium_base64_VARIANT_ORIGINAL);
    if (encoded.size() != kEncodedBytes - 1) {
        return false;
    }
    size_t decoded = 0;
    const char *end = nullptr;
    // No characters are set to be ignored. Because end is passed, the decoder does not itself fail
    // on trailing characters, so end must be compared with the end of the input.
    if (sodium_base642bin(key, kKeyBytes, encoded.data(), encoded.size(), nullptr, &decoded, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        decoded != kKeyBytes || end != encoded.data() + encoded.size()) {
        return false;
    }
    char again[kEncodedBytes];
    sodium_bin2base64(again, sizeof again, key, kKeyBytes, sodium_base64_VARIANT_ORIGINAL);
    const bool same = encoded == std::string_view(again, kEncodedBytes - 1);
    // This text is the key in another form, so it is wiped like the key.
    sodium_memzero(again, sizeof again);
    return same;
}

}  // namespace

bool isValidKeyName(std::string_view name) {
    if (name.empty() || name.size() > kMaxKeyNameLength) {
        return false;
    }
    for (char c : name) {
        if (!isNameChar(c)) {
            return false;
        }
    }
    return true;
}

int openKeyFile(const std::string &path, int &rc, std::string &reason) {
    // O_CLOEXEC keeps the descriptor out of programs started by exec, and O_NOCTTY keeps a
    // terminal at this path from becoming the controlling one.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // Saved at once, since building the strings below may change errno.
        int error = errno;
        rc = ZELCRY_E_KEYFILE_MISSING;
        if (error == ENOENT) {
            reason =
                "key file " + path + " does not exist; create it with: zel-keygen NAME " + path;
        } else {
            reason = "cannot open key file " + path + ": " + std::strerror(error) +
                     "; check ZEL_KEYFILE and the file's owner";
        }
        return -1;
    }
    rc = ZELCRY_OK;
    return fd;
}

int checkKeyFile(int fd, const std::string &path, std::string &reason) {
    struct stat info;
    // Asks about the open descriptor, not the path, which could name another file by now.
    if (::fstat(fd, &info) != 0) {
        reason = "cannot examine key file " + path + ": " + std::strerror(errno);
        return ZELCRY_E_KEYFILE_MISSING;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = "key file " + path + " is not a regular file; point ZEL_KEYFILE at a key file";
        return ZELCRY_E_KEYFILE_MISSING;
    }
    // Whoever owns the file can replace its keys: it must be the user's own.
    uid_t user = ::geteuid();
    if (info.st_uid != user) {
        reason = "key file " + path + " belongs to user " + std::to_string(info.st_uid) +
                 ", not to this user (" + std::to_string(user) +
                 "); use a key file of your own or run: chown " + std::to_string(user) + " " + path;
        return ZELCRY_E_KEYFILE_PERMISSIONS;
    }
    // Mode 0640 leaves 040 and is refused; 0600 and 0400 leave 0 and pass.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        reason = "key file " + path + " is open to group or others (mode " +
                 octalMode(info.st_mode) + "); run: chmod 600 " + path;
        return ZELCRY_E_KEYFILE_PERMISSIONS;
    }
    return ZELCRY_OK;
}

int readKeyFile(int fd, const std::string &path, SecretBuffer &contents, std::string &reason) {
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        reason = "cannot examine key file " + path + ": " + std::strerror(errno);
        return ZELCRY_E_KEYFILE_MISSING;
    }
    // One byte more than the file holds (or than is allowed), so that a file
    // that is too large, or grows while it is read, is noticed.
    std::size_t expected = static_cast<std::size_t>(info.st_size);
    // Bounds the allocation whatever size the file reports.
    if (expected > kMaxKeyFileBytes) {
        expected = kMaxKeyFileBytes;
    }
    if (!contents.allocate(expected + 1)) {
        reason = "out of memory while reading key file " + path;
        return ZELCRY_E_INTERNAL;
    }
    std::size_t filled = 0;
    // Short reads are continued until end of file or a full buffer. pread takes its own offset, so
    // the file is read from the start wherever the descriptor stands.
    while (filled < contents.size()) {
        ssize_t got = ::pread(fd, contents.data() + filled, contents.size() - filled,
                              static_cast<off_t>(filled));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            reason = "cannot read key file " + path + ": " + std::strerror(errno);
            return ZELCRY_E_KEYFILE_MISSING;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    // Only true when the extra byte was filled. A file reported as 100 bytes that yields 101 has
    // grown; one of 2 MiB fills kMaxKeyFileBytes + 1 and is too large.
    if (filled > expected) {
        if (filled <= kMaxKeyFileBytes) {
            reason = "key file " + path + " changed while it was read; try again";
            return ZELCRY_E_KEYFILE_MALFORMED;
        }
        reason = "key file " + path + " is larger than " + std::to_string(kMaxKeyFileBytes) +
                 " bytes, so it is not a key file; point ZEL_KEYFILE at the key file";
        return ZELCRY_E_KEYFILE_MALFORMED;
    }
    // A file that shrank meanwhile is accepted at the length actually read.
    contents.setSize(filled);
    return ZELCRY_OK;
}

int parseKeyFile(const SecretBuffer &contents, const std::string &path, const KeyVisitor &onKey,
                 std::string &reason) {
    std::string_view text(reinterpret_cast<const char *>(contents.data()), contents.size());
    // std::less<> lets find take a string_view without building a string.
    std::set<std::string, std::less<>> names;
    unsigned char key[kKeyBytes];
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        std::size_t newline = text.find('\n');
        std::string_view line = trim(text.substr(0, newline));
        // Without a newline the rest of the text is the last line, so a file need not end in one.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // Splits at the first colon. A second one lands in the base64 part, where decodeKey
        // refuses it.
        std::size_t colon = line.find(':');
        std::string_view name = colon == std::string_view::npos ? line : line.substr(0, colon);
        bool good = colon != std::string_view::npos && isValidKeyName(name) &&
                    decodeKey(line.substr(colon + 1), key);
        if (!good) {
            // decodeKey may have filled part or all of key before it refused the line.
            sodium_memzero(key, sizeof key);
            reason = "key file " + path + " line " + std::to_string(lineNumber) +
                     " is not name:base64-key (a 32-byte key); fix or remove that line";
            return ZELCRY_E_KEYFILE_MALFORMED;
        }
        if (names.find(name) != names.end()) {
            sodium_memzero(key, sizeof key);
            reason = "key file " + path + " line " + std::to_string(lineNumber) +
                     " repeats the key name " + std::string(name) + "; remove one of them";
            return ZELCRY_E_KEYFILE_MALFORMED;
        }
        names.emplace(name);
        // Keys from earlier lines have already been handed over when a later line is refused, so a
        // caller must discard what it took unless the result is ZELCRY_OK.
        onKey(name, key);
        sodium_memzero(key, sizeof key);
    }
    return ZELCRY_OK;
}

int loadKey(std::string_view name, SecretBuffer &key, std::string &reason) {
    const char *setting = std::getenv("ZEL_KEYFILE");
    // An empty setting counts as unset.
    if (setting == nullptr || *setting == '\0') {
        reason =
            "ZEL_KEYFILE is not set; set it to the key file (create one with: zel-keygen NAME "
            "FILE)";
        return ZELCRY_E_KEYFILE_UNSET;
    }
    std::string path(setting);
    int rc = ZELCRY_OK;
    int fd = openKeyFile(path, rc, reason);
    if (fd < 0) {
        return rc;
    }
    SecretBuffer contents;
    rc = checkKeyFile(fd, path, reason);
    if (rc == ZELCRY_OK) {
        rc = readKeyFile(fd, path, contents, reason);
    }
    ::close(fd);
    if (rc != ZELCRY_OK) {
        return rc;
    }
    // Must come before the parse, because the callback copies straight into this block.
    if (!key.allocate(kKeyBytes)) {
        reason = "out of memory while loading a key";
        return ZELCRY_E_INTERNAL;
    }
    bool found = false;
    // Parsing goes on after a match, so a malformed line further down still refuses the load.
    rc = parseKeyFile(
        contents, path,
        [&](std::string_view lineName, const unsigned char *lineKey) {
            if (lineName == name) {
                std::memcpy(key.data(), lineKey, kKeyBytes);
                found = true;
            }
        },
        reason);
    // The wanted key may already have been copied, so it is wiped before the failure is returned.
    if (rc != ZELCRY_OK) {
        key.release();
        return rc;
    }
    if (!found) {
        key.release();
        reason = "key file " + path + " has no key named " + std::string(name) +
                 "; add one with: zel-keygen " + std::string(name) + " " + path;
        return ZELCRY_E_UNKNOWN_KEY;
    }
    return ZELCRY_OK;
}

}  // namespace zelcry
