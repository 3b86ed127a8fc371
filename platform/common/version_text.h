// The line every program of the project prints for --version.
#ifndef ZEL_COMMON_VERSION_TEXT_H
#define ZEL_COMMON_VERSION_TEXT_H

#include <string>

namespace zelcommon {

// "PROGRAM VERSION\n", the version of the build.
std::string versionText(const std::string &program);

}  // namespace zelcommon

#endif
