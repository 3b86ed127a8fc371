/*
 * Gives each test a throwaway home directory and observes, through /proc, the processes that run
 * under it. SetUp creates the directory, points TOLVENHOME at it and takes ZEL_AGENT_PATH out of
 * the environment; TearDown kills what still runs, then deletes the directory and puts
 * ZEL_AGENT_PATH back. In between, a test writes configurations below home_, calls the library and
 * reads back pid files, logs and process state. A process may vanish between being listed and
 * being read; its /proc files then read as empty text, which counts as no match.
 */
#include "agent_home.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace agentctltest {

namespace {

// Each NUL ends an entry, so the last one adds no empty part, while an empty entry in the middle
// is kept: "a\0\0b\0" gives "a", "" and "b". Text without a final NUL still yields its last part.
std::vector<std::string> splitNul(const std::string &text) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\0', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

}  // namespace

const std::string &demoAgent() {
    static const std::string path = ZEL_DEMO_AGENT_PATH;
    return path;
}

// A file that cannot be opened reads as an empty string, which alive and recordedPid rely on. The
// stream is copied to its end because files in /proc report a size of zero.
std::string readText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

bool exists(const std::string &path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

bool alive(pid_t pid) {
    std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    // The program name stands in parentheses and may itself hold spaces or a ")", so the last one
    // is searched: in "42 (a) b) S 1" the state two places after it is S.
    std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) {
        return false;
    }
    char state = stat[paren + 2];
    return state != 'Z' && state != 'X';
}

std::vector<std::string> commandLineOf(pid_t pid) {
    return splitNul(readText("/proc/" + std::to_string(pid) + "/cmdline"));
}

std::vector<pid_t> processesWithArgument(const std::string &word) {
    std::vector<pid_t> found;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        char *end = nullptr;
        long pid = std::strtol(name.c_str(), &end, 10);
        // Names such as "self" convert to 0 and are skipped, as is pid 1; a name with anything
        // after its digits fails the *end check.
        if (pid <= 1 || *end != '\0' || !alive(static_cast<pid_t>(pid))) {
            continue;
        }
        std::vector<std::string> words = commandLineOf(static_cast<pid_t>(pid));
        if (std::find(words.begin(), words.end(), word) != words.end()) {
            found.push_back(static_cast<pid_t>(pid));
        }
    }
    return found;
}

bool noProcessWithArgument(const std::string &word) {
    for (int i = 0; i < 50; ++i) {
        if (processesWithArgument(word).empty()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

Call captured(const std::function<TASK_RC()> &call) {
    ::testing::internal::CaptureStderr();
    TASK_RC rc = call();
    return Call{rc, ::testing::internal::GetCapturedStderr()};
}

void AgentHome::SetUp() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zelagentctl-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer that ends in NUL.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    // Links in TMPDIR are resolved here because tests compare home_ with link targets read from
    // /proc, which are canonical.
    char *real = ::realpath(name.data(), nullptr);
    ASSERT_NE(real, nullptr);
    home_ = real;
    std::free(real);
    ::setenv("TOLVENHOME", home_.c_str(), 1);
    const char *agentPath = std::getenv("ZEL_AGENT_PATH");
    // Keeps "unset" apart from "set but empty", so that TearDown restores exactly what was there.
    hadAgentPath_ = agentPath != nullptr;
    if (hadAgentPath_) {
        savedAgentPath_ = agentPath;
        ::unsetenv("ZEL_AGENT_PATH");
    }
}

void AgentHome::TearDown() {
    // Killing comes first, so that no agent writes into the tree while it is deleted. TearDown
    // also runs after a SetUp that failed or skipped, when home_ is still empty.
    killAgents();
    if (!home_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
    if (hadAgentPath_) {
        ::setenv("ZEL_AGENT_PATH", savedAgentPath_.c_str(), 1);
    }
}

void AgentHome::writeConf(const std::string &code, const std::string &text) {
    std::filesystem::create_directories(home_ + "/agents/" + code);
    std::string path = home_ + "/agents/" + code + "/agent.conf";
    writeText(path, text);
    // Whatever the umask: a file its group may change is refused.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
}

void AgentHome::installDemo(const std::string &code, const std::string &arguments,
                            int stopTimeout) {
    writeConf(code, "command=" + demoAgent() + " --heartbeat 1 " + arguments +
                        "\nstop_timeout=" + std::to_string(stopTimeout) + "\n");
}

pid_t AgentHome::recordedPid(const std::string &code) const {
    std::string text = readText(pidFile(code));
    EXPECT_FALSE(text.empty()) << "no pid file for " << code;
    return static_cast<pid_t>(std::atoi(text.c_str()));
}

std::vector<pid_t> AgentHome::agentsUnderHome() const {
    std::vector<pid_t> found;
    DIR *proc = ::opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    // The whole entry is compared, so a home whose path merely begins with this one does not
    // match.
    const std::string mark = "TOLVENHOME=" + home_;
    while (struct dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 1 || *end != '\0' || pid == ::getpid() || !alive(static_cast<pid_t>(pid))) {
            continue;
        }
        std::vector<std::string> environment =
            splitNul(readText("/proc/" + std::string(entry->d_name) + "/environ"));
        if (std::find(environment.begin(), environment.end(), mark) != environment.end()) {
            found.push_back(static_cast<pid_t>(pid));
        }
    }
    ::closedir(proc);
    return found;
}

std::vector<std::string> AgentHome::homeEntries() const {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(home_)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void AgentHome::killAgents() const {
    // With an empty home_ the mark would be a bare "TOLVENHOME=" and could match unrelated
    // processes.
    if (home_.empty()) {
        return;
    }
    // Lists the processes anew in each round, since one may fork before its signal arrives; 100
    // rounds of 20 ms give about two seconds.
    for (int round = 0; round < 100; ++round) {
        std::vector<pid_t> agents = agentsUnderHome();
        if (agents.empty()) {
            return;
        }
        for (pid_t pid : agents) {
            ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "agents under " << home_ << " survived SIGKILL";
}

}  // namespace agentctltest
