// Local agent control under the installation home $TOLVENHOME:
//
//   $TOLVENHOME/agents/<code>/agent.conf   what to run (format: agent_conf.h)
//   $TOLVENHOME/run/<code>.pid             the running agent's pid, for people
//   $TOLVENHOME/run/<code>.lock            held while the agent is started or stopped
//   $TOLVENHOME/logs/<code>.log            the agent's output, and notes of ours
//
// Whether the agent runs, and which process it is, is decided from the
// processes that carry its mark (agent_marks.h), never from the pid file: the
// pid file is written for people and scripts, and a stale one is cleaned up.
// Every signal goes through a pidfd (process_handle.h).
//
// Each folder on the way - the home, agents/, agents/<code>, run/, logs/ - is
// held open once checked (the user's or root's, writable by no one else,
// and below the home never a symbolic link; safe_folder.h), and every file
// is reached relative to it. TOLVENHOME itself may name a link: the folder
// it leads to is the home. run/ and logs/ are made when first needed. Only the default instance of
// an agent exists: a non-empty instance name is refused. Every failure writes one line on standard
// error and returns its own TASK_RC (zelagentctl_rc.h).
#include "zelagentctl.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "agent_code.h"
#include "agent_conf.h"
#include "agent_lock.h"
#include "agent_log.h"
#include "agent_marks.h"
#include "agent_process.h"
#include "pid_file.h"
#include "process_handle.h"
#include "process_table.h"
#include "program_lookup.h"
#include "zelagentctl_rc.h"
#include "zeltrace.h"

namespace {

using zelagentctl::Outcome;

// How long a freshly started agent must live to count as started.
constexpr int kSettleMilliseconds = 100;
// How long a process may take to disappear after SIGKILL.
constexpr int kKillWaitMilliseconds = 5000;

std::string textOf(const ZEL::String &value) {
    ZEL::CharStar holder = value.c_str();
    const char *text = holder;
    return text != nullptr ? std::string(text) : std::string();
}

// The agent's files, each reached through its folder held open once checked
// (safe_folder.h): the folder's handle, and the file's name in it.
struct AgentPaths {
    std::string home;        // canonical
    std::string markPrefix;  // with which the marks of this agent's processes begin
    zelagentctl::SafeFolder homeFolder;
    zelagentctl::SafeFolder agentsFolder;
    zelagentctl::SafeFolder agentFolder;  // agents/<code>
    zelagentctl::SafeFolder runFolder;    // open once it exists
    zelagentctl::SafeFolder logsFolder;   // open once it exists
    std::string conf;                     // paths, for messages
    std::string runDir;
    std::string logFile;
    std::string pidName;  // in run/
    std::string lockName;
    std::string logName;  // in logs/
};

const char kConfName[] = "agent.conf";

// What to do, for failures whose reason does not already say it.
const char *hintFor(int rc) {
    switch (rc) {
        case ZELAGENTCTL_E_NO_CONF:
            return "; install the agent there (see examples/tolvenhome) or check the agent code";
        case ZELAGENTCTL_E_BAD_CONF:
            return "; fix agent.conf (lines key=value: command=..., stop_timeout=SECONDS)";
        default:
            return "";
    }
}

Outcome report(const char *verb, const std::string &code, Outcome outcome) {
    if (outcome.rc == ZELAGENTCTL_E_BAD_CODE) {
        // The reason shows the refused code itself.
        std::fprintf(stderr, "zelagentctl: cannot %s agent: %s\n", verb, outcome.reason.c_str());
    } else if (!outcome.ok()) {
        std::fprintf(stderr, "zelagentctl: cannot %s agent %s: %s%s\n", verb, code.c_str(),
                     outcome.reason.c_str(), hintFor(outcome.rc));
    }
    std::fflush(stderr);
    return outcome;
}

// The checks every operation makes before it touches any path: the code, the
// instance, and the installation home.
Outcome checkRequest(const std::string &code, const std::string &instance, AgentPaths &paths) {
    if (!zelagentctl::isValidAgentCode(code)) {
        return Outcome::failure(ZELAGENTCTL_E_BAD_CODE,
                                "\"" + zelagentctl::printable(code) +
                                    "\" is not an agent code; use 1 to " +
                                    std::to_string(zelagentctl::kMaxAgentCodeLength) +
                                    " lower-case letters or digits, such as ux");
    }
    if (!instance.empty()) {
        return Outcome::failure(ZELAGENTCTL_E_INSTANCE,
                                "instance \"" + zelagentctl::printable(instance) +
                                    "\" was asked for, but only the default instance is "
                                    "supported; leave the instance empty");
    }
    const char *home = std::getenv("TOLVENHOME");
    if (home == nullptr || *home == '\0') {
        return Outcome::failure(
            ZELAGENTCTL_E_NO_HOME,
            "TOLVENHOME is not set or empty; set it to the installation home folder");
    }
    // The home as the user names it may be a link (the same home either
    // way); the folder it leads to is the one checked and held.
    char *real = ::realpath(home, nullptr);
    if (real == nullptr) {
        const int error = errno;
        return Outcome::failure(ZELAGENTCTL_E_NO_HOME,
                                "TOLVENHOME=" + zelagentctl::printable(home) +
                                    " is not a folder (" + zelagentctl::errorText(error) +
                                    "); set it to the installation home folder");
    }
    paths.home = real;
    std::free(real);
    Outcome opened =
        paths.homeFolder.open(nullptr, paths.home, paths.home, false, ZELAGENTCTL_E_NO_HOME);
    if (opened.rc == ZELAGENTCTL_E_NO_HOME) {
        return Outcome::failure(ZELAGENTCTL_E_NO_HOME,
                                "TOLVENHOME=" + zelagentctl::printable(home) + ": " +
                                    opened.reason + "; set it to the installation home folder");
    }
    if (!opened.ok()) {
        opened.reason = "the installation home " + opened.reason;
        return opened;
    }
    paths.markPrefix =
        zelagentctl::agentMarkPrefix(zelagentctl::homeIdOf(paths.homeFolder.info()), code);
    paths.conf = paths.home + "/agents/" + code + "/" + kConfName;
    paths.runDir = paths.home + "/run";
    paths.pidName = code + ".pid";
    paths.lockName = code + ".lock";
    paths.logName = code + ".log";
    paths.logFile = paths.home + "/logs/" + paths.logName;
    return Outcome::success();
}

// The folders below the home that exist already, checked (run/ and logs/ are
// made when first needed); agents/<code> missing is the conf missing.
Outcome openFolders(const std::string &code, AgentPaths &paths) {
    Outcome outcome = paths.agentsFolder.open(&paths.homeFolder, "agents", paths.home + "/agents",
                                              false, ZELAGENTCTL_E_BAD_CONF);
    if (outcome.ok()) {
        outcome = paths.agentFolder.open(&paths.agentsFolder, code, paths.home + "/agents/" + code,
                                         false, ZELAGENTCTL_E_BAD_CONF);
    }
    if (!outcome.ok() && (paths.agentsFolder.missing() || paths.agentFolder.missing())) {
        outcome = Outcome::failure(ZELAGENTCTL_E_NO_CONF, paths.conf + " does not exist");
    }
    struct Later {
        zelagentctl::SafeFolder *folder;
        const char *name;
        int failRc;
    };
    for (const Later &later : {Later{&paths.runFolder, "run", ZELAGENTCTL_E_RUN_DIR},
                               Later{&paths.logsFolder, "logs", ZELAGENTCTL_E_LOG}}) {
        Outcome opened = later.folder->open(&paths.homeFolder, later.name,
                                            paths.home + "/" + later.name, false, later.failRc);
        // One that does not exist yet is made when it is needed.
        if (!opened.ok() && !later.folder->missing() &&
            (outcome.ok() || outcome.rc == ZELAGENTCTL_E_NO_CONF)) {
            return opened;
        }
    }
    return outcome;
}

int lockWaitSeconds(const zelagentctl::AgentConf &conf) {
    return 2 * conf.stopTimeoutSeconds + zelagentctl::lockWaitMarginSeconds();
}

// Pids for a message, joined with separator (", " for people, "," for ps -p).
std::string joinPids(const std::vector<pid_t> &pids, const char *separator = ", ") {
    std::string text;
    for (pid_t pid : pids) {
        text += (text.empty() ? "" : separator) + std::to_string(pid);
    }
    return text;
}

std::vector<pid_t> pidsOf(const std::vector<zelagentctl::ProcessEntry> &processes) {
    std::vector<pid_t> pids;
    for (const zelagentctl::ProcessEntry &entry : processes) {
        pids.push_back(entry.pid);
    }
    return pids;
}

// The agent's processes that are the agent itself (normally one), oldest first.
std::vector<zelagentctl::ProcessEntry> runningAgent(const AgentPaths &paths) {
    return zelagentctl::topsOf(
        zelagentctl::withMarkPrefix(zelagentctl::listOwnProcesses(), paths.markPrefix));
}

// A note in the agent's log, when its folder exists (agent_log.h).
void note(const AgentPaths &paths, const std::string &text) {
    zelagentctl::noteInLog(paths.logsFolder, paths.logName, text);
}

// Looks at the pid file, under the lock, when the agent does not run. A pid
// file that names a live process of another user is left alone and refused:
// that user may have started the agent. Any other pid file is stale and
// removed.
Outcome clearStalePidFile(const AgentPaths &paths) {
    pid_t pid = 0;
    std::string reason;
    zelagentctl::PidFileState state =
        zelagentctl::readPidFile(paths.runFolder, paths.pidName, pid, reason);
    if (state == zelagentctl::PidFileState::Missing) {
        return Outcome::success();
    }
    if (state == zelagentctl::PidFileState::Unreadable) {
        return Outcome::failure(ZELAGENTCTL_E_PID_FILE,
                                reason + "; check the run folder's permissions");
    }
    if (state == zelagentctl::PidFileState::Recorded) {
        zelagentctl::ProcessEntry entry;
        uid_t owner = static_cast<uid_t>(-1);
        if (zelagentctl::lookUpProcess(pid, entry, owner) ==
            zelagentctl::ProcessLookup::OtherUser) {
            std::string whose = owner == static_cast<uid_t>(-1)
                                    ? std::string("another user")
                                    : "another user (uid " + std::to_string(owner) + ")";
            return Outcome::failure(ZELAGENTCTL_E_NOT_PERMITTED,
                                    "process " + std::to_string(pid) + " of " + paths.runDir + "/" +
                                        paths.pidName + " belongs to " + whose +
                                        "; act as the user who started "
                                        "the agent, or remove the pid file if that process is "
                                        "not the agent");
        }
        note(paths,
             "removed stale pid file (process " + std::to_string(pid) + " is not the agent)");
    } else {
        note(paths, "removed a pid file that held no pid");
    }
    Outcome removed = zelagentctl::removePidFile(paths.runFolder, paths.pidName);
    if (!removed.ok()) {
        removed.reason += "; remove the stale pid file by hand";
    }
    return removed;
}

// Handles on the processes, each checked to be still the one listed.
Outcome openHandles(const std::vector<zelagentctl::ProcessEntry> &processes, bool requireMark,
                    std::vector<zelagentctl::ProcessHandle> &handles) {
    for (const zelagentctl::ProcessEntry &entry : processes) {
        zelagentctl::ProcessHandle handle;
        Outcome outcome = handle.open(entry, requireMark);
        if (!outcome.ok()) {
            return outcome;
        }
        if (handle.valid()) {
            handles.push_back(std::move(handle));
        }
    }
    return Outcome::success();
}

// Sends sig to every handle.
Outcome signalAll(const std::vector<zelagentctl::ProcessHandle> &handles, int sig) {
    for (const zelagentctl::ProcessHandle &handle : handles) {
        Outcome outcome = handle.signal(sig);
        if (!outcome.ok()) {
            return outcome;
        }
    }
    return Outcome::success();
}

// Waits until every handle's process has ended, up to milliseconds in all;
// true when they all have.
bool waitAllGone(const std::vector<zelagentctl::ProcessHandle> &handles, int milliseconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (const zelagentctl::ProcessHandle &handle : handles) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (!handle.waitGone(left > 0 ? static_cast<int>(left) : 0)) {
            return false;
        }
    }
    return true;
}

// SIGKILL to every handle, then waits for them to end.
Outcome killAll(const std::vector<zelagentctl::ProcessHandle> &handles) {
    Outcome outcome = signalAll(handles, SIGKILL);
    if (outcome.ok() && !waitAllGone(handles, kKillWaitMilliseconds)) {
        std::vector<pid_t> alive;
        for (const zelagentctl::ProcessHandle &handle : handles) {
            if (!handle.waitGone(0)) {
                alive.push_back(handle.pid());
            }
        }
        outcome = Outcome::failure(ZELAGENTCTL_E_CANNOT_STOP,
                                   "process " + joinPids(alive) +
                                       " is still alive after SIGKILL; look at it with ps -o "
                                       "stat,cmd -p " +
                                       joinPids(alive, ","));
    }
    return outcome;
}

// SIGTERM to the processes, and SIGKILL to those still there after
// timeoutSeconds. what names them in the log.
Outcome terminate(const AgentPaths &paths, const std::vector<zelagentctl::ProcessEntry> &processes,
                  int timeoutSeconds, const std::string &what) {
    std::vector<zelagentctl::ProcessHandle> handles;
    Outcome outcome = openHandles(processes, true, handles);
    if (outcome.ok()) {
        outcome = signalAll(handles, SIGTERM);
    }
    if (!outcome.ok()) {
        return outcome;
    }
    std::string pids = joinPids(pidsOf(processes));
    if (waitAllGone(handles, timeoutSeconds * 1000)) {
        note(paths, "stopped " + what + " (pid " + pids + ")");
        return Outcome::success();
    }
    outcome = killAll(handles);
    if (outcome.ok()) {
        note(paths, "killed " + what + " (pid " + pids + ") with SIGKILL after " +
                        std::to_string(timeoutSeconds) + " s without ending on SIGTERM");
    }
    return outcome;
}

// Stops the agent and then whatever it left running with its mark (children
// that outlived it), under the lock.
Outcome stopLocked(const AgentPaths &paths, const std::string &code,
                   const std::vector<zelagentctl::ProcessEntry> &agent, int timeoutSeconds) {
    Outcome outcome = terminate(paths, agent, timeoutSeconds, "agent " + code);
    if (!outcome.ok()) {
        return outcome;
    }
    std::vector<zelagentctl::ProcessEntry> left =
        zelagentctl::withMarkPrefix(zelagentctl::listOwnProcesses(), paths.markPrefix);
    if (!left.empty()) {
        outcome = terminate(paths, left, timeoutSeconds, "what agent " + code + " left running");
        if (!outcome.ok()) {
            return outcome;
        }
        left = zelagentctl::withMarkPrefix(zelagentctl::listOwnProcesses(), paths.markPrefix);
        if (!left.empty()) {
            return Outcome::failure(
                ZELAGENTCTL_E_CANNOT_STOP,
                "processes of agent " + code + " keep appearing (pid " + joinPids(pidsOf(left)) +
                    "); look at them with ps -o stat,cmd -p " + joinPids(pidsOf(left), ","));
        }
    }
    return zelagentctl::removePidFile(paths.runFolder, paths.pidName);
}

// The agent runs already: its pid file is made to name it again when it does
// not (it was removed or names another process).
void adoptRunning(const AgentPaths &paths, const std::string &code, pid_t pid) {
    pid_t recorded = 0;
    std::string reason;
    if (zelagentctl::readPidFile(paths.runFolder, paths.pidName, recorded, reason) ==
            zelagentctl::PidFileState::Recorded &&
        recorded == pid) {
        return;
    }
    Outcome written = zelagentctl::writePidFile(paths.runFolder, paths.pidName, pid);
    note(paths, "agent " + code + " already runs (pid " + std::to_string(pid) + "); " +
                    (written.ok() ? "its pid file names it again"
                                  : "its pid file could not be written: " + written.reason));
}

// Kills what one start began: the agent (when still there) and its
// descendants. Returns their pids.
std::string killStarted(const zelagentctl::ProcessHandle &agent, const std::string &mark) {
    std::vector<zelagentctl::ProcessEntry> processes = zelagentctl::listOwnProcesses();
    // Children are looked for by parent only while the agent still lives
    // after the list was made: then its pid was its own in the list.
    pid_t root = agent.waitGone(0) ? 0 : agent.pid();
    std::vector<zelagentctl::ProcessEntry> descendants =
        zelagentctl::descendantsOf(processes, root, mark);
    std::vector<zelagentctl::ProcessHandle> handles;
    // Descendants may have dropped the mark: they are held by start time.
    openHandles(descendants, false, handles);
    std::vector<pid_t> pids;
    if (!agent.waitGone(0)) {
        pids.push_back(agent.pid());
    }
    agent.signal(SIGKILL);
    agent.waitGone(kKillWaitMilliseconds);
    killAll(handles);
    for (const zelagentctl::ProcessHandle &handle : handles) {
        pids.push_back(handle.pid());
    }
    return joinPids(pids);
}

// What became of the agent just started.
enum class Started {
    Marked,     // it runs as this user with this start's mark
    Ended,      // it has ended
    OtherUser,  // it runs as another user now
    Unmarked,   // it runs without this start's mark
};

Started examineStarted(const zelagentctl::ProcessHandle &agent, const std::string &mark) {
    zelagentctl::ProcessEntry entry;
    uid_t owner = 0;
    zelagentctl::ProcessLookup found = zelagentctl::lookUpProcess(agent.pid(), entry, owner);
    // Read before the handle is asked: while the handle's process lives, what
    // was read at its pid was its own.
    if (agent.waitGone(0)) {
        return Started::Ended;
    }
    if (found == zelagentctl::ProcessLookup::OtherUser) {
        return Started::OtherUser;
    }
    return found == zelagentctl::ProcessLookup::Ours && entry.mark == mark ? Started::Marked
                                                                           : Started::Unmarked;
}

Outcome startLocked(AgentPaths &paths, const std::string &code, const zelagentctl::AgentConf &conf,
                    const std::string &program, pid_t &pid) {
    std::vector<zelagentctl::ProcessEntry> running = runningAgent(paths);
    if (!running.empty()) {
        pid = running.front().pid;
        adoptRunning(paths, code, pid);
        return Outcome::success();
    }
    Outcome outcome = clearStalePidFile(paths);
    if (!outcome.ok()) {
        return outcome;
    }
    if (!paths.logsFolder.isOpen()) {
        outcome = paths.logsFolder.open(&paths.homeFolder, "logs", paths.home + "/logs", true,
                                        ZELAGENTCTL_E_LOG);
        if (!outcome.ok()) {
            return outcome;
        }
    }
    zelagentctl::LaunchSpec spec;
    spec.program = program;
    spec.argv = conf.command;
    spec.workDir = &paths.agentFolder;
    spec.logs = &paths.logsFolder;
    spec.logName = paths.logName;
    spec.code = code;
    spec.home = paths.home;
    spec.mark = paths.markPrefix + zelagentctl::newStartId();
    note(paths, "starting agent " + code + ": " + program);
    zelagentctl::ProcessHandle agent;
    outcome = zelagentctl::launchDetached(spec, agent);
    if (!outcome.ok()) {
        return outcome;
    }
    pid = agent.pid();
    outcome = zelagentctl::writePidFile(paths.runFolder, paths.pidName, pid);
    if (!outcome.ok()) {
        // An agent nobody can find again must not be left running.
        killStarted(agent, spec.mark);
        outcome.reason += "; the agent was stopped again; check the run folder";
        return outcome;
    }
    zelagentctl::sleepMilliseconds(kSettleMilliseconds);
    Started state = examineStarted(agent, spec.mark);
    if (state == Started::Marked) {
        note(paths, "started agent " + code + " (pid " + std::to_string(pid) + ")");
        return Outcome::success();
    }
    zelagentctl::removePidFile(paths.runFolder, paths.pidName);
    std::string killed = killStarted(agent, spec.mark);
    if (state == Started::Ended && killed.empty()) {
        note(paths,
             "agent " + code + " (pid " + std::to_string(pid) + ") exited right after it started");
        return Outcome::failure(ZELAGENTCTL_E_EXITED,
                                program + " exited right after it started; see " + paths.logFile);
    }
    if (state == Started::Ended) {
        note(paths, "killed agent " + code + " (pid " + killed +
                        "): it went into the background by itself");
        return Outcome::failure(ZELAGENTCTL_E_UNTRACKABLE,
                                program + " went into the background by itself (pid " + killed +
                                    "), so it could not be stopped later, and was killed; "
                                    "configure it to stay in the foreground");
    }
    const char *what = state == Started::OtherUser ? "changed to another user"
                                                   : "dropped ZEL_AGENT from its environment";
    note(paths, "killed agent " + code + " (pid " + killed + "): it " + what);
    return Outcome::failure(ZELAGENTCTL_E_UNTRACKABLE,
                            program + " (pid " + std::to_string(pid) + ") " + what +
                                ", so it could not be stopped later, and was killed; run a "
                                "program that keeps its user and its environment");
}

// What a start and a stop both open with: the request checked and its paths
// made, then agent.conf read (outcome says how far it got).
struct AgentRequest {
    std::string name;
    AgentPaths paths;
    zelagentctl::AgentConf conf;
    Outcome outcome;
};

AgentRequest openRequest(const ZEL::String &code, const ZEL::String &instance) {
    AgentRequest request;
    request.name = textOf(code);
    request.outcome = checkRequest(request.name, textOf(instance), request.paths);
    if (request.outcome.ok()) {
        request.outcome = openFolders(request.name, request.paths);
    }
    if (request.outcome.ok()) {
        request.outcome = zelagentctl::loadAgentConf(request.paths.agentFolder, kConfName,
                                                     request.paths.home, request.conf);
    }
    return request;
}

// The run folder made, then the agent's lock taken, for as long as the
// conf's stop time-out allows.
Outcome lockAgent(AgentRequest &request, zelagentctl::AgentLock &lock) {
    AgentPaths &paths = request.paths;
    if (!paths.runFolder.isOpen()) {
        Outcome made = paths.runFolder.open(&paths.homeFolder, "run", paths.runDir, true,
                                            ZELAGENTCTL_E_RUN_DIR);
        if (!made.ok()) {
            return made;
        }
    }
    return lock.acquire(paths.runFolder, paths.lockName, lockWaitSeconds(request.conf));
}

}  // namespace

extern "C" int Initialize_Tolven_Home(void) {
    ZEL_TRACED("Initialize_Tolven_Home");
    const char *home = std::getenv("TOLVENHOME");
    struct stat info;
    if (home == nullptr || *home == '\0' || ::stat(home, &info) != 0 || !S_ISDIR(info.st_mode)) {
        ZEL_ERROR("TOLVENHOME is unset, empty or not a folder");
        ZEL_RETURN(0);
    }
    ZEL_DETAIL("TOLVENHOME=%s", home);
    ZEL_RETURN(1);
}

TASK_RC startAgent(const ZEL::String &code, const ZEL::String &instance, TaskQueueElem *queue) {
    ZEL_TRACED("startAgent");
    (void)queue;
    AgentRequest request = openRequest(code, instance);
    Outcome &outcome = request.outcome;
    const std::string &name = request.name;
    AgentPaths &paths = request.paths;
    std::string program;
    zelagentctl::AgentLock lock;
    pid_t pid = 0;
    if (outcome.ok()) {
        outcome = zelagentctl::resolveProgram(request.conf.command[0], paths.agentFolder.path(),
                                              paths.home, program);
    }
    if (outcome.ok()) {
        // An agent that could not be signalled safely is not started at all.
        outcome = zelagentctl::checkPidfdSupport();
    }
    if (outcome.ok()) {
        outcome = lockAgent(request, lock);
    }
    if (outcome.ok()) {
        outcome = startLocked(paths, name, request.conf, program, pid);
    }
    if (!outcome.ok()) {
        ZEL_ERROR("start of agent %s failed with %d: %s", zelagentctl::printable(name).c_str(),
                  outcome.rc, outcome.reason.c_str());
        ZEL_RETURN(report("start", name, outcome).rc);
    }
    ZEL_DETAIL("agent %s runs as pid %d", name.c_str(), static_cast<int>(pid));
    ZEL_RETURN(ZELAGENTCTL_OK);
}

TASK_RC stopAgent(const ZEL::String &code, const ZEL::String &instance, TaskQueueElem *queue) {
    ZEL_TRACED("stopAgent");
    (void)queue;
    AgentRequest request = openRequest(code, instance);
    Outcome &outcome = request.outcome;
    const std::string &name = request.name;
    AgentPaths &paths = request.paths;
    // Without agent.conf a running agent is still stopped, with the default
    // time-out; with neither, there is no such agent.
    const bool confMissing = outcome.rc == ZELAGENTCTL_E_NO_CONF;
    if (confMissing) {
        outcome = Outcome::success();
    }
    std::vector<zelagentctl::ProcessEntry> agent;
    zelagentctl::AgentLock lock;
    bool haveRunDir = paths.runFolder.isOpen();
    if (outcome.ok() && (haveRunDir || !runningAgent(paths).empty())) {
        outcome = lockAgent(request, lock);
        if (outcome.ok()) {
            agent = runningAgent(paths);
        }
        if (outcome.ok() && agent.empty()) {
            outcome = clearStalePidFile(paths);
        }
    }
    if (outcome.ok() && agent.empty() && confMissing) {
        outcome = Outcome::failure(ZELAGENTCTL_E_NO_CONF,
                                   "neither " + paths.conf + " nor a running agent exists");
    }
    if (outcome.ok() && !agent.empty()) {
        ZEL_DETAIL("stopping agent %s, pid %s", name.c_str(), joinPids(pidsOf(agent)).c_str());
        outcome = stopLocked(paths, name, agent, request.conf.stopTimeoutSeconds);
    }
    if (!outcome.ok()) {
        ZEL_ERROR("stop of agent %s failed with %d: %s", zelagentctl::printable(name).c_str(),
                  outcome.rc, outcome.reason.c_str());
        ZEL_RETURN(report("stop", name, outcome).rc);
    }
    ZEL_RETURN(ZELAGENTCTL_OK);
}

TASK_RC restartAgent(const ZEL::String &code, const ZEL::String &instance, TaskQueueElem *queue) {
    ZEL_TRACED("restartAgent");
    TASK_RC rc = stopAgent(code, instance, queue);
    if (rc != ZELAGENTCTL_OK) {
        ZEL_RETURN(rc);
    }
    ZEL_RETURN(startAgent(code, instance, queue));
}
