// The site's times on the real zelsim and zelcli: a command answered after
// its command time, an agent shown offline for its restart time and then
// online, STOP, an agent that never comes back, a site without times, the
// embedded mode, many slow commands in flight at once, and a server that
// stops while it holds answers.
#include <gmock/gmock.h>
#include <httplib.h>

#include <future>
#include <thread>

#include "e2e_fixture.h"

namespace zel_e2e {
namespace {

using Clock = std::chrono::system_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

nlohmann::json &agentOf(nlohmann::json &site, const std::string &node) {
    for (auto &host : site.at("hosts")) {
        for (auto &agent : host.at("agents")) {
            if (agent.at("node") == node) {
                return agent;
            }
        }
    }
    throw std::runtime_error("no agent " + node + " in the site");
}

// A host "fleet" with its operating-system agent and agents fleet:A01.. of
// product AP, each with the given keys.
void addFleet(nlohmann::json &site, int agents, const nlohmann::json &keys) {
    nlohmann::json host = {{"name", "fleet"}, {"address", "tcp:10.0.0.9:7100"}};
    host["agents"].push_back(
        {{"product", "VQ"}, {"node", "fleet:VQ"}, {"online", true}, {"version", "06.30.04"}});
    for (int i = 1; i <= agents; ++i) {
        nlohmann::json agent = {
            {"product", "AP"},
            {"node", std::string("fleet:A") + (i < 10 ? "0" : "") + std::to_string(i)},
            {"online", true},
            {"version", "05.02.00"}};
        agent.update(keys);
        host["agents"].push_back(agent);
    }
    site["hosts"].push_back(host);
}

std::string envelope(const std::string &sql) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap:Envelope "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><zel:Select "
           "xmlns:zel=\"urn:zel:query:1\"><zel:sql>" +
           sql + "</zel:sql></zel:Select></soap:Body></soap:Envelope>";
}

// A client of the test's server on a kept-alive connection.
class SoapClient {
  public:
    SoapClient(int port, const std::string &user, const std::string &password)
        : client_("127.0.0.1", port) {
        client_.set_basic_auth(user, password);
        client_.set_keep_alive(true);
        client_.set_read_timeout(60, 0);
    }

    // The answer's body; empty when there was none.
    std::string post(const std::string &sql) {
        const auto result = client_.Post("/soap", envelope(sql), "text/xml; charset=utf-8");
        return result ? result->body : std::string();
    }

    // VXONLINE of node as the server shows it.
    std::string online(const std::string &node) {
        const std::string body =
            post("SELECT VXONLINE FROM VXSRV.INODESTS WHERE NODE = '" + node + "'");
        for (const char *state : {"Y", "N"}) {
            if (body.find(std::string("<VXONLINE>") + state + "</VXONLINE>") != std::string::npos) {
                return state;
            }
        }
        return "(no answer: " + body + ")";
    }

    // RETVAL of a command.
    std::string command(const std::string &target, const std::string &node,
                        const std::string &product, const std::string &word) {
        const std::string body = post("SELECT RETVAL FROM ZEL.ZELDPLY WHERE TARGETMSN = '" +
                                      target + "' AND NODEID = '" + node + "' AND PRODUCT = '" +
                                      product + "' AND COMMAND = '" + word + "'");
        const size_t at = body.find("<RETVAL>");
        return at == std::string::npos ? "(no answer: " + body + ")"
                                       : body.substr(at + 8, body.find('<', at + 8) - at - 8);
    }

  private:
    httplib::Client client_;
};

class SiteTimesE2e : public E2eTest {
  protected:
    SoapClient viewer() const { return SoapClient(server_.port(), kViewerUser, kViewerPassword); }
    SoapClient operatorClient() const {
        return SoapClient(server_.port(), kOperatorUser, kOperatorPassword);
    }

    // Reads node through the server until it shows online; when it first did.
    std::optional<Clock::time_point> firstSeenOnline(const std::string &node) {
        SoapClient client = viewer();
        const auto giveUp = Clock::now() + seconds(60);
        while (Clock::now() < giveUp) {
            if (client.online(node) == "Y") {
                return Clock::now();
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
        return std::nullopt;
    }
};

TEST_F(SiteTimesE2e, TheAnswerComesAfterTheCommandTime) {
    nlohmann::json site = demoSite();
    agentOf(site, "db01:DB")["command_seconds"] = 1;
    ASSERT_TRUE(startServer(site));
    const RunOutcome run = remote({"restartagent", "-m", "db01:DB", "-f"});
    const Clock::time_point ended = Clock::now();
    EXPECT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_THAT(audit(), ::testing::ElementsAre(succeeded("db01:DB", "db01:VQ", "DB", "RESTART")));
    const auto carriedOut = readAuditTimes(dbPath_);
    ASSERT_EQ(carriedOut.size(), 1u);
    EXPECT_GE(ended - carriedOut[0], seconds(1));
}

TEST_F(SiteTimesE2e, ARestartedAgentIsOfflineForItsRestartTimeThenOnline) {
    nlohmann::json site = demoSite();
    agentOf(site, "db01:DB")["restart_seconds"] = 2;
    ASSERT_TRUE(startServer(site));
    const RunOutcome run = remote({"restartagent", "-m", "db01:DB", "-f"});
    EXPECT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_EQ(viewer().online("db01:DB"), "N");
    const auto online = firstSeenOnline("db01:DB");
    ASSERT_TRUE(online) << "db01:DB never came back online";
    const auto carriedOut = readAuditTimes(dbPath_);
    ASSERT_EQ(carriedOut.size(), 1u);
    EXPECT_GE(*online - carriedOut[0], seconds(2));
}

TEST_F(SiteTimesE2e, StopLeavesTheAgentOffline) {
    // db01:DB and app02:AP restart in the server's default time; app02:AP
    // (its operating-system agent online here) is the witness that the time
    // has passed.
    nlohmann::json site = demoSite();
    agentOf(site, "app02:WQ")["online"] = true;
    ASSERT_TRUE(startServer(site, {"--restart-seconds", "1"}));
    const RunOutcome stop = remote({"stopagent", "-m", "db01:DB", "-f"});
    EXPECT_EQ(stop.exitCode, 0) << describe(stop);
    const RunOutcome witness = remote({"restartagent", "-m", "app02:AP", "-f"});
    EXPECT_EQ(witness.exitCode, 0) << describe(witness);
    EXPECT_EQ(viewer().online("app02:AP"), "N");
    ASSERT_TRUE(firstSeenOnline("app02:AP"));
    EXPECT_EQ(viewer().online("db01:DB"), "N");
    EXPECT_EQ(onlineStates().at("db01:DB"), "N");
}

TEST_F(SiteTimesE2e, AnAgentThatDoesNotComeBackStaysOffline) {
    nlohmann::json site = demoSite();
    agentOf(site, "db01:DB")["comes_back"] = false;
    ASSERT_TRUE(startServer(site));
    const RunOutcome run = remote({"restartagent", "-m", "db01:DB", "-f"});
    // The server took the command: the run says so; the agent is not back.
    EXPECT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_EQ(viewer().online("db01:DB"), "N");
    EXPECT_EQ(onlineStates().at("db01:DB"), "N");
    const RunOutcome start = remote({"startagent", "-m", "db01:DB", "-f"});
    EXPECT_EQ(start.exitCode, 0) << describe(start);
    EXPECT_EQ(viewer().online("db01:DB"), "N");
}

TEST_F(SiteTimesE2e, ASiteWithoutTimesAnswersAtOnceAndTheAgentIsOnlineAtOnce) {
    ASSERT_TRUE(startServer(demoSite()));
    const RunOutcome run = remote({"restartagent", "-m", "db01:DB", "-f"});
    EXPECT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_EQ(viewer().online("db01:DB"), "Y");
    EXPECT_EQ(onlineStates().at("db01:DB"), "Y");
}

TEST_F(SiteTimesE2e, TheEmbeddedModeTakesTheSitesTimes) {
    nlohmann::json site = demoSite();
    agentOf(site, "db01:DB")["command_seconds"] = 1;
    ASSERT_TRUE(writeSite(site, path("site.json")));
    const Clock::time_point started = Clock::now();
    const RunOutcome run =
        zelcli({"--server", "embedded:" + path("site.json"), "restartagent", "-m", "db01:DB", "-f"},
               baseEnvironment());
    EXPECT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_GE(Clock::now() - started, seconds(1));
}

TEST_F(SiteTimesE2e, ManySlowCommandsAreInFlightAtOnce) {
    constexpr int kCommands = 20;
    nlohmann::json site = demoSite();
    addFleet(site, kCommands, {{"command_seconds", 1}});
    ASSERT_TRUE(startServer(site));
    // One kept-alive connection per command, logged in before the commands
    // go, so that they leave together.
    std::vector<std::unique_ptr<SoapClient>> clients;
    for (int i = 0; i < kCommands; ++i) {
        clients.push_back(std::make_unique<SoapClient>(operatorClient()));
        ASSERT_EQ(clients.back()->online("fleet:VQ"), "Y");
    }
    std::vector<std::future<std::pair<std::string, Clock::time_point>>> answers;
    for (int i = 0; i < kCommands; ++i) {
        answers.push_back(std::async(std::launch::async, [&, i] {
            const std::string node =
                std::string("fleet:A") + (i + 1 < 10 ? "0" : "") + std::to_string(i + 1);
            std::string retval = clients[i]->command(node, "fleet:VQ", "AP", "RESTART");
            return std::make_pair(retval, Clock::now());
        }));
    }
    Clock::time_point firstAnswer = Clock::time_point::max();
    for (auto &answer : answers) {
        const auto [retval, at] = answer.get();
        EXPECT_EQ(retval, "0");
        firstAnswer = std::min(firstAnswer, at);
    }
    // Every command was carried out before the first answer came back: all
    // twenty were in flight at once, whatever the machine's speed.
    const auto carriedOut = readAuditTimes(dbPath_);
    ASSERT_EQ(carriedOut.size(), static_cast<size_t>(kCommands));
    const Clock::time_point lastCarriedOut =
        *std::max_element(carriedOut.begin(), carriedOut.end());
    EXPECT_LT(lastCarriedOut, firstAnswer)
        << "the last command was carried out "
        << std::chrono::duration_cast<milliseconds>(lastCarriedOut - firstAnswer).count()
        << " ms after the first answer";
}

TEST_F(SiteTimesE2e, AServerThatStopsSendsTheAnswersItHolds) {
    nlohmann::json site = demoSite();
    agentOf(site, "db01:DB")["command_seconds"] = 3600;
    ASSERT_TRUE(startServer(site));
    SoapClient client = operatorClient();
    auto answer = std::async(std::launch::async,
                             [&] { return client.command("db01:DB", "db01:VQ", "DB", "RESTART"); });
    const auto giveUp = Clock::now() + seconds(60);
    while (audit().empty() && Clock::now() < giveUp) {
        std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_EQ(audit().size(), 1u);
    EXPECT_EQ(server_.stop(), 0);  // within the fixture's few seconds, not an hour
    EXPECT_EQ(answer.get(), "0");
}

}  // namespace
}  // namespace zel_e2e
