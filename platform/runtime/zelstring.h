// The string runtime: ZEL::String, an owned text with value semantics, and
// ZEL::CharStar, the holder of a NUL-terminated copy that String::c_str hands out.
#ifndef ZEL_ZELSTRING_H
#define ZEL_ZELSTRING_H

#include <string>

#define ZELRT_API __attribute__((visibility("default")))

namespace ZEL {

// Owns a NUL-terminated copy of a text until it goes out of scope. Callers reach
// the text through the conversion to char* and copy whatever they keep.
class ZELRT_API CharStar {
  public:
    explicit CharStar(const std::string &text);
    CharStar(const CharStar &) = delete;
    CharStar &operator=(const CharStar &) = delete;
    ~CharStar();
    operator char *() const;

  private:
    char *text_;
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

    friend ZELRT_API bool operator==(const String &a, const String &b);

  private:
    std::string text_;
};

ZELRT_API bool operator==(const String &a, const String &b);

}  // namespace ZEL

#endif
