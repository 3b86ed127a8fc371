// Fuzzes zelcli's reading of the password file (--password-file,
// ZEL_PASSWORD_FILE). The first byte picks what the path is (a file of one
// of eight modes, a FIFO no one writes to, a folder) and whether the text is
// repeated past the longest password; the rest is the file's text. Checks:
// the password is taken exactly when the path is a regular file only its
// owner may use and its first line (up to CR or LF) holds 1 to 4,096 bytes,
// and it is then that line; a refusal is the one documented line for its
// cause, naming the file and nothing of its text, and leaves no password.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "password.h"
#include "scratch_dir.h"

namespace {

[[noreturn]] void broken(const std::string &what) {
    std::fprintf(stderr, "password file contract broken: %s\n", what.c_str());
    std::abort();
}

const mode_t kModes[] = {0600, 0400, 0700, 0640, 0604, 0660, 0606, 0620};
constexpr size_t kLongest = 4096;

const std::string &fifoPath() {
    static const std::string path = [] {
        const std::string made = zelfuzz::scratchDir() + "/fifo";
        if (mkfifo(made.c_str(), 0600) != 0) {
            broken("cannot make a FIFO");
        }
        return made;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const unsigned what = (data[0] & 0x7f) % 10;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    if ((data[0] & 0x80) != 0 && !text.empty()) {
        while (text.size() <= kLongest + 600) {
            text += text;
        }
    }
    std::string path;
    std::string expected;  // the refusal's line; empty when the password is taken
    if (what == 8) {
        path = fifoPath();
        expected = "the password file " + path + " is not a regular file";
    } else if (what == 9) {
        path = zelfuzz::scratchDir();
        expected = "the password file " + path + " is not a regular file";
    } else {
        const mode_t mode = kModes[what];
        path = zelfuzz::writeScratchFile("password", text, mode);
        const size_t lineEnd = std::min(text.find_first_of("\r\n"), text.size());
        if ((mode & 077) != 0) {
            expected = "the password file " + path +
                       " can be read or changed by others; run: chmod 600 " + path;
        } else if (lineEnd > kLongest) {
            expected =
                "the password file " + path + " does not hold a password (first line too long)";
        } else if (lineEnd == 0) {
            expected = "the password file " + path + " is empty";
        }
    }
    std::string password = "left over";
    std::string why;
    const bool taken = zelcli::readPasswordFile(path, &password, &why);
    if (taken != expected.empty()) {
        broken(taken ? "a password is taken where the answer is: " + expected
                     : "no password is taken: " + why);
    }
    if (taken) {
        if (password != text.substr(0, text.find_first_of("\r\n"))) {
            broken("the password is not the file's first line");
        }
        return 0;
    }
    if (why != expected) {
        broken("the refusal is \"" + why + "\", not \"" + expected + "\"");
    }
    if (!password.empty()) {
        broken("a refusal leaves a password behind");
    }
    return 0;
}
