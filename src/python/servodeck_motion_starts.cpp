// Drive starts: the single start in the caller's thread, and the detached
// starts of a point-to-point move.
#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "gil_release.hpp"
#include "motion_drive_start.hpp"
#include "servodeck_messages.hpp"
#include "servodeck_motion.hpp"

namespace velmora::servodeck {
namespace {

using motion::to_real;

// Every controller's detached starts, so that the interpreter's exit waits for
// them as it waits for its own non-daemon threads.
struct StartRegistry {
    std::mutex mutex;
    std::vector<std::weak_ptr<core::DetachedStarts>> entries;
    bool hooked = false;
};

StartRegistry& registry() {
    static StartRegistry* r = new StartRegistry();  // outlives every controller
    return *r;
}

void wait_for_every_start() {
    std::vector<std::shared_ptr<core::DetachedStarts>> live;
    {
        const std::lock_guard lock(registry().mutex);
        for (const auto& entry : registry().entries) {
            if (auto starts = entry.lock()) live.push_back(std::move(starts));
        }
    }
    glue::without_gil([&] {
        for (const auto& starts : live) starts->wait_all();
    });
}

void track(const std::shared_ptr<core::DetachedStarts>& starts) {
    bool hook = false;
    {
        StartRegistry& r = registry();
        const std::lock_guard lock(r.mutex);
        std::erase_if(r.entries, [](const auto& e) { return e.expired(); });
        const bool known = std::any_of(r.entries.begin(), r.entries.end(),
                                       [&](const auto& e) { return e.lock() == starts; });
        if (!known) r.entries.push_back(starts);
        hook = !std::exchange(r.hooked, true);
    }
    if (hook) {
        py::module_::import("atexit").attr("register")(py::cpp_function(&wait_for_every_start));
    }
}

// A drive start's failure has no caller to go to; show it as Python shows an
// exception that ends a thread, on standard error.
void report_lost_start(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (py::error_already_set& e) {
        const py::gil_scoped_acquire gil;
        e.discard_as_unraisable("a drive start of execute_motors_degrees_normal");
    } catch (...) {
    }
}

}  // namespace

namespace motion {

void launch_drive_starts(Controller& c, const std::vector<core::DriveStart>& starts) {
    const auto& threads = c.drive_starts();
    track(threads);
    core::DriveLink& link = c.link();
    // One time base for every drive, so that their delays line up exactly.
    const auto base = core::Clock::now();
    for (const core::DriveStart& start : starts) {
        const auto due = core::after(base, start.delay);
        threads->launch([&link, start, due] {
            try {
                if (core::refuse_during_stop(link, start.motor_id)) return;
                core::wait_until_precisely(due);
                core::send_drive_start(link, start);
            } catch (...) {
                report_lost_start(motion::passed_on_or_kept());
            }
        });
    }
}

}  // namespace motion

void motor_start(Controller& c, const py::object& motor_id, const py::object& speed,
                 const py::object& acc, const py::object& pulse_count, const py::object& delay) {
    if (c.link().gate().emergency_stop_active()) {
        py::dict kwargs;
        kwargs["idx"] = motor_id + py::int_(1);
        print_line(translate(c.self(), py::str("emergency_motor_ignore"), kwargs));
        return;
    }
    const double seconds = to_real(delay);
    if (std::isnan(seconds)) throw py::value_error("Invalid value NaN (not a number)");
    if (seconds < 0) throw py::value_error("sleep length must be non-negative");
    if (seconds != 0) {
        motion::wait_interruptibly(core::after(core::Clock::now(), core::Seconds{seconds}));
    }
    motion::send_start(c, motor_id, speed, acc, pulse_count);
}

void delayed_motor_start(Controller& c, const py::object& motor_id, const py::object& speed,
                         const py::object& acc, const py::object& pulse_count,
                         const py::object& delay, const py::object& start_time) {
    const auto due = motion::time_point_of(to_real(start_time) + to_real(delay));
    if (due > core::Clock::now()) motion::wait_interruptibly(due);
    motor_start(c, motor_id, speed, acc, pulse_count, py::int_(0));
}

}  // namespace velmora::servodeck
