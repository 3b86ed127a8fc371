// The login path of the HTTP front in process: what is remembered, what is
// verified again, how failed logins are slowed without holding a thread, and
// the bounds on logins being checked. Clocks are the tests' own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "front/login_cache.h"
#include "front/login_gate.h"
#include "front/login_throttle.h"
#include "manual_clock.h"

namespace zelsim_test {
namespace {

using namespace std::chrono_literals;
using zelsim::LoginOutcome;

// The tests' clock, moved by hand, as the login cache and throttle read it.
class FakeClock : public ManualClock {
  public:
    std::function<zelsim::LoginCache::Clock::time_point()> source() {
        return [this] { return now(); };
    }
};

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
    FakeClock clock;
    zelsim::LoginCache shortLived(16, 50ms, clock.source());
    shortLived.remember("operator", "secret");
    clock.advance(49ms);
    EXPECT_TRUE(shortLived.remembers("operator", "secret"));
    clock.advance(1ms);
    EXPECT_FALSE(shortLived.remembers("operator", "secret"));

    zelsim::LoginCache small(3, 1h, clock.source());
    for (const char *user : {"u1", "u2", "u3", "u4", "u5"}) {
        small.remember(user, "pw");
        clock.advance(1s);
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

TEST(LoginThrottle, SlowsAUserFromAnAddressAfterFailuresUntilASuccessOrAQuietSpell) {
    FakeClock clock;
    zelsim::ThrottleRules rules;
    rules.firstDelay = 100ms;
    rules.maxDelay = 400ms;
    rules.forgetAfter = 1h;
    rules.maxEntries = 2;
    zelsim::LoginThrottle throttle(rules, clock.source());
    EXPECT_EQ(throttle.waitFor("operator", "10.0.0.1"), 0ms);
    throttle.failed("operator", "10.0.0.1");
    EXPECT_EQ(throttle.waitFor("operator", "10.0.0.1"), 0ms);  // one mistake is free
    for (const auto delay : {100ms, 200ms, 400ms, 400ms}) {
        throttle.failed("operator", "10.0.0.1");
        EXPECT_EQ(throttle.waitFor("operator", "10.0.0.1"), delay);
        clock.advance(delay - 1ms);
        EXPECT_EQ(throttle.waitFor("operator", "10.0.0.1"), 1ms);
        clock.advance(1ms);
        EXPECT_EQ(throttle.waitFor("operator", "10.0.0.1"), 0ms);
    }
    // Another user from that address, and that user from elsewhere, are not
    // slowed; the address is known to have failed.
    EXPECT_EQ(throttle.waitFor("viewer", "10.0.0.1"), 0ms);
    EXPECT_EQ(throttle.waitFor("operator", "10.0.0.2"), 0ms);
    EXPECT_TRUE(throttle.failedLately("10.0.0.1"));
    EXPECT_FALSE(throttle.failedLately("10.0.0.2"));

    // A success clears the count: the next failure is free again.
    throttle.failed("operator", "10.0.0.1");
    EXPECT_GT(throttle.waitFor("operator", "10.0.0.1"), 0ms);
    throttle.succeeded("operator", "10.0.0.1");
    EXPECT_EQ(throttle.waitFor("operator", "10.0.0.1"), 0ms);
    throttle.failed("operator", "10.0.0.1");
    EXPECT_EQ(throttle.waitFor("operator", "10.0.0.1"), 0ms);

    // The table is bounded: a full table forgets the entry that failed
    // longest ago.
    for (const char *user : {"u2", "u2", "u3", "u3"}) {
        clock.advance(1ms);
        throttle.failed(user, "10.0.0.1");
    }
    throttle.failed("operator", "10.0.0.1");
    EXPECT_EQ(throttle.waitFor("operator", "10.0.0.1"), 0ms);
    EXPECT_EQ(throttle.waitFor("u3", "10.0.0.1"), 100ms);

    rules.forgetAfter = 1s;
    zelsim::LoginThrottle forgetful(rules, clock.source());
    for (int i = 0; i < 4; ++i) {
        forgetful.failed("operator", "10.0.0.1");
    }
    EXPECT_GT(forgetful.waitFor("operator", "10.0.0.1"), 0ms);
    clock.advance(1s);
    EXPECT_EQ(forgetful.waitFor("operator", "10.0.0.1"), 0ms);
    EXPECT_FALSE(forgetful.failedLately("10.0.0.1"));
}

// An engine that knows one login, counts how often it was asked, and, when
// told to, holds each check until the test lets it go.
class TestEngine : public zelsim::Engine {
  public:
    bool authenticate(const std::string &user, const std::string &password) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++asked_;
        ++inside_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !holding_; });
        --inside_;
        return user == "operator" && password == "secret";
    }
    std::string firstUser() const override { return "operator"; }
    zelsim::SoapReply handle(const std::string &, const std::string &) override { return {}; }

    int asked() {
        std::lock_guard<std::mutex> lock(mutex_);
        return asked_;
    }
    void hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = true;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    // Waits until this many checks are being held.
    void awaitInside(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return inside_ == count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    int asked_ = 0;
    int inside_ = 0;
};

TEST(LoginGate, VerifiesACorrectLoginOnceAndAWrongOneEveryTime) {
    FakeClock clock;
    TestEngine engine;
    zelsim::LoginGate gate(engine, zelsim::LoginGateRules(), clock.source());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(gate.check("operator", "secret", "127.0.0.1").outcome, LoginOutcome::Accepted);
    }
    EXPECT_EQ(engine.asked(), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(gate.check("operator", "wrong", "127.0.0.2").outcome, LoginOutcome::Refused);
        EXPECT_EQ(gate.check("intruder", "secret", "127.0.0.2").outcome, LoginOutcome::Refused);
        clock.advance(1min);  // past any delay
    }
    EXPECT_EQ(engine.asked(), 7);
    // The remembered login still passes, unslowed, from a client that failed.
    EXPECT_EQ(gate.check("operator", "secret", "127.0.0.2").outcome, LoginOutcome::Accepted);
    EXPECT_EQ(engine.asked(), 7);
}

TEST(LoginGate, AnEarlyLoginIsToldToWaitAtOnceAndAVerifiedOneClearsTheCount) {
    FakeClock clock;
    TestEngine engine;
    zelsim::LoginGateRules rules;
    rules.cacheEntries = 0;  // every login is checked
    rules.throttle.firstDelay = 1500ms;
    zelsim::LoginGate gate(engine, rules, clock.source());
    EXPECT_EQ(gate.check("operator", "wrong", "127.0.0.1").outcome, LoginOutcome::Refused);
    EXPECT_EQ(gate.check("operator", "wrong", "127.0.0.1").outcome, LoginOutcome::Refused);
    // Early: not checked, told to come back in whole seconds (1.5 s: 2).
    const zelsim::LoginVerdict early = gate.check("operator", "secret", "127.0.0.1");
    EXPECT_EQ(early.outcome, LoginOutcome::Throttled);
    EXPECT_EQ(early.retryAfter, 2s);
    EXPECT_EQ(engine.asked(), 2);
    // Elsewhere the user is not slowed.
    EXPECT_EQ(gate.check("operator", "secret", "127.0.0.9").outcome, LoginOutcome::Accepted);
    clock.advance(1500ms);
    EXPECT_EQ(gate.check("operator", "secret", "127.0.0.1").outcome, LoginOutcome::Accepted);
    // Cleared: a mistake right after is checked, and the one after it too.
    EXPECT_EQ(gate.check("operator", "wrong", "127.0.0.1").outcome, LoginOutcome::Refused);
    EXPECT_EQ(gate.check("operator", "secret", "127.0.0.1").outcome, LoginOutcome::Accepted);
    EXPECT_EQ(engine.asked(), 6);
}

// Runs a login on a thread of its own; its verdict once joined.
class LoginOnThread {
  public:
    LoginOnThread(zelsim::LoginGate &gate, std::string user, std::string password,
                  std::string address)
        : thread_([=, &gate] { verdict_ = gate.check(user, password, address); }) {}
    zelsim::LoginVerdict verdict() {
        thread_.join();
        return verdict_;
    }

  private:
    zelsim::LoginVerdict verdict_;
    std::thread thread_;
};

TEST(LoginGate, ParallelLoginsOfOneUserFromOneAddressAreOneGuess) {
    TestEngine engine;
    zelsim::LoginGate gate(engine);
    engine.hold();
    LoginOnThread first(gate, "operator", "guess1", "127.0.0.1");
    engine.awaitInside(1);
    // The same guess on other connections waits for that check's outcome;
    // another guess meanwhile is not checked.
    LoginOnThread same(gate, "operator", "guess1", "127.0.0.1");
    while (gate.waitingForTheSameLogin() == 0) {
        std::this_thread::yield();
    }
    const zelsim::LoginVerdict other = gate.check("operator", "guess2", "127.0.0.1");
    EXPECT_EQ(other.outcome, LoginOutcome::Throttled);
    EXPECT_EQ(other.retryAfter, 1s);
    engine.release();
    EXPECT_EQ(first.verdict().outcome, LoginOutcome::Refused);
    EXPECT_EQ(same.verdict().outcome, LoginOutcome::Refused);
    EXPECT_EQ(engine.asked(), 1);
}

TEST(LoginGate, LoginsBeingCheckedAreBoundedPerAddressAndInAllButRememberedOnesPass) {
    TestEngine engine;
    zelsim::LoginGateRules rules;
    rules.checksPerAddress = 2;
    rules.checksInAll = 3;
    zelsim::LoginGate gate(engine, rules);
    ASSERT_EQ(gate.check("operator", "secret", "10.0.0.9").outcome, LoginOutcome::Accepted);
    engine.hold();
    std::vector<std::unique_ptr<LoginOnThread>> checking;
    checking.push_back(std::make_unique<LoginOnThread>(gate, "u1", "pw", "10.0.0.1"));
    checking.push_back(std::make_unique<LoginOnThread>(gate, "u2", "pw", "10.0.0.1"));
    engine.awaitInside(2);
    EXPECT_EQ(gate.check("u3", "pw", "10.0.0.1").outcome, LoginOutcome::Throttled);
    checking.push_back(std::make_unique<LoginOnThread>(gate, "u4", "pw", "10.0.0.2"));
    engine.awaitInside(3);
    const zelsim::LoginVerdict busy = gate.check("u5", "pw", "10.0.0.3");
    EXPECT_EQ(busy.outcome, LoginOutcome::Busy);
    EXPECT_EQ(busy.retryAfter, 1s);
    // A remembered login needs no check, whatever the others do.
    EXPECT_EQ(gate.check("operator", "secret", "10.0.0.1").outcome, LoginOutcome::Accepted);
    engine.release();
    for (auto &login : checking) {
        EXPECT_EQ(login->verdict().outcome, LoginOutcome::Refused);
    }
    // Their places are free again.
    EXPECT_EQ(gate.check("u3", "pw", "10.0.0.1").outcome, LoginOutcome::Refused);
    EXPECT_EQ(gate.check("u5", "pw", "10.0.0.3").outcome, LoginOutcome::Refused);
    EXPECT_EQ(engine.asked(), 6);
}

TEST(LoginGate, PlacesAreKeptForAddressesWithoutFailedLogins) {
    TestEngine engine;
    zelsim::LoginGateRules rules;
    rules.checksInAll = 3;
    rules.checksKeptForCleanAddresses = 1;
    zelsim::LoginGate gate(engine, rules);
    for (const char *address : {"10.0.0.5", "10.0.0.6"}) {
        ASSERT_EQ(gate.check("u0", "wrong", address).outcome, LoginOutcome::Refused);
    }
    engine.hold();
    std::vector<std::unique_ptr<LoginOnThread>> checking;
    checking.push_back(std::make_unique<LoginOnThread>(gate, "u1", "pw", "10.0.0.5"));
    checking.push_back(std::make_unique<LoginOnThread>(gate, "u2", "pw", "10.0.0.5"));
    engine.awaitInside(2);
    // The last place is not for an address that failed lately ...
    EXPECT_EQ(gate.check("u3", "pw", "10.0.0.6").outcome, LoginOutcome::Busy);
    // ... but for one that did not.
    checking.push_back(std::make_unique<LoginOnThread>(gate, "operator", "secret", "10.0.0.7"));
    engine.awaitInside(3);
    engine.release();
    const LoginOutcome expected[] = {LoginOutcome::Refused, LoginOutcome::Refused,
                                     LoginOutcome::Accepted};
    for (size_t i = 0; i < checking.size(); ++i) {
        EXPECT_EQ(checking[i]->verdict().outcome, expected[i]) << i;
    }
}

}  // namespace
}  // namespace zelsim_test
