// The causes that stop a run from starting commands, and the wake-up of
// whoever waits for commands when one comes.
#include "run_stop.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

#include "output.h"

namespace zelhost {
namespace {

// Everything the signal handler touches is a lock-free atomic or a file
// descriptor; it calls only async-signal-safe functions.
std::atomic<int> g_interrupts{0};
// Written through noteCause(), which replaces only None: the first cause stays until
// resetStopState().
std::atomic<int> g_cause{static_cast<int>(StopCause::None)};
// In CLOCK_MONOTONIC nanoseconds; 0 means that no interrupt has come.
std::atomic<long long> g_firstInterruptNs{0};
std::atomic<long long> g_graceNs{30LL * 1000 * 1000 * 1000};
std::atomic<bool> g_outputClosed{false};
std::atomic<int> g_outFd{-1};
// Negative until the pipe exists, which turns wake() into a no-op.
std::atomic<int> g_wakeWrite{-1};
int g_wakeRead = -1;
// A plain int the signal handler reads, so it is opened before the handlers are installed.
int g_devNull = -1;

// A monotonic clock, so setting the system time neither shortens nor stretches the grace period.
long long nowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void noteCause(StopCause cause) {
    int none = static_cast<int>(StopCause::None);
    g_cause.compare_exchange_strong(none, static_cast<int>(cause));
}

void wake() {
    const int fd = g_wakeWrite.load();
    if (fd >= 0) {
        const char byte = 'w';
        // A full pipe already holds a wake-up; nothing is lost.
        ssize_t ignored = write(fd, &byte, 1);
        (void)ignored;
    }
}

// Counts an interrupt; the first stops new commands, the second abandons
// those in flight, the third ends zelcli by the signal.
void interrupted(int signal, bool fromHandler) {
    // The time first: whoever sees the first interrupt counted sees when it came.
    long long none = 0;
    // Succeeds only from 0, so a second interrupt does not restart the grace period.
    g_firstInterruptNs.compare_exchange_strong(none, nowNs());
    const int count = g_interrupts.fetch_add(1) + 1;
    if (count == 1) {
        noteCause(StopCause::Interrupt);
        if (fromHandler && g_devNull >= 0) {
            // Later reads of standard input meet end of file. With SA_RESTART this includes a read
            // the signal broke into, so a waiting question does not hold up the stop.
            dup2(g_devNull, STDIN_FILENO);
        }
    }
    if (count >= 3 && fromHandler) {
        ::signal(signal, SIG_DFL);
        // The signal is blocked while its own handler runs, so the default action takes effect
        // once the handler returns; the wake-up below is still sent.
        raise(signal);
    }
    wake();
}

void onSignal(int signal) {
    // The calls below may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    interrupted(signal, true);
    errno = saved;
}

// The listener and the thread that calls it when the wake-up pipe is written.
struct Watcher {
    // Held while the listener runs, so clearing it waits for a call in progress. A listener must
    // therefore not create or end a StopListenerScope.
    std::mutex lock;
    std::function<void()> listener;
    std::thread thread;
    std::atomic<bool> quit{false};
};

Watcher &watcher() {
    static Watcher instance;
    return instance;
}

bool makeWakePipe() {
    if (g_wakeWrite.load() >= 0) {
        return true;
    }
    int ends[2];
    // Non-blocking on both ends: the handler never waits on a full pipe, and watch() can drain
    // until nothing is left. Close-on-exec keeps the pipe out of programs started from here.
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
        return false;
    }
    g_wakeRead = ends[0];
    g_wakeWrite.store(ends[1]);
    return true;
}

void watch() {
    Watcher &w = watcher();
    while (!w.quit.load()) {
        pollfd readable{g_wakeRead, POLLIN, 0};
        if (poll(&readable, 1, -1) < 0 && errno != EINTR) {
            return;
        }
        char bytes[64];
        // Drained before the listener is called: several wake-ups merge into one call, while one
        // that arrives during the call leaves a byte for another round.
        while (read(g_wakeRead, bytes, sizeof bytes) > 0) {
        }
        // The destructor's own wake-up ends here without calling the listener.
        if (w.quit.load()) {
            return;
        }
        std::lock_guard<std::mutex> hold(w.lock);
        if (w.listener) {
            w.listener();
        }
    }
}

}  // namespace

void installStopHandlers() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (g_devNull < 0) {
        g_devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    // The pipe comes before the handlers, so that the first signal can already wake the watcher.
    makeWakePipe();
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    struct sigaction ignore {};
    // With SIGPIPE ignored, writing to a closed pipe fails with EPIPE instead of ending the
    // process.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    watchOutput();
}

StopCause stopCause() {
    return static_cast<StopCause>(g_cause.load());
}

const char *stopCauseName() {
    switch (stopCause()) {
        case StopCause::Interrupt:
            return "interrupt";
        case StopCause::OutputClosed:
            return "output-closed";
        case StopCause::None:
        default:
            return "";
    }
}

bool stopRequested() {
    return stopCause() != StopCause::None;
}

int interruptsReceived() {
    return g_interrupts.load();
}

// Counts like a signal, but leaves standard input alone and does not end the process, however
// often it is called.
void requestInterrupt() {
    interrupted(SIGINT, false);
}

void setGracePeriod(std::chrono::milliseconds period) {
    g_graceNs.store(static_cast<long long>(period.count()) * 1000000LL);
}

std::chrono::milliseconds gracePeriod() {
    return std::chrono::milliseconds(g_graceNs.load() / 1000000LL);
}

bool transfersAbandoned() {
    const int count = g_interrupts.load();
    if (count >= 2) {
        return true;
    }
    const long long first = g_firstInterruptNs.load();
    // A single interrupt abandons transfers once the grace period is over: at second 100 with 30
    // seconds of grace, from second 130 on.
    return count == 1 && first != 0 && nowNs() >= first + g_graceNs.load();
}

std::chrono::steady_clock::time_point graceDeadline() {
    if (g_interrupts.load() == 0) {
        // The clock's epoch stands for "no deadline"; callers must not take it for one that has
        // passed.
        return std::chrono::steady_clock::time_point();
    }
    // Relies on steady_clock counting from the same origin as CLOCK_MONOTONIC, in which the
    // interrupt was timed.
    return std::chrono::steady_clock::time_point(
        std::chrono::nanoseconds(g_firstInterruptNs.load() + g_graceNs.load()));
}

void noteOutputClosed() {
    // exchange() lets only the first caller through, so the line is shown once.
    if (g_outputClosed.exchange(true)) {
        return;
    }
    noteCause(StopCause::OutputClosed);
    // Straight to stderr: the output layer may be muted, and stdout is gone.
    std::fputs(
        "zelcli: standard output cannot be written (its reader may have ended): no new "
        "command is started, the commands in flight are finished\n",
        errStream());
    std::fflush(errStream());
    wake();
}

void watchOutput() {
    g_outFd.store(fileno(outStream()));
}

bool outputGone() {
    if (g_outputClosed.load()) {
        return true;
    }
    const int fd = g_outFd.load();
    if (fd < 0) {
        return false;
    }
    // No events are requested, since poll() reports POLLERR and POLLHUP regardless; the zero
    // timeout makes this a check without waiting.
    pollfd out{fd, 0, 0};
    if (poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0) {
        noteOutputClosed();
        return true;
    }
    return false;
}

// Only one scope may exist at a time: assigning to a thread that is still joinable ends the
// process.
StopListenerScope::StopListenerScope(std::function<void()> listener) {
    Watcher &w = watcher();
    {
        std::lock_guard<std::mutex> hold(w.lock);
        w.listener = std::move(listener);
    }
    if (!makeWakePipe()) {
        return;  // no wake-ups: the waiters also look at the causes when they time out
    }
    w.quit.store(false);
    // A new thread inherits the signal mask, so SIGINT and SIGTERM go to other threads; the
    // creator's mask returns when the constructor ends.
    SignalsBlockedForNewThreads blocked;
    w.thread = std::thread(watch);
}

StopListenerScope::~StopListenerScope() {
    Watcher &w = watcher();
    // Not joinable when the constructor found no pipe and started no thread.
    if (w.thread.joinable()) {
        w.quit.store(true);
        wake();
        w.thread.join();
    }
    std::lock_guard<std::mutex> hold(w.lock);
    w.listener = nullptr;
}

SignalsBlockedForNewThreads::SignalsBlockedForNewThreads() {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &saved_);
}

SignalsBlockedForNewThreads::~SignalsBlockedForNewThreads() {
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

// Resets the values only; the handlers, the wake-up pipe and a registered listener stay, and
// outputGone() needs watchOutput() again before it can detect a closed output.
void resetStopState() {
    g_interrupts.store(0);
    g_cause.store(static_cast<int>(StopCause::None));
    g_firstInterruptNs.store(0);
    g_outputClosed.store(false);
    g_outFd.store(-1);
    g_graceNs.store(30LL * 1000 * 1000 * 1000);
}

}  // namespace zelhost
