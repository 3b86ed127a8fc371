// The server's LIKE stops at the deadline of the statement it runs in, in the
// middle of one long match, and its failures stay inside SQLite.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>

#include "engine/statements/statement_budget.h"
#include "engine/tables/like_function.h"

namespace zelsim_test {
namespace {

using ::testing::HasSubstr;

// The result of like(pattern, text) through SQLite, or its error.
std::string likeThroughSqlite(sqlite3 *db, const std::string &pattern, const std::string &text) {
    sqlite3_stmt *stmt = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, "SELECT like(?1, ?2)", -1, &stmt, nullptr) != SQLITE_OK) {
        return std::string("prepare: ") + sqlite3_errmsg(db);
    }
    sqlite3_bind_text(stmt, 1, pattern.data(), static_cast<int>(pattern.size()), SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    out = sqlite3_step(stmt) == SQLITE_ROW ? std::to_string(sqlite3_column_int(stmt, 0))
                                           : std::string("error: ") + sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    return out;
}

TEST(LikeDeadline, ALongMatchStopsWhenTheStatementsTimeIsUp) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(zelsim::installLikeFunction(db), SQLITE_OK);
    // About 80 million match steps: every '*' retry runs 4,094 bytes deep.
    const std::string pattern = "*" + std::string(zelsim::kLikePatternLimit - 2, 'a') + "b";
    const std::string text(20000, 'a');

    EXPECT_EQ(likeThroughSqlite(db, pattern, text), "0");
    {
        zelsim::StatementBudget spent(std::chrono::milliseconds(0), 1);
        zelsim::StatementBudget::Scope scope(spent);
        EXPECT_THAT(likeThroughSqlite(db, pattern, text), HasSubstr("too long"));
        EXPECT_FALSE(zelsim::likeMatches(pattern, text + "b", ""));
        // A short match ends before the deadline is looked at.
        EXPECT_EQ(likeThroughSqlite(db, "*b", text + "b"), "1");
    }
    EXPECT_TRUE(zelsim::likeMatches(pattern, text + "b", ""));
    sqlite3_close(db);
}

}  // namespace
}  // namespace zelsim_test
