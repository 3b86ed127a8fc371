/*
 * Replaces SQLite's LIKE by a matcher in which '*' stands for any run of bytes, while '%' and '_'
 * are ordinary characters. installLikeFunction registers likeFunction, which checks the SQL
 * arguments and calls likeMatches. That function compiles the pattern into items and walks the
 * text against them, ignoring the case of ASCII letters only.
 */
#include "like_function.h"

#include <vector>

namespace zelsim {

namespace {

// One step of a compiled pattern; byte counts only when anyRun is false. An escaped '*' is stored
// as a literal, so the matcher need not know about escapes.
struct PatternItem {
    bool anyRun;
    unsigned char byte;
};

// Independent of the locale. Bytes of multi-byte characters pass unchanged, so an accented capital
// does not match its small letter.
unsigned char foldAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// Bytes in the UTF-8 sequence that begins with lead (1 for a stray byte).
size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xf0) {
        return 4;
    }
    if (lead >= 0xe0) {
        return 3;
    }
    if (lead >= 0xc0) {
        return 2;
    }
    return 1;
}

// Splits the pattern into literal bytes and '*' runs. False when it ends in a
// lone escape character, which matches nothing (as in SQLite).
bool compile(const std::string &pattern, const std::string &escape,
             std::vector<PatternItem> *items) {
    size_t i = 0;
    while (i < pattern.size()) {
        // Tested before '*', so that '*' may itself be the escape: the pattern "**" is then one
        // literal '*'.
        if (!escape.empty() && pattern.compare(i, escape.size(), escape) == 0) {
            i += escape.size();
            if (i >= pattern.size()) {
                return false;
            }
            const size_t length = sequenceLength(static_cast<unsigned char>(pattern[i]));
            // The whole escaped character is taken as literal bytes; the second bound stops at the
            // pattern's end if its sequence is cut short.
            for (size_t k = 0; k < length && i < pattern.size(); ++k, ++i) {
                items->push_back({false, static_cast<unsigned char>(pattern[i])});
            }
            continue;
        }
        if (pattern[i] == '*') {
            // Neighbouring runs are merged: "a**b" compiles to the same three items as "a*b".
            if (items->empty() || !items->back().anyRun) {
                items->push_back({true, 0});
            }
        } else {
            items->push_back({false, static_cast<unsigned char>(pattern[i])});
        }
        ++i;
    }
    return true;
}

void likeFunction(sqlite3_context *context, int argc, sqlite3_value **argv) {
    // As usual in SQL, a NULL argument makes the result NULL, neither true nor false.
    for (int i = 0; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
            sqlite3_result_null(context);
            return;
        }
    }
    auto textOf = [](sqlite3_value *value) {
        // The text is fetched before its byte count, because the fetch may convert the value and
        // change its length.
        const unsigned char *bytes = sqlite3_value_text(value);
        return bytes ? std::string(reinterpret_cast<const char *>(bytes),
                                   static_cast<size_t>(sqlite3_value_bytes(value)))
                     : std::string();
    };
    // like(pattern, text[, escape]): SQLite passes the pattern first.
    const std::string pattern = textOf(argv[0]);
    const std::string text = textOf(argv[1]);
    std::string escape;
    if (argc == 3) {
        escape = textOf(argv[2]);
        // One character may be several bytes: the length its first byte announces must equal the
        // whole string's.
        if (escape.empty() ||
            sequenceLength(static_cast<unsigned char>(escape[0])) != escape.size()) {
            sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
            return;
        }
    }
    // The limit counts bytes and bounds the pattern's share of the matching cost.
    if (pattern.size() > kLikePatternLimit) {
        sqlite3_result_error(context, "LIKE pattern is too long", -1);
        return;
    }
    sqlite3_result_int(context, likeMatches(pattern, text, escape) ? 1 : 0);
}

}  // namespace

bool likeMatches(const std::string &pattern, const std::string &text, const std::string &escape) {
    std::vector<PatternItem> items;
    if (!compile(pattern, escape, &items)) {
        return false;
    }
    // Greedy matching with one back-track point: the latest '*' seen. Each '*'
    // retries at most once per text position, so this is O(pattern × text).
    size_t p = 0;
    size_t t = 0;
    size_t starItem = std::string::npos;
    size_t starText = 0;
    // For "a*bc" on "abbc", the run first takes nothing and 'b' matches at 1, but 'c' fails at 2.
    // The run then grows by one byte, matching resumes at 2, and "bc" fits to the end.
    while (t < text.size()) {
        if (p < items.size() && items[p].anyRun) {
            starItem = p++;
            starText = t;
        } else if (p < items.size() &&
                   foldAscii(items[p].byte) == foldAscii(static_cast<unsigned char>(text[t]))) {
            ++p;
            ++t;
        } else if (starItem != std::string::npos) {
            p = starItem + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    // The text is used up, so only runs, which may be empty, can still be satisfied. An empty
    // pattern therefore matches only an empty text.
    while (p < items.size() && items[p].anyRun) {
        ++p;
    }
    return p == items.size();
}

int installLikeFunction(sqlite3 *db) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    // SQLite picks functions by name and argument count, so LIKE with and without ESCAPE each need
    // their own registration.
    int rc = sqlite3_create_function(db, "like", 2, flags, nullptr, likeFunction, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_create_function(db, "like", 3, flags, nullptr, likeFunction, nullptr, nullptr);
    }
    return rc;
}

}  // namespace zelsim
