// The probe of the address space left, and the services' note.
#include "memory_probe.h"

#include <sys/mman.h>

#include <atomic>

namespace zelhost {
namespace {

constexpr size_t kProbeBytes = 32u << 20;

std::atomic<bool> g_serviceOutOfMemory{false};

}  // namespace

void noteServiceOutOfMemory() {
    g_serviceOutOfMemory.store(true);
}

bool takeServiceOutOfMemory() {
    return g_serviceOutOfMemory.exchange(false);
}

bool shortOfMemory(const std::string &reason) {
    if (reason.find("out of memory") != std::string::npos ||
        reason.find("Cannot allocate memory") != std::string::npos) {
        return true;
    }
    // Address space only: nothing is readable, written or reserved in swap.
    void *probe =
        mmap(nullptr, kProbeBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) {
        return true;
    }
    munmap(probe, kProbeBytes);
    return false;
}

}  // namespace zelhost
