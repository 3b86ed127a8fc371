// The shipped catalogues: every key the plug-in shows or leaves has its text,
// with the right parameters, and the deployment component's file is usable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "catalogue.h"

namespace {

// A file that cannot be opened gives an empty string, not an error, so callers have to check what
// they got.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

zelhost::Catalogue shipped(const std::string &name) {
    const std::string path = std::string(ZEL_SOURCE_DIR) + "/messages/" + name;
    // A function that returns a value cannot use ASSERT_, so a missing file is noted here and
    // parsing goes on with empty text. The callers' own ASSERT on readable then ends the test.
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    return zelhost::parseCatalogue(readFile(path));
}

// The placeholders {n} a text uses.
std::set<int> placeholders(const std::string &text) {
    // A set, so a text that uses {1} twice still compares equal to one that uses it once.
    std::set<int> used;
    static const std::regex placeholder("\\{([0-9])\\}");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder);
         it != std::sregex_iterator(); ++it) {
        used.insert(std::stoi((*it)[1].str()));
    }
    return used;
}

// For 3 this gives {1, 2, 3}, so a text with {1} and {3} but no {2} fails the comparison. For 0
// the set is empty and matches a text without placeholders.
std::set<int> oneTo(int count) {
    std::set<int> numbers;
    for (int i = 1; i <= count; ++i) {
        numbers.insert(i);
    }
    return numbers;
}

TEST(ShippedCatalogues, EveryKeyThePlugInUsesHasAText) {
    zelhost::Catalogue catalogue = shipped("tevrestartagentErr.xml");
    ASSERT_TRUE(catalogue.readable) << catalogue.problem;
    const std::string sources = std::string(ZEL_SOURCE_DIR) + "/zel/cli";
    ASSERT_TRUE(std::filesystem::is_directory(sources)) << sources;
    static const std::regex keyLiteral("\"([0-9]{3}[EIW])(@[^\"]*)?\"");
    std::set<std::string> used;
    // The iterator does not go into subfolders: keys are collected from the .cpp files directly in
    // this folder.
    for (const auto &entry : std::filesystem::directory_iterator(sources)) {
        if (entry.path().extension() != ".cpp") {
            continue;
        }
        const std::string text = readFile(entry.path().string());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), keyLiteral);
             it != std::sregex_iterator(); ++it) {
            used.insert((*it)[1].str());
        }
    }
    // Without this, a changed folder layout or key format would leave the set empty and the loop
    // below would pass without checking anything.
    EXPECT_FALSE(used.empty()) << "no message keys found in " << sources;
    for (const std::string &key : used) {
        EXPECT_TRUE(catalogue.messages.count(key) == 1)
            << key << " has no <message key=\"" << key << "\"> in tevrestartagentErr.xml";
    }
    // The operator adds an empty entry when HP is absent, so a missing hint and an empty one both
    // fail here. It also is why the catalogue is not const.
    EXPECT_FALSE(catalogue.hints["HP"].empty());
}

TEST(ShippedCatalogues, EachTextPlacesExactlyItsParameters) {
    zelhost::Catalogue catalogue = shipped("tevrestartagentErr.xml");
    ASSERT_TRUE(catalogue.readable) << catalogue.problem;
    // The number of parameters expected for each key. A text that gains or loses a placeholder
    // needs its number changed here too.
    const std::map<std::string, int> counts = {
        {"001E", 0}, {"002E", 0}, {"004E", 2}, {"005E", 2}, {"006I", 2}, {"007I", 1}, {"008I", 3},
        {"009E", 1}, {"010E", 0}, {"013E", 2}, {"014I", 2}, {"015I", 1}, {"016E", 1}, {"017E", 2},
        {"018I", 1}, {"019E", 2}, {"020I", 1}, {"021E", 2}, {"022E", 1}, {"023W", 2}, {"024E", 1},
        {"025E", 2}, {"026E", 2}, {"027W", 1}, {"099E", 0},
    };
    for (const auto &[key, count] : counts) {
        // The count takes part in the look-up because a key may have a variant for it: 099E is
        // fetched with 0 here and with 1 below.
        const std::string *text = catalogue.text(key, static_cast<size_t>(count));
        ASSERT_NE(text, nullptr) << key;
        EXPECT_EQ(placeholders(*text), oneTo(count)) << key << ": " << *text;
    }
    // 099E also ends a run with one parameter, the managed system.
    EXPECT_EQ(placeholders(*catalogue.text("099E", 1)), oneTo(1));
    // Prompts end in a blank so that the answer does not stick to the question.
    for (const char *prompt : {"006I", "018I", "020I"}) {
        EXPECT_EQ(catalogue.messages[prompt].back(), ' ') << prompt;
    }
}

TEST(ShippedCatalogues, StartAndStopWordTheirQuestionsAndFallBackForTheRest) {
    const zelhost::Catalogue restart = shipped("tevrestartagentErr.xml");
    ASSERT_TRUE(restart.readable) << restart.problem;
    // The shipped() helper builds its own path, but zelhost::catalogue() further down looks in
    // this folder, so it must be set before the merged catalogues are read.
    zelhost::setMessagesDir(std::string(ZEL_SOURCE_DIR) + "/messages");
    for (const char *command : {"start", "stop"}) {
        const std::string file = std::string("tev") + command + "agentErr.xml";
        SCOPED_TRACE(file);
        const zelhost::Catalogue own = shipped(file);
        ASSERT_TRUE(own.readable) << own.problem;
        EXPECT_EQ(own.fallback, "tevrestartagentErr.xml");
        // Only rewordings: each key it holds is one of restart's, with the same parameters.
        for (const auto &[key, text] : own.messages) {
            // An ASSERT, because the at() on the next line throws for a key that restart's
            // catalogue lacks.
            ASSERT_EQ(restart.messages.count(key), 1u) << key;
            EXPECT_EQ(placeholders(text), placeholders(restart.messages.at(key))) << key;
            EXPECT_EQ(text.find("restart"), std::string::npos) << key << ": " << text;
        }
        std::string operation = command;
        // Turns the first letter into a capital by its ASCII distance, start into Start; this
        // holds for the lower-case commands of the loop.
        operation[0] = static_cast<char>(operation[0] - 'a' + 'A');
        for (const char *question : {"006I", "018I"}) {
            ASSERT_EQ(own.messages.count(question), 1u) << question;
            // With position 0, rfind can match at the very beginning alone, so this is a test for
            // a prefix. The blank makes sure that the whole word is there.
            EXPECT_EQ(own.messages.at(question).rfind(operation + " ", 0), 0u) << question;
        }
        // With its fallback, every key of restart's has a text.
        auto merged = zelhost::catalogue(file);
        ASSERT_TRUE(merged->readable) << merged->problem;
        for (const auto &[key, text] : restart.messages) {
            // The question is whether a text exists at all, so no parameter count is tried;
            // placeholders were compared above.
            EXPECT_NE(merged->text(key, 0), nullptr) << key;
        }
        EXPECT_NE(merged->hints.at("HP").find(std::string(command) + "agent"), std::string::npos);
    }
    EXPECT_EQ(restart.messages.at("006I").rfind("Restart ", 0), 0u);
    EXPECT_EQ(restart.messages.at("018I").rfind("Restart ", 0), 0u);
    zelhost::setMessagesDir("");
}

TEST(ShippedCatalogues, HostCatalogueHoldsTheHostsKeys) {
    const zelhost::Catalogue host = shipped("zelcli.xml");
    ASSERT_TRUE(host.readable) << host.problem;
    const std::map<std::string, int> counts = {
        {"ZCL001I", 0}, {"ZCL002E", 0}, {"ZCL003E", 3}, {"ZCL004E", 3}, {"ZCL005E", 3},
        {"ZCL006E", 3}, {"ZCL040I", 7}, {"ZCL041I", 4}, {"ZCL043I", 7}, {"ZCL044I", 4}};
    for (const auto &[key, count] : counts) {
        ASSERT_EQ(host.messages.count(key), 1u) << key;
        EXPECT_EQ(placeholders(host.messages.at(key)), oneTo(count)) << key;
    }
}

TEST(ShippedCatalogues, DeploymentCatalogueIsWellFormed) {
    zelhost::Catalogue catalogue = shipped("zel_ctrl_msg.xml");
    ASSERT_TRUE(catalogue.readable) << catalogue.problem;
    EXPECT_FALSE(catalogue.messages.empty());
    for (const auto &[key, text] : catalogue.messages) {
        EXPECT_FALSE(key.empty());
        EXPECT_FALSE(text.empty()) << key;
        // No table of counts here: any placeholder from {1} to {5} passes, while {0} or {6} fails.
        for (int used : placeholders(text)) {
            EXPECT_TRUE(used >= 1 && used <= 5) << key << ": " << text;
        }
    }
}

}  // namespace
