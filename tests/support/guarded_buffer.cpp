// The host's request buffer between two inaccessible pages.
#include "guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace zeltest {
namespace detail {

GuardedBuffer::GuardedBuffer(size_t capacity) : capacity_(capacity) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: a capacity of 5000 with 4096-byte pages gives a body of 8192, so
    // data_ starts 3192 bytes into it.
    size_t body = (capacity + page - 1) / page * page;
    mappingSize_ = body + 2 * page;
    void *p =
        mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        // A throwing constructor means the destructor does not run, so munmap() is not called
        // without a mapping.
        throw std::bad_alloc();
    }
    mapping_ = static_cast<char *>(p);
    mprotect(mapping_, page, PROT_NONE);
    mprotect(mapping_ + page + body, page, PROT_NONE);
    // The block ends right before the rear guard page.
    data_ = mapping_ + page + body - capacity;
}

GuardedBuffer::~GuardedBuffer() {
    munmap(mapping_, mappingSize_);
}

void GuardedBuffer::fill(const std::string &text) {
    std::memset(data_, '#', capacity_);
    // Text as long as the capacity loses its last byte to the NUL.
    size_t n = text.size() < capacity_ ? text.size() : capacity_ - 1;
    std::memcpy(data_, text.data(), n);
    data_[n] = '\0';
}

bool GuardedBuffer::text(std::string &out) const {
    // strnlen() stops at the capacity, so an unterminated block is not read into the guard page.
    size_t n = strnlen(data_, capacity_);
    out.assign(data_, n);
    return n < capacity_;
}

}  // namespace detail
}  // namespace zeltest
