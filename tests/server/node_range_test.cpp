// Reading the node-status table from a NODE on, in the order of NODE and
// THRUNODE, as zelcli agents pages through it: the rows are those a scan
// gives, in the order asked for; a page reads about its own rows from the
// stored table wherever it starts; and paging gives every row once, in
// order, with each filter of the listing. NODE is unique in a site (the
// stored rows' primary key), so here a page never ends inside one NODE; the
// host's paging over repeated NODE values is tested against a scripted
// server (AgentsListing).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/site/site.h"
#include "engine/state/downtimes.h"
#include "engine/state/site_clock.h"
#include "engine/state/state_store.h"
#include "generated_site.h"
#include "test_site.h"

namespace zelsim_test {
namespace {

using Values = std::vector<std::vector<std::string>>;

const char kColumns[] =
    "SELECT NODE, THRUNODE, PRODUCT, HOSTADDR, VXONLINE, VERSION FROM VXSRV.INODESTS";

// A quoted SQL literal of text.
std::string literal(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    }
    return quoted + "'";
}

// The state of a site on one connection, its statements run as SQLite gets
// them from an envelope, and the stored rows each one reads.
class SiteState {
  public:
    explicit SiteState(const std::string &json) : downtimes_(clock_) {
        std::string error;
        EXPECT_TRUE(zelsim::parseSite(json, "site", &site_, &error)) << error;
        EXPECT_TRUE(store_.open(site_, "", 1, &error, &downtimes_)) << error;
    }

    zelsim::Downtimes &downtimes() { return downtimes_; }

    // The rows of the statement, and in *reads the stored rows it read.
    Values rows(const std::string &sql, unsigned long long *reads = nullptr) {
        zelsim::StoreConnection &connection = store_.connection(0);
        sqlite3_stmt *stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(connection.db(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
            << sql << ": " << sqlite3_errmsg(connection.db());
        const unsigned long long before = connection.nodeReads().rows;
        Values values;
        int step;
        while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
            values.emplace_back();
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const unsigned char *text = sqlite3_column_text(stmt, c);
                values.back().push_back(text ? reinterpret_cast<const char *>(text) : "(null)");
            }
        }
        EXPECT_EQ(step, SQLITE_DONE) << sql << ": " << sqlite3_errmsg(connection.db());
        sqlite3_finalize(stmt);
        if (reads) {
            *reads = connection.nodeReads().rows - before;
        }
        return values;
    }

    size_t storedRows() { return rows(std::string(kColumns)).size(); }

  private:
    zelsim::SiteClock clock_;
    zelsim::Downtimes downtimes_;
    zelsim::Site site_;
    zelsim::StateStore store_;
};

std::string generatedSite(int hosts, int systemsPerAgent) {
    SiteShape shape;
    shape.hosts = hosts;
    shape.systemsPerAgent = systemsPerAgent;
    return generatedSiteJson(shape);
}

// The statement of one page as zelcli agents sends it (after the XML of the
// envelope is read): after the row (node, thruNode) unless first, at most
// limit rows.
std::string pageStatement(const std::string &filter, bool first, const std::string &node,
                          const std::string &thruNode, size_t limit) {
    std::vector<std::string> terms;
    if (!first) {
        terms.push_back("(NODE > " + literal(node) + " OR (NODE = " + literal(node) +
                        " AND THRUNODE > " + literal(thruNode) + "))");
    }
    if (!filter.empty()) {
        terms.push_back(filter);
    }
    if (!first) {
        terms.push_back("NODE >= " + literal(node));
    }
    std::string sql = kColumns;
    for (size_t i = 0; i < terms.size(); ++i) {
        sql += (i == 0 ? " WHERE " : " AND ") + terms[i];
    }
    return sql + " ORDER BY NODE, THRUNODE LIMIT " + std::to_string(limit);
}

// A condition as the table may serve it, and the same condition with
// "+NODE" (or "+THRUNODE"), which it cannot.
struct Condition {
    std::string served;
    std::string scanned;
};

void expectTheRowsOfAScan(SiteState &state, const std::vector<Condition> &conditions) {
    for (const Condition &condition : conditions) {
        const std::string where = std::string(kColumns) + " WHERE ";
        // Each order as the table may give it, and as SQLite sorts: the
        // first two are the table's, the others SQLite's to make.
        const std::pair<const char *, const char *> orders[] = {
            {"NODE", "+NODE"},
            {"NODE, THRUNODE", "+NODE, +THRUNODE"},
            {"NODE DESC", "+NODE DESC"},
            {"NODE, THRUNODE DESC", "+NODE, +THRUNODE DESC"},
            {"THRUNODE, NODE", "+THRUNODE, +NODE"},
            {"NODE COLLATE NOCASE DESC, NODE", "+NODE COLLATE NOCASE DESC, +NODE"},
        };
        for (const auto &[order, sorted] : orders) {
            SCOPED_TRACE(condition.served + " ORDER BY " + order);
            const Values expected = state.rows(where + condition.scanned + " ORDER BY " + sorted);
            EXPECT_EQ(state.rows(where + condition.served + " ORDER BY " + order), expected);
            // A LIMIT stops at the first rows in that order.
            const Values first(expected.begin(),
                               expected.begin() + std::min<size_t>(expected.size(), 7));
            EXPECT_EQ(state.rows(where + condition.served + " ORDER BY " + order + " LIMIT 7"),
                      first);
        }
        SCOPED_TRACE(condition.served);
        Values served = state.rows(where + condition.served);
        Values scanned = state.rows(where + condition.scanned);
        std::sort(served.begin(), served.end());
        std::sort(scanned.begin(), scanned.end());
        EXPECT_EQ(served, scanned);
    }
}

TEST(NodeRanges, GiveTheRowsOfAScanInTheOrderAskedFor) {
    // Names that are prefixes of each other (host1, host10:AP:s1), and names
    // whose order in binary is not their order ignoring case (ORDERS, db01:DB).
    std::vector<Condition> conditions;
    for (const char *bound : {"", "host1", "host1:AP", "host10:AP:s1", "host2~", "HOST", "zzz",
                              "ORDERS", "O'Neil&Co:AP", "db01:DB"}) {
        for (const char *op : {" > ", " >= "}) {
            conditions.push_back({std::string("NODE") + op + literal(bound),
                                  std::string("+NODE") + op + literal(bound)});
        }
    }
    // Bounds the index cannot serve as given: of other types (compared as
    // SQLite converts them for a TEXT column) or in another collation.
    const Condition others[] = {
        {"NODE > 5", "+NODE > '5'"},
        {"NODE >= x'686f737433'", "+NODE >= x'686f737433'"},
        {"NODE > NULL", "+NODE > NULL"},
        {"NODE > 'HOST2' COLLATE NOCASE", "+NODE > 'HOST2' COLLATE NOCASE"},
        {"NODE >= 'db' COLLATE NOCASE", "+NODE >= 'db' COLLATE NOCASE"},
        {"'host3' < NODE", "'host3' < +NODE"},
        {"1", "1"},
    };
    conditions.insert(conditions.end(), std::begin(others), std::end(others));
    for (const char *thruNode : {"host2:AP", "db01:DB", "HUB_gen", "nothing"}) {
        conditions.push_back({"NODE >= 'host2' AND THRUNODE = " + literal(thruNode),
                              "+NODE >= 'host2' AND +THRUNODE = " + literal(thruNode)});
        conditions.push_back(
            {"THRUNODE = " + literal(thruNode), "+THRUNODE = " + literal(thruNode)});
    }
    conditions.push_back(
        {"NODE >= 'host2' AND NODE = 'host3:VQ'", "+NODE >= 'host2' AND +NODE = 'host3:VQ'"});
    conditions.push_back({"NODE > 'host2' AND NODE >= 'host25' AND PRODUCT = 'AP'",
                          "+NODE > 'host2' AND +NODE >= 'host25' AND PRODUCT = 'AP'"});
    for (const std::string &site : {generatedSite(30, 2), testSiteJson()}) {
        SiteState state(site);
        expectTheRowsOfAScan(state, conditions);
        // Grouped and distinct rows, which SQLite may take from rows in order.
        for (const char *select :
             {"SELECT NODE, count(*) FROM VXSRV.INODESTS WHERE %sNODE >= 'host2' GROUP BY NODE",
              "SELECT DISTINCT NODE, THRUNODE FROM VXSRV.INODESTS WHERE %sNODE > 'd'",
              "SELECT DISTINCT NODE FROM VXSRV.INODESTS WHERE %sNODE > 'd' ORDER BY NODE",
              "SELECT THRUNODE, min(NODE) FROM VXSRV.INODESTS WHERE %sNODE > 'd' GROUP BY "
              "THRUNODE ORDER BY 1"}) {
            auto with = [select](const char *prefix) {
                std::string sql = select;
                return sql.replace(sql.find("%s"), 2, prefix);
            };
            SCOPED_TRACE(with(""));
            Values served = state.rows(with(""));
            Values scanned = state.rows(with("+"));
            EXPECT_FALSE(scanned.empty());
            std::sort(served.begin(), served.end());
            std::sort(scanned.begin(), scanned.end());
            EXPECT_EQ(served, scanned);
        }
    }
}

TEST(NodeRanges, APageReadsItsOwnRowsOfTheTableWhereverItStarts) {
    SiteState state(generatedSite(10000, 1));
    const size_t total = state.storedRows();
    ASSERT_EQ(total, 30000u);
    const Values all = state.rows(std::string(kColumns) + " ORDER BY +NODE, +THRUNODE");
    const size_t page = 2000;
    for (const size_t after : {size_t{0}, size_t{1}, total / 2, total - page - 1, total - 10}) {
        SCOPED_TRACE("after row " + std::to_string(after));
        const bool first = after == 0;
        const auto &start = all[first ? 0 : after - 1];
        unsigned long long reads = 0;
        const Values rows = state.rows(pageStatement("", first, start[0], start[1], page), &reads);
        const auto end = all.begin() + static_cast<long>(std::min(after + page, total));
        EXPECT_TRUE(rows == Values(all.begin() + static_cast<long>(after), end));
        // The page's rows, and the row it starts after.
        EXPECT_EQ(reads, rows.size() + (first ? 0 : 1));
    }
    // A filter reads the rows from the start to the page's last row: the
    // page's own and those between them that it leaves out.
    unsigned long long reads = 0;
    const Values agents =
        state.rows(pageStatement("PRODUCT = 'AP'", false, all[99][0], all[99][1], page), &reads);
    ASSERT_EQ(agents.size(), page);
    size_t between = 0;
    for (size_t i = 99; i < total && all[i][0] <= agents.back()[0]; ++i) {
        ++between;
    }
    EXPECT_EQ(reads, between);
}

// The rows the listing gets for a filter by paging through the table, and
// the stored rows it read to get them.
struct Listing {
    Values rows;
    unsigned long long reads = 0;
    size_t pages = 0;
};

Listing listByPages(SiteState &state, const std::string &filter, size_t page) {
    Listing listing;
    bool first = true;
    std::string node;
    std::string thruNode;
    for (;;) {
        unsigned long long reads = 0;
        const Values rows = state.rows(pageStatement(filter, first, node, thruNode, page), &reads);
        listing.reads += reads;
        ++listing.pages;
        listing.rows.insert(listing.rows.end(), rows.begin(), rows.end());
        if (rows.size() < page || listing.pages > 100000) {
            return listing;
        }
        first = false;
        node = rows.back()[0];
        thruNode = rows.back()[1];
    }
}

TEST(NodeRanges, PagesGiveEveryRowOnceInOrderWithEachFilter) {
    SiteState state(generatedSite(300, 2));
    const size_t total = state.storedRows();
    // A restarting agent is offline while it is held, whatever its stored row says.
    state.downtimes().holdOffline("host17:AP", zelsim::SiteClock::TimePoint::max());
    struct Case {
        std::string filter;
        std::string scanned;  // the same condition, which no index serves
        size_t readsAtMost;   // over the whole listing
    };
    const std::vector<Case> cases = {
        {"", "", total + total / 7 + 1},
        {"upper(PRODUCT) IN ('AP', 'VQ')", "upper(PRODUCT) IN ('AP', 'VQ')", total + total / 7 + 1},
        {"NODE LIKE 'host1*'", "+NODE LIKE 'host1*'", total + total / 7 + 1},
        {"VXONLINE <> 'Y'", "VXONLINE <> 'Y'", total + 1},
        {"HOSTADDR LIKE '*<NM>host17</NM>*'", "+HOSTADDR LIKE '*<NM>host17</NM>*'", 20},
        {"THRUNODE = 'host17:AP'", "+THRUNODE = 'host17:AP'", 10},
        // The agents, all reached through the hub: one agent's systems in order.
        {"THRUNODE = 'HUB_gen' AND upper(PRODUCT) IN ('VQ')",
         "+THRUNODE = 'HUB_gen' AND upper(PRODUCT) IN ('VQ')", 600 + 600 / 7 + 1},
    };
    for (const Case &c : cases) {
        const std::string where = c.scanned.empty() ? "" : " WHERE " + c.scanned;
        const Values expected =
            state.rows(std::string(kColumns) + where + " ORDER BY +NODE, +THRUNODE");
        ASSERT_FALSE(expected.empty()) << c.filter;
        for (const size_t page : {size_t{1}, size_t{7}, size_t{2000}}) {
            SCOPED_TRACE(c.filter + ", pages of " + std::to_string(page));
            const Listing listing = listByPages(state, c.filter, page);
            EXPECT_TRUE(listing.rows == expected)
                << listing.rows.size() << " rows where " << expected.size() << " were expected";
            if (page > 1) {
                EXPECT_LE(listing.reads, c.readsAtMost);
            }
        }
    }
    const Values offline = listByPages(state, "VXONLINE <> 'Y'", 7).rows;
    ASSERT_EQ(offline.size(), 1u);
    EXPECT_EQ(offline[0][0], "host17:AP");
}

}  // namespace
}  // namespace zelsim_test
