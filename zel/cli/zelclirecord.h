// Agent records: bounded copies into their fixed-width fields, record
// creation, and the one place the outstanding query kind changes.
#ifndef ZEL_CLI_ZELCLIRECORD_H
#define ZEL_CLI_ZELCLIRECORD_H

#include <cstddef>
#include <cstring>

#include "zelagent.h"

namespace zelrec {

// Copies value into field when it fits whole; returns false, and leaves the
// field alone, when it does not. For values that name a target: a cut name
// could act on a different system.
template <size_t N>
bool fit(char (&field)[N], const char *value) {
    size_t n = std::strlen(value);
    if (n >= N) {
        return false;
    }
    std::memcpy(field, value, n + 1);
    return true;
}

// Copies value into field, cut at the field's width. For values only shown or kept.
template <size_t N>
void cut(char (&field)[N], const char *value) {
    size_t n = strnlen(value, N - 1);
    std::memcpy(field, value, n);
    field[n] = '\0';
}

// Appends value behind the field's text, cut at the field's width.
template <size_t N>
void appendCut(char (&field)[N], const char *value) {
    size_t used = strnlen(field, N - 1);
    size_t n = strnlen(value, N - 1 - used);
    std::memcpy(field + used, value, n);
    field[used + n] = '\0';
}

// Allocates a record, makes it current and initialises it. False when no
// memory was to be had.
bool create();

// The name of a query kind ("GET_NODE_HOSTNAME"), or null for a number that
// names none.
const char *queryKindName(int kind);

// Changes the outstanding query kind, tracing the old and the new kind by name.
void setQueryKind(int kind);

// The current record, or an empty one for callers that run without one.
agent_info &current();

}  // namespace zelrec

#endif
