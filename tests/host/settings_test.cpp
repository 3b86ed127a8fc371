// zelcli's settings: ZEL_ variables that are none of them, the nearest known
// setting named for each, and the README's table of settings kept whole.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "edit_distance.h"
#include "settings.h"

namespace {

// The tests hold three things together: the search for unknown ZEL_ variables, the edit distance
// that picks the nearest known name, and the README's list of settings. An environment goes
// through unknownSettings, and its result goes on to describeUnknown, which makes the text shown
// to the user. The distance is also tested by itself, and the last test compares the README with
// knownSettings as two sets.
TEST(Settings, UnknownZelVariablesAreFoundWithTheirNearestSetting) {
    const std::vector<std::string> environment = {"ZEL_SEVRER=http://x",
                                                  "ZEL_PASWORD=secret",
                                                  "ZEL_TRACEFILE=/tmp/t",
                                                  "ZEL_MESSAGE_DIR=/m",
                                                  "ZEL_usr=ops",
                                                  "ZEL_SERVER=http://y",
                                                  "ZEL_AGENT_PATH=/bin",
                                                  "TOLVENHOME=/opt",
                                                  "ZELOTHER=1",
                                                  "PATH=/usr/bin",
                                                  "ZEL_=",
                                                  "ZEL_PLUGINDIR"};
    const std::vector<zelcli::UnknownSetting> unknown = zelcli::unknownSettings(environment);
    // Results keep the order of the environment. Names without the ZEL_ prefix, such as ZELOTHER,
    // are passed over. Case counts when a name is looked up but not when the nearest is sought, so
    // ZEL_usr is unknown and yet leads to ZEL_USER. A bare ZEL_ and an entry with no '=' are
    // reported too.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"ZEL_SEVRER", "ZEL_SERVER"},
        {"ZEL_PASWORD", "ZEL_PASSWORD"},
        {"ZEL_TRACEFILE", "ZEL_TRACE_FILE"},
        {"ZEL_MESSAGE_DIR", "ZEL_MESSAGES_DIR"},
        {"ZEL_usr", "ZEL_USER"},
        {"ZEL_", "ZEL_USER"},
        {"ZEL_PLUGINDIR", "ZEL_PLUGIN_DIR"}};
    // The loop below indexes unknown by the size of expected, so a difference in size has to end
    // the test here.
    ASSERT_EQ(unknown.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(unknown[i].name, expected[i].first);
        EXPECT_EQ(unknown[i].nearest, expected[i].second) << unknown[i].name;
    }
    // The value is never part of what is said.
    const std::string line = zelcli::describeUnknown(unknown);
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(zelcli::describeUnknown({{"ZEL_SEVRER", "ZEL_SERVER"}}),
              "ZEL_SEVRER (did you mean ZEL_SERVER?) is not a setting of zelcli");
    EXPECT_EQ(zelcli::describeUnknown({}), "");
}

TEST(Settings, LongOrControlNamesAreShownShortAndHarmless) {
    // The name has 100008 characters: the prefix, a four-character terminal sequence and the run
    // of A.
    const std::string name = "ZEL_\x1b[2J" + std::string(100000, 'A');
    const std::vector<zelcli::UnknownSetting> unknown = zelcli::unknownSettings({name + "=1"});
    ASSERT_EQ(unknown.size(), 1u);
    const std::string line = zelcli::describeUnknown(unknown);
    EXPECT_LT(line.size(), 200u);
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
}

TEST(EditDistance, CountsEditsAndSwapsIgnoringCase) {
    EXPECT_EQ(zelcli::editDistance("", ""), 0u);
    EXPECT_EQ(zelcli::editDistance("abc", ""), 3u);
    EXPECT_EQ(zelcli::editDistance("SEVRER", "SERVER"), 1u);  // one swap
    EXPECT_EQ(zelcli::editDistance("--forc", "--force"), 1u);
    EXPECT_EQ(zelcli::editDistance("--Force", "--force"), 0u);
    EXPECT_EQ(zelcli::editDistance("kitten", "sitting"), 3u);
    // With no words to choose from, the answer is an empty string.
    EXPECT_EQ(zelcli::nearestWord("x", {}), "");
}

// The README's settings: every ZEL_ name it gives is a known setting, and
// every known setting is there.
TEST(Settings, ReadmeListsEveryKnownSettingAndNoOther) {
    std::ifstream in(std::string(ZEL_SOURCE_DIR) + "/README.md");
    std::stringstream text;
    text << in.rdbuf();
    const std::string readme = text.str();
    const size_t start = readme.find("\n## Settings");
    // An unreadable README leaves the text empty, so it fails here as well.
    ASSERT_NE(start, std::string::npos);
    // The search starts one past the heading's own line break; from start itself it would find the
    // same heading again.
    const size_t end = readme.find("\n## ", start + 1);
    const std::string section = readme.substr(start, end == std::string::npos ? end : end - start);
    std::set<std::string> listed;
    const std::regex name("`(ZEL_[A-Z_]+)`");
    for (auto it = std::sregex_iterator(section.begin(), section.end(), name);
         it != std::sregex_iterator(); ++it) {
        // Group 1 is the name without its backticks, and a name given several times counts once.
        listed.insert((*it)[1]);
    }
    const std::vector<std::string> &known = zelcli::knownSettings();
    EXPECT_EQ(listed, std::set<std::string>(known.begin(), known.end()));
}

}  // namespace
