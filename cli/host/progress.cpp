// The progress line on standard error.
#include "progress.h"

#include <unistd.h>

#include <cstdio>

#include "output.h"

namespace zelhost {
namespace {

bool g_enabled = false;
bool g_shown = false;

// Longest line drawn: wider lines would wrap and could not be redrawn in place.
constexpr size_t kMaxWidth = 76;

}  // namespace

void enableProgress(bool wanted) {
    g_enabled = wanted && isatty(fileno(errStream())) == 1;
    g_shown = false;
}

bool progressEnabled() {
    return g_enabled;
}

void showProgress(const std::string &text) {
    if (!g_enabled) {
        return;
    }
    std::string line = printable(text);
    if (line.size() > kMaxWidth) {
        line = line.substr(0, kMaxWidth - 3) + "...";
    }
    FILE *err = errStream();
    std::fflush(outStream());
    // Back to the line's start, the new text, then clear what is left of the old.
    std::fputc('\r', err);
    std::fputs(line.c_str(), err);
    std::fputs("\033[K", err);
    std::fflush(err);
    g_shown = true;
}

void clearProgress() {
    if (!g_shown) {
        return;
    }
    FILE *err = errStream();
    std::fputs("\r\033[K", err);
    std::fflush(err);
    g_shown = false;
}

}  // namespace zelhost
