#include "connection_pool.h"

#include <cstdio>
#include <system_error>

namespace zelsim {

namespace {

thread_local bool refusingHere = false;
thread_local std::chrono::steady_clock::time_point handedOverHere;

}  // namespace

ConnectionPool::ConnectionPool(size_t threads, size_t maxQueued) : capacity_(threads + maxQueued) {
    try {
        for (size_t i = 0; i < threads; ++i) {
            threads_.emplace_back([this] { work(); });
        }
    } catch (const std::system_error &e) {
        // Short of memory or of the process's thread limit: serve with the
        // threads there are, and say so.
        std::fprintf(stderr, "zelsim: only %zu of %zu connection threads could be started: %s\n",
                     threads_.size(), threads, e.what());
        if (threads_.empty()) {
            throw;
        }
    }
}

ConnectionPool::~ConnectionPool() {
    shutdown();
}

bool ConnectionPool::refusing() {
    return refusingHere;
}

std::chrono::steady_clock::time_point ConnectionPool::handedOverAt() {
    return handedOverHere;
}

void ConnectionPool::enqueue(std::function<void()> job) {
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (inFlight_ < capacity_ && !stopping_) {
            ++inFlight_;
            jobs_.push_back(Job{std::move(job), now});
            ready_.notify_one();
            return;
        }
    }
    refusingHere = true;
    handedOverHere = now;
    job();
    refusingHere = false;
}

void ConnectionPool::shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto &thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    threads_.clear();
}

void ConnectionPool::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        handedOverHere = job.handedOver;
        job.run();
        std::lock_guard<std::mutex> lock(mutex_);
        --inFlight_;
    }
}

}  // namespace zelsim
