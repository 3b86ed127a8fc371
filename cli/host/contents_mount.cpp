// gobcnmnt: the plug-in hands its contents block to the host, which later finds
// the command's entry in it by name.
#include "contents_mount.h"

#include <cstring>

namespace {

// Entry lists longer than this are taken as a damaged block.
constexpr int kMaxEntries = 1024;

CNT1_Contents *g_mounted = nullptr;

}  // namespace

extern "C" {

// The host's contents header; plug-ins refer to it so that they bind to a host.
char gobcnt1h[64] = "CNT1 zelhost contents header";

int gobcnmnt(void *contentsBlock, int flags) {
    (void)flags;  // no mount options are defined
    if (contentsBlock == nullptr) {
        return 1;
    }
    g_mounted = static_cast<CNT1_Contents *>(contentsBlock);
    return 0;
}

}  // extern "C"

namespace zelhost {

void resetMountedContents() {
    g_mounted = nullptr;
}

CNT1_EntryFunction findMountedEntry(const char *name) {
    if (g_mounted == nullptr || name == nullptr || g_mounted->entries == nullptr ||
        g_mounted->count < 1 || g_mounted->count > kMaxEntries) {
        return nullptr;
    }
    const size_t wanted = std::strlen(name);
    const size_t field = sizeof(g_mounted->entries[0].name);
    for (int i = 0; i < g_mounted->count; ++i) {
        const CNT1_Entry &entry = g_mounted->entries[i];
        // The name field need not be NUL-terminated within its 36 bytes.
        const size_t length = strnlen(entry.name, field);
        if (length == wanted && std::memcmp(entry.name, name, length) == 0) {
            return entry.entry;
        }
    }
    return nullptr;
}

}  // namespace zelhost
