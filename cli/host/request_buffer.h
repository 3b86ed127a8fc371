// The host's request buffer: exactly ZEL_REQUEST_CAPACITY bytes, placed right
// before an inaccessible page so that a write past its end stops the program
// instead of damaging the host's memory.
#ifndef ZELHOST_REQUEST_BUFFER_H
#define ZELHOST_REQUEST_BUFFER_H

#include <cstddef>
#include <string>

namespace zelhost {

class RequestBuffer {
  public:
    explicit RequestBuffer(size_t capacity);
    ~RequestBuffer();
    RequestBuffer(const RequestBuffer &) = delete;
    RequestBuffer &operator=(const RequestBuffer &) = delete;

    bool usable() const { return data_ != nullptr; }
    size_t capacity() const { return capacity_; }
    // What the plug-in gets: the address of the buffer pointer.
    char **pointer() { return &data_; }
    // The NUL-terminated text; false when no NUL lies within the capacity.
    bool text(std::string *out) const;

  private:
    size_t capacity_;
    void *mapping_ = nullptr;
    size_t mappingSize_ = 0;
    char *data_ = nullptr;
};

}  // namespace zelhost

#endif
