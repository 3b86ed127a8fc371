// Where an installation (or the build tree, which has the same layout) keeps
// the plug-ins, the message catalogues and the demo site, relative to the
// running program: <exe dir>/../lib, <exe dir>/../share/zel/...
#ifndef ZELHOST_INSTALL_PATHS_H
#define ZELHOST_INSTALL_PATHS_H

#include <string>

namespace zelhost {

// Directory of the running executable (from /proc/self/exe); empty when unknown.
std::string executableDir();

std::string defaultPluginDir();     // <exe dir>/../lib (or ../<install lib dir>)
std::string defaultMessagesDir();   // <exe dir>/../share/zel/messages
std::string defaultDemoSiteFile();  // <exe dir>/../share/zel/examples/demo-site.json

}  // namespace zelhost

#endif
