/*
 * Turns a program word into the canonical path of a runnable file. A word with a slash gives one
 * candidate, whose error is reported; a bare name is tried in each folder that searchFolders
 * lists, where a failing candidate is passed over and only a complete miss is reported. Both ways
 * judge with checkExecutable and finish with canonical, and path is set only on success. Nothing
 * is kept between calls, so the environment and the library's location are read afresh each time.
 */
#include "program_lookup.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#ifndef ZEL_AGENTCTL_LIB_TO_BIN
#define ZEL_AGENTCTL_LIB_TO_BIN "../bin"
#endif

namespace zelagentctl {

namespace {

// path with symbolic links and dot folders resolved, when that can be done.
std::string canonical(const std::string &path) {
    // Given a null buffer, realpath allocates the result, which is copied and then freed here.
    char *real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        return path;
    }
    std::string resolved(real);
    std::free(real);
    return resolved;
}

// 0 when path is a regular file that may be executed, else the errno.
int checkExecutable(const std::string &path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        return errno;
    }
    // Tested before access, because X_OK on a folder means it may be searched and would pass.
    // EISDIR also stands for devices, pipes and other non-regular files.
    if (!S_ISREG(info.st_mode)) {
        return EISDIR;
    }
    if (::access(path.c_str(), X_OK) != 0) {
        return errno;
    }
    return 0;
}

// The folder holding this library, or empty when it cannot be told.
std::string libraryFolder() {
    Dl_info info;
    // The address of a function in this library leads dladdr to the file it was loaded from.
    if (::dladdr(reinterpret_cast<void *>(&resolveProgram), &info) == 0 ||
        info.dli_fname == nullptr) {
        return std::string();
    }
    char *real = ::realpath(info.dli_fname, nullptr);
    if (real == nullptr) {
        return std::string();
    }
    std::string path(real);
    std::free(real);
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::vector<std::string> searchFolders(const std::string &home) {
    std::vector<std::string> folders;
    const char *agentPath = std::getenv("ZEL_AGENT_PATH");
    if (agentPath != nullptr) {
        std::string list(agentPath);
        std::string::size_type at = 0;
        // The bound includes size() and the last step moves past it, which ends the loop.
        // "/a::b:/c" (size 8) gives "/a", "", "b" and "/c", of which "/a" and "/c" are kept; at is
        // then 9.
        while (at <= list.size()) {
            std::string::size_type colon = list.find(':', at);
            if (colon == std::string::npos) {
                colon = list.size();
            }
            std::string entry = list.substr(at, colon - at);
            if (!entry.empty() && entry[0] == '/') {
                folders.push_back(entry);
            }
            at = colon + 1;
        }
    }
    folders.push_back(home + "/bin");
    std::string library = libraryFolder();
    if (!library.empty()) {
        std::string::size_type slash = library.rfind('/');
        std::string besideLib =
            (slash == std::string::npos ? library : library.substr(0, slash)) + "/bin";
        folders.push_back(besideLib);
        // With the default "../bin", a library in /opt/x/lib gives /opt/x/bin both times and it is
        // listed once. If that folder does not exist, canonical leaves /opt/x/lib/../bin as it is,
        // and both spellings are listed.
        std::string installed = canonical(library + "/" + ZEL_AGENTCTL_LIB_TO_BIN);
        if (installed != besideLib) {
            folders.push_back(installed);
        }
    }
    return folders;
}

}  // namespace

Outcome resolveProgram(const std::string &word, const std::string &agentDir,
                       const std::string &home, std::string &path) {
    if (word.find('/') != std::string::npos) {
        std::string candidate = word[0] == '/' ? word : agentDir + "/" + word;
        int error = checkExecutable(candidate);
        if (error != 0) {
            return Outcome::failure(ZELAGENTCTL_E_NO_PROGRAM,
                                    "program " + candidate + " cannot be run: " + errorText(error) +
                                        "; check command= in agent.conf");
        }
        path = canonical(candidate);
        return Outcome::success();
    }
    std::vector<std::string> folders = searchFolders(home);
    for (const std::string &folder : folders) {
        std::string candidate = folder + "/" + word;
        // The error is dropped, so a file without execute permission in an early folder does not
        // hide a good one further on.
        if (checkExecutable(candidate) == 0) {
            path = canonical(candidate);
            return Outcome::success();
        }
    }
    std::string searched;
    for (const std::string &folder : folders) {
        searched += (searched.empty() ? "" : ":") + folder;
    }
    return Outcome::failure(ZELAGENTCTL_E_NO_PROGRAM,
                            "program " + word + " not found in " + searched +
                                "; give its full path in agent.conf or add its folder to "
                                "ZEL_AGENT_PATH");
}

}  // namespace zelagentctl
