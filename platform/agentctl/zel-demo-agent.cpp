// zel-demo-agent: the small agent of the demo installation. It says when it
// starts, writes a heartbeat line now and then, and ends cleanly on SIGTERM or
// SIGINT, so that starting, stopping and restarting it can be watched in its
// log.
//
//   zel-demo-agent [--name NAME] [--heartbeat SECONDS] [--ignore-term]
//                  [--exit CODE] [--background]
//   zel-demo-agent --help | --version
//
//   --name NAME          the name in its lines (default: $ZEL_AGENT_CODE, else
//                        "demo")
//   --heartbeat SECONDS  seconds between heartbeats, 1 to 3600 (default 5)
//   --ignore-term        ignore SIGTERM, so that only SIGKILL ends it
//   --exit CODE          write the start line and exit at once with CODE
//                        (0 to 255); for trying out a failing agent
//   --background         fork, let the first process exit, and go on in the
//                        child, as old-style daemons do; for trying out an
//                        agent that cannot be tracked
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "version_text.h"

namespace {

volatile sig_atomic_t g_stopSignal = 0;

void onStopSignal(int sig) {
    g_stopSignal = sig;
}

const char kUsage[] =
    "usage: zel-demo-agent [--name NAME] [--heartbeat SECONDS] [--ignore-term] [--exit CODE]\n"
    "                      [--background]\n"
    "       zel-demo-agent --help | --version\n"
    "  --name NAME          the name in its lines (default: $ZEL_AGENT_CODE, else demo)\n"
    "  --heartbeat SECONDS  seconds between heartbeats, 1 to 3600 (default 5)\n"
    "  --ignore-term        ignore SIGTERM, so that only SIGKILL ends it\n"
    "  --exit CODE          write the start line and exit at once with CODE (0 to 255)\n"
    "  --background         fork and go on in the child, as old-style daemons do\n";

// Whole number from min to max, or -1.
long number(const char *text, long min, long max) {
    if (text == nullptr || *text == '\0') {
        return -1;
    }
    char *end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < min || value > max) {
        return -1;
    }
    return value;
}

std::string now() {
    char stamp[32] = "";
    time_t t = ::time(nullptr);
    struct tm utc;
    if (::gmtime_r(&t, &utc) != nullptr) {
        ::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    }
    return stamp;
}

}  // namespace

int main(int argc, char **argv) {
    const char *fromEnvironment = std::getenv("ZEL_AGENT_CODE");
    std::string name =
        fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : "demo";
    long heartbeat = 5;
    bool ignoreTerm = false;
    bool background = false;
    long exitCode = -1;
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(zelcommon::versionText("zel-demo-agent").c_str(), stdout);
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (option == "--name" && value != nullptr && *value != '\0') {
            name = value;
            ++i;
        } else if (option == "--heartbeat" && (heartbeat = number(value, 1, 3600)) > 0) {
            ++i;
        } else if (option == "--exit" && (exitCode = number(value, 0, 255)) >= 0) {
            ++i;
        } else if (option == "--ignore-term") {
            ignoreTerm = true;
        } else if (option == "--background") {
            background = true;
        } else {
            std::fprintf(stderr, "zel-demo-agent: bad option or value at \"%s\"\n", argv[i]);
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // Lines go to a log file: each one is written out as it is made.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_handler = onStopSignal;
    ::sigaction(SIGINT, &action, nullptr);
    if (ignoreTerm) {
        action.sa_handler = SIG_IGN;
    }
    ::sigaction(SIGTERM, &action, nullptr);

    if (background) {
        pid_t child = ::fork();
        if (child < 0) {
            std::perror("zel-demo-agent: fork");
            return 1;
        }
        if (child > 0) {
            return 0;
        }
    }
    long pid = static_cast<long>(::getpid());
    std::printf("%s zel-demo-agent %s (pid %ld) started, heartbeat every %ld s%s\n", now().c_str(),
                name.c_str(), pid, heartbeat, ignoreTerm ? ", ignoring SIGTERM" : "");
    if (exitCode >= 0) {
        std::printf("%s zel-demo-agent %s (pid %ld) exiting at once with %ld as asked\n",
                    now().c_str(), name.c_str(), pid, exitCode);
        return static_cast<int>(exitCode);
    }

    unsigned long beats = 0;
    while (g_stopSignal == 0) {
        struct timespec left {
            static_cast<time_t>(heartbeat), 0
        };
        while (g_stopSignal == 0 && ::nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
        if (g_stopSignal == 0) {
            std::printf("%s zel-demo-agent %s (pid %ld) heartbeat %lu\n", now().c_str(),
                        name.c_str(), pid, ++beats);
        }
    }
    std::printf("%s zel-demo-agent %s (pid %ld) stopping on %s\n", now().c_str(), name.c_str(), pid,
                g_stopSignal == SIGTERM ? "SIGTERM" : "SIGINT");
    return 0;
}
