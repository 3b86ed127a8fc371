// Bounded writes into the host's request buffer. Every write stops at
// ZEL_REQUEST_CAPACITY bytes, NUL included, whatever the buffer held before.
#ifndef ZEL_CLI_ZELCLIREQUEST_H
#define ZEL_CLI_ZELCLIREQUEST_H

#include <cstddef>

namespace zelreq {

// Empties the buffer.
void clear(char **pSelectRequest);
// Replaces the buffer's content with text.
void put(char **pSelectRequest, const char *text);
// Appends text as it stands.
void add(char **pSelectRequest, const char *text);
// Appends a value for a statement: each single quote doubled, each &, < and >
// written as its XML character entity (the statement travels inside XML).
void addValue(char **pSelectRequest, const char *value);
// Replaces the buffer's content with a key naming one value and the fixed
// hint parameter: keyAndMarker, value, "@HP" ("005E@S@2@" + msn + "@HP").
void putHintKey(char **pSelectRequest, const char *keyAndMarker, const char *value);
// Length of the buffer's text.
size_t length(char **pSelectRequest);
// True when the buffer's text ends with suffix.
bool endsWith(char **pSelectRequest, const char *suffix);

}  // namespace zelreq

#endif
