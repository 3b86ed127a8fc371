// The Debian package of this build: what it declares and holds, and that it
// runs from a root it was unpacked into: the programs answer, the embedded
// demo server restarts db01:DB, man shows the installed pages and bash loads
// the completion.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_run.h"

namespace fs = std::filesystem;

namespace {

// The limit passed to runChild for each child started through run(), whether it is dpkg, man, bash
// or one of the package's own programs.
constexpr int kTimeoutSeconds = 60;

std::string describe(const zel_e2e::RunOutcome &outcome) {
    return "exit " + std::to_string(outcome.exitCode) + "\n--- stdout\n" + outcome.out +
           "\n--- stderr\n" + outcome.err;
}

// The package the fixture Package.Build made.
std::string packagePath() {
    // Takes the first .deb that the iterator yields, in no defined order, so the directory should
    // hold just one. With none the result is an empty string, which callers assert against before
    // using it. A directory that cannot be opened makes the iterator throw.
    for (const auto &entry : fs::directory_iterator(ZEL_PACKAGE_DIR)) {
        if (entry.path().extension() == ".deb") {
            return entry.path().string();
        }
    }
    return std::string();
}

// Builds the child's settings in layers, and the last writer wins: the sanitizer settings, then a
// fixed PATH and the C locale, then the caller's entries. The C locale keeps tool output
// untranslated, which the text comparisons below rely on.
zel_e2e::RunOutcome run(const std::string &program, const std::vector<std::string> &args,
                        zel_e2e::Environment env = {}) {
    zel_e2e::Environment all = zel_e2e::sanitizerSettings();
    all["PATH"] = "/usr/bin:/bin";
    all["LC_ALL"] = "C";
    for (const auto &entry : env) {
        all[entry.first] = entry.second;
    }
    return zel_e2e::runChild(program, args, all, "", kTimeoutSeconds);
}

// Splits text at newlines into a set, so the original order is lost and equal lines collapse into
// one.
std::set<std::string> lines(const std::string &text) {
    std::set<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        out.insert(line);
    }
    return out;
}

TEST(Package, DeclaresItsRunTimeDependenciesAndHoldsWhatItShips) {
    const std::string deb = packagePath();
    ASSERT_FALSE(deb.empty()) << "no package in " << ZEL_PACKAGE_DIR;
    // Asking dpkg-deb for several fields makes it print each as "Name: value". With a single field
    // it would print the bare value, and the "Package: " and "Version: " searches would fail.
    const zel_e2e::RunOutcome fields =
        run(ZEL_PACKAGE_DPKG_DEB, {"--field", deb, "Package", "Version", "Depends"});
    ASSERT_EQ(fields.exitCode, 0) << describe(fields);
    EXPECT_NE(fields.out.find("Package: zel\n"), std::string::npos) << fields.out;
    // The newline closes the match, so a longer version that merely starts with the expected one
    // does not pass.
    EXPECT_NE(fields.out.find("Version: " ZEL_PACKAGE_VERSION "\n"), std::string::npos);
    // Each library must appear under exactly this name and with a minimum version. "libcurl4 (>=
    // 7" matches, while a bare "libcurl4" or a longer name such as "libcurl4t64 (>= 7" does not.
    for (const char *library : {"libc6", "libcurl4", "libxml2", "libsqlite3-0", "libsodium23",
                                "libtomlplusplus3", "libstdc++6"}) {
        EXPECT_NE(fields.out.find(std::string(library) + " (>= "), std::string::npos)
            << library << " is not among the dependencies: " << fields.out;
    }

    const zel_e2e::RunOutcome contents = run(ZEL_PACKAGE_DPKG_DEB, {"--contents", deb});
    ASSERT_EQ(contents.exitCode, 0) << describe(contents);
    std::set<std::string> files;
    for (const std::string &line : lines(contents.out)) {
        // A listing line ends in the member's path, as in "-rwxr-xr-x root/root ...
        // ./usr/bin/zelcli". Skipping two characters from the match drops the blank and the dot,
        // which leaves "/usr/bin/zelcli". Directories end in a slash and are left out.
        const size_t path = line.find(" ./");
        if (path != std::string::npos && line.back() != '/') {
            files.insert(line.substr(path + 2));
        }
    }
    for (const std::string file :
         {"/usr/bin/zelcli", "/usr/bin/zelsim", "/usr/bin/zel-keygen", "/usr/bin/zel-demo-agent",
          "/usr/lib/zel/librestartagent.so", "/usr/lib/zel/libzelhost.so",
          "/usr/lib/zel/libzelsimengine.so", "/usr/share/zel/messages/tevrestartagentErr.xml",
          "/usr/share/zel/messages/zel_ctrl_msg.xml", "/usr/share/zel/examples/demo-site.json",
          "/usr/share/zel/examples/tolvenhome/agents/ux/agent.conf",
          "/usr/share/man/man1/zelcli.1.gz", "/usr/share/man/man5/zel-config.5.gz",
          "/usr/share/bash-completion/completions/zelcli", "/usr/share/doc/zel/copyright",
          "/usr/share/doc/zel/changelog.gz"}) {
        EXPECT_TRUE(files.count(file)) << file << " is not in the package";
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test: 0
    // means the path lies under /usr/include/.
    for (const std::string &file : files) {
        EXPECT_NE(file.rfind("/usr/include/", 0), 0u) << "a header in the package: " << file;
    }
}

// Gives each test its own unpacked copy of the package in a new temporary directory. Extraction
// with -x only writes the files: nothing is installed on the machine and no maintainer scripts
// run.
class UnpackedPackage : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zel-package-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the
        // real directory name can be read from pattern only afterwards.
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir_ = pattern;
        root_ = dir_ + "/root";
        const std::string deb = packagePath();
        ASSERT_FALSE(deb.empty()) << "no package in " << ZEL_PACKAGE_DIR;
        // root_ does not exist yet. dpkg creates the target directory itself, but not its parents,
        // so dir_ has to be there first.
        const zel_e2e::RunOutcome unpacked = run(ZEL_PACKAGE_DPKG, {"-x", deb, root_});
        ASSERT_EQ(unpacked.exitCode, 0) << describe(unpacked);
    }
    void TearDown() override {
        // The error_code overload keeps a failed clean-up from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // A program of the unpacked package, with a home of the test's own and
    // no config file of the machine's.
    zel_e2e::RunOutcome program(const std::string &name, const std::vector<std::string> &args) {
        return run(root_ + "/usr/bin/" + name, args,
                   {{"HOME", dir_}, {"ZEL_SYSTEM_CONFIG", dir_ + "/no-config.toml"}});
    }
    // Serves as HOME for the programs and also contains root_, so removing this one directory
    // clears both the unpacked tree and whatever the programs leave in their home.
    std::string dir_;
    std::string root_;
};

TEST_F(UnpackedPackage, RunsTheProgramsAndRestartsDb01OnTheEmbeddedDemoServer) {
    for (const std::string name : {"zelcli", "zelsim", "zel-keygen", "zel-demo-agent"}) {
        const zel_e2e::RunOutcome version = program(name, {"--version"});
        EXPECT_EQ(version.exitCode, 0) << name << describe(version);
        // Compares the whole output, so a program passes only if it prints its own name, the
        // package version and nothing else on stdout.
        EXPECT_EQ(version.out, name + " " ZEL_PACKAGE_VERSION "\n");
    }
    const zel_e2e::RunOutcome restart = program("zelcli", {"restartagent", "-m", "db01:DB", "-f"});
    ASSERT_EQ(restart.exitCode, 0) << describe(restart);
    // The command is given the managed system db01:DB, while the message names the agent code DB
    // and the node db01:VQ.
    EXPECT_NE(restart.out.find("ZEL008I The command for agent DB on node db01:VQ was carried out"),
              std::string::npos)
        << restart.out;
    // The plug-in, the catalogues and the demo site are the package's own.
    EXPECT_NE(restart.err.find("with site " + root_ + "/usr/share/zel/examples/demo-site.json"),
              std::string::npos)
        << restart.err;
    const zel_e2e::RunOutcome listing =
        program("zelcli", {"agents", "--product", "DB", "--output", "names"});
    EXPECT_EQ(listing.exitCode, 0) << describe(listing);
    // An exact comparison: one name per line, in this order, with no heading and no agents of
    // other products.
    EXPECT_EQ(listing.out, "ARCHIVE\nBILLING\nORDERS\ndb01:DB\n");
}

TEST_F(UnpackedPackage, ManShowsTheInstalledPagesAndBashLoadsTheCompletion) {
    const std::string manDir = root_ + "/usr/share/man";
    for (const std::string page : {"zelcli", "zel-config", "zelsim"}) {
        // -M replaces the manual search path, so pages installed on the machine cannot answer for
        // missing ones. -w prints the location of the page instead of its text, and that location
        // must start with manDir.
        const zel_e2e::RunOutcome where = run(ZEL_PACKAGE_MAN, {"-M", manDir, "-w", page});
        EXPECT_EQ(where.exitCode, 0) << page << describe(where);
        EXPECT_EQ(where.out.rfind(manDir, 0), 0u) << where.out;
        // The fixed width and cat as the pager make the page come out as plain output without
        // waiting for a key.
        const zel_e2e::RunOutcome shown =
            run(ZEL_PACKAGE_MAN, {"-M", manDir, page}, {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}});
        EXPECT_EQ(shown.exitCode, 0) << page << describe(shown);
        EXPECT_NE(shown.out.find("\nNAME\n"), std::string::npos) << shown.out;
    }
    const zel_e2e::RunOutcome zelcli =
        run(ZEL_PACKAGE_MAN, {"-M", manDir, "zelcli"}, {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}});
    EXPECT_NE(zelcli.out.find("agents"), std::string::npos);

    // After -c, the word following the script becomes $0 and the next one $1, so "bash" only fills
    // the name slot and the path arrives quoted. complete -p fails when no completion is
    // registered for zelcli, and && passes on a failure of source as well.
    const zel_e2e::RunOutcome completion =
        run("/bin/bash", {"-c", "source \"$1\" && complete -p zelcli", "bash",
                          root_ + "/usr/share/bash-completion/completions/zelcli"});
    EXPECT_EQ(completion.exitCode, 0) << describe(completion);
    EXPECT_NE(completion.out.find(" zelcli\n"), std::string::npos) << completion.out;
}

}  // namespace
