#include "curl_memory.h"

#include <curl/curl.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "zelstring.h"

namespace zelhost {
namespace {

void wipedFree(void *block) {
    if (block != nullptr) {
        ZEL::wipe(block, malloc_usable_size(block));
        std::free(block);
    }
}

// A new block each time, so that the old one is wiped before it goes back.
void *wipedRealloc(void *block, size_t size) {
    if (block == nullptr) {
        return std::malloc(size);
    }
    void *moved = std::malloc(size == 0 ? 1 : size);
    if (moved == nullptr) {
        return nullptr;  // the old block stays the caller's, as realloc leaves it
    }
    std::memcpy(moved, block, std::min(size, malloc_usable_size(block)));
    wipedFree(block);
    return moved;
}

char *plainStrdup(const char *text) {
    const size_t size = std::strlen(text) + 1;
    char *copy = static_cast<char *>(std::malloc(size));
    if (copy != nullptr) {
        std::memcpy(copy, text, size);
    }
    return copy;
}

}  // namespace

bool initCurlWithWipedMemory() {
    return curl_global_init_mem(CURL_GLOBAL_DEFAULT, std::malloc, wipedFree, wipedRealloc,
                                plainStrdup, std::calloc) == CURLE_OK;
}

}  // namespace zelhost
