// The buffer form of the key a run leaves: KEY@S[@N@P1[@P2]].
#include <gtest/gtest.h>

#include "key_grammar.h"

namespace {

using zelhost::parseBufferKey;

TEST(KeyGrammar, WellFormedKeys) {
    struct Case {
        const char *text;
        const char *key;
        std::vector<std::string> params;
    };
    const Case cases[] = {
        {"010E@S", "010E", {}},
        {"022E@S@1@x", "022E", {"x"}},
        {"019E@S@2@a@b", "019E", {"a", "b"}},
        {"004E@S@2@n@HP", "004E", {"n", "HP"}},
        {"099E@S@1@web01:LZ", "099E", {"web01:LZ"}},
        // Only the first parameter (a server's text) can hold '@'.
        {"021E@S@2@agent@os@node9", "021E", {"agent@os", "node9"}},
        {"022E@S@1@a@b", "022E", {"a@b"}},
        {"022E@S@1@", "022E", {""}},
        {"006I@S", "006I", {}},
        {"023W@S@2@WQ@UNIX", "023W", {"WQ", "UNIX"}},
    };
    for (const Case &c : cases) {
        zelhost::BufferKey parsed = parseBufferKey(c.text);
        EXPECT_TRUE(parsed.wellFormed) << c.text;
        EXPECT_EQ(parsed.key, c.key) << c.text;
        EXPECT_EQ(parsed.params, c.params) << c.text;
    }
}

TEST(KeyGrammar, MalformedTextsAreNotTakenForKeys) {
    const char *const cases[] = {
        "",           "010E",       "010E@",        "010E@X",   "10E@S",
        "010X@S",     "01AE@S",     "010E@S@",      "010E@S@1", "010E@S@x@a",
        "010E@S@0@a", "019E@S@2@a", "019E@S@3@a@b", "010E@SS",  "SELECT NODE FROM VXSRV.INODESTS",
        "010E@S@1x",
    };
    for (const char *text : cases) {
        EXPECT_FALSE(parseBufferKey(text).wellFormed) << text;
    }
}

}  // namespace
