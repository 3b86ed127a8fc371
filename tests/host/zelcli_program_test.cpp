// zelcli as a program: exit statuses, the streams it writes, and a whole run
// against the stand-in plug-in and a loopback server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "embedded_transport.h"
#include "host_test_support.h"
#include "zelhost_exit.h"

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs zelcli with exactly these settings (and PATH, and a system config file
// that is not there: never the machine's own), standard input from text.
Outcome runZelcli(const std::vector<std::string> &args,
                  const std::map<std::string, std::string> &settings = {},
                  const std::string &input = "") {
    hosttest::TempDir dir;
    const std::string in = dir.write("in", input);
    // The output goes to files and not to pipes, so the parent can simply wait for the child: no
    // pipe can fill up and stop it.
    const std::string out = dir.write("out", "");
    const std::string err = dir.write("err", "");
    std::vector<std::string> argvText = {ZELCLI_PROGRAM};
    argvText.insert(argvText.end(), args.begin(), args.end());
    // This is the child's whole environment. Nothing is inherited, so a ZEL_ variable set on the
    // machine cannot change a result.
    std::vector<std::string> envText = {"PATH=/usr/bin:/bin",
                                        "ZEL_SYSTEM_CONFIG=/nonexistent/zel/config.toml"};
    for (const auto &[name, value] : settings) {
        envText.push_back(name + "=" + value);
    }
    // execve wants arrays of char pointers ended by a null. These point into the strings of
    // argvText and envText, which therefore must not change or grow from here on.
    std::vector<char *> argv, envp;
    for (std::string &word : argvText) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    for (std::string &word : envText) {
        envp.push_back(&word[0]);
    }
    envp.push_back(nullptr);

    // The argument arrays are ready before the fork, so the child makes only simple system calls.
    // That matters when a RunServer's threads are running, since the child gets a copy of just the
    // calling thread and of locks as they stood.
    pid_t child = fork();
    if (child == 0) {
        int inFd = open(in.c_str(), O_RDONLY);
        // There is no O_CREAT: the files were made above, before the fork.
        int outFd = open(out.c_str(), O_WRONLY | O_TRUNC);
        int errFd = open(err.c_str(), O_WRONLY | O_TRUNC);
        dup2(inFd, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        setsid();  // no controlling terminal: a password is never asked for here
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve failed. _exit leaves without running the test program's exit
        // handlers or flushing its copied buffers a second time.
        _exit(127);
    }
    Outcome outcome;
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal gives 128 plus its number, as shells do: signal 11 becomes 139,
    // which none of the expected statuses equals.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = slurp(out);
    outcome.err = slurp(err);
    return outcome;
}

// Counts line breaks, so a last line without one is not counted. A result of 1 thus also shows
// that the message ends its line.
size_t lineCount(const std::string &text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(ZelcliProgram, UsageErrorsAndHelp) {
    Outcome bad = runZelcli({"--bogus", "restartagent", "-m", "A"});
    EXPECT_EQ(bad.status, 64);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(lineCount(bad.err), 1u) << bad.err;
    // rfind with position 0 can match only at the very start, so this means "begins with".
    EXPECT_EQ(bad.err.rfind("zelcli: unknown host option --bogus", 0), 0u) << bad.err;

    EXPECT_EQ(runZelcli({}).status, 64);
    EXPECT_EQ(runZelcli({"frobnicate"}).status, 64);

    Outcome help = runZelcli({"help"});
    EXPECT_EQ(help.status, 0);
    for (const char *text : {"restartagent", "startagent", "stopagent", "--server", "ZEL_SERVER",
                             "--password-file", "--output", "Exit status", "64", "65", "70"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
    Outcome command = runZelcli({"help", "stopagent"});
    EXPECT_EQ(command.status, 0);
    EXPECT_NE(command.out.find("-n, --node NODE"), std::string::npos) << command.out;
}

TEST(ZelcliProgram, ConfigurationFailuresExitBeforeThePlugInRuns) {
    hosttest::TempDir dir;
    // The mode lets others read the file, which is what the chmod 600 case is about.
    const std::string open = dir.write("pw", "hunter2\n", 0644);
    const std::string fake = ZELHOST_FAKE_PLUGIN_DIR;
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> settings;
        int status;
        const char *says;
    };
    // Each command line is complete up to the one thing it tests. The case with the empty plug-in
    // folder, for example, has a server, a user and a password, so the missing plug-in is the
    // first thing left to fail. Settings at fault give 66, the plug-in 65 and the embedded site
    // 67.
    const Case cases[] = {
        {{"--server", "http://127.0.0.1:9/soap", "restartagent", "-m", "A"}, {}, 66, "no user"},
        {{"--server", "http://127.0.0.1:9/soap", "--user", "ops", "--password-file", open,
          "restartagent", "-m", "A"},
         {},
         66,
         "chmod 600"},
        {{"--server", "gopher://x", "restartagent", "-m", "A"}, {}, 66, "http:// or https://"},
        {{"--server", "http://127.0.0.1:9/soap", "--user", "ops", "restartagent", "-m", "A"},
         {},
         66,
         "no password for ops"},
        {{"--server", "http://127.0.0.1:9/soap", "--user", "ops", "--plugin-dir", dir.path(),
          "restartagent", "-m", "A"},
         {{"ZEL_PASSWORD", "hunter2"}},
         65,
         "plug-in not found"},
        {{"--server", "embedded:" + dir.path() + "/no-such-site.json", "--plugin-dir", fake,
          "restartagent", "-m", "A"},
         {},
         67,
         "no-such-site.json"},
    };
    for (const Case &c : cases) {
        Outcome outcome = runZelcli(c.args, c.settings);
        EXPECT_EQ(outcome.status, c.status) << c.says << ": " << outcome.err;
        EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
        // Two cases supply this password, one from the file and one from the environment; neither
        // may show it in its message.
        EXPECT_EQ(outcome.err.find("hunter2"), std::string::npos) << outcome.err;
        EXPECT_EQ(lineCount(outcome.err), 1u) << outcome.err;
    }
}

TEST(ZelcliProgram, WithoutAServerItSaysItUsesTheEmbeddedOne) {
    Outcome outcome =
        runZelcli({"--plugin-dir", ZELHOST_FAKE_PLUGIN_DIR, "restartagent", "-m", "result", "0"});
    // Only the start of stderr is compared and the exit status is left open, because a build may
    // lack the embedded server.
    EXPECT_EQ(outcome.err.rfind("zelcli: no server configured; using the embedded demo server "
                                "with site ",
                                0),
              0u)
        << outcome.err;
    EXPECT_NE(outcome.err.find("(set --server or ZEL_SERVER to use a real one)"),
              std::string::npos);
}

TEST(ZelcliProgram, EmbeddedServerAnswersAsTheSitesFirstUser) {
    if (!zelcli::embeddedServerAvailable()) {
        GTEST_SKIP() << "built without the simulator engine";
    }
    // The demo site's first user may control agents.
    Outcome outcome = runZelcli({"--server", "embedded", "--plugin-dir", ZELHOST_FAKE_PLUGIN_DIR,
                                 "restartagent", "-m", "authorize"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // Here the embedded server is asked for by name, so the notice about having no server
    // configured must not appear.
    EXPECT_EQ(outcome.err, "");
}

// A loopback SOAP server for whole runs.
class RunServer {
  public:
    RunServer() {
        // The handler runs on the server's threads while the test calls authorization() and busy()
        // from its own, so the mutex covers both fields.
        server_.Post("/soap", [this](const httplib::Request &request, httplib::Response &response) {
            std::lock_guard<std::mutex> lock(mutex_);
            // Stored before the busy check, so the header of a request answered with 503 is
            // recorded too.
            authorization_ = request.get_header_value("Authorization");
            if (busy_) {
                // As zelsim answers when it is short of memory or its queue is full.
                response.status = 503;
                response.set_header("Retry-After", "5");
                response.set_content("the server is short of memory; try again shortly\n",
                                     "text/plain");
                return;
            }
            response.set_content(hosttest::selectAnswer("<zel:Row><NODE>web01:LZ</NODE></zel:Row>"),
                                 "text/xml");
        });
        // The port is bound before the thread starts, so url() is right as soon as the constructor
        // returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits at most 200 * 5 ms = 1 second for the server to run, so that neither the first
        // request nor stop() comes too early.
        for (int i = 0; i < 200 && !server_.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~RunServer() {
        server_.stop();
        // stop() ends the listening loop, which lets the join return. Destroying a thread that is
        // still joinable would end the whole test program.
        thread_.join();
    }
    // Without the /soap path: zelcli adds that itself, as the address in the busy message shows.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string authorization() {
        std::lock_guard<std::mutex> lock(mutex_);
        return authorization_;
    }
    // Stays in force until it is changed, so every later request is answered with 503 as well.
    void busy(bool busy) {
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = busy;
    }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::string authorization_;
    bool busy_ = false;
};

class ZelcliRun : public ::testing::Test {
  protected:
    void SetUp() override {
        // The texts are the test's own, so the expected output does not hang on the wording of the
        // shipped catalogues. {1} stands for the message's parameter.
        messages_.write("tevrestartagentErr.xml",
                        "<catalogue name=\"tevrestartagentErr\">"
                        "<message key=\"006I\">Go on with {1}? (y/n) </message>"
                        "<message key=\"007I\">Sending for {1}.</message>"
                        "<message key=\"022E\">No OS agent for {1}.</message>"
                        "</catalogue>");
        // These hold no messages and point to the restart catalogue, so runs of startagent and
        // stopagent give the same texts.
        for (const char *file : {"tevstartagentErr.xml", "tevstopagentErr.xml"}) {
            messages_.write(file, "<catalogue name=\"own\" fallback=\"tevrestartagentErr.xml\"/>");
        }
        // The folder replaces the usual place for messages, so zelcli's own catalogue has to be
        // copied in from the source tree.
        messages_.write("zelcli.xml", slurp(ZEL_SOURCE_DIR "/messages/zelcli.xml"));
        // Mode 0600 is needed: a password file that others may read ends the run with 66.
        password_ = messages_.write("pw", "hunter2\n", 0600);
    }
    // The extra words come last because host options must stand before the command word. They may
    // begin with a further host option, as in --output json, followed by the command.
    std::vector<std::string> hostOptions(const std::vector<std::string> &more = {}) {
        std::vector<std::string> args = {"--server",      server_.url(),           "--user",
                                         "ops",           "--password-file",       password_,
                                         "--plugin-dir",  ZELHOST_FAKE_PLUGIN_DIR, "--messages-dir",
                                         messages_.path()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    RunServer server_;
    hosttest::TempDir messages_;
    std::string password_;
};

TEST_F(ZelcliRun, TextRunExitsWithThePlugInsResult) {
    std::vector<std::string> args = hostOptions({"restartagent", "-m", "statement"});
    Outcome outcome = runZelcli(args);
    // The plug-in's own result becomes the exit status. The web01:LZ in the message on stderr is
    // the NODE value from RunServer's one row, so the statement went to the server and its answer
    // came back.
    EXPECT_EQ(outcome.status, 6) << outcome.err;
    // The run stopped before it had any target: no recap in text.
    EXPECT_EQ(outcome.out, "ZEL007I Sending for LZ.\n");
    EXPECT_EQ(outcome.err, "ZEL022E No OS agent for web01:LZ.\n");
    // The password file ends in a line break that is not part of the password; with it, this text
    // would be different.
    EXPECT_EQ(server_.authorization(), "Basic b3BzOmh1bnRlcjI=");  // ops:hunter2
}

TEST_F(ZelcliRun, JsonRunWritesOnlyJsonLinesEndingWithTheResult) {
    Outcome outcome =
        runZelcli(hostOptions({"--output", "json", "restartagent", "-m", "statement"}));
    EXPECT_EQ(outcome.status, 6) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    std::istringstream lines(outcome.out);
    std::vector<nlohmann::json> objects;
    std::string line;
    while (std::getline(lines, line)) {
        // parse throws on anything that is not JSON, so a stray line of plain text on stdout fails
        // the test.
        objects.push_back(nlohmann::json::parse(line));
    }
    // The two messages, the recap and the result. The recap is written in JSON even with no
    // targets, while the text run leaves it out.
    ASSERT_EQ(objects.size(), 4u) << outcome.out;
    EXPECT_EQ(objects[0]["key"], "007I");
    // Whole objects are compared, so an added or missing field fails as well.
    EXPECT_EQ(objects[1], nlohmann::json::parse(R"({"schema":1,"record":"message","key":"022E",
        "severity":"error","params":["web01:LZ"],"text":"No OS agent for web01:LZ."})"));
    EXPECT_EQ(objects[2]["record"], "recap");
    EXPECT_EQ(objects[2]["targets"], nlohmann::json::array());
    EXPECT_EQ(objects[3], nlohmann::json::parse(R"({"result":6})"));
}

TEST_F(ZelcliRun, PromptIsFlushedBeforeTheAnswerIsRead) {
    Outcome outcome = runZelcli(hostOptions({"restartagent", "-m", "prompt"}), {}, "y\n");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // The answer comes from a file, not a terminal: the host ends the prompt's line.
    EXPECT_EQ(outcome.out.find("ZEL006I Go on with LZ? (y/n) \nZEL007I Sending for y.\nRecap"), 0u)
        << outcome.out;
}

TEST_F(ZelcliRun, TraceFlagsReachThePlugIn) {
    Outcome outcome = runZelcli(hostOptions({"--trace", "0x41", "restartagent", "-m", "trace"}));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // The flags arrive as they were typed: 0x41 is not turned into 65. The second run sets them
    // through ZEL_TRACE instead.
    EXPECT_EQ(outcome.out, "ZEL007I Sending for 0x41.\n");
    Outcome kept = runZelcli(hostOptions({"stopagent", "-m", "trace"}), {{"ZEL_TRACE", "1"}});
    EXPECT_EQ(kept.out, "ZEL007I Sending for 1.\n");
}

}  // namespace

namespace {

// A busy server is neither a refused login nor one that cannot be reached:
// one line says to try again later, with a status of its own at the login.
TEST_F(ZelcliRun, ABusyServerSaysSoAndToTryAgainLater) {
    server_.busy(true);
    Outcome atLogin = runZelcli(hostOptions({"restartagent", "-m", "authorize"}));
    // The login check is the first request here, so zelcli itself reports the busy server and ends
    // with its own status.
    EXPECT_EQ(atLogin.status, ZELCLI_EXIT_SERVER_BUSY) << atLogin.err;
    EXPECT_EQ(atLogin.err, "zelcli: the server " + server_.url() +
                               "/soap is busy or short of memory (HTTP 503) and could not check "
                               "the login: nothing was done; try again later\n");

    // The server is still busy, but this run meets it when the statement is sent, and the status
    // is 8 instead.
    Outcome later = runZelcli(hostOptions({"restartagent", "-m", "statement"}));
    EXPECT_EQ(later.status, 8) << later.err;
    EXPECT_NE(later.err.find("the server is busy or short of memory (HTTP 503): try again later"),
              std::string::npos)
        << later.err;
    // A 503 must not be told as a refusal, which would send the user looking at the password.
    EXPECT_EQ(later.err.find("refused"), std::string::npos) << later.err;
}

TEST_F(ZelcliRun, PlugInThatBreaksTheCallContractEndsWith70) {
    // It neither finishes nor leaves a statement.
    Outcome outcome = runZelcli(hostOptions({"restartagent", "-m", "neither"}));
    // 70 is zelcli's own status for this, not a result of the plug-in, which gave none.
    EXPECT_EQ(outcome.status, 70) << outcome.err;
    EXPECT_NE(outcome.err.find("broke the call contract"), std::string::npos) << outcome.err;
    EXPECT_EQ(lineCount(outcome.err), 1u) << outcome.err;
}

}  // namespace
