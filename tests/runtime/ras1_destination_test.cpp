// Where trace lines go: standard error when ZEL_TRACE_FILE is unset, empty or
// cannot be opened (with a warning that says so), the file when it can. The
// facility opens its destination once per process, so every case runs in a
// child process of its own; this program itself never traces.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "zeltrace.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

void tracedInChild() {
    ZEL_TRACED("tracedInChild");
    ZEL_DETAIL("detail from the child");
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Ras1TraceDestination : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "zeldest-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // Traces once in a child with ZEL_TRACE_FILE set to file (unset when null);
    // returns what the child wrote on standard error.
    std::string traceInChild(const char *file) {
        std::string errPath = dir + "/stderr";
        pid_t pid = ::fork();
        if (pid == 0) {
            int fd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || ::dup2(fd, 2) < 0) {
                ::_exit(3);
            }
            if (file == nullptr) {
                ::unsetenv("ZEL_TRACE_FILE");
            } else {
                ::setenv("ZEL_TRACE_FILE", file, 1);
            }
            ::setenv("ZEL_TRACE", "0x41", 1);
            ::umask(0);  // the file's mode must not depend on the caller's umask
            RAS1_Refresh();
            tracedInChild();
            ::_exit(0);
        }
        int status = -1;
        EXPECT_GT(pid, 0);
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return slurp(errPath);
    }

    std::string dir;
};

const char *const kLines =
    "[-0-9]+ [:0-9.]+ tracedInChild ras1_destination_test\\.cpp:[0-9]+ Entry\n"
    "[-0-9]+ [:0-9.]+ tracedInChild ras1_destination_test\\.cpp:[0-9]+ detail from the child\n"
    "[-0-9]+ [:0-9.]+ tracedInChild ras1_destination_test\\.cpp:[0-9]+ Exit\n";

TEST_F(Ras1TraceDestination, UnsetOrEmptyMeansStandardError) {
    EXPECT_THAT(traceInChild(nullptr), MatchesRegex(kLines));
    EXPECT_THAT(traceInChild(""), MatchesRegex(kLines));
}

TEST_F(Ras1TraceDestination, FileGetsTheLinesAndStandardErrorNone) {
    std::string file = dir + "/trace.log";
    EXPECT_EQ(traceInChild(file.c_str()), "");
    EXPECT_THAT(slurp(file), MatchesRegex(kLines));
}

TEST_F(Ras1TraceDestination, UnopenableFileFallsBackToStandardErrorWithAWarning) {
    std::string file = dir + "/no-such-folder/trace.log";
    std::string said = traceInChild(file.c_str());
    std::string::size_type firstLine = said.find('\n');
    ASSERT_NE(firstLine, std::string::npos);
    EXPECT_THAT(said.substr(0, firstLine), HasSubstr(file));
    EXPECT_THAT(said.substr(firstLine + 1), MatchesRegex(kLines));
}

}  // namespace

namespace {

TEST_F(Ras1TraceDestination, FileIsCreatedReadableByItsOwnerOnly) {
    // It holds statements and answers.
    std::string file = dir + "/trace.log";
    EXPECT_EQ(traceInChild(file.c_str()), "");
    struct stat info;
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(Ras1TraceDestination, SymbolicLinkIsNotFollowed) {
    std::string target = dir + "/elsewhere";
    std::string link = dir + "/trace.log";
    { std::ofstream(target) << "kept\n"; }
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    std::string said = traceInChild(link.c_str());
    EXPECT_THAT(said.substr(0, said.find('\n')), HasSubstr(link));
    EXPECT_EQ(slurp(target), "kept\n");
}

}  // namespace
