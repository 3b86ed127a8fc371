// How far apart two words are, and the nearest of a list of known words: for
// the "did you mean" of a mistyped option or setting.
#ifndef ZELCLI_EDIT_DISTANCE_H
#define ZELCLI_EDIT_DISTANCE_H

#include <cstddef>
#include <string>
#include <vector>

namespace zelcli {

// Edits (insert, delete, replace one character, or swap two neighbours) that
// turn a into b, ignoring letter case.
size_t editDistance(const std::string &a, const std::string &b);

// The known word nearest to word (the first of equals; only the word's first
// 64 characters count); empty when known is.
std::string nearestWord(const std::string &word, const std::vector<std::string> &known);

}  // namespace zelcli

#endif
