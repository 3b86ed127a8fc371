// The progress line: drawn in place on a terminal's standard error while the
// look-ups and the commands go on, cleared before a prompt or any message and
// at the end; never written into a pipe, nor with --quiet. The terminal is a
// pseudo-terminal made by the test (forkpty).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>

#include "e2e_fixture.h"

namespace zel_e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const char kClear[] = "\r\033[K";  // back to the line's start, clear to its end

struct TerminalRun {
    int exitCode = -1;
    std::string screen;  // all the terminal got, both streams
};

class Progress : public E2eTest {
  protected:
    Environment loginEnvironment() const {
        Environment env = baseEnvironment();
        env["ZEL_USER"] = operatorLogin().user;
        env["ZEL_PASSWORD"] = operatorLogin().password;
        return env;
    }

    // zelcli ARGS against the test's server on a pseudo-terminal; answer is
    // typed once the screen shows a question.
    TerminalRun onTerminal(const std::vector<std::string> &args,
                           const std::string &answer = "") const {
        std::vector<std::string> words = {ZEL_E2E_ZELCLI, "--server", server_.url()};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<std::string> envText;
        for (const auto &[name, value] : loginEnvironment()) {
            envText.push_back(name + "=" + value);
        }
        std::vector<char *> argv, envp;
        for (std::string &word : words) {
            argv.push_back(&word[0]);
        }
        argv.push_back(nullptr);
        for (std::string &entry : envText) {
            envp.push_back(&entry[0]);
        }
        envp.push_back(nullptr);

        TerminalRun run;
        int master = -1;
        const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
        if (child < 0) {
            ADD_FAILURE() << "forkpty: " << std::strerror(errno);
            return run;
        }
        if (child == 0) {
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        bool answered = answer.empty();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{master, POLLIN, 0};
            if (poll(&ready, 1, 200) <= 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t got = read(master, chunk, sizeof chunk);
            if (got <= 0) {
                break;  // the child closed the terminal
            }
            run.screen.append(chunk, static_cast<size_t>(got));
            if (!answered && run.screen.find("(y/n)") != std::string::npos) {
                answered = write(master, answer.data(), answer.size()) ==
                           static_cast<ssize_t>(answer.size());
            }
        }
        close(master);
        run.exitCode = reapWithin(child, 10000);
        return run;
    }
};

// What the screen shows with the progress lines taken out: each drawing is
// "\r TEXT ESC[K" within one line, and a clear is the drawing of no text.
std::string withoutProgress(const std::string &screen) {
    return std::regex_replace(screen, std::regex("\r[^\r\n]*\x1b\\[K"), "");
}

TEST_F(Progress, ShowsOnATerminalAndIsClearedBeforeThePromptAndAtTheEnd) {
    ASSERT_TRUE(startServer(demoSite()));

    const TerminalRun run = onTerminal({"restartagent", "-m", "ORDERS", "QMPAY01"}, "y\n");

    ASSERT_EQ(run.exitCode, 0) << run.screen;
    EXPECT_THAT(run.screen, HasSubstr("\rLooking up 1 of 2: ORDERS\033[K")) << run.screen;
    EXPECT_THAT(run.screen, HasSubstr("\rLooking up 2 of 2: QMPAY01\033[K")) << run.screen;
    EXPECT_THAT(run.screen, HasSubstr("\rSending 1 of 2: ORDERS\033[K")) << run.screen;
    // The prompt starts on a clean line: the progress was cleared first.
    const size_t prompt = run.screen.find("ZEL006I");
    ASSERT_NE(prompt, std::string::npos) << run.screen;
    EXPECT_EQ(run.screen.substr(prompt - std::strlen(kClear), std::strlen(kClear)), kClear)
        << run.screen;
    // Every progress line is cleared before the next text; the last one too.
    const size_t lastDraw = run.screen.rfind("\rSending ");
    ASSERT_NE(lastDraw, std::string::npos);
    const size_t nextText = run.screen.find("Recap of", lastDraw);
    ASSERT_NE(nextText, std::string::npos) << run.screen;
    EXPECT_NE(run.screen.substr(lastDraw + 1, nextText - lastDraw).find(kClear), std::string::npos)
        << run.screen;
    EXPECT_THAT(withoutProgress(run.screen), Not(HasSubstr("Looking up"))) << run.screen;
    EXPECT_THAT(run.screen, HasSubstr("2 targets: 2 done")) << run.screen;
}

// After a failure the rest of the batch is looked up again for the recap;
// the progress says so, and is gone before the recap.
TEST_F(Progress, ShowsTheRecapsLookUpAfterAFailure) {
    ASSERT_TRUE(startServer(demoSite()));

    const TerminalRun run =
        onTerminal({"restartagent", "-m", "ORDERS", "web01:HW", "mq01:QM", "-f"});

    ASSERT_EQ(run.exitCode, 7) << run.screen;
    EXPECT_THAT(run.screen, HasSubstr("\rListing the rest of the batch for the recap, 3 of 3: "))
        << run.screen;
    const std::string shown = withoutProgress(run.screen);
    EXPECT_THAT(shown, Not(HasSubstr("Listing"))) << run.screen;
    EXPECT_THAT(shown, HasSubstr("\r\nRecap of restartagent:\r\n")) << run.screen;
    EXPECT_THAT(shown, HasSubstr("mq01:QM (agent QM, node mq01:JQ, host mq01): not reached"))
        << run.screen;
}

TEST_F(Progress, IsOffWithQuietAndInAPipe) {
    ASSERT_TRUE(startServer(demoSite()));

    const TerminalRun quiet = onTerminal({"--quiet", "restartagent", "-m", "ORDERS", "-f"});
    EXPECT_EQ(quiet.exitCode, 0) << quiet.screen;
    EXPECT_THAT(quiet.screen, Not(HasSubstr("Looking up"))) << quiet.screen;
    EXPECT_THAT(quiet.screen, Not(HasSubstr("\033[K"))) << quiet.screen;

    for (const char *output : {"text", "json"}) {
        const RunOutcome piped =
            remote({"--output", output, "restartagent", "-m", "ORDERS", "BILLING", "-f"});
        EXPECT_EQ(piped.exitCode, 0) << describe(piped);
        EXPECT_THAT(piped.err, Not(HasSubstr("Looking up"))) << describe(piped);
        EXPECT_THAT(piped.err + piped.out, Not(HasSubstr("\033"))) << describe(piped);
    }
}

// The JSON stream on standard output stays whole while progress is drawn on
// the terminal's standard error.
TEST_F(Progress, LeavesTheJsonLinesWhole) {
    ASSERT_TRUE(startServer(demoSite()));

    const TerminalRun run =
        onTerminal({"--output", "json", "restartagent", "-m", "ORDERS", "BILLING", "-f"});

    ASSERT_EQ(run.exitCode, 0) << run.screen;
    EXPECT_THAT(run.screen, HasSubstr("Looking up")) << run.screen;
    // Each JSON line starts at a line's start, after a clear when progress was drawn.
    for (size_t at = run.screen.find("{\""); at != std::string::npos;
         at = run.screen.find("{\"", run.screen.find('\n', at))) {
        const bool lineStart =
            at == 0 || run.screen[at - 1] == '\n' ||
            (at >= std::strlen(kClear) &&
             run.screen.compare(at - std::strlen(kClear), std::strlen(kClear), kClear) == 0);
        EXPECT_TRUE(lineStart) << run.screen.substr(at > 40 ? at - 40 : 0, 80);
    }
}

}  // namespace
}  // namespace zel_e2e
