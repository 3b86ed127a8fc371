/*
 * Starts programs with fork and execve, captures their output through pipes and turns the way they
 * ended into one integer. runChild does a whole run in one call; RunningChild splits the same work
 * so that a test can act between start and finish. Both make the output pipes non-blocking and
 * repeat a short poll, a drain and a waitpid with WNOHANG, so a deadline is noticed even while the
 * child is silent. In RunningChild, pid_ goes back to -1 once the child is reaped, and pid_ > 0 is
 * the condition for signalling or waiting for it.
 */
#include "child_run.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace zel_e2e {

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> envWords(const Environment &env) {
    std::vector<std::string> words;
    for (const auto &entry : env) {
        words.push_back(entry.first + "=" + entry.second);
    }
    return words;
}

// The pointers lead into the strings of words, so words must outlive the list and stay unchanged
// while it is used. The closing null tells execve where the list ends.
std::vector<char *> pointers(std::vector<std::string> &words) {
    std::vector<char *> list;
    for (auto &word : words) {
        list.push_back(&word[0]);
    }
    list.push_back(nullptr);
    return list;
}

// Forks and execs; in the child, in/out/err become fds 0, 1 and 2. Every pipe
// end is made with O_CLOEXEC, so nothing else leaks into the child.
pid_t spawn(const std::string &program, const std::vector<std::string> &args,
            const Environment &env, int in, int out, int err) {
    // Everything that allocates is done before the fork: in a process with several threads, the
    // child may call only async-signal-safe functions until execve.
    std::vector<std::string> argvWords = {program};
    argvWords.insert(argvWords.end(), args.begin(), args.end());
    std::vector<std::string> envList = envWords(env);
    std::vector<char *> argv = pointers(argvWords);
    std::vector<char *> envp = pointers(envList);
    const pid_t pid = fork();
    if (pid == 0) {
        // The test ignores SIGPIPE (see runChild); the program gets the default back.
        signal(SIGPIPE, SIG_DFL);
        // The copies dup2 makes are not close-on-exec, so they survive execve while the pipe ends
        // they came from are closed. Where err is already fd 2, dup2 leaves it as it is.
        if (dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
            dup2(err, STDERR_FILENO) < 0) {
            // _exit skips the exit handlers and stream buffers copied from the test process, which
            // exit would run and flush a second time.
            _exit(126);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// An exit with 3 gives 3; a death by SIGKILL (9) gives 128 + 9 = 137.
int statusOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Stops at end of file and at any error, which on a non-blocking fd includes having nothing to
// read for now. On a blocking fd it would hold the caller until the writers had closed their ends.
void drain(int fd, std::string &into) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        into.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

Environment sanitizerSettings() {
    Environment settings;
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char *value = getenv(name)) {
            settings[name] = value;
        }
    }
    return settings;
}

int reapWithin(pid_t pid, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (Clock::now() < deadline) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return statusOf(status);
        }
        // ECHILD, for a pid already reaped, does not pass by waiting. Returning here also keeps
        // SIGKILL from a number that may by now belong to another process.
        if (done < 0 && errno != EINTR) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

RunOutcome runChild(const std::string &program, const std::vector<std::string> &args,
                    const Environment &env, const std::string &input, int timeoutSeconds) {
    RunOutcome outcome;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        outcome.err = "e2e: cannot make pipes";
        return outcome;
    }
    // A child that ends before reading its input must not end the test too.
    signal(SIGPIPE, SIG_IGN);
    const pid_t pid = spawn(program, args, env, in[0], out[1], err[1]);
    // The parent gives up the child's ends: while it held out[1] or err[1], those pipes could
    // never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        outcome.err = "e2e: cannot fork";
        return outcome;
    }
    // Answers are a few bytes: they fit in the pipe, so this write cannot block.
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
        outcome.err = "e2e: cannot write the child's input";
    }
    // Gives the child end of file after the input; without it, a program that reads past the last
    // answer would wait until the timeout.
    close(in[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);

    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    bool exited = false;
    while (!exited && Clock::now() < deadline) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        // The result is not needed, since drain copes with an empty pipe; the 20 ms only limit how
        // long the checks for exit and deadline are put off.
        poll(fds, 2, 20);
        drain(out[0], outcome.out);
        drain(err[0], outcome.err);
        // The child may leave processes behind holding its output open (an
        // agent it started), so its end is told by waitpid, not by end of file.
        exited = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (exited) {
        // Fetches what the child wrote between the last drain and its end.
        drain(out[0], outcome.out);
        drain(err[0], outcome.err);
        outcome.exitCode = statusOf(status);
    } else {
        // exitCode keeps its initial -1, and the output read before the deadline stays in the
        // outcome.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        outcome.timedOut = true;
    }
    close(out[0]);
    close(err[0]);
    return outcome;
}

// On success the caller owns both the read end, which is left blocking, and the child, which it
// has to reap. On failure *outFd is not set.
pid_t spawnWithOutputPipe(const std::string &program, const std::vector<std::string> &args,
                          const Environment &env, int *outFd) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return -1;
    }
    const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = spawn(program, args, env, devnull, out[1], STDERR_FILENO);
    close(devnull);
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return -1;
    }
    *outFd = out[0];
    return pid;
}

RunningChild::~RunningChild() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    for (int fd : {in_, out_, err_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// With inputOpen the write end stays in in_ and nothing is written to it, so a child that reads
// its input blocks instead of seeing end of file.
bool RunningChild::start(const std::string &program, const std::vector<std::string> &args,
                         const Environment &env, bool inputOpen) {
    int in[2] = {-1, -1}, out[2], err[2];
    if ((inputOpen && pipe2(in, O_CLOEXEC) != 0) || pipe2(out, O_CLOEXEC) != 0 ||
        pipe2(err, O_CLOEXEC) != 0) {
        return false;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_ = spawn(program, args, env, inputOpen ? in[0] : devnull, out[1], err[1]);
    close(devnull);
    if (inputOpen) {
        close(in[0]);
        in_ = in[1];
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
    return pid_ > 0;
}

void RunningChild::readSome(int timeoutMs) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (out_ < 0) {
        fds[0].fd = -1;
    }
    poll(fds, 2, timeoutMs);
    if (out_ >= 0) {
        drain(out_, outcome_.out);
    }
    drain(err_, outcome_.err);
}

// Text after the last newline is not counted yet: in "ready\nrea" one line holds "rea". A line
// counts once however often text occurs in it.
size_t RunningChild::linesWith(const std::string &text) const {
    size_t count = 0;
    size_t start = 0;
    for (size_t end = outcome_.out.find('\n'); end != std::string::npos;
         start = end + 1, end = outcome_.out.find('\n', start)) {
        count += outcome_.out.substr(start, end - start).find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

bool RunningChild::waitForLines(const std::string &text, size_t count, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (linesWith(text) >= count) {
            return true;
        }
        if (pid_ <= 0 || Clock::now() >= deadline) {
            return false;
        }
        int status = 0;
        // The final read picks up what the child wrote before it ended, and continue counts once
        // more; if lines are still lacking, pid_ of -1 ends the loop. finish later returns the
        // exit code stored here.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            outcome_.exitCode = statusOf(status);
            pid_ = -1;
            readSome(0);
            continue;
        }
        readSome(10);
    }
}

void RunningChild::signal(int number) {
    if (pid_ > 0) {
        kill(pid_, number);
    }
}

namespace {

// Whether the bit of signal number is set in the hexadecimal mask of the
// line "name:\tMASK" of /proc/PID/status.
bool pendingIn(const std::string &status, const std::string &name, int number) {
    const size_t at = status.find(name + ":");
    if (at == std::string::npos) {
        return false;
    }
    // strtoull skips the tab after the colon. Signal n is bit n - 1: for SIGTERM (15) the mask
    // 4000 shifted right by 14 leaves 1.
    const unsigned long long mask =
        std::strtoull(status.c_str() + at + name.size() + 1, nullptr, 16);
    return (mask >> (number - 1)) & 1ULL;
}

}  // namespace

// Call it after signal: before anything is sent, no bit is set and it returns true at once.
bool RunningChild::waitUntilTaken(int number, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string path = "/proc/" + std::to_string(pid_) + "/status";
    while (pid_ > 0 && Clock::now() < deadline) {
        std::ifstream in(path);
        const std::string status((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
        if (status.empty()) {
            return true;  // it ended
        }
        // kill addresses the whole process, whose pending signals are in ShdPnd; SigPnd has those
        // meant for the main thread alone.
        if (!pendingIn(status, "ShdPnd", number) && !pendingIn(status, "SigPnd", number)) {
            return true;
        }
        readSome(1);
    }
    return pid_ <= 0;
}

void RunningChild::closeOutput() {
    if (out_ >= 0) {
        close(out_);
        out_ = -1;
    }
}

// If waitForLines has already reaped the child, the loop is skipped. The input pipe is closed only
// after the child is gone, so a child that waits for end of input is killed at the deadline.
RunOutcome RunningChild::finish(int timeoutSeconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    while (pid_ > 0 && Clock::now() < deadline) {
        readSome(20);
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            outcome_.exitCode = statusOf(status);
            pid_ = -1;
        }
    }
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        outcome_.timedOut = true;
    }
    readSome(0);
    if (in_ >= 0) {
        close(in_);
        in_ = -1;
    }
    return outcome_;
}

}  // namespace zel_e2e
