/*
 * Appends one time-stamped line to a log file as a best effort: a folder that is not open, a
 * failed open or a failed write loses the note, and the caller is not told.
 */
#include "agent_log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace zelagentctl {

void noteInLog(const SafeFolder &logs, const std::string &name, const std::string &text) {
    if (!logs.isOpen()) {
        return;
    }
    int fd = ::openat(logs.fd(), name.c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
    if (fd < 0) {
        return;
    }
    char stamp[32] = "";
    time_t now = ::time(nullptr);
    struct tm utc;
    if (::gmtime_r(&now, &utc) != nullptr) {
        ::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    }
    std::string line = std::string(stamp) + " zelagentctl: " + text + "\n";
    const char *data = line.data();
    std::size_t left = line.size();
    // write may take only part of the line, so the loop goes on from where it stopped; a result of
    // 0 ends it instead of repeating forever.
    while (left > 0) {
        ssize_t wrote = ::write(fd, data, left);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            break;
        }
        data += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
    ::close(fd);
}

}  // namespace zelagentctl
