// Default locations beside the running program.
#include "install_paths.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ZEL_INSTALL_LIBDIR
#define ZEL_INSTALL_LIBDIR "lib"
#endif
#ifndef ZEL_INSTALL_DATADIR
#define ZEL_INSTALL_DATADIR "share"
#endif

namespace zelhost {
namespace {

// The directory above the program's (the build tree, or the install prefix).
std::string prefixDir() {
    std::string dir = executableDir();
    if (dir.empty()) {
        return std::string();
    }
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos) {
        return dir + "/..";
    }
    return slash == 0 ? std::string("/") : dir.substr(0, slash);
}

bool isFile(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string executableDir() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) {
        return std::string();
    }
    path[length] = '\0';
    std::string exe(path);
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

std::string defaultPluginDir() {
    std::string prefix = prefixDir();
    if (prefix.empty()) {
        return std::string();
    }
    // The build tree always uses lib; an installation keeps the libraries in
    // a folder of their own below its library folder (lib/zel).
    std::string build = prefix + "/lib";
    std::string installed = prefix + "/" ZEL_INSTALL_LIBDIR;
    if (installed != build && !isFile(build + "/librestartagent.so") &&
        isFile(installed + "/librestartagent.so")) {
        return installed;
    }
    return build;
}

std::string defaultMessagesDir() {
    std::string prefix = prefixDir();
    return prefix.empty() ? std::string() : prefix + "/" ZEL_INSTALL_DATADIR "/zel/messages";
}

std::string defaultDemoSiteFile() {
    std::string prefix = prefixDir();
    return prefix.empty() ? std::string()
                          : prefix + "/" ZEL_INSTALL_DATADIR "/zel/examples/demo-site.json";
}

}  // namespace zelhost
