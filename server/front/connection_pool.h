// The threads that serve connections: a fixed number, with a bounded queue
// of accepted connections waiting for one. A connection that finds every
// thread busy and the queue full is not queued: its job runs at once on the accepting thread with
// refusing() true, so that it answers 503 and closes without waiting.
#ifndef ZELSIM_CONNECTION_POOL_H
#define ZELSIM_CONNECTION_POOL_H

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zelsim {

class ConnectionPool : public httplib::TaskQueue {
  public:
    ConnectionPool(size_t threads, size_t maxQueued);
    ~ConnectionPool() override;

    void enqueue(std::function<void()> job) override;
    void shutdown() override;

    // True on the thread running a job that found no room.
    static bool refusing();
    // When the job running on this thread was handed over (its connection
    // had just been accepted then).
    static std::chrono::steady_clock::time_point handedOverAt();

  private:
    void work();

    size_t capacity_;  // connections served and waiting: the threads started and the queue
    size_t inFlight_ = 0;
    std::mutex mutex_;
    std::condition_variable ready_;
    struct Job {
        std::function<void()> run;
        std::chrono::steady_clock::time_point handedOver;
    };
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace zelsim

#endif
