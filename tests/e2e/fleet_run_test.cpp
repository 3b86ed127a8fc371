// Many targets at once on the real zelsim: --parallel 1 is the single drive;
// with more in flight every target is acted on once, shown in the batch's
// order, and the audit holds exactly what the recap says was done or failed;
// the failure budget (--max-failures, --keep-going); an interrupt at the
// question and a closed standard output.
#include <gmock/gmock.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "e2e_fixture.h"
#include "json_schema_check.h"

namespace zel_e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr int kInterrupted = 79;
constexpr int kOutputClosed = 81;

std::vector<std::string> words(std::vector<std::string> before, const std::string &command,
                               const std::vector<std::string> &targets, bool force = true) {
    before.push_back(command);
    before.insert(before.end(), targets.begin(), targets.end());
    if (force) {
        before.push_back("-f");
    }
    return before;
}

// The statements a run sent, from its detail trace, in order.
std::vector<std::string> sentStatements(const std::string &trace) {
    std::vector<std::string> sent;
    static const std::regex line(" sending \\[(.*)\\]$");
    std::istringstream lines(trace);
    std::string text;
    std::smatch match;
    while (std::getline(lines, text)) {
        if (std::regex_search(text, match, line)) {
            sent.push_back(match[1]);
        }
    }
    return sent;
}

std::string withoutTimes(const std::string &text) {
    static const std::regex seconds("\\([0-9]+\\.[0-9] s\\)");
    return std::regex_replace(text, seconds, "(T s)");
}

// The managed systems of the audit rows, each with how many rows it has.
std::map<std::string, int> auditedTargets(const std::vector<AuditRow> &rows, size_t from = 0) {
    std::map<std::string, int> found;
    for (size_t i = from; i < rows.size(); ++i) {
        ++found[rows[i].target];
    }
    return found;
}

// The recap's targets with the given outcomes.
std::set<std::string> withOutcome(const nlohmann::json &recap,
                                  const std::set<std::string> &outcomes) {
    std::set<std::string> found;
    for (const nlohmann::json &target : recap["targets"]) {
        if (outcomes.count(target["outcome"].get<std::string>()) != 0) {
            found.insert(target["system"].get<std::string>());
        }
    }
    return found;
}

std::set<std::string> keys(const std::map<std::string, int> &counted) {
    std::set<std::string> found;
    for (const auto &entry : counted) {
        found.insert(entry.first);
    }
    return found;
}

class Fleet : public E2eTest {
  protected:
    // A fleet of agents, those in failing marked to fail restarts.
    bool serve(int agents, const std::set<int> &failing = {}) {
        agents_ = agents;
        return startServer(fleetSite(agents, [failing](int i) {
            return failing.count(i) != 0 ? nlohmann::json{{"fail", "RESTART"}}
                                         : nlohmann::json::object();
        }));
    }
    RunOutcome restart(const std::vector<std::string> &before, bool force = true,
                       const Environment &extra = {}) const {
        return remote(words(before, "restartagent", fleetWords(agents_), force), "",
                      operatorLogin(), extra);
    }
    // The recap of a JSON run, checked against the schema, with every
    // target of the batch in the order of -m.
    nlohmann::json recapOf(const RunOutcome &run) const {
        EXPECT_EQ(jsonOutputViolation(run.out), "") << run.out;
        const auto recaps = jsonRecords(run.out, "recap");
        EXPECT_EQ(recaps.size(), 1u) << describe(run);
        if (recaps.size() != 1) {
            return nlohmann::json::object();
        }
        const nlohmann::json &listed = recaps[0]["targets"];
        EXPECT_EQ(listed.size(), static_cast<size_t>(agents_)) << recaps[0].dump();
        for (size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(listed[i]["system"], fleetAgent(static_cast<int>(i) + 1));
        }
        EXPECT_NE(run.out.find("{\"result\":" + std::to_string(run.exitCode) + "}\n"),
                  std::string::npos)
            << describe(run);
        return recaps[0];
    }
    int agents_ = 0;
};

TEST_F(Fleet, ParallelOneSendsWhatTheSingleDriveSendsInTheSameOrder) {
    ASSERT_TRUE(serve(8, {5}));
    const RunOutcome single = restart({}, true, traceSettings());
    const std::vector<std::string> singleSent = sentStatements(traceText());
    ASSERT_EQ(singleSent.size(), 29u);  // 8 x 3 look-ups, 5 deployments
    const std::vector<AuditRow> singleAudit = audit();
    for (const std::vector<std::string> &option :
         {std::vector<std::string>{"--parallel", "1"}, std::vector<std::string>{"--parallel=1"}}) {
        const size_t before = audit().size();
        std::remove(path("trace.log").c_str());
        const RunOutcome one = restart(option, true, traceSettings());
        EXPECT_EQ(one.exitCode, single.exitCode);
        EXPECT_EQ(withoutTimes(one.out), withoutTimes(single.out));
        EXPECT_EQ(one.err, single.err);
        EXPECT_TRUE(sentStatements(traceText()) == singleSent) << option[0];
        const std::vector<AuditRow> rows = audit();
        EXPECT_EQ(std::vector<AuditRow>(rows.begin() + static_cast<long>(before), rows.end()),
                  singleAudit);
    }
    // The run stopped at the failure of the fifth, listed the rest, and sent
    // no look-up again for that.
    EXPECT_EQ(single.exitCode, 7) << describe(single);
    EXPECT_EQ(singleAudit.size(), 5u);
    EXPECT_THAT(single.out, HasSubstr("f008:LZ (agent LZ, node f008:VQ, host f008): not reached"));
    std::set<std::string> distinct(singleSent.begin(), singleSent.end());
    EXPECT_EQ(distinct.size(), singleSent.size());
}

TEST_F(Fleet, ManyInFlightAreShownInTheBatchsOrderAndTheAuditHoldsTheRecap) {
    constexpr int kFailing = 10;
    ASSERT_TRUE(serve(40, {kFailing}));
    const RunOutcome run = restart({"--parallel", "20", "--output", "json"});
    ASSERT_EQ(run.exitCode, 7) << describe(run);
    const nlohmann::json recap = recapOf(run);
    const std::map<std::string, int> audited = auditedTargets(audit());
    for (const auto &entry : audited) {
        EXPECT_EQ(entry.second, 1) << entry.first << " was acted on more than once";
    }
    EXPECT_EQ(keys(audited), withOutcome(recap, {"done", "failed"}));
    EXPECT_EQ(withOutcome(recap, {"failed"}), std::set<std::string>{fleetAgent(kFailing)});
    EXPECT_THAT(withOutcome(recap, {"unknown"}), IsEmpty());
    // Nothing was started after the failure was known: every target after
    // the last one started is not reached.
    EXPECT_EQ(recap["totals"]["done"].get<int>() + 1 + recap["totals"]["not-reached"].get<int>(),
              40);
    // All may have been sent before the failure was answered; when not,
    // the recap says why the rest was not reached.
    if (recap["totals"]["not-reached"].get<int>() > 0) {
        EXPECT_EQ(recap["stopped"], "failures");
    } else {
        EXPECT_FALSE(recap.contains("stopped"));
    }
    // The outcomes were shown in the batch's order, each target's messages
    // together: every "carried out" right after its "sending", their nodes
    // in the order of -m.
    const std::vector<nlohmann::json> messages = jsonRecords(run.out, "message");
    std::vector<std::string> carriedOut;
    for (size_t i = 0; i < messages.size(); ++i) {
        if (messages[i]["key"] == "008I") {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(messages[i - 1]["key"], "007I") << messages[i].dump();
            carriedOut.push_back(messages[i]["params"][1]);
        }
    }
    EXPECT_TRUE(std::is_sorted(carriedOut.begin(), carriedOut.end()));
    EXPECT_EQ(carriedOut.size(), recap["totals"]["done"].get<size_t>());
    std::vector<std::string> order;
    for (const nlohmann::json &target : jsonRecords(run.out, "target")) {
        order.push_back(target["system"]);
    }
    ASSERT_EQ(order.size(), 40u);
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(order[i], fleetAgent(static_cast<int>(i) + 1));
    }
}

TEST_F(Fleet, TheFailureBudget) {
    ASSERT_TRUE(serve(30, {5, 10, 15, 20}));
    // One at a time, the second failure spends a budget of two.
    size_t before = audit().size();
    RunOutcome run = restart({"--max-failures", "2", "--output", "json"});
    EXPECT_EQ(run.exitCode, 7) << describe(run);
    nlohmann::json recap = recapOf(run);
    EXPECT_EQ(recap["totals"]["done"], 8);
    EXPECT_EQ(recap["totals"]["failed"], 2);
    EXPECT_EQ(recap["totals"]["not-reached"], 20);
    EXPECT_EQ(audit().size() - before, 10u);

    // --keep-going: every other target is done, at any number in flight.
    for (const char *parallel : {"1", "7"}) {
        before = audit().size();
        run = restart({"--keep-going", "--parallel", parallel, "--output", "json"});
        EXPECT_EQ(run.exitCode, 7) << describe(run);
        recap = recapOf(run);
        EXPECT_EQ(recap["totals"]["done"], 26);
        EXPECT_EQ(recap["totals"]["failed"], 4);
        EXPECT_EQ(recap["totals"]["not-reached"], 0);
        const std::map<std::string, int> audited = auditedTargets(audit(), before);
        EXPECT_EQ(audited.size(), 30u);
        EXPECT_EQ(audit().size() - before, 30u);
    }

    // The text run shows each failure's reason and goes on after it.
    run = restart({"--keep-going", "--parallel", "4"});
    EXPECT_EQ(run.exitCode, 7) << describe(run);
    EXPECT_THAT(run.out, HasSubstr("30 targets: 26 done, 0 already in that state, 4 failed, 0 not "
                                   "reached, 0 with an unknown outcome"));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n') >= 8, true) << run.err;
}

// The demo site: app02's operating-system agent is down (the server answers
// RETVAL 19, the command's result 9), web01:HW fails its restart (7).
TEST_F(Fleet, TheExitStatusIsTheClassOfTheFirstFailureInTheBatchsOrder) {
    ASSERT_TRUE(startServer(demoSite()));
    struct Case {
        std::vector<std::string> targets;
        int status;
    };
    const Case cases[] = {
        {{"app02:AP", "web01:HW", "db01:DB"}, 9},
        {{"web01:HW", "app02:AP", "db01:DB"}, 7},
    };
    for (const Case &c : cases) {
        for (const char *parallel : {"1", "3"}) {
            const size_t before = audit().size();
            const RunOutcome run =
                remote(words({"--keep-going", "--parallel", parallel}, "restartagent", [&c] {
                    std::vector<std::string> w = {"-m"};
                    w.insert(w.end(), c.targets.begin(), c.targets.end());
                    return w;
                }()));
            EXPECT_EQ(run.exitCode, c.status) << c.targets[0] << " " << parallel << describe(run);
            EXPECT_THAT(run.out, HasSubstr("3 targets: 1 done, 0 already in that state, 2 failed"))
                << describe(run);
            const std::map<std::string, int> audited = auditedTargets(audit(), before);
            EXPECT_EQ(audited.count("db01:DB"), 1u) << describe(run);
        }
    }
}

// The agents of this machine are acted on within one call of the command:
// the options of many in flight are refused there, the setting left alone.
TEST_F(Fleet, TheOptionsOfManyInFlightAreForAServer) {
    for (const char *option : {"--parallel=4", "--keep-going", "--wait", "--grace=5"}) {
        const RunOutcome run =
            zelcli({option, "restartagent", "-t", "ux", "-f"}, baseEnvironment());
        EXPECT_EQ(run.exitCode, 64) << option << describe(run);
        EXPECT_THAT(run.err, HasSubstr("is for commands sent to a server")) << describe(run);
    }
    Environment env = baseEnvironment();
    env["ZEL_PARALLEL"] = "4";
    const RunOutcome run = zelcli({"restartagent", "-t", "ux", "-f"}, env);
    EXPECT_EQ(run.exitCode, 9) << describe(run);  // no installation home: the command's own
}

TEST_F(Fleet, AnInterruptAtTheQuestionEndsTheRunWithNothingDone) {
    ASSERT_TRUE(serve(3));
    for (const char *parallel : {"1", "3"}) {
        RunningChild child;
        ASSERT_TRUE(child.start(ZEL_E2E_ZELCLI,
                                remoteArgs(words({"--parallel", parallel, "--output", "json"},
                                                 "restartagent", fleetWords(3), false)),
                                remoteEnvironment(), /*inputOpen=*/true));
        ASSERT_TRUE(child.waitForLines("\"key\":\"006I\"", 1, 30000)) << child.out();
        child.signal(SIGINT);
        const RunOutcome run = child.finish(30);
        EXPECT_EQ(run.exitCode, kInterrupted) << describe(run);
        EXPECT_THAT(audit(), IsEmpty());
        EXPECT_EQ(jsonOutputViolation(run.out), "") << run.out;
        EXPECT_THAT(run.out, HasSubstr("\"key\":\"ZCL064W\""));
        EXPECT_THAT(run.out, Not(HasSubstr("\"key\":\"ZCL002E\"")));
        EXPECT_EQ(jsonRecords(run.out, "recap").size(), 1u);
    }
}

TEST_F(Fleet, AClosedOutputStartsNoNewCommandAndEndsWithItsStatus) {
    constexpr int kAgents = 150;
    ASSERT_TRUE(serve(kAgents));
    for (const char *parallel : {"1", "4"}) {
        const size_t before = audit().size();
        RunningChild child;
        ASSERT_TRUE(child.start(
            ZEL_E2E_ZELCLI,
            remoteArgs(words({"--parallel", parallel}, "restartagent", fleetWords(kAgents))),
            remoteEnvironment()));
        ASSERT_TRUE(child.waitForLines("ZEL008I", 1, 30000)) << child.out();
        child.closeOutput();
        const RunOutcome run = child.finish(60);
        EXPECT_EQ(run.exitCode, kOutputClosed) << describe(run);
        EXPECT_THAT(run.err, HasSubstr("zelcli: standard output cannot be written"));
        const size_t acted = audit().size() - before;
        EXPECT_GE(acted, 1u);
        EXPECT_LT(acted, static_cast<size_t>(kAgents)) << "the run did not stop";
        for (const auto &entry : auditedTargets(audit(), before)) {
            EXPECT_EQ(entry.second, 1) << entry.first;
        }
    }
}

}  // namespace
}  // namespace zel_e2e
