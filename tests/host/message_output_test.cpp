// What the message services write: text lines, or JSON lines with --output json.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "catalogue.h"
#include "host_test_support.h"
#include "message_display.h"
#include "output.h"
#include "run_loop.h"
#include "zelhost.h"

namespace {

std::vector<nlohmann::json> jsonLines(const std::string &text) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

class MessageOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.write("cmd.xml",
                   "<catalogue name=\"cmd\">"
                   "<message key=\"006I\">Go on with {1}? (y/n) </message>"
                   "<message key=\"004E\">Node {1} unknown. {2}</message>"
                   "<message key=\"019E\">{1} is an OS agent ({2}).</message>"
                   "<message key=\"010E\">Wrong options.</message>"
                   "<message key=\"022E\">No OS agent for {1}.</message>"
                   "<hint key=\"HP\">Run 'zelcli help'.</hint>"
                   "</catalogue>");
        zelhost::setMessagesDir(dir_.path());
        zelhost::resetMessageWarnings();
    }
    void TearDown() override { zelhost::setMessagesDir(""); }
    hosttest::TempDir dir_;
};

TEST_F(MessageOutput, JsonModeWritesOneObjectPerMessageAndTheResult) {
    hosttest::CapturedOutput output;
    zelhost::setOutputMode(zelhost::OutputMode::Json);
    char a[] = "LZ \"quoted\"";
    char *params[] = {a};
    displayMsg("006I", params, "cmd.xml", 1, 1, 0);
    char *texts[] = {a};
    vOutputResourceData(texts, 0, 1, 1, nullptr, 0);
    zelhost::showFinalKey("004E@S@2@node7@HP", "cmd.xml");
    zelhost::emitResult(9);
    EXPECT_EQ(output.err(), "");
    std::vector<nlohmann::json> lines = jsonLines(output.out());
    ASSERT_EQ(lines.size(), 4u) << output.out();
    EXPECT_EQ(lines[0], nlohmann::json::parse(R"({"schema":1,"record":"message","key":"006I",
        "severity":"info","params":["LZ \"quoted\""],"text":"Go on with LZ \"quoted\"? (y/n) "})"));
    EXPECT_EQ(lines[1]["text"], "LZ \"quoted\"");
    EXPECT_EQ(lines[2], nlohmann::json::parse(
                            R"({"schema":1,"record":"message","key":"004E","severity":"error",
        "params":["node7","Run 'zelcli help'."],"text":"Node node7 unknown. Run 'zelcli help'."})"));
    EXPECT_EQ(lines[3], nlohmann::json::parse(R"({"result":9})"));
    // Keys come in the documented order.
    EXPECT_EQ(output.out().find(
                  "{\"schema\":1,\"record\":\"message\",\"key\":\"006I\",\"severity\":\"info\","
                  "\"params\":"),
              0u);
}

TEST_F(MessageOutput, TextModeShowsFinalKeysWithTheHint) {
    struct Case {
        const char *buffer;
        const char *out;
        const char *err;
    };
    const Case cases[] = {
        {"010E@S", "", "ZEL010E Wrong options.\n"},
        {"022E@S@1@web01:LZ", "", "ZEL022E No OS agent for web01:LZ.\n"},
        {"019E@S@2@web01:LZ@WQ", "", "ZEL019E web01:LZ is an OS agent (WQ).\n"},
        {"004E@S@2@n@HP", "", "ZEL004E Node n unknown. Run 'zelcli help'.\n"},
        {"not a key", "",
         "zelcli: the command ended with a message zelcli cannot read: not a key\n"},
        {"010E@S@2@x", "",
         "zelcli: the command ended with a message zelcli cannot read: 010E@S@2@x\n"},
    };
    for (const Case &c : cases) {
        hosttest::CapturedOutput output;
        zelhost::showFinalKey(c.buffer, "cmd.xml");
        EXPECT_EQ(output.out(), c.out) << c.buffer;
        EXPECT_EQ(output.err(), c.err) << c.buffer;
    }
}

TEST_F(MessageOutput, UnindentedTextGoesToStandardOutput) {
    hosttest::CapturedOutput output;
    char text[] = "plain line";
    char blank[] = " ";
    char *texts[] = {text};
    char *blanks[] = {blank};
    EXPECT_EQ(vOutputResourceData(texts, 4, 1, 1, blanks, 0), 0);
    EXPECT_EQ(vOutputResourceData(nullptr, 4, 1, 1, blanks, 0), 1);
    EXPECT_EQ(output.out(), "plain line\n");
}

}  // namespace

namespace {

// Texts from the server reach the terminal with no control character that
// could drive it: C0 controls, DEL and C1 controls written in UTF-8.
TEST(PrintableText, ControlsBecomeQuestionMarks) {
    struct Case {
        const char *text;
        const char *shown;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"a\x1b[31mb", "a?[31mb"},
        {"a\x7f"
         "b",
         "a?b"},
        {"a\xc2\x9b"
         "31mb",
         "a?31mb"},                                        // CSI as a C1 control
        {"caf\xc3\xa9 \xc2\xa0", "caf\xc3\xa9 \xc2\xa0"},  // other UTF-8 stays
        {"tab\tand\nline", "tab?and?line"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(zelhost::printable(c.text), c.shown) << c.text;
    }
}

}  // namespace
