// What the library refuses, each with its own TASK_RC and one line on standard
// error: bad codes (before any path is touched), named instances, no home, no
// or bad agent.conf, programs that cannot be found, unusable run and log paths,
// folders on the way that are links or that others could write.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "agent_home.h"

namespace agentctltest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Verb {
    const char *name;
    Operation operation;
};
const Verb kVerbs[] = {{"start", startAgent}, {"stop", stopAgent}, {"restart", restartAgent}};

// A failure says what went wrong in one line of its own.
void expectOneLine(const Call &call, const std::string &verb) {
    EXPECT_THAT(call.stderrText, StartsWith("zelagentctl: cannot " +
                                            std::string(verb == "restart" ? "stop" : verb)));
    ASSERT_FALSE(call.stderrText.empty());
    EXPECT_EQ(call.stderrText.find('\n'), call.stderrText.size() - 1) << call.stderrText;
}

Call run(Operation operation, const std::string &code, const std::string &instance = "") {
    return captured([&] { return operation(code.c_str(), instance.c_str(), nullptr); });
}

class BadCodeTest : public AgentHome, public ::testing::WithParamInterface<std::string> {};

TEST_P(BadCodeTest, IsRefusedBeforeAnyPathIsTouched) {
    // An agent.conf under the very name must not make a difference.
    writeConf("ux", "command=" + demoAgent() + "\n");
    std::vector<std::string> before = homeEntries();
    for (const Verb &verb : kVerbs) {
        Call call = run(verb.operation, GetParam());
        EXPECT_EQ(call.rc, ZELAGENTCTL_E_BAD_CODE) << verb.name;
        expectOneLine(call, verb.name);
        EXPECT_THAT(call.stderrText, HasSubstr("not an agent code"));
    }
    EXPECT_EQ(homeEntries(), before) << "no run or logs folder may appear";
    EXPECT_TRUE(agentsUnderHome().empty());
    ::unsetenv("TOLVENHOME");
    EXPECT_EQ(start(GetParam()), ZELAGENTCTL_E_BAD_CODE) << "the code is checked first";
}

INSTANTIATE_TEST_SUITE_P(Codes, BadCodeTest,
                         ::testing::Values("../x", "UX", "", std::string(33, 'a'), "u x", "ux/",
                                           "ux\n", "ux.", "/ux", "u\xc3\xbc", "Ux", "ux-1"));

TEST_F(AgentHome, ACodeOf32CharactersIsAccepted) {
    std::string code(32, 'z');
    installDemo(code);
    ASSERT_EQ(start(code), ZELAGENTCTL_OK);
    EXPECT_TRUE(alive(recordedPid(code)));
    EXPECT_EQ(stop(code), ZELAGENTCTL_OK);
}

TEST_F(AgentHome, ANamedInstanceIsRefused) {
    installDemo("ux");
    for (const Verb &verb : kVerbs) {
        Call call = run(verb.operation, "ux", "second");
        EXPECT_EQ(call.rc, ZELAGENTCTL_E_INSTANCE) << verb.name;
        expectOneLine(call, verb.name);
    }
    EXPECT_FALSE(exists(home_ + "/run"));
    EXPECT_TRUE(agentsUnderHome().empty());
}

// TOLVENHOME values that leave local control disabled.
struct HomeCase {
    const char *name;
    bool set;
    const char *value;  // "@" stands for a regular file inside the test's home
};

void PrintTo(const HomeCase &c, std::ostream *out) {
    *out << c.name;
}

class NoHomeTest : public AgentHome, public ::testing::WithParamInterface<HomeCase> {};

TEST_P(NoHomeTest, DisablesEveryOperation) {
    installDemo("ux");
    std::string value = GetParam().value;
    if (value == "@") {
        value = home_ + "/plain-file";
        writeText(value, "x");
    }
    if (GetParam().set) {
        ::setenv("TOLVENHOME", value.c_str(), 1);
    } else {
        ::unsetenv("TOLVENHOME");
    }
    EXPECT_EQ(Initialize_Tolven_Home(), 0);
    for (const Verb &verb : kVerbs) {
        Call call = run(verb.operation, "ux");
        EXPECT_EQ(call.rc, ZELAGENTCTL_E_NO_HOME) << verb.name;
        expectOneLine(call, verb.name);
        EXPECT_THAT(call.stderrText, HasSubstr("TOLVENHOME"));
    }
    EXPECT_TRUE(agentsUnderHome().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, NoHomeTest,
                         ::testing::Values(HomeCase{"Unset", false, ""},
                                           HomeCase{"Empty", true, ""},
                                           HomeCase{"Missing", true, "/nonexistent/zel/home"},
                                           HomeCase{"RegularFile", true, "@"}),
                         [](const ::testing::TestParamInfo<HomeCase> &info) {
                             return info.param.name;
                         });

TEST_F(AgentHome, InitializeTolvenHomeAcceptsAFolder) {
    EXPECT_NE(Initialize_Tolven_Home(), 0);
}

TEST_F(AgentHome, AMissingAgentConfIsReported) {
    std::filesystem::create_directories(home_ + "/agents/ux");  // folder, no file
    for (const Verb &verb : kVerbs) {
        Call call = run(verb.operation, "ux");
        EXPECT_EQ(call.rc, ZELAGENTCTL_E_NO_CONF) << verb.name;
        expectOneLine(call, verb.name);
        EXPECT_THAT(call.stderrText, HasSubstr(home_ + "/agents/ux/agent.conf"));
    }
    EXPECT_EQ(start("lz"), ZELAGENTCTL_E_NO_CONF) << "no folder at all";
    EXPECT_FALSE(exists(home_ + "/run"));
    EXPECT_FALSE(exists(home_ + "/logs"));
}

// agent.conf texts that are refused, and what the message must mention.
struct ConfCase {
    const char *name;
    std::string text;
    const char *mentions;
};

void PrintTo(const ConfCase &c, std::ostream *out) {
    *out << c.name;
}

class BadConfTest : public AgentHome, public ::testing::WithParamInterface<ConfCase> {};

TEST_P(BadConfTest, IsRefusedAndNothingStarts) {
    std::string text = GetParam().text;
    std::string::size_type at = text.find("DEMO");
    if (at != std::string::npos) {
        text.replace(at, 4, demoAgent());
    }
    writeConf("ux", text);
    Call call = run(startAgent, "ux");
    EXPECT_EQ(call.rc, ZELAGENTCTL_E_BAD_CONF);
    expectOneLine(call, "start");
    EXPECT_THAT(call.stderrText, HasSubstr(GetParam().mentions));
    EXPECT_FALSE(exists(pidFile("ux")));
    EXPECT_TRUE(agentsUnderHome().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadConfTest,
    ::testing::Values(
        ConfCase{"EmptyFile", "", "no command= line"},
        ConfCase{"OnlyComments", "# command=DEMO\n\n", "no command= line"},
        ConfCase{"EmptyCommand", "command=  \n", "line 1: command is empty"},
        ConfCase{"UnknownKey", "command=DEMO\nstop_timout=5\n", "line 2: unknown key"},
        ConfCase{"NoEquals", "command=DEMO\nstop_timeout 5\n", "line 2: expected key=value"},
        ConfCase{"TwoCommands", "command=DEMO\ncommand=DEMO\n", "given twice"},
        ConfCase{"TimeoutNotANumber", "command=DEMO\nstop_timeout=five\n", "stop_timeout"},
        ConfCase{"TimeoutNegative", "command=DEMO\nstop_timeout=-1\n", "stop_timeout"},
        ConfCase{"TimeoutTooLong", "command=DEMO\nstop_timeout=3601\n", "stop_timeout"},
        ConfCase{"TimeoutFractional", "command=DEMO\nstop_timeout=1.5\n", "stop_timeout"},
        ConfCase{"OtherVariable", "command=DEMO --name ${HOME}\n", "${TOLVENHOME}"},
        ConfCase{"NulByte", std::string("command=DEMO\n\0x\n", 16), "NUL"}),
    [](const ::testing::TestParamInfo<ConfCase> &info) { return info.param.name; });

TEST_F(AgentHome, BlanksCommentsAndCarriageReturnsAreAllowed) {
    writeConf("ux", "# demo\r\n\r\n  command = " + demoAgent() +
                        " --heartbeat 1\r\n\tstop_timeout = 0 \r\n");
    ASSERT_EQ(start("ux"), ZELAGENTCTL_OK);
    pid_t pid = recordedPid("ux");
    EXPECT_THAT(commandLineOf(pid), ::testing::ElementsAre(demoAgent(), "--heartbeat", "1"));
    EXPECT_EQ(stop("ux"), ZELAGENTCTL_OK);
    EXPECT_FALSE(alive(pid));
}

TEST_F(AgentHome, AnAgentConfOthersCanChangeIsRefused) {
    installDemo("ux");
    std::string conf = home_ + "/agents/ux/agent.conf";
    ASSERT_EQ(::chmod(conf.c_str(), 0646), 0);
    Call call = run(startAgent, "ux");
    EXPECT_EQ(call.rc, ZELAGENTCTL_E_UNSAFE_CONF);
    expectOneLine(call, "start");
    EXPECT_THAT(call.stderrText, HasSubstr("writable by others"));
    EXPECT_THAT(call.stderrText, HasSubstr("chmod go-w"));
    ASSERT_EQ(::chmod(conf.c_str(), 0644), 0);
    if (::geteuid() == 0) {
        // Only root can give the file to another user.
        ASSERT_EQ(::chown(conf.c_str(), 65534, 65534), 0);
        EXPECT_EQ(start("ux"), ZELAGENTCTL_E_UNSAFE_CONF);
    }
    EXPECT_TRUE(agentsUnderHome().empty());
}

TEST_F(AgentHome, AnAgentConfTheGroupCanChangeIsRefused) {
    installDemo("ux");
    std::string conf = home_ + "/agents/ux/agent.conf";
    ASSERT_EQ(::chmod(conf.c_str(), 0664), 0);
    Call call = run(startAgent, "ux");
    EXPECT_EQ(call.rc, ZELAGENTCTL_E_UNSAFE_CONF);
    expectOneLine(call, "start");
    EXPECT_THAT(call.stderrText, HasSubstr("writable by its group"));
    EXPECT_THAT(call.stderrText, HasSubstr("chmod go-w " + conf));
    EXPECT_TRUE(agentsUnderHome().empty());
}

struct ProgramCase {
    const char *name;
    const char *word;
};

void PrintTo(const ProgramCase &c, std::ostream *out) {
    *out << c.name;
}

class NoProgramTest : public AgentHome, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(NoProgramTest, IsReported) {
    std::filesystem::create_directories(home_ + "/bin/folder");
    writeText(home_ + "/bin/not-executable", "#!/bin/sh\n");
    ASSERT_EQ(::chmod((home_ + "/bin/not-executable").c_str(), 0644), 0);
    writeConf("ux", std::string("command=") + GetParam().word + " --heartbeat 1\n");
    Call call = run(startAgent, "ux");
    EXPECT_EQ(call.rc, ZELAGENTCTL_E_NO_PROGRAM);
    expectOneLine(call, "start");
    EXPECT_FALSE(exists(pidFile("ux")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoProgramTest,
    ::testing::Values(ProgramCase{"BareNameNowhere", "no-such-zel-agent"},
                      ProgramCase{"MissingRelativePath", "./no-such-zel-agent"},
                      ProgramCase{"MissingAbsolutePath", "/nonexistent/zel-agent"},
                      ProgramCase{"NotExecutable", "${TOLVENHOME}/bin/not-executable"},
                      ProgramCase{"BareNameNotExecutable", "not-executable"},
                      ProgramCase{"AFolder", "${TOLVENHOME}/bin/folder"}),
    [](const ::testing::TestParamInfo<ProgramCase> &info) { return info.param.name; });

TEST_F(AgentHome, ABareNameThatIsNotFoundListsWhereItWasLookedFor) {
    writeConf("ux", "command=no-such-zel-agent\n");
    Call call = run(startAgent, "ux");
    EXPECT_EQ(call.rc, ZELAGENTCTL_E_NO_PROGRAM);
    EXPECT_THAT(call.stderrText, HasSubstr(home_ + "/bin"));
    EXPECT_THAT(call.stderrText, HasSubstr("ZEL_AGENT_PATH"));
}

// Paths under the home that are in the way.
struct BlockedCase {
    const char *name;
    const char *folder;  // made under the home
    const char *file;    // then this is written under the home
    int rc;
};

void PrintTo(const BlockedCase &c, std::ostream *out) {
    *out << c.name;
}

class BlockedPathTest : public AgentHome, public ::testing::WithParamInterface<BlockedCase> {};

TEST_P(BlockedPathTest, IsReportedAndLeavesNoAgent) {
    installDemo("ux");
    if (*GetParam().folder != '\0') {
        std::filesystem::create_directories(home_ + "/" + GetParam().folder);
    }
    writeText(home_ + "/" + GetParam().file, "x");
    Call call = run(startAgent, "ux");
    EXPECT_EQ(call.rc, GetParam().rc);
    expectOneLine(call, "start");
    EXPECT_TRUE(agentsUnderHome().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockedPathTest,
    ::testing::Values(BlockedCase{"RunIsAFile", "", "run", ZELAGENTCTL_E_RUN_DIR},
                      BlockedCase{"LogsIsAFile", "", "logs", ZELAGENTCTL_E_LOG},
                      // A folder where the pid file belongs cannot be removed as stale.
                      BlockedCase{"PidFileIsAFolder", "run/ux.pid", "run/ux.pid/x",
                                  ZELAGENTCTL_E_PID_FILE}),
    [](const ::testing::TestParamInfo<BlockedCase> &info) { return info.param.name; });

// The folders on the way to the agent's files, each a symbolic link to a
// folder elsewhere (below the home: TOLVENHOME itself may name a link,
// LaunchTest.HomeGivenThroughASymbolicLinkIsTheSameHome) or writable by others
// than the user: refused with the folder and the reason in one line, nothing
// started, nothing written through the link.
enum class Unsafe { Link, GroupWritable, OthersWritable };

struct UnsafeCase {
    const char *name;
    const char *folder;  // under the home; "" for the home itself
    Unsafe how;
};

void PrintTo(const UnsafeCase &c, std::ostream *out) {
    *out << c.name;
}

class UnsafeFolderTest : public AgentHome, public ::testing::WithParamInterface<UnsafeCase> {};

TEST_P(UnsafeFolderTest, IsRefusedWithItsReasonAndNothingWrittenThrough) {
    const UnsafeCase &c = GetParam();
    installDemo("ux");
    std::filesystem::create_directories(home_ + "/run");
    std::filesystem::create_directories(home_ + "/logs");
    const std::string folder = *c.folder != '\0' ? home_ + "/" + c.folder : home_;
    const std::string elsewhere = home_ + ".elsewhere";
    const std::string &shown = folder;
    if (c.how == Unsafe::Link) {
        std::filesystem::rename(folder, elsewhere);
        ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
    } else {
        ASSERT_EQ(::chmod(folder.c_str(), c.how == Unsafe::GroupWritable ? 0770 : 0707), 0);
    }
    std::vector<std::string> before;
    if (c.how == Unsafe::Link) {
        for (const auto &entry : std::filesystem::recursive_directory_iterator(elsewhere)) {
            before.push_back(entry.path().string());
        }
    }
    for (const Verb &verb : {kVerbs[0], kVerbs[1]}) {
        SCOPED_TRACE(verb.name);
        Call call = run(verb.operation, "ux");
        EXPECT_EQ(call.rc, ZELAGENTCTL_E_UNSAFE_FOLDER);
        expectOneLine(call, verb.name);
        EXPECT_THAT(call.stderrText, HasSubstr(shown + " is "));
        EXPECT_THAT(call.stderrText,
                    HasSubstr(c.how == Unsafe::Link            ? "is a symbolic link"
                              : c.how == Unsafe::GroupWritable ? "writable by its group"
                                                               : "writable by others"));
        if (c.how != Unsafe::Link) {
            EXPECT_THAT(call.stderrText, HasSubstr("chmod go-w " + shown));
        }
    }
    EXPECT_TRUE(agentsUnderHome().empty());
    if (c.how == Unsafe::Link) {
        std::vector<std::string> after;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(elsewhere)) {
            after.push_back(entry.path().string());
        }
        EXPECT_EQ(after, before) << "something was written through the link";
    }
    ::chmod(folder.c_str(), 0700);
    std::error_code ignored;
    std::filesystem::remove_all(elsewhere, ignored);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafeFolderTest,
    ::testing::Values(UnsafeCase{"HomeGroupWritable", "", Unsafe::GroupWritable},
                      UnsafeCase{"HomeOthersWritable", "", Unsafe::OthersWritable},
                      UnsafeCase{"AgentsIsALink", "agents", Unsafe::Link},
                      UnsafeCase{"AgentsGroupWritable", "agents", Unsafe::GroupWritable},
                      UnsafeCase{"AgentFolderIsALink", "agents/ux", Unsafe::Link},
                      UnsafeCase{"AgentFolderOthersWritable", "agents/ux", Unsafe::OthersWritable},
                      UnsafeCase{"RunIsALink", "run", Unsafe::Link},
                      UnsafeCase{"RunGroupWritable", "run", Unsafe::GroupWritable},
                      UnsafeCase{"LogsIsALink", "logs", Unsafe::Link},
                      UnsafeCase{"LogsOthersWritable", "logs", Unsafe::OthersWritable}),
    [](const ::testing::TestParamInfo<UnsafeCase> &info) { return info.param.name; });

// A folder of the user's own is fine even with the sticky bit or no rights
// for others at all; a folder made on the way (run/, logs/) is made 0755.
TEST_F(AgentHome, FoldersMadeOnTheWayAreTheUsersAndWritableByNoOneElse) {
    installDemo("ux");
    ASSERT_EQ(::chmod(home_.c_str(), 01700), 0);
    ASSERT_EQ(start("ux"), ZELAGENTCTL_OK);
    for (const char *made : {"run", "logs"}) {
        struct stat info;
        ASSERT_EQ(::lstat((home_ + "/" + made).c_str(), &info), 0) << made;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << made;
        EXPECT_EQ(info.st_mode & (S_IWGRP | S_IWOTH), 0u) << made;
    }
    EXPECT_EQ(stop("ux"), ZELAGENTCTL_OK);
}

}  // namespace
}  // namespace agentctltest
