// Encryption and decryption that succeed: what comes back, and the text form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "crypt_text.h"
#include "key_dir.h"
#include "zelcry_rc.h"

namespace {

using zeltest::decrypt;
using zeltest::encrypt;

// Seals texts with keys from a temporary key file, opens them again and compares. SetUp writes a
// file with a comment, a blank line and the key "main", which encrypt uses when no name is passed;
// a test that needs other keys replaces the file first. Decryption is given no key name, since the
// sealed text carries it.
class CryptoRoundTrip : public ::testing::Test {
  protected:
    void SetUp() override {
        keys.use("keys", "# test keys\n\n" + zeltest::KeyDir::keyLine("main"));
    }
    zeltest::KeyDir keys;
};

TEST_F(CryptoRoundTrip, EveryKindOfTextComesBackUnchanged) {
    // The length is given because the text starts with a NUL, where a plain conversion would stop;
    // 19 is the 18 bytes written plus the literal's own closing NUL.
    const std::string binary("\0\x01\xff\x7f:zel1:\n\r\t \0end", 19);
    const std::string cases[] = {"", "a", "secret password", binary, std::string(5000, 'x') + "!"};
    ::testing::internal::CaptureStderr();
    for (const std::string &plain : cases) {
        zeltest::CryptResult sealed = encrypt(plain);
        EXPECT_EQ(sealed.rc, ZELCRY_OK) << "length " << plain.size();
        EXPECT_TRUE(sealed.terminated);
        EXPECT_EQ(sealed.text.find('\0'), std::string::npos);
        zeltest::CryptResult back = decrypt(sealed.text);
        EXPECT_EQ(back.rc, ZELCRY_OK) << "length " << plain.size();
        EXPECT_TRUE(back.terminated);
        EXPECT_EQ(back.text, plain);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // success is silent
    CRY_Free(nullptr);                                        // a released nothing is no fault
}

TEST_F(CryptoRoundTrip, TextNamesTheKeyAndCarriesNoPlaintext) {
    // 15 characters with nonce and tag make 55 bytes, which is 18 groups of three and one byte
    // over: 76 base64 characters, the last two '='.
    zeltest::CryptResult sealed = encrypt("hunter2-hunter2");
    ASSERT_EQ(sealed.rc, ZELCRY_OK);
    // zel1:<name>:<base64 of 24-byte nonce, 16-byte tag and 15 bytes>:<16 hex>
    EXPECT_THAT(sealed.text, ::testing::MatchesRegex("zel1:main:[A-Za-z0-9+/]{74}==:[0-9a-f]{16}"));
    EXPECT_EQ(sealed.text.find("hunter2"), std::string::npos);
}

TEST_F(CryptoRoundTrip, EachEncryptionUsesAFreshNonce) {
    zeltest::CryptResult first = encrypt("same text");
    zeltest::CryptResult second = encrypt("same text");
    ASSERT_EQ(first.rc, ZELCRY_OK);
    ASSERT_EQ(second.rc, ZELCRY_OK);
    EXPECT_NE(first.text, second.text);
    EXPECT_EQ(decrypt(second.text).text, "same text");
}

TEST_F(CryptoRoundTrip, KeySelectionPicksTheNamedKeyOfSeveral) {
    // The wanted key stands second, behind an indented comment that ends in CRLF, so the reader
    // has to get past both.
    keys.use("keys", zeltest::KeyDir::keyLine("alpha") + "  # comment after blanks\r\n" +
                         zeltest::KeyDir::keyLine("beta.2_x-y"));
    zeltest::CryptResult sealed = encrypt("for beta", "beta.2_x-y", "beta.2_x-y");
    ASSERT_EQ(sealed.rc, ZELCRY_OK);
    // rfind from position 0 tests for a prefix.
    EXPECT_EQ(sealed.text.rfind("zel1:beta.2_x-y:", 0), 0u);
    EXPECT_EQ(decrypt(sealed.text).text, "for beta");
}

TEST_F(CryptoRoundTrip, DecryptReadsOnlyInLengthCharacters) {
    zeltest::CryptResult sealed = encrypt("bounded");
    ASSERT_EQ(sealed.rc, ZELCRY_OK);
    std::string padded = sealed.text + "garbage after the text";
    // Only the sealed part's length is passed, so the 22 characters behind it have to be ignored.
    zeltest::CryptResult back = decrypt(padded, static_cast<int>(sealed.text.size()));
    EXPECT_EQ(back.rc, ZELCRY_OK);
    EXPECT_EQ(back.text, "bounded");
}

}  // namespace
