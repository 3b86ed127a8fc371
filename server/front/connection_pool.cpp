#include "connection_pool.h"

#include <cstdio>
#include <system_error>

#include "engine/fault_points.h"

namespace zelsim {

namespace {

thread_local bool refusingHere = false;
thread_local std::chrono::steady_clock::time_point handedOverHere;

}  // namespace

ConnectionPool::ConnectionPool(size_t threads, size_t maxQueued) : capacity_(maxQueued) {
    try {
        for (size_t i = 0; i < threads; ++i) {
            reachFaultPoint(FaultPoint::PoolThread);
            threads_.emplace_back([this] { work(); });
        }
    } catch (const std::exception &e) {
        // Short of memory or of the process's thread limit: serve with the
        // threads there are, and say so.
        std::fprintf(stderr, "zelsim: only %zu of %zu connection threads could be started: %s\n",
                     threads_.size(), threads, e.what());
        if (threads_.empty()) {
            throw;
        }
    }
    capacity_ += threads_.size();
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
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        if (inFlight_ < capacity_ && !stopping_) {
            reachFaultPoint(FaultPoint::PoolQueue);
            // The place is made before the job moves into it, and counted
            // once it holds the job: a failure leaves the job here and
            // takes no place.
            jobs_.emplace_back();
            jobs_.back().run = std::move(job);
            jobs_.back().handedOver = now;
            ++inFlight_;
            ready_.notify_one();
            return;
        }
    } catch (const std::exception &) {
        // No room for it after all (out of memory): refused, like one beyond
        // the queue.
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
        try {
            job.run();
        } catch (const std::exception &e) {
            // The job's own catch missed it; the place is given back anyway.
            std::fprintf(stderr, "zelsim: a connection's thread failed: %s\n", e.what());
        }
        std::lock_guard<std::mutex> lock(mutex_);
        --inFlight_;
    }
}

}  // namespace zelsim
