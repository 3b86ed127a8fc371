#include "text_functions.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/callback_guard.h"
#include "engine/fault_points.h"
#include "engine/statements/statement_budget.h"

namespace zelsim {

namespace {

bool anyNull(int argc, sqlite3_value **argv) {
    for (int i = 0; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
            return true;
        }
    }
    return false;
}

// The value as text (SQLite's conversion), or as bytes for a blob.
std::string bytesOf(sqlite3_value *value, bool asBlob) {
    const void *data = asBlob ? sqlite3_value_blob(value) : sqlite3_value_text(value);
    const int size = sqlite3_value_bytes(value);
    if (!data && size > 0) {
        throw std::bad_alloc();
    }
    return data ? std::string(static_cast<const char *>(data), static_cast<size_t>(size))
                : std::string();
}

size_t lengthLimit(sqlite3_context *context) {
    return static_cast<size_t>(
        sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1));
}

void replaceFunction(sqlite3_context *context, int argc, sqlite3_value **argv) {
    if (anyNull(argc, argv)) {
        sqlite3_result_null(context);
        return;
    }
    reachFaultPoint(FaultPoint::Function);
    const std::string pattern = bytesOf(argv[1], false);
    if (pattern.empty()) {
        sqlite3_result_value(context, argv[0]);
        return;
    }
    std::string out;
    if (!replaceAll(bytesOf(argv[0], false), pattern, bytesOf(argv[2], false), lengthLimit(context),
                    &out)) {
        sqlite3_result_error_toobig(context);
        return;
    }
    sqlite3_result_text64(context, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void instrFunction(sqlite3_context *context, int argc, sqlite3_value **argv) {
    if (anyNull(argc, argv)) {
        sqlite3_result_null(context);
        return;
    }
    reachFaultPoint(FaultPoint::Function);
    // Two blobs compare as bytes and count bytes; anything else as text,
    // counting characters.
    const bool bytes =
        sqlite3_value_type(argv[0]) == SQLITE_BLOB && sqlite3_value_type(argv[1]) == SQLITE_BLOB;
    const std::string haystack = bytesOf(argv[0], bytes);
    const std::string needle = bytesOf(argv[1], bytes);
    if (needle.empty()) {
        sqlite3_result_int(context, 1);
        return;
    }
    const void *found = memmem(haystack.data(), haystack.size(), needle.data(), needle.size());
    if (!found) {
        sqlite3_result_int(context, 0);
        return;
    }
    const size_t offset = static_cast<size_t>(static_cast<const char *>(found) - haystack.data());
    sqlite3_int64 position = 1;
    for (size_t i = 0; i < offset; ++i) {
        if (bytes || (static_cast<unsigned char>(haystack[i]) & 0xc0) != 0x80) {
            ++position;
        }
    }
    sqlite3_result_int64(context, position);
}

// Compare steps of trim() between two looks at the statement's deadline.
constexpr size_t kTrimStepsPerDeadlineCheck = 1 << 16;

enum TrimEnds : uintptr_t { kLeft = 1, kRight = 2 };

// The characters of a trim set as SQLite splits it: a byte, and when it is
// a lead byte the continuation bytes after it.
std::vector<std::string> trimCharacters(const std::string &set) {
    std::vector<std::string> characters;
    size_t i = 0;
    while (i < set.size()) {
        size_t end = i + 1;
        if (static_cast<unsigned char>(set[i]) >= 0xc0) {
            while (end < set.size() && (static_cast<unsigned char>(set[end]) & 0xc0) == 0x80) {
                ++end;
            }
        }
        characters.push_back(set.substr(i, end - i));
        i = end;
    }
    return characters;
}

// SQLite's trim: at each end, the first character of the set found there is
// removed, until none is. Each step compares every character of the set, so
// that a long set against a long value stops at the deadline.
void trimFunction(sqlite3_context *context, int argc, sqlite3_value **argv) {
    if (anyNull(argc, argv)) {
        sqlite3_result_null(context);
        return;
    }
    reachFaultPoint(FaultPoint::Function);
    const std::string text = bytesOf(argv[0], false);
    const std::vector<std::string> set =
        argc == 1 ? std::vector<std::string>{" "} : trimCharacters(bytesOf(argv[1], false));
    const auto ends = reinterpret_cast<uintptr_t>(sqlite3_user_data(context));
    size_t begin = 0;
    size_t end = text.size();
    size_t steps = 0;
    // The length of the set's first character found at the front (or the
    // back) of text[begin, end), or 0.
    auto found = [&](bool atFront) -> size_t {
        for (const std::string &c : set) {
            if ((steps += 1) % kTrimStepsPerDeadlineCheck == 0 && statementTimeIsUp()) {
                throw StatementStopped();
            }
            if (c.size() <= end - begin &&
                text.compare(atFront ? begin : end - c.size(), c.size(), c) == 0) {
                return c.size();
            }
        }
        return 0;
    };
    size_t length;
    if (ends & kLeft) {
        while (begin < end && (length = found(true)) > 0) {
            begin += length;
        }
    }
    if (ends & kRight) {
        while (begin < end && (length = found(false)) > 0) {
            end -= length;
        }
    }
    sqlite3_result_text64(context, text.data() + begin, end - begin, SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

bool replaceAll(const std::string &text, const std::string &pattern, const std::string &replacement,
                size_t limit, std::string *out) {
    out->clear();
    size_t from = 0;
    // memmem finds each match in time linear in the text searched.
    while (from <= text.size()) {
        const void *hit =
            memmem(text.data() + from, text.size() - from, pattern.data(), pattern.size());
        const size_t at =
            hit ? static_cast<size_t>(static_cast<const char *>(hit) - text.data()) : text.size();
        const size_t grown = (at - from) + (hit ? replacement.size() : 0);
        if (out->size() + grown > limit) {
            return false;
        }
        out->append(text, from, at - from);
        if (!hit) {
            break;
        }
        out->append(replacement);
        from = at + pattern.size();
    }
    return true;
}

int installTextFunctions(sqlite3 *db) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    int rc = sqlite3_create_function(db, "replace", 3, flags, nullptr,
                                     guardedFunction<replaceFunction>, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_create_function(db, "instr", 2, flags, nullptr, guardedFunction<instrFunction>,
                                     nullptr, nullptr);
    }
    const struct {
        const char *name;
        uintptr_t ends;
    } trims[] = {{"trim", kLeft | kRight}, {"ltrim", kLeft}, {"rtrim", kRight}};
    for (const auto &trim : trims) {
        for (int argc = 1; argc <= 2 && rc == SQLITE_OK; ++argc) {
            rc = sqlite3_create_function(db, trim.name, argc, flags,
                                         reinterpret_cast<void *>(trim.ends),
                                         guardedFunction<trimFunction>, nullptr, nullptr);
        }
    }
    return rc;
}

}  // namespace zelsim
