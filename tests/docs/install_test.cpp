// cmake --install puts the manual pages where man finds them and the
// completion where bash-completion loads it from, the same as the tree's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "doc_text.h"

namespace fs = std::filesystem;

namespace {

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
    for (const std::string page : {"zelcli", "zelsim"}) {
        const std::string installed = manDir + "/man1/" + page + ".1";
        ASSERT_TRUE(fs::is_regular_file(installed)) << installed;
        EXPECT_EQ(slurp(installed), slurp(std::string(ZEL_DOCS_MAN_DIR) + "/" + page + ".1"));
        // man looks it up by name in that tree.
        const zel_e2e::RunOutcome where = zel_docs::run(ZEL_DOCS_MAN, {"-M", manDir, "-w", page});
        EXPECT_EQ(where.exitCode, 0) << zel_docs::describe(where);
        EXPECT_EQ(where.out, installed + "\n");
    }

    const std::string completion = prefix + "/share/bash-completion/completions/zelcli";
    ASSERT_TRUE(fs::is_regular_file(completion)) << completion;
    EXPECT_EQ(slurp(completion), slurp(ZEL_DOCS_COMPLETION));
    const zel_e2e::RunOutcome loads = zel_docs::run(
        ZEL_DOCS_BASH, {"-c", "source \"$1\" && complete -p zelcli", "bash", completion});
    EXPECT_EQ(loads.exitCode, 0) << zel_docs::describe(loads);
    EXPECT_NE(loads.out.find(" zelcli\n"), std::string::npos) << loads.out;

    std::error_code ignored;
    fs::remove_all(prefix, ignored);
}

}  // namespace
