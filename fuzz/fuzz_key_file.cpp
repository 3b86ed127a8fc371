// Fuzzes the key file reader (platform/crypto/keyfile.*): the file is written
// from the input and read as libzelcry reads ZEL_KEYFILE. The first byte picks
// the file's mode, the rest is its text. Checks: the file is refused for its
// mode exactly when group or others have a permission bit; its text is read
// whole; it is accepted exactly when every line is blank, a # comment or
// NAME:KEY with a valid name, a canonical base64 of 32 bytes and a name not
// seen before, and then every key is handed out once, in order, with the
// bytes its text encodes (written back, the same text); a refusal names the
// file and the first bad line and carries no key text of the file; a key is
// loaded by its name, and a name the file lacks is an unknown key.
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "keyfile.h"
#include "scratch_dir.h"
#include "zelcry_rc.h"

namespace {

[[noreturn]] void broken(const std::string &what) {
    std::fprintf(stderr, "key file contract broken: %s\n", what.c_str());
    std::abort();
}

const mode_t kModes[] = {0600, 0400, 0700, 0640, 0604, 0660, 0606, 0620};

struct KeyLine {
    std::string name;
    std::string keyText;
};

// The file read independently: its keys, or the number of its first bad line.
struct Reading {
    std::vector<KeyLine> keys;
    int badLine = 0;
    bool repeated = false;  // the bad line repeats a name
};

Reading readIndependently(const std::string &text) {
    static const std::regex keyLine(
        "[ \t]*([A-Za-z0-9_.-]{1,64}):([A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]=)[ \t\r]*",
        std::regex::extended);
    Reading reading;
    std::set<std::string> names;
    size_t at = 0;
    int number = 0;
    while (at < text.size()) {
        ++number;
        size_t end = text.find('\n', at);
        const std::string line =
            text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        // Blank (blanks and carriage returns only), or a comment: '#' after blanks.
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#' ||
            line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        std::smatch match;
        if (line.find('\0') != std::string::npos || !std::regex_match(line, match, keyLine)) {
            reading.badLine = number;
            return reading;
        }
        if (!names.insert(match[1]).second) {
            reading.badLine = number;
            reading.repeated = true;
            return reading;
        }
        reading.keys.push_back({match[1], match[2]});
    }
    return reading;
}

std::string base64(const unsigned char *key) {
    char text[sodium_base64_ENCODED_LEN(zelcry::kKeyBytes, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, key, zelcry::kKeyBytes, sodium_base64_VARIANT_ORIGINAL);
    return text;
}

// A reason is one line and carries no key text of the file.
void checkReason(const std::string &reason, const std::string &path, const Reading &reading) {
    if (reason.empty() || reason.find('\n') != std::string::npos ||
        reason.find(path) == std::string::npos) {
        broken("a refusal is not one line naming the file: " + reason);
    }
    for (const KeyLine &key : reading.keys) {
        if (reason.find(key.keyText) != std::string::npos) {
            broken("a refusal carries a key: " + reason);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    static const bool ready = sodium_init() >= 0;
    if (!ready) {
        broken("libsodium cannot start");
    }
    const mode_t mode = kModes[data[0] % (sizeof kModes / sizeof kModes[0])];
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    const std::string path = zelfuzz::writeScratchFile("keys", text, mode);
    const Reading reading = readIndependently(text);
    const bool private_ = (mode & 077) == 0;

    int rc = ZELCRY_OK;
    std::string reason;
    const int fd = zelcry::openKeyFile(path, rc, reason);
    if (fd < 0) {
        broken("the key file cannot be opened: " + reason);
    }
    rc = zelcry::checkKeyFile(fd, path, reason);
    if ((rc == ZELCRY_OK) != private_) {
        broken("a key file of mode " + std::to_string(mode) + " is " +
               (private_ ? "refused: " + reason : "accepted"));
    }
    if (rc != ZELCRY_OK) {
        checkReason(reason, path, reading);
        if (rc != ZELCRY_E_KEYFILE_PERMISSIONS || reason.find("chmod 600") == std::string::npos) {
            broken("a key file open to others is refused without saying what to do: " + reason);
        }
    }
    zelcry::SecretBuffer contents;
    if (zelcry::readKeyFile(fd, path, contents, reason) != ZELCRY_OK) {
        broken("the key file cannot be read: " + reason);
    }
    close(fd);
    if (std::string(reinterpret_cast<const char *>(contents.data()), contents.size()) != text) {
        broken("the key file is not read as it was written");
    }

    std::vector<KeyLine> handed;
    rc = zelcry::parseKeyFile(
        contents, path,
        [&handed](std::string_view name, const unsigned char *key) {
            handed.push_back({std::string(name), base64(key)});
        },
        reason);
    if ((rc == ZELCRY_OK) != (reading.badLine == 0)) {
        broken(rc == ZELCRY_OK ? "a key file with a bad line " + std::to_string(reading.badLine) +
                                     " is accepted"
                               : "a key file of good lines is refused: " + reason);
    }
    if (rc == ZELCRY_OK) {
        if (handed.size() != reading.keys.size()) {
            broken("not every key is handed out once");
        }
        for (size_t i = 0; i < handed.size(); ++i) {
            if (handed[i].name != reading.keys[i].name ||
                handed[i].keyText != reading.keys[i].keyText) {
                broken("key " + reading.keys[i].name + " is not handed out as its text encodes");
            }
        }
    } else {
        checkReason(reason, path, reading);
        const std::string line = " line " + std::to_string(reading.badLine) + " ";
        if (rc != ZELCRY_E_KEYFILE_MALFORMED || reason.find(line) == std::string::npos ||
            (reason.find("repeats the key name") != std::string::npos) != reading.repeated) {
            broken("a refusal does not name the first bad line" + line + ": " + reason);
        }
    }

    // As libzelcry loads a key: by name, from the file ZEL_KEYFILE names.
    setenv("ZEL_KEYFILE", path.c_str(), 1);
    const std::string wanted = reading.keys.empty() ? "absent" : reading.keys.front().name;
    zelcry::SecretBuffer key;
    rc = zelcry::loadKey(wanted, key, reason);
    const int expected = !private_              ? ZELCRY_E_KEYFILE_PERMISSIONS
                         : reading.badLine != 0 ? ZELCRY_E_KEYFILE_MALFORMED
                         : reading.keys.empty() ? ZELCRY_E_UNKNOWN_KEY
                                                : ZELCRY_OK;
    if (rc != expected) {
        broken("loading key " + wanted + " gives " + std::to_string(rc) + ", not " +
               std::to_string(expected) + ": " + reason);
    }
    if (rc == ZELCRY_OK &&
        (key.size() != zelcry::kKeyBytes || base64(key.data()) != reading.keys.front().keyText)) {
        broken("the key loaded by name is not the file's");
    }
    if (rc != ZELCRY_OK) {
        checkReason(reason, path, reading);
    }
    return 0;
}
