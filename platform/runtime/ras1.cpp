// The trace facility: flag word from ZEL_TRACE, lines to ZEL_TRACE_FILE or
// standard error, each carrying a time stamp, the function, file:line and text.
#include "ras1.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "trace_flags.h"

namespace {

std::mutex g_lock;
FILE *g_out = nullptr;
bool g_outOpened = false;

// A setting that is no flag word (trace_flags.h) traces nothing.
unsigned flagsFromSetting() {
    const char *text = std::getenv("ZEL_TRACE");
    unsigned flags = 0;
    if (text == nullptr || !ZEL::readTraceFlags(text, std::strlen(text), &flags)) {
        return 0;
    }
    return flags;
}

// Opens the trace destination once; a file that cannot be opened (a symbolic
// link among them) falls back to standard error, with a warning, so that no
// line is lost silently.
FILE *destination() {
    if (!g_outOpened) {
        g_outOpened = true;
        const char *path = std::getenv("ZEL_TRACE_FILE");
        if (path != nullptr && *path != '\0') {
            // Lines hold statements and answers: the file is its owner's
            // alone, and a symbolic link put in its place is not followed.
            const int fd =
                ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                g_out = ::fdopen(fd, "a");
                if (g_out == nullptr) {
                    ::close(fd);
                }
            }
            if (g_out == nullptr) {
                std::fprintf(stderr,
                             "zel trace: cannot open ZEL_TRACE_FILE %s: %s; tracing to stderr\n",
                             path, std::strerror(errno));
            }
        }
        if (g_out == nullptr) {
            g_out = stderr;
        }
    }
    return g_out;
}

const char *baseName(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

void writeLine(const RAS1_Unit *unit, int line, const char *text) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct tm parts;
    localtime_r(&now.tv_sec, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
    std::lock_guard<std::mutex> hold(g_lock);
    FILE *out = destination();
    std::fprintf(out, "%s.%03ld %.*s %s:%d %s\n", stamp, static_cast<long>(now.tv_usec / 1000),
                 unit->functionLength, unit->function, baseName(unit->file), line, text);
    std::fflush(out);
}

}  // namespace

extern "C" {

unsigned RAS1_SyncWord = 1;

void RAS1_Refresh(void) {
    std::lock_guard<std::mutex> hold(g_lock);
    ++RAS1_SyncWord;
}

unsigned RAS1_Sync(RAS1_Unit *unit) {
    unit->flags = flagsFromSetting();
    unit->stamp = *unit->syncWord;
    return unit->flags;
}

void RAS1_Event(RAS1_Unit *unit, int line, int kind, ...) {
    char text[64];
    if (kind == RAS1_ENTRY) {
        std::snprintf(text, sizeof text, "Entry");
    } else if (kind == RAS1_EXIT_RESULT) {
        va_list args;
        va_start(args, kind);
        int result = va_arg(args, int);
        va_end(args);
        std::snprintf(text, sizeof text, "Exit: result=%d", result);
    } else {
        std::snprintf(text, sizeof text, "Exit");
    }
    writeLine(unit, line, text);
}

void RAS1_Printf(RAS1_Unit *unit, int line, const char *format, ...) {
    // Responses and statements can be long: size the line to its text.
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    char *text = static_cast<char *>(std::malloc(static_cast<size_t>(length) + 1));
    if (text != nullptr) {
        std::vsnprintf(text, static_cast<size_t>(length) + 1, format, again);
        writeLine(unit, line, text);
        std::free(text);
    }
    va_end(again);
}

}  // extern "C"
