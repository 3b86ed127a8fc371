// Look-ups of the node-status table at fleet scale: the plug-in's statements
// by host address, THRUNODE and NODE give the same rows whether the server
// answers them through its indexes or by reading every row, answer agents
// with more systems than the old row limit, and cost the same at 10,000 hosts
// as at 1,000, as do the pages of zelcli agents.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include "engine/state/agent_commands.h"
#include "engine/state/state_store.h"
#include "engine/statements/statement_guard.h"
#include "generated_site.h"
#include "soap_reader.h"
#include "test_site.h"

namespace zelsim_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using Values = std::vector<std::vector<std::string>>;

const char kAllColumns[] =
    "SELECT NODE, THRUNODE, PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED FROM VXSRV.INODESTS ";

std::unique_ptr<zelsim::Engine> openSite(const TempDir &dir, const std::string &json) {
    std::string error;
    auto engine = zelsim::Engine::open(dir.write("site.json", json), "", &error);
    EXPECT_TRUE(engine) << error;
    return engine;
}

// The cell values of every row, in answer order; a fault fails the test.
Values answer(zelsim::Engine &engine, const std::string &statementAsSent) {
    const zelsim::SoapReply reply = engine.handle("viewer", selectEnvelope(statementAsSent));
    EXPECT_EQ(reply.httpStatus, 200) << statementAsSent << "\n" << reply.body.substr(0, 2000);
    Values values;
    if (auto rows = readRows(reply.body)) {
        for (const Row &row : *rows) {
            values.emplace_back();
            for (const Cell &cell : row) {
                values.back().push_back(cell.value);
            }
        }
    }
    return values;
}

std::vector<std::string> firstColumn(const Values &values) {
    std::vector<std::string> column;
    for (const auto &row : values) {
        column.push_back(row.at(0));
    }
    return column;
}

// The plug-in's host-address condition for a host name (in raw form).
std::string hostCondition(const std::string &column, const std::string &host) {
    return column + " LIKE '*&lt;NM&gt;" + pluginValue(host) + "&lt;/NM&gt;*'";
}

const char kOsProducts[] = " AND (PRODUCT = 'WQ' OR PRODUCT = 'VQ' OR PRODUCT = 'JQ')";

// Hosts whose names are prefixes and case variants of each other, a name with
// '.', '-' and '_', a node name that needs escaping, and two addresses that
// are not plain: one carries a lower-case marker pair naming web1 (which the
// server's LIKE matches, letters being compared regardless of case) and one
// carries angle brackets.
std::string mixedSiteJson() {
    auto host = [](const std::string &name, const std::string &address, const std::string &apNode,
                   const std::string &managed) {
        return "{\"name\": \"" + name + "\", \"address\": \"" + address +
               "\", \"agents\": [{\"product\": \"VQ\", \"node\": \"" + name +
               ":VQ\", \"online\": true, \"version\": \"06.30.04\"}, {\"product\": \"AP\", "
               "\"node\": \"" +
               apNode + "\", \"online\": false, \"version\": \"05.02.00\", \"manages\": [" +
               managed + "]}]}";
    };
    return "{\"hub\": \"HUB_mixed\", \"hosts\": [" +
           host("web1", "tcp:10.0.0.1:7100", "web1:AP", "\"web1:AP:s1\", \"web1:AP:s2\"") + ", " +
           host("web10", "tcp:10.0.0.10:7100", "O'Neil&Co:AP", "\"O'Neil&Co:AP:s1\"") + ", " +
           host("Web100", "tcp:10.0.0.100:7100", "Web100:AP", "") + ", " +
           host("a.b-c_d", "tcp:10.0.0.2:7100", "a.b-c_d:AP", "\"a.b-c_d:AP:s1\"") + ", " +
           host("odd", "tcp:10.0.0.3:7100/<nm>web1</nm>", "odd:AP", "\"odd:AP:s1\"") + ", " +
           host("angle", "tcp:<10.0.0.4>:7100", "angle:AP", "") +
           "], \"users\": [{\"name\": \"viewer\", \"password_hash\": \"" +
           quickHash(kViewerPassword) + "\", \"permissions\": []}]}";
}

TEST(NodeLookups, GiveTheSameRowsThroughTheIndexesAsByReadingEveryRow) {
    TempDir dir;
    auto engine = openSite(dir, mixedSiteJson());
    ASSERT_TRUE(engine);

    // Each condition is sent as the plug-in sends it and once with its column
    // written as "+COLUMN", which no index can serve.
    std::vector<std::pair<std::string, std::string>> conditions;
    const char *const hosts[] = {"web1",      "WEB1", "web10", "Web100",    "web100",   "web",
                                 "eb1",       "",     "odd",   "a.b-c_d",   "a.b-c%d",  "a_b-c.d",
                                 "O'Neil&Co", "*",    "web*",  "web1</NM>", "<NM>web1", "angle"};
    for (const char *name : hosts) {
        for (const char *products : {"", kOsProducts, " AND PRODUCT = 'AP'"}) {
            conditions.emplace_back(hostCondition("HOSTADDR", name) + products,
                                    hostCondition("+HOSTADDR", name) + products);
        }
    }
    // Marker case, and patterns of other shapes.
    for (const char *pattern :
         {"*&lt;nm&gt;web1&lt;/Nm&gt;*", "*web1*", "*&lt;NM&gt;web1&lt;/NM&gt;",
          "tcp:*&lt;NM&gt;web1&lt;/NM&gt;*", "**&lt;NM&gt;web1&lt;/NM&gt;**", "*&lt;NM&gt;*",
          "*&lt;NM&gt;web1&lt;/NM&gt;*&lt;NM&gt;web1&lt;/NM&gt;*", "*"}) {
        conditions.emplace_back(std::string("HOSTADDR LIKE '") + pattern + "'",
                                std::string("+HOSTADDR LIKE '") + pattern + "'");
    }
    for (const char *node :
         {"web1:AP", "WEB1:AP", "web10:AP", "O'Neil&Co:AP", "HUB_mixed", "odd:AP", "nothing", ""}) {
        for (const char *column : {"THRUNODE", "NODE"}) {
            const std::string value = "'" + pluginValue(node) + "'";
            conditions.emplace_back(std::string(column) + "=" + value,
                                    std::string("+") + column + "=" + value);
        }
    }
    for (const auto &[indexed, scanned] : conditions) {
        SCOPED_TRACE(indexed);
        EXPECT_EQ(answer(*engine, kAllColumns + ("WHERE " + indexed)),
                  answer(*engine, kAllColumns + ("WHERE " + scanned)));
    }

    // Conditions joined by OR may be served by an index each; the rows are
    // the same, their order is not promised.
    auto ored = [](const std::string &plus) {
        const std::string web1 = hostCondition(plus + "HOSTADDR", "web1");
        return std::vector<std::string>{
            web1 + " OR " + hostCondition(plus + "HOSTADDR", "WEB10"),
            web1 + " OR " + plus + "THRUNODE = 'a.b-c_d:AP'",
            plus + "NODE = 'odd:AP' OR " + plus + "THRUNODE = 'web1:AP' OR " + web1,
            plus + "NODE = 'web1:VQ' OR +NODE = 'web10:VQ'",
        };
    };
    const auto indexedOr = ored("");
    const auto scannedOr = ored("+");
    for (size_t i = 0; i < indexedOr.size(); ++i) {
        SCOPED_TRACE(indexedOr[i]);
        Values indexed = answer(*engine, kAllColumns + ("WHERE " + indexedOr[i]));
        Values scanned = answer(*engine, kAllColumns + ("WHERE " + scannedOr[i]));
        EXPECT_FALSE(indexed.empty());
        std::sort(indexed.begin(), indexed.end());
        std::sort(scanned.begin(), scanned.end());
        EXPECT_EQ(indexed, scanned);
    }

    // What the look-ups find: a host's own rows and the row whose address
    // names it in lower-case markers; never a host whose name merely starts
    // with it.
    EXPECT_THAT(firstColumn(answer(*engine, "SELECT NODE FROM VXSRV.INODESTS WHERE " +
                                                hostCondition("HOSTADDR", "WEB1") + kOsProducts)),
                ElementsAre("web1:VQ", "odd:VQ"));
    EXPECT_THAT(firstColumn(answer(*engine, "SELECT NODE FROM VXSRV.INODESTS WHERE " +
                                                hostCondition("HOSTADDR", "web10"))),
                ElementsAre("web10:VQ", "O'Neil&Co:AP", "O'Neil&Co:AP:s1"));
    EXPECT_THAT(firstColumn(answer(
                    *engine, "SELECT NODE FROM VXSRV.INODESTS WHERE THRUNODE='O''Neil&amp;Co:AP'")),
                ElementsAre("O'Neil&Co:AP:s1"));
}

TEST(NodeLookups, LeaveClientsNoWayToTheStoredRowsButThroughTheTable) {
    TempDir dir;
    auto engine = openTestEngine(dir);
    ASSERT_TRUE(engine);
    for (const char *statement :
         {"SELECT * FROM VXSRV.ZELSIM_NODES", "SELECT HOSTKEY FROM VXSRV.ZELSIM_NODES",
          "SELECT n.NODE FROM VXSRV.INODESTS n JOIN VXSRV.ZELSIM_NODES s ON s.NODE = n.NODE",
          "UPDATE VXSRV.ZELSIM_NODES SET VXONLINE = 'N'",
          "UPDATE VXSRV.INODESTS SET VXONLINE = 'N'", "DELETE FROM VXSRV.INODESTS",
          "DROP TABLE VXSRV.INODESTS"}) {
        SCOPED_TRACE(statement);
        const zelsim::SoapReply reply = engine->handle("operator", selectEnvelope(statement));
        EXPECT_EQ(reply.httpStatus, 500);
        EXPECT_TRUE(faultString(reply.body)) << reply.body;
    }
    EXPECT_THAT(
        firstColumn(answer(*engine, "SELECT VXONLINE FROM VXSRV.INODESTS WHERE NODE='db01:DB'")),
        ElementsAre("Y"));
}

TEST(NodeLookups, RefuseAStateFileWhoseNodeTableIsNotTheServers) {
    TempDir dir;
    openTestEngine(dir).reset();
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("state.sqlite").c_str(), &db), SQLITE_OK);
    // INODESTS made a table of some other module.
    EXPECT_EQ(sqlite3_exec(db,
                           "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = 'CREATE "
                           "VIRTUAL TABLE INODESTS USING other_module' WHERE name = 'INODESTS'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    std::string error;
    EXPECT_FALSE(zelsim::Engine::open(dir.file("site.json"), dir.file("state.sqlite"), &error));
    EXPECT_THAT(error, HasSubstr("INODESTS was not made by zelsim"));
}

// The plug-in's look-ups on a generated site of `hosts` hosts.
void expectPlugInLookupsAnswered(int hosts) {
    SCOPED_TRACE(std::to_string(hosts) + " hosts");
    TempDir dir;
    SiteShape shape;
    shape.hosts = hosts;
    shape.systemsPerAgent = 2;
    auto engine = openSite(dir, generatedSiteJson(shape));
    ASSERT_TRUE(engine);
    for (int i : {1, 10, hosts / 2 + 1, hosts}) {
        const std::string host = "host" + std::to_string(i);
        SCOPED_TRACE(host);
        EXPECT_THAT(firstColumn(answer(*engine, "SELECT NODE FROM VXSRV.INODESTS WHERE " +
                                                    hostCondition("HOSTADDR", host) + kOsProducts)),
                    ElementsAre(host + ":VQ"));
        EXPECT_THAT(answer(*engine, "SELECT NODE, VXONLINE, VERSION FROM VXSRV.INODESTS WHERE " +
                                        hostCondition("HOSTADDR", host) + " AND PRODUCT = 'AP'"),
                    ElementsAre(ElementsAre(host + ":AP", "Y", "05.02.00"),
                                ElementsAre(host + ":AP:s1", "Y", "05.02.00"),
                                ElementsAre(host + ":AP:s2", "Y", "05.02.00")));
        EXPECT_THAT(firstColumn(answer(*engine, "SELECT NODE FROM VXSRV.INODESTS WHERE THRUNODE='" +
                                                    host + ":AP'")),
                    ElementsAre(host + ":AP:s1", host + ":AP:s2"));
        EXPECT_THAT(answer(*engine, "SELECT HOSTADDR FROM VXSRV.INODESTS WHERE NODE='" + host +
                                        ":VQ'" + kOsProducts),
                    ElementsAre(ElementsAre(testing::EndsWith("<NM>" + host + "</NM>"))));
    }
}

TEST(NodeLookups, AnswerThePlugInsLookUpsOnSitesOfTenThousandHosts) {
    expectPlugInLookupsAnswered(1000);
    expectPlugInLookupsAnswered(10000);
}

TEST(NodeLookups, ListAllSystemsOfAnAgentManagingMoreThanTenThousand) {
    TempDir dir;
    SiteShape shape;
    shape.hosts = 10;
    shape.bigAgentSystems = 12000;
    auto engine = openSite(dir, generatedSiteJson(shape));
    ASSERT_TRUE(engine);
    std::vector<std::string> expected;
    for (int s = 1; s <= shape.bigAgentSystems; ++s) {
        expected.push_back("big:AP:s" + std::to_string(s));
    }
    const auto listed =
        firstColumn(answer(*engine, "SELECT NODE FROM VXSRV.INODESTS WHERE THRUNODE='big:AP'"));
    ASSERT_EQ(listed.size(), expected.size());
    EXPECT_TRUE(listed == expected);
}

// Virtual-machine instructions SQLite runs for one statement, counted over
// every statement it leads to (whatever serves the table).
class WorkCounter {
  public:
    explicit WorkCounter(const SiteShape &shape) {
        std::string error;
        EXPECT_TRUE(zelsim::parseSite(generatedSiteJson(shape), "generated", &site_, &error))
            << error;
        store_ = std::make_unique<zelsim::StateStore>();
        EXPECT_TRUE(store_->open(site_, "", 1, &error)) << error;
    }
    ~WorkCounter() { store_.reset(); }

    // Instructions for the statement (as SQLite gets it from the envelope).
    long work(const std::string &sql) {
        sqlite3 *db = store_->connection(0).db();
        sqlite3_stmt *stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
            << sql << ": " << sqlite3_errmsg(db);
        long count = 0;
        sqlite3_progress_handler(
            db, 1,
            [](void *arg) {
                ++*static_cast<long *>(arg);
                return 0;
            },
            &count);
        int rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            ++rows;
        }
        sqlite3_progress_handler(db, 0, nullptr, nullptr);
        EXPECT_GT(rows, 0) << sql;
        sqlite3_finalize(stmt);
        return count;
    }

  private:
    zelsim::Site site_;
    std::unique_ptr<zelsim::StateStore> store_;
};

TEST(NodeLookups, CostNoMoreAtTenThousandHostsThanAtOneThousand) {
    SiteShape small;
    small.hosts = 1000;
    SiteShape large = small;
    large.hosts = 10000;
    WorkCounter smallSite(small);
    WorkCounter largeSite(large);
    const char *const statements[] = {
        "SELECT NODE FROM VXSRV.INODESTS WHERE HOSTADDR LIKE '*<NM>host7</NM>*' AND "
        "(PRODUCT = 'WQ' OR PRODUCT = 'VQ' OR PRODUCT = 'JQ')",
        "SELECT NODE, VXONLINE, VERSION FROM VXSRV.INODESTS WHERE HOSTADDR LIKE "
        "'*<NM>host7</NM>*' AND PRODUCT = 'AP'",
        "SELECT NODE FROM VXSRV.INODESTS WHERE THRUNODE='host7:AP'",
        "SELECT HOSTADDR FROM VXSRV.INODESTS WHERE NODE='host7:VQ' AND (PRODUCT = 'WQ' OR "
        "PRODUCT = 'VQ' OR PRODUCT = 'JQ')",
        // Pages of zelcli agents: the first, one after host7:AP, and both of
        // the agents reached through the hub.
        "SELECT NODE, THRUNODE FROM VXSRV.INODESTS ORDER BY NODE, THRUNODE LIMIT 200",
        "SELECT NODE, THRUNODE FROM VXSRV.INODESTS WHERE (NODE > 'host7:AP' OR (NODE = "
        "'host7:AP' AND THRUNODE > 'HUB_gen')) AND NODE >= 'host7:AP' ORDER BY NODE, THRUNODE "
        "LIMIT 200",
        "SELECT NODE FROM VXSRV.INODESTS WHERE THRUNODE = 'HUB_gen' ORDER BY NODE, THRUNODE "
        "LIMIT 200",
        "SELECT NODE FROM VXSRV.INODESTS WHERE (NODE > 'host7:AP' OR (NODE = 'host7:AP' AND "
        "THRUNODE > 'HUB_gen')) AND THRUNODE = 'HUB_gen' AND NODE >= 'host7:AP' ORDER BY NODE, "
        "THRUNODE LIMIT 200",
    };
    for (const char *sql : statements) {
        SCOPED_TRACE(sql);
        const long atSmall = smallSite.work(sql);
        const long atLarge = largeSite.work(sql);
        // A scan does ten times the work on the larger site; an index the same.
        EXPECT_LT(atLarge, 2 * atSmall + 100) << "at 1,000 hosts " << atSmall;
    }
}

}  // namespace
}  // namespace zelsim_test
