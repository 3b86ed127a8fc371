// zel-keygen run as a program: the files it creates or extends, what it
// refuses, and that its keys work with the library.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crypt_text.h"
#include "key_dir.h"
#include "zelcry_rc.h"

// Runs the zel-keygen program in a child process and judges it by its exit status, its output and
// the key file it leaves. The fixture's keygen method builds the argument list, sends both output
// streams to files in a temporary folder, waits for the child and reads those files back into a
// ProgramRun. Tests of accepted keys then point ZEL_KEYFILE at the result and encrypt and decrypt
// with it, while tests of refusals compare a file with its earlier content or check that none was
// made.
extern char **environ;

namespace {

using ::testing::HasSubstr;
using zeltest::KeyDir;

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns 0 when stat fails, which the tests use as the sign that no file exists. The mask keeps
// the permission bits with setuid, setgid and sticky, and drops the file type.
mode_t modeOf(const std::string &path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class ZelKeygen : public ::testing::Test {
  protected:
    // Runs zel-keygen with args; its output goes to files in the test folder.
    ProgramRun keygen(const std::vector<std::string> &args) {
        // Owns writable copies of the arguments for argv to point into. It must be complete before
        // the pointers are taken, since growing the vector could move the strings.
        std::vector<std::string> all = {ZEL_KEYGEN_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &arg : all) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        std::string outPath = dir.path("stdout"), errPath = dir.path("stderr");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Files rather than pipes, so the child can't block on a full pipe while waitpid waits;
        // O_TRUNC lets a second run in the same test start from empty output.
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        ProgramRun run;
        pid_t pid = 0;
        int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot run " << ZEL_KEYGEN_PATH;
            return run;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child ended by a signal gives -1, the same as one that could not be started.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = slurp(outPath);
        run.err = slurp(errPath);
        return run;
    }
    KeyDir dir;
};

TEST_F(ZelKeygen, CreatesAFileOfMode0600WhateverTheUmask) {
    std::string file = dir.path("new.keys");
    // With a umask of 0 nothing is masked out for the child, so mode 0600 has to come from the
    // program itself. The old umask is put back before the first ASSERT, which could leave the
    // test early.
    mode_t old = ::umask(0);
    ProgramRun run = keygen({"main", file});
    ::umask(old);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_THAT(run.out, HasSubstr("added key main to " + file));
    EXPECT_EQ(run.err, "");

    std::string text = slurp(file);
    std::size_t at = text.find("\nmain:");
    ASSERT_NE(at, std::string::npos) << "no key line";
    // Six characters skip the newline and "main:"; a 32-byte key is 44 characters in base64.
    std::string key = text.substr(at + 6, 44);
    EXPECT_EQ(run.out.find(key), std::string::npos) << "the key was printed";
    EXPECT_EQ(run.out.find(key.substr(0, 12)), std::string::npos);

    ::setenv("ZEL_KEYFILE", file.c_str(), 1);
    zeltest::CryptResult sealed = zeltest::encrypt("made with a generated key");
    ASSERT_EQ(sealed.rc, ZELCRY_OK);
    EXPECT_EQ(zeltest::decrypt(sealed.text).text, "made with a generated key");
}

TEST_F(ZelKeygen, AppendsFurtherKeysAndRefusesARepeatedName) {
    std::string file = dir.write("keys", "# mine\n" + KeyDir::keyLine("old"));
    ASSERT_EQ(keygen({"second", file}).status, 0);
    // A last line without its newline is completed, not joined.
    std::ofstream(file, std::ios::app) << KeyDir::keyLine("third").substr(0, 50);
    // The 50 characters kept above are "third:" and the 44 of the key, so only the newline is
    // missing when this run appends.
    ASSERT_EQ(keygen({"fourth", file}).status, 0);
    std::string before = slurp(file);

    ProgramRun repeated = keygen({"second", file});
    EXPECT_NE(repeated.status, 0);
    EXPECT_THAT(repeated.err, HasSubstr("already has a key named second"));
    EXPECT_EQ(slurp(file), before);
    EXPECT_EQ(modeOf(file), 0600u);

    ::setenv("ZEL_KEYFILE", file.c_str(), 1);
    for (const char *name : {"old", "second", "third", "fourth"}) {
        zeltest::CryptResult sealed = zeltest::encrypt("x", name, name);
        EXPECT_EQ(sealed.rc, ZELCRY_OK) << name;
        EXPECT_EQ(zeltest::decrypt(sealed.text).text, "x") << name;
    }
}

TEST_F(ZelKeygen, RefusesBadNames) {
    std::string file = dir.path("keys");
    const std::string names[] = {"",        "a:b",    "a b", "tab\t",
                                 "slash/x", "ümlaut", "a=b", std::string(65, 'k')};
    for (const std::string &name : names) {
        ProgramRun run = keygen({name, file});
        EXPECT_NE(run.status, 0) << name;
        EXPECT_THAT(run.err, HasSubstr("key name")) << name;
        EXPECT_EQ(run.out, "") << name;
        EXPECT_EQ(modeOf(file), 0u) << "file made for " << name;
    }
    // 64 characters is the longest name accepted; the 65 in the list above is one too many.
    EXPECT_EQ(keygen({std::string(64, 'k'), file}).status, 0);
}

TEST_F(ZelKeygen, RefusesLooseMalformedOrMissingPlaces) {
    std::string loose = dir.write("loose", KeyDir::keyLine("a"), 0644);
    std::string before = slurp(loose);
    ProgramRun run = keygen({"b", loose});
    EXPECT_NE(run.status, 0);
    EXPECT_THAT(run.err, HasSubstr("chmod 600 " + loose));
    EXPECT_EQ(slurp(loose), before);

    std::string broken = dir.write("broken", "not a key line\n");
    run = keygen({"b", broken});
    EXPECT_NE(run.status, 0);
    EXPECT_THAT(run.err, HasSubstr("line 1"));
    EXPECT_EQ(slurp(broken), "not a key line\n");

    run = keygen({"b", dir.path("no-such-folder/keys")});
    EXPECT_NE(run.status, 0);
    EXPECT_THAT(run.err, HasSubstr("cannot create"));

    std::string target = dir.path("elsewhere");
    // The link's target doesn't exist, so a program that followed the link would create it, and
    // modeOf below would no longer return 0.
    ASSERT_EQ(::symlink(target.c_str(), dir.path("link").c_str()), 0);
    run = keygen({"b", dir.path("link")});
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(modeOf(target), 0u) << "followed a dangling link";

    EXPECT_NE(keygen({"only-one-argument"}).status, 0);
}

TEST_F(ZelKeygen, RefusesAKeyFileOfAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give the key file to another user";
    }
    std::string theirs = dir.write("theirs", KeyDir::keyLine("a"));
    // A group of -1 leaves the group as it is, and the mode stays 0600, so the owner is what gets
    // the file refused.
    ASSERT_EQ(::chown(theirs.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    std::string before = slurp(theirs);
    ProgramRun run = keygen({"b", theirs});
    EXPECT_NE(run.status, 0);
    EXPECT_THAT(run.err, HasSubstr("belongs to user 65534"));
    EXPECT_EQ(slurp(theirs), before);
}

}  // namespace
