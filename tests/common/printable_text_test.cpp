// Outside text made fit to show: what counts as unprintable, and each form in
// which it is written instead.
#include <gtest/gtest.h>

#include <string>

#include "printable_text.h"

namespace {

using zelcommon::PrintableForm;
using zelcommon::printableText;
using zelcommon::Unshown;

// Passes text through printableText under several settings and compares the result byte for byte.
// Without a form, unprintable characters and broken bytes become question marks. A PrintableForm
// can instead ask for escapes, name further characters to escape, or limit the length.
struct Case {
    std::string text;
    std::string shown;
};

TEST(PrintableText, QuestionMarksStandForWhatCouldDriveATerminal) {
    // Some literals are split in two because a hex escape takes in every hex digit after it:
    // "\x7fb" would be read as one escape.
    const Case cases[] = {
        {"plain text", "plain text"},
        {"a\x1b[31mb", "a?[31mb"},
        {"a\x7f"
         "b",
         "a?b"},
        {"a\xc2\x9b"
         "31mb",
         "a?31mb"},  // CSI as a C1 control: one character, one '?'
        {"caf\xc3\xa9 \xc2\xa0", "caf\xc3\xa9 \xc2\xa0"},  // other UTF-8 stays
        {"tab\tand\nline\r", "tab?and?line?"},
        {std::string("nul\0byte", 8), "nul?byte"},
        {"bidi \xe2\x80\xae"
         "txt",
         "bidi ?txt"},                        // right-to-left override
        {"line\xe2\x80\xa8sep", "line?sep"},  // line separator
        {"non\xef\xbf\xbf", "non?"},          // noncharacter U+FFFF
        {"broken \xff\xfe.", "broken ??."},   // one '?' per broken byte
        {"cut \xe2\x82", "cut ??"},           // a cut sequence, byte by byte
        {"over\xc0\xaflong", "over??long"},   // an over-long '/'
    };
    for (const Case &c : cases) {
        EXPECT_EQ(printableText(c.text), c.shown) << c.text;
    }
}

TEST(PrintableText, HexAndCEscapesWriteEveryByte) {
    PrintableForm hex;
    hex.unshown = Unshown::HexBytes;
    // The backslash has to be escaped too, or a literal \x1b in the text would look the same as an
    // escaped byte. The C form below leaves the quote out, so quotes stay as they are there.
    hex.alsoUnshown = "\\\"";
    PrintableForm c;
    c.unshown = Unshown::CEscapes;
    c.alsoUnshown = "\\";
    const struct {
        std::string text;
        std::string hex;
        std::string c;
    } cases[] = {
        {"plain", "plain", "plain"},
        {"say \"hi\"", "say \\x22hi\\x22", "say \"hi\""},
        {"back\\slash", "back\\x5cslash", "back\\\\slash"},
        {"tab\tnew\nline", "tab\\x09new\\x0aline", "tab\\tnew\\nline"},
        {"esc\x1b", "esc\\x1b", "esc\\x1b"},
        {"c1\xc2\x9b", "c1\\xc2\\x9b", "c1\\xc2\\x9b"},
        {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"bad\xff", "bad\\xff", "bad\\xff"},
    };
    for (const auto &one : cases) {
        EXPECT_EQ(printableText(one.text, hex), one.hex) << one.text;
        EXPECT_EQ(printableText(one.text, c), one.c) << one.text;
    }
}

TEST(PrintableText, CutAfterTheGivenNumberOfCharacters) {
    PrintableForm cut;
    cut.maxCharacters = 4;
    const Case cases[] = {
        {"", ""},
        {"abcd", "abcd"},
        {"abcde", "abcd..."},
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9..."},
        {"\x1b\x1b\x1b\x1b\x1b", "????..."},
    };
    for (const Case &c : cases) {
        // The limit counts characters, not bytes, and the dots come on top of it: five two-byte
        // letters are cut to four, or 8 bytes, plus "...", while "abcd" fits exactly and gets
        // none.
        EXPECT_EQ(printableText(c.text, cut), c.shown) << c.text;
    }
}

}  // namespace
