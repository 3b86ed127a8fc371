// Site files: the demo site, and the one-line reasons for files that cannot
// be used.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "soap_reader.h"
#include "test_site.h"

namespace zelsim_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The test site with one piece of text replaced.
std::string changed(const std::string &from, const std::string &to) {
    // Only the first occurrence is replaced, so the order of entries in the test site decides
    // which one a case changes.
    std::string site = testSiteJson();
    const size_t at = site.find(from);
    // If the test site's text changes and from is no longer in it, the case would go on with an
    // unbroken site. This names the text that was not found.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        site.replace(at, from.size(), to);
    }
    return site;
}

// Each case breaks the site in one place and looks for a part of the reason. Reasons with a path
// count from zero: hosts[0].agents[1] is the second agent of the first host.
TEST(SiteFiles, UnusableFilesAreRefusedWithTheReason) {
    struct Case {
        const char *what;
        std::string content;
        const char *reason;
    };
    // Some changes need a second look. BILLING becomes ORDERS, a name the site already has. In the
    // case without users the old list moves to the key "_users", which keeps the JSON valid. The
    // control character is written as a JSON escape, so it is there only after parsing. BILLING as
    // an object shows that a managed system may carry times of its own, and 3601 is one past the
    // limit.
    const Case cases[] = {
        {"not JSON", "{\"hub\": ", "not valid JSON"},
        {"not an object", "[]", "must be an object"},
        {"no hub", changed("\"hub\": \"HUB_test\",", ""), "\"hub\" is missing"},
        {"unknown key", changed("\"hub\"", "\"hubb\""), "unknown key \"hubb\""},
        {"bad hostaddr form", changed("\"hostaddr_form\": \"text\"", "\"hostaddr_form\": \"xml\""),
         "hostaddr_form"},
        {"duplicate node", changed("\"BILLING\"", "\"ORDERS\""), "node \"ORDERS\" appears more"},
        {"bad product code", changed("\"product\": \"DB\"", "\"product\": \"db\""),
         "hosts[0].agents[1].product"},
        {"online not a flag", changed("\"online\": false", "\"online\": \"no\""),
         "must be true or false"},
        {"bad fail command", changed("\"fail\": \"RESTART\"", "\"fail\": \"REBOOT\""),
         "hosts[1].agents[1].fail"},
        {"markers in the address", changed("tcp:10.0.0.6:7100", "tcp:1<NM>x</NM>"), "<NM>"},
        {"bad host name", changed("\"name\": \"db01\"", "\"name\": \"db 01\""), "hosts[0].name"},
        {"not a password hash", changed("\"password_hash\": \"$", "\"password_hash\": \"x$"),
         "zelsim hash-password"},
        {"no users", changed("\"users\": [", "\"users\": [], \"_users\": ["), "at least one user"},
        {"control character", changed("06.30.04", "06.30\\u0001"), "control character"},
        {"negative time",
         changed("\"node\": \"db01:DB\",", "\"node\": \"db01:DB\", \"command_seconds\": -1,"),
         "hosts[0].agents[1].command_seconds"},
        {"time as text",
         changed("\"node\": \"db01:DB\",", "\"node\": \"db01:DB\", \"restart_seconds\": \"2\","),
         "from 0 to 3600"},
        {"time too long",
         changed("\"BILLING\"", "{\"node\": \"BILLING\", \"restart_seconds\": 3601}"),
         "hosts[0].agents[1].manages[1].restart_seconds"},
        {"comes_back not a flag",
         changed("\"node\": \"db01:DB\",", "\"node\": \"db01:DB\", \"comes_back\": 0,"),
         "agents[1].comes_back: must be true or false"},
        {"times on an operating-system agent",
         changed("\"node\": \"db01:VQ\",", "\"node\": \"db01:VQ\", \"restart_seconds\": 1,"),
         "takes no commands"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("bad.json", c.content);
        // New for each case, so that a reason left by the one before cannot satisfy the checks.
        std::string error;
        // A refused file gives no engine, and the reason is in error.
        EXPECT_FALSE(zelsim::Engine::open(path, "", &error));
        // The message has to name the file as well as the fault in it.
        EXPECT_THAT(error, HasSubstr(path));
        EXPECT_THAT(error, HasSubstr(c.reason));
        // The reason must stay on one line, even where it quotes text from the file.
        EXPECT_THAT(error, Not(HasSubstr("\n")));
    }
    std::string error;
    // A file that is not there fails on reading, before any of the checks above can apply.
    EXPECT_FALSE(zelsim::Engine::open(dir.file("missing.json"), "", &error));
    EXPECT_THAT(error, HasSubstr("cannot read site file"));
}

// The site is usable in both calls, so the refusal can only be about the state file.
TEST(SiteFiles, AStateFileThatIsNoStateIsRefused) {
    TempDir dir;
    const std::string site = dir.write("site.json", testSiteJson());
    // The file exists and can be read, but its content is plain text and not an SQLite database.
    const std::string junk = dir.write("junk.sqlite", "this is not a database, just text......");
    std::string error;
    EXPECT_FALSE(zelsim::Engine::open(site, junk, &error));
    EXPECT_THAT(error, HasSubstr("state file " + junk));
    // The directories on the way are missing too: open has to refuse and name the path.
    EXPECT_FALSE(zelsim::Engine::open(site, dir.file("no/such/dir/state.sqlite"), &error));
    EXPECT_THAT(error, HasSubstr("no/such/dir/state.sqlite"));
}

// Holds the example site to the behaviour it is meant to show, so that an edit to the JSON which
// breaks it is noticed here.
TEST(SiteFiles, TheDemoSiteServesItsStory) {
    std::string error;
    // The path starts from the source root, so the test does not depend on the directory it is run
    // from.
    auto engine = zelsim::Engine::open(std::string(ZELSIM_SOURCE_ROOT) + "/examples/demo-site.json",
                                       "", &error);
    ASSERT_TRUE(engine) << error;
    EXPECT_EQ(engine->firstUser(), "operator");
    EXPECT_TRUE(engine->authenticate("operator", "operator-demo"));
    EXPECT_TRUE(engine->authenticate("viewer", "viewer-demo"));
    // The same question for both users: operator may control agents, viewer may only look. The
    // answer is the text "true" or "false", and an optional without a value would equal neither.
    EXPECT_EQ(allowedOf(engine->handle("operator", authorizeEnvelope("agent-control")).body),
              std::optional<std::string>("true"));
    EXPECT_EQ(allowedOf(engine->handle("viewer", authorizeEnvelope("agent-control")).body),
              std::optional<std::string>("false"));

    // Asks as operator. An unreadable reply fails the test and gives an empty list.
    auto rows = [&](const std::string &statement) {
        auto parsed = readRows(engine->handle("operator", selectEnvelope(statement)).body);
        EXPECT_TRUE(parsed) << statement;
        return parsed ? *parsed : std::vector<Row>{};
    };
    EXPECT_EQ(rows("SELECT DISTINCT HOSTADDR FROM VXSRV.INODESTS").size(), 4u);
    EXPECT_THAT(columnValues(rows("SELECT DISTINCT PRODUCT FROM VXSRV.INODESTS WHERE PRODUCT = "
                                  "'WQ' OR PRODUCT = 'VQ' OR PRODUCT = 'JQ'"),
                             "PRODUCT"),
                ::testing::UnorderedElementsAre("WQ", "VQ", "JQ"));
    // A lower bound, so the demo can gain more managed systems without a change here.
    EXPECT_GE(rows("SELECT NODE FROM VXSRV.INODESTS WHERE THRUNODE='db01:DB'").size(), 2u);

    // Sends a RESTART and returns the first cell of its only row. Any other number of rows gives
    // "(no row)", which equals none of the expected codes and shows up plainly in the failure.
    auto outcome = [&](const std::string &target, const std::string &node,
                       const std::string &product) {
        auto parsed = rows(deployStatement(target, node, product, "RESTART"));
        return parsed.size() == 1u ? parsed[0][0].value : "(no row)";
    };
    EXPECT_EQ(outcome("web01:HW", "web01:VQ", "HW"), "10");  // marked to fail restarts
    EXPECT_EQ(outcome("app02:AP", "app02:WQ", "AP"), "19");  // its OS agent is offline
    // Read before the restart below, which could change it: the node is offline first, and
    // restarting it must still answer 0.
    EXPECT_EQ(rows("SELECT VXONLINE FROM VXSRV.INODESTS WHERE NODE='mq01:QM'")[0][0].value, "N");
    EXPECT_EQ(outcome("mq01:QM", "mq01:JQ", "QM"), "0");
}

}  // namespace
}  // namespace zelsim_test
