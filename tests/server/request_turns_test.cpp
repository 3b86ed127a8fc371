// Turns on the engine's connection go to the user served longest ago, so
// that one user's many requests do not hold another user's up.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "request_turns.h"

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

}  // namespace
}  // namespace zelsim_test
