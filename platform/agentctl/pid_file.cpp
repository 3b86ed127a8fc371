/*
 * Reads, replaces and removes a file that holds one decimal pid, with names resolved against an
 * already open folder descriptor. Reading sorts what it finds into states and sets pid only for an
 * acceptable number. Writing fills a temporary file, syncs it and renames it over the old one; on
 * failure the temporary file is unlinked and the old one stays.
 */
#include "pid_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zelagentctl {

namespace {

// write may take only part of the data, so the loop moves on by what was taken and retries after a
// signal.
bool writeAll(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        ssize_t wrote = ::write(fd, data, size);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

PidFileState readPidFile(const SafeFolder &run, const std::string &name, pid_t &pid,
                         std::string &reason) {
    const std::string path = run.path() + "/" + name;
    // O_NONBLOCK keeps the open from waiting for a writer if a FIFO stands in the file's place;
    // the fstat below then rejects it as not regular.
    int fd =
        ::openat(run.fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        int error = errno;
        if (error == ENOENT) {
            return PidFileState::Missing;
        }
        if (error == ELOOP) {
            return PidFileState::Malformed;  // a symbolic link is never ours
        }
        reason = "cannot open " + path + ": " + errorText(error);
        return PidFileState::Unreadable;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return PidFileState::Malformed;
    }
    // An acceptable file has at most 11 bytes, ten digits and a line end. Filling all 31 therefore
    // already means malformed, and the rest need not be read.
    char text[32];
    std::size_t size = 0;
    for (;;) {
        ssize_t got = ::read(fd, text + size, sizeof text - 1 - size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            int error = errno;
            ::close(fd);
            reason = "cannot read " + path + ": " + errorText(error);
            return PidFileState::Unreadable;
        }
        if (got == 0 || size + static_cast<std::size_t>(got) == sizeof text - 1) {
            size += static_cast<std::size_t>(got);
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    ::close(fd);
    // Digits, then at most one line end, and nothing more.
    std::size_t digits = 0;
    long long value = 0;
    // Ten digits cannot overflow a long long; an eleventh is left unread and fails the length
    // check. "1234\n" gives digits 4 and end 5, equal to size, and is accepted; "12 34" stops at
    // end 2 of 5 and is malformed.
    while (digits < size && text[digits] >= '0' && text[digits] <= '9' && digits < 10) {
        value = value * 10 + (text[digits] - '0');
        ++digits;
    }
    std::size_t end = digits;
    if (end < size && text[end] == '\n') {
        ++end;
    }
    if (digits == 0 || end != size || value <= 1 || value > 0x3fffffff) {
        return PidFileState::Malformed;
    }
    pid = static_cast<pid_t>(value);
    return PidFileState::Recorded;
}

Outcome writePidFile(const SafeFolder &run, const std::string &name, pid_t pid) {
    const std::string path = run.path() + "/" + name;
    // A file of its own beside it, renamed into place.
    std::string temporary;
    int fd = -1;
    // A leftover file with the same name gives EEXIST, and the next number is tried; any other
    // error ends the search at once.
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = ".pid." + std::to_string(::getpid()) + "." + std::to_string(attempt);
        fd = ::openat(run.fd(), temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        int error = errno;
        return Outcome::failure(ZELAGENTCTL_E_PID_WRITE,
                                "cannot create a file in " + run.path() + ": " + errorText(error));
    }
    char text[24];
    int length = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(pid));
    // fchmod sets the mode whatever the umask took away. fsync comes before the rename so that the
    // content is on disk before the name points to it.
    bool written = length > 0 && writeAll(fd, text, static_cast<std::size_t>(length)) &&
                   ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    int error = errno;
    // An error of close counts only when nothing failed earlier, so the reason names the first
    // failure.
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written || ::renameat(run.fd(), temporary.c_str(), run.fd(), name.c_str()) != 0) {
        if (written) {
            error = errno;
        }
        ::unlinkat(run.fd(), temporary.c_str(), 0);
        return Outcome::failure(ZELAGENTCTL_E_PID_WRITE,
                                "cannot write " + path + ": " + errorText(error));
    }
    return Outcome::success();
}

Outcome removePidFile(const SafeFolder &run, const std::string &name) {
    // ENOENT is accepted, so removing twice gives success both times.
    if (::unlinkat(run.fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
        int error = errno;
        return Outcome::failure(ZELAGENTCTL_E_PID_FILE, "cannot remove " + run.path() + "/" + name +
                                                            ": " + errorText(error));
    }
    return Outcome::success();
}

}  // namespace zelagentctl
