#include "like_function.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/callback_guard.h"
#include "engine/statements/statement_budget.h"
#include "utf8.h"

namespace zelsim {

namespace {

struct PatternItem {
    bool anyRun;
    unsigned char byte;
};

// A pattern split into literal bytes and '*' runs, with the escape it was
// split with.
struct CompiledPattern {
    std::vector<PatternItem> items;
    bool matchesNothing = false;  // it ends in a lone escape character (as in SQLite)
    std::string escape;
};

unsigned char foldAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// Bytes of the character at text[i]: its UTF-8 sequence, or 1 for a byte
// that starts none.
size_t characterLength(const char *text, size_t size, size_t i) {
    uint32_t code = 0;
    const size_t length = zelcommon::decodeUtf8(text, size, i, &code);
    return length == 0 ? 1 : length;
}

void compile(const char *pattern, size_t size, const char *escape, size_t escapeSize,
             CompiledPattern *compiled) {
    compiled->escape.assign(escape, escapeSize);
    std::vector<PatternItem> &items = compiled->items;
    size_t i = 0;
    while (i < size) {
        if (escapeSize > 0 && size - i >= escapeSize &&
            std::memcmp(pattern + i, escape, escapeSize) == 0) {
            i += escapeSize;
            if (i >= size) {
                compiled->matchesNothing = true;
                return;
            }
            const size_t length = characterLength(pattern, size, i);
            for (size_t k = 0; k < length && i < size; ++k, ++i) {
                items.push_back({false, static_cast<unsigned char>(pattern[i])});
            }
            continue;
        }
        if (pattern[i] == '*') {
            if (items.empty() || !items.back().anyRun) {
                items.push_back({true, 0});
            }
        } else {
            items.push_back({false, static_cast<unsigned char>(pattern[i])});
        }
        ++i;
    }
}

// Match steps between two looks at the statement's deadline.
constexpr size_t kStepsPerDeadlineCheck = 1 << 16;

enum class Match { Yes, No, Stopped };

// Where item p (the one after a '*') can first match in text, from position
// from on: the next occurrence of its byte when that byte has no other case,
// so that the '*' is not retried one position at a time; from itself
// otherwise; size when the byte occurs no more.
size_t nextCandidate(const std::vector<PatternItem> &items, size_t p, const unsigned char *text,
                     size_t size, size_t from) {
    if (p >= items.size() || items[p].anyRun || from >= size) {
        return from;
    }
    const unsigned char byte = items[p].byte;
    if (foldAscii(byte) != byte || (byte >= 'a' && byte <= 'z')) {
        return from;
    }
    const void *found = std::memchr(text + from, byte, size - from);
    return found ? static_cast<size_t>(static_cast<const unsigned char *>(found) - text) : size;
}

Match matches(const CompiledPattern &compiled, const unsigned char *text, size_t size) {
    if (compiled.matchesNothing) {
        return Match::No;
    }
    const std::vector<PatternItem> &items = compiled.items;
    // Greedy matching with one back-track point: the latest '*' seen. Each '*'
    // retries at most once per text position, so this is O(pattern × text).
    size_t p = 0;
    size_t t = 0;
    size_t starItem = std::string::npos;
    size_t starText = 0;
    size_t steps = 0;
    while (t < size) {
        // A long pattern against a long value is pattern × text steps: the
        // statement's deadline stops it here too.
        if (++steps % kStepsPerDeadlineCheck == 0 && statementTimeIsUp()) {
            return Match::Stopped;
        }
        if (p < items.size() && items[p].anyRun) {
            starItem = p++;
            t = starText = nextCandidate(items, p, text, size, t);
        } else if (p < items.size() && foldAscii(items[p].byte) == foldAscii(text[t])) {
            ++p;
            ++t;
        } else if (starItem != std::string::npos) {
            p = starItem + 1;
            t = starText = nextCandidate(items, p, text, size, starText + 1);
        } else {
            return Match::No;
        }
    }
    while (p < items.size() && items[p].anyRun) {
        ++p;
    }
    return p == items.size() ? Match::Yes : Match::No;
}

void deleteCompiled(void *compiled) {
    delete static_cast<CompiledPattern *>(compiled);
}

void likeFunction(sqlite3_context *context, int argc, sqlite3_value **argv) {
    for (int i = 0; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
            sqlite3_result_null(context);
            return;
        }
    }
    // like(pattern, text[, escape]): SQLite passes the pattern first.
    const char *escape = "";
    size_t escapeSize = 0;
    if (argc == 3) {
        escape = reinterpret_cast<const char *>(sqlite3_value_text(argv[2]));
        escapeSize = static_cast<size_t>(sqlite3_value_bytes(argv[2]));
        uint32_t code = 0;
        if (!escape || escapeSize == 0 ||
            zelcommon::decodeUtf8(escape, escapeSize, 0, &code) != escapeSize) {
            sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
            return;
        }
    }
    // SQLite keeps the compiled pattern with the statement for as long as the
    // pattern argument stays the same; the escape may still change.
    auto *kept = static_cast<CompiledPattern *>(sqlite3_get_auxdata(context, 0));
    std::unique_ptr<CompiledPattern> fresh;
    if (!kept || kept->escape.size() != escapeSize ||
        std::memcmp(kept->escape.data(), escape, escapeSize) != 0) {
        const char *pattern = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
        const size_t size = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
        if (size > kLikePatternLimit) {
            sqlite3_result_error(context, "LIKE pattern is too long", -1);
            return;
        }
        fresh.reset(new (std::nothrow) CompiledPattern);
        if (!fresh) {
            sqlite3_result_error_nomem(context);
            return;
        }
        compile(pattern ? pattern : "", pattern ? size : 0, escape, escapeSize, fresh.get());
        kept = fresh.get();
    }
    const unsigned char *text = sqlite3_value_text(argv[1]);
    const size_t textSize = static_cast<size_t>(sqlite3_value_bytes(argv[1]));
    const Match match = matches(*kept, text ? text : reinterpret_cast<const unsigned char *>(""),
                                text ? textSize : 0);
    if (match == Match::Stopped) {
        sqlite3_result_error(context, "LIKE was stopped: the statement ran too long", -1);
    } else {
        sqlite3_result_int(context, match == Match::Yes ? 1 : 0);
    }
    if (fresh) {
        // Handed over last: SQLite may free it at once.
        sqlite3_set_auxdata(context, 0, fresh.release(), deleteCompiled);
    }
}

}  // namespace

bool likeMatches(const std::string &pattern, const std::string &text, const std::string &escape) {
    CompiledPattern compiled;
    compile(pattern.data(), pattern.size(), escape.data(), escape.size(), &compiled);
    return matches(compiled, reinterpret_cast<const unsigned char *>(text.data()), text.size()) ==
           Match::Yes;
}

int installLikeFunction(sqlite3 *db) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    int rc = sqlite3_create_function(db, "like", 2, flags, nullptr, guardedFunction<likeFunction>,
                                     nullptr, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_create_function(db, "like", 3, flags, nullptr, guardedFunction<likeFunction>,
                                     nullptr, nullptr);
    }
    return rc;
}

}  // namespace zelsim
