// Runs the plug-in in a fresh child process and brings back its transcript.
//
// The parent prepares the files of the run (standard input, standard output,
// trace, transcript), forks, waits with a time limit, and reads the files back.
// The child sets up its environment, loads the plug-in, mounts its contents and
// drives it by the host call contract (runCommand) or runs a probe (runProbe).
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "child_state.h"
#include "fault_plan.h"
#include "guarded_buffer.h"
#include "trace_lines.h"
#include "transcript_codec.h"
#include "zelarryi.h"
#include "zelhost.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer by a macro, Clang by __has_feature below; either way childMain
// gets its leak check.
#define ZELTEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELTEST_LEAK_CHECK 1
#endif
#endif
#ifdef ZELTEST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#ifndef ZELTEST_PLUGIN_PATH
#error "ZELTEST_PLUGIN_PATH must name the plug-in under test"
#endif

namespace zeltest {

std::string pluginPath() {
    return ZELTEST_PLUGIN_PATH;
}

namespace detail {

// One state for each process. After the fork the child changes its own copy, so the parent learns
// of those changes only through the transcript file.
ChildState &childState() {
    static ChildState state;
    return state;
}

// Before childMain has set the script, callers get one with default values instead of a null
// pointer.
const Script &currentScript() {
    static const Script fallback;
    const Script *script = childState().script;
    return script != nullptr ? *script : fallback;
}

namespace {

void writeWhole(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A file that is missing or empty gives an empty string, which runInChild takes as "no
// transcript".
std::string readWhole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Appends instead of replacing, so that a call limit followed by a leak shows both, joined by ";
// ".
void addFailure(const std::string &what) {
    std::string &failure = childState().transcript.failure;
    if (!failure.empty()) {
        failure += "; ";
    }
    failure += what;
}

}  // namespace

// Saves the whole transcript so far. It is called after each entry call, after each note and at
// the end of the run, so a child that dies leaves the state of its last checkpoint. Without a path
// there is no run to save for.
void checkpoint() {
    ChildState &state = childState();
    if (state.transcriptPath.empty()) {
        return;
    }
    // Written beside and renamed, so that the parent never reads half a file.
    std::string partial = state.transcriptPath + ".part";
    writeWhole(partial, encodeTranscript(state.transcript));
    std::rename(partial.c_str(), state.transcriptPath.c_str());
}

namespace {

// A failure inside the child that ends the run (a missing symbol, say).
struct RunFailure : std::runtime_error {
    explicit RunFailure(const std::string &what) : std::runtime_error(what) {}
};

// The files of one run; created by the parent, removed when it is done.
struct RunFiles {
    std::string directory;
    std::string stdinPath, stdoutPath, tracePath, transcriptPath;

    RunFiles() {
        const char *base = std::getenv("TMPDIR");
        // A TMPDIR that is set but empty counts as not set.
        std::string pattern =
            std::string(base != nullptr && *base ? base : "/tmp") + "/zeltest-run-XXXXXX";
        // mkdtemp writes the final name over the X characters, so it needs a writable array with a
        // terminator.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) {
            throw std::runtime_error("cannot create a directory for the run: " +
                                     std::string(std::strerror(errno)));
        }
        directory = name.data();
        stdinPath = directory + "/stdin";
        stdoutPath = directory + "/stdout";
        tracePath = directory + "/trace";
        transcriptPath = directory + "/transcript";
    }
    // rmdir removes only an empty directory, so the files go first, including a partial transcript
    // left by a child that died while writing it. The child leaves through _exit, which runs no
    // destructors, so the files are still there for the parent.
    ~RunFiles() {
        for (const std::string *p : {&stdinPath, &stdoutPath, &tracePath, &transcriptPath}) {
            unlink(p->c_str());
        }
        unlink((transcriptPath + ".part").c_str());
        rmdir(directory.c_str());
    }
};

// dup2 makes fd stand for the opened file and drops what it stood for before. The mode 0600
// matters only when O_CREAT creates the file.
void redirect(int fd, const std::string &path, int flags) {
    int opened = open(path.c_str(), flags, 0600);
    if (opened < 0) {
        throw RunFailure("cannot open " + path + ": " + std::strerror(errno));
    }
    dup2(opened, fd);
    close(opened);
}

// Settings, standard input and standard output of the child.
void setUpChild(const Script &script, const RunFiles &files) {
    // The child inherits the environment of the test program; clearing these names keeps settings
    // of the user's shell out of the run.
    for (const char *name :
         {"ZEL_TRACE", "ZEL_TRACE_FILE", "TOLVENHOME", "ZEL_KEYFILE", "ZEL_CRYPTO_KEY"}) {
        unsetenv(name);
    }
    char flags[32];
    std::snprintf(flags, sizeof flags, "0x%X", script.traceFlags);
    setenv("ZEL_TRACE", flags, 1);
    setenv("ZEL_TRACE_FILE", files.tracePath.c_str(), 1);
    // Applied last, so a script can also override the trace settings made above.
    for (const auto &setting : script.env) {
        setenv(setting.first.c_str(), setting.second.c_str(), 1);
    }
    redirect(0, files.stdinPath, O_RDONLY);
    // End-of-file and error marks are copied by the fork, and they would make reads fail although
    // the descriptor now leads to a new file. The same holds for std::cin.
    std::clearerr(stdin);
    std::cin.clear();
    redirect(1, files.stdoutPath, O_WRONLY | O_CREAT | O_TRUNC);
}

void loadPlugin() {
    ChildState &state = childState();
    // RTLD_NOW resolves all functions here, so a missing one fails the load and not some later
    // call. RTLD_LOCAL keeps the plug-in's names out of the global lookup; they are found through
    // the handle.
    state.plugin = dlopen(ZELTEST_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (state.plugin == nullptr) {
        const char *why = dlerror();
        throw RunFailure(std::string("cannot load the plug-in: ") + (why ? why : "?"));
    }
    auto mount = reinterpret_cast<void (*)(void)>(dlsym(state.plugin, "cnt1entd"));
    if (mount == nullptr) {
        throw RunFailure("the plug-in has no cnt1entd");
    }
    // Has to run before mountedEntry, which searches the block mounted by this call.
    mount();
}

CNT1_EntryFunction mountedEntry(const char *name) {
    const auto *block = static_cast<const CNT1_Contents *>(childState().mountedBlock);
    if (block == nullptr) {
        throw RunFailure("cnt1entd mounted no contents block");
    }
    // The limit of 16 keeps a wrong count from leading the search far beyond the table.
    for (int k = 0; block->entries != nullptr && k < block->count && k < 16; ++k) {
        // The comparison is bounded by the field, so a name that fills it without a terminator is
        // not read past its end.
        if (strncmp(block->entries[k].name, name, sizeof block->entries[k].name) == 0) {
            return block->entries[k].entry;
        }
    }
    throw RunFailure(std::string("no entry ") + name + " in the mounted contents");
}

using DriverFunction = int (*)(int, char *[], char **, const char *, int, int *, char *, char *,
                               int, const char *);

// Drives one command run by the host call contract.
void driveCommand(const Script &script, const std::vector<std::string> &words, Entry entry,
                  int command, const std::string &usageFile) {
    ChildState &state = childState();
    Transcript &t = state.transcript;
    // Word 1 is the command the host was asked to run: the entry's own, or
    // the one the driver's command kind stands for.
    const char *commandWord = entry == Entry::RestartAgent ? "restartagent"
                              : command == 0               ? "startagent"
                              : command == 1               ? "stopagent"
                                                           : "restartagent";

    std::vector<std::string> line = {"zelcli", commandWord};
    line.insert(line.end(), words.begin(), words.end());
    // The words live in storage of their own for the whole run, as a host's argv does.
    std::vector<std::vector<char>> storage;
    std::vector<char *> argv;
    for (const auto &w : line) {
        storage.emplace_back(w.begin(), w.end());
        storage.back().push_back('\0');
    }
    // The pointers are collected in a second pass, when storage has stopped growing.
    for (auto &s : storage) {
        argv.push_back(s.data());
    }
    // argv ends with a null pointer that argc does not count: two words give argc 4 and a null
    // argv[4].
    argv.push_back(nullptr);
    int argc = static_cast<int>(line.size());

    CNT1_EntryFunction restart = nullptr;
    DriverFunction driver = nullptr;
    if (entry == Entry::RestartAgent) {
        restart = mountedEntry("restartagent");
    } else {
        driver = reinterpret_cast<DriverFunction>(dlsym(state.plugin, "runAgentCommand"));
        if (driver == nullptr) {
            throw RunFailure("the plug-in has no runAgentCommand");
        }
    }
    static std::string usage;  // the plug-in keeps the pointer for the whole run
    usage = usageFile;

    GuardedBuffer buffer(ZEL_REQUEST_CAPACITY);
    buffer.fill(script.initialBuffer);
    char *request = buffer.data();
    // Stays 0 for the first call and is set to 1 before every later one, which tells the plug-in
    // that a reply has come.
    int continuation = 0;
    char *response = nullptr;  // storage of its own, as the contract asks
    int status = 0;
    size_t nextReply = 0;

    for (unsigned n = 0;; ++n) {
        // Catches a plug-in that keeps sending statements: with a limit of 1000 the entry is
        // called 1000 times, and the next round fails the run.
        if (n >= script.callLimit) {
            addFailure("call limit reached: the run did not end after " +
                       std::to_string(script.callLimit) + " calls");
            break;
        }
        // Both flags start as 'N' in every round, so a value left from the previous call cannot
        // count as an answer.
        char processed = 'N';
        char sendSoapReq = 'N';
        Call call;
        {
            // The braces end this scope as soon as the entry returns, so the host's own work below
            // lies outside it.
            PluginCallScope inPlugin;
            if (restart != nullptr) {
                call.result = restart(argc, argv.data(), &request, response, status, &continuation,
                                      &processed, &sendSoapReq);
            } else {
                call.result = driver(argc, argv.data(), &request, response, status, &continuation,
                                     &processed, &sendSoapReq, command, usage.c_str());
            }
        }
        // The reply is valid only during the call that received it. Setting the pointer to null
        // keeps the release behind the loop from freeing it twice.
        std::free(response);
        response = nullptr;
        call.processed = processed;
        call.sendSoapReq = sendSoapReq;
        // Checked before the text is read, since the buffer says nothing about the request once
        // the pointer leads elsewhere. The call is still recorded, with an empty text.
        if (request != buffer.data()) {
            t.calls.push_back(call);
            addFailure("the plug-in changed the host's request buffer pointer");
            break;
        }
        if (!buffer.text(call.buffer)) {
            t.calls.push_back(call);
            addFailure("the request buffer holds no terminator within its capacity");
            break;
        }
        t.calls.push_back(call);
        checkpoint();
        // Another round needs processed other than 'Y' and sendSoapReq equal to 'Y'. If both are
        // 'Y', the run ends and the buffer is not recorded as a statement.
        if (processed == 'Y' || sendSoapReq != 'Y') {
            break;
        }
        t.statements.push_back(call.buffer);
        // The unanswered statement is already recorded, so two replies can go with three
        // statements. This sets a flag and no failure; the test decides whether it matters.
        if (nextReply >= script.replies.size()) {
            t.repliesExhausted = true;
            break;
        }
        const Reply &reply = script.replies[nextReply++];
        // Allocated at the exact size with its terminator, so that AddressSanitizer can notice a
        // read beyond the text.
        response = static_cast<char *>(std::malloc(reply.response.size() + 1));
        std::memcpy(response, reply.response.c_str(), reply.response.size() + 1);
        // An injected fault changes only the status; the scripted text is handed over as usual.
        status = failThisCall("requestStatus") ? 500 : reply.status;
        continuation = 1;
    }
    // Only the call limit can end the loop with a reply still held; on the other ways out the
    // pointer is null. Without this the leak check would blame the plug-in for host memory.
    std::free(response);
}

class ChildProbe : public Probe {
  public:
    // Keeps a pointer of its own to the buffer, and request() gives out the address of that
    // pointer, as the entry's parameter requires. The buffer must outlive the probe.
    explicit ChildProbe(GuardedBuffer &buffer) : request_(buffer.data()) {}
    void *symbol(const char *name) override {
        void *found = dlsym(childState().plugin, name);
        if (found == nullptr) {
            throw RunFailure(std::string("the plug-in exports no ") + name);
        }
        return found;
    }
    char **request() override { return &request_; }
    void note(const std::string &name, const std::string &value) override {
        childState().transcript.notes[name] = value;
        checkpoint();  // what was noted survives a crash later in the probe
    }

  private:
    char *request_;
};

// Everything the child does; never returns.
[[noreturn]] void childMain(const Script &script, const RunFiles &files,
                            const std::function<void()> &work) {
    ChildState &state = childState();
    state.script = &script;
    // Set before any step that can fail, because checkpoint does nothing without a path and the
    // reason would be lost.
    state.transcriptPath = files.transcriptPath;
    // A fault meant for another service passes 0 here; real indexes start at 1.
    armAllocationFault(script.fault.service == "allocation" ? script.fault.index : 0);
    try {
        setUpChild(script, files);
        loadPlugin();
        work();
    } catch (const RunFailure &e) {
        // RunFailure is itself a std::exception, so its handler has to come first; its text then
        // goes in without a prefix.
        addFailure(e.what());
    } catch (const ZEL::IndexOutOfBoundsException &e) {
        addFailure(std::string("exception ZEL::IndexOutOfBoundsException: ") + e.text);
    } catch (const std::exception &e) {
        addFailure(std::string("exception: ") + e.what());
    } catch (...) {
        addFailure("exception of unknown type");
    }
    recordAllocations();
    // _exit does not flush streams, so text still buffered would be missing from the file the
    // parent reads.
    std::cout.flush();
    std::fflush(stdout);
#ifdef ZELTEST_LEAK_CHECK
    // Called by hand because _exit skips the check made at normal exit. The recoverable form
    // returns, so the leak can still be written to the transcript. The locals of the work are gone
    // by now and do not count.
    if (__lsan_do_recoverable_leak_check() != 0) {
        addFailure("leak: memory was not released (see the LeakSanitizer report)");
    }
#endif
    checkpoint();
    // Returning would let this copy of the test program go on with the remaining tests. The code
    // is 0 even after a recorded failure, since the transcript carries that.
    _exit(0);
}

Transcript runInChild(const Script &script, const std::function<void()> &work) {
    RunFiles files;
    writeWhole(files.stdinPath, script.stdinText);
    writeWhole(files.stdoutPath, "");
    // Text still buffered at the fork would exist in both processes, and the child would flush its
    // copy into the run's standard output file.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        Transcript t;
        t.failure = std::string("fork failed: ") + std::strerror(errno);
        return t;
    }
    if (pid == 0) {
        childMain(script, files, work);
    }

    int status = 0;
    bool timedOut = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(script.timeoutSeconds);
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        // 0 means the child is still running, and an interrupted call is tried again. Any other
        // error ends the wait with status 0, so the transcript alone decides.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            timedOut = true;
            kill(pid, SIGKILL);
            // Waits for the killed child to be gone, so that it leaves no zombie and no longer
            // writes to the files read below.
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(pause);
        // Short runs are noticed quickly and long ones cost little: the pause doubles from 200
        // microseconds up to 6400, the first value not below 5 milliseconds.
        if (pause < std::chrono::milliseconds(5)) {
            pause *= 2;
        }
    }

    Transcript t;
    std::string encoded = readWhole(files.transcriptPath);
    bool whole = !encoded.empty() && decodeTranscript(encoded, t);
    std::vector<std::string> problems;
    // What the child reported itself comes first, then at most one reason for how it ended.
    if (!t.failure.empty()) {
        problems.push_back(t.failure);
    }
    // Tested before the signal, because the parent's own SIGKILL would otherwise show as "signal
    // 9".
    if (timedOut) {
        problems.push_back("timeout");
    } else if (WIFSIGNALED(status)) {
        problems.push_back("signal " + std::to_string(WTERMSIG(status)));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        problems.push_back("exit " + std::to_string(WEXITSTATUS(status)) +
                           " (a sanitizer report, if any, is on standard error)");
    } else if (!whole) {
        // Reported only when the child ended normally, since a timeout, a signal or an exit code
        // already explains a missing transcript.
        problems.push_back("the child's transcript is missing or cut short");
    }
    t.failure.clear();
    for (size_t k = 0; k < problems.size(); ++k) {
        t.failure += (k ? "; " : "") + problems[k];
    }
    // Trace and standard output come from their own files and not from the transcript, so they may
    // hold lines written after the last checkpoint.
    splitTrace(readWhole(files.tracePath), t.trace, t.traceRaw);
    t.stdoutText = readWhole(files.stdoutPath);
    return t;
}

}  // namespace
}  // namespace detail

Transcript runCommand(const std::vector<std::string> &words, const Script &script, Entry entry,
                      int command, const std::string &usageFile) {
    // Capturing by reference is fine here: the work runs in the child's copy of this stack frame,
    // and the parent stays in runInChild until the child has ended.
    return detail::runInChild(
        script, [&]() { detail::driveCommand(script, words, entry, command, usageFile); });
}

Transcript runProbe(const Script &script, const std::function<void(Probe &)> &body) {
    return detail::runInChild(script, [&]() {
        // Built inside the work, so the buffer exists only in the child and outlives the body that
        // writes to it.
        detail::GuardedBuffer buffer(ZEL_REQUEST_CAPACITY);
        buffer.fill(script.initialBuffer);
        detail::ChildProbe probe(buffer);
        body(probe);
        detail::checkpoint();
    });
}

}  // namespace zeltest
