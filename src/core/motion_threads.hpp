// Drive starts that outlive the call that planned them: each runs on its own
// thread, and nothing waits for it unless its owner does.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace velmora::core {

class DetachedStarts {
public:
    DetachedStarts() = default;
    ~DetachedStarts() { wait_all(); }
    DetachedStarts(const DetachedStarts&) = delete;
    DetachedStarts& operator=(const DetachedStarts&) = delete;

    // Runs `body` (which must not throw) on a new thread; threads that have
    // ended are joined on the way.
    void launch(std::function<void()> body);
    // Joins every thread launched so far; safe from several threads at once.
    void wait_all();

private:
    struct Start {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::list<Start> starts_;
    // Held while joining, so a second waiter returns only when the first is done.
    std::mutex joining_;
};

}  // namespace velmora::core
