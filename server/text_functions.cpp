/*
 * Gives a connection its own replace and instr, both searching with memmem. Each callback answers
 * NULL when an argument is NULL, copies its arguments into strings and is registered through
 * guardedFunction. replace hands the work to replaceAll, which gives up before its output passes
 * the connection's length limit.
 */
#include "text_functions.h"

#include <cstring>

#include "callback_guard.h"
#include "fault_points.h"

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
    // The pointer is fetched before the size, because the conversion to text can change the byte
    // count. An empty blob gives a null pointer with size 0 and becomes an empty string.
    const void *data = asBlob ? sqlite3_value_blob(value) : sqlite3_value_text(value);
    const int size = sqlite3_value_bytes(value);
    if (!data && size > 0) {
        throw std::bad_alloc();
    }
    return data ? std::string(static_cast<const char *>(data), static_cast<size_t>(size))
                : std::string();
}

size_t lengthLimit(sqlite3_context *context) {
    // A limit of -1 changes nothing and returns the current value.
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
        // The first argument goes back as it is, type included. This also keeps an empty pattern
        // away from replaceAll, whose loop would not advance on one.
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
        // UTF-8 continuation bytes (10xxxxxx) do not count as characters. For "b" in "éb" the
        // offset is 2, but only the first byte of "é" counts, so the position is 2; as blobs it is
        // 3.
        if (bytes || (static_cast<unsigned char>(haystack[i]) & 0xc0) != 0x80) {
            ++position;
        }
    }
    sqlite3_result_int64(context, position);
}

}  // namespace

// Matches are taken left to right without overlap, and inserted text is not searched again: "aaa"
// with "aa" replaced by "b" gives "ba". The pattern must not be empty. On false, *out holds a
// partial result.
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
        // Checked before appending, so *out does not grow past the limit.
        if (out->size() + grown > limit) {
            return false;
        }
        out->append(text, from, at - from);
        if (!hit) {
            break;
        }
        out->append(replacement);
        // A match at the very end leaves from equal to the text's size; the next round then finds
        // nothing, appends an empty tail and stops.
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
    return rc;
}

}  // namespace zelsim
