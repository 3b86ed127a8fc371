/*
 * Serialises work on one agent through an flock on a file in the run folder. acquire tries the
 * lock without blocking, sleeps and tries again until its deadline, and keeps the descriptor only
 * on success; the destructor closes it. lockHolder finds who is in the way by matching the file
 * against /proc/locks, for the waiting notice and the failure message. acquire takes its wait as
 * given and does not add the margin kept here.
 */
#include "agent_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "agent_code.h"
#include "agent_process.h"

namespace zelagentctl {

namespace {

constexpr int kLockPollMilliseconds = 50;

std::atomic<int> g_marginSeconds{15};

}  // namespace

int lockWaitMarginSeconds() {
    return g_marginSeconds.load();
}

void setLockWaitMarginSeconds(int seconds) {
    g_marginSeconds.store(seconds);
}

AgentLock::~AgentLock() {
    if (fd_ >= 0) {
        ::close(fd_);  // releases the lock
    }
}

std::string lockHolder(int fd) {
    // /proc/locks lines: "1: FLOCK  ADVISORY  WRITE 1234 08:01:56789 0 EOF",
    // the device as hexadecimal major:minor; waiters are marked "->".
    struct stat info;
    std::ifstream locks("/proc/locks");
    if (::fstat(fd, &info) != 0 || !locks) {
        return "another process";
    }
    // Compared as text with the file field, hence the padded hexadecimal: major 8, minor 1 and
    // inode 56789 give 08:01:56789.
    char device[64];
    std::snprintf(device, sizeof device, "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream words(line);
        std::string number, kind, mode, access, pid, file;
        // In a waiter's line the arrow stands where the kind would and shifts the later words, so
        // it is tested before they are read.
        if (!(words >> number >> kind) || kind == "->" || kind != "FLOCK" ||
            !(words >> mode >> access >> pid >> file) || file != device) {
            continue;
        }
        if (pid.empty() || pid == "0" || pid.find_first_not_of("0123456789") != std::string::npos) {
            return "another process";
        }
        // The process may have ended by now, which leaves name empty and drops the brackets. A
        // process can choose its own name, so it goes through printable.
        std::ifstream commFile("/proc/" + pid + "/comm");
        std::string name;
        std::getline(commFile, name);
        return "process " + pid + (name.empty() ? std::string() : " (" + printable(name) + ")");
    }
    return "another process";
}

Outcome AgentLock::acquire(const SafeFolder &run, const std::string &name, int waitSeconds) {
    const std::string path = run.path() + "/" + name;
    // O_CLOEXEC matters here: an flock belongs to the open file, so a program started with a copy
    // of the descriptor would keep the lock after this process closed its own.
    int fd = ::openat(run.fd(), name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                      0644);
    if (fd < 0) {
        int error = errno;
        return Outcome::failure(ZELAGENTCTL_E_RUN_DIR, "cannot open lock file " + path + ": " +
                                                           errorText(error) +
                                                           "; check the run folder's permissions");
    }
    auto begun = std::chrono::steady_clock::now();
    auto deadline = begun + std::chrono::seconds(waitSeconds);
    bool announced = false;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error != EWOULDBLOCK) {
            ::close(fd);
            return Outcome::failure(ZELAGENTCTL_E_RUN_DIR,
                                    "cannot lock " + path + ": " + errorText(error));
        }
        auto now = std::chrono::steady_clock::now();
        // The deadline is looked at only after a failed try, so a wait of 0 still makes one
        // attempt.
        if (now >= deadline) {
            std::string holder = lockHolder(fd);
            ::close(fd);
            return Outcome::failure(
                ZELAGENTCTL_E_RUN_DIR,
                "gave up after " + std::to_string(waitSeconds) + " s waiting for " + path +
                    ", held by " + holder +
                    " (another start or stop of this agent); try again when it is done, or end "
                    "that process if it hangs");
        }
        if (!announced && now - begun >= std::chrono::seconds(1)) {
            announced = true;
            std::fprintf(stderr, "zelagentctl: waiting up to %d s for %s, held by %s\n",
                         waitSeconds, path.c_str(), lockHolder(fd).c_str());
            std::fflush(stderr);
        }
        sleepMilliseconds(kLockPollMilliseconds);
    }
    fd_ = fd;
    return Outcome::success();
}

}  // namespace zelagentctl
