/*
 * Builds the parts of an agent's mark: the home's identity from its stat result, the prefix that
 * the agent's starts share, and a start-id to follow that prefix.
 */
#include "agent_marks.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace zelagentctl {

const char kAgentMarkVariable[] = "ZEL_AGENT";

std::string homeIdOf(const struct stat &info) {
    return std::to_string(static_cast<unsigned long long>(info.st_dev)) + "." +
           std::to_string(static_cast<unsigned long long>(info.st_ino));
}

std::string agentMarkPrefix(const std::string &homeId, const std::string &code) {
    return homeId + ":" + code + ":";
}

std::string newStartId() {
    std::uint64_t value = 0;
    // GRND_NONBLOCK makes the call fail rather than wait while the kernel's random pool is not
    // ready yet.
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
        // Without random bytes: this process and the time, which no other
        // start shares either.
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        value = (static_cast<std::uint64_t>(::getpid()) << 40) ^
                (static_cast<std::uint64_t>(now.tv_sec) << 20) ^
                static_cast<std::uint64_t>(now.tv_nsec);
    }
    // Sixteen digits and the final NUL; zero padding keeps the width fixed, so 255 becomes
    // 00000000000000ff.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace zelagentctl
