// Standard input as the plug-in reads it, with one read made to fail. The
// program defines the reading functions the plug-in imports (getc, getchar and
// the C99 scanf); the program comes first in symbol lookup, so the plug-in's
// reads come here. A read of standard input made while the plug-in's entry runs
// counts as one call of the service "stdin"; the one the script names returns
// end of input with EIO, as a failed read of the terminal does. Every other
// read goes to the C library unchanged.
#include <dlfcn.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "fault_plan.h"

namespace {

using zeltest::detail::failThisCall;
using zeltest::detail::hostServiceDepth;
using zeltest::detail::HostServiceScope;
using zeltest::detail::pluginCallDepth;

// True when this read is the plug-in's read of standard input that must fail.
bool failRead(std::FILE *stream) {
    if (stream != stdin || pluginCallDepth <= 0 || hostServiceDepth > 0) {
        return false;
    }
    HostServiceScope host;
    if (failThisCall("stdin")) {
        errno = EIO;
        return true;
    }
    return false;
}

template <class F>
F nextDefinition(const char *name) {
    HostServiceScope host;  // the lookup may allocate
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int getc(std::FILE *stream) {
    static auto real = nextDefinition<int (*)(std::FILE *)>("getc");
    return failRead(stream) ? EOF : real(stream);
}

extern "C" int getchar(void) {
    static auto real = nextDefinition<int (*)(std::FILE *)>("getc");
    return failRead(stdin) ? EOF : real(stdin);
}

extern "C" int __isoc99_scanf(const char *format, ...) {
    static auto real =
        nextDefinition<int (*)(std::FILE *, const char *, va_list)>("__isoc99_vfscanf");
    if (failRead(stdin)) {
        return EOF;
    }
    va_list args;
    va_start(args, format);
    int n = real(stdin, format, args);
    va_end(args);
    return n;
}
