// Statements of different requests run side by side: a look-up or a
// deployment sent while another user's long statement runs is answered while
// that statement still runs, and commands stay exactly once under many
// clients, in memory as in a state file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "child_process.h"
#include "engine/fault_points.h"
#include "soap_reader.h"
#include "test_site.h"

namespace zelsim_test {
namespace {

using ::testing::HasSubstr;

// A value of 1,000,000 bytes of 'a' made from a short statement.
const std::string kMegabyte =
    "replace(replace(replace(replace(replace(replace('xxxxxxxxxx','x','aaaaaaaaaa'),'a',"
    "'aaaaaaaaaa'),'a','aaaaaaaaaa'),'a','aaaaaaaaaa'),'a','aaaaaaaaaa'),'a','a')";

// The 4,096-byte pattern against 1 MiB values: it runs to its deadline.
const std::string kLongStatement = "SELECT NODE FROM VXSRV.INODESTS WHERE (" + kMegabyte +
                                   " || NODE) LIKE '*' || substr(" + kMegabyte +
                                   ", 1, 4094) || 'b'";

// Long enough that the requests sent meanwhile end first on any machine;
// the long statement is stopped at it.
constexpr std::chrono::milliseconds kLongDeadline{4000};

// Set once one of the server's SQL functions runs: the long statement, which
// calls replace() first thing, is then under way on its connection.
std::atomic<bool> functionRan{false};
void noteFunctionRan(zelsim::FaultPoint point) {
    if (point == zelsim::FaultPoint::Function) {
        functionRan = true;
    }
}

struct Mode {
    const char *name;
    const char *dbName;  // empty: in memory
};

class ConcurrentStatements : public ::testing::TestWithParam<Mode> {
  protected:
    void TearDown() override { zelsim::setFaultHook(nullptr); }

    void open(std::chrono::milliseconds deadline) {
        const std::string site = dir_.write("site.json", testSiteJson());
        zelsim::EngineLimits limits;
        limits.statementTime = deadline;
        std::string error;
        engine_ = zelsim::Engine::open(site, db(), limits, &error);
        ASSERT_TRUE(engine_) << error;
    }

    std::string db() const {
        return *GetParam().dbName ? dir_.file(GetParam().dbName) : std::string();
    }

    // The rows of a statement's answer; a failed answer fails the test.
    std::vector<Row> rows(const std::string &user, const std::string &statement) {
        const zelsim::SoapReply reply = engine_->handle(user, selectEnvelope(statement));
        EXPECT_EQ(reply.httpStatus, 200) << reply.body.substr(0, 300);
        return readRows(reply.body).value_or(std::vector<Row>{});
    }

    std::string online(const std::string &node) {
        const auto found =
            rows("viewer", "SELECT VXONLINE FROM VXSRV.INODESTS WHERE NODE = '" + node + "'");
        return found.size() == 1 ? found[0][0].value : "(no single row)";
    }

    TempDir dir_;
    std::unique_ptr<zelsim::Engine> engine_;
};

TEST_P(ConcurrentStatements, RequestsSentDuringALongStatementAreAnsweredBeforeItEnds) {
    open(kLongDeadline);
    functionRan = false;
    zelsim::setFaultHook(noteFunctionRan);
    std::atomic<bool> longEnded{false};
    std::thread longOne([&] {
        const zelsim::SoapReply reply = engine_->handle("viewer", selectEnvelope(kLongStatement));
        longEnded = true;
        EXPECT_EQ(reply.httpStatus, 500);
        EXPECT_THAT(faultString(reply.body).value_or(reply.body), HasSubstr("too long"));
    });
    ASSERT_TRUE(waitUntil([] { return functionRan.load(); }));
    zelsim::setFaultHook(nullptr);

    const auto found = rows("operator", "SELECT NODE FROM VXSRV.INODESTS WHERE NODE = 'ORDERS'");
    EXPECT_EQ(columnValues(found, "NODE"), std::vector<std::string>{"ORDERS"});
    EXPECT_FALSE(longEnded) << "the look-up waited for the long statement";

    const auto done = rows("operator", deployStatement("db01:DB", "db01:VQ", "DB", "STOP"));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0][0].value, "0");
    EXPECT_EQ(online("db01:DB"), "N");
    EXPECT_FALSE(longEnded) << "the deployment waited for the long statement";

    longOne.join();
    EXPECT_EQ(online("db01:DB"), "N");
    if (!db().empty()) {
        const auto audit = readAudit(db());
        ASSERT_EQ(audit.size(), 1u);
        EXPECT_EQ(audit[0].command, "STOP");
        EXPECT_EQ(audit[0].retval, 0);
    }
}

TEST_P(ConcurrentStatements, ManyClientsLoseAndDoubleNoCommand) {
    open(std::chrono::milliseconds(60000));
    constexpr int kClients = 8;
    constexpr int kCommands = 25;
    const char *const targets[][3] = {
        {"db01:DB", "db01:VQ", "DB"},
        {"ORDERS", "db01:VQ", "DB"},
        {"dbx1:AP", "dbx1:JQ", "AP"},
        {"O'Neil&Co:AP", "db_1:JQ", "AP"},
    };
    std::atomic<int> carriedOut{0};
    std::atomic<int> lookedUp{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < kCommands; ++i) {
                const auto &target = targets[(c + i) % std::size(targets)];
                // Half the clients alternate stops and starts, so that the
                // checks read what another client's command just wrote.
                const char *command = c % 2 ? (i % 2 ? "START" : "STOP") : "RESTART";
                const auto outcome =
                    rows("operator", deployStatement(target[0], target[1], target[2], command));
                if (outcome.size() == 1 && outcome[0][0].value == "0") {
                    ++carriedOut;
                }
                if (rows("viewer", "SELECT NODE FROM VXSRV.INODESTS WHERE THRUNODE = 'db01:DB'")
                        .size() == 3) {
                    ++lookedUp;
                }
            }
        });
    }
    for (std::thread &client : clients) {
        client.join();
    }
    EXPECT_EQ(carriedOut.load(), kClients * kCommands);
    EXPECT_EQ(lookedUp.load(), kClients * kCommands);
    if (!db().empty()) {
        const auto audit = readAudit(db());
        EXPECT_EQ(audit.size(), static_cast<size_t>(kClients * kCommands));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ConcurrentStatements,
                         ::testing::Values(Mode{"InMemory", ""}, Mode{"StateFile", "state.sqlite"}),
                         [](const auto &info) { return std::string(info.param.name); });

// TMPDIR set for a scope, as it was after.
class TmpdirFor {
  public:
    explicit TmpdirFor(const std::string &path) {
        const char *previous = std::getenv("TMPDIR");
        had_ = previous != nullptr;
        previous_ = had_ ? previous : "";
        setenv("TMPDIR", path.c_str(), 1);
    }
    ~TmpdirFor() { had_ ? setenv("TMPDIR", previous_.c_str(), 1) : unsetenv("TMPDIR"); }
    TmpdirFor(const TmpdirFor &) = delete;
    TmpdirFor &operator=(const TmpdirFor &) = delete;

  private:
    bool had_;
    std::string previous_;
};

void expectADeploymentServed(zelsim::Engine &engine) {
    const zelsim::SoapReply done = engine.handle(
        "operator", selectEnvelope(deployStatement("db01:DB", "db01:VQ", "DB", "STOP")));
    const auto outcome = readRows(done.body);
    ASSERT_TRUE(outcome) << done.body;
    EXPECT_EQ(columnValues(*outcome, "RETVAL"), std::vector<std::string>{"0"});
    const zelsim::SoapReply read = engine.handle(
        "viewer", selectEnvelope("SELECT VXONLINE FROM VXSRV.INODESTS WHERE NODE = 'db01:DB'"));
    const auto found = readRows(read.body);
    ASSERT_TRUE(found) << read.body;
    EXPECT_EQ(columnValues(*found, "VXONLINE"), std::vector<std::string>{"N"});
}

// The state file alone holds the state once the engine is closed, and the
// in-memory state leaves nothing behind.
TEST(ConcurrentStatementsFiles, TheStateFileIsWholeAfterCloseAndMemoryLeavesNothing) {
    TempDir dir;
    const std::string site = dir.write("site.json", testSiteJson());
    std::string error;
    auto engine = zelsim::Engine::open(site, dir.file("state.sqlite"), &error);
    ASSERT_TRUE(engine) << error;
    expectADeploymentServed(*engine);
    // Read from outside while the server runs, as `zelsim audit` does.
    EXPECT_EQ(readAudit(dir.file("state.sqlite")).size(), 1u);
    engine.reset();
    for (const char *left : {"state.sqlite-wal", "state.sqlite-shm", "state.sqlite-journal"}) {
        EXPECT_FALSE(std::filesystem::exists(dir.file(left))) << left;
    }
    std::filesystem::copy_file(dir.file("state.sqlite"), dir.file("copy.sqlite"));
    engine = zelsim::Engine::open(site, dir.file("copy.sqlite"), &error);
    ASSERT_TRUE(engine) << error;
    const zelsim::SoapReply reply = engine->handle(
        "viewer", selectEnvelope("SELECT VXONLINE FROM VXSRV.INODESTS WHERE NODE = 'db01:DB'"));
    const auto found = readRows(reply.body);
    ASSERT_TRUE(found) << reply.body;
    EXPECT_EQ(columnValues(*found, "VXONLINE"), std::vector<std::string>{"N"});
    engine.reset();

    // The in-memory state's files, wherever TMPDIR points, go with the engine.
    const std::string temp = dir.file("tmp");
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    {
        TmpdirFor scope(temp);
        engine = zelsim::Engine::open(site, "", &error);
    }
    ASSERT_TRUE(engine) << error;
    EXPECT_FALSE(std::filesystem::is_empty(temp));
    expectADeploymentServed(*engine);
    engine.reset();
    EXPECT_TRUE(std::filesystem::is_empty(temp));

    // Where no directory can be made, the state is kept in memory still.
    {
        TmpdirFor scope(dir.file("no/such/dir"));
        engine = zelsim::Engine::open(site, "", &error);
    }
    ASSERT_TRUE(engine) << error;
    expectADeploymentServed(*engine);
}

}  // namespace
}  // namespace zelsim_test
