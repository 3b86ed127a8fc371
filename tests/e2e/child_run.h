// Running a program of the tree as a child process: given arguments, standard
// input and a complete environment; standard output and error captured; the
// exit status; always within a time limit (the child is killed after it).
#ifndef ZEL_E2E_CHILD_RUN_H
#define ZEL_E2E_CHILD_RUN_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace zel_e2e {

using Environment = std::map<std::string, std::string>;

struct RunOutcome {
    int exitCode = -1;  // exit status; 128+signal when killed by one; -1 when it timed out
    bool timedOut = false;
    std::string out;
    std::string err;
};

// The sanitizer settings of the test's own environment (ASAN_OPTIONS and the
// like), so that a sanitized build's programs run with the same settings.
Environment sanitizerSettings();

// Runs program with args (argv[0] is the program path). env is the whole
// environment of the child; nothing of the test's own is passed on.
RunOutcome runChild(const std::string &program, const std::vector<std::string> &args,
                    const Environment &env, const std::string &input, int timeoutSeconds);

// Starts program with standard input from /dev/null, standard error to the
// test's own, and standard output on a pipe whose read end is *outFd.
// Returns the child's pid, or -1.
pid_t spawnWithOutputPipe(const std::string &program, const std::vector<std::string> &args,
                          const Environment &env, int *outFd);

// Waits for pid up to timeoutMs, then kills it. Exit status as in RunOutcome.
int reapWithin(pid_t pid, int timeoutMs);

// A program of the tree running as a child, for a test that acts on it while
// it runs: standard input an open pipe that gives nothing (or /dev/null),
// standard output and error read as they come.
class RunningChild {
  public:
    RunningChild() = default;
    ~RunningChild();
    RunningChild(const RunningChild &) = delete;
    RunningChild &operator=(const RunningChild &) = delete;

    bool start(const std::string &program, const std::vector<std::string> &args,
               const Environment &env, bool inputOpen = false);
    // Reads until count whole lines of standard output hold text (true), or
    // the child ends or timeoutMs pass first (false). What was read stays in out().
    bool waitForLines(const std::string &text, size_t count, int timeoutMs);
    // How many whole lines of standard output hold text so far.
    size_t linesWith(const std::string &text) const;
    void signal(int number);
    // Waits until no signal of that number is pending for the child any more
    // (it was taken by one of its threads), or timeoutMs pass (false).
    bool waitUntilTaken(int number, int timeoutMs);
    // Closes the test's end of the child's standard output: its reader is gone.
    void closeOutput();
    // Reads everything until the child ends (killed after timeoutSeconds).
    RunOutcome finish(int timeoutSeconds);
    const std::string &out() const { return outcome_.out; }
    pid_t pid() const { return pid_; }

  private:
    void readSome(int timeoutMs);
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    RunOutcome outcome_;
};

}  // namespace zel_e2e

#endif
