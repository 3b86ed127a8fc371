/*
 * Opens a folder and keeps its descriptor only once the checks on that descriptor have passed.
 * open first lets go of the folder held before and stores fd_ and info_ last, so a failure leaves
 * the object closed and info() is meaningful only while isOpen() is true. A chain is opened from
 * the top down, each child through its parent's descriptor. One object owns each descriptor: a
 * move hands it over, and the destructor closes it.
 */
#include "safe_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "agent_code.h"

namespace zelagentctl {

SafeFolder::~SafeFolder() {
    close();
}

SafeFolder::SafeFolder(SafeFolder &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      info_(other.info_),
      missing_(other.missing_) {}

SafeFolder &SafeFolder::operator=(SafeFolder &&other) noexcept {
    // Moving onto itself would otherwise close the descriptor it is meant to keep.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        info_ = other.info_;
        missing_ = other.missing_;
    }
    return *this;
}

void SafeFolder::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

Outcome SafeFolder::open(const SafeFolder *parent, const std::string &name, const std::string &path,
                         bool create, int failRc) {
    close();
    missing_ = false;
    path_ = path;
    const int at = parent != nullptr ? parent->fd() : AT_FDCWD;
    // A trailing slash would make the last name be followed as a link.
    std::string last = name;
    // "run//" becomes "run", while "/" alone stays whole.
    while (last.size() > 1 && last.back() == '/') {
        last.pop_back();
    }
    const std::string shown = printable(path);
    // O_NOFOLLOW guards only the last name; links earlier in a longer path are still followed.
    // O_CLOEXEC keeps the descriptor out of programs started later.
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(at, last.c_str(), flags);
    if (fd < 0 && errno == ENOENT && create) {
        // EEXIST means someone else made it since the first openat; the second one opens it, and
        // it gets the same checks.
        if (::mkdirat(at, last.c_str(), 0755) != 0 && errno != EEXIST) {
            const int error = errno;
            return Outcome::failure(failRc, "cannot create folder " + shown + ": " +
                                                errorText(error) +
                                                "; check the installation home's permissions");
        }
        fd = ::openat(at, last.c_str(), flags);
    }
    if (fd < 0) {
        // Saved first, since fstatat may overwrite errno.
        const int error = errno;
        struct stat link;
        // With O_DIRECTORY set, a link may be reported as ENOTDIR instead of ELOOP, so fstatat
        // tells a link from a plain file.
        if (error == ELOOP ||
            (error == ENOTDIR && ::fstatat(at, last.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
             S_ISLNK(link.st_mode))) {
            return Outcome::failure(ZELAGENTCTL_E_UNSAFE_FOLDER,
                                    shown +
                                        " is a symbolic link, and agent control does not follow "
                                        "one to its files; make it a folder of its own");
        }
        missing_ = error == ENOENT;
        return Outcome::failure(
            failRc, error == ENOTDIR ? shown + " is not a folder"
                                     : "cannot open folder " + shown + ": " + errorText(error));
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return Outcome::failure(failRc, "cannot examine " + shown + ": " + errorText(error));
    }
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        ::close(fd);
        return Outcome::failure(ZELAGENTCTL_E_UNSAFE_FOLDER,
                                shown + " belongs to another user; it must be yours or root's");
    }
    // Mode 0755 leaves no bits here and passes; 0775 leaves 0020 and is refused.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        return Outcome::failure(
            ZELAGENTCTL_E_UNSAFE_FOLDER,
            shown + " is writable by " + ((info.st_mode & S_IWGRP) != 0 ? "its group" : "others") +
                ", who could put files of their own in the agent's; run chmod go-w " + shown);
    }
    fd_ = fd;
    info_ = info;
    return Outcome::success();
}

}  // namespace zelagentctl
