#include "agent_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zelagentctl {

AgentLock::~AgentLock() {
    if (fd_ >= 0) {
        ::close(fd_);  // releases the lock
    }
}

Outcome AgentLock::acquire(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
    if (fd < 0) {
        int error = errno;
        return Outcome::failure(ZELAGENTCTL_E_RUN_DIR, "cannot open lock file " + path + ": " +
                                                           errorText(error) +
                                                           "; check the run folder's permissions");
    }
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            int error = errno;
            ::close(fd);
            return Outcome::failure(ZELAGENTCTL_E_RUN_DIR,
                                    "cannot lock " + path + ": " + errorText(error));
        }
    }
    fd_ = fd;
    return Outcome::success();
}

Outcome ensureFolder(const std::string &folder, int failRc) {
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        int error = errno;
        return Outcome::failure(failRc, "cannot create folder " + folder + ": " + errorText(error) +
                                            "; check the installation home's permissions");
    }
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return Outcome::failure(failRc, folder + " is not a folder; remove or rename it");
    }
    return Outcome::success();
}

}  // namespace zelagentctl
