// ZEL::Array, the growable array of the component, with its element copier
// ZEL::CopyMem and the exception ZEL::IndexOutOfBoundsException.
//
// Every slot of the element block is a constructed element; elements are copied
// in by assignment only, and an element of the array itself may be appended or
// inserted. The block grows to exactly the number of slots asked
// for, `clear` starts again with 8 slots, and a copy takes the source's
// capacity. A bad index prints one line on standard output and throws.
#ifndef ZEL_ZELARRYI_H
#define ZEL_ZELARRYI_H

#include <cstdio>
#include <functional>

namespace ZEL {

class IndexOutOfBoundsException {
  public:
    IndexOutOfBoundsException(int line, const char *file) {
        std::snprintf(text, sizeof text, "line: %d, file: %s", line, file);
    }
    ~IndexOutOfBoundsException() {}

    char text[512];
};

// Assigns source element k to target element k, k rising from 0 to n - 1.
template <class T>
void CopyMem(T *target, const T *source, unsigned n) {
    for (unsigned k = 0; k < n; ++k) {
        target[k] = source[k];
    }
}

template <class T>
class Array {
  public:
    Array() : data(nullptr), size(0), capacity(0) { newBlock(8); }
    explicit Array(unsigned n) : data(nullptr), size(0), capacity(0) {
        newBlock(n + 10);
        size = n;
    }
    Array(const Array &other) : data(nullptr), size(0), capacity(0) { init(other); }
    ~Array() {
        delete[] data;
        data = nullptr;
    }

    Array &operator=(const Array &other) {
        if (other.data == data) {
            return *this;
        }
        if (data != nullptr) {
            delete[] data;
            data = nullptr;
            size = 0;
            capacity = 0;
        }
        init(other);
        return *this;
    }

    void clear() {
        if (data != nullptr) {
            delete[] data;
            data = nullptr;
        }
        size = 0;
        capacity = 0;
        newBlock(8);
    }

    unsigned getSize() const { return size; }
    unsigned getCapacity() const { return capacity; }
    const T *getData() const { return data; }

    void reserveCapacity(unsigned c) {
        if (c <= capacity) {
            return;
        }
        T *block = new T[c];
        try {
            CopyMem(block, data, size);
        } catch (...) {
            delete[] block;
            throw;
        }
        T *old = data;
        data = block;
        capacity = c;
        delete[] old;
    }

    void grow(unsigned n) {
        if (size + n >= capacity) {
            reserveCapacity(size + n);
        }
        size += n;
    }

    T &operator[](unsigned i) {
        checkIndex(i < size, __LINE__);
        return data[i];
    }
    const T &operator[](unsigned i) const {
        checkIndex(i < size, __LINE__);
        return data[i];
    }

    void append(const T &x) {
        if (overlaps(&x, 1)) {
            T copy;
            copy = x;
            append(copy);
            return;
        }
        reserveCapacity(size + 1);
        data[size] = x;
        size += 1;
    }
    void append(const T *p, unsigned n) {
        if (overlaps(p, n)) {
            Array copy;
            copy.append(p, n);
            append(copy.data, copy.size);
            return;
        }
        reserveCapacity(size + n);
        CopyMem(data + size, p, n);
        size += n;
    }

    void prepend(const T &x) { insert(0, &x, 1); }
    void prepend(const T *p, unsigned n) { insert(0, p, n); }

    void insert(unsigned i, const T &x) { insert(i, &x, 1); }
    void insert(unsigned i, const T *p, unsigned n) {
        checkIndex(i <= size, __LINE__);
        if (overlaps(p, n)) {
            Array copy;
            copy.append(p, n);
            insert(i, copy.data, copy.size);
            return;
        }
        reserveCapacity(size + n);
        if (i < size) {
            shift(i + n, i, size - i);
        }
        CopyMem(data + i, p, n);
        size += n;
    }

    void remove(unsigned i) { remove(i, 1); }
    void remove(unsigned i, unsigned n) {
        // Compared without forming i + n, which could wrap.
        checkIndex(i <= size && n <= size - i, __LINE__);
        if (i + n < size) {
            shift(i, i + n, size - (i + n));
        }
        size -= n;
    }

    // Takes the other array's block shape and elements; releases nothing.
    void init(const Array &other) {
        data = new T[other.capacity];
        capacity = other.capacity;
        size = other.size;
        CopyMem(data, other.data, other.size);
    }

    // Moves count elements from slot `from` to slot `to` by assignment; safe for
    // overlapping ranges.
    void shift(unsigned to, unsigned from, unsigned count) {
        if (to < from) {
            for (unsigned k = 0; k < count; ++k) {
                data[to + k] = data[from + k];
            }
        } else if (to > from) {
            for (unsigned k = count; k > 0; --k) {
                data[to + k - 1] = data[from + k - 1];
            }
        }
    }

  private:
    // True when the n elements at p lie (partly) in this array's block: growing
    // may release them and shifting may overwrite them, so they are copied
    // out first.
    bool overlaps(const T *p, unsigned n) const {
        std::less<const T *> before;
        return n > 0 && data != nullptr && before(p, data + capacity) && before(data, p + n);
    }

    void newBlock(unsigned slots) {
        data = new T[slots];
        capacity = slots;
    }

    // The check and its line stand on one source line, so that the report
    // names the line of the failing check.
    static void checkIndex(bool good, int line) {
        if (!good) {
            std::printf("IndexOutOfBoundsException %s:%d\n", __FILE__, line);
            std::fflush(stdout);
            throw IndexOutOfBoundsException(line, __FILE__);
        }
    }

    T *data;
    unsigned size;
    unsigned capacity;
};

}  // namespace ZEL

#endif
