// The version of the build, set by the build (the project's version).
#include "version_text.h"

#ifndef ZEL_VERSION
#error "ZEL_VERSION is set by the build"
#endif

namespace zelcommon {

std::string versionText(const std::string &program) {
    return program + " " ZEL_VERSION "\n";
}

}  // namespace zelcommon
