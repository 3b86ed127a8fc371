// The agent lock: a start or stop waits for another one of the same agent, but
// not for ever, and says what it waits for.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "agent_home.h"
#include "agent_lock.h"

namespace agentctltest {
namespace {

using ::testing::HasSubstr;

// The margin beyond the stop time-out (none here) is cut from 15 s to 2 s:
// long enough for the wait to be announced after its first second.
TEST_F(AgentHome, AStartGivesUpOnAHeldLockAndSaysWhoHoldsIt) {
    zelagentctl::setLockWaitMarginSeconds(2);
    installDemo("ux", "", 0);
    std::filesystem::create_directories(home_ + "/run");
    std::string lockFile = home_ + "/run/ux.lock";
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::future<Call> waiting =
        std::async(std::launch::async, [] { return captured([] { return start("ux"); }); });
    bool ended = waiting.wait_for(std::chrono::seconds(90)) == std::future_status::ready;
    ::close(fd);  // lets a start that still waits go on
    Call call = waiting.get();
    zelagentctl::setLockWaitMarginSeconds(15);
    ASSERT_TRUE(ended) << "the start waited more than 90 s for the lock";
    EXPECT_EQ(call.rc, ZELAGENTCTL_E_RUN_DIR);
    EXPECT_THAT(call.stderrText, HasSubstr("gave up after 2 s waiting for "));
    EXPECT_THAT(call.stderrText, HasSubstr(lockFile));
    EXPECT_THAT(call.stderrText, HasSubstr("held by process " + std::to_string(::getpid())));
    EXPECT_THAT(call.stderrText, HasSubstr("zelagentctl: waiting up to "));
    EXPECT_TRUE(agentsUnderHome().empty());

    ASSERT_EQ(start("ux"), ZELAGENTCTL_OK) << "the lock is free again";
    EXPECT_EQ(stop("ux"), ZELAGENTCTL_OK);
}

}  // namespace
}  // namespace agentctltest
