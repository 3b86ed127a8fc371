// The host's request buffer: a block of exactly the host's capacity with an
// inaccessible page on either side, so that a write past either end stops the
// run with a signal.
#ifndef ZELTEST_GUARDED_BUFFER_H
#define ZELTEST_GUARDED_BUFFER_H

#include <cstddef>
#include <string>

namespace zeltest {
namespace detail {

class GuardedBuffer {
  public:
    explicit GuardedBuffer(size_t capacity);
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;
    ~GuardedBuffer();

    char *data() const { return data_; }
    size_t capacity() const { return capacity_; }
    // Puts text at the start (cut to fit) and fills the rest with '#'.
    void fill(const std::string &text);
    // The text up to the first NUL; false when there is none within the capacity.
    bool text(std::string &out) const;

  private:
    char *mapping_ = nullptr;
    size_t mappingSize_ = 0;
    char *data_ = nullptr;
    size_t capacity_ = 0;
};

}  // namespace detail
}  // namespace zeltest

#endif
