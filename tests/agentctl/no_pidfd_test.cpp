// On a system without pidfds agent control touches no process: start starts
// nothing and stop leaves a running agent alone, each with its own result.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "agent_home.h"

namespace agentctltest {
namespace {

using ::testing::HasSubstr;

// Runs operation in a child in which pidfd_open fails with ENOSYS, as on a
// kernel before 5.3, with standard error in errorFile; returns its result.
int withoutPidfds(Operation operation, const std::string &errorFile) {
    pid_t child = ::fork();
    if (child == 0) {
        int fd = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                                     filter};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            _exit(200);
        }
        _exit(operation("ux", "", nullptr));
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    return WEXITSTATUS(status);
}

TEST_F(AgentHome, WithoutPidfdsNothingIsStartedOrSignalled) {
    installDemo("ux");
    std::string errors = home_ + "/errors";
    EXPECT_EQ(withoutPidfds(startAgent, errors), ZELAGENTCTL_E_UNSUPPORTED);
    EXPECT_THAT(readText(errors), HasSubstr("Linux 5.3 or later"));
    EXPECT_TRUE(agentsUnderHome().empty());

    ASSERT_EQ(start("ux"), ZELAGENTCTL_OK);
    pid_t pid = recordedPid("ux");
    EXPECT_EQ(withoutPidfds(stopAgent, errors), ZELAGENTCTL_E_UNSUPPORTED);
    EXPECT_THAT(readText(errors), HasSubstr("no process of the agent is touched"));
    EXPECT_TRUE(alive(pid));
    EXPECT_EQ(recordedPid("ux"), pid);
    EXPECT_EQ(stop("ux"), ZELAGENTCTL_OK);
}

}  // namespace
}  // namespace agentctltest
