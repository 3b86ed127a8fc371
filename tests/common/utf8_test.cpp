// The one UTF-8 decoder: well-formed sequences of each length decode to their
// code point; every malformed form is refused where it starts.
#include <gtest/gtest.h>

#include <string>

#include "utf8.h"

namespace {

TEST(Utf8Decode, SequencesAndTheirCodePoints) {
    struct Case {
        std::string text;
        size_t at;
        size_t length;  // 0: no well-formed sequence starts there
        uint32_t code;
    };
    const Case cases[] = {
        {"A", 0, 1, 0x41},
        {std::string("\0", 1), 0, 1, 0},
        {"\xc3\xa9", 0, 2, 0xe9},
        {"\xe2\x82\xac", 0, 3, 0x20ac},
        {"\xf0\x9f\x98\x80", 0, 4, 0x1f600},
        {"\xf4\x8f\xbf\xbf", 0, 4, 0x10ffff},
        {"x\xc3\xa9", 1, 2, 0xe9},
        {"\x80", 0, 0, 0},                  // stray continuation byte
        {"\xff", 0, 0, 0},                  // cannot start a sequence
        {"\xf8\x88\x80\x80\x80", 0, 0, 0},  // five-byte form
        {"\xc3", 0, 0, 0},                  // cut at the end
        {"\xe2\x82", 0, 0, 0},              // cut at the end
        {"\xc3(", 0, 0, 0},                 // no continuation byte
        {"\xc0\xaf", 0, 0, 0},              // over-long '/'
        {"\xe0\x80\xaf", 0, 0, 0},          // over-long '/'
        {"\xf0\x82\x82\xac", 0, 0, 0},      // over-long euro sign
        {"\xed\xa0\x80", 0, 0, 0},          // surrogate U+D800
        {"\xf4\x90\x80\x80", 0, 0, 0},      // beyond U+10FFFF
    };
    for (const Case &c : cases) {
        uint32_t code = 0xdeadbeef;
        EXPECT_EQ(zelcommon::decodeUtf8(c.text, c.at, &code), c.length) << c.text;
        if (c.length != 0) {
            EXPECT_EQ(code, c.code) << c.text;
        }
    }
}

TEST(Utf8Decode, NeverReadsPastTheGivenSize) {
    // The buffer holds a whole sequence, but the size given ends inside it.
    const char text[] = "\xe2\x82\xac";
    uint32_t code = 0;
    EXPECT_EQ(zelcommon::decodeUtf8(text, 2, 0, &code), 0u);
    EXPECT_EQ(zelcommon::decodeUtf8(text, 3, 0, &code), 3u);
    EXPECT_EQ(zelcommon::decodeUtf8(text, 3, 3, &code), 0u);
}

}  // namespace
