// Commands through ZEL.ZELDPLY: the state they change, the outcomes they
// answer with, the audit they leave, and the uses of the table that are refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <set>

#include "soap_reader.h"
#include "test_site.h"

namespace zelsim_test {
namespace {

using ::testing::HasSubstr;

// All three columns are kept as text, so a test compares retval with "0" or "19". A default
// Outcome holds three empty strings, which matches no expected retval.
struct Outcome {
    std::string retval, msgId, msgParm;
};

// Each test opens its own engine on its own temporary directory, so states and audit rows start
// afresh and exact audit counts can be asserted.
class DeployCommands : public ::testing::Test {
  protected:
    void SetUp() override { engine_ = openTestEngine(dir_); }

    // Calls the engine directly with a user name, so no connection or login takes part. The
    // default user holds agent-control; tests of missing permission pass "viewer".
    zelsim::SoapReply send(const std::string &statement, const std::string &user = "operator") {
        return engine_->handle(user, selectEnvelope(statement));
    }

    // Sends one deployment and unpacks its single row. A command that fails or is turned down by
    // the command checks still answers with HTTP 200 and tells its result in RETVAL; a fault with
    // status 500 is kept for uses of the table that break its form.
    Outcome run(const std::string &target, const std::string &node, const std::string &product,
                const std::string &command, const std::string &user = "operator") {
        const zelsim::SoapReply reply = send(deployStatement(target, node, product, command), user);
        EXPECT_EQ(reply.httpStatus, 200) << reply.body;
        const auto rows = readRows(reply.body);
        EXPECT_TRUE(rows && rows->size() == 1u) << reply.body;
        // EXPECT only records a failure and goes on, and ASSERT cannot be used in a function that
        // returns a value. This return keeps the indexing below in bounds when the reply is
        // malformed.
        if (!rows || rows->size() != 1u || (*rows)[0].size() != 3u) {
            return {};
        }
        const Row &row = (*rows)[0];
        EXPECT_EQ(row[0].name, "RETVAL");
        EXPECT_EQ(row[1].name, "RETMSGID");
        EXPECT_EQ(row[2].name, "RETMSGPARM");
        return {row[0].value, row[1].value, row[2].value};
    }

    // Asks through an ordinary query, so it sees what a client would see. A missing or repeated
    // node gives "(no row)", which equals neither "Y" nor "N" and so fails either expectation.
    // These lookups leave no audit row, so they can stand between commands without disturbing the
    // counts.
    std::string onlineOf(const std::string &node) {
        const auto rows = readRows(
            send("SELECT VXONLINE FROM VXSRV.INODESTS WHERE NODE='" + pluginValue(node) + "'")
                .body);
        return rows && rows->size() == 1u ? (*rows)[0][0].value : "(no row)";
    }

    std::string audited() const { return dir_.file("state.sqlite"); }

    // Declared before engine_ so that it is destroyed after it: the engine lets go of its state
    // file before the directory goes.
    TempDir dir_;
    std::unique_ptr<zelsim::Engine> engine_;
};

TEST_F(DeployCommands, StartStopAndRestartChangeTheAgentAndAreAudited) {
    EXPECT_EQ(onlineOf("db01:DB"), "Y");
    // STOP comes first because the agent starts online: only then does the START below have a
    // change to show. The message parameter joins command and target with a comma.
    Outcome stop = run("db01:DB", "db01:VQ", "DB", "STOP");
    EXPECT_EQ(stop.retval, "0");
    EXPECT_EQ(stop.msgId, "ZCT000I");
    EXPECT_EQ(stop.msgParm, "STOP,db01:DB");
    EXPECT_EQ(onlineOf("db01:DB"), "N");

    EXPECT_EQ(run("db01:DB", "db01:VQ", "DB", "START").retval, "0");
    EXPECT_EQ(onlineOf("db01:DB"), "Y");

    EXPECT_EQ(run("dbx1:AP", "dbx1:JQ", "AP", "RESTART").retval, "0");
    EXPECT_EQ(onlineOf("dbx1:AP"), "Y");
    // A managed system is a target of its own.
    EXPECT_EQ(run("ARCHIVE", "db01:VQ", "DB", "START").retval, "0");
    EXPECT_EQ(onlineOf("ARCHIVE"), "Y");

    // Four commands give four rows in the order they ran: STOP, START, RESTART, START.
    const auto audit = readAudit(audited());
    ASSERT_EQ(audit.size(), 4u);
    EXPECT_EQ(audit[0].user, "operator");
    EXPECT_EQ(audit[0].target, "db01:DB");
    EXPECT_EQ(audit[0].node, "db01:VQ");
    EXPECT_EQ(audit[0].product, "DB");
    EXPECT_EQ(audit[0].command, "STOP");
    EXPECT_EQ(audit[0].retval, 0);
    EXPECT_EQ(audit[1].command, "START");
    EXPECT_EQ(audit[2].target, "dbx1:AP");
    EXPECT_EQ(audit[2].command, "RESTART");
}

TEST_F(DeployCommands, AnOfflineOsAgentAnswers19NamingItsNode) {
    Outcome outcome = run("app02:AP", "app02:WQ", "AP", "RESTART");
    EXPECT_EQ(outcome.retval, "19");
    EXPECT_EQ(outcome.msgId, "ZCT019E");
    EXPECT_EQ(outcome.msgParm, "app02:WQ");
    // The target's own state stays "Y": what is offline is the operating-system agent the command
    // goes through, and the message names that node. The audit keeps the answered code 19, unlike
    // the -1 of a refused statement.
    EXPECT_EQ(onlineOf("app02:AP"), "Y");
    const auto audit = readAudit(audited());
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].retval, 19);
    EXPECT_EQ(audit[0].msgId, "ZCT019E");
}

struct RefusedCase {
    const char *what;
    const char *target, *node, *product, *command, *user;
    const char *retval, *msgId, *msgParm;
};

// Rows are filled by position, in the order of the struct's fields. In each id the digits are the
// retval padded to three places, as 10 in ZCT010E. The order of the rows matters too, since the
// audit is compared with them by index.
const RefusedCase kRefused[] = {
    {"site-marked restart failure", "web01:HW", "web01:VQ", "HW", "RESTART", "operator", "10",
     "ZCT010E", "RESTART,web01:HW,web01"},
    {"missing target", "web02:HW", "web01:VQ", "HW", "RESTART", "operator", "4", "ZCT004E",
     "web02:HW,HW"},
    {"target with another product", "web01:HW", "web01:VQ", "DB", "RESTART", "operator", "4",
     "ZCT004E", "web01:HW,DB"},
    {"operating-system agent as target", "web01:VQ", "web01:VQ", "VQ", "RESTART", "operator", "5",
     "ZCT005E", "web01:VQ"},
    {"unknown node", "web01:HW", "web09:VQ", "HW", "STOP", "operator", "6", "ZCT006E", "web09:VQ"},
    {"node that is no OS agent", "ORDERS", "db01:DB", "DB", "STOP", "operator", "7", "ZCT007E",
     "db01:DB,DB"},
    {"OS agent of another host", "web01:HW", "db01:VQ", "HW", "STOP", "operator", "8", "ZCT008E",
     "web01:HW,db01:VQ"},
    {"unknown command", "web01:HW", "web01:VQ", "HW", "REBOOT", "operator", "3", "ZCT003E",
     "REBOOT"},
    {"command in lower case", "web01:HW", "web01:VQ", "HW", "stop", "operator", "3", "ZCT003E",
     "stop"},
    {"user without agent-control", "web01:HW", "web01:VQ", "HW", "STOP", "viewer", "2", "ZCT002E",
     "viewer"},
};

TEST_F(DeployCommands, RefusalsAndFailuresAnswerWithAMessageAndChangeNothing) {
    for (const RefusedCase &c : kRefused) {
        SCOPED_TRACE(c.what);
        Outcome outcome = run(c.target, c.node, c.product, c.command, c.user);
        EXPECT_EQ(outcome.retval, c.retval);
        EXPECT_EQ(outcome.msgId, c.msgId);
        EXPECT_EQ(outcome.msgParm, c.msgParm);
    }
    // All cases share one engine, so a single look at the end catches a change made by any of them
    // to these two targets.
    EXPECT_EQ(onlineOf("web01:HW"), "Y");
    EXPECT_EQ(onlineOf("ORDERS"), "Y");
    const auto audit = readAudit(audited());
    // Even the command of the user without agent-control must leave a row. ASSERT ends the test on
    // a different count, which keeps the index into kRefused in range.
    ASSERT_EQ(audit.size(), std::size(kRefused));
    for (size_t i = 0; i < audit.size(); ++i) {
        EXPECT_EQ(std::to_string(audit[i].retval), kRefused[i].retval);
        EXPECT_EQ(audit[i].user, kRefused[i].user);
    }
    // The failure marked for RESTART leaves the other commands working.
    EXPECT_EQ(run("web01:HW", "web01:VQ", "HW", "STOP").retval, "0");
    EXPECT_EQ(onlineOf("web01:HW"), "N");
}

TEST_F(DeployCommands, EveryMessageIdHasAnEntryInTheDeploymentCatalogue) {
    const std::string path = std::string(ZELSIM_SOURCE_ROOT) + "/messages/zel_ctrl_msg.xml";
    xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
    // Without a document there is no root element, and reading its name below would dereference
    // null.
    ASSERT_TRUE(doc) << path;
    std::set<std::string> keys;
    const xmlNode *root = xmlDocGetRootElement(doc);
    EXPECT_STREQ(reinterpret_cast<const char *>(root->name), "catalogue");
    for (const xmlNode *n = root->children; n; n = n->next) {
        // The children of the root also include text nodes for the white space between elements,
        // and comments; only elements can carry a key.
        if (n->type == XML_ELEMENT_NODE) {
            // xmlGetProp returns an allocated copy, or null when the attribute is absent. The set
            // stores its own string, so the copy can be freed at once.
            xmlChar *key = xmlGetProp(n, reinterpret_cast<const xmlChar *>("key"));
            if (key) {
                keys.insert(reinterpret_cast<const char *>(key));
            }
            xmlFree(key);
        }
    }
    xmlFreeDoc(doc);
    // kRefused lists failures only, so success and the offline agent are run here to get their
    // ids. The set merges repeats: ten rows with eight different ids, plus these two, make ten to
    // look up.
    std::set<std::string> answered = {run("db01:DB", "db01:VQ", "DB", "RESTART").msgId,
                                      run("app02:AP", "app02:WQ", "AP", "RESTART").msgId};
    for (const RefusedCase &c : kRefused) {
        answered.insert(c.msgId);
    }
    for (const std::string &id : answered) {
        EXPECT_TRUE(keys.count(id)) << id << " is missing from " << path;
    }
}

TEST_F(DeployCommands, QuotesAndAmpersandsReachTheServerAsLiterals) {
    // The apostrophe would end an SQL literal early and the ampersand would break the XML, so the
    // name comes back whole only if both are escaped on the way in and decoded again.
    const std::string name = "O'Neil&Co:AP";
    Outcome outcome = run(name, "db_1:JQ", "AP", "STOP");
    EXPECT_EQ(outcome.retval, "0");
    EXPECT_EQ(outcome.msgParm, "STOP," + name);
    EXPECT_EQ(onlineOf(name), "N");
    const auto audit = readAudit(audited());
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].target, name);
}

TEST_F(DeployCommands, UsesWithoutFourEqualitiesAreErrorsAndCarryNothingOut) {
    const char *const statements[] = {
        "SELECT RETVAL FROM ZEL.ZELDPLY",
        "SELECT * FROM ZEL.ZELDPLY WHERE TARGETMSN = 'db01:DB' AND NODEID = 'db01:VQ' AND "
        "PRODUCT = 'DB'",
        "SELECT * FROM ZEL.ZELDPLY WHERE TARGETMSN LIKE 'db01:DB' AND NODEID = 'db01:VQ' AND "
        "PRODUCT = 'DB' AND COMMAND = 'STOP'",
        "SELECT * FROM ZEL.ZELDPLY WHERE TARGETMSN = 'db01:DB' AND NODEID = 'db01:VQ' AND "
        "PRODUCT = 'DB' AND (COMMAND = 'STOP' OR COMMAND = 'START')",
        "SELECT * FROM ZEL.ZELDPLY WHERE TARGETMSN IN ('db01:DB', 'dbx1:AP') AND NODEID = "
        "'db01:VQ' AND PRODUCT = 'DB' AND COMMAND = 'STOP'",
        "SELECT * FROM ZEL.ZELDPLY WHERE TARGETMSN = 'db01:DB' AND TARGETMSN = 'x' AND NODEID = "
        "'db01:VQ' AND PRODUCT = 'DB' AND COMMAND = 'STOP'",
        // Two commands in one statement: the first is undone with the second's error.
        "SELECT a.RETVAL FROM ZEL.ZELDPLY a, ZEL.ZELDPLY b WHERE a.TARGETMSN = 'db01:DB' AND "
        "a.NODEID = 'db01:VQ' AND a.PRODUCT = 'DB' AND a.COMMAND = 'STOP' AND b.TARGETMSN = "
        "'ORDERS' AND b.NODEID = 'db01:VQ' AND b.PRODUCT = 'DB' AND b.COMMAND = 'STOP'",
        // One command per row of the node table.
        "SELECT d.RETVAL FROM VXSRV.INODESTS n, ZEL.ZELDPLY d WHERE n.THRUNODE = 'db01:DB' AND "
        "d.TARGETMSN = n.NODE AND d.NODEID = 'db01:VQ' AND d.PRODUCT = 'DB' AND d.COMMAND = "
        "'STOP'",
    };
    for (const char *statement : statements) {
        SCOPED_TRACE(statement);
        const zelsim::SoapReply reply = send(statement);
        EXPECT_EQ(reply.httpStatus, 500);
        const auto fault = faultString(reply.body);
        ASSERT_TRUE(fault) << reply.body;
        EXPECT_THAT(*fault, HasSubstr("ZELDPLY"));
    }
    EXPECT_EQ(onlineOf("db01:DB"), "Y");
    EXPECT_EQ(onlineOf("ORDERS"), "Y");
    // Each is audited as a refusal, and no command as carried out.
    const auto audit = readAudit(audited());
    // One row per statement, not per command: the join that names two commands is audited once.
    ASSERT_EQ(audit.size(), std::size(statements));
    for (const AuditRow &row : audit) {
        EXPECT_EQ(row.retval, -1);
        EXPECT_EQ(row.msgId, "REFUSED");
        EXPECT_THAT(row.msgParm, HasSubstr("ZELDPLY"));
    }
}

TEST_F(DeployCommands, StateAndAuditOutliveTheEngine) {
    EXPECT_EQ(run("db01:DB", "db01:VQ", "DB", "STOP").retval, "0");
    // Closes the first engine before its file is read and opened again, so what is found
    // afterwards comes from disk and not from memory.
    engine_.reset();
    EXPECT_EQ(readAudit(audited()).size(), 1u);

    std::string error;
    engine_ = zelsim::Engine::open(dir_.file("site.json"), audited(), &error);
    ASSERT_TRUE(engine_) << error;
    EXPECT_EQ(onlineOf("db01:DB"), "N");
    EXPECT_EQ(run("db01:DB", "db01:VQ", "DB", "START").retval, "0");
    engine_.reset();
    EXPECT_EQ(readAudit(audited()).size(), 2u);

    // A site with other nodes does not take over the state file.
    std::string other = testSiteJson();
    // The 8 characters are the six letters of ORDERS and its two quotes. If the site had no such
    // name, find would give npos and replace would throw.
    other.replace(other.find("\"ORDERS\""), 8, "\"SALES\"");
    const std::string otherSite = dir_.write("other.json", other);
    EXPECT_FALSE(zelsim::Engine::open(otherSite, audited(), &error));
    EXPECT_THAT(error, HasSubstr("other nodes"));
}

}  // namespace
}  // namespace zelsim_test
