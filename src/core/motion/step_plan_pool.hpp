// The worker threads that play the drive starts of a planned path. Each task
// waits for its own moment, so a step needs as many idle workers as it has
// rows; the pool is made once per path with enough workers for its largest step.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/bus/frame_gate.hpp"
#include "core/bus/pause.hpp"

namespace velmora::core {

// The most rows a step may hold: every row waits on a worker of its own, and
// a step moves each of the six drives at most once, so anything near this is
// not a plan but a mistake that would cost the system its threads.
inline constexpr std::size_t kMaxStepRows = 64;

class StepPlanPool {
public:
    explicit StepPlanPool(std::size_t workers);
    // Runs every task already submitted, then joins the workers.
    ~StepPlanPool();
    StepPlanPool(const StepPlanPool&) = delete;
    StepPlanPool& operator=(const StepPlanPool&) = delete;

    // Tasks must not throw. Each runs inside the calls the submitting thread is in.
    void submit(std::function<void()> task);
    // True once every submitted task has finished; false when `deadline` came first.
    bool wait_idle_until(Clock::time_point deadline);

private:
    void work();
    void close_and_join();

    std::mutex mutex_;
    std::condition_variable task_ready_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    std::size_t unfinished_ = 0;
    bool closing_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace velmora::core
