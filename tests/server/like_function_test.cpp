// The server's LIKE through SQLite: a table of patterns and texts whose
// answers were recorded from the implementation that compiled every pattern
// for every row, checked against an independent matcher too, with the pattern
// and the escape fixed for a statement or changing from row to row.
#include "engine/tables/like_function.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace zelsim_test {
namespace {

const char *const kTexts[] = {
    "",
    "a",
    "A",
    "b",
    "ab",
    "aB",
    "abc",
    "a*b",
    "*",
    "a*",
    "\\",
    "%",
    "_",
    "a_b",
    "axb",
    "a%b",
    "abab",
    "aXbYc",
    "\xc3\xa9",
    "\xc3\x89",
    "tcp:10.0.0.1:7100<NM>web1</NM>",
    "tcp:10.0.0.1:7100<NM>web10</NM>",
    "x<NM>WEB1</NM>",
    "<<NM>web1</NM>",
    "<NM>web10</NM><NM>web1</NM>x",
};
constexpr size_t kTextCount = sizeof kTexts / sizeof kTexts[0];

struct LikeCase {
    const char *pattern;
    const char *escape;   // "" for none
    const char *matches;  // per text of kTexts: '1' matched, as first recorded
};

const LikeCase kCases[] = {
    {"", "", "1000000000000000000000000"},
    {"*", "", "1111111111111111111111111"},
    {"**", "", "1111111111111111111111111"},
    {"a", "", "0110000000000000000000000"},
    {"A", "", "0110000000000000000000000"},
    {"a*", "", "0110111101000111110000000"},
    {"*a", "", "0110000000000000000000000"},
    {"*a*", "", "0110111101000111110000000"},
    {"a*b", "", "0000110100000111100000000"},
    {"a*b*c", "", "0000001000000000010000000"},
    {"a**b", "", "0000110100000111100000000"},
    {"*ab*ab*", "", "0000000000000000100000000"},
    {"*b", "", "0001110100000111100000000"},
    {"%", "", "0000000000010000000000000"},
    {"_", "", "0000000000001000000000000"},
    {"a_b", "", "0000000000000100000000000"},
    {"a%b", "", "0000000000000001000000000"},
    {"*\xc3\xa9*", "", "0000000000000000001000000"},
    {"\xc3\x89", "", "0000000000000000000100000"},
    {"web1", "", "0000000000000000000000000"},
    {"*web1*", "", "0000000000000000000011111"},
    {"*<NM>web1</NM>*", "", "0000000000000000000010111"},
    {"*<nm>WEB1</nm>*", "", "0000000000000000000010111"},
    {"*<NM>web1</NM>", "", "0000000000000000000010110"},
    {"*1</NM>", "", "0000000000000000000010110"},
    {"\\*", "\\", "0000000010000000000000000"},
    {"a\\*", "\\", "0000000001000000000000000"},
    {"*\\**", "\\", "0000000111000000000000000"},
    {"\\\\", "\\", "0000000000100000000000000"},
    {"\\a", "\\", "0110000000000000000000000"},
    {"a\\", "\\", "0000000000000000000000000"},
    {"*\\%*", "\\", "0000000000010001000000000"},
    {"a**", "*", "0000000001000000000000000"},
    {"***", "*", "0000000000000000000000000"},
    {"\xc3\xa9*", "\xc3\xa9", "0000000010000000000000000"},
    {"a\xc3\xa9*b", "\xc3\xa9", "0000000100000000000000000"},
    {"*b*", "b", "0000000011000000000000000"},
};

// An independent matcher: plain recursion over the pattern language.
bool referenceMatch(const std::string &p, size_t i, const std::string &t, size_t j,
                    const std::string &escape) {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (i == p.size()) {
        return j == t.size();
    }
    if (!escape.empty() && p.compare(i, escape.size(), escape) == 0) {
        i += escape.size();
        if (i == p.size()) {
            return false;  // a lone escape at the end matches nothing
        }
        // The escaped character, one UTF-8 sequence, compared byte by byte.
        const unsigned char lead = static_cast<unsigned char>(p[i]);
        const size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
        for (size_t k = 0; k < length && i < p.size(); ++k, ++i, ++j) {
            if (j == t.size() || fold(p[i]) != fold(t[j])) {
                return false;
            }
        }
        return referenceMatch(p, i, t, j, escape);
    }
    if (p[i] == '*') {
        for (size_t k = j; k <= t.size(); ++k) {
            if (referenceMatch(p, i + 1, t, k, escape)) {
                return true;
            }
        }
        return false;
    }
    return j < t.size() && fold(p[i]) == fold(t[j]) && referenceMatch(p, i + 1, t, j + 1, escape);
}

class LikeFunction : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        ASSERT_EQ(zelsim::installLikeFunction(db_), SQLITE_OK);
        exec("CREATE TABLE texts(t TEXT)");
        for (const char *text : kTexts) {
            sqlite3_stmt *insert = prepare("INSERT INTO texts(t) VALUES(?1)");
            sqlite3_bind_text(insert, 1, text, -1, SQLITE_STATIC);
            EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
            sqlite3_finalize(insert);
        }
    }
    void TearDown() override { sqlite3_close(db_); }

    void exec(const char *sql) {
        ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }
    sqlite3_stmt *prepare(const std::string &sql) {
        sqlite3_stmt *stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
            << sql << ": " << sqlite3_errmsg(db_);
        return stmt;
    }
    // One '0' or '1' per row the statement yields, from its first column.
    std::string bits(sqlite3_stmt *stmt) {
        std::string out;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            out += sqlite3_column_int(stmt, 0) ? '1' : '0';
        }
        EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db_);
        sqlite3_finalize(stmt);
        return out;
    }

    sqlite3 *db_ = nullptr;
};

TEST_F(LikeFunction, GivesTheRecordedAnswerForEveryPatternAndText) {
    for (const LikeCase &c : kCases) {
        SCOPED_TRACE(std::string("pattern ") + c.pattern + " escape " + c.escape);
        std::string reference;
        for (const char *text : kTexts) {
            reference += referenceMatch(c.pattern, 0, text, 0, c.escape) ? '1' : '0';
        }
        // The pattern fixed for the statement, as the plug-in's statements have it.
        sqlite3_stmt *fixed =
            prepare(*c.escape ? "SELECT t LIKE ?1 ESCAPE ?2 FROM texts ORDER BY rowid"
                              : "SELECT t LIKE ?1 FROM texts ORDER BY rowid");
        sqlite3_bind_text(fixed, 1, c.pattern, -1, SQLITE_STATIC);
        sqlite3_bind_text(fixed, 2, c.escape, -1, SQLITE_STATIC);
        const std::string answered = bits(fixed);
        EXPECT_EQ(answered, c.matches);
        EXPECT_EQ(answered, reference);
    }
}
TEST_F(LikeFunction, FollowsPatternsAndEscapesThatChangeFromRowToRow) {
    // Every pattern against every text in one statement, the pattern and the
    // escape taken from the rows: a pattern kept from one row must not be
    // used for the next.
    exec("CREATE TABLE patterns(n INTEGER PRIMARY KEY, p TEXT, e TEXT)");
    for (size_t n = 0; n < sizeof kCases / sizeof kCases[0]; ++n) {
        sqlite3_stmt *insert = prepare("INSERT INTO patterns(n, p, e) VALUES(?1, ?2, ?3)");
        sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(n));
        sqlite3_bind_text(insert, 2, kCases[n].pattern, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, kCases[n].escape, -1, SQLITE_STATIC);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_finalize(insert);
    }
    std::string expected;
    for (const LikeCase &c : kCases) {
        expected += c.matches;
    }
    EXPECT_EQ(bits(prepare("SELECT CASE WHEN e = '' THEN t LIKE p ELSE t LIKE p ESCAPE e END "
                           "FROM patterns, texts ORDER BY patterns.n, texts.rowid")),
              expected);
    // One pattern, the escape changing: "a\*" is "a*" literally with '\\', and
    // "a" then any run with an escape that is not in it.
    exec("CREATE TABLE escapes(n INTEGER PRIMARY KEY, e TEXT)");
    exec("INSERT INTO escapes(e) VALUES('\\'), ('#'), ('\\'), ('#')");
    EXPECT_EQ(bits(prepare("SELECT 'a\\x' LIKE 'a\\*' ESCAPE e FROM escapes ORDER BY n")), "0101");
}

TEST_F(LikeFunction, RefusesBadEscapesAndOverlongPatternsAndPassesNull) {
    auto error = [this](const std::string &sql) {
        sqlite3_stmt *stmt = prepare(sql);
        const int rc = sqlite3_step(stmt);
        const std::string message = rc == SQLITE_ERROR ? sqlite3_errmsg(db_) : "no error";
        sqlite3_finalize(stmt);
        return message;
    };
    EXPECT_EQ(error("SELECT 'a' LIKE 'a' ESCAPE 'ab'"),
              "ESCAPE expression must be a single character");
    EXPECT_EQ(error("SELECT 'a' LIKE 'a' ESCAPE ''"),
              "ESCAPE expression must be a single character");
    // One byte that is no UTF-8 character (a cut sequence, a stray byte) is
    // no single character either.
    for (const char *escape : {"x'c3'", "x'ff'", "x'80'", "x'e282'"}) {
        EXPECT_EQ(error(std::string("SELECT 'a' LIKE 'a' ESCAPE CAST(") + escape + " AS TEXT)"),
                  "ESCAPE expression must be a single character")
            << escape;
    }
    EXPECT_EQ(bits(prepare("SELECT 'a\xc3\xa9' LIKE 'a!\xc3\xa9' ESCAPE '!'")), "1");
    EXPECT_EQ(error("SELECT t LIKE printf('%.*c', " +
                    std::to_string(zelsim::kLikePatternLimit + 1) + ", '*') FROM texts"),
              "LIKE pattern is too long");
    EXPECT_EQ(bits(prepare("SELECT coalesce(t LIKE NULL, 1) FROM texts WHERE rowid = 1")), "1");
    EXPECT_EQ(bits(prepare("SELECT coalesce(NULL LIKE '*', 1)")), "1");
    EXPECT_EQ(bits(prepare("SELECT coalesce('a' LIKE 'a' ESCAPE NULL, 1)")), "1");
}

}  // namespace
}  // namespace zelsim_test
