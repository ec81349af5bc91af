#include "core/motion/motion_threads.hpp"

#include <algorithm>

namespace velmora::core {

void DetachedStarts::launch(std::function<void()> body) {
    Shared& shared = *shared_;
    const std::lock_guard lock(shared.mutex);
    shared.starts.remove_if([](Start& s) {
        if (!s.ended || (s.claimed && !s.detached)) return false;  // a waiter's to join
        if (!s.detached) s.thread.join();                          // over: at once
        return true;
    });
    Start& start = shared.starts.emplace_back();
    try {
        start.thread = std::thread(
            [keep = shared_, &start, body = std::move(body),
             calls = FrameGate::CarriedCalls()]() mutable { run(*keep, start, body, calls); });
    } catch (...) {
        shared.starts.pop_back();
        throw;
    }
    start.id = start.thread.get_id();
    ++shared.running;
}

void DetachedStarts::run(Shared& shared, Start& start, std::function<void()>& body,
                         const FrameGate::CarriedCalls& calls) {
    // Counted as ended however the body leaves, unwinding included, and only
    // once what it held is gone.
    struct Ended {
        Shared& shared;
        Start& start;
        std::function<void()>& body;
        ~Ended() {
            body = nullptr;
            {
                const std::lock_guard lock(shared.mutex);
                start.ended = true;
                --shared.running;
            }
            shared.changed.notify_all();
        }
    } ended{shared, start, body};
    const PreciseTimer precise;
    calls.run(body);
}

bool DetachedStarts::wait_all_until(Clock::time_point deadline) {
    Shared& shared = *shared_;
    std::unique_lock lock(shared.mutex);
    return shared.changed.wait_until(lock, deadline, [&] { return shared.running == 0; });
}

void DetachedStarts::wait_all() {
    Shared& shared = *shared_;
    const std::thread::id me = std::this_thread::get_id();
    const auto others_joining = [&] {
        return std::any_of(shared.starts.begin(), shared.starts.end(),
                           [&](const Start& s) { return s.claimed && !s.detached && s.id != me; });
    };
    std::unique_lock lock(shared.mutex);
    for (;;) {
        const auto next = std::find_if(shared.starts.begin(), shared.starts.end(),
                                       [&](const Start& s) { return !s.claimed && s.id != me; });
        if (next != shared.starts.end()) {
            // Joined without the lock: the thread takes it on its way out.
            next->claimed = true;
            lock.unlock();
            next->thread.join();
            lock.lock();
            shared.starts.erase(next);
            shared.changed.notify_all();
            continue;
        }
        // Another waiter's joins end when those threads do; one of this very
        // thread cannot end while it waits here, so it is not waited for.
        if (!others_joining()) break;
        shared.changed.wait(lock);
    }
    for (Start& s : shared.starts) {
        if (s.id != me || s.claimed) continue;
        s.claimed = s.detached = true;
        s.thread.detach();
    }
}

void DetachedStarts::set_abandon(std::function<void()> abandon) {
    const std::lock_guard lock(abandon_mutex_);
    abandon_ = std::move(abandon);
}

void DetachedStarts::abandon() {
    // Under the lock: an owner that clears it while going away waits for this call.
    const std::lock_guard lock(abandon_mutex_);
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
