// The trace flag word, as ZEL_TRACE and zelcli's --trace give it: 1 to 10
// decimal digits (a leading zero does not make it octal), or 0x or 0X and 1
// to 8 hex digits, at most 0xFFFFFFFF. Nothing else is a flag word: no sign,
// blank, second 0x or anything after the digits. The trace facility reads
// ZEL_TRACE with this one function, and zelcli checks --trace and ZEL_TRACE
// with it, so that a word zelcli takes is the word the plug-in traces under.
#ifndef ZEL_TRACE_FLAGS_H
#define ZEL_TRACE_FLAGS_H

#include <cstddef>

#define ZELRT_API __attribute__((visibility("default")))

namespace ZEL {

// True with *flags set when the length bytes at text are a flag word; false,
// *flags untouched, otherwise.
ZELRT_API bool readTraceFlags(const char *text, std::size_t length, unsigned *flags);

}  // namespace ZEL

#endif
