// Edit distance with neighbour swaps (optimal string alignment).
#include "edit_distance.h"

#include <algorithm>
#include <cctype>

namespace zelcli {
namespace {

// Measures how many edits separate two words by filling a table of prefix distances, and picks the
// known word with the fewest. This limit bounds the work for a long input.
constexpr size_t kComparedLength = 64;

}  // namespace

size_t editDistance(const std::string &a, const std::string &b) {
    auto same = [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    };
    const size_t rows = a.size() + 1;
    const size_t columns = b.size() + 1;
    // Cell (i, j) holds the distance between the first i characters of a and the first j of b,
    // stored row by row.
    std::vector<size_t> d(rows * columns);
    auto at = [&d, columns](size_t i, size_t j) -> size_t & { return d[i * columns + j]; };
    for (size_t i = 0; i < rows; ++i) {
        at(i, 0) = i;
    }
    for (size_t j = 0; j < columns; ++j) {
        at(0, j) = j;
    }
    for (size_t i = 1; i < rows; ++i) {
        for (size_t j = 1; j < columns; ++j) {
            const size_t cost = same(a[i - 1], b[j - 1]) ? 0 : 1;
            size_t best = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
            // Two swapped neighbours cost one edit instead of two: for "srever" and "server", cell
            // (3, 3) becomes cell (1, 1) + 1 = 1.
            if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1])) {
                best = std::min(best, at(i - 2, j - 2) + 1);
            }
            at(i, j) = best;
        }
    }
    return at(rows - 1, columns - 1);
}

std::string nearestWord(const std::string &word, const std::vector<std::string> &known) {
    // Words from outside (environment names) can be long; their head decides.
    const std::string head = word.substr(0, kComparedLength);
    std::string nearest;
    size_t best = 0;
    for (const std::string &candidate : known) {
        const size_t distance = editDistance(head, candidate);
        // An empty nearest marks the first candidate, as best means nothing yet; the strict
        // comparison keeps the earlier of equals.
        if (nearest.empty() || distance < best) {
            nearest = candidate;
            best = distance;
        }
    }
    return nearest;
}

}  // namespace zelcli
