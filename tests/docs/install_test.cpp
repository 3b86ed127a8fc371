// cmake --install puts the manual pages where man finds them (compressed) and
// the completion where bash-completion loads it from, the same as the tree's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "doc_text.h"

namespace fs = std::filesystem;

namespace {

// Gives an empty string when the file cannot be opened, so the installed completion is asserted to
// exist before it is compared.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Install, PutsThePagesAndTheCompletionWhereTheyAreLookedFor) {
    std::string pattern = (fs::temp_directory_path() / "zel-docs-XXXXXX").string();
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    const std::string prefix = pattern;
    const zel_e2e::RunOutcome install =
        zel_docs::run(ZEL_DOCS_CMAKE, {"--install", ZEL_DOCS_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(install.exitCode, 0) << zel_docs::describe(install);

    const std::string manDir = prefix + "/share/man";
    // ZEL_DOCS_MAN_DIR is the directory of section 1; its parent also holds man5, needed for
    // zel-config.5.
    const std::string built = fs::path(ZEL_DOCS_MAN_DIR).parent_path().string();
    for (const std::string page :
         {"zelcli.1", "zelsim.1", "zel-config.5", "zel-keygen.1", "zel-demo-agent.1"}) {
        // The last character of the file name is the section: "zel-config.5" is in "man5", and
        // dropping two characters gives the name "zel-config" for the lookup below.
        const std::string section = "man" + page.substr(page.size() - 1);
        // Installed compressed, as Debian keeps them.
        const std::string installed = manDir + "/" + section + "/" + page + ".gz";
        ASSERT_TRUE(fs::is_regular_file(installed)) << installed;
        // Compares the unpacked text, since compressed bytes can differ for equal content; -c
        // writes to standard output and leaves the installed file in place.
        const zel_e2e::RunOutcome unpacked = zel_docs::run("/bin/gzip", {"-dc", installed});
        EXPECT_EQ(unpacked.out, slurp(built + "/" + section + "/" + page));
        // man looks it up by name in that tree.
        const zel_e2e::RunOutcome where =
            zel_docs::run(ZEL_DOCS_MAN, {"-M", manDir, "-w", page.substr(0, page.size() - 2)});
        EXPECT_EQ(where.exitCode, 0) << zel_docs::describe(where);
        EXPECT_EQ(where.out, installed + "\n");
    }

    const std::string completion = prefix + "/share/bash-completion/completions/zelcli";
    ASSERT_TRUE(fs::is_regular_file(completion)) << completion;
    EXPECT_EQ(slurp(completion), slurp(ZEL_DOCS_COMPLETION));
    // The word "bash" fills $0 and the path becomes $1, so it needs no quoting inside the script.
    // complete -p fails when nothing is registered for zelcli; otherwise it prints the
    // registration, which ends with the command's name.
    const zel_e2e::RunOutcome loads = zel_docs::run(
        ZEL_DOCS_BASH, {"-c", "source \"$1\" && complete -p zelcli", "bash", completion});
    EXPECT_EQ(loads.exitCode, 0) << zel_docs::describe(loads);
    EXPECT_NE(loads.out.find(" zelcli\n"), std::string::npos) << loads.out;

    // The error_code overload reports through its argument, so a failed cleanup does not fail the
    // test.
    std::error_code ignored;
    fs::remove_all(prefix, ignored);
}

}  // namespace
