// The string encryption wrappers over the real crypto library, with a key file
// of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "plugin_probe.h"
#include "scripted_host.h"
#include "zelcli.h"

namespace {

using zeltest::note;
using zeltest::Probe;
using zeltest::Script;
using zeltest::Transcript;

// A test key only: 32 random bytes, base64.
const char *const kTestKey = "6fWQcz9Da4IkI0fepqcdGv9/BrXA/BDU533UXbf5ul8=";

// The CharStar gets a name so that it outlives the copy into std::string; p is taken from it and
// would be of no use after it went. A null pointer becomes the empty string, because building a
// std::string from null is undefined.
std::string text(const ZEL::String &s) {
    ZEL::CharStar holder = s.c_str();
    const char *p = holder;
    return p != nullptr ? std::string(p) : std::string();
}

// Gives each test a fresh directory with its own key file, so tests never share keys or leave
// files for one another. keyed() describes the working setup, and the failure tests spoil one part
// of it at a time.
class Encryption : public ::testing::Test {
  protected:
    void SetUp() override {
        // An unset TMPDIR and an empty one both fall back to /tmp; an empty base would put the
        // directory at the root.
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/zelcryXXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated
        // buffer rather than the string's c_str(). The terminator is added by hand because the
        // range copy leaves it out.
        std::vector<char> path(pattern.begin(), pattern.end());
        path.push_back('\0');
        // On failure this returns from SetUp with dir_ still empty, which is the state TearDown
        // tests for before it removes anything.
        ASSERT_NE(mkdtemp(path.data()), nullptr);
        dir_ = path.data();
        keyFile_ = dir_ + "/keys";
        writeKeyFile(keyFile_, 0600);
    }
    void TearDown() override {
        // rmdir removes only an empty directory, so the files must go first. Just one test creates
        // open-keys; elsewhere its removal fails, and the result is ignored.
        if (!dir_.empty()) {
            std::remove(keyFile_.c_str());
            std::remove((dir_ + "/open-keys").c_str());
            rmdir(dir_.c_str());
        }
    }
    static void writeKeyFile(const std::string &path, mode_t mode) {
        {
            // The inner block closes the stream, so both lines are flushed to disk before the mode
            // is set and before a run reads the file.
            std::ofstream out(path);
            // Two named entries with the wanted one second, so that the name in ZEL_CRYPTO_KEY has
            // something to choose between.
            out << "other:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n";
            out << "testkey:" << kTestKey << "\n";
        }
        // chmod sets the exact mode, whereas the mode of a file made by ofstream depends on the
        // umask. A failed ASSERT here leaves only this helper, not the test that called it.
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    Script keyed() const {
        Script s;
        s.env["ZEL_KEYFILE"] = keyFile_;
        s.env["ZEL_CRYPTO_KEY"] = "testkey";
        return s;
    }

    std::string dir_;
    std::string keyFile_;
};

// Encrypts then decrypts; the message buffer must stay as it was throughout.
void roundTrip(Probe &p, const char *plain) {
    char **req = p.request();
    // A marker that neither call should replace: on success the wrappers leave the message buffer
    // alone, and it is noted after both have run.
    std::strcpy(*req, "untouched");
    // Both outputs start as "previous", so a call that returned 0 without writing its output would
    // show up in the notes.
    ZEL::String input(plain), secret("previous"), back("previous");
    p.note("enc", std::to_string(PLUGIN_FN(p, encryptString)(input, secret, req)));
    p.note("secret", text(secret));
    p.note("dec", std::to_string(PLUGIN_FN(p, decryptString)(secret, back, req)));
    p.note("back", text(back));
    p.note("buffer", *req);
}

TEST_F(Encryption, RoundTripLeavesTheMessageBufferAlone) {
    Transcript t = zeltest::runProbe(keyed(), [](Probe &p) { roundTrip(p, "restart me, please"); });
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    EXPECT_EQ(note(t, "enc"), "0");
    EXPECT_NE(note(t, "secret"), "previous");
    EXPECT_NE(note(t, "secret"), "restart me, please");
    // Catches a partly encoded result that the whole-string comparison above would let through,
    // such as the plain words with something added around them.
    EXPECT_EQ(note(t, "secret").find("restart"), std::string::npos) << "plain text shows";
    EXPECT_EQ(note(t, "dec"), "0");
    EXPECT_EQ(note(t, "back"), "restart me, please");
    EXPECT_EQ(note(t, "buffer"), "untouched");
}

TEST_F(Encryption, EmptyTextRoundTrips) {
    Transcript t = zeltest::runProbe(keyed(), [](Probe &p) { roundTrip(p, ""); });
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    EXPECT_EQ(note(t, "enc"), "0");
    EXPECT_NE(note(t, "secret"), "previous");
    // Even an empty text must give a non-empty secret. "previous" is ruled out separately, since
    // an output left unwritten would also be non-empty.
    EXPECT_NE(note(t, "secret"), "");
    EXPECT_EQ(note(t, "dec"), "0");
    EXPECT_EQ(note(t, "back"), "");
    EXPECT_EQ(note(t, "buffer"), "untouched");
}

// Encryption that cannot be done: result 8, 099E@S, output unchanged.
void failedEncrypt(Probe &p) {
    char **req = p.request();
    // Set beforehand so that the 099E@S expected later must have been written by this call.
    std::strcpy(*req, "untouched");
    ZEL::String input("secret"), output("previous");
    p.note("rc", std::to_string(PLUGIN_FN(p, encryptString)(input, output, req)));
    p.note("output", text(output));
    p.note("buffer", *req);
}

// Shared check for the tests that spoil the setup. An ASSERT in a helper returns only from the
// helper, so the tests call it as their last step.
void expectFailed(const Transcript &t) {
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    EXPECT_EQ(note(t, "rc"), "8");
    EXPECT_EQ(note(t, "output"), "previous");
    EXPECT_EQ(note(t, "buffer"), "099E@S");
}

TEST_F(Encryption, FailsWithoutKeySelection) {
    Script s = keyed();
    // The key file stays good; just the choice of a key is gone. The two entries in the file must
    // not lead to a default being picked.
    s.env.erase("ZEL_CRYPTO_KEY");
    expectFailed(zeltest::runProbe(s, failedEncrypt));
}

TEST_F(Encryption, FailsWithUnknownKeyName) {
    Script s = keyed();
    s.env["ZEL_CRYPTO_KEY"] = "nosuchkey";
    expectFailed(zeltest::runProbe(s, failedEncrypt));
}

TEST_F(Encryption, FailsWithMissingKeyFile) {
    Script s = keyed();
    // The name "absent" is never created in the directory, so TearDown has nothing extra to
    // remove.
    s.env["ZEL_KEYFILE"] = dir_ + "/absent";
    expectFailed(zeltest::runProbe(s, failedEncrypt));
}

TEST_F(Encryption, FailsWithKeyFileReadableByOthers) {
    const std::string open = dir_ + "/open-keys";
    // Same content and same key name as the working setup; only the mode differs, 0644 against
    // 0600. The failure therefore comes from the read permission for group and others.
    writeKeyFile(open, 0644);
    Script s = keyed();
    s.env["ZEL_KEYFILE"] = open;
    expectFailed(zeltest::runProbe(s, failedEncrypt));
}

TEST_F(Encryption, TamperedTextIsNotDecrypted) {
    Transcript t = zeltest::runProbe(keyed(), [](Probe &p) {
        char **req = p.request();
        std::strcpy(*req, "untouched");
        ZEL::String input("restart me, please"), secret;
        p.note("enc", std::to_string(PLUGIN_FN(p, encryptString)(input, secret, req)));
        std::string bytes = text(secret);
        // A secret this short has no useful middle to change, so the probe stops before the
        // decryption notes are made.
        if (bytes.size() < 8)
            return;
        size_t middle = bytes.size() / 2;
        // Whatever stood there, the character really changes: 'A' becomes 'B' and anything else
        // becomes 'A'. The length stays the same; for 40 characters the one at index 20 is
        // replaced.
        bytes[middle] = bytes[middle] == 'A' ? 'B' : 'A';
        ZEL::String tampered(bytes.c_str()), output("previous");
        p.note("dec", std::to_string(PLUGIN_FN(p, decryptString)(tampered, output, req)));
        p.note("output", text(output));
        p.note("buffer", *req);
        // Text that never came from encryptString. The buffer already holds 099E@S from the first
        // refusal, so only the result and the unchanged output are noted for this one.
        ZEL::String garbage("not an encrypted text!"), output2("previous");
        p.note("garbage", std::to_string(PLUGIN_FN(p, decryptString)(garbage, output2, req)));
        p.note("output2", text(output2));
    });
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    EXPECT_EQ(note(t, "enc"), "0");
    EXPECT_EQ(note(t, "dec"), "8");
    EXPECT_EQ(note(t, "output"), "previous");
    EXPECT_EQ(note(t, "buffer"), "099E@S");
    EXPECT_EQ(note(t, "garbage"), "8");
    EXPECT_EQ(note(t, "output2"), "previous");
}

}  // namespace
