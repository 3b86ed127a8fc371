// Failures after a command was sent. Each run is zelcli's host in a child of
// its own (the real plug-in, the HTTP transport, the real zelsim) restarting
// ORDERS; once the deployment is handed to the transport, the N-th allocation
// of the run's thread fails (or every one from the N-th on), for each N until
// a run makes fewer. Whatever fails - libcurl, libxml2, the plug-in's reading
// of the answer, the host's own bookkeeping, the recap - the run ends with 73
// and one message saying that the command may have been carried out, or, when
// the run came through the failure, with 0 and the target done: never 71, 8,
// the plug-in's "run the command again" or a crash.
//
// This program replaces the allocation functions (tests/support's injector)
// with a plan of its own below.
#include <gmock/gmock.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "e2e_fixture.h"
#include "fault_plan.h"
#include "install_paths.h"
#include "output.h"
#include "run_loop.h"
#include "transport_http.h"

namespace {

// The plan: off until armed; then the thread that armed it counts its
// allocations, and the failAt-th (every one from it on, with every) fails.
bool g_armed = false;
pthread_t g_thread;
unsigned g_count = 0;
unsigned g_failAt = 0;
bool g_every = false;
bool g_fired = false;

void arm() {
    g_thread = pthread_self();
    g_count = 0;
    g_fired = false;
    g_armed = true;
}

}  // namespace

namespace zeltest {
namespace detail {

ZELTEST_UNINSTRUMENTED bool failThisAllocation() {
    if (!g_armed || pthread_equal(pthread_self(), g_thread) == 0) {
        return false;
    }
    ++g_count;
    if (g_count == g_failAt || (g_every && g_count > g_failAt)) {
        g_fired = true;
        return true;
    }
    return false;
}

}  // namespace detail
}  // namespace zeltest

namespace zel_e2e {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;

// The HTTP transport, armed as the deployment goes to it.
class ArmingTransport : public zelhost::Transport {
  public:
    explicit ArmingTransport(std::shared_ptr<zelhost::Transport> inner)
        : inner_(std::move(inner)) {}
    zelhost::TransportReply post(const std::string &envelope) override {
        return inner_->post(envelope);
    }
    zelhost::TransportReply postOnce(const std::string &envelope) override {
        arm();
        return inner_->postOnce(envelope);
    }
    std::string address() const override { return inner_->address(); }
    std::string user() const override { return inner_->user(); }

  private:
    std::shared_ptr<zelhost::Transport> inner_;
};

struct HostEnd {
    bool exited = false;  // false: killed by a signal
    int status = -1;
    int signal = 0;
    bool fired = false;
    unsigned allocations = 0;  // after the arming
    std::string out;           // JSON output
    std::string err;
};

std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class AfterSending : public E2eTest {
  protected:
    // One run of the host in a child, the plan set to failAt and every.
    HostEnd run(unsigned failAt, bool every) {
        const std::string out = path("out.json");
        const std::string err = path("err.txt");
        int report[2];
        if (pipe(report) != 0) {
            ADD_FAILURE() << "no pipe";
            return HostEnd();
        }
        const pid_t child = fork();
        if (child == 0) {
            close(report[0]);
            _exit(hostRun(failAt, every, out, err, report[1]));
        }
        close(report[1]);
        HostEnd end;
        unsigned values[2] = {0, 0};
        end.fired = read(report[0], values, sizeof values) == sizeof values && values[0] != 0;
        end.allocations = values[1];
        close(report[0]);
        int wstatus = 0;
        waitpid(child, &wstatus, 0);
        end.exited = WIFEXITED(wstatus);
        end.status = end.exited ? WEXITSTATUS(wstatus) : -1;
        end.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
        end.out = slurp(out);
        end.err = slurp(err);
        return end;
    }

    // The child: zelcli's run of restartagent -m ORDERS -f, in JSON, ending
    // as zelcli's main ends it.
    int hostRun(unsigned failAt, bool every, const std::string &outPath, const std::string &errPath,
                int report) {
        FILE *out = std::fopen(outPath.c_str(), "w");
        FILE *err = std::fopen(errPath.c_str(), "w");
        zelhost::setOutputStreams(out, err);
        zelhost::setOutputMode(zelhost::OutputMode::Json);
        zelhost::HttpSettings settings;
        std::string why;
        if (!zelhost::normaliseServerUrl(server_.url(), &settings.server, &why)) {
            return 120;
        }
        settings.user = kOperatorUser;
        settings.password = kOperatorPassword;
        settings.timeoutSeconds = 10;
        zelhost::setTransport(
            std::make_shared<ArmingTransport>(zelhost::makeHttpTransport(settings)));
        zelhost::RunPlan plan;
        plan.pluginPath = zelhost::defaultPluginDir() + "/librestartagent.so";
        plan.commandWord = "restartagent";
        plan.words = {"-m", "ORDERS", "-f"};
        plan.recap = true;
        g_failAt = failAt;
        g_every = every;
        int status;
        try {
            status = zelhost::runPlugin(plan);
        } catch (const std::bad_alloc &) {
            zelhost::hostError("out of memory");
            status = 71;
        }
        zelhost::emitResult(status);
        g_armed = false;
        const unsigned values[2] = {g_fired ? 1u : 0u, g_count};
        if (write(report, values, sizeof values) != sizeof values) {
            return 121;
        }
        return status;
    }

    // What every run with its failure injected must show.
    static void expectTheRule(const HostEnd &end, const std::string &label) {
        ASSERT_TRUE(end.exited) << label << ": signal " << end.signal << "\n" << end.err;
        EXPECT_THAT(end.status, AnyOf(0, 73)) << label << "\n" << end.out << end.err;
        EXPECT_THAT(end.out, HasSubstr("{\"result\":" + std::to_string(end.status) + "}\n"))
            << label;
        EXPECT_THAT(end.out, Not(HasSubstr("099E"))) << label << "\n" << end.out;
        if (end.status == 0) {
            EXPECT_THAT(end.out, HasSubstr("\"outcome\":\"done\"")) << label << "\n" << end.out;
        } else {
            EXPECT_THAT(end.out, HasSubstr("may have been carried out")) << label << "\n"
                                                                         << end.out;
        }
    }
};

TEST_F(AfterSending, EachAllocationFailingOnceEndsWith73OrDone) {
    ASSERT_TRUE(startServer(demoSite()));
    const HostEnd clean = run(0, false);
    ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
    ASSERT_GT(clean.allocations, 0u);
    unsigned unknown = 0;
    unsigned n = 1;
    for (;; ++n) {
        const HostEnd end = run(n, false);
        if (!end.fired) {
            EXPECT_EQ(end.status, 0) << "allocation " << n << ": signal " << end.signal << "\n"
                                     << end.out << end.err;
            break;
        }
        expectTheRule(end, "allocation " + std::to_string(n));
        unknown += end.status == 73 ? 1 : 0;
        ASSERT_LT(n, 20 * clean.allocations) << "the runs do not end";
    }
    // Most failures leave the outcome unknown; the server carried out every
    // command that left.
    EXPECT_GT(unknown, 0u);
    EXPECT_LE(audit().size(), n + 1);
    std::printf("after sending: %u allocations, %u runs ended 73\n", n - 1, unknown);
}

TEST_F(AfterSending, MemoryGoneForGoodEndsWith73AndOneLine) {
    ASSERT_TRUE(startServer(demoSite()));
    const HostEnd clean = run(0, false);
    ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
    // Every allocation from the n-th on fails: a handful of places along the run.
    const unsigned step = clean.allocations / 8 + 1;
    for (unsigned n = 1; n <= clean.allocations; n += step) {
        const HostEnd end = run(n, true);
        const std::string label = "allocations from " + std::to_string(n);
        ASSERT_TRUE(end.fired) << label;
        expectTheRule(end, label);
        EXPECT_EQ(end.status, 73) << label << "\n" << end.out << end.err;
    }
}

}  // namespace
}  // namespace zel_e2e
