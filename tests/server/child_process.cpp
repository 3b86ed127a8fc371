#include "child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace zelsim_test {

namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn(const std::string &program, const std::vector<std::string> &args, int in, int out,
            int err) {
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const auto &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// Waits for pid until the deadline; kills it after. Exit status or -1.
int reap(pid_t pid, Clock::time_point deadline) {
    int status = 0;
    while (Clock::now() < deadline) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

}  // namespace

RunResult runProgram(const std::string &program, const std::vector<std::string> &args,
                     const std::string &input, int timeoutSeconds) {
    int in[2], out[2], err[2];
    RunResult result;
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        return result;
    }
    const pid_t pid = spawn(program, args, in[0], out[1], err[1]);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Small inputs only: they fit in the pipe, so writing first cannot block.
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
        result.err = "cannot write to the child";
    }
    close(in[1]);
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0 && Clock::now() < deadline) {
        if (poll(fds, 2, 100) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
                char buffer[4096];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                } else {
                    (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
                }
            }
        }
    }
    for (auto &fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    result.exitCode = reap(pid, deadline);
    return result;
}

ServerProcess::~ServerProcess() {
    stop();
}

bool ServerProcess::start(const std::vector<std::string> &serveArgs) {
    std::vector<std::string> args = {"serve"};
    args.insert(args.end(), serveArgs.begin(), serveArgs.end());
    args.push_back("--listen");
    args.push_back("127.0.0.1:0");
    int out[2];
    if (pipe(out) != 0) {
        return false;
    }
    const int devnull = ::open("/dev/null", O_RDONLY);
    pid_ = spawn(ZELSIM_PROGRAM, args, devnull, out[1], STDERR_FILENO);
    close(devnull);
    close(out[1]);
    out_ = out[0];
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline && line.find('\n') == std::string::npos) {
        pollfd fd = {out_, POLLIN, 0};
        if (poll(&fd, 1, 100) > 0) {
            char buffer[256];
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            line.append(buffer, static_cast<size_t>(n));
        }
    }
    const std::string prefix = "listening on 127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) {
        return false;
    }
    port_ = std::stoi(line.substr(prefix.size()));
    return port_ > 0;
}

int ServerProcess::stop() {
    if (pid_ <= 0) {
        return -1;
    }
    kill(pid_, SIGTERM);
    const int status = reap(pid_, Clock::now() + std::chrono::seconds(10));
    pid_ = -1;
    if (out_ >= 0) {
        close(out_);
        out_ = -1;
    }
    return status;
}

size_t ServerProcess::sockets() const {
    const std::string dir = "/proc/" + std::to_string(pid_) + "/fd";
    DIR *fds = opendir(dir.c_str());
    if (!fds) {
        return 0;
    }
    size_t count = 0;
    while (const dirent *entry = readdir(fds)) {
        char target[64] = {};
        const std::string path = dir + "/" + entry->d_name;
        if (readlink(path.c_str(), target, sizeof target - 1) > 0 &&
            std::string(target).rfind("socket:", 0) == 0) {
            ++count;
        }
    }
    closedir(fds);
    return count;
}

size_t ServerProcess::unaccepted() const {
    // Each line: "sl local_address rem_address st tx_queue:rx_queue ...";
    // for a listening socket (st 0A) rx_queue is its accept queue.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char local[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", port_);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state, queues;
        fields >> slot >> address >> remote >> state >> queues;
        if (address == local && state == "0A" && queues.find(':') != std::string::npos) {
            return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
        }
    }
    return 0;
}

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds bound) {
    const auto giveUp = Clock::now() + bound;
    while (!condition()) {
        if (Clock::now() >= giveUp) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace zelsim_test
