// The encryption wrappers leave no plain text behind in the memory they give
// back. This program replaces free() with one that looks into every block
// released while a wrapper runs; a sanitizer build keeps its own allocator, so
// there the test is skipped.
#include <gtest/gtest.h>
#include <malloc.h>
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

#if defined(__SANITIZE_ADDRESS__)
#define ZELTEST_OWN_FREE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELTEST_OWN_FREE 0
#endif
#endif
#ifndef ZELTEST_OWN_FREE
#define ZELTEST_OWN_FREE 1
#endif

namespace {

// The plain text the wrappers handle; long enough to live outside any
// small-string buffer.
const char kPlain[] = "PLAIN-TEXT-MARKER the password of the night";

bool g_watching = false;
int g_leftBehind = 0;  // released blocks that still held the plain text

}  // namespace

#if ZELTEST_OWN_FREE
extern "C" void __libc_free(void *block);

extern "C" void free(void *block) {
    if (block != nullptr && g_watching) {
        std::size_t size = malloc_usable_size(block);
        if (memmem(block, size, kPlain, sizeof kPlain - 1) != nullptr) {
            ++g_leftBehind;
        }
    }
    __libc_free(block);
}
#endif

namespace {

using zeltest::note;
using zeltest::Probe;
using zeltest::Script;
using zeltest::Transcript;

// A test key only: 32 random bytes, base64.
const char *const kTestKey = "6fWQcz9Da4IkI0fepqcdGv9/BrXA/BDU533UXbf5ul8=";

class SecretWipe : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!ZELTEST_OWN_FREE) {
            GTEST_SKIP() << "the sanitizer's allocator cannot be watched";
        }
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/zelwipeXXXXXX";
        std::vector<char> path(pattern.begin(), pattern.end());
        path.push_back('\0');
        ASSERT_NE(mkdtemp(path.data()), nullptr);
        dir_ = path.data();
        keyFile_ = dir_ + "/keys";
        {
            std::ofstream out(keyFile_);
            out << "testkey:" << kTestKey << "\n";
        }
        ASSERT_EQ(chmod(keyFile_.c_str(), 0600), 0);
    }
    void TearDown() override {
        if (!dir_.empty()) {
            std::remove(keyFile_.c_str());
            rmdir(dir_.c_str());
        }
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

TEST_F(SecretWipe, WrappersReleaseNoPlainText) {
    Transcript t = zeltest::runProbe(keyed(), [](Probe &p) {
        char **req = p.request();
        // The watch itself: a block released unwiped is seen.
        char *unwiped = static_cast<char *>(std::malloc(sizeof kPlain));
        std::memcpy(unwiped, kPlain, sizeof kPlain);
        g_watching = true;
        std::free(unwiped);
        g_watching = false;
        p.note("seen", std::to_string(g_leftBehind));
        g_leftBehind = 0;

        ZEL::String input(kPlain), sealed, back;
        g_watching = true;
        int encrypted = PLUGIN_FN(p, encryptString)(input, sealed, req);
        g_watching = false;
        p.note("enc", std::to_string(encrypted));
        p.note("encLeft", std::to_string(g_leftBehind));
        g_leftBehind = 0;
        g_watching = true;
        int decrypted = PLUGIN_FN(p, decryptString)(sealed, back, req);
        g_watching = false;
        p.note("dec", std::to_string(decrypted));
        p.note("decLeft", std::to_string(g_leftBehind));
        ZEL::CharStar holder = back.c_str();
        p.note("back", static_cast<char *>(holder));
    });
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    ASSERT_EQ(note(t, "seen"), "1") << "the watch on free() does not work";
    EXPECT_EQ(note(t, "enc"), "0");
    EXPECT_EQ(note(t, "dec"), "0");
    EXPECT_EQ(note(t, "back"), kPlain);
    EXPECT_EQ(note(t, "encLeft"), "0") << "blocks released with the plain text in them";
    EXPECT_EQ(note(t, "decLeft"), "0") << "blocks released with the decrypted text in them";
}

}  // namespace
