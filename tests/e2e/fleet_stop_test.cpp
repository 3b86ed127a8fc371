// Seen back online (--wait) and stopped runs on the real zelsim, whose site
// gives its agents a command time and a restart time: an agent that never
// comes back ends the run with its own status; an interrupt lets the
// commands in flight finish, a second one abandons them; every stop leaves a
// recap and {"result":N} whose done and unknown targets account for every
// audit row. Signals are sent when a line is seen on standard output.
#include <gmock/gmock.h>

#include <signal.h>

#include <map>
#include <set>
#include <sstream>

#include "e2e_fixture.h"
#include "json_schema_check.h"

namespace zel_e2e {
namespace {

using ::testing::HasSubstr;

constexpr int kNotBackOnline = 78;
constexpr int kInterrupted = 79;
constexpr int kAbandoned = 80;

// Each target of the recap by its outcome.
std::map<std::string, std::set<std::string>> byOutcome(const nlohmann::json &recap) {
    std::map<std::string, std::set<std::string>> found;
    for (const nlohmann::json &target : recap["targets"]) {
        found[target["outcome"].get<std::string>()].insert(target["system"].get<std::string>());
    }
    return found;
}

std::vector<std::string> restartWords(const std::vector<std::string> &before, int agents) {
    std::vector<std::string> words = before;
    words.push_back("restartagent");
    const std::vector<std::string> targets = fleetWords(agents);
    words.insert(words.end(), targets.begin(), targets.end());
    words.push_back("-f");
    return words;
}

class TimedFleet : public E2eTest {
  protected:
    bool serve(int agents, const std::function<nlohmann::json(int)> &fields) {
        agents_ = agents;
        return startServer(fleetSite(agents, fields));
    }
    RunOutcome restart(const std::vector<std::string> &before) const {
        return remote(restartWords(before, agents_));
    }
    // The one recap of a JSON run that ended with {"result":N}, checked
    // against the schema, listing every target of the batch in order.
    nlohmann::json recapOf(const RunOutcome &run) const {
        EXPECT_EQ(jsonOutputViolation(run.out), "") << describe(run);
        EXPECT_NE(run.out.find("{\"result\":" + std::to_string(run.exitCode) + "}\n"),
                  std::string::npos)
            << describe(run);
        const auto recaps = jsonRecords(run.out, "recap");
        EXPECT_EQ(recaps.size(), 1u) << describe(run);
        if (recaps.size() != 1) {
            return nlohmann::json::object();
        }
        EXPECT_EQ(recaps[0]["targets"].size(), static_cast<size_t>(agents_)) << describe(run);
        return recaps[0];
    }
    // The audit rows written since the first `from`, by managed system.
    std::map<std::string, int> auditedSince(size_t from) const {
        std::map<std::string, int> found;
        const std::vector<AuditRow> rows = audit();
        for (size_t i = from; i < rows.size(); ++i) {
            ++found[rows[i].target];
        }
        return found;
    }
    // Every audit row is of a target the recap says was done, failed or of
    // unknown outcome, once; every done or failed target has its row.
    void expectAuditAccountedFor(const nlohmann::json &recap, size_t from,
                                 const std::string &trial) const {
        auto outcomes = byOutcome(recap);
        const std::map<std::string, int> audited = auditedSince(from);
        for (const auto &entry : audited) {
            EXPECT_EQ(entry.second, 1) << trial << ": " << entry.first << " acted on twice";
            EXPECT_TRUE(outcomes["done"].count(entry.first) +
                            outcomes["failed"].count(entry.first) +
                            outcomes["unknown"].count(entry.first) ==
                        1)
                << trial << ": " << entry.first
                << " is in the audit but not done: " << recap.dump();
        }
        for (const char *kind : {"done", "failed"}) {
            for (const std::string &system : outcomes[kind]) {
                EXPECT_EQ(audited.count(system), 1u)
                    << trial << ": " << system << " is " << kind << " but has no audit row";
            }
        }
    }
    RunningChild &start(RunningChild &child, const std::vector<std::string> &before) const {
        EXPECT_TRUE(child.start(ZEL_E2E_ZELCLI, remoteArgs(restartWords(before, agents_)),
                                remoteEnvironment()));
        return child;
    }
    int agents_ = 0;
};

nlohmann::json times(double command, double restart) {
    return {{"command_seconds", command}, {"restart_seconds", restart}};
}

TEST_F(TimedFleet, WaitSeesEachAgentBackOnlineAfterItsRestart) {
    ASSERT_TRUE(serve(4, [](int) { return times(0, 0.3); }));
    const RunOutcome run = restart({"--parallel", "2", "--wait", "--output", "json"});
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    const nlohmann::json recap = recapOf(run);
    EXPECT_EQ(recap["wait"], true);
    for (const nlohmann::json &target : recap["targets"]) {
        EXPECT_EQ(target["outcome"], "done");
        EXPECT_EQ(target["seenBack"], true) << target.dump();
        EXPECT_GE(target["backSeconds"].get<double>(), 0.3) << target.dump();
    }
    size_t seen = 0;
    for (const nlohmann::json &message : jsonRecords(run.out, "message")) {
        seen += message["key"] == "ZCL061I" ? 1 : 0;
    }
    EXPECT_EQ(seen, 4u);
    EXPECT_EQ(auditedSince(0).size(), 4u);
    for (const auto &state : onlineStates()) {
        EXPECT_EQ(state.second, "Y") << state.first;
    }
}

TEST_F(TimedFleet, AnAgentThatNeverComesBackEndsTheRunWithItsOwnStatus) {
    ASSERT_TRUE(serve(5, [](int i) {
        nlohmann::json fields = times(0, 0.1);
        if (i == 2) {
            fields["comes_back"] = false;
        }
        return fields;
    }));
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"--wait", "--wait-timeout", "1"},
          std::vector<std::string>{"--wait", "--wait-timeout=1", "--parallel", "3",
                                   "--keep-going"}}) {
        const size_t before = audit().size();
        std::vector<std::string> words = options;
        words.insert(words.end(), {"--output", "json"});
        const RunOutcome run = restart(words);
        EXPECT_EQ(run.exitCode, kNotBackOnline) << describe(run);
        const nlohmann::json recap = recapOf(run);
        const nlohmann::json &second = recap["targets"][1];
        EXPECT_EQ(second["system"], fleetAgent(2));
        EXPECT_EQ(second["outcome"], "failed");
        EXPECT_EQ(second["key"], "ZCL060E");
        EXPECT_EQ(second["seenBack"], false);
        EXPECT_THAT(run.out, HasSubstr("\"key\":\"ZCL060E\""));
        expectAuditAccountedFor(recap, before, options[1]);
    }
    // One at a time with the default budget, the rest is not reached; with
    // --keep-going every other agent was restarted and seen back.
    const RunOutcome text = restart({"--wait", "--wait-timeout", "1"});
    EXPECT_EQ(text.exitCode, kNotBackOnline) << describe(text);
    EXPECT_THAT(text.out, HasSubstr("f002:LZ (agent LZ, node f002:VQ, host f002): carried out, but "
                                    "not seen back online in time (the reason's key is ZCL060E)"));
    EXPECT_THAT(text.out, HasSubstr("f005:LZ (agent LZ, node f005:VQ, host f005): not reached"));
}

TEST_F(TimedFleet, AnInterruptAtAnyMomentLeavesARecapThatAccountsForEveryAuditRow) {
    constexpr int kTrials = 20;
    ASSERT_TRUE(serve(12, [](int) { return times(0.05, 0); }));
    for (int trial = 0; trial < kTrials; ++trial) {
        const size_t before = audit().size();
        const std::string parallel = trial % 2 == 0 ? "1" : "3";
        const size_t sendingLines = 1 + static_cast<size_t>(trial / 2) % 8;
        const std::string name = "trial " + std::to_string(trial) + " (--parallel " + parallel +
                                 ", after " + std::to_string(sendingLines) + " sending lines)";
        RunningChild child;
        start(child, {"--parallel", parallel, "--output", "json"});
        child.waitForLines("\"key\":\"007I\"", sendingLines, 30000);
        child.signal(trial % 4 == 3 ? SIGTERM : SIGINT);
        const RunOutcome run = child.finish(60);
        // Interrupted, or over before the signal came.
        EXPECT_TRUE(run.exitCode == kInterrupted || run.exitCode == 0) << name << describe(run);
        const nlohmann::json recap = recapOf(run);
        expectAuditAccountedFor(recap, before, name);
        if (run.exitCode == kInterrupted) {
            EXPECT_EQ(recap["stopped"], "interrupt") << name;
            EXPECT_EQ(byOutcome(recap)["unknown"].size(), 0u) << name;
        }
    }
}

TEST_F(TimedFleet, TheCommandsInFlightFinishAfterAnInterrupt) {
    ASSERT_TRUE(serve(6, [](int) { return times(0.3, 0); }));
    for (const char *parallel : {"1", "2"}) {
        const size_t before = audit().size();
        RunningChild child;
        start(child, {"--parallel", parallel, "--output", "json"});
        ASSERT_TRUE(child.waitForLines("\"key\":\"007I\"", 1, 30000)) << child.out();
        child.signal(SIGINT);
        const RunOutcome run = child.finish(60);
        EXPECT_EQ(run.exitCode, kInterrupted) << describe(run);
        const nlohmann::json recap = recapOf(run);
        auto outcomes = byOutcome(recap);
        // The first command (and, with two in flight, the second) was sent
        // before the signal: it finished, and nothing was started after it.
        EXPECT_TRUE(outcomes["done"].count(fleetAgent(1))) << recap.dump();
        EXPECT_EQ(outcomes["done"].size(), std::string(parallel) == "1" ? 1u : 2u) << recap.dump();
        EXPECT_EQ(outcomes["not-reached"].size() + outcomes["done"].size(), 6u);
        expectAuditAccountedFor(recap, before, parallel);
        EXPECT_THAT(run.out, HasSubstr("\"key\":\"ZCL064W\""));
    }
}

TEST_F(TimedFleet, ASecondInterruptOrTheEndOfTheGraceAbandonsTheCommandsInFlight) {
    ASSERT_TRUE(serve(4, [](int) { return times(5, 0); }));
    struct Case {
        const char *name;
        std::vector<std::string> options;
        bool secondSignal;
    };
    const Case cases[] = {
        {"one at a time, a second signal", {"--parallel", "1"}, true},
        {"two in flight, a second signal", {"--parallel", "2"}, true},
        {"one at a time, the grace ends", {"--grace", "1"}, false},
        {"two in flight, the grace ends", {"--grace", "1", "--parallel", "2"}, false},
    };
    for (const Case &c : cases) {
        const size_t before = audit().size();
        RunningChild child;
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--output", "json"});
        start(child, options);
        ASSERT_TRUE(child.waitForLines("\"key\":\"007I\"", 1, 30000)) << child.out();
        child.signal(SIGINT);
        if (c.secondSignal) {
            // Two signals of one kind sent at once would be taken as one.
            ASSERT_TRUE(child.waitUntilTaken(SIGINT, 30000)) << c.name;
            child.signal(SIGINT);
        }
        const RunOutcome run = child.finish(60);
        EXPECT_EQ(run.exitCode, kAbandoned) << c.name << describe(run);
        const nlohmann::json recap = recapOf(run);
        auto outcomes = byOutcome(recap);
        EXPECT_TRUE(outcomes["unknown"].count(fleetAgent(1))) << c.name << recap.dump();
        EXPECT_EQ(outcomes["done"].size(), 0u) << c.name;
        EXPECT_THAT(run.out, HasSubstr("\"key\":\"ZCL065E\"")) << c.name;
        EXPECT_THAT(run.out, HasSubstr("\"key\":\"ZCL063E\"")) << c.name;
        expectAuditAccountedFor(recap, before, c.name);
    }
}

}  // namespace
}  // namespace zel_e2e
