// The probe of the address space left.
#include "memory_probe.h"

#include <sys/mman.h>

namespace zelhost {
namespace {

constexpr size_t kProbeBytes = 32u << 20;

}  // namespace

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
