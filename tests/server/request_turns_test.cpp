// Turns on the engine's connections go to the user served longest ago, and
// one user never holds every connection, so that one user's many requests do
// not hold another user's up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/request_turns.h"

namespace zelsim_test {
namespace {

TEST(RequestTurns, TheNextTurnGoesToTheUserServedLongestAgo) {
    zelsim::RequestTurns turns;
    std::mutex mutex;
    std::vector<std::string> order;
    auto first = std::make_unique<zelsim::RequestTurns::Turn>(turns.take("a"));

    std::vector<std::thread> requests;
    // Each request waits before the next is sent, so that they arrive in order.
    for (const char *request : {"b1", "b2", "c1"}) {
        const size_t before = turns.waiting();
        requests.emplace_back([&, request] {
            zelsim::RequestTurns::Turn turn = turns.take(std::string(1, request[0]));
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
    zelsim::RequestTurns::Turn a1 = turns.take("a");
    zelsim::RequestTurns::Turn a2 = turns.take("a");
    EXPECT_NE(a1.seat(), a2.seat());
    std::atomic<bool> a3Served{false};
    std::thread a3([&] {
        zelsim::RequestTurns::Turn turn = turns.take("a");
        a3Served = true;
    });
    ASSERT_TRUE(waitUntilWaiting(turns, 1));
    // The third connection is free, but a holds all a user may.
    {
        zelsim::RequestTurns::Turn b = turns.take("b");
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

}  // namespace
}  // namespace zelsim_test
