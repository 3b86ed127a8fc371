// The guarded request buffer.
#include "request_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace zelhost {

// Failure does not throw: data_ stays null and usable() returns false.
RequestBuffer::RequestBuffer(size_t capacity) : capacity_(capacity) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (capacity == 0 || page == 0) {
        return;
    }
    // Rounds up to whole pages: with 4096-byte pages, a capacity of 5000 gives 8192, plus one
    // guard page.
    const size_t usable = (capacity + page - 1) / page * page;
    mappingSize_ = usable + page;
    void *mapping =
        mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return;
    }
    char *base = static_cast<char *>(mapping);
    if (mprotect(base + usable, page, PROT_NONE) != 0) {
        munmap(mapping, mappingSize_);
        return;
    }
    mapping_ = mapping;
    // Aligned to the end, not the start: in that example data_ begins at offset 3192, so index
    // 5000 is the guard page's first byte.
    data_ = base + usable - capacity;
    data_[0] = '\0';
}

RequestBuffer::~RequestBuffer() {
    // Uses mapping_, since data_ can be changed through pointer().
    if (mapping_ != nullptr) {
        munmap(mapping_, mappingSize_);
    }
}

bool RequestBuffer::text(std::string *out) const {
    out->clear();
    if (data_ == nullptr) {
        return false;
    }
    const void *end = std::memchr(data_, '\0', capacity_);
    if (end == nullptr) {
        return false;
    }
    out->assign(data_, static_cast<size_t>(static_cast<const char *>(end) - data_));
    return true;
}

}  // namespace zelhost
