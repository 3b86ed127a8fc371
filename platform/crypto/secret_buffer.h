// SecretBuffer: a fixed-size block for key material and key-file text. It lives
// in guarded, locked memory from libsodium and is wiped when released.
#ifndef ZEL_CRYPTO_SECRET_BUFFER_H
#define ZEL_CRYPTO_SECRET_BUFFER_H

#include <sodium.h>

#include <cstddef>

namespace zelcry {

class SecretBuffer {
  public:
    SecretBuffer() = default;
    explicit SecretBuffer(std::size_t size) { allocate(size); }
    SecretBuffer(const SecretBuffer &) = delete;
    SecretBuffer &operator=(const SecretBuffer &) = delete;
    ~SecretBuffer() { release(); }

    // Replaces the block by a new one of size bytes; false when memory ran out.
    bool allocate(std::size_t size) {
        release();
        // sodium_malloc(0) is allowed, but a one-byte block keeps data() non-null.
        data_ = static_cast<unsigned char *>(sodium_malloc(size == 0 ? 1 : size));
        size_ = data_ != nullptr ? size : 0;
        return data_ != nullptr;
    }
    // sodium_free wipes the block before it gives it back.
    void release() {
        if (data_ != nullptr) {
            sodium_free(data_);
        }
        data_ = nullptr;
        size_ = 0;
    }
    // Shortens the usable length (after a read that returned less).
    void setSize(std::size_t size) {
        if (size <= size_) {
            size_ = size;
        }
    }

    unsigned char *data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return data_ == nullptr; }

  private:
    unsigned char *data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace zelcry

#endif
