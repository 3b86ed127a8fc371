// The check a statement passes before it goes into the envelope unchanged.
#include <gtest/gtest.h>

#include "statement_check.h"

namespace {

// A table of statements is put through statementIsSendable, which must accept or refuse each one
// and give a reason exactly when it refuses. The text is expected to be escaped for XML already,
// so the check looks for raw markup, broken references, control characters and malformed UTF-8 and
// changes nothing.
TEST(StatementCheck, SendableAndRefusedStatements) {
    struct Case {
        // A std::string, not a C string, so that the last case can hold a NUL. Its length is given
        // as 22: 20 characters up to the opening quote, the NUL and the closing quote.
        std::string text;
        bool sendable;
    };
    // A reference must be complete and name an allowed character: &#38; passes, while &#0; and
    // &#x110000;, one past Unicode's last code point, do not. A raw > passes by itself but not as
    // the end of ]]>.
    const Case cases[] = {
        {"SELECT NODE FROM VXSRV.INODESTS WHERE NODE = 'web01:LZ'", true},
        {"SELECT X WHERE A = 'a&amp;b' AND B = '&lt;&gt;&quot;&apos;'", true},
        {"SELECT X WHERE A = '&#38;&#x26;&#X26;'", false},  // &#X is not a reference
        {"SELECT X WHERE A = '&#38;&#x26;'", true},
        {"SELECT X WHERE A > 1", true},
        {"SELECT X WHERE\tA = 1", false},
        {"SELECT X WHERE A = 'x\ry'", false},  // the server would read a line feed
        {"SELECT X WHERE A = 'x\ny'", false},
        {"SELECT X WHERE A = '&#13;'", false},
        {"SELECT X WHERE A = 'caf\xc3\xa9'", true},
        {"", false},
        {"SELECT X WHERE A < 1", false},
        {"SELECT X WHERE A = 'a&b'", false},
        {"SELECT X WHERE A = '&amp'", false},
        {"SELECT X WHERE A = '&lt'", false},
        {"SELECT X WHERE A = '&#;'", false},
        {"SELECT X WHERE A = '&#0;'", false},
        {"SELECT X WHERE A = '&#1;'", false},
        {"SELECT X WHERE A = '&#x110000;'", false},
        {"SELECT X WHERE A = '&#99999999999;'", false},
        {"SELECT X WHERE A = '&nbsp;'", false},
        {"SELECT X WHERE A = ']]>'", false},
        {"SELECT X WHERE A = '\x01'", false},
        {"SELECT X WHERE A = '\x1b[31m'", false},
        {"SELECT X WHERE A = '\x7f'", false},
        {"SELECT X WHERE A = '\xc2\x85'", false},      // a C1 control
        {"SELECT X WHERE A = '\xff'", false},          // not UTF-8
        {"SELECT X WHERE A = '\xc0\xaf'", false},      // overlong form
        {"SELECT X WHERE A = '\xed\xa0\x80'", false},  // a surrogate
        {"SELECT X WHERE A = '\xe2\x82'", false},      // cut sequence
        {std::string("SELECT X WHERE A = '\0'", 22), false},
    };
    for (const Case &c : cases) {
        // Fresh for each case, so a reason left from an earlier refusal cannot hide a missing one.
        std::string why;
        EXPECT_EQ(zelhost::statementIsSendable(c.text, &why), c.sendable) << c.text;
        EXPECT_EQ(why.empty(), c.sendable) << c.text;
    }
}

}  // namespace
