// Drive starts: the single start in the caller's thread, and the detached
// starts of a point-to-point move.
#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "python/common/gil_release.hpp"
#include "core/motion/motion_drive_start.hpp"
#include "python/servodeck/arm_config.hpp"
#include "python/servodeck/messages.hpp"
#include "python/servodeck/motion.hpp"
#include "python/servodeck/overrides.hpp"

namespace velmora::servodeck {
namespace {

using motion::to_real;

constexpr core::Seconds kExitWaitSlice{0.02};

// What the interpreter's exit waits for, as it waits for its own non-daemon
// threads: every controller's pending drive starts, and every point-to-point
// move until its planned end (the move's own timer), unless a stop cancelled it.
struct PlannedEnd {
    std::shared_ptr<core::StopSignal> signal;
    core::StopTicket ticket;
    core::Clock::time_point end;
};

struct ExitRegistry {
    std::mutex mutex;
    std::vector<std::weak_ptr<core::DetachedStarts>> starts;
    std::vector<PlannedEnd> ends;
    bool hooked = false;
};

ExitRegistry& registry() {
    static ExitRegistry* r = new ExitRegistry();  // outlives every controller
    return *r;
}

// Gives up every start and planned end still waiting: nothing more is sent.
void abandon_all(const std::vector<std::shared_ptr<core::DetachedStarts>>& live,
                 const std::vector<PlannedEnd>& ends) {
    glue::without_gil([&] {
        for (const PlannedEnd& e : ends) e.signal->cancel_all();
        for (const auto& starts : live) {
            starts->abandon();
            starts->wait_all();
        }
    });
}

// Waits with the GIL released, looking for Ctrl-C between short slices; on an
// interruption everything still waiting is given up and the interruption goes on.
void wait_for_every_start() {
    std::vector<std::shared_ptr<core::DetachedStarts>> live;
    std::vector<PlannedEnd> ends;
    {
        const std::lock_guard lock(registry().mutex);
        for (const auto& entry : registry().starts) {
            if (auto starts = entry.lock()) live.push_back(std::move(starts));
        }
        ends = registry().ends;
    }
    const auto slice = std::chrono::duration_cast<core::Clock::duration>(kExitWaitSlice);
    const auto interrupted = [&] {
        if (PyErr_CheckSignals() == 0) return;
        const py::error_already_set error;
        abandon_all(live, ends);
        throw error;
    };
    for (const auto& starts : live) {
        while (!glue::without_gil(
            [&] { return starts->wait_all_until(core::Clock::now() + slice); })) {
            interrupted();
        }
    }
    for (const PlannedEnd& e : ends) {
        while (glue::without_gil([&] {
            const auto until = std::min(e.end, core::Clock::now() + slice);
            return e.signal->wait_until(until, e.ticket, false) && until < e.end;
        })) {
            interrupted();
        }
    }
    glue::without_gil([&] {
        for (const auto& starts : live) starts->wait_all();
    });
}

void track(const std::shared_ptr<core::DetachedStarts>& starts, PlannedEnd end) {
    bool hook = false;
    {
        ExitRegistry& r = registry();
        const std::lock_guard lock(r.mutex);
        std::erase_if(r.starts, [](const auto& e) { return e.expired(); });
        const bool known = std::any_of(r.starts.begin(), r.starts.end(),
                                       [&](const auto& e) { return e.lock() == starts; });
        if (!known) r.starts.push_back(starts);
        const auto now = core::Clock::now();
        std::erase_if(r.ends, [&](const PlannedEnd& e) {
            return e.end <= now || e.signal->cancelled(e.ticket);
        });
        r.ends.push_back(std::move(end));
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

core::StartRunner drive_start_runner(Controller& c, core::StopTicket ticket) {
    const py::handle self = c.self();
    if (override_of(self, Own::motor_start)) {
        // The host's motor_start runs the whole start, its delay included, as
        // on a thread of the host's own.
        return [self = self.ptr()](const core::DriveStart& start, core::Clock::time_point) {
            const py::gil_scoped_acquire gil;
            call_on(self, Own::motor_start,
                    py::make_tuple(start.motor_id, start.speed, start.acceleration,
                                   start.pulse_count, start.delay.count()));
        };
    }
    route_frames(c);
    const core::JointAddresses addresses = joint_addresses(self);
    core::StartSend send;
    if (override_of(self, Own::position_mode)) send = host_position_mode(self);
    return core::start_drives(c.link(), ticket, addresses, std::move(send));
}

core::MoveOutcome play_drive_starts(Controller& c, const core::PointToPointPlan& plan,
                                    core::StopTicket ticket, const core::StartRunner& run) {
    const auto& threads = c.drive_starts();
    const core::PlayedMove played =
        core::play_point_to_point(c.link().sink(), *threads, plan, run, [](std::exception_ptr) {
            report_lost_start(core::keep_current_exception());
        });
    if (played.outcome == core::MoveOutcome::Launched) {
        track(threads, PlannedEnd{c.link().gate().signal(), ticket, played.end});
    }
    return played.outcome;
}

}  // namespace motion

void motor_start(Controller& c, const py::object& motor_id, const py::object& speed,
                 const py::object& acc, const py::object& pulse_count, const py::object& delay) {
    const core::StopTicket ticket = c.link().gate().ticket();
    if (c.link().gate().emergency_stop_active()) {
        motion::say_start_cancelled(c, motor_id, ticket);
        return;
    }
    const double seconds = to_real(delay);
    if (std::isnan(seconds)) throw py::value_error("Invalid value NaN (not a number)");
    if (seconds < 0) throw py::value_error("sleep length must be non-negative");
    if (const auto fault = core::delay_fault(core::Seconds{seconds})) throw py::value_error(*fault);
    if (seconds != 0) {
        const auto due = core::after(core::Clock::now(), core::Seconds{seconds});
        if (!motion::wait_interruptibly(c, due, ticket)) {
            motion::say_start_cancelled(c, motor_id, ticket);
            return;
        }
    }
    motion::send_start(c, motor_id, speed, acc, pulse_count, ticket);
}

void delayed_motor_start(Controller& c, const py::object& motor_id, const py::object& speed,
                         const py::object& acc, const py::object& pulse_count,
                         const py::object& delay, const py::object& start_time) {
    const core::StopTicket ticket = c.link().gate().ticket();
    const double target = to_real(start_time) + to_real(delay);
    const double now = motion::seconds_of(core::Clock::now());
    if (const auto fault = core::delay_fault(core::Seconds{std::max(target - now, 0.0)})) {
        throw py::value_error(*fault);
    }
    const auto due = motion::time_point_of(target);
    if (due > core::Clock::now() && !motion::wait_interruptibly(c, due, ticket)) {
        motion::say_start_cancelled(c, motor_id, ticket);
        return;
    }
    if (c.link().gate().cancelled(ticket)) {
        motion::say_start_cancelled(c, motor_id, ticket);
        return;
    }
    if (const py::object host = override_of(c.self(), Own::motor_start)) {
        host(motor_id, speed, acc, pulse_count, py::int_(0));
        return;
    }
    motor_start(c, motor_id, speed, acc, pulse_count, py::int_(0));
}

}  // namespace velmora::servodeck
