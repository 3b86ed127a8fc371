// How an agent is run: where its program is found, without a shell, detached
// in a session of its own, with what environment, folder and descriptors.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "agent_home.h"

namespace agentctltest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string linkTarget(const std::string &path) {
    char target[PATH_MAX];
    ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

using LaunchTest = AgentHome;

// Each way agent.conf may name the program. A link "linked-agent" to the demo
// agent is put in a folder under the home, so that a bare name is found only
// where the case says.
struct ProgramCase {
    const char *name;
    const char *programWord;  // ${DEMO} stands for the demo agent's path
    const char *linkFolder;   // folder under the home for the link, or ""
    bool agentPath;           // ZEL_AGENT_PATH names that folder
};

void PrintTo(const ProgramCase &c, std::ostream *out) {
    *out << c.name;
}

class ProgramLookupTest : public AgentHome, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(ProgramLookupTest, FindsAndRunsTheDemoAgent) {
    const ProgramCase &c = GetParam();
    std::string folder = home_ + "/" + c.linkFolder;
    if (*c.linkFolder != '\0') {
        std::filesystem::create_directories(folder);
        std::filesystem::create_symlink(demoAgent(), folder + "/linked-agent");
    }
    if (c.agentPath) {
        ::setenv("ZEL_AGENT_PATH", ("relative/ignored::" + folder).c_str(), 1);
    }
    std::string word = c.programWord;
    std::string::size_type at = word.find("${DEMO}");
    if (at != std::string::npos) {
        word.replace(at, 7, demoAgent());
    }
    writeConf("ux", "command=" + word + " --name ux\n");
    ASSERT_EQ(start("ux"), ZELAGENTCTL_OK);
    pid_t pid = recordedPid("ux");
    EXPECT_TRUE(alive(pid));
    EXPECT_EQ(linkTarget("/proc/" + std::to_string(pid) + "/exe"),
              std::filesystem::canonical(demoAgent()).string());
    ASSERT_EQ(stop("ux"), ZELAGENTCTL_OK);
    EXPECT_FALSE(alive(pid));
    ::unsetenv("ZEL_AGENT_PATH");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramLookupTest,
    ::testing::Values(
        ProgramCase{"AbsolutePath", "${DEMO}", "", false},
        // The library of the build tree finds the program in its ../bin.
        ProgramCase{"BareNameBesideTheLibrary", "zel-demo-agent", "", false},
        ProgramCase{"BareNameInAgentPath", "linked-agent", "tools", true},
        ProgramCase{"BareNameInHomeBin", "linked-agent", "bin", false},
        ProgramCase{"HomeVariable", "${TOLVENHOME}/tools/linked-agent", "tools", false},
        ProgramCase{"RelativeToTheAgentFolder", "../../tools/linked-agent", "tools", false}),
    [](const ::testing::TestParamInfo<ProgramCase> &info) { return info.param.name; });

TEST_F(LaunchTest, WordsReachTheProgramAsWrittenWithoutAShell) {
    writeConf("ux", "command=\t" + demoAgent() +
                        "   --name  semi;colon|pipe*$(x)'q'  --heartbeat 1 \nstop_timeout=1\n");
    ASSERT_EQ(start("ux"), ZELAGENTCTL_OK);
    pid_t pid = recordedPid("ux");
    EXPECT_THAT(commandLineOf(pid),
                ElementsAre(demoAgent(), "--name", "semi;colon|pipe*$(x)'q'", "--heartbeat", "1"));
}

TEST_F(LaunchTest, TheAgentRunsDetachedInItsFolderWithItsOutputInTheLog) {
    installDemo("ux");
    // A descriptor of the caller's without close-on-exec must not reach the agent.
    int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    TASK_RC rc = start("ux");
    ::close(leaked);
    ASSERT_EQ(rc, ZELAGENTCTL_OK);
    pid_t pid = recordedPid("ux");
    std::string proc = "/proc/" + std::to_string(pid);

    EXPECT_NE(::getsid(pid), ::getsid(0)) << "the agent must have a session of its own";
    EXPECT_NE(::getppid(), pid);
    EXPECT_EQ(linkTarget(proc + "/cwd"), home_ + "/agents/ux");
    EXPECT_EQ(linkTarget(proc + "/fd/0"), "/dev/null");
    EXPECT_EQ(linkTarget(proc + "/fd/1"), logFile("ux"));
    EXPECT_EQ(linkTarget(proc + "/fd/2"), logFile("ux"));
    std::vector<std::string> descriptors;
    for (const auto &entry : std::filesystem::directory_iterator(proc + "/fd")) {
        descriptors.push_back(entry.path().filename().string());
    }
    std::sort(descriptors.begin(), descriptors.end());
    EXPECT_THAT(descriptors, ElementsAre("0", "1", "2"));

    std::string environment = readText(proc + "/environ");
    EXPECT_THAT(environment, HasSubstr(std::string("ZEL_AGENT_CODE=ux") + '\0'));
    EXPECT_THAT(environment, HasSubstr("TOLVENHOME=" + home_ + '\0'));
    EXPECT_THAT(
        readText(logFile("ux")),
        HasSubstr("starting agent ux: " + std::filesystem::canonical(demoAgent()).string()));
}

TEST_F(LaunchTest, TheLogIsAppendedToAcrossRuns) {
    installDemo("ux");
    std::filesystem::create_directories(home_ + "/logs");
    writeText(logFile("ux"), "earlier line\n");
    ASSERT_EQ(start("ux"), ZELAGENTCTL_OK);
    ASSERT_EQ(stop("ux"), ZELAGENTCTL_OK);
    std::string log = readText(logFile("ux"));
    EXPECT_EQ(log.rfind("earlier line\n", 0), 0u);
    EXPECT_THAT(log, HasSubstr("started, heartbeat every 1 s"));
}

TEST_F(LaunchTest, HomeGivenThroughASymbolicLinkIsTheSameHome) {
    installDemo("ux");
    std::string link = home_ + "-link";
    std::filesystem::create_directory_symlink(home_, link);
    ::setenv("TOLVENHOME", link.c_str(), 1);
    ASSERT_EQ(start("ux"), ZELAGENTCTL_OK);
    pid_t pid = recordedPid("ux");
    ::setenv("TOLVENHOME", home_.c_str(), 1);
    EXPECT_EQ(start("ux"), ZELAGENTCTL_OK);
    EXPECT_EQ(recordedPid("ux"), pid) << "the same agent, seen through either path";
    EXPECT_EQ(stop("ux"), ZELAGENTCTL_OK);
    EXPECT_FALSE(alive(pid));
    std::filesystem::remove(link);
}

}  // namespace
}  // namespace agentctltest
