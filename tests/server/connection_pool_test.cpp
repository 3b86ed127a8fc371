// The front's pool of connection threads keeps its places whatever fails: a
// connection that cannot be queued is refused at once (and counts for
// nothing), a job that throws gives its place back, and a thread that cannot
// be started leaves the others serving.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>

#include "child_process.h"
#include "engine/fault_points.h"
#include "front/connection_pool.h"

namespace zelsim_test {
namespace {

zelsim::FaultPoint failing;
std::atomic<int> failuresLeft{0};
void failSomeAtFailingPoint(zelsim::FaultPoint point) {
    if (point == failing && failuresLeft > 0) {
        --failuresLeft;
        throw std::bad_alloc();
    }
}

class ConnectionPoolTest : public ::testing::Test {
  protected:
    void TearDown() override { zelsim::setFaultHook(nullptr); }

    void failNext(zelsim::FaultPoint point, int times) {
        failing = point;
        failuresLeft = times;
        zelsim::setFaultHook(failSomeAtFailingPoint);
    }

    // A job that says where it ran and, while held, keeps its thread.
    std::function<void()> job() {
        return [this] {
            const bool refused = zelsim::ConnectionPool::refusing();
            std::unique_lock<std::mutex> lock(mutex_);
            ++(refused ? refused_ : ran_);
            if (!refused) {
                released_.wait(lock, [this] { return !holding_; });
            }
        };
    }
    void hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = true;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = false;
        released_.notify_all();
    }
    int ran() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ran_;
    }
    int refused() {
        std::lock_guard<std::mutex> lock(mutex_);
        return refused_;
    }

    std::mutex mutex_;
    std::condition_variable released_;
    bool holding_ = false;
    int ran_ = 0;
    int refused_ = 0;
};

TEST_F(ConnectionPoolTest, AConnectionThatCannotBeQueuedIsRefusedAndTakesNoPlace) {
    zelsim::ConnectionPool pool(1, 1);
    failNext(zelsim::FaultPoint::PoolQueue, 5);
    for (int i = 0; i < 5; ++i) {
        pool.enqueue(job());
    }
    EXPECT_EQ(refused(), 5);  // each at once, on the accepting thread
    // Both places are still there: one served, one queued, the next refused.
    hold();
    pool.enqueue(job());
    ASSERT_TRUE(waitUntil([&] { return ran() == 1; }));
    pool.enqueue(job());
    pool.enqueue(job());
    EXPECT_EQ(refused(), 6);
    release();
    ASSERT_TRUE(waitUntil([&] { return ran() == 2; }));
}

TEST_F(ConnectionPoolTest, AJobThatThrowsGivesItsPlaceBack) {
    zelsim::ConnectionPool pool(1, 0);
    std::atomic<bool> threw{false};
    pool.enqueue([&] {
        threw = true;
        throw std::runtime_error("out of memory, say");
    });
    ASSERT_TRUE(waitUntil([&] { return threw.load(); }));
    // The one place comes back once the thread has counted the job out
    // (until then a connection is refused): the thread serves on.
    ASSERT_TRUE(waitUntil([&] {
        pool.enqueue(job());
        return ran() > 0;
    }));
}

TEST_F(ConnectionPoolTest, AThreadThatCannotStartLeavesTheOthersServing) {
    failNext(zelsim::FaultPoint::PoolThread, 1);
    // Not one thread: nothing could serve.
    EXPECT_THROW(zelsim::ConnectionPool(3, 0), std::bad_alloc);
    // One of three: it serves, and the pool takes one connection at a time.
    std::atomic<int> started{0};
    static std::atomic<int> *counter;
    counter = &started;
    zelsim::setFaultHook([](zelsim::FaultPoint point) {
        if (point == zelsim::FaultPoint::PoolThread && ++*counter > 1) {
            throw std::bad_alloc();
        }
    });
    zelsim::ConnectionPool pool(3, 0);
    zelsim::setFaultHook(nullptr);
    hold();
    pool.enqueue(job());
    ASSERT_TRUE(waitUntil([&] { return ran() == 1; }));
    pool.enqueue(job());
    EXPECT_EQ(refused(), 1);
    release();
}

}  // namespace
}  // namespace zelsim_test
