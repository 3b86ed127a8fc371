// Local agent control under the installation home $TOLVENHOME:
//
//   $TOLVENHOME/agents/<code>/agent.conf   what to run (format: agent_conf.h)
//   $TOLVENHOME/run/<code>.pid             the running agent's pid
//   $TOLVENHOME/run/<code>.lock            held while the agent is started or stopped
//   $TOLVENHOME/logs/<code>.log            the agent's output, and notes of ours
//
// run/ and logs/ are made when first needed. Only the default instance of an
// agent exists: a non-empty instance name is refused. Every failure writes
// one line on standard error and returns its own TASK_RC (zelagentctl_rc.h).
#include "zelagentctl.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent_code.h"
#include "agent_conf.h"
#include "agent_lock.h"
#include "agent_log.h"
#include "agent_process.h"
#include "pid_file.h"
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

struct AgentPaths {
    std::string home;  // canonical
    std::string agentDir;
    std::string conf;
    std::string runDir;
    std::string pidFile;
    std::string lockFile;
    std::string logsDir;
    std::string logFile;
};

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
    char *real = ::realpath(home, nullptr);
    int error = 0;
    struct stat info;
    if (real == nullptr || ::stat(real, &info) != 0) {
        error = errno;
    } else if (!S_ISDIR(info.st_mode)) {
        error = ENOTDIR;
    }
    if (error != 0) {
        std::free(real);
        return Outcome::failure(ZELAGENTCTL_E_NO_HOME,
                                std::string("TOLVENHOME=") + home + " is not a folder (" +
                                    zelagentctl::errorText(error) +
                                    "); set it to the installation home folder");
    }
    paths.home = real;
    std::free(real);
    paths.agentDir = paths.home + "/agents/" + code;
    paths.conf = paths.agentDir + "/agent.conf";
    paths.runDir = paths.home + "/run";
    paths.pidFile = paths.runDir + "/" + code + ".pid";
    paths.lockFile = paths.runDir + "/" + code + ".lock";
    paths.logsDir = paths.home + "/logs";
    paths.logFile = paths.logsDir + "/" + code + ".log";
    return Outcome::success();
}

// Looks at the pid file under the lock. running is set when it names our live
// agent; a stale file (its process gone, or the pid now another program's, or
// no pid in it) is removed.
Outcome examinePidFile(const AgentPaths &paths, const std::string &code, bool &running,
                       pid_t &pid) {
    running = false;
    std::string reason;
    zelagentctl::PidFileState state = zelagentctl::readPidFile(paths.pidFile, pid, reason);
    if (state == zelagentctl::PidFileState::Missing) {
        return Outcome::success();
    }
    if (state == zelagentctl::PidFileState::Unreadable) {
        return Outcome::failure(ZELAGENTCTL_E_PID_FILE,
                                reason + "; check the run folder's permissions");
    }
    if (state == zelagentctl::PidFileState::Recorded) {
        zelagentctl::ProcessState process = zelagentctl::inspectProcess(pid, code, paths.home);
        if (process == zelagentctl::ProcessState::Ours) {
            running = true;
            return Outcome::success();
        }
        if (process == zelagentctl::ProcessState::Forbidden) {
            return Outcome::failure(ZELAGENTCTL_E_NOT_PERMITTED,
                                    "process " + std::to_string(pid) + " of " + paths.pidFile +
                                        " belongs to another user; act as the user who started "
                                        "the agent, or remove the pid file if that process is "
                                        "not the agent");
        }
        zelagentctl::noteInLog(paths.logFile, "removed stale pid file (process " +
                                                  std::to_string(pid) + " is not the agent)");
    } else {
        zelagentctl::noteInLog(paths.logFile, "removed a pid file that held no pid");
    }
    Outcome removed = zelagentctl::removePidFile(paths.pidFile);
    if (!removed.ok()) {
        removed.reason += "; remove the stale pid file by hand";
    }
    return removed;
}

Outcome terminate(const AgentPaths &paths, const std::string &code, pid_t pid, int timeoutSeconds) {
    if (::kill(pid, SIGTERM) != 0) {
        if (errno == EPERM) {
            return Outcome::failure(ZELAGENTCTL_E_NOT_PERMITTED,
                                    "not allowed to signal process " + std::to_string(pid) +
                                        "; act as the user who started the agent");
        }
    }
    if (zelagentctl::waitUntilGone(pid, timeoutSeconds * 1000)) {
        zelagentctl::noteInLog(paths.logFile,
                               "stopped agent " + code + " (pid " + std::to_string(pid) + ")");
        return Outcome::success();
    }
    if (::kill(pid, SIGKILL) != 0 && errno == EPERM) {
        return Outcome::failure(ZELAGENTCTL_E_NOT_PERMITTED,
                                "not allowed to signal process " + std::to_string(pid) +
                                    "; act as the user who started the agent");
    }
    if (!zelagentctl::waitUntilGone(pid, kKillWaitMilliseconds)) {
        return Outcome::failure(ZELAGENTCTL_E_CANNOT_STOP,
                                "process " + std::to_string(pid) +
                                    " is still alive after SIGKILL; look at it with ps -o "
                                    "stat,cmd -p " +
                                    std::to_string(pid));
    }
    zelagentctl::noteInLog(paths.logFile, "killed agent " + code + " (pid " + std::to_string(pid) +
                                              ") with SIGKILL after " +
                                              std::to_string(timeoutSeconds) +
                                              " s without ending on SIGTERM");
    return Outcome::success();
}

Outcome startLocked(const AgentPaths &paths, const std::string &code,
                    const zelagentctl::AgentConf &conf, const std::string &program, pid_t &pid) {
    bool running = false;
    Outcome outcome = examinePidFile(paths, code, running, pid);
    if (!outcome.ok() || running) {
        return outcome;
    }
    outcome = zelagentctl::ensureFolder(paths.logsDir, ZELAGENTCTL_E_LOG);
    if (!outcome.ok()) {
        return outcome;
    }
    zelagentctl::LaunchSpec spec;
    spec.program = program;
    spec.argv = conf.command;
    spec.workDir = paths.agentDir;
    spec.logPath = paths.logFile;
    spec.code = code;
    spec.home = paths.home;
    zelagentctl::noteInLog(paths.logFile, "starting agent " + code + ": " + program);
    outcome = zelagentctl::launchDetached(spec, pid);
    if (!outcome.ok()) {
        return outcome;
    }
    outcome = zelagentctl::writePidFile(paths.pidFile, pid);
    if (!outcome.ok()) {
        // An agent nobody can find again must not be left running.
        ::kill(pid, SIGKILL);
        zelagentctl::waitUntilGone(pid, kKillWaitMilliseconds);
        outcome.reason += "; the agent was stopped again; check the run folder";
        return outcome;
    }
    zelagentctl::sleepMilliseconds(kSettleMilliseconds);
    zelagentctl::ProcessState state = zelagentctl::inspectProcess(pid, code, paths.home);
    if (state == zelagentctl::ProcessState::Gone) {
        zelagentctl::removePidFile(paths.pidFile);
        std::vector<pid_t> left = zelagentctl::findMarkedProcesses(code, paths.home);
        if (!left.empty()) {
            std::string pids;
            for (pid_t other : left) {
                ::kill(other, SIGKILL);
                pids += (pids.empty() ? "" : ", ") + std::to_string(other);
            }
            zelagentctl::noteInLog(paths.logFile, "killed agent " + code + " (pid " + pids +
                                                      "): it went into the background by itself");
            return Outcome::failure(ZELAGENTCTL_E_UNTRACKABLE,
                                    program + " went into the background by itself (pid " + pids +
                                        "), so it could not be stopped later, and was killed; "
                                        "configure it to stay in the foreground");
        }
        zelagentctl::noteInLog(paths.logFile, "agent " + code + " (pid " + std::to_string(pid) +
                                                  ") exited right after it started");
        return Outcome::failure(ZELAGENTCTL_E_EXITED,
                                program + " exited right after it started; see " + paths.logFile);
    }
    if (state != zelagentctl::ProcessState::Ours) {
        // Our own child a moment ago, so not a reused pid: the program has
        // replaced its environment, and a later stop could not know it.
        ::kill(pid, SIGKILL);
        zelagentctl::removePidFile(paths.pidFile);
        zelagentctl::noteInLog(paths.logFile, "killed agent " + code + " (pid " +
                                                  std::to_string(pid) +
                                                  "): it dropped TOLVENHOME or ZEL_AGENT_CODE");
        return Outcome::failure(ZELAGENTCTL_E_UNTRACKABLE,
                                program + " (pid " + std::to_string(pid) +
                                    ") dropped TOLVENHOME or ZEL_AGENT_CODE from its "
                                    "environment, so it could not be stopped later, and was "
                                    "killed; run a program that keeps its environment");
    }
    zelagentctl::noteInLog(paths.logFile,
                           "started agent " + code + " (pid " + std::to_string(pid) + ")");
    return Outcome::success();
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
    std::string name = textOf(code);
    AgentPaths paths;
    Outcome outcome = checkRequest(name, textOf(instance), paths);
    zelagentctl::AgentConf conf;
    std::string program;
    zelagentctl::AgentLock lock;
    pid_t pid = 0;
    if (outcome.ok()) {
        outcome = zelagentctl::loadAgentConf(paths.conf, paths.home, conf);
    }
    if (outcome.ok()) {
        outcome = zelagentctl::resolveProgram(conf.command[0], paths.agentDir, paths.home, program);
    }
    if (outcome.ok()) {
        outcome = zelagentctl::ensureFolder(paths.runDir, ZELAGENTCTL_E_RUN_DIR);
    }
    if (outcome.ok()) {
        outcome = lock.acquire(paths.lockFile);
    }
    if (outcome.ok()) {
        outcome = startLocked(paths, name, conf, program, pid);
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
    std::string name = textOf(code);
    AgentPaths paths;
    Outcome outcome = checkRequest(name, textOf(instance), paths);
    zelagentctl::AgentConf conf;
    bool confMissing = false;
    bool running = false;
    pid_t pid = 0;
    zelagentctl::AgentLock lock;
    if (outcome.ok()) {
        // Without agent.conf a recorded agent is still stopped, with the
        // default time-out; with neither, there is no such agent.
        outcome = zelagentctl::loadAgentConf(paths.conf, paths.home, conf);
        if (outcome.rc == ZELAGENTCTL_E_NO_CONF) {
            confMissing = true;
            outcome = Outcome::success();
        }
    }
    struct stat info;
    bool haveRunDir = ::stat(paths.runDir.c_str(), &info) == 0;
    if (outcome.ok() && haveRunDir) {
        outcome = lock.acquire(paths.lockFile);
        if (outcome.ok()) {
            outcome = examinePidFile(paths, name, running, pid);
        }
    }
    if (outcome.ok() && !running && confMissing) {
        outcome = Outcome::failure(ZELAGENTCTL_E_NO_CONF,
                                   "neither " + paths.conf + " nor a running agent exists");
    }
    if (outcome.ok() && running) {
        ZEL_DETAIL("stopping agent %s, pid %d", name.c_str(), static_cast<int>(pid));
        outcome = terminate(paths, name, pid, conf.stopTimeoutSeconds);
        if (outcome.ok()) {
            outcome = zelagentctl::removePidFile(paths.pidFile);
        }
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
