// Every program of the project answers --version and --help with exit status
// 0, on standard output, whatever else its command line would need.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_run.h"

namespace {

struct Program {
    const char *name;
    const char *path;
};

const Program kPrograms[] = {
    {"zelcli", ZEL_E2E_ZELCLI},
    {"zelsim", ZEL_E2E_ZELSIM},
    {"zel-keygen", ZEL_E2E_KEYGEN},
    {"zel-demo-agent", ZEL_E2E_DEMO_AGENT},
};

// The environment is built here from the sanitizer settings, a fixed PATH and the C locale. No
// login is set, so a program that asked for one before answering would fail the test.
zel_e2e::RunOutcome runProgram(const Program &program, const std::string &word) {
    zel_e2e::Environment env = zel_e2e::sanitizerSettings();
    env["PATH"] = "/usr/bin:/bin";
    env["LC_ALL"] = "C";
    return zel_e2e::runChild(program.path, {word}, env, "", 15);
}

TEST(EveryProgram, AnswersVersionAndHelpWithExitZero) {
    for (const Program &program : kPrograms) {
        const zel_e2e::RunOutcome version = runProgram(program, "--version");
        // EXPECT rather than ASSERT: one program's failure does not keep the rest of the table
        // from being checked.
        EXPECT_EQ(version.exitCode, 0) << program.name << ": " << version.err;
        // The output must match to the last byte: name, one space, version, newline. The
        // std::string makes + join text, as two bare pointers cannot be added.
        EXPECT_EQ(version.out, std::string(program.name) + " " + ZEL_E2E_VERSION + "\n");
        EXPECT_EQ(version.err, "") << program.name;

        const zel_e2e::RunOutcome help = runProgram(program, "--help");
        EXPECT_EQ(help.exitCode, 0) << program.name << ": " << help.err;
        EXPECT_NE(help.out.find(program.name), std::string::npos) << program.name << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos) << program.name << help.out;
        EXPECT_EQ(help.err, "") << program.name;
    }
}

}  // namespace
