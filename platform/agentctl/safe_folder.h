// The folders on the way to an agent's files - $TOLVENHOME, agents/,
// agents/<code>, run/ and logs/ - held open once checked as agent.conf is: a
// folder itself (never reached through a symbolic link), owned by this user
// or root, and writable by no one else (neither its group nor others), since
// whoever could change a folder could put their own files in the agent's
// place. What lies inside is reached relative to the open folder (openat), so
// that the folder checked is the folder used.
#ifndef ZEL_AGENTCTL_SAFE_FOLDER_H
#define ZEL_AGENTCTL_SAFE_FOLDER_H

#include <sys/stat.h>

#include <string>

#include "outcome.h"

namespace zelagentctl {

class SafeFolder {
  public:
    SafeFolder() = default;
    ~SafeFolder();
    SafeFolder(SafeFolder &&other) noexcept;
    SafeFolder &operator=(SafeFolder &&other) noexcept;
    SafeFolder(const SafeFolder &) = delete;
    SafeFolder &operator=(const SafeFolder &) = delete;

    // Opens name inside parent (without a parent: the path name itself),
    // made first (mode 0755) when create and it does not exist. path names it
    // in messages. A failure's rc: ZELAGENTCTL_E_UNSAFE_FOLDER when it is a
    // symbolic link, another user's or writable by others; failRc otherwise
    // (missing() then tells whether it does not exist).
    Outcome open(const SafeFolder *parent, const std::string &name, const std::string &path,
                 bool create, int failRc);

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string &path() const { return path_; }
    const struct stat &info() const { return info_; }
    bool missing() const { return missing_; }

  private:
    void close();
    int fd_ = -1;
    std::string path_;
    struct stat info_ = {};
    bool missing_ = false;
};

}  // namespace zelagentctl

#endif
