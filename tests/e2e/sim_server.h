// zelsim serve as a child process on a free loopback port, with a site file and
// a state file of the test's own; stopped by SIGTERM (killed when it does not end).
#ifndef ZEL_E2E_SIM_SERVER_H
#define ZEL_E2E_SIM_SERVER_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace zel_e2e {

class SimServer {
  public:
    SimServer() = default;
    ~SimServer();
    SimServer(const SimServer &) = delete;
    SimServer &operator=(const SimServer &) = delete;

    // Starts "zelsim serve --site SITE --db DB --listen 127.0.0.1:0" with the
    // extra options given and waits up to 10 s for its "listening on
    // 127.0.0.1:PORT" line. On failure, why is in error().
    bool start(const std::string &sitePath, const std::string &dbPath,
               const std::vector<std::string> &extraOptions = {});
    // The URL zelcli is given with --server.
    std::string url() const;
    int port() const { return port_; }
    const std::string &error() const { return error_; }
    // True while the server process has not ended (an ended one is reaped).
    bool running();
    // SIGTERM, then waits up to 5 s (SIGKILL after). The exit status, or -1
    // when it had to be killed.
    int stop();

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
    std::string error_;
};

}  // namespace zel_e2e

#endif
