// Turns on the engine's connections go to the user served longest ago, and
// one user never holds every connection, so that one user's many requests do
// not hold another user's up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/fault_points.h"
#include "engine/request_turns.h"

namespace zelsim_test {
namespace {

using Clock = zelsim::RequestTurns::Clock;

// A turn taken with time to spare: the test fails when none comes.
zelsim::RequestTurns::Turn takeTurn(zelsim::RequestTurns &turns, const std::string &user) {
    auto turn = turns.take(user, Clock::now() + std::chrono::seconds(60));
    if (!turn) {
        throw std::runtime_error("no turn for " + user + " within 60 s");
    }
    return std::move(*turn);
}

TEST(RequestTurns, TheNextTurnGoesToTheUserServedLongestAgo) {
    zelsim::RequestTurns turns;
    std::mutex mutex;
    std::vector<std::string> order;
    auto first = std::make_unique<zelsim::RequestTurns::Turn>(takeTurn(turns, "a"));

    std::vector<std::thread> requests;
    // Each request waits before the next is sent, so that they arrive in order.
    for (const char *request : {"b1", "b2", "c1"}) {
        const size_t before = turns.waiting();
        requests.emplace_back([&, request] {
            zelsim::RequestTurns::Turn turn = takeTurn(turns, std::string(1, request[0]));
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(request);
        });
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (turns.waiting() == before && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(turns.waiting(), before + 1);
    }
    first.reset();
    for (std::thread &request : requests) {
        request.join();
    }
    // First come would be b1, b2, c1: c's only request would wait behind both of b's.
    EXPECT_EQ(order, (std::vector<std::string>{"b1", "c1", "b2"}));
    EXPECT_EQ(turns.waiting(), 0u);
}

// Waits (up to a generous bound) until turns has `count` requests waiting.
bool waitUntilWaiting(const zelsim::RequestTurns &turns, size_t count) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (turns.waiting() != count && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return turns.waiting() == count;
}

TEST(RequestTurns, OneUserLeavesAConnectionForOthers) {
    zelsim::RequestTurns turns(3);
    zelsim::RequestTurns::Turn a1 = takeTurn(turns, "a");
    zelsim::RequestTurns::Turn a2 = takeTurn(turns, "a");
    EXPECT_NE(a1.seat(), a2.seat());
    std::atomic<bool> a3Served{false};
    std::thread a3([&] {
        zelsim::RequestTurns::Turn turn = takeTurn(turns, "a");
        a3Served = true;
    });
    ASSERT_TRUE(waitUntilWaiting(turns, 1));
    // The third connection is free, but a holds all a user may.
    {
        zelsim::RequestTurns::Turn b = takeTurn(turns, "b");
        EXPECT_NE(b.seat(), a1.seat());
        EXPECT_NE(b.seat(), a2.seat());
        EXPECT_FALSE(a3Served);
    }
    EXPECT_FALSE(a3Served);
    { zelsim::RequestTurns::Turn ended = std::move(a1); }
    a3.join();
    EXPECT_TRUE(a3Served);
    EXPECT_EQ(turns.waiting(), 0u);
}

TEST(RequestTurns, ARequestWaitsNoLongerThanItsDeadline) {
    zelsim::RequestTurns turns(2);
    zelsim::RequestTurns::Turn a = takeTurn(turns, "a");
    zelsim::RequestTurns::Turn b = takeTurn(turns, "b");
    // Both seats held: the deadline ends the wait, and the waiter goes.
    EXPECT_FALSE(turns.take("c", Clock::now() + std::chrono::milliseconds(20)));
    EXPECT_EQ(turns.waiting(), 0u);
    EXPECT_EQ(turns.freeSeats(), 0u);
    // A deadline already passed still takes a seat that is free.
    { zelsim::RequestTurns::Turn ended = std::move(a); }
    auto late = turns.take("c", Clock::now() - std::chrono::seconds(1));
    ASSERT_TRUE(late);
    EXPECT_EQ(turns.freeSeats(), 0u);
}

zelsim::FaultPoint failingPoint;
void failAtFailingPoint(zelsim::FaultPoint point) {
    if (point == failingPoint) {
        throw std::bad_alloc();
    }
}

// An allocation that fails while a turn is being taken, before or after
// its seat is: no seat is kept and no waiter left, and every seat serves on.
TEST(RequestTurns, AFailureWhileTakingATurnGivesEverythingBack) {
    for (const zelsim::FaultPoint point :
         {zelsim::FaultPoint::TurnUser, zelsim::FaultPoint::TurnWait,
          zelsim::FaultPoint::TurnTaken}) {
        SCOPED_TRACE(static_cast<int>(point));
        zelsim::RequestTurns turns(3);
        failingPoint = point;
        zelsim::setFaultHook(failAtFailingPoint);
        for (int i = 0; i < 5; ++i) {
            EXPECT_THROW(turns.take("a", Clock::now() + std::chrono::seconds(60)), std::bad_alloc);
        }
        zelsim::setFaultHook(nullptr);
        EXPECT_EQ(turns.freeSeats(), 3u);
        EXPECT_EQ(turns.waiting(), 0u);
        // One user still gets all but one, another the last, at once.
        zelsim::RequestTurns::Turn a1 = takeTurn(turns, "a");
        zelsim::RequestTurns::Turn a2 = takeTurn(turns, "a");
        auto b = turns.take("b", Clock::now());
        EXPECT_TRUE(b);
    }
}

}  // namespace
}  // namespace zelsim_test
