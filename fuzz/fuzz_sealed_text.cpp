// Fuzzes the reader of encrypted texts (zel1:NAME:DATA:CHECK) and decryption
// with the input as the text, against a key file of two keys made for the run.
// Checks: the fields of an accepted form are views that write back as the
// input, with a valid key name and a full key check; a text that decrypts has
// that form, names a key of the file, and its plaintext encrypts and decrypts
// back to itself; every refusal is one of the documented codes.
//
// The input is also read as a key file of its own. Checks: an accepted file's
// keys have valid, distinct names, written back as name:base64-key lines they
// read as the same keys, and loadKey finds each in the file on disk; a
// refused one is refused as malformed with a reason of the two documented
// forms, which name a line (and a repeated key name) but never key material.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "keyfile.h"
#include "scratch_dir.h"
#include "sealed_text.h"
#include "zelcry.h"
#include "zelcry_rc.h"

namespace {

[[noreturn]] void broken(const std::string &what) {
    std::fprintf(stderr, "sealed text contract broken: %s\n", what.c_str());
    std::abort();
}

// Test keys only: 32 bytes 0x00..0x1f and 0x20..0x3f.
const char kKeyFile[] =
    "# keys of the fuzz run\n"
    "fuzz:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\n"
    "other:ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=\n";

const std::string &keyFilePath() {
    static const std::string path =
        zelfuzz::writeScratchFile("keys", std::string(kKeyFile, sizeof kKeyFile - 1), 0600);
    return path;
}

void useKeyFile() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) {
        broken("libsodium cannot start");
    }
    setenv("ZEL_KEYFILE", keyFilePath().c_str(), 1);
}

using Keys = std::map<std::string, std::string>;  // name -> the key's bytes

int parseKeys(const std::string &text, Keys *keys, std::string &reason) {
    zelcry::SecretBuffer contents(text.size());
    if (contents.empty()) {
        broken("no memory for the key file");
    }
    std::memcpy(contents.data(), text.data(), text.size());
    return zelcry::parseKeyFile(
        contents, "fuzzed-keys",
        [&](std::string_view name, const unsigned char *key) {
            (*keys)[std::string(name)] =
                std::string(reinterpret_cast<const char *>(key), zelcry::kKeyBytes);
        },
        reason);
}

// "key file fuzzed-keys line N " and one of the two endings.
bool documentedRefusal(const std::string &reason) {
    const std::string head = "key file fuzzed-keys line ";
    if (reason.compare(0, head.size(), head) != 0) {
        return false;
    }
    size_t at = head.size();
    const size_t digits = at;
    while (at < reason.size() && reason[at] >= '0' && reason[at] <= '9') {
        ++at;
    }
    const std::string rest = reason.substr(at);
    const std::string malformed =
        " is not name:base64-key (a 32-byte key); fix or remove that line";
    const std::string repeats = " repeats the key name ";
    const std::string tail = "; remove one of them";
    if (at == digits) {
        return false;
    }
    if (rest == malformed) {
        return true;
    }
    return rest.size() > repeats.size() + tail.size() &&
           rest.compare(0, repeats.size(), repeats) == 0 &&
           rest.compare(rest.size() - tail.size(), tail.size(), tail) == 0 &&
           zelcry::isValidKeyName(
               rest.substr(repeats.size(), rest.size() - repeats.size() - tail.size()));
}

void checkKeyFile(const std::string &text) {
    Keys keys;
    std::string reason;
    const int rc = parseKeys(text, &keys, reason);
    if (rc != ZELCRY_OK) {
        if (rc != ZELCRY_E_KEYFILE_MALFORMED || !documentedRefusal(reason)) {
            broken("a key file refused with code " + std::to_string(rc) +
                   " or a reason of another form: " + reason);
        }
        return;
    }
    std::string written;
    for (const auto &key : keys) {
        if (!zelcry::isValidKeyName(key.first)) {
            broken("a key file accepted with an invalid key name");
        }
        char base64[64];
        sodium_bin2base64(base64, sizeof base64,
                          reinterpret_cast<const unsigned char *>(key.second.data()),
                          key.second.size(), sodium_base64_VARIANT_ORIGINAL);
        written += key.first + ":" + base64 + "\n";
    }
    Keys again;
    if (parseKeys(written, &again, reason) != ZELCRY_OK || again != keys) {
        broken("the keys written back do not read as the same keys");
    }
    setenv("ZEL_KEYFILE", zelfuzz::writeScratchFile("fuzzed-keys", text, 0600).c_str(), 1);
    for (const auto &key : keys) {
        zelcry::SecretBuffer loaded;
        if (zelcry::loadKey(key.first, loaded, reason) != ZELCRY_OK ||
            std::string(reinterpret_cast<const char *>(loaded.data()), loaded.size()) !=
                key.second) {
            broken("loadKey does not find a key of the file as it reads");
        }
    }
    useKeyFile();
}

bool documented(int rc) {
    switch (rc) {
        case ZELCRY_E_MALFORMED:
        case ZELCRY_E_TRUNCATED:
        case ZELCRY_E_WRONG_KEY:
        case ZELCRY_E_TAMPERED:
        case ZELCRY_E_UNKNOWN_KEY:
            return true;
        default:
            return false;
    }
}

void checkRoundTrip(const std::string &name, const char *plain, int plainLength) {
    std::vector<char> copy(plain, plain + plainLength);
    copy.push_back('\0');
    char *sealed = nullptr;
    int sealedLength = 0;
    if (CRY_Encrypt(copy.data(), plainLength, &sealed, &sealedLength, name.c_str(), name.c_str()) !=
        ZELCRY_OK) {
        broken("a decrypted text does not encrypt again");
    }
    char *again = nullptr;
    int againLength = 0;
    const int rc = CRY_Decrypt(sealed, sealedLength, &again, &againLength);
    if (rc != ZELCRY_OK || std::string(again, static_cast<size_t>(againLength)) !=
                               std::string(plain, static_cast<size_t>(plainLength))) {
        broken("encrypting and decrypting does not give the text back");
    }
    CRY_Free(sealed);
    CRY_Free(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    useKeyFile();
    std::string text(reinterpret_cast<const char *>(data), size);
    if (size <= zelcry::kMaxKeyFileBytes) {
        checkKeyFile(text);
    }
    zelcry::SealedFields fields;
    std::string reason;
    const int split = zelcry::splitSealedText(text, fields, reason);
    if (split == ZELCRY_OK) {
        const std::string written = std::string(zelcry::kSealedPrefix) +
                                    std::string(fields.keyName) + ":" + std::string(fields.box) +
                                    ":" + std::string(fields.keyCheck);
        if (written != text || !zelcry::isValidKeyName(fields.keyName) ||
            fields.keyCheck.size() != zelcry::kKeyCheckDigits) {
            broken("the fields of an accepted text do not write back as read");
        }
    } else if (reason.empty() || (split != ZELCRY_E_MALFORMED && split != ZELCRY_E_TRUNCATED)) {
        broken("a refusal of the form without its code or reason");
    }
    if (size > 1 << 16) {
        return 0;
    }
    char *plain = nullptr;
    int plainLength = 0;
    const int rc = CRY_Decrypt(text.data(), static_cast<int>(size), &plain, &plainLength);
    if (rc != ZELCRY_OK) {
        if (!documented(rc) || plain != nullptr || (split != ZELCRY_OK && rc != split)) {
            broken("decryption refused with code " + std::to_string(rc));
        }
        return 0;
    }
    if (split != ZELCRY_OK || plain == nullptr || plainLength < 0 ||
        (fields.keyName != "fuzz" && fields.keyName != "other")) {
        broken("a text decrypted that the reader or the key file refuses");
    }
    checkRoundTrip(std::string(fields.keyName), plain, plainLength);
    CRY_Free(plain);
    return 0;
}
