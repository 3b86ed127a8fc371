// The run loop against the stand-in plug-in and a scripted server.
#include <gtest/gtest.h>

#include "authorization.h"
#include "catalogue.h"
#include "host_test_support.h"
#include "message_display.h"
#include "run_loop.h"
#include "zelhost_exit.h"

namespace {

using hosttest::ScriptedTransport;
using hosttest::selectAnswer;

// Each test queues replies in transport_, captures the output, calls run() and then compares the
// exit status, the envelopes sent and the text shown. The message directory, the authorization and
// the transport are state of the whole process, not of this object, so SetUp puts them in a known
// state and TearDown takes them back; a test that sets more of such state has to think of the
// tests after it.
class RunLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        // 007I stands here twice: the entry with params="2" is the one shown when the plug-in
        // gives two values, the other when it gives one. So "statement" shows "Sending for LZ."
        // and "argv" shows "[...] [...]" under the same key.
        dir_.write("tevrestartagentErr.xml",
                   "<catalogue name=\"tevrestartagentErr\">"
                   "<message key=\"001E\">Not authorised.</message>"
                   "<message key=\"002E\">No target.</message>"
                   "<message key=\"006I\">Go on with {1}? </message>"
                   "<message key=\"007I\">Sending for {1}.</message>"
                   "<message key=\"007I\" params=\"2\">[{1}] [{2}]</message>"
                   "<message key=\"010E\">Wrong options.</message>"
                   "<message key=\"022E\">No OS agent for {1}.</message>"
                   "<message key=\"099E\" params=\"1\">Failed: {1}.</message>"
                   "</catalogue>");
        zelhost::setMessagesDir(dir_.path());
        zelhost::resetMessageWarnings();
        // An authorization once granted is kept from run to run, so without this a test could pass
        // on an answer that an earlier test received, and its own reply would stay in the queue.
        zelhost::resetAuthorization();
        // The test shares ownership with the host, so it can still queue replies and read the
        // envelopes after the host has been given the transport.
        transport_ = std::make_shared<ScriptedTransport>();
        zelhost::setTransport(transport_);
    }
    void TearDown() override {
        // The members are destroyed after TearDown, so the host has to let go of this test's
        // transport and directory here, while both still exist.
        zelhost::setTransport(nullptr);
        zelhost::setMessagesDir("");
        zelhost::resetAuthorization();
    }
    int run(const std::vector<std::string> &words, int kind = -1,
            const std::string &command = "restartagent") {
        zelhost::RunPlan plan;
        plan.pluginPath = std::string(ZELHOST_FAKE_PLUGIN_DIR) + "/librestartagent.so";
        plan.commandWord = command;
        plan.words = words;
        plan.commandKind = kind;
        // Low enough that a plug-in which never finishes ends the test quickly; the "forever" case
        // expects exactly this number in its line.
        plan.maxCalls = 50;
        return zelhost::runPlugin(plan);
    }
    hosttest::TempDir dir_;
    std::shared_ptr<ScriptedTransport> transport_;
};

TEST_F(RunLoop, StatementIsSentInTheEnvelopeAndTheAnswerHandedBack) {
    hosttest::CapturedOutput output;
    // The reply has to be in the queue before run(), which sends and takes the answer before it
    // returns.
    transport_->replies.push_back(
        ScriptedTransport::ok(selectAnswer("<zel:Row><NODE>web01:LZ</NODE></zel:Row>")));
    // 6 is the plug-in's own result: a result from 0 to 63 becomes the exit status unchanged.
    EXPECT_EQ(run({"statement"}), 6);
    ASSERT_EQ(transport_->envelopes.size(), 1u);
    // The envelope is compared as a whole, so a changed blank or line end fails too. The & of the
    // statement's 'a&b' has to arrive as &amp;, or the envelope would not be well-formed XML.
    EXPECT_EQ(transport_->envelopes[0],
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
              "  <soap:Body>\n"
              "    <zel:Select xmlns:zel=\"urn:zel:query:1\"><zel:sql>SELECT NODE FROM "
              "VXSRV.INODESTS WHERE NODE = 'a&amp;b'</zel:sql></zel:Select>\n"
              "  </soap:Body>\n"
              "</soap:Envelope>\n");
    // The plug-in's own message reached the host's display service.
    EXPECT_EQ(output.out(), "ZEL007I Sending for LZ.\n");
    EXPECT_EQ(output.err(), "ZEL022E No OS agent for web01:LZ.\n");
}

// A failed request does not end the run: the host writes a line with the reason, the plug-in is
// called again with a status other than zero, and its own failure result, 8, becomes the exit
// status.
TEST_F(RunLoop, FailedRequestsGiveTheNextCallANonZeroStatus) {
    struct Case {
        const char *name;
        zelhost::TransportReply reply;
        const char *reason;
    };
    zelhost::TransportReply refused;
    refused.status = ZELHOST_SEND_NO_CONNECTION;
    refused.reason = "Connection refused";
    // The reason is built from different places: the transport's text, a line of the host's own
    // for 401 that names the user, or the fault's text, put after the HTTP status if that is an
    // error too. A line break inside a fault is shown as '?', so that "bad\nstatement" cannot
    // break the message into two lines.
    const Case cases[] = {
        {"no connection", refused, "Connection refused"},
        {"401", ScriptedTransport::ok("", 401),
         "server refused the user tester: check --user and the password"},
        {"500 with fault", ScriptedTransport::ok(hosttest::faultAnswer("db down"), 500),
         "HTTP status 500: db down"},
        {"fault", ScriptedTransport::ok(hosttest::faultAnswer("bad\nstatement")),
         "the server answered with a fault: bad?statement"},
        {"not xml", ScriptedTransport::ok("<html>oops"), "the answer is not XML"},
    };
    for (const Case &c : cases) {
        // A new capture for each case, so that a line of the case before cannot satisfy the
        // searches below.
        hosttest::CapturedOutput output;
        transport_->replies.push_back(c.reply);
        EXPECT_EQ(run({"statement"}), 8) << c.name;
        std::string err = output.err();
        EXPECT_NE(err.find("zelcli: request to scripted://server failed: " + std::string(c.reason) +
                           "\n"),
                  std::string::npos)
            << c.name << ": " << err;
        // The search stops before the number, so the cases may differ in the status the plug-in is
        // given.
        EXPECT_NE(err.find("ZEL099E Failed: status "), std::string::npos) << c.name << ": " << err;
    }
}

// The bound of 16 MiB is 16,777,216 bytes and the row alone has 50,000,000. The reply comes
// ready-made from the scripted transport, so the check that refuses it has to lie in the host,
// behind whichever transport is set.
TEST_F(RunLoop, AnswerOverTheBoundIsAFailedRequestWhateverTheTransport) {
    hosttest::CapturedOutput output;
    // A 50 MB row, as a server gone wrong could send.
    transport_->replies.push_back(ScriptedTransport::ok(selectAnswer(
        "<zel:Row><NODE>" + std::string(50u * 1000u * 1000u, 'a') + "</NODE></zel:Row>")));
    EXPECT_EQ(run({"statement"}), 8);
    EXPECT_EQ(output.err(),
              "zelcli: request to scripted://server failed: the answer is larger than 16 MiB, "
              "the most zelcli takes\n"
              "ZEL099E Failed: status 8.\n");
}

TEST_F(RunLoop, MalformedStatementIsNotSent) {
    hosttest::CapturedOutput output;
    // No reply is queued, as the statement is refused before the transport is asked. The plug-in
    // is told status 1 here, where the answer over the bound gave it 8, but ends with result 8 in
    // both.
    EXPECT_EQ(run({"bad-statement"}), 8);
    EXPECT_TRUE(transport_->envelopes.empty());
    EXPECT_NE(output.err().find("statement not sent: it is not well-formed XML text (raw '<'"),
              std::string::npos)
        << output.err();
    EXPECT_NE(output.err().find("ZEL099E Failed: status 1."), std::string::npos) << output.err();
}

TEST_F(RunLoop, PlugInSeesItsCommandWordsAndKind) {
    // These two catalogues hold no messages, only the fallback, so 007I is found through it in the
    // restart catalogue while the plug-in still reports the file name of its own command.
    for (const char *file : {"tevstartagentErr.xml", "tevstopagentErr.xml"}) {
        dir_.write(file,
                   "<catalogue name=\"own\" fallback=\"tevrestartagentErr.xml\"></catalogue>");
    }
    struct Case {
        int kind;
        const char *command;
        const char *shown;
    };
    // The first bracket shows the words the plug-in received, program and command name put in
    // front; the second shows the kind and the catalogue's file name.
    const Case cases[] = {
        {-1, "restartagent",
         "ZEL007I [zelcli restartagent argv -m A] [2 tevrestartagentErr.xml]\n"},
        // Each command its own catalogue (falling back to restart's).
        {0, "startagent", "ZEL007I [zelcli startagent argv -m A] [0 tevstartagentErr.xml]\n"},
        {1, "stopagent", "ZEL007I [zelcli stopagent argv -m A] [1 tevstopagentErr.xml]\n"},
    };
    for (const Case &c : cases) {
        hosttest::CapturedOutput output;
        EXPECT_EQ(run({"argv", "-m", "A"}, c.kind, c.command), 0);
        EXPECT_EQ(output.out(), c.shown);
    }
}

TEST_F(RunLoop, ProcessedWinsOverSendSoapReq) {
    hosttest::CapturedOutput output;
    // The plug-in's own result and message stand and nothing reaches the transport, although a
    // statement was left as well.
    EXPECT_EQ(run({"both-flags"}), 1);
    EXPECT_TRUE(transport_->envelopes.empty());
    EXPECT_EQ(output.err(), "ZEL010E Wrong options.\n");
}

TEST_F(RunLoop, OutOfMemoryInThePlugInReachesMainWhileOtherExceptionsEndWith70) {
    hosttest::CapturedOutput output;
    // Before anything was sent, main ends a run short of memory with its own
    // status (71): also when a host service ran out and failed its call, not
    // with what the plug-in made of that failure.
    EXPECT_THROW(run({"out-of-memory"}), std::bad_alloc);
    // The service fails inside a call from the plug-in, which could go on and report an ordinary
    // failure. The exception still has to come out of runPlugin, and the plug-in's 099E must not
    // be shown.
    EXPECT_THROW(run({"service-out-of-memory"}), std::bad_alloc);
    EXPECT_EQ(output.err().find("099E"), std::string::npos) << output.err();
    // An exception other than bad_alloc is caught within runPlugin and becomes a status and a
    // line, so a caller has only bad_alloc to expect from this path.
    EXPECT_EQ(run({"exception"}), ZELCLI_EXIT_PLUGIN_FAULT);
    EXPECT_NE(output.err().find("the plug-in failed with an exception: scripted failure"),
              std::string::npos)
        << output.err();
}

// Results 0 to 63 belong to the plug-in and higher statuses to the host, so a script can tell
// which of them failed. 63 is the last one passed on; 300 and -1 lie outside and become the host's
// fault status.
TEST_F(RunLoop, ContractBreachesAndLoadFailuresExitAbove63) {
    struct Case {
        std::vector<std::string> words;
        int status;
        const char *reason;
    };
    const Case cases[] = {
        {{"result", "300"}, ZELCLI_EXIT_PLUGIN_FAULT, "ended with result 300, outside 0..63"},
        {{"result", "-1"}, ZELCLI_EXIT_PLUGIN_FAULT, "ended with result -1"},
        {{"result", "63"}, 63, ""},
        {{"neither"}, ZELCLI_EXIT_PLUGIN_FAULT, "neither finished nor left a statement"},
        {{"forever"}, ZELCLI_EXIT_PLUGIN_FAULT, "did not finish after 50 calls"},
    };
    for (const Case &c : cases) {
        hosttest::CapturedOutput output;
        // 60 replies are more than the 50 calls allowed, so "forever" is stopped by the bound on
        // calls and not by an empty queue.
        for (int i = 0; i < 60; ++i) {
            transport_->replies.push_back(ScriptedTransport::ok(selectAnswer("")));
        }
        EXPECT_EQ(run(c.words), c.status) << c.words[0];
        EXPECT_NE(output.err().find(c.reason), std::string::npos) << output.err();
        // Most of the 60 replies are left over, and the next case must start with its own.
        transport_->replies.clear();
    }
    hosttest::CapturedOutput output;
    zelhost::RunPlan plan;
    plan.pluginPath = dir_.path() + "/librestartagent.so";
    plan.commandWord = "restartagent";
    EXPECT_EQ(zelhost::runPlugin(plan), ZELCLI_EXIT_PLUGIN_LOAD);
    EXPECT_NE(output.err().find("plug-in not found: " + plan.pluginPath), std::string::npos);
    // Now the file exists but cannot be loaded: the status is the same as for a missing file, and
    // only the line tells the two apart.
    plan.pluginPath = dir_.write("librestartagent.so", "not a shared object");
    EXPECT_EQ(zelhost::runPlugin(plan), ZELCLI_EXIT_PLUGIN_LOAD);
    EXPECT_NE(output.err().find("cannot load the plug-in"), std::string::npos);
}

TEST_F(RunLoop, AuthorizationIsAskedOnceAndAFailureEndsTheRunWithItsOwnStatus) {
    const std::string allowed = hosttest::soapAnswer(
        "<zel:AuthorizeResponse xmlns:zel=\"urn:zel:query:1\">"
        "<zel:allowed>true</zel:allowed></zel:AuthorizeResponse>");
    const std::string refused = hosttest::soapAnswer(
        "<zel:AuthorizeResponse xmlns:zel=\"urn:zel:query:1\">"
        "<zel:allowed>false</zel:allowed></zel:AuthorizeResponse>");
    {
        hosttest::CapturedOutput output;
        transport_->replies.push_back(ScriptedTransport::ok(allowed));
        // One reply serves both runs: the second finds the permission granted already and sends
        // nothing, which the count of one envelope confirms.
        EXPECT_EQ(run({"authorize"}), 0);
        EXPECT_EQ(run({"authorize"}), 0);  // cached: no second request
        ASSERT_EQ(transport_->envelopes.size(), 1u);
        EXPECT_NE(transport_->envelopes[0].find(
                      "<zel:Authorize xmlns:zel=\"urn:zel:query:1\"><zel:permission>"
                      "agent-control</zel:permission></zel:Authorize>"),
                  std::string::npos);
    }
    struct Case {
        zelhost::TransportReply reply;
        int status;
        const char *line;  // the one line on stderr; null: the plug-in's 001E only
    };
    zelhost::TransportReply down;
    down.status = ZELHOST_SEND_NO_CONNECTION;
    down.reason = "Connection refused";
    down.mayHaveArrived = false;
    zelhost::TransportReply silent;
    silent.status = ZELHOST_SEND_TIMEOUT;
    silent.reason = "no answer within 2 seconds";
    // Only a clear "false" from the server counts as not allowed and leaves the plug-in its result
    // 2 and its message. A server out of reach and a refused login have statuses of their own; a
    // fault or an answer of the wrong kind ends with 8 and says that the permission could not be
    // checked.
    const Case cases[] = {
        {ScriptedTransport::ok(refused), 2, nullptr},
        {down, ZELCLI_EXIT_UNREACHABLE,
         "zelcli: cannot reach the server scripted://server: Connection refused\n"},
        {silent, ZELCLI_EXIT_UNREACHABLE,
         "zelcli: cannot reach the server scripted://server: no answer within 2 seconds\n"},
        {ScriptedTransport::ok("", 401), ZELCLI_EXIT_LOGIN_REFUSED,
         "zelcli: the server scripted://server refused the login of user tester: check --user "
         "and the password\n"},
        {ScriptedTransport::ok(hosttest::faultAnswer("database locked"), 500), 8,
         "zelcli: cannot check the permission agent-control at scripted://server: HTTP status "
         "500: database locked\n"},
        {ScriptedTransport::ok(hosttest::selectAnswer("")), 8,
         "zelcli: cannot check the permission agent-control at scripted://server: the answer "
         "holds no zel:AuthorizeResponse/zel:allowed\n"},
    };
    for (const Case &c : cases) {
        hosttest::CapturedOutput output;
        // Each case has to ask the server again, so whatever the case before left behind is
        // dropped first.
        zelhost::resetAuthorization();
        transport_->replies.push_back(c.reply);
        EXPECT_EQ(run({"authorize"}), c.status);
        if (c.line == nullptr) {
            EXPECT_EQ(output.err(), "ZEL001E Not authorised.\n");
        } else {
            // The plug-in's "not allowed" is not shown: the line says what happened.
            EXPECT_EQ(output.err(), c.line);
        }
    }
}

TEST_F(RunLoop, LostDeploymentAnswerEndsWithOutcomeUnknownNamingItsTarget) {
    dir_.write("zelcli.xml",
               "<catalogue name=\"zelcli\">"
               "<message key=\"ZCL003E\">{1} of {2} on {3} may have been done.</message>"
               "</catalogue>");
    struct Case {
        const char *name;
        int status;
        bool arrived;
        int exit;
    };
    // The first and the last case differ only in mayHaveArrived: with the same transport status,
    // that flag alone decides between outcome unknown and the plug-in's plain failure.
    const Case cases[] = {
        {"reset after sending", ZELHOST_SEND_NO_CONNECTION, true, ZELCLI_EXIT_OUTCOME_UNKNOWN},
        {"time-out after sending", ZELHOST_SEND_TIMEOUT, true, ZELCLI_EXIT_OUTCOME_UNKNOWN},
        // Never sent: the outcome is known, the plug-in's failure stands.
        {"connection refused", ZELHOST_SEND_NO_CONNECTION, false, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hosttest::CapturedOutput output;
        zelhost::TransportReply lost;
        lost.status = c.status;
        lost.reason = "lost";
        lost.mayHaveArrived = c.arrived;
        transport_->replies.push_back(lost);
        EXPECT_EQ(run({"deploy"}), c.exit);
        if (c.exit == ZELCLI_EXIT_OUTCOME_UNKNOWN) {
            // When the outcome is unknown, the message naming command, system and target takes the
            // place of the plug-in's 099E, which would claim a failure nobody can vouch for.
            EXPECT_EQ(output.err(),
                      "zelcli: request to scripted://server failed: lost\n"
                      "ZCL003E RESTART of O'K & Co on db01:VQ may have been done.\n");
        } else {
            EXPECT_EQ(output.err(),
                      "zelcli: request to scripted://server failed: lost\n"
                      "ZEL099E Failed: O'K & Co.\n");
        }
    }
    // Only the deployment asks the transport not to repeat it.
    EXPECT_EQ(transport_->onceCount, 3u);
    transport_->replies.push_back(
        ScriptedTransport::ok(selectAnswer("<zel:Row><NODE>x</NODE></zel:Row>")));
    hosttest::CapturedOutput output;
    run({"statement"});
    EXPECT_EQ(transport_->onceCount, 3u);
}

TEST_F(RunLoop, DeploymentAnswerThatCannotBeUsedGetsALineSayingWhy) {
    dir_.write("zelcli.xml",
               "<catalogue name=\"zelcli\">"
               "<message key=\"ZCL004E\">{1} of {2} on {3} may have been done.</message>"
               "</catalogue>");
    // A complete answer: one row with the three columns the deployment asks for. RETVAL 0 leads to
    // exit status 0.
    const std::string row =
        "<zel:Row><RETVAL>0</RETVAL><RETMSGID>ZCT000I</RETMSGID><RETMSGPARM>x</RETMSGPARM>"
        "</zel:Row>";
    struct Case {
        const char *name;
        std::string answer;
        int exit;
        const char *line;  // before the plug-in's 099E
    };
    // The deployment has reached the server in every case, so an answer that is not exactly one
    // complete row leaves the outcome unknown instead of failed. "Fields missing" has the right
    // number of rows but 1 column of 3, and is refused with a line about the columns.
    const Case cases[] = {
        {"one row", selectAnswer(row), 0, nullptr},
        {"no row", selectAnswer(""), ZELCLI_EXIT_OUTCOME_UNKNOWN,
         "zelcli: the server's answer to the RESTART command for managed system O'K & Co on node "
         "db01:VQ holds no row where one row with its result was expected\n"},
        {"two rows", selectAnswer(row + row), ZELCLI_EXIT_OUTCOME_UNKNOWN,
         "zelcli: the server's answer to the RESTART command for managed system O'K & Co on node "
         "db01:VQ holds 2 rows where one row with its result was expected\n"},
        {"fields missing", selectAnswer("<zel:Row><RETVAL>0</RETVAL></zel:Row>"),
         ZELCLI_EXIT_OUTCOME_UNKNOWN,
         "zelcli: the server's answer cannot be used: row 1 has 1 column (RETVAL) where 3 were "
         "asked for\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hosttest::CapturedOutput output;
        transport_->replies.push_back(ScriptedTransport::ok(c.answer));
        EXPECT_EQ(run({"deploy"}), c.exit);
        // A usable answer leaves stderr empty. Otherwise the line with the reason comes first and
        // the message about the target after it.
        EXPECT_EQ(output.err(),
                  c.line == nullptr
                      ? std::string()
                      : std::string(c.line) +
                            "ZCL004E RESTART of O'K & Co on db01:VQ may have been done.\n");
    }
}

// Once a deployment has left, whatever fails before the command has taken in
// its answer ends the run with 73 and the target's outcome unknown; a failure
// of zelcli or the plug-in later in the run ends with 73 too, the target's
// known outcome kept.
TEST_F(RunLoop, AfterADeploymentLeftEveryFailureEndsWithOutcomeUnknown) {
    // The three messages have different texts, so the one shown tells which path the run took: an
    // unusable answer, memory run out, or another failure.
    dir_.write("zelcli.xml",
               "<catalogue name=\"zelcli\">"
               "<message key=\"ZCL004E\">unusable: {1} of {2} on {3}.</message>"
               "<message key=\"ZCL005E\">memory: {1} of {2} on {3}.</message>"
               "<message key=\"ZCL006E\">failed: {1} of {2} on {3}.</message>"
               "</catalogue>");
    // Catalogues are kept once read; without this a zelcli.xml read earlier could be used instead
    // of the one just written.
    zelhost::clearCatalogueCache();
    const std::string done =
        selectAnswer("<zel:Row><RETVAL>0</RETVAL><RETMSGID/><RETMSGPARM/></zel:Row>");
    struct Case {
        std::vector<std::string> words;
        std::string answer;
        const char *line;     // the host's line before the message, or ""
        const char *message;  // the message's text
        const char *outcome;  // the target's, in its record
    };
    // The first three cases and the last share the same good answer, so the outcome depends on
    // whether the command took it in before the failure. In "unread" the plug-in ends with 8
    // although RETVAL 0 leads to 0, and that difference gives it away.
    const Case cases[] = {
        {{"deploy", "unread"},
         done,
         "the command could not take in the server's answer to the RESTART command for managed "
         "system O'K & Co on node db01:VQ: it ended with result 8 where the answer leads to 0",
         "failed: RESTART of O'K & Co on db01:VQ.",
         "unknown"},
        {{"deploy", "throw"},
         done,
         "the plug-in failed with an exception: scripted failure",
         "failed: RESTART of O'K & Co on db01:VQ.",
         "unknown"},
        {{"deploy", "out-of-memory"},
         done,
         "",
         "memory: RESTART of O'K & Co on db01:VQ.",
         "unknown"},
        {{"deploy"},
         selectAnswer("<zel:Row><RETVAL>ok</RETVAL><RETMSGID/><RETMSGPARM/></zel:Row>"),
         "the server's answer to the RESTART command for managed system O'K & Co on node db01:VQ "
         "gives RETVAL 'ok', which is no number",
         "unusable: RESTART of O'K & Co on db01:VQ.",
         "unknown"},
        // The answer taken in: the target stays done.
        {{"deploy", "later-out-of-memory"},
         done,
         "",
         "memory: RESTART of O'K & Co on db01:VQ.",
         "done"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words.back());
        hosttest::CapturedOutput output;
        // As JSON, the host's lines, the messages and the target's record all go to stdout, so
        // their order can be compared by position in one text.
        zelhost::setOutputMode(zelhost::OutputMode::Json);
        transport_->replies.push_back(ScriptedTransport::ok(c.answer));
        // An empty answer for a run that sends another statement after the deployment; the clear
        // at the end of the loop removes it if it was not used.
        transport_->replies.push_back(ScriptedTransport::ok(selectAnswer("")));
        EXPECT_EQ(run(c.words), ZELCLI_EXIT_OUTCOME_UNKNOWN);
        const std::string out = output.out();
        EXPECT_EQ(out.find("099E"), std::string::npos) << out;
        EXPECT_NE(out.find("\"outcome\":\"" + std::string(c.outcome) + "\""), std::string::npos)
            << out;
        const size_t message = out.find("\"text\":\"" + std::string(c.message) + "\"");
        EXPECT_NE(message, std::string::npos) << out;
        if (*c.line != '\0') {
            const size_t line = out.find("\"text\":\"" + std::string(c.line) + "\"");
            EXPECT_NE(line, std::string::npos) << out;
            // The reason has to come before the message that draws the conclusion from it.
            EXPECT_LT(line, message) << out;
        }
        transport_->replies.clear();
    }
}

// A statement that cannot be told to carry out a command or not is never
// sent, in a plan or not.
TEST_F(RunLoop, StatementThatCannotBeClassifiedIsNotSent) {
    // A plan must refuse the statement just as a real run does, with the same status and line, or
    // it would promise something the run then rejects. The RunPlan is built here because run() has
    // no parameter for planOnly.
    for (bool plan : {false, true}) {
        SCOPED_TRACE(plan ? "plan" : "run");
        hosttest::CapturedOutput output;
        zelhost::RunPlan runPlan;
        runPlan.pluginPath = std::string(ZELHOST_FAKE_PLUGIN_DIR) + "/librestartagent.so";
        runPlan.commandWord = "restartagent";
        runPlan.words = {"unclassifiable"};
        runPlan.planOnly = plan;
        EXPECT_EQ(zelhost::runPlugin(runPlan), 8);
        EXPECT_TRUE(transport_->envelopes.empty());
        EXPECT_NE(output.err().find("zelcli: statement not sent: zelcli cannot tell whether it "
                                    "carries out a command (it uses ZEL.ZELDPLY, but TARGETMSN "
                                    "is not fixed with '=')\n"),
                  std::string::npos)
            << output.err();
    }
}

TEST_F(RunLoop, QuestionsEndWithALineSayingWhatCameOfThem) {
    dir_.write("zelcli.xml",
               "<catalogue name=\"zelcli\">"
               "<message key=\"ZCL001I\">Nothing was done.</message>"
               "<message key=\"ZCL002E\">No answer: use a terminal or -f.</message>"
               "</catalogue>");
    // This replaces the fixture's catalogue of the same name to add 027W, so the cache has to be
    // cleared before the first run.
    dir_.write("tevrestartagentErr.xml",
               "<catalogue name=\"tevrestartagentErr\">"
               "<message key=\"006I\">Go on with {1}? </message>"
               "<message key=\"007I\">Sending for {1}.</message>"
               "<message key=\"027W\">No answer about {1}.</message>"
               "</catalogue>");
    zelhost::clearCatalogueCache();
    struct Case {
        const char *input;
        int exit;
        const char *out;
        const char *err;
    };
    // Input that ends without an answer is not taken as "no": it has its own exit status and a
    // hint on stderr. A plain "n" is a choice of the user's, so it ends with 0 and a line saying
    // that nothing was done.
    const Case cases[] = {
        {"", ZELCLI_EXIT_UNANSWERED, "ZEL006I Go on with LZ? \nZEL027W No answer about LZ.\n",
         "ZCL002E No answer: use a terminal or -f.\n"},
        {"n\n", 0, "ZEL006I Go on with LZ? \nZCL001I Nothing was done.\n", ""},
        {"y\n", 0, "ZEL006I Go on with LZ? \nZEL007I Sending for LZ.\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        hosttest::StandardInput input(c.input);
        hosttest::CapturedOutput output;
        zelhost::setTerminalInput(0);  // the prompt's line is ended by the host
        EXPECT_EQ(run({"question"}), c.exit);
        EXPECT_EQ(output.out(), c.out);
        EXPECT_EQ(output.err(), c.err);
    }
}

}  // namespace
