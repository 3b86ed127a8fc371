// Fuzzes the host's reader of the message key a plug-in leaves in the request
// buffer. Checks: a well-formed key is a message key with at most nine
// parameters, and writing it back in the buffer form gives the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "key_grammar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const zelhost::BufferKey parsed = zelhost::parseBufferKey(text);
    if (!parsed.wellFormed) {
        if (!parsed.key.empty() || !parsed.params.empty()) {
            std::fprintf(stderr, "key grammar: a malformed key carries parts\n");
            std::abort();
        }
        return 0;
    }
    std::string written = parsed.key + "@S";
    if (!parsed.params.empty()) {
        written += "@" + std::to_string(parsed.params.size());
        for (const std::string &param : parsed.params) {
            written += "@" + param;
        }
    }
    if (!zelhost::isMessageKey(parsed.key) || parsed.params.size() > 9 || written != text) {
        std::fprintf(stderr, "key grammar: a well-formed key does not write back as read\n");
        std::abort();
    }
    return 0;
}
