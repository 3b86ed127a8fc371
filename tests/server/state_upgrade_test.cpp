// A state file of the first layout (the node rows in a plain INODESTS) is
// brought to the current one when opened: its online states and its audit
// are kept, and look-ups go through the indexes from then on. A file of the
// current layout made before the index of THRUNODE and NODE gets it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>

#include "engine/site/node_rows.h"
#include "engine/site/site.h"
#include "soap_reader.h"
#include "test_site.h"

namespace zelsim_test {
namespace {

using ::testing::ElementsAre;

// Writes the state file a server of the first layout made from siteJson,
// after db01:DB was stopped by operator.
void writeFirstLayout(const std::string &path, const std::string &siteJson) {
    zelsim::Site site;
    std::string error;
    ASSERT_TRUE(zelsim::parseSite(siteJson, "site", &site, &error)) << error;
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    auto exec = [db](const std::string &sql) {
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sql << ": " << sqlite3_errmsg(db);
    };
    exec(
        "CREATE TABLE INODESTS(NODE TEXT NOT NULL PRIMARY KEY, THRUNODE TEXT NOT NULL, "
        "PRODUCT TEXT NOT NULL, HOSTADDR TEXT NOT NULL, VXONLINE TEXT NOT NULL, VERSION TEXT NOT "
        "NULL, RESERVED TEXT NOT NULL);"
        "CREATE TABLE ZELSIM_STATE(KEY TEXT PRIMARY KEY, VALUE TEXT NOT NULL);"
        "CREATE TABLE AUDIT(ID INTEGER PRIMARY KEY, TIME TEXT NOT NULL, USERNAME TEXT NOT NULL, "
        "TARGETMSN TEXT NOT NULL, NODEID TEXT NOT NULL, PRODUCT TEXT NOT NULL, COMMAND TEXT NOT "
        "NULL, RETVAL INTEGER NOT NULL, RETMSGID TEXT NOT NULL, RETMSGPARM TEXT NOT NULL)");
    sqlite3_stmt *insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO INODESTS VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)", -1,
                                 &insert, nullptr),
              SQLITE_OK);
    for (zelsim::NodeRow row : zelsim::siteNodeRows(site)) {
        if (row.node == "db01:DB") {
            row.vxonline = "N";
        }
        const std::string *values[] = {&row.node,     &row.thrunode, &row.product, &row.hostaddr,
                                       &row.vxonline, &row.version,  &row.reserved};
        for (int i = 0; i < 7; ++i) {
            sqlite3_bind_text(insert, i + 1, values[i]->c_str(), -1, SQLITE_TRANSIENT);
        }
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec("INSERT INTO ZELSIM_STATE VALUES('format', '1'), ('site_nodes', '" +
         site.nodesFingerprint + "')");
    exec(
        "INSERT INTO AUDIT(TIME, USERNAME, TARGETMSN, NODEID, PRODUCT, COMMAND, RETVAL, "
        "RETMSGID, RETMSGPARM) VALUES('2026-01-01T00:00:00.000Z', 'operator', 'db01:DB', "
        "'db01:VQ', 'DB', 'STOP', 0, 'ZCT000I', 'STOP,db01:DB')");
    sqlite3_close(db);
}

std::vector<std::string> nodes(zelsim::Engine &engine, const std::string &statement) {
    const zelsim::SoapReply reply = engine.handle("operator", selectEnvelope(statement));
    EXPECT_EQ(reply.httpStatus, 200) << statement << "\n" << reply.body;
    const auto rows = readRows(reply.body);
    return rows ? columnValues(*rows, "NODE") : std::vector<std::string>{};
}

TEST(StateUpgrade, KeepsTheOnlineStatesAndTheAuditOfAFirstLayoutFile) {
    TempDir dir;
    const std::string siteJson = testSiteJson();
    const std::string sitePath = dir.write("site.json", siteJson);
    const std::string state = dir.file("state.sqlite");
    writeFirstLayout(state, siteJson);

    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening == 0 ? "upgraded" : "opened again");
        std::string error;
        auto engine = zelsim::Engine::open(sitePath, state, &error);
        ASSERT_TRUE(engine) << error;
        EXPECT_THAT(
            nodes(*engine, "SELECT NODE FROM VXSRV.INODESTS WHERE VXONLINE = 'N' ORDER BY NODE"),
            ElementsAre("ARCHIVE", "app02:WQ", "db01:DB", "dbx1:AP"));
        EXPECT_THAT(nodes(*engine,
                          "SELECT NODE FROM VXSRV.INODESTS WHERE HOSTADDR LIKE "
                          "'*&lt;NM&gt;db01&lt;/NM&gt;*' AND PRODUCT = 'DB'"),
                    ElementsAre("db01:DB", "ORDERS", "BILLING", "ARCHIVE"));
        EXPECT_THAT(nodes(*engine, "SELECT NODE FROM VXSRV.INODESTS WHERE THRUNODE = 'db01:DB'"),
                    ElementsAre("ORDERS", "BILLING", "ARCHIVE"));
    }
    const auto audit = readAudit(state);
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].target, "db01:DB");
    EXPECT_EQ(audit[0].command, "STOP");
}

// Whether the state file holds the index.
bool hasIndex(const std::string &path, const std::string &index) {
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *find = nullptr;
    EXPECT_EQ(
        sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_schema WHERE type = 'index' AND name = ?1", -1,
                           &find, nullptr),
        SQLITE_OK);
    sqlite3_bind_text(find, 1, index.c_str(), -1, SQLITE_TRANSIENT);
    const bool found = sqlite3_step(find) == SQLITE_ROW;
    sqlite3_finalize(find);
    sqlite3_close(db);
    return found;
}

TEST(StateUpgrade, AddsTheIndexOfThrunodeAndNodeToAFileMadeWithoutIt) {
    TempDir dir;
    openTestEngine(dir).reset();
    const std::string state = dir.file("state.sqlite");
    ASSERT_TRUE(hasIndex(state, "ZELSIM_NODES_THRUNODE_NODE"));
    // The file as the server made it before the index, with db01:DB stopped.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(state.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "DROP INDEX ZELSIM_NODES_THRUNODE_NODE; UPDATE ZELSIM_NODES SET "
                           "VXONLINE = 'N' WHERE NODE = 'db01:DB'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    ASSERT_FALSE(hasIndex(state, "ZELSIM_NODES_THRUNODE_NODE"));

    std::string error;
    auto engine = zelsim::Engine::open(dir.file("site.json"), state, &error);
    ASSERT_TRUE(engine) << error;
    EXPECT_TRUE(hasIndex(state, "ZELSIM_NODES_THRUNODE_NODE"));
    EXPECT_THAT(nodes(*engine,
                      "SELECT NODE FROM VXSRV.INODESTS WHERE THRUNODE = 'db01:DB' AND NODE &gt;= "
                      "'BILLING' ORDER BY NODE, THRUNODE"),
                ElementsAre("BILLING", "ORDERS"));
    EXPECT_THAT(nodes(*engine,
                      "SELECT NODE FROM VXSRV.INODESTS WHERE VXONLINE = 'N' AND "
                      "NODE &gt; 'app02:WQ' ORDER BY NODE LIMIT 1"),
                ElementsAre("db01:DB"));
}

// A state file is zelsim's own: one whose node rows or audit have other
// columns than zelsim gives them, or that holds triggers or views (which
// would run inside the server's own statements, a command's among them), is
// refused at start and left as it was.
TEST(StateFile, FilesWithTablesOrCodeNotOfZelsimAreRefusedAndLeftAsTheyWere) {
    TempDir dir;
    const std::string sitePath = dir.write("site.json", testSiteJson());
    const char *const changes[] = {
        "ALTER TABLE AUDIT RENAME COLUMN PRODUCT TO KIND",
        // Without ID INTEGER PRIMARY KEY the entries get no id, and no order.
        "DROP TABLE AUDIT; CREATE TABLE AUDIT(ID INT PRIMARY KEY, TIME TEXT NOT NULL, "
        "USERNAME TEXT NOT NULL, TARGETMSN TEXT NOT NULL, NODEID TEXT NOT NULL, PRODUCT TEXT NOT "
        "NULL, COMMAND TEXT NOT NULL, RETVAL INTEGER NOT NULL, RETMSGID TEXT NOT NULL, "
        "RETMSGPARM TEXT NOT NULL)",
        "ALTER TABLE ZELSIM_NODES DROP COLUMN RESERVED",
        // Without KEY as its key, a value could be there twice.
        "CREATE TABLE S2(KEY TEXT, VALUE TEXT NOT NULL); INSERT INTO S2 SELECT * FROM "
        "ZELSIM_STATE; DROP TABLE ZELSIM_STATE; ALTER TABLE S2 RENAME TO ZELSIM_STATE",
        "CREATE TRIGGER FORGET AFTER UPDATE ON ZELSIM_NODES BEGIN DELETE FROM AUDIT; END",
        "CREATE TRIGGER KEEP BEFORE INSERT ON AUDIT BEGIN SELECT 1; END",
        "CREATE VIEW SEEN AS SELECT NODE FROM ZELSIM_NODES",
    };
    int made = 0;
    for (const char *change : changes) {
        SCOPED_TRACE(change);
        const std::string state = dir.file("state-" + std::to_string(++made) + ".sqlite");
        std::string error;
        {
            auto engine = zelsim::Engine::open(sitePath, state, &error);
            ASSERT_TRUE(engine) << error;
            engine->handle("operator",
                           selectEnvelope("SELECT RETVAL FROM ZEL.ZELDPLY WHERE TARGETMSN = "
                                          "'db01:DB' AND NODEID = 'db01:VQ' AND PRODUCT = 'DB' "
                                          "AND COMMAND = 'STOP'"));
        }
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(state.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, change, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);

        EXPECT_EQ(zelsim::Engine::open(sitePath, state, &error), nullptr);
        EXPECT_THAT(error, ::testing::HasSubstr("cannot use state file " + state));
        EXPECT_THAT(error, ::testing::HasSubstr("give --db a new file"));
        if (std::strstr(change, "TABLE AUDIT") == nullptr) {
            const auto audit = readAudit(state);
            ASSERT_EQ(audit.size(), 1u);
            EXPECT_EQ(audit[0].command, "STOP");
        }
    }
}

}  // namespace
}  // namespace zelsim_test
