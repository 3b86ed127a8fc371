// Fuzzes the host's readers of server answers, the text that arrives from the
// network: rows of a SelectResponse and the NM child of HOSTADDR. Checks what
// the plug-in relies on: after success every counted entry is a string, and
// everything handed out is released with free.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zelhost.h"

namespace {

[[noreturn]] void broken(const char *what) {
    std::fprintf(stderr, "reader contract broken: %s\n", what);
    std::abort();
}

void readRows(const std::string &text, int columns) {
    int rows = 0;
    char **values = nullptr;
    if (parseSoapResponseIntoArray(text.c_str(), &rows, columns, &values) != 0) {
        return;
    }
    if (rows < 0 || (rows > 0 && values == nullptr)) {
        broken("rows counted but no array");
    }
    for (int i = 0; i < rows * columns; ++i) {
        if (values[i] == nullptr) {
            broken("a counted entry is not a string");
        }
        std::free(values[i]);
    }
    std::free(values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    for (int columns : {1, 3, 5}) {
        readRows(text, columns);
    }
    char *host = nullptr;
    if (parseChildValueFromSoapResponse("HOSTADDR", "NM", text.c_str(), &host) == 0) {
        std::free(host);
    }
    return 0;
}
