/*
 * Runs each body on its own thread with a shared done flag; launch joins finished threads as it
 * adds one, and wait_all takes the list under the lock and joins outside it.
 */
#include "motion_threads.hpp"

#include <atomic>

namespace velmora::core {

void DetachedStarts::launch(std::function<void()> body) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([body = std::move(body), done] {
        body();
        done->store(true);
    });
    const std::lock_guard lock(mutex_);
    // Only threads whose flag is already set are joined here, so launch does not wait on a body
    // still running.
    starts_.remove_if([](Start& s) {
        if (!s.done->load()) return false;
        s.thread.join();
        return true;
    });
    starts_.push_back(Start{std::move(thread), std::move(done)});
}

void DetachedStarts::wait_all() {
    const std::lock_guard joining(joining_);
    std::list<Start> taken;
    {
        const std::lock_guard lock(mutex_);
        taken.swap(starts_);
    }
    for (Start& s : taken) s.thread.join();
}

}  // namespace velmora::core
