// Fuzzes the reader of encrypted texts (zel1:NAME:DATA:CHECK) and decryption
// with the input as the text, against a key file of two keys made for the run.
// Checks: the fields of an accepted form are views that write back as the
// input, with a valid key name and a full key check; a text that decrypts has
// that form, names a key of the file, and its plaintext encrypts and decrypts
// back to itself; every refusal is one of the documented codes.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

void useKeyFile() {
    static const bool done = [] {
        const std::string path =
            zelfuzz::writeScratchFile("keys", std::string(kKeyFile, sizeof kKeyFile - 1), 0600);
        setenv("ZEL_KEYFILE", path.c_str(), 1);
        return true;
    }();
    (void)done;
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
