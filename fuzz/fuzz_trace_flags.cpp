// Fuzzes the trace flag word as the plug-in's trace facility reads it from
// ZEL_TRACE and as zelcli checks --trace and ZEL_TRACE. Input: the word (up
// to its first NUL, as the environment holds it). Checks: zelcli takes the
// word exactly when it has the documented form (decimal, or 0x hex, at most
// 32 bits, read here by a regular expression), and the runtime then traces
// under that value; a word zelcli refuses traces nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "host_options.h"
#include "ras1.h"

namespace {

[[noreturn]] void broken(const std::string &what, const std::string &word) {
    std::fprintf(stderr, "trace flag contract broken on '%s': %s\n", word.c_str(), what.c_str());
    std::abort();
}

// The documented form, read independently; false when word is none.
bool documentedForm(const std::string &word, unsigned long long *value) {
    static const std::regex form("0[xX][0-9A-Fa-f]{1,8}|[0-9]{1,10}");
    if (!std::regex_match(word, form)) {
        return false;
    }
    const bool hex = word.size() > 1 && (word[1] == 'x' || word[1] == 'X');
    *value = std::strtoull(word.c_str() + (hex ? 2 : 0), nullptr, hex ? 16 : 10);
    return *value <= 0xFFFFFFFFull;
}

// The flag word the runtime reads from ZEL_TRACE set to word.
unsigned runtimeFlags(const std::string &word) {
    static RAS1_Unit unit = RAS1_UNIT_INIT("fuzzTraceFlags");
    setenv("ZEL_TRACE", word.c_str(), 1);
    RAS1_Refresh();
    return RAS1_Flags(&unit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string word(reinterpret_cast<const char *>(data), size);
    word.resize(word.find('\0') == std::string::npos ? word.size() : word.find('\0'));
    if (word.size() > 64) {
        return 0;
    }
    unsigned long long value = 0;
    const bool documented = documentedForm(word, &value);
    const bool taken = zelcli::isTraceFlagWord(word);
    const unsigned flags = runtimeFlags(word);
    if (taken != documented) {
        broken(taken ? "zelcli takes a word of another form" : "zelcli refuses a flag word", word);
    }
    if (taken && flags != value) {
        broken("the runtime traces under " + std::to_string(flags) + ", not the word's value",
               word);
    }
    if (!taken && flags != 0) {
        broken("the runtime traces under " + std::to_string(flags) + " a word zelcli refuses",
               word);
    }
    return 0;
}
