// The pieces agent control decides with, on their own: handles that reach one
// process or none, and which of a user's processes make up an agent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "process_handle.h"
#include "process_table.h"

namespace zelagentctl {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// A child that sleeps until it is signalled; reaped by the fixture.
class ChildTest : public ::testing::Test {
  protected:
    void SetUp() override {
        child_ = ::fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            ::pause();
            _exit(0);
        }
        uid_t owner = 0;
        ASSERT_EQ(lookUpProcess(child_, entry_, owner), ProcessLookup::Ours);
    }
    void TearDown() override {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
    }
    bool childAlive() {
        int status = 0;
        return ::waitpid(child_, &status, WNOHANG) == 0;
    }

    pid_t child_ = -1;
    ProcessEntry entry_;
};

TEST_F(ChildTest, AHandleReachesItsProcessAndSeesItEnd) {
    EXPECT_EQ(entry_.parent, ::getpid());
    EXPECT_GT(entry_.startTime, 0u);
    ProcessHandle handle;
    ASSERT_TRUE(handle.open(entry_, false).ok());
    ASSERT_TRUE(handle.valid());
    EXPECT_FALSE(handle.waitGone(0));
    ASSERT_TRUE(handle.signal(SIGTERM).ok());
    EXPECT_TRUE(handle.waitGone(30000));
    EXPECT_TRUE(handle.signal(SIGTERM).ok()) << "an ended process counts as signalled";
}

// The process at the pid is not the one that was looked at before: another
// start time (the pid was reused since) or another mark. No handle is made,
// and nothing is signalled.
TEST_F(ChildTest, NoHandleOnAProcessThatIsNoLongerTheOneSeen) {
    ProcessEntry reused = entry_;
    reused.startTime += 1;
    ProcessEntry remarked = entry_;
    remarked.mark = "1.2:ux:0123456789abcdef";
    for (const ProcessEntry &seen : {reused, remarked}) {
        ProcessHandle handle;
        ASSERT_TRUE(handle.open(seen, true).ok());
        EXPECT_FALSE(handle.valid());
        EXPECT_TRUE(handle.signal(SIGKILL).ok());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(childAlive()) << "a process other than the one seen was signalled";
}

TEST_F(ChildTest, AnEndedProcessGetsNoHandle) {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
    child_ = -1;
    ProcessHandle handle;
    ASSERT_TRUE(handle.open(entry_, false).ok());
    EXPECT_FALSE(handle.valid());
    EXPECT_TRUE(handle.waitGone(0));
}

ProcessEntry process(pid_t pid, pid_t parent, const std::string &mark,
                     unsigned long long startTime = 100) {
    ProcessEntry entry;
    entry.pid = pid;
    entry.parent = parent;
    entry.mark = mark;
    entry.startTime = startTime;
    return entry;
}

std::vector<pid_t> pids(const std::vector<ProcessEntry> &entries) {
    std::vector<pid_t> found;
    for (const ProcessEntry &entry : entries) {
        found.push_back(entry.pid);
    }
    return found;
}

const std::string kPrefix = "7.9:ux:";

TEST(AgentProcesses, TheAgentIsTheMarkedProcessWhoseParentIsNotMarked) {
    std::vector<ProcessEntry> all = {
        process(10, 1, kPrefix + "aaaa", 300),  // the agent
        process(11, 10, kPrefix + "aaaa"),      // its child
        process(12, 11, kPrefix + "aaaa"),      // and grandchild
        process(20, 1, kPrefix + "bbbb", 200),  // an older one of another start
        process(30, 1, "7.9:lz:aaaa"),          // another agent
        process(31, 1, "8.9:ux:aaaa"),          // the same code in another home
        process(32, 1, "7.9:ux:"),              // a mark without a start-id
        process(33, 1, "7.9:uxx:aaaa"),         // a code that only begins alike
        process(34, 1, ""),
    };
    std::vector<ProcessEntry> agent = withMarkPrefix(all, kPrefix);
    EXPECT_THAT(pids(agent), ElementsAre(10, 11, 12, 20));
    EXPECT_THAT(pids(topsOf(agent)), ElementsAre(20, 10)) << "oldest first";
}

TEST(AgentProcesses, DescendantsAreChildrenAndWhatCarriesTheStartsMark) {
    std::string mark = kPrefix + "aaaa";
    std::vector<ProcessEntry> all = {
        process(10, 1, mark),            // the started process
        process(11, 10, ""),             // a child that dropped the mark
        process(12, 11, ""),             // and its child
        process(13, 1, mark),            // a child whose parent ended
        process(14, 13, ""),             // and its child
        process(20, 1, kPrefix + "bb"),  // another start of the same agent
        process(21, 1, ""),              // unrelated
        process(22, 21, mark.substr(0, mark.size() - 1)),
        process(2, 0, ""),  // a process without a parent
    };
    EXPECT_THAT(pids(descendantsOf(all, 10, mark)), UnorderedElementsAre(11, 12, 13, 14));
    EXPECT_THAT(pids(descendantsOf(all, 10, "")), UnorderedElementsAre(11, 12));
    // The started process has ended, and its unmarked child went to process 1:
    // what is left is found by the mark alone.
    std::vector<ProcessEntry> afterEnd(all.begin() + 1, all.end());
    afterEnd[0].parent = 1;
    EXPECT_THAT(pids(descendantsOf(afterEnd, 0, mark)), UnorderedElementsAre(13, 14));
}

}  // namespace
}  // namespace zelagentctl
