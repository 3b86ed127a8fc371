// The login path of the HTTP front in process: what is remembered, what is
// verified again, and how failed logins are slowed.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "front/login_cache.h"
#include "front/login_gate.h"
#include "front/login_throttle.h"

namespace zelsim_test {
namespace {

using namespace std::chrono_literals;

TEST(LoginCache, RemembersOnlyTheLoginThatVerified) {
    zelsim::LoginCache cache(16, 1h);
    EXPECT_FALSE(cache.remembers("operator", "secret"));
    cache.remember("operator", "secret");
    EXPECT_TRUE(cache.remembers("operator", "secret"));
    // Not another password, not another user, not the same bytes split
    // differently into user and password.
    EXPECT_FALSE(cache.remembers("operator", "Secret"));
    EXPECT_FALSE(cache.remembers("operator", "secret2"));
    EXPECT_FALSE(cache.remembers("operator", ""));
    EXPECT_FALSE(cache.remembers("viewer", "secret"));
    EXPECT_FALSE(cache.remembers("operators", "ecret"));
    EXPECT_FALSE(cache.remembers("operato", "rsecret"));
    // A new password that verified takes the place of the old one.
    cache.remember("operator", "changed");
    EXPECT_TRUE(cache.remembers("operator", "changed"));
    EXPECT_FALSE(cache.remembers("operator", "secret"));
}

TEST(LoginCache, IsBoundedInTimeAndEntries) {
    zelsim::LoginCache shortLived(16, 50ms);
    shortLived.remember("operator", "secret");
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(shortLived.remembers("operator", "secret"));

    zelsim::LoginCache small(3, 1h);
    for (const char *user : {"u1", "u2", "u3", "u4", "u5"}) {
        small.remember(user, "pw");
    }
    int remembered = 0;
    for (const char *user : {"u1", "u2", "u3", "u4", "u5"}) {
        remembered += small.remembers(user, "pw") ? 1 : 0;
    }
    EXPECT_EQ(remembered, 3);
    EXPECT_TRUE(small.remembers("u5", "pw"));  // the newest stays

    zelsim::LoginCache none(0, 1h);
    none.remember("operator", "secret");
    EXPECT_FALSE(none.remembers("operator", "secret"));
}

TEST(LoginThrottle, SlowsAnAddressAfterRepeatedFailuresUpToACeiling) {
    zelsim::ThrottleRules rules;
    rules.firstDelay = 100ms;
    rules.maxDelay = 400ms;
    rules.forgetAfter = 1h;
    rules.maxAddresses = 2;
    zelsim::LoginThrottle throttle(rules);
    EXPECT_EQ(throttle.delayFor("10.0.0.1"), 0ms);
    throttle.failed("10.0.0.1");
    EXPECT_EQ(throttle.delayFor("10.0.0.1"), 0ms);  // one mistake is free
    const std::chrono::milliseconds expected[] = {100ms, 200ms, 400ms, 400ms, 400ms};
    for (const auto delay : expected) {
        throttle.failed("10.0.0.1");
        EXPECT_EQ(throttle.delayFor("10.0.0.1"), delay);
    }
    EXPECT_EQ(throttle.delayFor("10.0.0.2"), 0ms);  // other clients are not slowed

    // The table is bounded: a full table forgets the address that failed
    // longest ago.
    throttle.failed("10.0.0.2");
    throttle.failed("10.0.0.2");
    throttle.failed("10.0.0.3");
    throttle.failed("10.0.0.3");
    EXPECT_EQ(throttle.delayFor("10.0.0.1"), 0ms);
    EXPECT_EQ(throttle.delayFor("10.0.0.3"), 100ms);

    rules.forgetAfter = 1s;
    zelsim::LoginThrottle forgetful(rules);
    for (int i = 0; i < 4; ++i) {
        forgetful.failed("10.0.0.1");
    }
    EXPECT_GT(forgetful.delayFor("10.0.0.1"), 0ms);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(forgetful.delayFor("10.0.0.1"), 0ms);
}

// An engine that knows one login and counts how often it was asked.
class CountingEngine : public zelsim::Engine {
  public:
    bool authenticate(const std::string &user, const std::string &password) override {
        ++asked;
        return user == "operator" && password == "secret";
    }
    std::string firstUser() const override { return "operator"; }
    zelsim::SoapReply handle(const std::string &, const std::string &) override { return {}; }
    int asked = 0;
};

TEST(LoginGate, VerifiesACorrectLoginOnceAndAWrongOneEveryTime) {
    CountingEngine engine;
    zelsim::LoginGate gate(engine);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(gate.check("operator", "secret", "127.0.0.1"), zelsim::LoginOutcome::Accepted);
    }
    EXPECT_EQ(engine.asked, 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(gate.check("operator", "wrong", "127.0.0.2"), zelsim::LoginOutcome::Refused);
        EXPECT_EQ(gate.check("intruder", "secret", "127.0.0.2"), zelsim::LoginOutcome::Refused);
    }
    EXPECT_EQ(engine.asked, 7);
    // The remembered login still passes, and unslowed, from a client that failed.
    EXPECT_EQ(gate.check("operator", "secret", "127.0.0.2"), zelsim::LoginOutcome::Accepted);
    EXPECT_EQ(engine.asked, 7);
}

}  // namespace
}  // namespace zelsim_test
