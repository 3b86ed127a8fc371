// zelcli without a server of its own: the embedded demo server (said so on
// standard error), a site given with --server embedded:SITE.json, and the
// JSON output.
#include <gmock/gmock.h>

#include "e2e_fixture.h"

namespace zel_e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Counts newline characters, so a last line that lacks one is left out: "a\nb" gives 1. The tests
// below compare it with 1 to require exactly one finished line on standard error.
size_t countLines(const std::string &text) {
    size_t count = 0;
    for (char c : text) {
        count += c == '\n';
    }
    return count;
}

TEST_F(E2eTest, WithoutAServerTheEmbeddedDemoServerIsUsedAndSaidSo) {
    const RunOutcome run = zelcli({"restartagent", "-m", "ORDERS", "-f"}, baseEnvironment());

    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_THAT(run.out, HasSubstr("ZEL008I The command for agent DB on node db01:VQ was carried "
                                   "out. Managed systems served: ORDERS.\n"))
        << describe(run);
    // Together with the three checks after it, this requires one line that starts with the
    // program's name and tells both the embedded server and its site. A second line of any kind on
    // standard error fails the test.
    EXPECT_EQ(countLines(run.err), 1u) << describe(run);
    EXPECT_THAT(run.err, StartsWith("zelcli:"));
    EXPECT_THAT(run.err, HasSubstr("embedded"));
    EXPECT_THAT(run.err, HasSubstr("demo-site.json"));
}

TEST_F(E2eTest, EmbeddedServerUsesTheGivenSite) {
    nlohmann::json site = demoSite("element");
    // The managed system is added to the test's own copy of the site, so the outcome message
    // naming it shows that this file was served. Its apostrophe and ampersand are special in
    // quoted text and in XML, so the name must also come through the request and the answer
    // unchanged.
    addManagedSystem(site, "db01:DB", "db01:O'Brien&Co");
    const std::string sitePath = path("own-site.json");
    ASSERT_TRUE(writeSite(site, sitePath));

    const RunOutcome run =
        zelcli({"--server", "embedded:" + sitePath, "restartagent", "-m", "db01:O'Brien&Co", "-f"},
               baseEnvironment());

    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_THAT(run.out, HasSubstr("Managed systems served: db01:O'Brien&Co.\n")) << describe(run);
    // Naming a site counts as choosing a server, so the notice about the default must not appear.
    EXPECT_THAT(run.err, Not(HasSubstr("no server configured"))) << describe(run);
}

TEST_F(E2eTest, EmbeddedServerKeepsTheSiteFailureMarks) {
    // The failing target stands between two others: BILLING before it is still served, web01:HW
    // ends the run with 7, and QMPAY01 after it must not be reported as served.
    const RunOutcome run = zelcli({"--server", "embedded:" + demoSitePath(), "restartagent", "-m",
                                   "BILLING", "web01:HW", "QMPAY01", "-f"},
                                  baseEnvironment());

    EXPECT_EQ(run.exitCode, 7) << describe(run);
    EXPECT_THAT(run.out, HasSubstr("Managed systems served: BILLING.\n")) << describe(run);
    EXPECT_THAT(run.out, Not(HasSubstr("Managed systems served: QMPAY01."))) << describe(run);
}

TEST_F(E2eTest, EmbeddedServerWithAMissingSiteSaysSoInOneLine) {
    const std::string missing = path("no-such-site.json");

    const RunOutcome run =
        zelcli({"--server", "embedded:" + missing, "restartagent", "-m", "ORDERS", "-f"},
               baseEnvironment());

    EXPECT_EQ(run.exitCode, 67) << describe(run);
    EXPECT_EQ(countLines(run.err), 1u) << describe(run);
    EXPECT_THAT(run.err, HasSubstr(missing)) << describe(run);
    // ZEL007I is the message shown when a command is sent, so its absence shows that the run ended
    // before any target was tried.
    EXPECT_THAT(run.out, Not(HasSubstr("ZEL007I"))) << describe(run);
}

// Parses each line as a JSON value of its own, in output order. A newline at the very end adds no
// extra element, but an empty line in between makes parse throw, as does any line that is not
// JSON; callers therefore wrap the call in ASSERT_NO_THROW.
std::vector<nlohmann::json> jsonLines(const std::string &text) {
    std::vector<nlohmann::json> objects;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline runs to the end of the text. For "{}\n{}" the second pass
        // has start 3 and end 5, then start becomes 6, past the size of 5, and the loop ends.
        if (end == std::string::npos) {
            end = text.size();
        }
        objects.push_back(nlohmann::json::parse(text.substr(start, end - start)));
        start = end + 1;
    }
    return objects;
}

TEST_F(E2eTest, JsonOutputIsOneObjectPerLineEndingWithTheResult) {
    ASSERT_TRUE(startServer(demoSite()));

    const RunOutcome run =
        remote({"--output", "json", "restartagent", "-m", "BILLING", "web01:HW", "QMPAY01", "-f"});

    EXPECT_EQ(run.exitCode, 7) << describe(run);
    std::vector<nlohmann::json> objects;
    ASSERT_NO_THROW(objects = jsonLines(run.out)) << describe(run);
    // Needed before back() and the loop: there must be the result and at least one object ahead of
    // it.
    ASSERT_GE(objects.size(), 2u) << describe(run);
    // The inner braces form a name and value pair, so this builds the object {"result":7}. The
    // plain string lists further down build arrays instead.
    EXPECT_EQ(objects.back(), nlohmann::json({{"result", 7}}));
    std::vector<std::string> keys;
    // Stops one short of the end, because the last object is the result just checked and has none
    // of the message fields.
    for (size_t i = 0; i + 1 < objects.size(); ++i) {
        const nlohmann::json &message = objects[i];
        ASSERT_TRUE(message.is_object()) << message.dump();
        if (message["record"] != "message") {
            continue;  // a target's outcome or the recap (docs/json-output.md)
        }
        ASSERT_TRUE(message.contains("key") && message.contains("severity") &&
                    message.contains("params") && message.contains("text"))
            << message.dump();
        EXPECT_TRUE(message["params"].is_array()) << message.dump();
        keys.push_back(message["key"]);
        if (message["key"] == "008I") {
            EXPECT_EQ(message["params"], nlohmann::json({"DB", "db01:VQ", "BILLING"}));
            EXPECT_EQ(message["severity"], "info");
        }
    }
    // BILLING gives 007I and 008I, web01:HW gives 007I and 009E. There is no third 007I, so
    // nothing was sent for QMPAY01 after the failure.
    EXPECT_THAT(keys, ElementsAre("007I", "008I", "007I", "009E", "ZCT010E")) << run.out;
}

TEST_F(E2eTest, JsonOutputOfARefusalCarriesItsParameters) {
    ASSERT_TRUE(startServer(demoSite()));

    const RunOutcome run = remote({"--output", "json", "restartagent", "-m", "web01:VQ", "-f"});

    EXPECT_EQ(run.exitCode, 9) << describe(run);
    std::vector<nlohmann::json> objects;
    ASSERT_NO_THROW(objects = jsonLines(run.out)) << describe(run);
    // Exactly the refusal, the recap and the result. With no room for a 007I message, the count
    // also proves that no command was announced as sent.
    ASSERT_EQ(objects.size(), 3u) << describe(run);
    EXPECT_EQ(objects[0]["key"], "019E");
    EXPECT_EQ(objects[0]["severity"], "error");
    EXPECT_EQ(objects[0]["params"], nlohmann::json({"web01:VQ", "VQ"}));
    EXPECT_EQ(objects[1]["record"], "recap");  // no target was reached
    EXPECT_EQ(objects[2], nlohmann::json({{"result", 9}}));
}

}  // namespace
}  // namespace zel_e2e
