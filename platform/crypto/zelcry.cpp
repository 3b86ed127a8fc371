// CRY_Encrypt, CRY_Decrypt and CRY_Free on libsodium's secretbox
// (XSalsa20-Poly1305 with a random nonce per text). Keys come from the key file
// that ZEL_KEYFILE names and live only in wiped, guarded memory for the length
// of one call. Every failure returns its own code (zelcry_rc.h) and writes one
// line on standard error that names the problem and what to do; no key and no
// plaintext is ever written anywhere.
#include "zelcry.h"

#include <sodium.h>

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "keyfile.h"
#include "sealed_text.h"
#include "secret_buffer.h"
#include "zelcry_rc.h"

namespace {

using zelcry::SecretBuffer;

// Every output block starts with a header that records its length, so that
// CRY_Free can wipe the whole block, embedded NUL bytes included.
constexpr std::size_t kHeader = 16;
static_assert(kHeader >= sizeof(std::size_t) && kHeader % alignof(std::max_align_t) == 0,
              "the output header must keep the text aligned");

// Hands rc back so that a caller can report and return in one statement.
int fail(int rc, const std::string &reason) {
    std::fprintf(stderr, "zelcry: %s\n", reason.c_str());
    return rc;
}

// A NUL-terminated block for length characters, or null when memory ran out.
char *newOutput(std::size_t length) {
    // The length sits at the start of the block, the text at offset 16 and the NUL after it; 5
    // characters take 16 + 5 + 1 = 22 bytes. Callers get a pointer to the text, not to the block.
    auto *block = static_cast<unsigned char *>(std::malloc(kHeader + length + 1));
    if (block == nullptr) {
        return nullptr;
    }
    std::memcpy(block, &length, sizeof length);
    block[kHeader + length] = '\0';
    return reinterpret_cast<char *>(block + kHeader);
}

// Takes only pointers from newOutput, since it steps back to the header to find the length.
// sodium_memzero is used because a plain memset just before free may be optimised away.
void freeOutput(char *out) {
    unsigned char *block = reinterpret_cast<unsigned char *>(out) - kHeader;
    std::size_t length = 0;
    std::memcpy(&length, block, sizeof length);
    sodium_memzero(block, kHeader + length + 1);
    std::free(block);
}

// sodium_init returns 1 when it has already run, so calling this for each text is fine.
bool startSodium() {
    return sodium_init() >= 0;
}

}  // namespace

extern "C" {

// Checks the arguments first, then loads the key, seals the input into a binary box, and writes
// the text form into one block of a size computed beforehand. On success the caller owns *out and
// gives it back with CRY_Free.
int CRY_Encrypt(char *in, int inLength, char **out, int *outLength, const char *keySelection1,
                const char *keySelection2) {
    if (out == nullptr || outLength == nullptr) {
        return fail(ZELCRY_E_ARGUMENT, "CRY_Encrypt was given no place for its output");
    }
    *out = nullptr;
    *outLength = 0;
    // A length of 0 is valid as long as in is not null; the result then holds just a nonce and an
    // authentication tag.
    if (in == nullptr || inLength < 0) {
        return fail(ZELCRY_E_ARGUMENT, "CRY_Encrypt was given no input or a negative length");
    }
    if (keySelection1 == nullptr || keySelection2 == nullptr || *keySelection1 == '\0' ||
        *keySelection2 == '\0') {
        return fail(ZELCRY_E_KEY_SELECTION,
                    "no key selected; set ZEL_CRYPTO_KEY to the name of a key in the key file");
    }
    if (std::strcmp(keySelection1, keySelection2) != 0) {
        return fail(ZELCRY_E_KEY_SELECTION,
                    "the two key-selection texts differ; pass the same key name in both");
    }
    std::string_view keyName(keySelection1);
    // Also keeps ':' out of the name, without which splitSealedText could not find the fields
    // again.
    if (!zelcry::isValidKeyName(keyName)) {
        // The text itself is not shown: it may be a key pasted into the wrong setting.
        return fail(ZELCRY_E_KEY_SELECTION,
                    "the selected key name is not 1 to 64 of A-Z a-z 0-9 _ . -; set "
                    "ZEL_CRYPTO_KEY to the name of a key in the key file");
    }
    std::size_t plainLength = static_cast<std::size_t>(inLength);
    std::size_t total = zelcry::sealedLength(keyName.size(), plainLength);
    // The length is returned as an int. Base64 adds a third, so inputs from about 1.6 billion
    // bytes on are refused, before any key is loaded.
    if (total > static_cast<std::size_t>(INT_MAX)) {
        return fail(ZELCRY_E_ARGUMENT, "the text to encrypt is too long");
    }
    // Has to precede loadKey, which allocates guarded memory from libsodium.
    if (!startSodium()) {
        return fail(ZELCRY_E_INTERNAL, "libsodium could not be initialised");
    }

    std::string reason;
    SecretBuffer key;
    int rc = zelcry::loadKey(keyName, key, reason);
    if (rc != ZELCRY_OK) {
        return fail(rc, reason);
    }

    // Holds the nonce (24 bytes), the tag (16) and the ciphertext, which is as long as the
    // plaintext: 45 bytes for 5.
    std::vector<unsigned char> box(zelcry::kBoxOverhead + plainLength);
    unsigned char *nonce = box.data();
    // Two texts under one key must not share a nonce, or their ciphertexts would reveal how the
    // plaintexts differ. It is not secret and travels in front of the box.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char *>(in), plainLength, nonce,
                          key.data());
    std::string check = zelcry::keyCheckOf(key.data());
    // The check above was the last use of the key, so it is wiped before the output is built.
    key.release();

    char *text = newOutput(total);
    if (text == nullptr) {
        return fail(ZELCRY_E_INTERNAL, "out of memory while encrypting");
    }
    char *at = text;
    std::memcpy(at, zelcry::kSealedPrefix.data(), zelcry::kSealedPrefix.size());
    at += zelcry::kSealedPrefix.size();
    std::memcpy(at, keyName.data(), keyName.size());
    at += keyName.size();
    *at++ = ':';
    // Includes the byte for the NUL. With the name "main" and 5 plain bytes, total is 87 and at
    // stands at offset 10, so 78 bytes remain for 60 characters and their NUL.
    std::size_t room = static_cast<std::size_t>(text + total + 1 - at);
    sodium_bin2base64(at, room, box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
    // Moves to the NUL that sodium_bin2base64 wrote; the colon then replaces it.
    at += std::strlen(at);
    *at++ = ':';
    std::memcpy(at, check.data(), check.size());
    at += check.size();
    *at = '\0';

    *out = text;
    *outLength = static_cast<int>(total);
    return ZELCRY_OK;
}

// The tests run from cheap to conclusive, each with its own code: form, base64, key lookup, key
// check, authentication. The input needs no terminating NUL, since inLength bounds it.
int CRY_Decrypt(char *in, int inLength, char **out, int *outLength) {
    if (out == nullptr || outLength == nullptr) {
        return fail(ZELCRY_E_ARGUMENT, "CRY_Decrypt was given no place for its output");
    }
    *out = nullptr;
    *outLength = 0;
    if (in == nullptr || inLength < 0) {
        return fail(ZELCRY_E_ARGUMENT, "CRY_Decrypt was given no input or a negative length");
    }
    std::string reason;
    zelcry::SealedFields fields;
    int rc = zelcry::splitSealedText(std::string_view(in, static_cast<std::size_t>(inLength)),
                                     fields, reason);
    if (rc != ZELCRY_OK) {
        return fail(rc, reason);
    }
    if (!startSodium()) {
        return fail(ZELCRY_E_INTERNAL, "libsodium could not be initialised");
    }

    // Four characters give at most three bytes, and the + 3 covers an incomplete group: 60
    // characters get room for 48 bytes, of which 45 may be used.
    std::vector<unsigned char> box(fields.box.size() / 4 * 3 + 3);
    std::size_t boxLength = 0;
    const char *end = nullptr;
    // The minimum length matters below, where kBoxOverhead is subtracted from boxLength and a
    // shorter box would wrap around.
    if (sodium_base642bin(box.data(), box.size(), fields.box.data(), fields.box.size(), nullptr,
                          &boxLength, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != fields.box.data() + fields.box.size() || boxLength < zelcry::kBoxOverhead) {
        return fail(ZELCRY_E_MALFORMED,
                    "the data of the encrypted text is not valid base64 of nonce and ciphertext");
    }

    SecretBuffer key;
    rc = zelcry::loadKey(fields.keyName, key, reason);
    if (rc != ZELCRY_OK) {
        return fail(rc, reason);
    }
    std::string check = zelcry::keyCheckOf(key.data());
    // Both sides hold exactly kKeyCheckDigits characters, as splitSealedText refuses any other
    // count. Testing this before opening the box tells a wrong key from an altered text.
    if (sodium_memcmp(check.data(), fields.keyCheck.data(), zelcry::kKeyCheckDigits) != 0) {
        return fail(ZELCRY_E_WRONG_KEY,
                    "the key named " + std::string(fields.keyName) +
                        " is not the key this text was encrypted with; use the key file it "
                        "was made with");
    }

    std::size_t plainLength = boxLength - zelcry::kBoxOverhead;
    char *plain = newOutput(plainLength);
    if (plain == nullptr) {
        return fail(ZELCRY_E_INTERNAL, "out of memory while decrypting");
    }
    const unsigned char *nonce = box.data();
    // Verifies the tag before it decrypts. The plaintext may contain NUL bytes, so callers must go
    // by *outLength.
    if (crypto_secretbox_open_easy(
            reinterpret_cast<unsigned char *>(plain), box.data() + crypto_secretbox_NONCEBYTES,
            boxLength - crypto_secretbox_NONCEBYTES, nonce, key.data()) != 0) {
        // *out is still null here, so the caller never sees this block.
        freeOutput(plain);
        return fail(ZELCRY_E_TAMPERED,
                    "the encrypted text fails authentication: it was altered; use an "
                    "unaltered copy");
    }
    *out = plain;
    *outLength = static_cast<int>(plainLength);
    return ZELCRY_OK;
}

// Accepts null, so it can follow a failed call. Any other pointer must come from CRY_Encrypt or
// CRY_Decrypt and be passed once; plain free would not work, as the text starts 16 bytes into its
// block.
void CRY_Free(char *out) {
    if (out != nullptr) {
        freeOutput(out);
    }
}

}  // extern "C"
