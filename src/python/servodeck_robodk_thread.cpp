#include "servodeck_robodk_thread.hpp"

#include "gil_release.hpp"

namespace velmora::servodeck {
namespace {

bool is_current(const std::thread& thread) { return thread.get_id() == std::this_thread::get_id(); }

}  // namespace

RobodkThread::~RobodkThread() {
    const auto finish = [this] {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) return;
        if (is_current(thread_)) {
            thread_.detach();  // the thread dropped the last reference and is on its way out
        } else {
            thread_.join();
        }
    };
    // The last reference may go on a daemon thread while the interpreter exits.
    if (PyGILState_Check() != 0) {
        glue::without_gil(finish);
    } else {
        finish();
    }
}

void RobodkThread::start(std::function<void()> body) {
    std::lock_guard lock(mutex_);
    if (thread_.joinable() && !is_current(thread_)) thread_.join();
    if (thread_.joinable()) thread_.detach();
    thread_ = std::thread(std::move(body));
}

void RobodkThread::join() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable() && !is_current(thread_)) thread_.join();
}

}  // namespace velmora::servodeck
