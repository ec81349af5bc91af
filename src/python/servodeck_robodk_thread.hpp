// The RoboDK mirror thread of one controller object.
//
// The thread keeps its object alive while it runs, so the object is destroyed
// only after the thread has let go of it, possibly by the thread itself; the
// destructor then lets the ending thread go, or waits for it. Call start and
// join without the GIL: the thread may need it to finish its pass.
#pragma once

#include <functional>
#include <mutex>
#include <thread>

namespace velmora::servodeck {

class RobodkThread {
public:
    RobodkThread() = default;
    ~RobodkThread();
    RobodkThread(const RobodkThread&) = delete;
    RobodkThread& operator=(const RobodkThread&) = delete;

    // Waits for an earlier thread, then runs `body` on a new one.
    void start(std::function<void()> body);
    // Waits for the thread, if one was started and not yet waited for. On the
    // thread itself it returns at once: the loop ends at its next test.
    void join();

private:
    std::mutex mutex_;
    std::thread thread_;
};

}  // namespace velmora::servodeck
