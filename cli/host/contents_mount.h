// The contents block a plug-in mounts with gobcnmnt, and finding its entries.
#ifndef ZELHOST_CONTENTS_MOUNT_H
#define ZELHOST_CONTENTS_MOUNT_H

#include "zelhost.h"

namespace zelhost {

// Forgets the mounted block (before a plug-in is loaded).
void resetMountedContents();

// The entry of the mounted block whose name is exactly name, or null when no
// block is mounted or none of its entries has that name.
CNT1_EntryFunction findMountedEntry(const char *name);

}  // namespace zelhost

#endif
