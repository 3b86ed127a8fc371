// The request path drawn at the top of server/README.md and the run drawn at
// the top of cli/README.md name files that exist: each path is read below
// the README's folder, and a bare file name must be the name of exactly one
// file there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The text of the first fenced block of the file at path.
std::string firstFencedBlock(const fs::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string whole = text.str();
    const size_t open = whole.find("```\n");
    const size_t close = open == std::string::npos ? open : whole.find("```", open + 4);
    return close == std::string::npos ? std::string() : whole.substr(open + 4, close - open - 4);
}

size_t filesNamed(const fs::path &folder, const std::string &name) {
    size_t count = 0;
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        count += entry.is_regular_file() && entry.path().filename() == name ? 1 : 0;
    }
    return count;
}

class DrawnPath : public ::testing::TestWithParam<const char *> {};

TEST_P(DrawnPath, NamesOnlyFilesThatExist) {
    const fs::path folder = fs::path(ZEL_DOCS_SOURCE_DIR) / GetParam();
    const std::string block = firstFencedBlock(folder / "README.md");
    ASSERT_FALSE(block.empty()) << "no drawing at the top of " << (folder / "README.md");
    static const std::regex file("[A-Za-z0-9_/]+\\.(cpp|h)\\b");
    size_t named = 0;
    for (std::sregex_iterator it(block.begin(), block.end(), file), end; it != end; ++it) {
        const std::string name = it->str();
        ++named;
        if (name.find('/') != std::string::npos) {
            EXPECT_TRUE(fs::is_regular_file(folder / name)) << GetParam() << "/" << name;
        } else {
            EXPECT_EQ(filesNamed(folder, name), 1u) << name << " below " << GetParam();
        }
    }
    EXPECT_GT(named, 10u) << "the drawing names the files of each step";
}

INSTANTIATE_TEST_SUITE_P(Readmes, DrawnPath, ::testing::Values("server", "cli"));

}  // namespace
