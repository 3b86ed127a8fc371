// Loopback is decided on the parsed address: names that merely look like a
// loopback address are not loopback.
#include <gtest/gtest.h>

#include "loopback_address.h"

namespace {

TEST(LoopbackAddress, OnlyParsedLoopbackAddressesAndLocalhost) {
    const struct {
        const char *host;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.255.255.254", true},
        {"127.1.2.3", true},
        {"localhost", true},
        {"LocalHost", true},
        {"::1", true},
        {"[::1]", true},
        {"0:0:0:0:0:0:0:1", true},
        {"::ffff:127.0.0.1", true},
        {"[::ffff:127.0.0.5]", true},
        {"127.attacker.example", false},
        {"127.0.0.1.attacker.example", false},
        {"localhost.attacker.example", false},
        {"localhost.", false},
        {"128.0.0.1", false},
        {"10.0.0.1", false},
        {"0.0.0.0", false},
        {"::", false},
        {"::2", false},
        {"[::1", false},
        {"::ffff:10.0.0.1", false},
        {"hub.example", false},
        {"127.1", false},  // not a complete dotted address
        {"", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(zelcommon::isLoopbackAddress(c.host), c.loopback) << c.host;
    }
}

}  // namespace
