// Command-line words: "--name=VALUE" and plainly written numbers.
#include <gtest/gtest.h>

#include <string>

#include "option_words.h"

namespace {

// Feeds words to splitOptionWord, parseNumberWord and parseWholeWord and compares the results with
// expected ones. The splitter returns its parts in a struct, while the two parsers return whether
// they read the text and write the number through a pointer. The tests therefore check the target
// of that pointer after refusals as well, because a caller's earlier value has to survive them.
TEST(OptionWords, SplitAtTheFirstEquals) {
    const struct {
        const char *word;
        const char *name;
        const char *value;
        // Tells "--db=" from "--db", which give the same name and the same empty value.
        bool hasValue;
    } cases[] = {
        {"--db=state.sqlite", "--db", "state.sqlite", true},
        {"--db=", "--db", "", true},
        {"--trace=a=b", "--trace", "a=b", true},
        {"--db", "--db", "", false},
        {"-x=1", "-x=1", "", false},
        {"name=value", "name=value", "", false},
        {"", "", "", false},
    };
    for (const auto &c : cases) {
        const zelcommon::OptionWord split = zelcommon::splitOptionWord(c.word);
        EXPECT_EQ(split.name, c.name) << c.word;
        EXPECT_EQ(split.value, c.value) << c.word;
        EXPECT_EQ(split.hasValue, c.hasValue) << c.word;
    }
}

TEST(OptionWords, NumbersWrittenPlainlyWithinTheirBounds) {
    const struct {
        const char *text;
        // Passed on as the parser's permission for a decimal point: without it "2.5" is refused
        // although it lies within the bounds, while "25" is still read.
        bool fraction;
        bool read;
        double value;
    } cases[] = {
        {"3", true, true, 3},
        {"0.25", true, true, 0.25},
        {".5", true, true, 0.5},
        {"3.", true, true, 3},
        {"3600", true, true, 3600},
        {"0.01", true, true, 0.01},
        {"0.001", true, false, 0},   // below the bound
        {"3600.5", true, false, 0},  // above it
        {"1.2.3", true, false, 0},
        {".", true, false, 0},
        {"", true, false, 0},
        {" 1", true, false, 0},
        {"1 ", true, false, 0},
        {"+1", true, false, 0},
        {"-1", true, false, 0},
        {"1e2", true, false, 0},
        {"0x10", true, false, 0},
        {"inf", true, false, 0},
        {"nan", true, false, 0},
        {"1,5", true, false, 0},
        {"00000000000000001", true, false, 0},  // longer than 16 characters
        {"2.5", false, false, 0},               // no fraction asked for
        {"25", false, true, 25},
    };
    for (const auto &c : cases) {
        // Lies outside 0.01 to 3600, so a value left untouched can't pass for one that was read.
        double value = -1;
        EXPECT_EQ(zelcommon::parseNumberWord(c.text, 0.01, 3600, c.fraction, &value), c.read)
            << c.text;
        if (c.read) {
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        } else {
            EXPECT_EQ(value, -1) << c.text;
        }
    }
}

TEST(OptionWords, WholeNumbers) {
    long value = -1;
    EXPECT_TRUE(zelcommon::parseWholeWord("0", 0, 65536, &value));
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(zelcommon::parseWholeWord("65536", 0, 65536, &value));
    EXPECT_EQ(value, 65536);
    EXPECT_FALSE(zelcommon::parseWholeWord("65537", 0, 65536, &value));
    EXPECT_FALSE(zelcommon::parseWholeWord("1.0", 0, 65536, &value));
    EXPECT_FALSE(zelcommon::parseWholeWord("9999999999999999", 1, 4096, &value));
    // Still the number from the last successful call, so none of the three refusals wrote to it.
    EXPECT_EQ(value, 65536);
}

}  // namespace
