#include "core/motion/motion_threads.hpp"

namespace velmora::core {

void DetachedStarts::launch(std::function<void()> body) {
    const std::lock_guard lock(mutex_);
    starts_.remove_if([](Start& s) {
        if (!s.done) return false;
        s.thread.join();
        return true;
    });
    Start& start = starts_.emplace_back();
    try {
        start.thread = std::thread([this, body = std::move(body), &start] {
            // Counted as ended however the body leaves, unwinding included.
            struct Ended {
                DetachedStarts& owner;
                Start& start;
                ~Ended() {
                    {
                        const std::lock_guard done_lock(owner.mutex_);
                        start.done = true;
                        --owner.running_;
                    }
                    owner.ended_.notify_all();
                }
            } ended{*this, start};
            const PreciseTimer precise;
            body();
        });
    } catch (...) {
        starts_.pop_back();
        throw;
    }
    ++running_;
}

bool DetachedStarts::wait_all_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return ended_.wait_until(lock, deadline, [this] { return running_ == 0; });
}

void DetachedStarts::wait_all() {
    const std::lock_guard joining(joining_);
    std::list<Start> taken;
    {
        const std::lock_guard lock(mutex_);
        taken.splice(taken.end(), starts_);
    }
    for (Start& s : taken) s.thread.join();
}

void DetachedStarts::set_abandon(std::function<void()> abandon) {
    const std::lock_guard lock(mutex_);
    abandon_ = std::move(abandon);
}

void DetachedStarts::abandon() {
    // Under the lock: an owner that clears it while going away waits for this call.
    const std::lock_guard lock(mutex_);
    if (abandon_) abandon_();
}

RunningLoops::Running::Running(RunningLoops& loops) : loops_(loops) {
    const std::lock_guard lock(loops_.mutex_);
    ++loops_.running_;
}

RunningLoops::Running::~Running() {
    {
        const std::lock_guard lock(loops_.mutex_);
        --loops_.running_;
    }
    loops_.ended_.notify_all();
}

void RunningLoops::stop_all(Seconds limit) {
    stopping_ = true;
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, limit, [&] { return running_ == 0; });
}

}  // namespace velmora::core
