#include "servodeck_robodk_thread.hpp"

#include <pybind11/pybind11.h>

#include <optional>

namespace velmora::servodeck {
namespace {

bool is_current(const std::thread& thread) { return thread.get_id() == std::this_thread::get_id(); }

}  // namespace

RobodkThread::~RobodkThread() {
    std::optional<pybind11::gil_scoped_release> nogil;
    if (PyGILState_Check() != 0) nogil.emplace();
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    if (is_current(thread_)) {
        thread_.detach();  // the thread dropped the last reference and is on its way out
    } else {
        thread_.join();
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
