/*
 * Runs zelsim as a child process, followed through its process id and the read end of its output
 * pipe. It is told to listen on port 0, and the port the system chose is read back from its first
 * output line, so the URL is of use only after a successful start. Stopping, which the destructor
 * also does, reaps the child and closes the pipe.
 */
#include "sim_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "child_run.h"

namespace zel_e2e {

SimServer::~SimServer() {
    stop();
}

bool SimServer::start(const std::string &sitePath, const std::string &dbPath,
                      const std::vector<std::string> &extraOptions) {
    Environment env = sanitizerSettings();
    env["PATH"] = "/usr/bin:/bin";
    std::vector<std::string> args = {"serve", "--site",   sitePath,     "--db",
                                     dbPath,  "--listen", "127.0.0.1:0"};
    args.insert(args.end(), extraOptions.begin(), extraOptions.end());
    pid_ = spawnWithOutputPipe(ZEL_E2E_ZELSIM, args, env, &out_);
    if (pid_ < 0) {
        error_ = "cannot start " ZEL_E2E_ZELSIM;
        return false;
    }
    // The line may arrive in pieces, so text is gathered up to a newline. The 50 ms poll lets the
    // deadline be checked while the server is silent.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd fd = {out_, POLLIN, 0};
        if (poll(&fd, 1, 50) > 0) {
            char buffer[256];
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    const std::string prefix = "listening on 127.0.0.1:";
    if (text.rfind(prefix, 0) != 0) {
        error_ = "zelsim did not report its port; its output: [" + text + "]";
        stop();
        return false;
    }
    port_ = std::stoi(text.substr(prefix.size()));
    return port_ > 0;
}

std::string SimServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

bool SimServer::running() {
    if (pid_ <= 0) {
        return false;
    }
    if (waitpid(pid_, nullptr, WNOHANG) == 0) {
        return true;
    }
    pid_ = -1;
    return false;
}

int SimServer::stop() {
    if (pid_ <= 0) {
        return -1;
    }
    kill(pid_, SIGTERM);
    const int status = reapWithin(pid_, 5000);
    pid_ = -1;
    if (out_ >= 0) {
        close(out_);
        out_ = -1;
    }
    return status;
}

}  // namespace zel_e2e
