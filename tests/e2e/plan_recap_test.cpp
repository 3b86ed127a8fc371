// --plan, the recap and the JSON records on a generated site of 200 agents
// over loopback, and on the demo site: a plan changes nothing on the server
// and lists exactly what the same run then acts on; the recap of a run that
// stops at a failure names every target of its batch; every JSON line of the
// runs matches docs/json-output.schema.json.
#include <gmock/gmock.h>

#include <set>
#include <sstream>
#include <tuple>

#include "e2e_fixture.h"
#include "json_schema_check.h"

namespace zel_e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Compares what a run says about its targets, in text and in JSON, with what the server's audit
// shows was sent. Generated names, in a fixed order, make up both the large site and the command
// line, so the record at index i - 1 can be checked against agent i. Helpers pick records of one
// kind out of the JSON lines and turn planned targets and audit rows into the same tuple, which
// lets a plan be compared directly with the run that follows it. Since the helpers skip lines they
// cannot use, the tests check the output against the schema separately.
constexpr int kAgents = 200;
// Counted from 1, like the agents. A run in order therefore gives 149 done, 1 failed and 200 - 150
// = 50 not reached. The text checks below spell out these numbers and the name h200, so they must
// change together with the two constants.
constexpr int kFailing = 150;  // its restart is marked to fail

// Pads the number to three digits: 7 gives "h007" and 200 gives "h200".
std::string hostName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "h%03d", i);
    return name;
}

std::string agentNode(int i) {
    return hostName(i) + ":LZ";
}

// The demo site's logins, with 200 hosts: each an online operating-system
// agent and an online LZ agent; one LZ agent's restart fails.
nlohmann::json largeSite() {
    nlohmann::json site = demoSite();
    nlohmann::json hosts = nlohmann::json::array();
    for (int i = 1; i <= kAgents; ++i) {
        nlohmann::json app = {
            {"product", "LZ"}, {"node", agentNode(i)}, {"online", true}, {"version", "06.30.04"}};
        if (i == kFailing) {
            // Only this one agent carries the mark, and only for RESTART, so the place where a
            // restart run stops is known in advance.
            app["fail"] = "RESTART";
        }
        // Dividing by 250 and taking the remainder keeps both last parts of the address in range
        // and each address distinct: host 200 ends in 0.200, and a host 250 would end in 1.0.
        hosts.push_back({{"name", hostName(i)},
                         {"address", "tcp:10.1." + std::to_string(i / 250) + "." +
                                         std::to_string(i % 250) + ":7100"},
                         {"agents",
                          {{{"product", "VQ"},
                            {"node", hostName(i) + ":VQ"},
                            {"online", true},
                            {"version", "06.30.04"}},
                           app}}});
    }
    // Replaces the demo hosts altogether, so names such as ORDERS do not exist on this site.
    site["hosts"] = hosts;
    return site;
}

// The names follow a single -m in ascending order. The tests below rely on that order when they
// look up a target by its index.
std::vector<std::string> allTargets() {
    std::vector<std::string> words = {"-m"};
    for (int i = 1; i <= kAgents; ++i) {
        words.push_back(agentNode(i));
    }
    return words;
}

std::vector<nlohmann::json> records(const std::string &out, const std::string &kind) {
    std::vector<nlohmann::json> found;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // With exceptions switched off, a line that is not JSON gives a discarded value, which is
        // not an object and is passed over. The closing line with only a result has no "record"
        // member, so it falls back to "" and is passed over too.
        nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
        if (value.is_object() && value.value("record", "") == kind) {
            found.push_back(value);
        }
    }
    return found;
}

using Deployment = std::tuple<std::string, std::string, std::string, std::string>;

// The targets a plan's records would act on.
std::multiset<Deployment> planned(const std::string &out) {
    // A multiset ignores the order but keeps duplicates, so an agent planned once and commanded
    // twice does not compare equal.
    std::multiset<Deployment> found;
    for (const nlohmann::json &target : records(out, "target")) {
        // Targets with another outcome, such as those already in the requested state, are left out
        // because the run sends nothing for them.
        if (target["outcome"] == "planned") {
            found.insert(std::make_tuple(
                target["system"].get<std::string>(), target["node"].get<std::string>(),
                target["agentType"].get<std::string>(), target["command"].get<std::string>()));
        }
    }
    return found;
}

// The fields must be in the same order as in planned(): target for system, nodeId for node,
// product for agentType, then command. All four are strings, so the compiler would not notice a
// swap.
std::multiset<Deployment> audited(const std::vector<AuditRow> &rows) {
    std::multiset<Deployment> found;
    for (const AuditRow &row : rows) {
        found.insert(std::make_tuple(row.target, row.nodeId, row.product, row.command));
    }
    return found;
}

// The option goes in front, because the command word has to come after the program's own options.
std::vector<std::string> withJson(const std::vector<std::string> &args) {
    std::vector<std::string> words = {"--output", "json"};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// Gives each test a fresh start on the generated site and one way to aim a command at all of its
// LZ agents.
class LargeSite : public E2eTest {
  protected:
    // The base set-up has to run first, since startServer builds on it. If the assertion fails,
    // GoogleTest does not run the test body.
    void SetUp() override {
        E2eTest::SetUp();
        ASSERT_TRUE(startServer(largeSite()));
    }
    // Joins the options, the command word, -m with the 200 names and, unless force is false, a
    // closing -f. With {"--plan"} and "restartagent" this gives: --plan restartagent -m h001:LZ
    // ... h200:LZ -f.
    RunOutcome all(const std::vector<std::string> &before, const std::string &command,
                   bool force = true) const {
        std::vector<std::string> words = before;
        words.push_back(command);
        const std::vector<std::string> targets = allTargets();
        words.insert(words.end(), targets.begin(), targets.end());
        if (force) {
            words.push_back("-f");
        }
        return remote(words);
    }
};

TEST_F(LargeSite, PlanListsEveryTargetAndLeavesTheServerAsItWas) {
    // Taken before the plan runs, so that the node rows can be compared afterwards. The empty
    // audit shows that no command arrived, and the equal rows show that no agent changed.
    const auto rowsBefore = nodeRows();

    // Without -f: a plan asks no question.
    const RunOutcome plan = all({"--plan", "--output", "json"}, "restartagent", false);

    ASSERT_EQ(plan.exitCode, 0) << describe(plan);
    EXPECT_EQ(jsonOutputViolation(plan.out), "");
    EXPECT_THAT(audit(), IsEmpty());
    EXPECT_EQ(nodeRows(), rowsBefore);
    EXPECT_THAT(plan.out, Not(HasSubstr("carried out"))) << describe(plan);
    const auto targets = records(plan.out, "target");
    // This has to be an assertion that ends the test, because the loop below indexes the records
    // without checking.
    ASSERT_EQ(targets.size(), static_cast<size_t>(kAgents));
    for (int i = 1; i <= kAgents; ++i) {
        const nlohmann::json &target = targets[static_cast<size_t>(i - 1)];
        EXPECT_EQ(target["system"], agentNode(i));
        EXPECT_EQ(target["agentType"], "LZ");
        // The node is the one the command goes through, the host's VQ agent, and not the LZ
        // agent's own node, which appears as the system.
        EXPECT_EQ(target["node"], hostName(i) + ":VQ");
        EXPECT_EQ(target["host"], hostName(i));
        EXPECT_EQ(target["command"], "RESTART");
        EXPECT_EQ(target["outcome"], "planned");
    }
    const auto recap = records(plan.out, "recap");
    ASSERT_EQ(recap.size(), 1u);
    EXPECT_EQ(recap[0]["plan"], true);
    EXPECT_EQ(recap[0]["totals"]["planned"], kAgents);

    // The text plan words every target from the catalogue.
    const RunOutcome text = all({"--plan"}, "restartagent");
    ASSERT_EQ(text.exitCode, 0) << describe(text);
    EXPECT_THAT(text.out, HasSubstr("  h200:LZ (agent LZ, node h200:VQ, host h200): the RESTART "
                                    "command would be sent\n"));
    EXPECT_THAT(text.out, HasSubstr(std::to_string(kAgents) +
                                    " targets: " + std::to_string(kAgents) + " would be acted on"));
    EXPECT_THAT(text.out, Not(HasSubstr("ZEL007I"))) << describe(text);
    EXPECT_THAT(audit(), IsEmpty());
}

TEST_F(LargeSite, RecapOfARunStoppedByAFailureNamesEveryTarget) {
    const RunOutcome run = all({"--output", "json"}, "restartagent");

    ASSERT_EQ(run.exitCode, 7) << describe(run);
    EXPECT_EQ(jsonOutputViolation(run.out), "");
    // 150 rows, since the failed command is audited along with the 149 before it, while nothing
    // was sent for the 50 after it.
    EXPECT_EQ(audit().size(), static_cast<size_t>(kFailing));
    const auto targets = records(run.out, "target");
    // There are more target records than commands: the targets that were not reached get a record
    // as well.
    ASSERT_EQ(targets.size(), static_cast<size_t>(kAgents)) << run.out;
    const auto recap = records(run.out, "recap");
    ASSERT_EQ(recap.size(), 1u);
    const nlohmann::json &listed = recap[0]["targets"];
    ASSERT_EQ(listed.size(), static_cast<size_t>(kAgents));
    for (int i = 1; i <= kAgents; ++i) {
        const nlohmann::json &target = listed[static_cast<size_t>(i - 1)];
        EXPECT_EQ(target["system"], agentNode(i));
        // Agents 1 to 149 are done, 150 failed, and 151 to 200 were not reached.
        EXPECT_EQ(target["outcome"], i < kFailing    ? "done"
                                     : i == kFailing ? "failed"
                                                     : "not-reached")
            << target.dump();
    }
    EXPECT_NE(listed[kFailing - 1]["key"], "");  // the server's reason key
    EXPECT_EQ(recap[0]["totals"]["done"], kFailing - 1);
    EXPECT_EQ(recap[0]["totals"]["failed"], 1);
    EXPECT_EQ(recap[0]["totals"]["not-reached"], kAgents - kFailing);
    EXPECT_EQ(recap[0]["complete"], true);
    // The recap looked the rest of the batch up again, and sent nothing more.
    EXPECT_EQ(audit().size(), static_cast<size_t>(kFailing));

    // The server is still the same and its failure mark still holds, so the text run stops at the
    // same target. The agents restarted by the first run count as done again, not as already in
    // that state.
    const RunOutcome text = all({}, "restartagent");
    ASSERT_EQ(text.exitCode, 7) << describe(text);
    EXPECT_THAT(text.out, HasSubstr("  h200:LZ (agent LZ, node h200:VQ, host h200): not reached: "
                                    "the run stopped before it\n"));
    EXPECT_THAT(text.out, HasSubstr("200 targets: 149 done, 0 already in that state, 1 failed, "
                                    "50 not reached, 0 with an unknown outcome"));
}

// One target is "1 target", in a run's recap and in a plan's.
TEST_F(E2eTest, OneTargetIsCountedInTheSingular) {
    ASSERT_TRUE(startServer(demoSite()));
    const RunOutcome run = remote({"restartagent", "-m", "ORDERS", "-f"});
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    // The newline in front ties the count to the start of a line, so a larger number ending in 1
    // cannot match.
    EXPECT_THAT(run.out, HasSubstr("\n1 target: 1 done, 0 already in that state, 0 failed, 0 not "
                                   "reached, 0 with an unknown outcome ("))
        << describe(run);
    // Needs no -f, since a plan asks nothing.
    const RunOutcome plan = remote({"--plan", "stopagent", "-m", "ORDERS"});
    ASSERT_EQ(plan.exitCode, 0) << describe(plan);
    EXPECT_THAT(plan.out, HasSubstr("\n1 target: 1 would be acted on, 0 already in the requested "
                                    "state ("))
        << describe(plan);
}

// planStatus is the exit code expected of the plan alone. The exit code of the run that follows is
// not compared.
struct PlanCase {
    const char *name;
    const char *command;
    std::vector<std::string> targets;
    int planStatus;
};

void PrintTo(const PlanCase &c, std::ostream *out) {
    *out << c.name;
}

class PlanOfARun : public E2eTest, public ::testing::WithParamInterface<PlanCase> {};

// The plan of a run lists exactly the agents the same run then acts on: the
// already-in-state skips, a system its agent serves (one action per agent)
// and a repeated name included.
TEST_P(PlanOfARun, ListsExactlyWhatTheRunThenActsOn) {
    const PlanCase &c = GetParam();
    ASSERT_TRUE(startServer(demoSite()));
    // "--plan" has to stay the first word, because it is removed from the front below to get the
    // command line of the real run.
    std::vector<std::string> words = {"--plan", "--output", "json", c.command};
    words.insert(words.end(), c.targets.begin(), c.targets.end());
    const RunOutcome plan = remote(words);
    ASSERT_EQ(plan.exitCode, c.planStatus) << describe(plan);
    EXPECT_EQ(jsonOutputViolation(plan.out), "") << plan.out;
    // The audit must be empty at this point, or the rows read after the run could not be put down
    // to the run.
    ASSERT_THAT(audit(), IsEmpty());

    // Dropping the first word and adding -f leaves all other words as they were, so plan and run
    // get the same targets in the same order.
    words.erase(words.begin());
    words.push_back("-f");
    const RunOutcome run = remote(words);
    // The audit is read after the run, so its rows are the commands really sent. Where there is
    // nothing to do, both sides are empty and still have to match.
    EXPECT_EQ(planned(plan.out), audited(audit())) << describe(plan) << describe(run);
    EXPECT_EQ(jsonOutputViolation(run.out), "") << run.out;
}

// The first case names ORDERS twice and adds systems and an agent, yet ends with 0 because
// something is left to start. The last names only systems whose agent is already running, which
// gives the plan status 77.
INSTANTIATE_TEST_SUITE_P(
    Runs, PlanOfARun,
    ::testing::Values(PlanCase{"StartWithSkipsServedAndRepeated",
                               "startagent",
                               {"-m", "ORDERS", "QMPAY01", "mq01:QM", "ARCHIVE", "ORDERS"},
                               0},
                      PlanCase{"StopOfSystemsAndTheirAgent",
                               "stopagent",
                               {"-m", "BILLING", "QMPAY01", "db01:DB", "app02:AP"},
                               0},
                      PlanCase{
                          "RestartByNodeAndType", "restartagent", {"-n", "db01:VQ", "-t", "DB"}, 0},
                      PlanCase{"NothingToDo", "startagent", {"-m", "ORDERS", "BILLING"}, 77}),
    [](const auto &info) { return std::string(info.param.name); });

// No server is started and none is named, so -t alone means the local road. The empty output shows
// that the refusal came before any report, even with -f.
TEST_F(E2eTest, PlanOfTheLocalRoadIsRefusedBeforeAnythingRuns) {
    const RunOutcome run = zelcli({"--plan", "restartagent", "-t", "ux", "-f"}, baseEnvironment());
    EXPECT_EQ(run.exitCode, 64) << describe(run);
    EXPECT_THAT(run.err, HasSubstr("--plan needs a server")) << describe(run);
    EXPECT_THAT(run.out, IsEmpty());
}

// Every JSON line of runs that end in each way validates, the failures of
// zelcli itself included.
TEST_F(E2eTest, EveryJsonLineOfEveryKindOfRunMatchesTheSchema) {
    ASSERT_TRUE(startServer(demoSite()));
    // A valid user with a wrong password, so the run gets as far as the server and is refused
    // there.
    Login wrong = operatorLogin();
    wrong.password = "not-the-password";
    struct Run {
        const char *name;
        RunOutcome outcome;
        int status;
        const char *record;  // a record kind the run must have written
    };
    // The runs are carried out in the order listed, all of them before the first check. Entries 5,
    // 6 and 7 are read by index further down, so a new run belongs at the end.
    const Run runs[] = {
        {"plan", remote(withJson({"--plan", "restartagent", "-m", "ORDERS", "web01:HW"})), 0,
         "recap"},
        {"failure", remote(withJson({"restartagent", "-m", "ORDERS", "web01:HW", "mq01:QM", "-f"})),
         7, "target"},
        {"refused login", remote(withJson({"restartagent", "-m", "ORDERS", "-f"}), "", wrong), 68,
         "error"},
        {"bad option", remote(withJson({"--bogus", "restartagent", "-m", "ORDERS"})), 64, "error"},
        {"bad command word", remote(withJson({"restartagent", "-m", "ORDERS", "-x"})), 64, "error"},
        {"local road", zelcli(withJson({"restartagent", "-t", "ux", "-f"}), baseEnvironment()), 9,
         "recap"},
        {"declined", remote(withJson({"stopagent", "-m", "ORDERS", "QMPAY01"}), "n\n"), 0, "recap"},
        {"local road declined",
         zelcli(withJson({"stopagent", "-t", "ux", "lz"}), baseEnvironment(), "n\n"), 0, "recap"},
    };
    for (const Run &run : runs) {
        EXPECT_EQ(run.outcome.exitCode, run.status) << run.name << describe(run.outcome);
        EXPECT_EQ(jsonOutputViolation(run.outcome.out), "") << run.name;
        // Valid lines alone are not enough: the run must also have written the kind of record it
        // stands for.
        EXPECT_THAT(records(run.outcome.out, run.record), Not(IsEmpty()))
            << run.name << describe(run.outcome);
    }
    // The local road: the type that could not be tried, with the key saying why.
    const auto local = records(runs[5].outcome.out, "recap");
    ASSERT_EQ(local.size(), 1u);
    ASSERT_EQ(local[0]["targets"].size(), 1u) << local[0].dump();
    // The type was typed as "ux" and is reported in capitals.
    EXPECT_EQ(local[0]["targets"][0]["agentType"], "UX");
    EXPECT_EQ(local[0]["targets"][0]["local"], true);
    EXPECT_EQ(local[0]["targets"][0]["outcome"], "failed");
    EXPECT_EQ(local[0]["targets"][0]["key"], "017E");
    // Declined: both targets of the batch are listed, neither reached.
    const auto declined = records(runs[6].outcome.out, "recap");
    ASSERT_EQ(declined.size(), 1u);
    // ORDERS and QMPAY01 belong to different agents, so the declined batch holds two targets and
    // not one.
    EXPECT_EQ(declined[0]["totals"]["not-reached"], 2) << declined[0].dump();
    EXPECT_EQ(declined[0]["totals"]["targets"], 2) << declined[0].dump();
    const auto localDeclined = records(runs[7].outcome.out, "recap");
    ASSERT_EQ(localDeclined.size(), 1u);
    EXPECT_EQ(localDeclined[0]["totals"]["not-reached"], 2) << localDeclined[0].dump();
    // Counts the commands of all the runs above together. The failure run named three targets and
    // stopped before the third; the plan, the declined runs and the refused ones must add nothing.
    EXPECT_THAT(audit(), testing::SizeIs(2));  // the failure run's two commands
}

// The checker catches what the schema forbids, so that a passing check means something.
TEST(JsonSchemaCheck, RefusesRecordsTheSchemaForbids) {
    // Each sample breaks one rule: a message without its text, a wrong schema number, an unknown
    // severity, an unknown outcome, a number among the params, a result given as a string, and an
    // extra member.
    const char *const bad[] = {
        R"({"schema":1,"record":"message","key":"1","severity":"info","params":[]})",
        R"({"schema":2,"record":"error","severity":"error","text":"x"})",
        R"({"schema":1,"record":"error","severity":"loud","text":"x"})",
        R"({"schema":1,"record":"target","system":"S","agentType":"A","node":"N","host":"H",)"
        R"("command":"RESTART","outcome":"maybe","key":"","local":false})",
        R"({"schema":1,"record":"message","key":"1","severity":"info","params":[1],"text":""})",
        R"({"result":"0"})",
        R"({"result":0,"extra":1})",
    };
    const nlohmann::json schema = jsonOutputSchema();
    for (const char *text : bad) {
        // Unlike records(), this parse throws on malformed text, so a sample must be valid JSON
        // and be refused for its content.
        EXPECT_NE(schemaViolation(nlohmann::json::parse(text), schema, schema), "") << text;
    }
    // One good record has to pass, or a checker that refuses everything would satisfy the loop
    // above.
    EXPECT_EQ(schemaViolation(nlohmann::json::parse(R"({"result":0})"), schema, schema), "");
}

}  // namespace
}  // namespace zel_e2e
