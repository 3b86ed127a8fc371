// Inputs, key selections and key files that the library refuses, each with its
// own result and a one-line reason on standard error that never shows a key or
// a plaintext.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "crypt_text.h"
#include "key_dir.h"
#include "zelcry_rc.h"

namespace {

using ::testing::HasSubstr;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using zeltest::CryptResult;
using zeltest::decrypt;
using zeltest::encrypt;
using zeltest::KeyDir;

// Provokes failures of CRY_Encrypt and CRY_Decrypt and checks the result code, and in many tests
// the messages captured from standard error. SetUp writes a key file with one key, points
// ZEL_KEYFILE at it and seals a sample text; the tests then alter that text, the arguments or the
// key file and try again. Because the library finds its keys through the environment variable,
// keys.use has to come before the call it is meant to affect. Messages are counted by their
// newlines.
int lines(const std::string &text) {
    int count = 0;
    for (char c : text) {
        count += c == '\n';
    }
    return count;
}

class CryptoReject : public ::testing::Test {
  protected:
    void SetUp() override {
        keyLine = KeyDir::keyLine("main");
        keyFile = keys.use("keys", keyLine);
        CryptResult made = encrypt("the plaintext");
        ASSERT_EQ(made.rc, ZELCRY_OK);
        sealed = made.text;
        // zel1:main:<data>:<check>
        dataStart = sealed.find(':', 5) + 1;
        // The search above starts at 5, behind "zel1:", and finds the colon after the name: in
        // "zel1:main:" that is position 9, so dataStart is 10. dataEnd is the position of the
        // colon behind the data, so the field is dataEnd - dataStart long.
        dataEnd = sealed.rfind(':');
    }
    KeyDir keys;
    std::string keyLine, keyFile, sealed;
    std::size_t dataStart = 0, dataEnd = 0;
};

TEST_F(CryptoReject, AlteredDataFailsAuthentication) {
    // Every character of the data field but the last group (whose padding bits
    // are checked as part of the form), nonce, tag and ciphertext alike.
    for (std::size_t at = dataStart; at + 4 < dataEnd; ++at) {
        std::string altered = sealed;
        // Stays within the base64 alphabet and always changes the character, so the text keeps its
        // form and the failure comes from authentication.
        altered[at] = altered[at] == 'A' ? 'B' : 'A';
        EXPECT_EQ(decrypt(altered).rc, ZELCRY_E_TAMPERED) << "position " << at;
    }
}

TEST_F(CryptoReject, TextCutAnywhereIsTruncated) {
    // Starts with "zel1:" alone, since a text such as "zel", without the whole prefix, counts as
    // malformed rather than truncated.
    for (std::size_t length = 5; length < sealed.size(); ++length) {
        EXPECT_EQ(decrypt(sealed, static_cast<int>(length)).rc, ZELCRY_E_TRUNCATED)
            << "cut to " << length;
    }
}

TEST_F(CryptoReject, SameNameFromAnotherKeyFileIsWrongKey) {
    // The key is random, so this one has the name stored in the sealed text but other bytes.
    keys.use("other", KeyDir::keyLine("main"));
    CaptureStderr();
    CryptResult result = decrypt(sealed);
    std::string said = GetCapturedStderr();
    EXPECT_EQ(result.rc, ZELCRY_E_WRONG_KEY);
    EXPECT_EQ(lines(said), 1) << said;
    EXPECT_THAT(said, HasSubstr("main"));
    EXPECT_EQ(said.find("the plaintext"), std::string::npos);
}

TEST_F(CryptoReject, NameNotInKeyFileIsUnknownKey) {
    keys.use("keys", keyLine + KeyDir::keyLine("spare"));
    // "zel1:main" is 9 characters, so the rest starts at the colon before the data and only the
    // name changes.
    std::string renamed = "zel1:absent" + sealed.substr(9);
    CaptureStderr();
    EXPECT_EQ(decrypt(renamed).rc, ZELCRY_E_UNKNOWN_KEY);
    EXPECT_EQ(encrypt("x", "absent", "absent").rc, ZELCRY_E_UNKNOWN_KEY);
    std::string said = GetCapturedStderr();
    EXPECT_EQ(lines(said), 2) << said;
    EXPECT_THAT(said, HasSubstr("zel-keygen absent " + keyFile));
}

TEST_F(CryptoReject, TextsOfAnotherFormAreMalformed) {
    // Parts of a valid text let a case break one thing at a time. The 13-character sample seals to
    // 24 + 16 + 13 = 53 bytes, or 72 base64 characters, so dropping the first leaves 71, no
    // multiple of 4; "AAAA" is just 3 bytes, fewer than nonce and tag need.
    std::string data = sealed.substr(dataStart, dataEnd - dataStart);
    std::string check = sealed.substr(dataEnd + 1);
    const std::vector<std::string> cases = {
        "",
        "zel",
        "plain text",
        "zel2:main:" + data + ":" + check,
        "ZEL1:main:" + data + ":" + check,
        "zel1::" + data + ":" + check,
        "zel1:ma in:" + data + ":" + check,
        "zel1:main:" + data + ":" + check + "0",
        "zel1:main:" + data + ":" + check + ":extra",
        "zel1:main:" + data + ":" + check.substr(0, 15) + "G",
        "zel1:main:" + data + "\n:" + check,
        sealed + "\n",
        "zel1:main:" + data.substr(0, 20) + "!" + data.substr(21) + ":" + check,
        "zel1:main:" + data.substr(1) + ":" + check,
        "zel1:main:AAAA:" + check,
        "zel1:main::" + check,
    };
    for (const std::string &text : cases) {
        EXPECT_EQ(decrypt(text).rc, ZELCRY_E_MALFORMED) << text;
    }
}

TEST_F(CryptoReject, NullPointersAndNegativeLengths) {
    char text[] = "abc";
    // This pointer and length are wrong on purpose, so the checks after the first call show that a
    // refusal resets both.
    char *out = reinterpret_cast<char *>(1);
    int outLength = 7;
    EXPECT_EQ(CRY_Encrypt(text, -1, &out, &outLength, "main", "main"), ZELCRY_E_ARGUMENT);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outLength, 0);
    EXPECT_EQ(CRY_Encrypt(nullptr, 0, &out, &outLength, "main", "main"), ZELCRY_E_ARGUMENT);
    EXPECT_EQ(CRY_Encrypt(text, 3, nullptr, &outLength, "main", "main"), ZELCRY_E_ARGUMENT);
    EXPECT_EQ(CRY_Encrypt(text, 3, &out, nullptr, "main", "main"), ZELCRY_E_ARGUMENT);
    // Refused before the input is read: its text would not fit an int length.
    EXPECT_EQ(CRY_Encrypt(text, INT_MAX, &out, &outLength, "main", "main"), ZELCRY_E_ARGUMENT);
    EXPECT_EQ(CRY_Decrypt(&sealed[0], -5, &out, &outLength), ZELCRY_E_ARGUMENT);
    EXPECT_EQ(CRY_Decrypt(nullptr, 10, &out, &outLength), ZELCRY_E_ARGUMENT);
    EXPECT_EQ(CRY_Decrypt(&sealed[0], 10, nullptr, &outLength), ZELCRY_E_ARGUMENT);
    EXPECT_EQ(CRY_Decrypt(&sealed[0], 10, &out, nullptr), ZELCRY_E_ARGUMENT);
    EXPECT_EQ(out, nullptr);
}

TEST_F(CryptoReject, KeySelectionsThatDifferOrAreMissing) {
    struct Case {
        const char *first;
        const char *second;
    };
    // Both names have to be present, equal down to the letter case, and well formed. The last two
    // pairs match, so their colon and blank are what gets them refused.
    const Case cases[] = {{"main", "other"},  {"main", "Main"},   {"main", ""},
                          {"", ""},           {nullptr, "main"},  {"main", nullptr},
                          {nullptr, nullptr}, {"ma:in", "ma:in"}, {"bad name", "bad name"}};
    for (const Case &c : cases) {
        CryptResult result = encrypt("x", c.first, c.second);
        EXPECT_EQ(result.rc, ZELCRY_E_KEY_SELECTION)
            << (c.first ? c.first : "(null)") << " / " << (c.second ? c.second : "(null)");
        EXPECT_TRUE(result.text.empty());
    }
}

TEST_F(CryptoReject, KeyFileOpenToGroupOrOthersIsRefused) {
    // Modes with at least one bit for group or others: 0620 adds just write and 0610 just execute
    // for the group, and neither is accepted.
    for (mode_t mode : {0644, 0640, 0604, 0620, 0602, 0610, 0660, 0666}) {
        keys.use("keys", keyLine, mode);
        CaptureStderr();
        int encrypted = encrypt("x").rc;
        int decrypted = decrypt(sealed).rc;
        std::string said = GetCapturedStderr();
        EXPECT_EQ(encrypted, ZELCRY_E_KEYFILE_PERMISSIONS) << std::oct << mode;
        EXPECT_EQ(decrypted, ZELCRY_E_KEYFILE_PERMISSIONS) << std::oct << mode;
        EXPECT_THAT(said, HasSubstr("chmod 600 " + keyFile));
        EXPECT_EQ(lines(said), 2) << said;
    }
    // Comes last because an owner other than root can't reopen a 0400 file for writing. It also
    // shows that the mode need not be exactly 0600.
    keys.use("keys", keyLine, 0400);
    EXPECT_EQ(decrypt(sealed).text, "the plaintext");
}

// A key file that belongs to another user is refused: whoever owns it can
// replace the keys. Needs root to give a file away.
TEST_F(CryptoReject, KeyFileOfAnotherUserIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give the key file to another user";
    }
    const uid_t nobody = 65534;
    ASSERT_EQ(::chown(keyFile.c_str(), nobody, static_cast<gid_t>(-1)), 0);
    CaptureStderr();
    int encrypted = encrypt("x").rc;
    int decrypted = decrypt(sealed).rc;
    std::string said = GetCapturedStderr();
    EXPECT_EQ(encrypted, ZELCRY_E_KEYFILE_PERMISSIONS);
    EXPECT_EQ(decrypted, ZELCRY_E_KEYFILE_PERMISSIONS);
    EXPECT_THAT(said, HasSubstr("key file " + keyFile + " belongs to user 65534"));
    EXPECT_THAT(said, HasSubstr("chown 0 " + keyFile));
    EXPECT_EQ(lines(said), 2) << said;
    // Giving the file back without touching its content shows that the owner alone caused the
    // refusals.
    ASSERT_EQ(::chown(keyFile.c_str(), 0, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(decrypt(sealed).text, "the plaintext");
}

TEST_F(CryptoReject, MissingUnsetOrNonRegularKeyFile) {
    ::setenv("ZEL_KEYFILE", keys.path("absent").c_str(), 1);
    CaptureStderr();
    EXPECT_EQ(encrypt("x").rc, ZELCRY_E_KEYFILE_MISSING);
    EXPECT_EQ(decrypt(sealed).rc, ZELCRY_E_KEYFILE_MISSING);
    std::string said = GetCapturedStderr();
    EXPECT_THAT(said, HasSubstr("zel-keygen NAME " + keys.path("absent")));
    EXPECT_EQ(lines(said), 2) << said;

    ::setenv("ZEL_KEYFILE", keys.path("").c_str(), 1);  // the folder itself
    // A path that exists but is a folder gives the same result as a missing file.
    EXPECT_EQ(decrypt(sealed).rc, ZELCRY_E_KEYFILE_MISSING);

    ::unsetenv("ZEL_KEYFILE");
    EXPECT_EQ(encrypt("x").rc, ZELCRY_E_KEYFILE_UNSET);
    ::setenv("ZEL_KEYFILE", "", 1);
    EXPECT_EQ(decrypt(sealed).rc, ZELCRY_E_KEYFILE_UNSET);
}

TEST_F(CryptoReject, MalformedKeyFilesAreRefusedWithoutShowingKeys) {
    // One byte less and, below, one byte more than the 32 of a secretbox key.
    unsigned char shortKey[31] = {1};
    unsigned char longKey[33] = {2};
    const std::string cases[] = {
        "main\n",
        "main " + keyLine.substr(5),
        "main:" + KeyDir::encode(shortKey, sizeof shortKey) + "\n",
        "main:" + KeyDir::encode(longKey, sizeof longKey) + "\n",
        keyLine.substr(0, keyLine.size() - 3) + "\n",         // padding cut off
        keyLine.substr(0, 10) + "*" + keyLine.substr(11),     // not base64
        keyLine.substr(0, 10) + "\xe9" + keyLine.substr(11),  // a byte from 0x80 on
        "bad name" + keyLine.substr(4),
        ":" + keyLine.substr(5),
        keyLine + KeyDir::keyLine("main"),  // name repeated
        keyLine + "junk\n",
        keyLine + std::string("x\0y\n", 4),
    };
    for (const std::string &text : cases) {
        // Replaces the key file only; the sealed text is still the good one from SetUp, so the key
        // file must be what is refused.
        keys.use("keys", text);
        CaptureStderr();
        int rc = decrypt(sealed).rc;
        std::string said = GetCapturedStderr();
        EXPECT_EQ(rc, ZELCRY_E_KEYFILE_MALFORMED) << said;
        EXPECT_EQ(lines(said), 1) << said;
        EXPECT_THAT(said, HasSubstr(" line "));
        // The key starts at position 5, behind "main:", so this looks for its first 20 characters
        // in the message.
        EXPECT_EQ(said.find(keyLine.substr(5, 20)), std::string::npos) << said;
    }
}

TEST_F(CryptoReject, OutputOfAFailureIsNull) {
    keys.use("other", KeyDir::keyLine("main"));
    char *out = reinterpret_cast<char *>(1);
    int outLength = 9;
    CaptureStderr();
    // Here the arguments are fine and the failure comes later, from the key, yet the output has to
    // be cleared just as after a bad argument.
    EXPECT_EQ(CRY_Decrypt(&sealed[0], static_cast<int>(sealed.size()), &out, &outLength),
              ZELCRY_E_WRONG_KEY);
    // Ends the capture; GoogleTest allows one at a time, so an open one would break the next.
    GetCapturedStderr();
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outLength, 0);
}

}  // namespace
