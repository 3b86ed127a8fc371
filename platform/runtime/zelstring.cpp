/*
 * Wraps std::string in a type whose text leaves only as a separate heap copy, and overwrites
 * storage before it is given up where asked. CharStar wipes its copy by itself when destroyed,
 * while a String is wiped only through its wipe method. Both end in the same sodium_memzero call.
 */
#include "zelstring.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace ZEL {

void wipe(void *block, std::size_t length) {
    if (block != nullptr && length > 0) {
        sodium_memzero(block, length);
    }
}

void wipe(std::string *secret) {
    if (secret != nullptr) {
        // The whole storage, not only the characters: a text cut short keeps
        // what was cut in it. Growing to the capacity never reallocates.
        secret->resize(secret->capacity());
        wipe(&(*secret)[0], secret->size());
        secret->clear();
    }
}

// The size counts the terminating NUL, so the copy is exact even when the text has NULs inside it.
CharStar::CharStar(const std::string &text) : text_(nullptr), size_(text.size() + 1) {
    text_ = static_cast<char *>(std::malloc(size_));
    if (text_ == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(text_, text.c_str(), size_);
}

// Uses the stored size, not strlen, so bytes behind an early NUL are wiped too; this must come
// before free.
CharStar::~CharStar() {
    wipe(text_, size_);
    std::free(text_);
}

CharStar::operator char *() const {
    return text_;
}

String::String() = default;

String::String(const char *text) : text_(text != nullptr ? text : "") {}

String::String(const String &other) : text_(other.text_) {}

String::~String() = default;

String &String::operator=(const String &other) {
    if (this != &other) {
        text_ = other.text_;
    }
    return *this;
}

String &String::assign(const char *text) {
    text_.assign(text != nullptr ? text : "");
    return *this;
}

String &String::append(const String &other) {
    text_.append(other.text_);
    return *this;
}

// The holder dies at the end of the full expression unless the caller names it, and a char* taken
// from it dies with it.
CharStar String::c_str() const {
    return CharStar(text_);
}

unsigned String::find(const String &text, unsigned start) const {
    std::string::size_type at = text_.find(text.text_, start);
    return at == std::string::npos ? ~0u : static_cast<unsigned>(at);
}

// A position at or past the end gives an empty text; std::string::substr would throw for one past
// the end.
String String::substr(unsigned position, unsigned count) const {
    String part;
    if (position < text_.size()) {
        part.text_ = text_.substr(position, count);
    }
    return part;
}

// Case rules are ASCII only: the texts are product codes and option values.
String &String::toLower() {
    for (char &c : text_) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return *this;
}

String &String::toUpper() {
    for (char &c : text_) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return *this;
}

String &String::wipe() {
    // The qualification is needed: inside the class, plain wipe finds this method, which takes no
    // argument.
    ZEL::wipe(&text_);
    return *this;
}

bool operator==(const String &a, const String &b) {
    return a.text_ == b.text_;
}

}  // namespace ZEL
