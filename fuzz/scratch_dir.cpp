/*
 * Keeps one lazily made folder per process: the first write makes it and registers its removal,
 * and later writes reuse the path held in g_dir.
 */
#include "scratch_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zelfuzz {

namespace {

std::string g_dir;

// Removes plain files only, and before the folder, since rmdir takes only an empty one.
void removeScratchDir() {
    if (DIR *dir = opendir(g_dir.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                unlink((g_dir + "/" + name).c_str());
            }
        }
        closedir(dir);
    }
    rmdir(g_dir.c_str());
}

[[noreturn]] void cannot(const std::string &what) {
    std::fprintf(stderr, "fuzz: cannot %s\n", what.c_str());
    std::abort();
}

}  // namespace

const std::string &scratchDir() {
    if (g_dir.empty()) {
        // In memory where the system has it: a target writes a file per input.
        char inMemory[] = "/dev/shm/zel-fuzz-XXXXXX";
        char onDisk[] = "/tmp/zel-fuzz-XXXXXX";
        // mkdtemp fills in the X's in place, so the templates are writable arrays; g_dir copies
        // the result before they go out of scope.
        const char *made = mkdtemp(inMemory);
        if (made == nullptr && (made = mkdtemp(onDisk)) == nullptr) {
            cannot("make a scratch folder in /dev/shm or /tmp");
        }
        g_dir = made;
        // Reached once, as g_dir is now set; abort() skips this handler and leaves the files.
        std::atexit(removeScratchDir);
    }
    return g_dir;
}

std::string writeScratchFile(const std::string &name, const std::string &text, mode_t mode) {
    const std::string path = scratchDir() + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    // fchmod is needed because open's mode is cut by the umask and ignored for an existing file.
    if (fd < 0 || fchmod(fd, mode) != 0 ||
        write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        cannot("write " + path);
    }
    close(fd);
    return path;
}

}  // namespace zelfuzz
