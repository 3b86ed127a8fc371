/*
 * Builds the text in the host's request buffer: statements, and message keys with their
 * parameters. put is clear followed by add, so its text must not point into the buffer, which is
 * emptied first. add and addValue meet in appendBytes, which does the copying and drops whatever
 * exceeds the capacity without telling the caller.
 */
#include "zelclirequest.h"

#include <cstring>

#include "zelhost.h"

namespace zelreq {

namespace {

// Copies up to n bytes of text behind the buffer's current text, never past the
// capacity, and terminates it.
void appendBytes(char *buffer, const char *text, size_t n) {
    size_t used = strnlen(buffer, ZEL_REQUEST_CAPACITY - 1);
    // A buffer already full gives used = ZEL_REQUEST_CAPACITY - 1 and room 0, so just the
    // terminator is rewritten.
    size_t room = ZEL_REQUEST_CAPACITY - 1 - used;
    if (n > room) {
        n = room;
    }
    std::memcpy(buffer + used, text, n);
    buffer[used + n] = '\0';
}

}  // namespace

void clear(char **pSelectRequest) {
    (*pSelectRequest)[0] = '\0';
}

void put(char **pSelectRequest, const char *text) {
    clear(pSelectRequest);
    add(pSelectRequest, text);
}

void add(char **pSelectRequest, const char *text) {
    if (text != nullptr) {
        appendBytes(*pSelectRequest, text, std::strlen(text));
    }
}

void addValue(char **pSelectRequest, const char *value) {
    if (value == nullptr) {
        return;
    }
    // Goes byte by byte, so O'Neil & Co becomes O''Neil &amp; Co.
    for (const char *c = value; *c != '\0'; ++c) {
        switch (*c) {
            case '\'':
                add(pSelectRequest, "''");
                break;
            case '&':
                add(pSelectRequest, "&amp;");
                break;
            case '<':
                add(pSelectRequest, "&lt;");
                break;
            case '>':
                add(pSelectRequest, "&gt;");
                break;
            default:
                appendBytes(*pSelectRequest, c, 1);
                break;
        }
    }
}

void putHintKey(char **pSelectRequest, const char *keyAndMarker, const char *value) {
    put(pSelectRequest, keyAndMarker);
    add(pSelectRequest, value);
    add(pSelectRequest, "@HP");
}

size_t length(char **pSelectRequest) {
    return strnlen(*pSelectRequest, ZEL_REQUEST_CAPACITY);
}

bool endsWith(char **pSelectRequest, const char *suffix) {
    size_t used = length(pSelectRequest);
    size_t n = std::strlen(suffix);
    // The length test comes first, or a short text would make the compare start before the buffer.
    return used >= n && std::memcmp(*pSelectRequest + used - n, suffix, n) == 0;
}

}  // namespace zelreq
