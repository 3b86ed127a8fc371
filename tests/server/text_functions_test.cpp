// The server's replace(), instr() and trim()s give SQLite's results, stay
// within the length limit and stop at the statement's deadline.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>

#include "engine/statements/statement_budget.h"
#include "engine/tables/text_functions.h"

namespace zelsim_test {
namespace {

// One connection with SQLite's own functions, one with the server's.
class TextFunctions : public ::testing::Test {
  protected:
    // A failed ASSERT leaves SetUp early and skips the test body, but TearDown still runs. Both
    // handles start null, and sqlite3_close() accepts a null handle.
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &sqlite_), SQLITE_OK);
        ASSERT_EQ(sqlite3_open(":memory:", &server_), SQLITE_OK);
        ASSERT_EQ(zelsim::installTextFunctions(server_), SQLITE_OK);
    }
    void TearDown() override {
        sqlite3_close(sqlite_);
        sqlite3_close(server_);
    }

    // typeof and value of the expression's result, or the error.
    static std::string evaluate(sqlite3 *db, const std::string &expression) {
        sqlite3_stmt *stmt = nullptr;
        // typeof() tells the integer 1 from the text '1', and quote() turns even NULL into text,
        // so a successful row yields a readable string: replace('aaaa', 'aa', 'b') becomes
        // text:'bb' and a NULL result becomes null:NULL.
        const std::string sql =
            "SELECT typeof(v) || ':' || quote(v) FROM (SELECT " + expression + " AS v)";
        std::string out;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            out = std::string("prepare: ") + sqlite3_errmsg(db);
        } else if (sqlite3_step(stmt) == SQLITE_ROW) {
            // The column text belongs to stmt and is gone after sqlite3_finalize(), so it is
            // copied into out first.
            out = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        } else {
            out = std::string("error: ") + sqlite3_errmsg(db);
        }
        // After a failed prepare stmt is null, which sqlite3_finalize() accepts.
        sqlite3_finalize(stmt);
        return out;
    }

    sqlite3 *sqlite_ = nullptr;
    sqlite3 *server_ = nullptr;
};

TEST_F(TextFunctions, GiveSqlitesResults) {
    const char *const expressions[] = {
        "replace('abcabc', 'bc', 'X')",
        "replace('aaaa', 'aa', 'b')",
        "replace('abc', '', 'X')",
        "replace(123, '', 'X')",
        "replace(12323, '23', 4)",
        "replace('', 'a', 'b')",
        "replace('abc', 'abc', '')",
        "replace('abc', 'abcd', 'x')",
        "replace(NULL, 'a', 'b')",
        "replace('a', NULL, 'b')",
        "replace('a', 'a', NULL)",
        "replace('h\u00e9h\u00e9', '\u00e9', 'e')",
        "replace(X'616263', 'b', 'x')",
        "instr('abcabc', 'ca')",
        "instr('abc', '')",
        "instr('abc', 'd')",
        "instr('', 'a')",
        "instr('h\u00e9llo', 'l')",
        "instr(X'00610062', X'0062')",
        "instr(X'c3a96c', 'l')",
        "instr(12345, 34)",
        "instr(NULL, 'a')",
        "instr('a', NULL)",
        "trim('  ab  ')",
        "ltrim('  ab  ')",
        "rtrim('  ab  ')",
        "trim('xxabxx', 'x')",
        "ltrim('xxabxx', 'x')",
        "rtrim('xxabxa', 'xa')",
        "trim('abcba', 'ab')",
        "trim('abc', '')",
        "trim('aaa', 'a')",
        "trim('h\u00e9h\u00e9h', 'h')",
        "trim('\u00e9a\u00e9', '\u00e9')",
        "trim(12321, 1)",
        "ltrim(X'61626361', 'a')",
        "trim(NULL)",
        "trim('a', NULL)",
        "rtrim(NULL, 'a')",
    };
    for (const char *expression : expressions) {
        SCOPED_TRACE(expression);
        EXPECT_EQ(evaluate(server_, expression), evaluate(sqlite_, expression));
    }
}

TEST_F(TextFunctions, ReplaceStopsAtTheLengthLimit) {
    sqlite3_limit(server_, SQLITE_LIMIT_LENGTH, 1000);
    // Ten characters replaced by ten each give 100, below the limit. length() keeps the value that
    // evaluate() has to quote short.
    EXPECT_EQ(evaluate(server_, "length(replace('aaaaaaaaaa', 'a', 'aaaaaaaaaa'))"), "integer:100");
    EXPECT_EQ(evaluate(server_,
                       "replace(replace(replace('aaaaaaaaaa', 'a', 'aaaaaaaaaa'), 'a', "
                       "'aaaaaaaaaa'), 'a', 'a')"),
              "error: string or blob too big");
    std::string out;
    // The limit is inclusive: both b's double, so the result has 6 bytes, which fits a limit of 6
    // but not 5.
    EXPECT_TRUE(zelsim::replaceAll("abab", "b", "cc", 6, &out));
    EXPECT_EQ(out, "accacc");
    EXPECT_FALSE(zelsim::replaceAll("abab", "b", "cc", 5, &out));
}

TEST_F(TextFunctions, TrimWithALongSetStopsAtTheDeadline) {
    // 10,000 characters against a set of 10,000: 100 million compares.
    const std::string statement =
        "length(trim(substr(replace(hex(zeroblob(5000)), '0', 'a'), 1, 10000), "
        "replace(hex(zeroblob(5000)), '0', 'b') || 'a'))";
    // The only match in the set stands behind 10,000 b's, so each a is compared with all of them
    // before it is trimmed. This run has no budget in scope and shows that the statement finishes
    // by itself with an empty string.
    EXPECT_EQ(evaluate(server_, statement), "integer:0");
    // Zero milliseconds means the deadline has passed before the same statement starts again.
    zelsim::StatementBudget spent(std::chrono::milliseconds(0), 1);
    zelsim::StatementBudget::Scope scope(spent);
    EXPECT_EQ(evaluate(server_, statement), "error: stopped: the statement ran too long");
}

}  // namespace
}  // namespace zelsim_test
