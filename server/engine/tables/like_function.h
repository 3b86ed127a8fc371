// The server's LIKE. A monitoring server's pattern language differs from
// SQL's: '*' stands for any run of characters (the empty run included) and
// every other character stands for itself, '%' and '_' too. Letters compare
// without regard to ASCII case, as in SQLite's own LIKE. With ESCAPE, the
// escape character makes the character after it literal (so a literal '*').
#ifndef ZELSIM_LIKE_FUNCTION_H
#define ZELSIM_LIKE_FUNCTION_H

#include <sqlite3.h>

#include <string>

namespace zelsim {

// Longest pattern accepted, in bytes.
inline constexpr size_t kLikePatternLimit = 4096;

// Whether text matches pattern; escape is empty or one character. Within a
// statement (a StatementBudget current on the thread), matching stops at the
// statement's deadline: like() then fails, and likeMatches answers false.
bool likeMatches(const std::string &pattern, const std::string &text, const std::string &escape);

// Replaces like(X,Y) and like(X,Y,Z) on db, so that the statements' LIKE
// operators use the pattern language above. Returns an SQLite result code.
int installLikeFunction(sqlite3 *db);

}  // namespace zelsim

#endif
