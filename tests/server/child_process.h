// Running the zelsim program from tests: one-shot commands, and the server
// started on a free loopback port and stopped again, always within bounded time.
#ifndef ZELSIM_TEST_CHILD_PROCESS_H
#define ZELSIM_TEST_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zelsim_test {

struct RunResult {
    int exitCode = -1;  // -1 when it did not end in time (it is then killed)
    std::string out;
    std::string err;
};

// Runs program with args, feeding input on standard input.
RunResult runProgram(const std::string &program, const std::vector<std::string> &args,
                     const std::string &input = "", int timeoutSeconds = 30);

// zelsim serve in a child process.
class ServerProcess {
  public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Starts "zelsim serve ARGS --listen 127.0.0.1:0" and waits (up to 15 s)
    // for its "listening on 127.0.0.1:PORT" line. False when it does not come.
    bool start(const std::vector<std::string> &serveArgs);
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // The sockets the server holds open now: its listening socket and one
    // per connection it has accepted and not yet closed.
    size_t sockets() const;
    // Connections the system holds for the server that it has not accepted
    // yet (its listening socket's queue).
    size_t unaccepted() const;
    // SIGTERM, then waits up to 10 s (SIGKILL after). Returns the exit status,
    // or -1 when it had to be killed.
    int stop();

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
};

// Waits until condition holds, looking every few milliseconds, for at most
// bound (a bound only for a test that would otherwise hang). Whether it held.
bool waitUntil(const std::function<bool()> &condition,
               std::chrono::milliseconds bound = std::chrono::seconds(30));

}  // namespace zelsim_test

#endif
