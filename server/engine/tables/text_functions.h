// The server's replace(), instr(), trim(), ltrim() and rtrim(), in place of
// SQLite's: the same results, in time linear in their arguments' length
// (replace, instr) or stopped at the statement's deadline (trim with a set of
// characters). SQLite's own compare the pattern, or every character of the
// set, at every position, so that one call on values near the length limit
// takes seconds to minutes, out of reach of the statement's deadline.
#ifndef ZELSIM_TEXT_FUNCTIONS_H
#define ZELSIM_TEXT_FUNCTIONS_H

#include <sqlite3.h>

#include <cstddef>
#include <string>

namespace zelsim {

// replace(X, Y, Z) on text: every Y in X replaced with Z, left to right.
// False when the result would be longer than limit bytes.
bool replaceAll(const std::string &text, const std::string &pattern, const std::string &replacement,
                size_t limit, std::string *out);

// Registers replace(X,Y,Z), instr(X,Y), trim(X[,Y]), ltrim(X[,Y]) and
// rtrim(X[,Y]) on db. Returns an SQLite result code.
int installTextFunctions(sqlite3 *db);

}  // namespace zelsim

#endif
