#include "core/motion/step_plan_pool.hpp"

namespace velmora::core {

StepPlanPool::StepPlanPool(std::size_t workers) {
    workers_.reserve(workers);
    try {
        for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
    } catch (...) {
        // The system may refuse a thread for a large step; the ones started must not be
        // left running (or destroyed joinable, which ends the process).
        close_and_join();
        throw;
    }
}

StepPlanPool::~StepPlanPool() { close_and_join(); }

void StepPlanPool::close_and_join() {
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    task_ready_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void StepPlanPool::submit(std::function<void()> task) {
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(
            [calls = FrameGate::CarriedCalls(), task = std::move(task)] { calls.run(task); });
        ++unfinished_;
    }
    task_ready_.notify_one();
}

bool StepPlanPool::wait_idle_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return idle_.wait_until(lock, deadline, [this] { return unfinished_ == 0; });
}

void StepPlanPool::work() {
    const PreciseTimer precise;  // the starts wait to the microsecond
    std::unique_lock lock(mutex_);
    for (;;) {
        task_ready_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;  // closing, and nothing left to run
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        lock.lock();
        if (--unfinished_ == 0) idle_.notify_all();
    }
}

}  // namespace velmora::core
