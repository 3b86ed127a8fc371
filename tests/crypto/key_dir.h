// KeyDir: a private temporary folder for key files, removed at the end of the
// test, with helpers that write key files of chosen content and mode and point
// ZEL_KEYFILE at them.
#ifndef ZELTEST_CRYPTO_KEY_DIR_H
#define ZELTEST_CRYPTO_KEY_DIR_H

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace zeltest {

class KeyDir {
  public:
    KeyDir() {
        if (sodium_init() < 0) {
            std::abort();
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "zelcry-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        dir_ = pattern;
    }
    KeyDir(const KeyDir &) = delete;
    KeyDir &operator=(const KeyDir &) = delete;
    ~KeyDir() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string path(const std::string &file) const { return (dir_ / file).string(); }

    // Writes text to file with mode (not subject to the umask); returns its path.
    std::string write(const std::string &file, const std::string &text, mode_t mode = 0600) const {
        std::string full = path(file);
        {
            std::ofstream out(full, std::ios::binary | std::ios::trunc);
            out << text;
        }
        ::chmod(full.c_str(), mode);
        return full;
    }

    // "name:base64-key\n" for a fresh random key.
    static std::string keyLine(const std::string &name) {
        unsigned char key[crypto_secretbox_KEYBYTES];
        crypto_secretbox_keygen(key);
        return name + ":" + encode(key, sizeof key) + "\n";
    }

    static std::string encode(const unsigned char *bytes, std::size_t length) {
        std::string text(sodium_base64_ENCODED_LEN(length, sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(text.data(), text.size(), bytes, length, sodium_base64_VARIANT_ORIGINAL);
        text.resize(text.size() - 1);
        return text;
    }

    // Writes a key file and makes it the one ZEL_KEYFILE names.
    std::string use(const std::string &file, const std::string &text, mode_t mode = 0600) const {
        std::string full = write(file, text, mode);
        ::setenv("ZEL_KEYFILE", full.c_str(), 1);
        return full;
    }

  private:
    std::filesystem::path dir_;
};

}  // namespace zeltest

#endif
