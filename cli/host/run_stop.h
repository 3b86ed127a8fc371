// Why a command run stops starting commands before the end of its batch:
// an interrupt (SIGINT or SIGTERM) or a standard output that can no longer be
// written (a pipe whose reader ended). The first interrupt only stops new
// commands; the commands in flight then have a grace period to finish, and a
// second interrupt (or the end of that period) abandons them. A third one
// ends zelcli at once, by the signal.
#ifndef ZELHOST_RUN_STOP_H
#define ZELHOST_RUN_STOP_H

#include <signal.h>

#include <chrono>
#include <functional>

namespace zelhost {

enum class StopCause { None, Interrupt, OutputClosed };

// Installs the handlers of SIGINT and SIGTERM (restarting interrupted calls)
// and ignores SIGPIPE, so that a closed pipe is an error to write to, not the
// end of zelcli. The first interrupt also puts /dev/null under standard
// input, so that a question being asked ends there as unanswered. Standard
// output is watched from then on (watchOutput).
void installStopHandlers();

// The first cause that came, or None.
StopCause stopCause();
bool stopRequested();
// The cause's name in the JSON recap: "interrupt", "output-closed", or empty.
const char *stopCauseName();

// How many interrupts came (in tests, requestInterrupt counts too).
int interruptsReceived();
// As if SIGINT had come (tests, and the program's own callers).
void requestInterrupt();

// After the first interrupt the commands in flight have this long to finish
// (--grace; 30 s unless set).
void setGracePeriod(std::chrono::milliseconds period);
std::chrono::milliseconds gracePeriod();
// True once the commands in flight are to be abandoned: after a second
// interrupt, or once the grace period since the first has passed.
bool transfersAbandoned();
// When the grace period ends; the steady clock's epoch while no interrupt came.
std::chrono::steady_clock::time_point graceDeadline();

// Standard output (outStream) could not be written: the output layer says so
// here. The first time, one line on standard error says that no new command
// is started.
void noteOutputClosed();
// Looks whether standard output is a pipe or socket whose reader is gone,
// without writing to it; notes it when so. True when it is gone. Safe on any
// thread once watchOutput was called (on the thread that writes the output).
void watchOutput();
bool outputGone();

// Called whenever a stop cause comes (from a thread of its own for a signal),
// while the scope lives, so that whoever waits for commands wakes up to it.
class StopListenerScope {
  public:
    explicit StopListenerScope(std::function<void()> listener);
    ~StopListenerScope();
    StopListenerScope(const StopListenerScope &) = delete;
    StopListenerScope &operator=(const StopListenerScope &) = delete;
};

// Blocks SIGINT and SIGTERM in the threads started while it lives, so that
// the handlers run on the thread that drives the command.
class SignalsBlockedForNewThreads {
  public:
    SignalsBlockedForNewThreads();
    ~SignalsBlockedForNewThreads();
    SignalsBlockedForNewThreads(const SignalsBlockedForNewThreads &) = delete;
    SignalsBlockedForNewThreads &operator=(const SignalsBlockedForNewThreads &) = delete;

  private:
    sigset_t saved_;
};

// Forgets every cause (tests).
void resetStopState();

}  // namespace zelhost

#endif
