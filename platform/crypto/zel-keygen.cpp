// zel-keygen NAME FILE: appends a freshly generated secretbox key named NAME to
// the key file FILE, creating FILE with mode 0600 when it does not exist. It
// refuses a file that group or others may read or write, a malformed file, an
// invalid name and a name already present. It prints what it did, never the key.
// zel-keygen --help shows its usage, zel-keygen --version its version.
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "keyfile.h"
#include "secret_buffer.h"
#include "version_text.h"
#include "zelcry_rc.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kNewFileHeader =
    "# zel key file: one key a line as name:base64-key. Keep it mode 0600.\n";

int refuse(const std::string &reason) {
    std::fprintf(stderr, "zel-keygen: %s\n", reason.c_str());
    return kExitFailure;
}

bool writeAll(int fd, const unsigned char *data, std::size_t length) {
    while (length > 0) {
        ssize_t put = ::write(fd, data, length);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += put;
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

// Opens an existing key file for appending, or creates a new one with mode
// 0600 (whatever the umask). Returns -1 with the reason when neither works.
int openOrCreate(const std::string &path, bool &created, std::string &reason) {
    created = false;
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0 || errno != ENOENT) {
        if (fd < 0) {
            reason = "cannot open key file " + path + ": " + std::strerror(errno) +
                     "; check the path and its owner";
        }
        return fd;
    }
    // O_EXCL also refuses a symbolic link planted at the path.
    fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                S_IRUSR | S_IWUSR);
    if (fd < 0) {
        reason = "cannot create key file " + path + ": " + std::strerror(errno) +
                 "; check that its folder exists and is writable";
        return -1;
    }
    created = true;
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        reason = "cannot set mode 0600 on " + path + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(path.c_str());
        return -1;
    }
    return fd;
}

// Checks an existing file and whether name is free in it; says whether the
// file's last line lacks its newline.
int examineExisting(int fd, const std::string &path, const std::string &name, bool &needsNewline,
                    std::string &reason) {
    if (zelcry::checkKeyFile(fd, path, reason) != ZELCRY_OK) {
        return kExitFailure;
    }
    zelcry::SecretBuffer contents;
    if (zelcry::readKeyFile(fd, path, contents, reason) != ZELCRY_OK) {
        return kExitFailure;
    }
    bool present = false;
    int rc = zelcry::parseKeyFile(
        contents, path,
        [&](std::string_view lineName, const unsigned char *) { present |= lineName == name; },
        reason);
    if (rc != ZELCRY_OK) {
        return kExitFailure;
    }
    if (present) {
        reason = "key file " + path + " already has a key named " + name + "; choose another name";
        return kExitFailure;
    }
    needsNewline = contents.size() > 0 && contents.data()[contents.size() - 1] != '\n';
    return 0;
}

// Builds "NAME:base64-key\n" for a new random key, in wiped memory.
bool newKeyLine(const std::string &name, zelcry::SecretBuffer &line, std::size_t &length) {
    zelcry::SecretBuffer key(zelcry::kKeyBytes);
    std::size_t encoded =
        sodium_base64_ENCODED_LEN(zelcry::kKeyBytes, sodium_base64_VARIANT_ORIGINAL);
    if (key.empty() || !line.allocate(name.size() + 1 + encoded + 1)) {
        return false;
    }
    crypto_secretbox_keygen(key.data());
    char *at = reinterpret_cast<char *>(line.data());
    std::memcpy(at, name.data(), name.size());
    at[name.size()] = ':';
    char *text = at + name.size() + 1;
    sodium_bin2base64(text, encoded, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
    length = name.size() + 1 + std::strlen(text);
    at[length++] = '\n';
    return true;
}

const char kUsage[] =
    "usage: zel-keygen NAME FILE  (adds a new key named NAME to the key file FILE)\n"
    "       zel-keygen --help | --version\n"
    "A key name is 1 to 64 of A-Z a-z 0-9 _ . - ; FILE is created with mode 0600 when it\n"
    "does not exist, and refused when group or others may read or write it.\n";

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(zelcommon::versionText("zel-keygen").c_str(), stdout);
        return 0;
    }
    if (argc != 3) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const std::string name(argv[1]);
    const std::string path(argv[2]);
    if (!zelcry::isValidKeyName(name)) {
        std::fprintf(stderr,
                     "zel-keygen: a key name is 1 to 64 of A-Z a-z 0-9 _ . - ; choose another "
                     "name\n");
        return kExitUsage;
    }
    if (path.empty()) {
        std::fprintf(stderr, "zel-keygen: the key file name is empty; name the file\n");
        return kExitUsage;
    }
    if (sodium_init() < 0) {
        return refuse("libsodium could not be initialised");
    }

    std::string reason;
    bool created = false;
    int fd = openOrCreate(path, created, reason);
    if (fd < 0) {
        return refuse(reason);
    }
    // One writer at a time, so that two runs cannot both add the same name.
    if (::flock(fd, LOCK_EX) != 0) {
        ::close(fd);
        return refuse("cannot lock key file " + path + ": " + std::strerror(errno));
    }
    bool needsNewline = false;
    if (!created && examineExisting(fd, path, name, needsNewline, reason) != 0) {
        ::close(fd);
        return refuse(reason);
    }

    zelcry::SecretBuffer line;
    std::size_t lineLength = 0;
    if (!newKeyLine(name, line, lineLength)) {
        ::close(fd);
        if (created) {
            ::unlink(path.c_str());
        }
        return refuse("out of memory while making the key");
    }
    bool written = true;
    if (created) {
        written = writeAll(fd, reinterpret_cast<const unsigned char *>(kNewFileHeader.data()),
                           kNewFileHeader.size());
    } else if (needsNewline) {
        written = writeAll(fd, reinterpret_cast<const unsigned char *>("\n"), 1);
    }
    written = written && writeAll(fd, line.data(), lineLength) && ::fsync(fd) == 0;
    int error = errno;
    line.release();
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        if (created) {
            ::unlink(path.c_str());
        }
        return refuse("cannot write key file " + path + ": " + std::strerror(error) +
                      (created ? "; nothing was created" : "; check the file's last line"));
    }
    if (created) {
        std::printf("zel-keygen: created key file %s with mode 0600\n", path.c_str());
    }
    std::printf("zel-keygen: added key %s to %s\n", name.c_str(), path.c_str());
    return 0;
}
