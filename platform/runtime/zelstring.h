// The string runtime: ZEL::String, an owned text with value semantics,
// ZEL::CharStar, the holder of a NUL-terminated copy that String::c_str hands
// out, and ZEL::wipe, the one way secrets are overwritten before their memory
// is given back.
#ifndef ZEL_ZELSTRING_H
#define ZEL_ZELSTRING_H

#include <cstddef>
#include <string>

#define ZELRT_API __attribute__((visibility("default")))

namespace ZEL {

// Overwrites length bytes at block with zeros in a way the compiler keeps
// (libsodium's sodium_memzero): for passwords, keys and decrypted texts, before
// their memory is released.
ZELRT_API void wipe(void *block, std::size_t length);
// Wipes the storage of secret (its characters and whatever its capacity still
// holds beyond them), then empties it; the storage stays with the string.
ZELRT_API void wipe(std::string *secret);

// Owns a NUL-terminated copy of a text until it goes out of scope, and wipes
// the copy then (it may hold a secret). Callers reach the text through the
// conversion to char* and copy whatever they keep.
class ZELRT_API CharStar {
  public:
    explicit CharStar(const std::string &text);
    CharStar(const CharStar &) = delete;
    CharStar &operator=(const CharStar &) = delete;
    ~CharStar();
    operator char *() const;

  private:
    char *text_;
    std::size_t size_;  // bytes of text_, NUL included
};

class ZELRT_API String {
  public:
    String();
    String(const char *text);  // NOLINT: implicit by design, like the runtime it stands for
    String(const String &other);
    ~String();

    String &operator=(const String &other);
    String &assign(const char *text);
    String &append(const String &other);

    CharStar c_str() const;

    // First position at or after start where text occurs, else all bits set.
    unsigned find(const String &text, unsigned start) const;
    // count characters from position (fewer when the text ends first).
    String substr(unsigned position, unsigned count) const;

    String &toLower();
    String &toUpper();

    // Wipes the text (a secret the string held) and empties the string.
    String &wipe();

    friend ZELRT_API bool operator==(const String &a, const String &b);

  private:
    std::string text_;
};

ZELRT_API bool operator==(const String &a, const String &b);

}  // namespace ZEL

#endif
