// The allocation-failure injector: the program defines malloc, calloc,
// realloc, free and the plain and nothrow forms of operator new and new[].
// Each counts the allocation (fault_plan.h decides whether it is the
// plug-in's) and either fails it - malloc, calloc and realloc return null with
// ENOMEM, new throws std::bad_alloc, the nothrow forms return null - or hands
// it to the next definition in lookup order (the C library's, the C++
// library's, or a sanitizer's). An allocation made by a forwarded operator new
// (the C++ library's new calls malloc) is not counted a second time.
#include <dlfcn.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "fault_plan.h"

namespace {

using zeltest::detail::failThisAllocation;

using MallocFunction = void *(*)(std::size_t);
using CallocFunction = void *(*)(std::size_t, std::size_t);
using ReallocFunction = void *(*)(void *, std::size_t);
using FreeFunction = void (*)(void *);
using NewFunction = void *(*)(std::size_t);
using NothrowNewFunction = void *(*)(std::size_t, const std::nothrow_t &);

MallocFunction realMalloc = nullptr;
CallocFunction realCalloc = nullptr;
ReallocFunction realRealloc = nullptr;
FreeFunction realFree = nullptr;
NewFunction realNew = nullptr;
NewFunction realNewArray = nullptr;
NothrowNewFunction realNothrowNew = nullptr;
NothrowNewFunction realNothrowNewArray = nullptr;

// The look-up of the next definitions may itself allocate; those blocks come
// from here and are never released.
alignas(std::max_align_t) char bootstrap[16384];
std::size_t bootstrapUsed = 0;
bool resolving = false;

// Inside a forwarded operator new: what it allocates is counted already.
int forwarding = 0;

ZELTEST_UNINSTRUMENTED void *bootstrapBlock(std::size_t n) {
    std::size_t rounded = (n + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    if (rounded > sizeof bootstrap - bootstrapUsed) {
        return nullptr;
    }
    void *block = bootstrap + bootstrapUsed;
    bootstrapUsed += rounded;
    return block;
}

ZELTEST_UNINSTRUMENTED bool fromBootstrap(const void *p) {
    auto at = reinterpret_cast<std::uintptr_t>(p);
    auto begin = reinterpret_cast<std::uintptr_t>(bootstrap);
    return at >= begin && at < begin + sizeof bootstrap;
}

template <class F>
ZELTEST_UNINSTRUMENTED void lookUp(F &slot, const char *name) {
    slot = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Finds every next definition once; false while the look-up is under way.
ZELTEST_UNINSTRUMENTED bool resolved() {
    if (realFree != nullptr) {
        return true;
    }
    if (resolving) {
        return false;
    }
    resolving = true;
    lookUp(realMalloc, "malloc");
    lookUp(realCalloc, "calloc");
    lookUp(realRealloc, "realloc");
    lookUp(realNew, "_Znwm");
    lookUp(realNewArray, "_Znam");
    lookUp(realNothrowNew, "_ZnwmRKSt9nothrow_t");
    lookUp(realNothrowNewArray, "_ZnamRKSt9nothrow_t");
    lookUp(realFree, "free");
    resolving = false;
    return true;
}

// True when this allocation must fail.
ZELTEST_UNINSTRUMENTED bool failNow() {
    return forwarding == 0 && failThisAllocation();
}

struct Forwarding {
    ZELTEST_UNINSTRUMENTED Forwarding() { ++forwarding; }
    ZELTEST_UNINSTRUMENTED ~Forwarding() { --forwarding; }
};

}  // namespace

extern "C" ZELTEST_UNINSTRUMENTED void *malloc(std::size_t n) {
    if (failNow()) {
        errno = ENOMEM;
        return nullptr;
    }
    return resolved() ? realMalloc(n) : bootstrapBlock(n);
}

extern "C" ZELTEST_UNINSTRUMENTED void *calloc(std::size_t count, std::size_t size) {
    if (failNow()) {
        errno = ENOMEM;
        return nullptr;
    }
    if (resolved()) {
        return realCalloc(count, size);
    }
    if (size != 0 && count > sizeof bootstrap / size) {
        return nullptr;
    }
    return bootstrapBlock(count * size);  // static storage: already zero
}

extern "C" ZELTEST_UNINSTRUMENTED void *realloc(void *block, std::size_t n) {
    if (failNow()) {
        errno = ENOMEM;
        return nullptr;
    }
    if (!resolved()) {
        return nullptr;
    }
    if (fromBootstrap(block)) {
        // Its size is not kept: copy what can be in it, up to the arena's end.
        void *moved = realMalloc(n);
        std::size_t available =
            static_cast<std::size_t>(bootstrap + sizeof bootstrap - static_cast<char *>(block));
        if (moved != nullptr) {
            std::memcpy(moved, block, n < available ? n : available);
        }
        return moved;
    }
    return realRealloc(block, n);
}

extern "C" ZELTEST_UNINSTRUMENTED void free(void *block) {
    if (block == nullptr || fromBootstrap(block)) {
        return;
    }
    if (resolved()) {
        realFree(block);
    }
}

ZELTEST_UNINSTRUMENTED void *operator new(std::size_t n) {
    if (failNow() || !resolved()) {
        throw std::bad_alloc();
    }
    Forwarding inside;
    return realNew(n);
}

ZELTEST_UNINSTRUMENTED void *operator new[](std::size_t n) {
    if (failNow() || !resolved()) {
        throw std::bad_alloc();
    }
    Forwarding inside;
    return realNewArray(n);
}

ZELTEST_UNINSTRUMENTED void *operator new(std::size_t n, const std::nothrow_t &tag) noexcept {
    if (failNow() || !resolved()) {
        return nullptr;
    }
    Forwarding inside;
    return realNothrowNew(n, tag);
}

ZELTEST_UNINSTRUMENTED void *operator new[](std::size_t n, const std::nothrow_t &tag) noexcept {
    if (failNow() || !resolved()) {
        return nullptr;
    }
    Forwarding inside;
    return realNothrowNewArray(n, tag);
}
